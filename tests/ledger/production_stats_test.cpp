// Production figures read back from an SQLite store filled through the ledger: counts, yield,
// the pace per clock hour, failures by reason, the last units and the next serial of one series,
// with rows of another series and another project in the same store that must not count.
#include "ledger/production_stats.h"
#include "ledger/serial_ledger.h"
#include "ledger/store_location.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <vector>

namespace {

SeriesKey series(const QString& project, qint64 step)
{
    SeriesKey k;
    k.project = project;
    k.chip = QStringLiteral("TRV4710-E10");
    k.addr = 0x7FC;
    k.len = 2;
    k.step = step;
    k.unit_bytes = 2;
    k.bits = 32;
    return k;
}

const QDateTime BASE(QDate(2026, 5, 4), QTime(8, 0), Qt::UTC);

// One burn attempt: its result, failure cause and time (seconds after BASE).
struct Burn {
    UnitResult result;
    const char* reason;
    int at;
};

struct Hour {
    int hour;  // of BASE's day
    qint64 passed;
    qint64 other;
};

struct Case {
    const char* name;
    std::vector<Burn> burns;
    int last_count;
    qint64 passed, failed, uncertain, stopped, offline, total;
    double yield;
    double per_hour;
    std::vector<Hour> hours;
    std::vector<std::pair<const char*, qint64>> failures;
    std::vector<const char*> last_serials;  // newest first
    const char* next;
};

class ProductionStatsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(store_location::parse(QStringLiteral("sqlite://") + dir.filePath(QStringLiteral("p.sqlite3")), &where,
                                          &error));
        ASSERT_TRUE(ledger.open(where, &error)) << error.toStdString();
        owner.station = QStringLiteral("station 1");
        owner.programmer = QStringLiteral("/dev/hidraw0");
    }

    UnitRecord row(const SeriesKey& key, quint64 value, const Burn& b)
    {
        UnitRecord r;
        r.time = BASE.addSecs(b.at);
        r.project = key.project;
        r.chip = key.chip;
        r.mode = 2;
        r.roll_data = key.text(value);
        r.result = b.result;
        r.reason = QString::fromLatin1(b.reason);
        return r;
    }

    // Burns as the download does: reserved first, then settled by what became of the chip.
    void burn(const SeriesKey& key, const Burn& b)
    {
        if (b.result == UnitResult::Offline) {
            quint64 first = 0;
            ASSERT_TRUE(ledger.handToProgrammer(key, 1, ProgrammerCopy(), 3, true, owner, row(key, 0, b), &first, nullptr,
                                                &error, nullptr))
                << error.toStdString();
            return;
        }
        Reservation res;
        ASSERT_TRUE(ledger.reserve(key, 1, owner, row(key, 0, b), &res, &error)) << error.toStdString();
        const SerialOutcome outcome = b.result == UnitResult::Ok          ? SerialOutcome::Used
                                      : b.result == UnitResult::Uncertain ? SerialOutcome::Uncertain
                                                                          : SerialOutcome::Released;
        ASSERT_TRUE(ledger.finish(res, outcome, row(key, res.value, b), &error)) << error.toStdString();
    }

    QTemporaryDir dir;
    StoreLocation where;
    QString error;
    SerialLedger ledger;
    LedgerOwner owner;
};

