// A large production record, filled quickly through the tool's own schema, and what the
// production panel costs on it (bench/record_store.sh runs both and sets them beside the
// database's own tools).
//   bench_record_store fill STORE ROWS    a store of ROWS record rows (of one series, over
//                                         three stations, two programmers, every result and
//                                         hours enough for 2,000 units an hour), its counters
//                                         counted from the rows
//   bench_record_store panel STORE [N]    N refreshes (default 30) of the production panel, each
//                                         after one more burn: the median and the slowest in ms
#include "ledger/production_stats.h"
#include "ledger/serial_ledger.h"
#include "ledger/store_location.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

SeriesKey benchSeries()
{
    SeriesKey k;
    k.project = QStringLiteral("Bench line");
    k.chip = QStringLiteral("TRV4710-E10");
    k.area = 0;
    k.addr = 0x3F0;
    k.len = 4;
    k.unit_bytes = 1;
    k.bits = 32;
    k.step = 1;
    return k;
}

// A burn's row of the series at `owner`.
UnitRecord burnRow(const SeriesKey& key, const LedgerOwner& owner)
{
    UnitRecord row;
    row.project = key.project;
    row.chip = key.chip;
    row.station = owner.station;
    row.programmer = owner.programmer;
    row.result = UnitResult::Ok;
    return row;
}

bool openStore(const char* url, SerialLedger& ledger, StoreLocation* where)
{
    QString error;
    if (!store_location::parse(QString::fromLocal8Bit(url), where, &error) || !ledger.open(*where, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return false;
    }
    return true;
}

// The rows, made by the database itself in one statement: the series' serials 1..rows, a row every
// 1.8 s from 2026-01-01 on, nine in ten passed.
QString fillStatement(bool postgres, qint64 rows, qint64 series_id)
{
    const QString numbers = postgres ? QStringLiteral("SELECT generate_series(1, %1) AS i").arg(rows)
                                     : QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                                      "WHERE i < %1) SELECT i FROM n")
                                           .arg(rows);
    const QString time = postgres ? QStringLiteral("to_char(TIMESTAMP '2026-01-01' + i * INTERVAL '1800 milliseconds', "
                                                   "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')")
                                  : QStringLiteral("strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || (i * 1.8) || ' seconds')");
    const QString serial = postgres ? QStringLiteral("lpad(to_hex(i), 8, '0')") : QStringLiteral("printf('%08X', i)");
    return QStringLiteral("INSERT INTO records (time, station, programmer, programmer_path, operator, project, chip, mode, "
                          "pg_crc, roll_data, series_id, serial, result, reason, seconds) "
                          "SELECT %1, 'station ' || (i % 3), 'VXS-' || (i % 2), '', 'ann', 'Bench line', 'TRV4710-E10', 2, "
                          "25540, %2, %3, %2, CASE WHEN i % 10 = 0 THEN 'fail' ELSE 'ok' END, "
                          "CASE WHEN i % 10 = 0 THEN 'no chip' ELSE '' END, 0.081 FROM (%4) AS numbers")
        .arg(time, serial)
        .arg(series_id)
        .arg(numbers);
}

int fill(const char* url, qint64 rows)
{
    SerialLedger ledger;
    StoreLocation where;
    if (!openStore(url, ledger, &where))
        return 1;
    // The series, made as a burn makes it.
    const SeriesKey key = benchSeries();
    Reservation r;
    const LedgerOwner owner{QStringLiteral("station 0"), QStringLiteral("VXS-0"), QStringLiteral("ann")};
    const UnitRecord row = burnRow(key, owner);
    QString error;
    if (!ledger.reserve(key, rows + 1, owner, row, &r, &error) || !ledger.finish(r, SerialOutcome::Used, row, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const bool postgres = where.kind == StoreLocation::Kind::Postgres;
    {
        QSqlDatabase db = postgres ? QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("fill"))
                                   : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
        if (postgres) {
            db.setHostName(where.host);
            db.setPort(where.port);
            db.setUserName(where.user);
            db.setDatabaseName(where.database);
        } else {
            db.setDatabaseName(where.path);
        }
        QSqlQuery q(db);
        if (!db.open() || !q.exec(fillStatement(postgres, rows, r.series_id))) {
            std::fprintf(stderr, "cannot fill: %s %s\n", qPrintable(db.lastError().text()), qPrintable(q.lastError().text()));
            return 1;
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    const auto t0 = Clock::now();
    if (!ledger.fillCounters(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::printf("%lld rows; counters counted in %.1f s\n", static_cast<long long>(rows),
                std::chrono::duration<double>(Clock::now() - t0).count());
    return 0;
}

int panel(const char* url, int refreshes)
{
    SerialLedger burner;
    StoreLocation where;
    if (!openStore(url, burner, &where))
        return 1;
    const SeriesKey key = benchSeries();
    const LedgerOwner owner{QStringLiteral("station 0"), QStringLiteral("VXS-0"), QStringLiteral("ann")};
    std::vector<double> times;
    qint64 units = 0;
    for (int i = 0; i < refreshes; ++i) {
        Reservation r;
        const UnitRecord row = burnRow(key, owner);
        QString error;
        if (!burner.reserve(key, 1, owner, row, &r, &error) || !burner.finish(r, SerialOutcome::Used, row, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        // What the panel's reader does after a burn: its own connection, the series' figures,
        // the last units and the chart's hours.
        const auto t0 = Clock::now();
        SerialLedger reader;
        ProductionQuery query;
        query.has_series = true;
        query.series = key;
        query.project_value = 1;
        query.last_count = 10;
        query.hours = 12;
        ProductionStats stats;
        if (!reader.open(where, &error) || !production_stats::collect(reader, query, &stats, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        reader.close();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (i > 0 && stats.total() != units + 1) {
            std::fprintf(stderr, "the panel shows %lld units after the burn, %lld before it\n",
                         static_cast<long long>(stats.total()), static_cast<long long>(units));
            return 1;
        }
        units = stats.total();
    }
    std::sort(times.begin(), times.end());
    std::printf("panel refresh: median %.2f ms, slowest %.2f ms over %d refreshes (%lld units)\n",
                times[times.size() / 2], times.back(), refreshes, static_cast<long long>(units));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString what = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (what == QLatin1String("fill") && argc == 4)
        return fill(argv[2], QString::fromLocal8Bit(argv[3]).toLongLong());
    if (what == QLatin1String("panel") && (argc == 3 || argc == 4))
        return panel(argv[2], argc == 4 ? std::max(1, std::atoi(argv[3])) : 30);
    std::fprintf(stderr, "usage: bench_record_store fill STORE ROWS | panel STORE [REFRESHES]\n");
    return 2;
}
