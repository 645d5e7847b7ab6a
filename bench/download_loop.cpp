// Throughput of the production loop that `trv470x-cli download --loop` runs, on the shipped chip
// feeder scenario (USB timing model on, programmer burn time 2 ms per 256-byte block, a new chip
// 200 ms after each burn, or FEEDER_MS): chips per minute and where the time goes. The project: a
// program of 4088 bytes and a rolling code of three words behind it. The loop runs four times: with
// the blank check and the verify (as shipped), with neither (the burn alone), and with each alone:
// what each check costs per chip against the floor of the reads it adds. A floor is, per phase, the
// busier direction's reports x 1 ms plus what the programmer's own delays add beyond the wire
// (bench::Floor); the check commands of the waits are not part of a download.
//   bench_download_loop [CHIPS] [MODE] [FEEDER_MS]      (defaults: 20 chips, mode 2, 200 ms)
#include "bench_sim.h"

#include "download/download_checks.h"
#include "download/download_engine.h"
#include "download/plain_text_log.h"
#include "download/worker_guard.h"
#include "ledger/serial_ledger.h"
#include "ledger/store_location.h"
#include "production/production_loop.h"
#include "vexasim_control.h"

#include <QTemporaryDir>

#include <optional>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const int chips_wanted = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int mode = argc > 2 ? std::atoi(argv[2]) : DLD_CHIP_ONLY;
    const int feeder_ms = argc > 3 ? std::max(0, std::atoi(argv[3])) : 200;
    const bench::PrivateClaims claims;
    const char* scenario = TRV_SOURCE_DIR "/sim/scenarios/chip_feeder.json";
    if (!vexasim::loadScenario(scenario)) {
        std::fprintf(stderr, "cannot load %s\n", scenario);
        return 1;
    }
    vexasim::setChipFeeder(feeder_ms);
    VexaDevice vexa;
    if (!bench::openProgrammer(vexa))
        return 1;
    LanguageControl language;
    bench::loadEnglish(language);
    ChipType catalogue;
    catalogue.loadChip();
    ProjectImage pj;
    bench::makeProject(pj, catalogue, mode, bench::programBytes(4096 - 8));  // the last four words: rolling code
    pj.roll_en = true;

    struct Run {
        double per_minute = 0;
        double download_ms = 0;  // per chip
        bench::Floor floor;      // of the downloads, per chip
    };
    auto runLoop = [&](const DownloadChecks& with, bool print) -> std::optional<Run> {
        PlainTextLog log([](const QString&, bool) {});
        WorkerGuard guard;
        DownloadEngine engine(vexa, language, guard);
        engine.setLog(&log);
        engine.setChecks(with);
        QTemporaryDir dir;
        SerialLedger ledger;
        StoreLocation store;
        QString store_error;
        store_location::parse(dir.filePath(QStringLiteral("production.sqlite3")), &store, &store_error);
        if (!ledger.open(store, &store_error)) {
            std::fprintf(stderr, "%s\n", qPrintable(store_error));
            return std::nullopt;
        }
        ProductionLoop loop(engine, vexa, pj, ledger);
        ProductionOptions options;
        options.loop = true;
        options.count = chips_wanted;
        options.record_path = dir.filePath(QStringLiteral("record.csv"));

        vexasim::resetCounters();
        const auto t0 = std::chrono::steady_clock::now();
        const ProductionSummary s = loop.run(options);
        const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!s.ran || s.failed > 0) {
            std::fprintf(stderr, "loop failed: %s (%d of %d chips failed)\n", qPrintable(s.error), s.failed, s.chips);
            return std::nullopt;
        }
        const double checks = static_cast<double>(vexasim::received(0x10));
        bench::Floor floor = bench::floorSinceReset({0x10});
        floor.wire_ms /= s.chips;
        floor.device_ms /= s.chips;
        const double feeder_s = (s.chips - 1) * feeder_ms / 1000.0;
        auto per_chip = [&](double seconds) { return seconds * 1000.0 / s.chips; };
        const Run run{s.chips * 60.0 / total, per_chip(s.burn_s), floor};
        if (!print)
            return run;

        std::printf("production loop, mode %d, %d chips, USB timing model on, chip feeder %d ms\n", mode, s.chips,
                    feeder_ms);
        std::printf("total %.3f s = %.1f chips per minute (%.1f ms per chip)\n", total, s.chips * 60.0 / total,
                    per_chip(total));
        std::printf("per chip: download %.1f ms against a floor of %.1f ms (wire %.1f ms, the programmer's own "
                    "delays %.1f ms), our own %.1f ms; serial reserved, settled and recorded (store and CSV) %.2f ms\n",
                    run.download_ms, floor.ms(), floor.wire_ms, floor.device_ms, run.download_ms - floor.ms(),
                    per_chip(s.record_s));
        std::printf("waiting: for a new chip %.1f ms per chip (feeder %.1f ms, polling latency %.1f ms), "
                    "for its removal %.1f ms per chip\n",
                    per_chip(s.wait_insert_s), per_chip(feeder_s), per_chip(s.wait_insert_s - feeder_s),
                    per_chip(s.wait_remove_s));
        std::printf("check commands while waiting: %.0f\n", checks);
        return run;
    };
    const std::optional<Run> both = runLoop({true, true}, true);
    const std::optional<Run> none = runLoop({false, false}, false);
    const std::optional<Run> blank = runLoop({true, false}, false);
    const std::optional<Run> verify = runLoop({false, true}, false);
    if (!both || !none || !blank || !verify)
        return 1;
    auto cost = [&](const char* name, const Run& with) {
        const double ms = with.download_ms - none->download_ms;
        const bench::Floor floor = with.floor - none->floor;
        std::printf("%s: %.1f ms per chip against a floor of %.1f ms (wire %.1f ms, the programmer's own delays "
                    "%.1f ms) = %.2f x its floor\n",
                    name, ms, floor.ms(), floor.wire_ms, floor.device_ms, floor.ms() > 0 ? ms / floor.ms() : 0.0);
    };
    std::printf("whole chip: download %.1f ms with both checks (%.1f chips per minute), %.1f ms for the burn alone "
                "(%.1f chips per minute; floor %.1f ms)\n",
                both->download_ms, both->per_minute, none->download_ms, none->per_minute, none->floor.ms());
    cost("blank check", *blank);
    cost("verify", *verify);
    return 0;
}
