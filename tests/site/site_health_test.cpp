// Site health: the rule over a site's last chips, and a gang whose one programmer keeps failing
// chips stopping that site alone, with its alarm in its status and the audit trail, until a
// supervisor starts it again.
#include "gang_fixture.h"

#include "ledger/audit_entry.h"
#include "production/site_health.h"

using namespace gangtest;

namespace {

TEST(SiteHealthRule, StopsOnFailuresInARowOrALowYield)
{
    struct Case {
        const char* name;
        SiteHealthRule rule;
        QString chips;  // P passed, F failed, oldest first
        int stops_at;   // 1-based chip after which the rule stops the site; 0: never
    };
    const SiteHealthRule standard;
    const SiteHealthRule off{0, 0, 80};
    const SiteHealthRule yield_only{0, 5, 60};
    const Case cases[] = {
        {"three failures in a row", standard, "PPFFF", 5},
        {"two failures then a pass start the count again", standard, "FFPFFP", 0},
        {"16 of 20 passed is 80 %: it goes on", standard, "PFPPPPFPPPPFPPPPFPPP", 0},
        {"15 of 20 passed is below 80 %", standard, "PFPPPFPPPFPPPFPPFPPP", 20},
        {"a yield is judged over a full window only", yield_only, "FPF", 0},
        {"3 of 5 is 60 %, 2 of the last 5 below it", yield_only, "PPPPPFPFPF", 10},
        {"both rules off", off, "FFFFFFFFFF", 0},
    };
    for (const Case& c : cases) {
        SiteHealth health;
        int stopped = 0;
        QString why;
        for (int i = 0; i < c.chips.size() && !stopped; ++i)
            if (health.record(c.rule, c.chips[i] == QLatin1Char('P'), english(), &why))
                stopped = i + 1;
        EXPECT_EQ(stopped, c.stops_at) << c.name;
        EXPECT_TRUE(!stopped || !why.isEmpty()) << c.name;
    }
    // Cleared by a restart, the chips before no longer count.
    SiteHealth health;
    QString why;
    health.record(standard, false, english(), &why);
    health.record(standard, false, english(), &why);
    health.clear();
    EXPECT_FALSE(health.record(standard, false, english(), &why));
}

const SiteStatus* statusOf(const std::vector<SiteStatus>& all, const QString& id)
{
    for (const SiteStatus& s : all)
        if (s.id == id)
            return &s;
    return nullptr;
}

std::vector<AuditEntry> auditRows(const StoreLocation& store)
{
    std::vector<AuditEntry> out;
    SerialLedger ledger;
    QString error;
    EXPECT_TRUE(ledger.open(store, &error)) << error.toStdString();
    EXPECT_TRUE(ledger.forEachAudit(QDateTime(), [&](const AuditEntry& e) { out.push_back(e); return true; }, &error))
        << error.toStdString();
    return out;
}

// One programmer of four is fed chips that were programmed before (its blank check fails each of
// them); the operator takes each failed chip out and puts the next one in.
TEST_F(GangTest, ASiteWhoseChipsFailStopsAloneUntilASupervisorStartsIt)
{
    addProgrammers(4);
    makeProject(DLD_CHIP_ONLY);
    const vexasim::DeviceId bad_dev = devs[2];
    const QString bad = serialOf(bad_dev);
    vexasim::setChipFeeder(-1, bad_dev);
    vexasim::removeChip(bad_dev);
    vexasim::insertChipState(vexasim::usedChip(4710), bad_dev);
    options.start_stopped = true;  // a front end with Start buttons (the gang view)
    ASSERT_TRUE(start());
    for (vexasim::DeviceId d : devs)
        ASSERT_TRUE(waitFor([&] { return statusOf(gang->statuses(), serialOf(d)) != nullptr; }));
    std::mutex alarm_mutex;
    QStringList alarms;
    gang->on_alarm = [&](const QString& site, const QString& why) {
        const std::lock_guard<std::mutex> lock(alarm_mutex);
        alarms << site + QStringLiteral(": ") + why;
    };
    for (vexasim::DeviceId d : devs)
        ASSERT_TRUE(gang->startSite(serialOf(d)));

    const auto swapChip = [&](bool used) {
        vexasim::removeChip(bad_dev);
        ASSERT_TRUE(waitFor([&] { return !statusOf(gang->statuses(), bad)->chip_present; }));
        if (used)
            vexasim::insertChipState(vexasim::usedChip(4710), bad_dev);
        else
            vexasim::insertChip(4710, bad_dev);
    };
    for (int failed = 1; failed <= 3; ++failed) {
        ASSERT_TRUE(waitFor([&] { return seenOf(bad, false) == failed; }));
        if (failed < 3)
            swapChip(true);
    }
    ASSERT_TRUE(waitFor([&] { return !statusOf(gang->statuses(), bad)->running; }));
    const SiteStatus stopped = *statusOf(gang->statuses(), bad);
    EXPECT_TRUE(stopped.alarm.contains(QStringLiteral("last 3 chips failed"))) << stopped.alarm.toStdString();
    EXPECT_EQ(gang->alarmOf(bad), stopped.alarm);
    {
        const std::lock_guard<std::mutex> lock(alarm_mutex);
        EXPECT_EQ(alarms, QStringList{bad + QStringLiteral(": ") + stopped.alarm});
    }

    // The other three go on; the stopped one neither burns nor starts on a plain Start.
    swapChip(true);
    std::map<QString, int> before;
    for (vexasim::DeviceId d : devs)
        before[serialOf(d)] = seenOf(serialOf(d), true);
    ASSERT_TRUE(waitFor([&] {
        for (vexasim::DeviceId d : devs)
            if (d != bad_dev && seenOf(serialOf(d), true) < before[serialOf(d)] + 5)
                return false;
        return true;
    }));
    EXPECT_EQ(seenOf(bad, false), 3);
    EXPECT_FALSE(gang->startSite(bad));
    EXPECT_FALSE(gang->burnOnce(bad, project, Station::BurnRequest()));

    // The record says so: an audit row of the stop, naming the site and the reason.
    std::vector<AuditEntry> audit = auditRows(options.store);
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0].action, QStringLiteral("site stopped"));
    EXPECT_EQ(audit[0].object, bad);
    EXPECT_EQ(audit[0].station, QStringLiteral("bench"));
    EXPECT_EQ(audit[0].new_value, QStringLiteral("stopped by itself: the last 3 chips failed"));

    // A supervisor starts it again: their audit row, then it burns on insertion.
    AuditEntry by;
    by.user = QStringLiteral("sue");
    by.acting_for = QStringLiteral("olive");
    QString error;
    ASSERT_TRUE(gang->releaseSite(bad, by, &error)) << error.toStdString();
    EXPECT_TRUE(gang->alarmOf(bad).isEmpty());
    EXPECT_FALSE(gang->releaseSite(bad, by, &error));
    swapChip(false);
    ASSERT_TRUE(waitFor([&] { return seenOf(bad, true) >= 1; }));
    EXPECT_TRUE(statusOf(gang->statuses(), bad)->alarm.isEmpty());
    audit = auditRows(options.store);
    ASSERT_EQ(audit.size(), 2u);
    EXPECT_EQ(audit[1].action, QStringLiteral("site restarted"));
    EXPECT_EQ(audit[1].user, QStringLiteral("sue"));
    EXPECT_EQ(audit[1].acting_for, QStringLiteral("olive"));
    EXPECT_EQ(audit[1].object, bad);
    EXPECT_EQ(audit[1].old_value, audit[0].new_value);

    gang->stopAll();
    const StationSummary summary = gang->wait();
    EXPECT_EQ(summary.failed, 3);
}

} // namespace
