// Cost of the serial ledger per chip: reserve a serial, then settle it as used with the burn's
// record row (as a production loop makes them), on the SQLite file of the default store (WAL,
// every commit synced) and on a PostgreSQL server on the loopback interface started for the run
// from Debian's postgresql package with its default durability (fsync and synchronous_commit on).
//
// On PostgreSQL, in one run and side by side:
//  - one station: milliseconds per chip, against `pgbench` running the same statements (one
//    client, prepared statements) on the same server;
//  - the round trips of a chip, counted from the server's statement log (log_statement=all
//    for the database while a few chips are burned);
//  - a line of 1 to 128 stations (threads, each with its own connection) reserving and settling
//    as fast as they can: serials per second against `pgbench`'s transactions per second with
//    the same statements at the same client count, and a check that every serial of the run was
//    handed out once and none was left out.
//
//   bench_serial_ledger [CHIPS] [SECONDS] [MAX_STATIONS] [FIRST_STATIONS]   (defaults 500, 3, 128, 1)
// The line doubles its stations from FIRST_STATIONS to MAX_STATIONS. pgbench comes with the
// server programs (Debian's postgresql-15, which `postgresql` installs).
#include "bench_stats.h"
#include "postgres_server.h"

#include "ledger/serial_ledger.h"
#include "ledger/store_location.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using bench::Clock;
using bench::median;
using bench::ms;
using bench::percentile;

SeriesKey benchSeries(const QString& project)
{
    SeriesKey key;
    key.project = project;
    key.chip = QStringLiteral("TRV4710-E10");
    key.addr = 0x7FC;
    key.len = 3;
    key.unit_bytes = 2;
    key.bits = 48;
    return key;
}

const LedgerOwner kOwner{QStringLiteral("bench"), QStringLiteral("/dev/hidraw0"), QStringLiteral("op")};

UnitRecord benchRow(const SeriesKey& key)
{
    UnitRecord row;
    row.station = kOwner.station;
    row.programmer = kOwner.programmer;
    row.op = kOwner.op;
    row.project = key.project;
    row.chip = key.chip;
    row.mode = 2;
    row.result = UnitResult::Ok;
    return row;
}

// One chip: reserve, then settle as used with its record row.
bool chip(SerialLedger& ledger, const SeriesKey& key, UnitRecord& row, QString* error, double* reserve_ms = nullptr,
          double* settle_ms = nullptr)
{
    const auto t0 = Clock::now();
    Reservation r;
    if (!ledger.reserve(key, 1, kOwner, row, &r, error))
        return false;
    const auto t1 = Clock::now();
    row.time = QDateTime::currentDateTimeUtc();
    row.roll_data = key.text(r.value);
    if (!ledger.finish(r, SerialOutcome::Used, row, error))
        return false;
    if (reserve_ms)
        *reserve_ms = ms(t1 - t0);
    if (settle_ms)
        *settle_ms = ms(Clock::now() - t1);
    return true;
}

bool openLedger(SerialLedger& ledger, const QString& store, QString* error)
{
    StoreLocation where;
    return store_location::parse(store, &where, error) && ledger.open(where, error);
}

// Median milliseconds per chip over `chips` chips on one connection.
bool measure(const char* engine, const QString& store, int chips, double* median_ms)
{
    QString error;
    SerialLedger ledger;
    if (!openLedger(ledger, store, &error)) {
        std::fprintf(stderr, "%s: %s\n", engine, qPrintable(error));
        return false;
    }
    const SeriesKey key = benchSeries(QStringLiteral("Bench"));
    UnitRecord row = benchRow(key);
    std::vector<double> reserve_ms, settle_ms, total_ms;
    for (int i = 0; i < chips; ++i) {
        double a = 0, b = 0;
        if (!chip(ledger, key, row, &error, &a, &b)) {
            std::fprintf(stderr, "%s: %s\n", engine, qPrintable(error));
            return false;
        }
        reserve_ms.push_back(a);
        settle_ms.push_back(b);
        total_ms.push_back(a + b);
    }
    std::printf("%-10s %d chips: reserve + settle + record median %.3f ms (reserve %.3f, settle and record %.3f), "
                "90th percentile %.3f ms\n",
                engine, chips, median(total_ms), median(reserve_ms), median(settle_ms), percentile(total_ms, 0.9));
    *median_ms = median(total_ms);
    return true;
}

