// The serial store as a line of stations uses it: many connections reserving at once, and what
// one chip costs on PostgreSQL in round trips to the server (counted from the server's own
// statement log, as the README states them).
#include "line_a_series.h"
#include "ledger/serial_ledger.h"
#include "ledger/store_location.h"

#include "postgres_server.h"
#include "store_connection.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

const LedgerOwner kOwner{QStringLiteral("station"), QStringLiteral("/dev/hidraw0"), QStringLiteral("ann")};

UnitRecord rowOf(quint64 value)
{
    UnitRecord r;
    r.station = kOwner.station;
    r.programmer = kOwner.programmer;
    r.op = kOwner.op;
    r.project = lineA().project;
    r.chip = lineA().chip;
    r.mode = 2;
    r.roll_data = lineA().text(value);
    r.result = UnitResult::Ok;
    return r;
}

// A PostgreSQL server of the suite's own (or none, then the PostgreSQL cases skip).
class LineStore : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    bool postgres(StoreLocation* where)
    {
        if (!testcommon::PostgresServer::available())
            return false;
        pg = std::make_unique<testcommon::PostgresServer>();
        EXPECT_TRUE(pg->initWithDatabase(QStringLiteral("line"), &error)) << error.toStdString();
        EXPECT_TRUE(store_location::parse(pg->url(QStringLiteral("line")), where, &error));
        return error.isEmpty();
    }

    // Sets a statement of the store's database for every session that connects afterwards.
    void alterDatabase(const StoreLocation& where, const QString& setting)
    {
        {
            QSqlDatabase db = testcommon::storeConnection(where, QStringLiteral("admin"));
            ASSERT_TRUE(db.isOpen());
            ASSERT_TRUE(QSqlQuery(db).exec(QStringLiteral("ALTER DATABASE line SET ") + setting));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("admin"));
    }

    QTemporaryDir dir;
    std::unique_ptr<testcommon::PostgresServer> pg;
    QString error;
};

// Twelve stations, each on its own connection, burn at once; every fourth chip is not written
// and its serial goes back. No serial is held twice, and the serials handed out are one run
// without a gap: what is not used is free again, to be handed out first.
TEST_F(LineStore, ManyConnectionsReservingAtOnceGetDistinctSerialsWithoutAGap)
{
    StoreLocation sqlite;
    ASSERT_TRUE(store_location::parse(QStringLiteral("sqlite://") + dir.filePath(QStringLiteral("p.sqlite3")), &sqlite,
                                      &error));
    std::vector<std::pair<const char*, StoreLocation>> stores{{"SQLite", sqlite}};
    StoreLocation pg_store;
    if (postgres(&pg_store))
        stores.push_back({"PostgreSQL", pg_store});
    for (const auto& [engine, where] : stores) {
        SCOPED_TRACE(engine);
        constexpr int stations = 12;
        constexpr int chips = 20;
        std::vector<std::vector<quint64>> used(stations), released(stations);
        std::vector<std::string> errors(stations);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int s = 0; s < stations; ++s) {
            threads.emplace_back([&, s] {
                SerialLedger l;
                QString e;
                const bool opened = l.open(where, &e);
                ready.fetch_add(1);
                while (ready.load() < stations)
                    std::this_thread::yield();
                for (int i = 0; opened && i < chips; ++i) {
                    Reservation r;
                    const SerialOutcome o = i % 4 == 3 ? SerialOutcome::Released : SerialOutcome::Used;
                    if (!l.reserve(lineA(), 1, kOwner, rowOf(0), &r, &e) || !l.finish(r, o, rowOf(r.value), &e))
                        break;
                    (o == SerialOutcome::Used ? used : released)[std::size_t(s)].push_back(r.value);
                }
                errors[std::size_t(s)] = e.toStdString();
            });
        }
        for (std::thread& t : threads)
            t.join();
        std::map<quint64, int> held;
        for (int s = 0; s < stations; ++s) {
            EXPECT_EQ(errors[std::size_t(s)], "");
            for (const quint64 v : used[std::size_t(s)])
                ++held[v];
        }
        EXPECT_EQ(held.size(), std::size_t(stations * chips * 3 / 4));
        for (const auto& [value, times] : held)
            EXPECT_EQ(times, 1) << "serial " << value << " used " << times << " times";

        // The store: used and free serials together are 1 .. the highest, nothing else.
        SerialLedger l;
        ASSERT_TRUE(l.open(where, &error)) << error.toStdString();
        QList<SeriesState> series;
        ASSERT_TRUE(l.seriesOf(lineA().project, &series, &error));
        ASSERT_EQ(series.size(), 1);
        std::map<quint64, QString> states;
        {
            QSqlDatabase db = testcommon::storeConnection(where, QStringLiteral("check"));
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec(QStringLiteral("SELECT serial, state FROM serials")));
            while (q.next()) {
                quint64 v = 0;
                ASSERT_TRUE(serial_series::fromStoreText(q.value(0).toString(), &v));
                states[v] = q.value(1).toString();
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("check"));
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.begin()->first, 1u);
        EXPECT_EQ(states.rbegin()->first, quint64(states.size())) << "a serial was left out";
        EXPECT_EQ(series[0].next, quint64(states.size()) + 1);
        int free_count = 0;
        for (const auto& [value, state] : states) {
            EXPECT_TRUE(state == QLatin1String("used") || state == QLatin1String("free")) << value << " " << state.toStdString();
            EXPECT_EQ(state == QLatin1String("used"), held.count(value) == 1) << value;
            free_count += state == QLatin1String("free");
        }
        // Given back first: only the serials released after the last reservations stay free.
        EXPECT_LE(free_count, stations);
    }
}

