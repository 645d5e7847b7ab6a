// Production on several simulated programmers at once: one count and one serial series over all
// sites, a site that loses its programmer mid-burn while the others go on, programmers plugged in
// during the run, sites stopped and started one by one, and the runs that must not start.
#include "gang_fixture.h"

#include "site/programmer_site.h"
#include "site/site_claim.h"

#include "firmware_test_util.h"

#include <QSet>

#include <algorithm>
#include <set>

using namespace gangtest;

namespace {

const SiteStatus* statusOf(const std::vector<SiteStatus>& all, const QString& id)
{
    for (const SiteStatus& s : all)
        if (s.id == id)
            return &s;
    return nullptr;
}

TEST_F(GangTest, SitesShareOneCountAndOneSerialSeries)
{
    struct Case {
        int mode;
        int sites;
        int count;
    };
    // Mode 2 burns from the computer; mode 0 stores the project in each programmer first.
    const Case cases[] = {{DLD_CHIP_ONLY, 4, 200}, {DLD_VEXA_CHIP, 3, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        TearDown();
        SetUp();
        devs.clear();
        chips.clear();
        notices.clear();
        options.store.path = dir.filePath(QStringLiteral("store-mode%1.sqlite3").arg(c.mode));
        addProgrammers(c.sites);
        makeProject(c.mode);
        options.production.count = c.count;

        QString why;
        ASSERT_TRUE(start(&why)) << why.toStdString();
        const StationSummary summary = gang->wait();
        EXPECT_TRUE(summary.ran);
        EXPECT_TRUE(summary.error.isEmpty()) << summary.error.toStdString();
        EXPECT_FALSE(summary.stopped);
        EXPECT_EQ(summary.chips, c.count);
        EXPECT_EQ(summary.failed, 0);

        // Exactly the count, numbered once each, with the first `count` serials of the series.
        const std::vector<Seen> all = seen();
        ASSERT_EQ(int(all.size()), c.count);
        std::set<int> numbers;
        std::set<QString> burned;
        std::map<QString, QString> site_of_serial;
        for (const Seen& s : all) {
            numbers.insert(s.chip.seq);
            burned.insert(s.chip.result.roll_data);
            site_of_serial[s.chip.result.roll_data] = s.site;
            EXPECT_EQ(s.chip.site, s.site);
            EXPECT_EQ(s.chip.row.programmer, s.site);
        }
        EXPECT_EQ(numbers.size(), std::size_t(c.count));
        EXPECT_EQ(*numbers.begin(), 1);
        EXPECT_EQ(*numbers.rbegin(), c.count);
        const std::vector<QString> want = serials(c.count);
        EXPECT_EQ(burned, std::set<QString>(want.begin(), want.end()));
        // The sites start from the project's one value: that the store continues past it is
        // said once for the run, not once per site.
        EXPECT_LE(noticesSaid().filter(QStringLiteral("is below what the serial store has used")).size(), 1)
            << noticesSaid().join(QLatin1Char('\n')).toStdString();

        // Every site burned, and the summary tells each one's share.
        ASSERT_EQ(summary.sites.size(), std::size_t(c.sites));
        int total = 0;
        for (std::size_t i = 0; i < summary.sites.size(); ++i) {
            EXPECT_EQ(summary.sites[i].id, serialOf(devs[i]));
            EXPECT_GT(summary.sites[i].chips, 0) << summary.sites[i].id.toStdString();
            total += summary.sites[i].chips;
        }
        EXPECT_EQ(total, c.count);

        // The store's record names the programmer of each chip.
        const std::vector<UnitRecord> record = rows();
        ASSERT_EQ(int(record.size()), c.count);
        for (const UnitRecord& r : record) {
            EXPECT_EQ(r.result, UnitResult::Ok);
            EXPECT_EQ(r.programmer, site_of_serial[r.roll_data]) << r.roll_data.toStdString();
        }
        for (const SiteStatus& st : gang->statuses()) {
            EXPECT_FALSE(st.running);
            EXPECT_EQ(st.last, SiteStatus::Last::Pass);
            EXPECT_EQ(st.failed, 0);
        }
    }
}

TEST_F(GangTest, AnUnpluggedSiteSettlesItsChipWaitsAndResumes)
{
    addProgrammers(4);
    makeProject(DLD_CHIP_ONLY);
    ASSERT_TRUE(start());
    const QString lost = serialOf(devs[1]);
    ASSERT_TRUE(waitFor([&] {
        for (vexasim::DeviceId d : devs)
            if (seenOf(serialOf(d), true) == 0)
                return false;
        return true;
    }));

    // Its programmer vanishes in the middle of the chip's program data and stays away.
    vexasim::Fault unplug;
    unplug.kind = vexasim::FaultKind::UnplugMidStream;
    unplug.cmd = 0x41;
    unplug.after_reports = 3;
    unplug.delay_ms = -1;
    vexasim::armFault(unplug, devs[1]);
    ASSERT_TRUE(waitFor([&] { return seenOf(lost, false) == 1; }));
    Seen failed;
    for (const Seen& s : seen())
        if (s.site == lost && !s.chip.result.ok)
            failed = s;
    EXPECT_EQ(failed.chip.result.chip_write, DownloadResult::ChipWrite::Uncertain);
    EXPECT_EQ(failed.chip.row.result, UnitResult::Uncertain);
    const QString uncertain_serial = failed.chip.row.roll_data;
    EXPECT_FALSE(uncertain_serial.isEmpty());

    // The others go on while it is away.
    ASSERT_TRUE(waitFor([&] { return statusOf(gang->statuses(), lost)->link == SiteStatus::Link::Absent; }));
    std::map<QString, int> before;
    for (vexasim::DeviceId d : devs)
        before[serialOf(d)] = seenOf(serialOf(d), true);
    ASSERT_TRUE(waitFor([&] {
        for (vexasim::DeviceId d : devs)
            if (d != devs[1] && seenOf(serialOf(d), true) < before[serialOf(d)] + 5)
                return false;
        return true;
    }));
    EXPECT_EQ(seenOf(lost, true), before[lost]);
    EXPECT_TRUE(statusOf(gang->statuses(), lost)->running);

    // Plugged back in; the operator takes the chip of the failed burn out and puts a new one in.
    vexasim::replug(devs[1]);
    ASSERT_TRUE(waitFor([&] { return statusOf(gang->statuses(), lost)->link == SiteStatus::Link::Connected; }));
    vexasim::removeChip(devs[1]);
    ASSERT_TRUE(waitFor([&] { return !statusOf(gang->statuses(), lost)->chip_present; }));
    vexasim::insertChip(4710, devs[1]);
    ASSERT_TRUE(waitFor([&] { return seenOf(lost, true) >= before[lost] + 2; }));

    gang->stopAll();
    const StationSummary summary = gang->wait();
    EXPECT_TRUE(summary.stopped);
    EXPECT_TRUE(summary.error.isEmpty()) << summary.error.toStdString();
    EXPECT_EQ(summary.failed, 1);

    // No serial went into two chips; the uncertain one was never handed out again.
    std::vector<QString> used;
    for (const UnitRecord& r : rows())
        if (r.result == UnitResult::Ok || r.result == UnitResult::Uncertain)
            used.push_back(r.roll_data);
    EXPECT_EQ(std::set<QString>(used.begin(), used.end()).size(), used.size());
    EXPECT_EQ(std::count(used.begin(), used.end(), uncertain_serial), 1);
}

TEST_F(GangTest, ProgrammersComeLaterAndSitesStopAndStartOnTheirOwn)
{
    addProgrammers(2);
    makeProject(DLD_CHIP_ONLY);
    ASSERT_TRUE(start());
    const QString a = serialOf(devs[0]);
    const QString b = serialOf(devs[1]);
    ASSERT_TRUE(waitFor([&] { return seenOf(a, true) > 0 && seenOf(b, true) > 0; }));

    // A programmer plugged in during the run becomes a site of its own.
    addProgrammers(1);
    const QString c = serialOf(devs[2]);
    ASSERT_TRUE(waitFor([&] { return seenOf(c, true) >= 3; }));
    EXPECT_EQ(gang->statuses().size(), 3u);

    // One site stops after its chip in progress; the others go on.
    gang->stopSite(a);
    ASSERT_TRUE(waitFor([&] { return !statusOf(gang->statuses(), a)->running; }));
    const int a_stopped = seenOf(a, true);
    const int b_then = seenOf(b, true);
    ASSERT_TRUE(waitFor([&] { return seenOf(b, true) >= b_then + 5; }));
    EXPECT_EQ(seenOf(a, true), a_stopped);
    EXPECT_TRUE(gang->isRunning());

    // Started again, it burns on insertion again.
    EXPECT_TRUE(gang->startSite(a));
    ASSERT_TRUE(waitFor([&] { return seenOf(a, true) >= a_stopped + 3; }));
    EXPECT_FALSE(gang->startSite(QStringLiteral("VXS999")));

    // The stop flag ends them all.
    std::atomic<bool> stop{false};
    gang->setStopFlag(&stop);
    stop = true;
    const StationSummary summary = gang->wait();
    EXPECT_TRUE(summary.stopped);
    EXPECT_EQ(summary.sites.size(), 3u);
    EXPECT_EQ(summary.failed, 0);
    EXPECT_FALSE(gang->isRunning());
    EXPECT_FALSE(gang->startSite(a));
}

TEST_F(GangTest, OneNamedOrTheFirstProgrammerAsWithASingleOne)
{
    addProgrammers(3);
    makeProject(DLD_CHIP_ONLY);
    options.all_devices = false;
    options.production.loop = false;
    struct Case {
        QString device;
        int expect;  // index into devs
        bool first_silent;
    };
    const Case cases[] = {
        {QString(), 0, false},
        {QString(), 1, true},  // the first that answers
        {serialOf(devs[2]), 2, false},
        {QString::fromStdString(vexasim::devicePath(devs[1])), 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device.toStdString());
        chips.clear();
        options.device = c.device;
        vexasim::clearFaults(devs[0]);
        for (vexasim::DeviceId d : devs)
            vexasim::insertChip(4710, d);  // a blank one: a single burn leaves its chip in
        if (c.first_silent) {
            vexasim::Fault silent;
            silent.kind = vexasim::FaultKind::NoReply;
            silent.cmd = 0x10;
            silent.times = -1;
            vexasim::armFault(silent, devs[0]);
        }
        QString why;
        ASSERT_TRUE(start(&why)) << why.toStdString();
        const StationSummary summary = gang->wait();
        EXPECT_EQ(summary.chips, 1);
        ASSERT_EQ(summary.sites.size(), 1u);
        EXPECT_EQ(summary.sites[0].id, serialOf(devs[c.expect]));
        ASSERT_EQ(seen().size(), 1u);
        EXPECT_TRUE(seen()[0].chip.result.ok);
        gang.reset();
    }
}

TEST_F(GangTest, RunsThatCannotStart)
{
    addProgrammers(2);
    makeProject(DLD_CHIP_ONLY);
    SiteClaim elsewhere;
    ASSERT_TRUE(elsewhere.acquire(serialOf(devs[1]), nullptr));
    const StationOptions good = options;

    struct Case {
        const char* what;
        std::function<void(StationOptions&)> change;
        const char* why;
    };
    const Case cases[] = {
        {"named and absent", [](StationOptions& o) { o.all_devices = false; o.device = QStringLiteral("VXS999"); },
         "not found"},
        {"named and claimed", [&](StationOptions& o) { o.all_devices = false; o.device = serialOf(devs[1]); },
         "in use"},
        {"store unusable",
         [&](StationOptions& o) { o.store.path = dir.path(); }, ""},  // a folder
        {"record unusable", [&](StationOptions& o) { o.production.record_path = dir.path(); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        options = good;
        c.change(options);
        QString why;
        EXPECT_FALSE(start(&why));
        EXPECT_TRUE(why.contains(QLatin1String(c.why))) << why.toStdString();
        EXPECT_FALSE(why.isEmpty());
        EXPECT_FALSE(gang->isRunning());
        EXPECT_EQ(vexasim::openHandles(devs[0]) + vexasim::openHandles(devs[1]), 0);
    }

    // A second run on the same bench finds every programmer taken.
    options = good;
    options.production.count = 0;
    ASSERT_TRUE(start());
    Station second(english());
    QString why;
    EXPECT_FALSE(second.start(project, good, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("no free programmer"))) << why.toStdString();
    // The first never touched the programmer claimed elsewhere.
    const StationSummary summary = [&] {
        EXPECT_TRUE(waitFor([&] { return seenOf(serialOf(devs[0]), true) > 0; }));
        gang->stopAll();
        return gang->wait();
    }();
    ASSERT_EQ(summary.sites.size(), 1u);
    EXPECT_EQ(summary.sites[0].id, serialOf(devs[0]));
    EXPECT_EQ(vexasim::received(0x10, devs[1]), 0u);

    vexasim::clearDevices();
    options = good;
    EXPECT_FALSE(start(&why));
    EXPECT_TRUE(why.contains(QStringLiteral("no programmer"))) << why.toStdString();
}

} // namespace

// A firmware update on one site: it finds its own programmer's bootloader though another
// programmer's bootloader comes first on the bus, and a site burning beside it goes on.
TEST_F(GangTest, AFirmwareUpdateStaysOnItsSite)
{
    vexasim::setReenumerateDelayMs(TEST_REENUMERATE_MS);
    const vexasim::DeviceId foreign_boot = vexasim::addDevice(vexasim::DeviceKind::Bootloader);
    const vexasim::DeviceId updated = vexasim::addDevice(vexasim::DeviceKind::Application);
    vexasim::setVersions({2, 20, {4710}}, updated);
    addProgrammers(1);
    makeProject(DLD_CHIP_ONLY);
    const QString burning = serialOf(devs[0]);
    options.all_devices = false;
    options.device = burning;
    ASSERT_TRUE(start());
    ASSERT_TRUE(waitFor([&] { return seenOf(burning, true) > 0; }));

    SiteIdentity id;
    id.id = serialOf(updated);
    ProgrammerSite site(id, english());
    ASSERT_TRUE(site.claim(nullptr));
    ASSERT_EQ(site.device().findAndOpenDevice(), 1);
    // In the middle of the update (its bootloader open) the other site burns a chip.
    bool burned_meanwhile = false;
    VexaFirmwareUpdate::Callbacks cb;
    cb.stage = [&](FirmwareUpdateStage stage) {
        if (stage != FirmwareUpdateStage::Writing)
            return;
        const int before = seenOf(burning, true);
        burned_meanwhile = waitFor([&] { return seenOf(burning, true) > before; });
    };
    VexaFirmwareUpdate update(site.device(), shippedAppImage(), cb, fastFirmwareTiming());
    const FirmwareUpdateResult r = update.runFromApplication();
    EXPECT_TRUE(r.ok) << VexaFirmwareUpdate::failureName(r.failure);
    EXPECT_EQ(vexasim::appWrites(updated), 1);
    EXPECT_EQ(site.device().devicePath(), vexasim::devicePath(updated));
    EXPECT_EQ(vexasim::appWrites(foreign_boot), 0);
    EXPECT_EQ(vexasim::counters(foreign_boot).received_total, 0u);
    EXPECT_TRUE(burned_meanwhile);

    gang->stopAll();
    const StationSummary summary = gang->wait();
    EXPECT_EQ(summary.failed, 0);
    EXPECT_EQ(vexasim::appWrites(devs[0]), 0);
}