// Statements a session of `db` sends while `work` runs, from the server's statement log (each
// line of log_statement=all is one statement the client sent and waited for).
int countStatements(testcommon::PostgresServer& pg, const QString& db, const std::function<bool()>& work)
{
    {
        QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("bench_admin"));
        c.setHostName(QStringLiteral("127.0.0.1"));
        c.setPort(pg.port());
        c.setUserName(testcommon::PostgresServer::user());
        c.setDatabaseName(db);
        if (!c.open())
            return -1;
        QSqlQuery(c).exec(QStringLiteral("ALTER DATABASE \"%1\" SET log_statement = 'all'").arg(db));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench_admin"));
    const qint64 from = pg.logSize();
    if (!work())
        return -1;
    const QByteArray log = pg.logText(from);
    int n = 0;
    for (const QByteArray& line : log.split('\n'))
        n += line.contains("LOG:  statement: ") || line.contains("LOG:  execute ") ? 1 : 0;
    return n;
}

// The statements of one chip for pgbench (`-M prepared`: each prepared once per client; :s and
// :sid are the reserved serial and its series) on the series of `product`. The tool's: the
// store's reservation function, then the settle and the record row as one statement. The
// transactions of schema 5 and before (`old`): the same work as two transactions of single
// statements.
QString pgbenchScript(const QString& project, bool old)
{
    const QString product = serial_series::productKey(project);
    if (!old) {
        return QStringLiteral(
                   "SELECT r_series AS sid, r_serial AS s FROM trv_reserve('%1', 'TRV4710-E10', 0, 2044, 3, 1, "
                   "'0000000000000001', '0000FFFFFFFFFFFF', 'bench', '/dev/hidraw0', 'op', 'host', 1, 1, 1, 2, 0, "
                   "'2027-01-01T00:00:00.000Z') \\gset\n"
                   "WITH w0 AS (UPDATE serials SET state = 'used' WHERE series_id = :sid AND serial = :s AND state IN "
                   "('reserved', 'uncertain') RETURNING 1), w1 AS (INSERT INTO records (time, station, programmer, "
                   "programmer_path, operator, project, chip, mode, pg_crc, roll_data, series_id, serial, result, "
                   "reason, seconds, tool_version, firmware, chip_id, job, work_order, lot, serial_text, site_cycles) "
                   "VALUES ('2027-01-01T00:00:00.000Z', 'bench', '/dev/hidraw0', '', 'op', '%2', "
                   "'TRV4710-E10', 2, 0, '0000 0000 0001', :sid, :s, 'ok', '', 0, '0.0.23', 'hardware 2, firmware 26', "
                   "'0x1266', '', 'WO-1', 'L1', '0000 0000 0001', COALESCE((SELECT cycles FROM programmer_cycles WHERE "
                   "programmer = '/dev/hidraw0'), 0) + 1) RETURNING site_cycles), "
                   // the programmer's count of chips
                   "wc AS (INSERT INTO programmer_cycles (programmer, cycles) VALUES ('/dev/hidraw0', 1) ON CONFLICT "
                   "(programmer) DO UPDATE SET cycles = programmer_cycles.cycles + 1 RETURNING 1), "
                   // the record's counters, as the settle adds them
                   "w2 AS (INSERT INTO record_totals (series_id, project, station, programmer, result, reason, units, "
                   "first_time, last_time) VALUES (:sid, '%2', 'bench', '/dev/hidraw0', 'ok', '', 1, "
                   "'2027-01-01T00:00:00.000Z', '2027-01-01T00:00:00.000Z') ON CONFLICT (series_id, project, station, "
                   "programmer, result, reason) DO UPDATE SET units = record_totals.units + excluded.units, first_time "
                   "= LEAST(record_totals.first_time, excluded.first_time), last_time = GREATEST(record_totals.last_time, "
                   "excluded.last_time) RETURNING 1), "
                   "w3 AS (INSERT INTO record_hours (series_id, hour, project, station, programmer, result, reason, "
                   "units, first_time, last_time) VALUES (:sid, '2027-01-01T00', '%2', 'bench', '/dev/hidraw0', 'ok', '', "
                   "1, '2027-01-01T00:00:00.000Z', '2027-01-01T00:00:00.000Z') ON CONFLICT (series_id, hour, project, "
                   "station, programmer, result, reason) DO UPDATE SET units = record_hours.units + excluded.units, "
                   "first_time = LEAST(record_hours.first_time, excluded.first_time), last_time = "
                   "GREATEST(record_hours.last_time, excluded.last_time) RETURNING 1) SELECT (SELECT count(*) FROM w0), "
                   "(SELECT site_cycles FROM w1), (SELECT count(*) FROM wc), (SELECT count(*) FROM w2), "
                   "(SELECT count(*) FROM w3);\n")
            .arg(product, project);
    }
    return QStringLiteral(
               "BEGIN;\n"
               "LOCK TABLE series, serials, records IN ROW EXCLUSIVE MODE;\n"
               "SELECT id AS sid, next_serial AS s, step FROM series WHERE product = '%1' AND chip = 'TRV4710-E10' "
               "AND area = 0 AND addr = 2044 AND len = 3 FOR UPDATE \\gset\n"
               "SELECT serial FROM serials WHERE series_id = :sid AND state = 'free' ORDER BY serial LIMIT 1;\n"
               "SELECT 1 FROM serials WHERE series_id = :sid AND serial = :s UNION ALL SELECT 1 FROM programmer_blocks "
               "WHERE series_id = :sid AND first_serial <= :s AND end_serial > :s;\n"
               "INSERT INTO serials (series_id, serial, state, station, programmer, operator, host, pid, pid_start, "
               "owner, mode, pg_crc, since) VALUES (:sid, :s, 'reserved', 'bench', '/dev/hidraw0', 'op', 'host', 1, 1, "
               "1, 2, 0, '2027-01-01T00:00:00.000Z');\n"
               "UPDATE series SET next_serial = upper(lpad(to_hex(('x' || :s)::bit(64)::bigint + 1), 16, '0')) "
               "WHERE id = :sid;\n"
               "COMMIT;\n"
               "BEGIN;\n"
               "LOCK TABLE series, serials, records IN ROW EXCLUSIVE MODE;\n"
               "UPDATE serials SET state = 'used' WHERE series_id = :sid AND serial = :s AND state IN ('reserved', "
               "'uncertain');\n"
               "INSERT INTO records (time, station, programmer, programmer_path, operator, project, chip, mode, pg_crc, "
               "roll_data, series_id, serial, result, reason, seconds) VALUES ('2027-01-01T00:00:00.000Z', 'bench', "
               "'/dev/hidraw0', '', 'op', '%2', 'TRV4710-E10', 2, 0, '0000 0000 0001', :sid, :s, 'ok', '', 0);\n"
               "COMMIT;\n")
        .arg(product, project);
}