// On PostgreSQL a chip is two round trips once its connection has prepared its statements:
// the reservation (one call of the store's function) and the settle with its record row (one
// statement). No statement is prepared again or deallocated between chips.
TEST_F(LineStore, AChipIsTwoRoundTripsOnPostgres)
{
    StoreLocation where;
    if (!postgres(&where))
        GTEST_SKIP() << "PostgreSQL is not installed";
    SerialLedger l;
    ASSERT_TRUE(l.open(where, &error)) << error.toStdString();
    // The series is made and the statements prepared by the first chips.
    for (int i = 0; i < 2; ++i) {
        Reservation r;
        ASSERT_TRUE(l.reserve(lineA(), 1, kOwner, rowOf(0), &r, &error)) << error.toStdString();
        ASSERT_TRUE(l.finish(r, i == 0 ? SerialOutcome::Used : SerialOutcome::Released, rowOf(r.value), &error));
    }
    l.close();
    alterDatabase(where, QStringLiteral("log_statement = 'all'"));
    ASSERT_TRUE(l.open(where, &error)) << error.toStdString();
    const auto statementsWhile = [&](const std::function<void()>& work) {
        const qint64 from = pg->logSize();
        work();
        QList<QByteArray> lines;
        // One line for each statement the session ran and waited for: "statement: ..." for a
        // simple query, "execute NAME: ..." for a prepared one.
        for (const QByteArray& line : pg->logText(from).split('\n')) {
            for (const QByteArray& mark : {QByteArrayLiteral("LOG:  statement: "), QByteArrayLiteral("LOG:  execute ")}) {
                const int at = line.indexOf(mark);
                if (at >= 0)
                    lines << line.mid(at + 6);
            }
        }
        return lines;
    };
    const auto chip = [&](SerialOutcome outcome, quint64 expect) {
        Reservation r;
        ASSERT_TRUE(l.reserve(lineA(), 1, kOwner, rowOf(0), &r, &error)) << error.toStdString();
        EXPECT_EQ(r.value, expect);
        ASSERT_TRUE(l.finish(r, outcome, rowOf(r.value), &error)) << error.toStdString();
    };
    // A connection prepares each statement the first time it needs it (the reservation and the
    // settle of each outcome) and keeps it under its name.
    const auto nameOf = [](const QByteArray& line) {
        return line.startsWith("execute ") ? line.mid(8, line.indexOf(':') - 8) : QByteArray();
    };
    const QList<QByteArray> first = statementsWhile([&] {
        chip(SerialOutcome::Released, 2);
        chip(SerialOutcome::Used, 2);
    });
    EXPECT_EQ(first.size(), 2 * 2) << first.join('\n').constData();
    QSet<QByteArray> names;
    for (const QByteArray& line : first)
        names.insert(nameOf(line));
    EXPECT_EQ(names.size(), 3) << first.join('\n').constData();

    // Then: fresh serials, one not written, that one again.
    const QList<QByteArray> lines = statementsWhile([&] {
        chip(SerialOutcome::Used, 3);
        chip(SerialOutcome::Released, 4);
        chip(SerialOutcome::Used, 4);
        chip(SerialOutcome::Used, 5);
        chip(SerialOutcome::Used, 6);
    });
    EXPECT_EQ(lines.size(), 2 * 5) << lines.join('\n').constData();
    for (const QByteArray& line : lines)
        EXPECT_TRUE(names.contains(nameOf(line))) << "not a kept statement: " << line.constData();
}

} // namespace
