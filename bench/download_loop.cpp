// Throughput of the production loop that `trv470x-cli download --loop` runs, on the shipped chip
// feeder scenario (USB timing model on, programmer burn time 2 ms per 256-byte block, a new chip
// 200 ms after each burn): chips per minute and where the time goes. The project: a program of
// 4088 bytes and a rolling code of three words behind it. The loop runs four times: with the blank
// check and the verify (as shipped), with neither (the burn alone), and with each alone: what
// each check costs per chip against the wire floor of the reads it adds (reports x 1 ms).
//   bench_download_loop [CHIPS] [MODE]      (defaults: 20 chips, mode 2)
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
    const bench::PrivateClaims claims;
    const char* scenario = TRV_SOURCE_DIR "/sim/scenarios/chip_feeder.json";
    if (!vexasim::loadScenario(scenario)) {
        std::fprintf(stderr, "cannot load %s\n", scenario);
        return 1;
    }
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
        double download_ms = 0;  // per chip
        double reports = 0;      // per chip, the check commands while waiting left out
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
        const vexasim::Counters c = vexasim::counters();
        const double checks = static_cast<double>(c.received[0x10] + c.sent[0x10]);
        // Reports the programmer pushes while it burns from what it stored (mode 0): they overlap the
        // burn itself, 16 blocks of 256 bytes at 2 ms each.
        const double pushed = mode == DLD_VEXA_CHIP ? static_cast<double>(c.sent[0x41] + c.sent[0x42] + c.sent[0x44]) : 0;
        const double chip_s = mode == DLD_VEXA_CHIP ? s.chips * 16 * 0.002 : 0.0;
        const double host_wire_s = (static_cast<double>(c.received_total + c.sent_total) - checks - pushed) / 1000.0;
        const double floor_s = host_wire_s + std::max(pushed / 1000.0, chip_s);
        const double feeder_s = (s.chips - 1) * 0.200;
        auto per_chip = [&](double seconds) { return seconds * 1000.0 / s.chips; };
        const Run run{per_chip(s.burn_s), per_chip(host_wire_s) + per_chip(pushed / 1000.0)};
        if (!print)
            return run;

        std::printf("production loop, mode %d, %d chips, USB timing model on, chip feeder 200 ms\n", mode, s.chips);
        std::printf("total %.3f s = %.1f chips per minute (%.1f ms per chip)\n", total, s.chips * 60.0 / total,
                    per_chip(total));
        std::printf("per chip: download %.1f ms against a floor of %.1f ms (wire %.1f ms, programmer burn %.1f ms), "
                    "our own %.1f ms; serial reserved, settled and recorded (store and CSV) %.2f ms\n",
                    per_chip(s.burn_s), per_chip(floor_s), per_chip(host_wire_s + pushed / 1000.0), per_chip(chip_s),
                    per_chip(s.burn_s - floor_s), per_chip(s.record_s));
        std::printf("waiting: for a new chip %.1f ms per chip (feeder %.1f ms, polling latency %.1f ms), "
                    "for its removal %.1f ms per chip\n",
                    per_chip(s.wait_insert_s), per_chip(feeder_s), per_chip(s.wait_insert_s - feeder_s),
                    per_chip(s.wait_remove_s));
        std::printf("check commands while waiting: %.0f\n", checks / 2.0);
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
        const double floor_ms = with.reports - none->reports;
        std::printf("%s: %.1f ms per chip for %.0f more reports = %.2f x its wire floor\n", name, ms, floor_ms,
                    floor_ms > 0 ? ms / floor_ms : 0.0);
    };
    std::printf("whole chip: download %.1f ms with both checks, %.1f ms for the burn alone\n", both->download_ms,
                none->download_ms);
    cost("blank check", *blank);
    cost("verify", *verify);
    return 0;
}