struct PgbenchResult {
    bool ok = false;
    double tps = 0;
    double latency_ms = 0;
    int transactions = 0;
};

// pgbench with the script of `product` (a series the tool made beforehand) on `clients` clients.
PgbenchResult pgbench(testcommon::PostgresServer& pg, const QString& db, const QString& product, int clients,
                      const QStringList& run_for, const QTemporaryDir& dir, bool old = false)
{
    PgbenchResult out;
    const QString path = dir.filePath(QStringLiteral("chip-%1%2.sql").arg(product, old ? QStringLiteral("-old") : QString())
                                          .replace(QLatin1Char(' '), QLatin1Char('_')));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(pgbenchScript(product, old).toUtf8()) < 0)
        return out;
    f.close();
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args{QStringLiteral("-n"), QStringLiteral("-M"), QStringLiteral("prepared"), QStringLiteral("-h"),
                     QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(pg.port()), QStringLiteral("-U"),
                     testcommon::PostgresServer::user(), QStringLiteral("-c"), QString::number(clients),
                     QStringLiteral("-j"), QString::number(std::min(clients, 16)), QStringLiteral("-f"), path};
    args << run_for << db;
    p.start(pg.binPath(QStringLiteral("pgbench")), args);
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "pgbench: %s\n", p.readAll().constData());
        return out;
    }
    const QString text = QString::fromLocal8Bit(p.readAll());
    const auto tps = QRegularExpression(QStringLiteral("tps = ([0-9.]+) \\(without initial")).match(text);
    const auto lat = QRegularExpression(QStringLiteral("latency average = ([0-9.]+) ms")).match(text);
    const auto n = QRegularExpression(QStringLiteral("number of transactions actually processed: ([0-9]+)")).match(text);
    out.ok = tps.hasMatch() && lat.hasMatch();
    out.tps = tps.captured(1).toDouble();
    out.latency_ms = lat.captured(1).toDouble();
    out.transactions = n.captured(1).toInt();
    if (!out.ok)
        std::fprintf(stderr, "pgbench: %s\n", qPrintable(text));
    return out;
}

