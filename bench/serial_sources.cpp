// Cost of the serial ledger per chip: reserve a serial, then settle it as used with the burn's
// record row (two transactions, as a production loop makes them), for each source of serials (the
// classic rolling code, a counter over a range in ASCII, a list of a million values, a
// pseudo-random series), on the SQLite file of the default store (WAL, every commit synced) and on
// a PostgreSQL server on the loopback interface (started for the run from Debian's postgresql
// package with its default durability: every commit synced). Also the import of the list.
//   bench_serial_sources [CHIPS] [LIST_VALUES]     (default 500 per source and engine, 1000000)
#include "bench_stats.h"
#include "postgres_server.h"

#include "ledger/serial_ledger.h"
#include "ledger/store_location.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using bench::Clock;
using bench::median;
using bench::ms;
using bench::percentile;

// Defines the series of `key` as `source`; a list gets `list_values` values, its import timed.
bool defineSource(SerialLedger& ledger, const SeriesKey& key, SerialSource source, int list_values, const char* engine)
{
    if (source == SerialSource::Classic)
        return true;
    SeriesDefinition def;
    def.source = source;
    def.format = source == SerialSource::Counter ? SerialFormat::AsciiDec : SerialFormat::Binary;
    def.first = 100000;
    def.last = source == SerialSource::Random ? 0xFFFFFF : 999999;
    QString error;
    if (!ledger.defineSeries(key, def, &error)) {
        std::fprintf(stderr, "%s: %s\n", engine, qPrintable(error));
        return false;
    }
    if (source != SerialSource::List)
        return true;
    QStringList lines;
    lines.reserve(list_values);
    for (int i = 0; i < list_values; ++i)
        lines << QString::number(quint64(i) * 7 + 3);  // distinct, as a customer's list would be
    const auto t0 = Clock::now();
    qint64 imported = 0;
    QList<ListRefusal> refused;
    if (!ledger.importList(key, lines, &imported, &refused, &error)) {
        std::fprintf(stderr, "%s: %s\n", engine, qPrintable(error));
        return false;
    }
    std::printf("%-10s import of a list of %lld values: %.2f s\n", engine, static_cast<long long>(imported),
                ms(Clock::now() - t0) / 1000.0);
    return true;
}

bool measure(const char* engine, const QString& store, int chips, SerialSource source, int list_values)
{
    StoreLocation where;
    QString error;
    SerialLedger ledger;
    if (!store_location::parse(store, &where, &error) || !ledger.open(where, &error)) {
        std::fprintf(stderr, "%s: %s\n", engine, qPrintable(error));
        return false;
    }
    SeriesKey key;
    key.project = QStringLiteral("Bench %1").arg(series_definition::sourceWord(source));
    key.chip = QStringLiteral("TRV4710-E10");
    key.addr = 0x7FC;
    key.len = 3;
    key.unit_bytes = 2;
    key.bits = 48;
    const LedgerOwner owner{QStringLiteral("bench"), QStringLiteral("/dev/hidraw0"), QStringLiteral("op")};
    UnitRecord row;
    row.station = owner.station;
    row.programmer = owner.programmer;
    row.op = owner.op;
    row.project = key.project;
    row.chip = key.chip;
    row.mode = 2;
    row.result = UnitResult::Ok;
    if (!defineSource(ledger, key, source, list_values, engine))
        return false;
    std::vector<double> reserve_ms, settle_ms, total_ms;
    for (int i = 0; i < chips; ++i) {
        const auto t0 = Clock::now();
        Reservation r;
        if (!ledger.reserve(key, 1, owner, row, &r, &error)) {
            std::fprintf(stderr, "%s: %s\n", engine, qPrintable(error));
            return false;
        }
        const auto t1 = Clock::now();
        row.time = QDateTime::currentDateTimeUtc();
        row.roll_data = key.text(r.value);
        if (!ledger.finish(r, SerialOutcome::Used, row, &error)) {
            std::fprintf(stderr, "%s: %s\n", engine, qPrintable(error));
            return false;
        }
        const auto t2 = Clock::now();
        reserve_ms.push_back(ms(t1 - t0));
        settle_ms.push_back(ms(t2 - t1));
        total_ms.push_back(ms(t2 - t0));
    }
    std::printf("%-10s %-8s %d chips: reserve + commit + record median %.3f ms (reserve %.3f, commit and record "
                "%.3f), 90th percentile %.3f ms\n",
                engine, qPrintable(series_definition::sourceWord(source)), chips, median(total_ms), median(reserve_ms),
                median(settle_ms), percentile(total_ms, 0.9));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int chips = argc > 1 ? std::max(10, std::atoi(argv[1])) : 500;
    const int list_values = argc > 2 ? std::max(chips, std::atoi(argv[2])) : 1000000;
    const SerialSource sources[] = {SerialSource::Classic, SerialSource::Counter, SerialSource::List, SerialSource::Random};
    QTemporaryDir dir;
    bool ok = true;
    for (const SerialSource source : sources)
        ok = measure("SQLite", QStringLiteral("sqlite://") + dir.filePath(QStringLiteral("production.sqlite3")), chips,
                     source, list_values) &&
             ok;
    if (!testcommon::PostgresServer::available()) {
        std::printf("PostgreSQL: not installed, not measured\n");
        return ok ? 0 : 1;
    }
    testcommon::PostgresServer pg;
    pg.setDurable(true);
    QString error;
    if (!pg.initCluster(&error) || !pg.createDatabase(QStringLiteral("bench"), &error)) {
        std::fprintf(stderr, "PostgreSQL: %s\n", qPrintable(error));
        return 1;
    }
    for (const SerialSource source : sources)
        ok = measure("PostgreSQL", pg.url(QStringLiteral("bench")), chips, source, list_values) && ok;
    return ok ? 0 : 1;
}