TEST_F(ProductionStatsTest, FiguresOfOneSeries)
{
    using R = UnitResult;
    const Case cases[] = {
        {"a series never burned", {}, 10, 0, 0, 0, 0, 0, 0, 0.0, 0.0, {}, {}, {}, "0000 0001"},
        // Serials: 1 and 2 used, 3 given back and then taken by the uncertain burn, 4 given back
        // by the stop. Five units in ten minutes: 30 an hour.
        {"one hour, every result",
         {{R::Ok, "", 0}, {R::Ok, "", 60}, {R::Fail, "no chip", 120}, {R::Uncertain, "report lost", 300},
          {R::Stopped, "", 600}},
         10, 2, 1, 1, 1, 0, 5, 0.5, 30.0,
         {{8, 2, 3}},
         {{"no chip", 1}, {"report lost", 1}},
         {"0000 0004", "0000 0003", "0000 0003", "0000 0002", "0000 0001"},
         "0000 0004"},
        // Hour buckets by the clock, not by the first unit: 08:59:59 and 09:00:00 are two hours.
        // Two failures of one cause add up; only the last two units are kept.
        {"units across clock hours",
         {{R::Ok, "", 3599}, {R::Fail, "not blank", 3600}, {R::Fail, "not blank", 3601}, {R::Ok, "", 9000}},
         2, 2, 2, 0, 0, 0, 4, 0.5, 4.0 / (5401.0 / 3600.0),
         {{8, 1, 0}, {9, 0, 2}, {10, 1, 0}},
         {{"not blank", 2}},
         {"0000 0002", "0000 0002"},
         "0000 0003"},
        // A block handed to the programmer is no unit; it moves the next serial past it. One
        // unit gives the pace over the shortest span, a minute.
        {"an offline block", {{R::Offline, "", 0}, {R::Ok, "", 30}}, 10, 1, 0, 0, 0, 1, 1, 1.0, 60.0,
         {{8, 1, 0}}, {}, {"0000 0004"}, "0000 0005"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir fresh;
        ASSERT_TRUE(fresh.isValid());
        ledger.close();
        ASSERT_TRUE(store_location::parse(QStringLiteral("sqlite://") + fresh.filePath(QStringLiteral("p.sqlite3")),
                                          &where, &error));
        ASSERT_TRUE(ledger.open(where, &error)) << error.toStdString();
        const SeriesKey line = series(QStringLiteral("Line A"), 1);
        // Rows the series' figures must leave out: the same project on another chip, and
        // another project.
        SeriesKey other_chip = series(QStringLiteral("Line A"), 1);
        other_chip.chip = QStringLiteral("TRV4711-E10");
        burn(other_chip, {R::Fail, "verify mismatch", 10});
        burn(series(QStringLiteral("Line B"), 1), {R::Ok, "", 20});
        for (const Burn& b : c.burns)
            burn(line, b);

        ProductionQuery q;
        q.has_series = true;
        q.series = line;
        q.project_value = 1;
        q.last_count = c.last_count;
        ProductionStats s;
        ASSERT_TRUE(production_stats::collect(ledger, q, &s, &error)) << error.toStdString();
        EXPECT_EQ(s.passed, c.passed);
        EXPECT_EQ(s.failed, c.failed);
        EXPECT_EQ(s.uncertain, c.uncertain);
        EXPECT_EQ(s.stopped, c.stopped);
        EXPECT_EQ(s.offline, c.offline);
        EXPECT_EQ(s.total(), c.total);
        EXPECT_DOUBLE_EQ(s.yield(), c.yield);
        EXPECT_NEAR(s.unitsPerHour(), c.per_hour, 1e-6);
        ASSERT_EQ(s.per_hour.size(), int(c.hours.size()));
        for (const Hour& h : c.hours) {
            const QDateTime at(BASE.date(), QTime(h.hour, 0), Qt::UTC);
            ASSERT_TRUE(s.per_hour.contains(at)) << h.hour;
            EXPECT_EQ(s.per_hour.value(at).passed, h.passed) << h.hour;
            EXPECT_EQ(s.per_hour.value(at).other, h.other) << h.hour;
        }
        ASSERT_EQ(s.failures.size(), int(c.failures.size()));
        for (const auto& f : c.failures)
            EXPECT_EQ(s.failures.value(QString::fromLatin1(f.first)), f.second) << f.first;
        ASSERT_EQ(s.last_units.size(), int(c.last_serials.size()));
        for (std::size_t i = 0; i < c.last_serials.size(); ++i)
            EXPECT_EQ(s.last_units[int(i)].serial, QString::fromLatin1(c.last_serials[i])) << i;
        if (!c.burns.empty() && c.burns.back().result != R::Offline) {
            EXPECT_EQ(s.last_units.value(0).time, BASE.addSecs(c.burns.back().at));
        }
        EXPECT_TRUE(s.has_next);
        EXPECT_EQ(s.next_text, QString::fromLatin1(c.next));
    }
}

// Without a series the figures cover the project's rows (every series of it); a filter by time
// leaves the earlier rows out.
TEST_F(ProductionStatsTest, ProjectAndTimeFilters)
{
    burn(series(QStringLiteral("Line A"), 1), {UnitResult::Ok, "", 0});
    burn(series(QStringLiteral("Line A"), 2), {UnitResult::Fail, "no chip", 4000});
    burn(series(QStringLiteral("Line B"), 1), {UnitResult::Ok, "", 4000});
    const struct {
        const char* project;
        int since;  // seconds after BASE; < 0 for none
        qint64 passed, failed;
    } cases[] = {
        {"Line A", -1, 1, 1},
        {"Line A", 3600, 0, 1},
        {"", -1, 2, 1},
        {"Line C", -1, 0, 0},
    };
    for (const auto& c : cases) {
        ProductionQuery q;
        q.filter.project = QString::fromLatin1(c.project);
        if (c.since >= 0)
            q.filter.since = BASE.addSecs(c.since);
        ProductionStats s;
        ASSERT_TRUE(production_stats::collect(ledger, q, &s, &error)) << error.toStdString();
        EXPECT_EQ(s.passed, c.passed) << c.project << " " << c.since;
        EXPECT_EQ(s.failed, c.failed) << c.project << " " << c.since;
        EXPECT_FALSE(s.has_next);
    }
}

// A series whose rolling code is used up has no next serial, and that is no error.
TEST_F(ProductionStatsTest, UsedUpSeriesHasNoNext)
{
    SeriesKey tiny = series(QStringLiteral("Tiny"), 1);
    tiny.len = 1;
    tiny.unit_bytes = 1;
    tiny.bits = 8;
    Reservation res;
    ASSERT_TRUE(ledger.reserve(tiny, 0xFF, owner, UnitRecord(), &res, &error)) << error.toStdString();
    UnitRecord r;
    r.project = tiny.project;
    r.result = UnitResult::Ok;
    ASSERT_TRUE(ledger.finish(res, SerialOutcome::Used, r, &error)) << error.toStdString();
    ProductionQuery q;
    q.has_series = true;
    q.series = tiny;
    q.project_value = 0xFF;
    ProductionStats s;
    ASSERT_TRUE(production_stats::collect(ledger, q, &s, &error)) << error.toStdString();
    EXPECT_EQ(s.passed, 1);
    EXPECT_FALSE(s.has_next);
}

} // namespace