// The series' serials are exactly 1 .. `chips`, each used once.
bool checkSeries(const QString& store, const QString& product, long long chips, QString* problem)
{
    const QString name = QStringLiteral("bench_check");
    bool ok = false;
    {
        StoreLocation where;
        store_location::parse(store, &where, problem);
        QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        c.setHostName(where.host);
        c.setPort(where.port);
        c.setUserName(where.user);
        c.setDatabaseName(where.database);
        QSqlQuery q(c);
        if (c.open() && q.exec(QStringLiteral("SELECT count(*), count(DISTINCT s.serial), min(s.serial), max(s.serial), "
                                              "count(*) FILTER (WHERE s.state <> 'used') FROM serials s JOIN series r ON "
                                              "r.id = s.series_id WHERE r.project = '%1'")
                                   .arg(product)) &&
            q.next()) {
            const long long rows = q.value(0).toLongLong();
            quint64 lo = 0, hi = 0;
            serial_series::fromStoreText(q.value(2).toString(), &lo);
            serial_series::fromStoreText(q.value(3).toString(), &hi);
            ok = rows == chips && q.value(1).toLongLong() == chips && lo == 1 && hi == quint64(chips) &&
                 q.value(4).toLongLong() == 0;
            if (!ok)
                *problem = QStringLiteral("%1 rows, %2 distinct, %3 .. %4, %5 not used, %6 chips reported")
                               .arg(rows)
                               .arg(q.value(1).toLongLong())
                               .arg(lo)
                               .arg(hi)
                               .arg(q.value(4).toLongLong())
                               .arg(chips);
        } else {
            *problem = c.lastError().text() + q.lastError().text();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// `stations` threads, each with its own connection, burning as fast as they can for `seconds`.
bool line(const QString& store, const QString& product, int stations, double seconds, double* per_second,
          long long* chips, QString* error)
{
    const SeriesKey key = benchSeries(product);
    std::atomic<long long> done{0};
    std::atomic<bool> failed{false};
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<QString> errors(static_cast<std::size_t>(stations));
    std::vector<std::thread> threads;
    Clock::time_point start, end;
    for (int i = 0; i < stations; ++i) {
        threads.emplace_back([&, i] {
            // Qt SQL: a connection is used only on the thread that opened it.
            SerialLedger l;
            UnitRecord row = benchRow(key);
            const bool opened = openLedger(l, store, &errors[std::size_t(i)]);
            ready.fetch_add(1);
            if (!opened) {
                failed = true;
                return;
            }
            while (!go.load())
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            while (Clock::now() < end && !failed.load()) {
                if (!chip(l, key, row, &errors[std::size_t(i)])) {
                    failed = true;
                    return;
                }
                done.fetch_add(1);
            }
        });
    }
    while (ready.load() < stations)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    start = Clock::now();
    end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    go = true;
    for (std::thread& t : threads)
        t.join();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    for (const QString& e : errors) {
        if (!e.isEmpty()) {
            *error = e;
            return false;
        }
    }
    *chips = done.load();
    *per_second = double(*chips) / took;
    return true;
}

int postgres(int chips, double seconds, int first_stations, int max_stations)
{
    testcommon::PostgresServer pg;
    pg.setDurable(true);
    pg.setSettings({QStringLiteral("max_connections=%1").arg(2 * max_stations + 20)});
    QString error;
    const QString db = QStringLiteral("bench");
    if (!pg.initCluster(&error) || !pg.createDatabase(db, &error)) {
        std::fprintf(stderr, "PostgreSQL: %s\n", qPrintable(error));
        return 1;
    }
    const QString store = pg.url(db);
    QTemporaryDir dir;

    // One station, then pgbench on a series of its own (made by one chip of the tool first).
    double tool_ms = 0;
    if (!measure("PostgreSQL", store, chips, &tool_ms))
        return 1;
    {
        SerialLedger l;
        const SeriesKey key = benchSeries(QStringLiteral("pgbench"));
        UnitRecord row = benchRow(key);
        if (!openLedger(l, store, &error) || !chip(l, key, row, &error)) {
            std::fprintf(stderr, "PostgreSQL: %s\n", qPrintable(error));
            return 1;
        }
    }
    const PgbenchResult one = pgbench(pg, db, QStringLiteral("pgbench"), 1, {QStringLiteral("-t"), QString::number(chips)}, dir);
    const PgbenchResult old = pgbench(pg, db, QStringLiteral("pgbench"), 1, {QStringLiteral("-t"), QString::number(chips)}, dir,
                                      true);
    if (!one.ok || !old.ok)
        return 1;
    std::printf("pgbench    %d chips of the same statements, one client: %.3f ms each; the tool takes %.2f x that "
                "(pgbench with the two transactions of schema 5: %.3f ms)\n",
                one.transactions, one.latency_ms, tool_ms / one.latency_ms, old.latency_ms);

    // Round trips of a chip from the statement log: a few chips first (a new connection's
    // statements are prepared on first use), then the chips counted.
    {
        SerialLedger l;
        const SeriesKey key = benchSeries(QStringLiteral("Bench"));
        UnitRecord row = benchRow(key);
        constexpr int counted = 20;
        const int statements = countStatements(pg, db, [&] {
            if (!openLedger(l, store, &error))
                return false;
            for (int i = 0; i < 3; ++i) {
                if (!chip(l, key, row, &error))
                    return false;
            }
            return true;
        });
        const int opening = statements;
        const int counted_statements = countStatements(pg, db, [&] {
            for (int i = 0; i < counted; ++i) {
                if (!chip(l, key, row, &error))
                    return false;
            }
            return true;
        });
        const int pgbench_statements = countStatements(pg, db, [&] {
            return pgbench(pg, db, QStringLiteral("pgbench"), 1, {QStringLiteral("-t"), QString::number(counted)}, dir).ok;
        });
        const int old_statements = countStatements(pg, db, [&] {
            return pgbench(pg, db, QStringLiteral("pgbench"), 1, {QStringLiteral("-t"), QString::number(counted)}, dir,
                           true)
                .ok;
        });
        if (opening < 0 || counted_statements < 0 || pgbench_statements < 0 || old_statements < 0) {
            std::fprintf(stderr, "PostgreSQL: cannot count the statements: %s\n", qPrintable(error));
            return 1;
        }
        std::printf("round trips per chip (server's statement log, %d chips): the tool %.1f, pgbench %.1f (schema 5's "
                    "transactions %.1f); opening a ledger and its first 3 chips %d\n",
                    counted, double(counted_statements) / counted, double(pgbench_statements) / counted,
                    double(old_statements) / counted, opening);
    }
    {
        // Statement logging off again for the line.
        QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("bench_admin"));
        c.setHostName(QStringLiteral("127.0.0.1"));
        c.setPort(pg.port());
        c.setUserName(testcommon::PostgresServer::user());
        c.setDatabaseName(db);
        if (c.open())
            QSqlQuery(c).exec(QStringLiteral("ALTER DATABASE \"%1\" RESET log_statement").arg(db));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench_admin"));

    // The line.
    std::printf("\nline of N stations on one PostgreSQL store, %.0f s each, 3 rounds (serials per second; pgbench's "
                "transactions per second with the same statements on N clients; medians)\n",
                seconds);
    std::printf("| stations | tool serials/s | pgbench tps | tool / pgbench | serials checked |\n");
    std::printf("| ---: | ---: | ---: | ---: | --- |\n");
    int rc = 0;
    for (int n = first_stations; n <= max_stations; n *= 2) {
        // Three rounds of each, taken in turns, so that a change of the machine's load meets both;
        // the median round of each side is shown.
        std::vector<double> tool_rates, pgbench_rates;
        long long checked_serials = 0;
        QString problem;
        for (int round = 0; round < 3 && problem.isEmpty(); ++round) {
            const QString product = QStringLiteral("line %1 round %2").arg(n).arg(round);
            double per_second = 0;
            long long done = 0;
            if (!line(store, product, n, seconds, &per_second, &done, &error)) {
                problem = QStringLiteral("failed: ") + error;
                break;
            }
            if (!checkSeries(store, product, done, &problem))
                break;
            checked_serials += done;
            tool_rates.push_back(per_second);
            const QString own = QStringLiteral("pgbench %1 round %2").arg(n).arg(round);
            {
                SerialLedger l;
                const SeriesKey key = benchSeries(own);
                UnitRecord row = benchRow(key);
                if (!openLedger(l, store, &error) || !chip(l, key, row, &error))
                    return 1;
            }
            const PgbenchResult b = pgbench(pg, db, own, n, {QStringLiteral("-T"), QString::number(seconds)}, dir);
            if (!b.ok)
                return 1;
            pgbench_rates.push_back(b.tps);
        }
        if (!problem.isEmpty()) {
            std::printf("| %d | %s | | | |\n", n, qPrintable(problem));
            rc = 1;
            continue;
        }
        const double tool_rate = median(tool_rates);
        const double pgbench_rate = median(pgbench_rates);
        std::printf("| %d | %.0f | %.0f | %.2f | %lld serials in 3 runs, each run 1 to its count, each once |\n", n,
                    tool_rate, pgbench_rate, tool_rate / pgbench_rate, checked_serials);
        std::fflush(stdout);
    }
    return rc;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int chips = argc > 1 ? std::max(10, std::atoi(argv[1])) : 500;
    const double seconds = argc > 2 ? std::max(0.5, std::atof(argv[2])) : 3.0;
    const int max_stations = argc > 3 ? std::max(1, std::atoi(argv[3])) : 128;
    const int first_stations = argc > 4 ? std::max(1, std::atoi(argv[4])) : 1;
    QTemporaryDir dir;
    double sqlite_ms = 0;
    const bool ok = measure("SQLite", QStringLiteral("sqlite://") + dir.filePath(QStringLiteral("production.sqlite3")),
                            chips, &sqlite_ms);
    if (!testcommon::PostgresServer::available()) {
        std::printf("PostgreSQL: not installed, not measured\n");
        return ok ? 0 : 1;
    }
    return postgres(chips, seconds, first_stations, max_stations) == 0 && ok ? 0 : 1;
}
