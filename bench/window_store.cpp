// The serial store's share of one burn from the window's Download button, per chip, on SQLite:
// the store opened for each chip (as the window did before it kept a station) against the
// station's one connection kept from chip to chip. Each chip: the connection (opened, or found
// open), the serial reserved, the burn settled as burned with its record row; the download
// itself is left out (it is the same either way).
//   bench_window_store [CHIPS]      (default: 200)
#include "bench_sim.h"
#include "bench_stats.h"

#include "ledger/store_location.h"
#include "production/ledger_burn.h"
#include "production/store_connection.h"

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using bench::Clock;
using bench::median;

// One chip's store work on `ledger`: reserve, then settle as written. False on a store failure.
bool burnOne(SerialLedger& ledger, const ProjectImage& pj, const LedgerOwner& owner)
{
    LedgerBurn burn(ledger, owner);
    ReservedSerial serial;
    QString error;
    if (!burn.reserve(pj, &serial, &error)) {
        std::fprintf(stderr, "reserve: %s\n", qPrintable(error));
        return false;
    }
    DownloadResult done;
    done.ok = true;
    done.chip_burned = true;
    done.chip_write = DownloadResult::ChipWrite::Written;
    done.serial = serial.serial.value;
    if (!burn.settle(pj, done, nullptr, &error)) {
        std::fprintf(stderr, "settle: %s\n", qPrintable(error));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const int chips = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    ChipType catalogue;
    catalogue.loadChip();
    ProjectImage pj;
    bench::makeProject(pj, catalogue, DLD_CHIP_ONLY, bench::programBytes(4096 - 8));
    pj.roll_en = true;
    LedgerOwner owner;
    owner.station = QStringLiteral("bench");
    owner.programmer = QStringLiteral("site");

    QTemporaryDir dir;
    StoreLocation where;
    QString error;
    store_location::parse(dir.filePath(QStringLiteral("store.sqlite3")), &where, &error);

    // Before: a new connection for each chip.
    std::vector<double> fresh;
    for (int i = 0; i < chips; ++i) {
        const auto t0 = Clock::now();
        SerialLedger ledger;
        if (!ledger.open(where, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        if (!burnOne(ledger, pj, owner))
            return 1;
        fresh.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    // Now: the station's connection, opened once.
    std::vector<double> kept;
    StoreConnection connection(nullptr);
    for (int i = 0; i < chips; ++i) {
        const auto t0 = Clock::now();
        if (!connection.ensure(where, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        if (!burnOne(connection.ledger(), pj, owner))
            return 1;
        kept.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    double fresh_sum = 0, kept_sum = 0;
    for (double v : fresh)
        fresh_sum += v;
    for (double v : kept)
        kept_sum += v;
    std::printf("window's store work per chip, SQLite, %d chips each\n", chips);
    std::printf("a connection per chip (open + reserve + settle): median %.2f ms, mean %.2f ms\n", median(fresh),
                fresh_sum / chips);
    std::printf("one kept connection (reserve + settle; %d open): median %.2f ms, mean %.2f ms\n",
                connection.opens(), median(kept), kept_sum / chips);
    return 0;
}
