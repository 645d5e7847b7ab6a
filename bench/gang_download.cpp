// Gang production: chips per minute with 1, 2, 4, 8 and 16 simulated programmers burning at once
// through Station (what `trv470x-cli download --all-devices --loop` runs), each programmer with the
// USB timing model (every report >= 1 ms), a programmer burn time of 2 ms per 256-byte block and a
// chip feeder that puts a new chip in 200 ms after each burn, as sim/scenarios/chip_feeder.json;
// the project of bench_download_loop (4088 program bytes, a rolling code of three words, blank
// check and verify on). Then the CPU time of idle sites: N programmers, each watched by its
// site's connection monitor and nothing else, over a window of wall time (getrusage of the whole
// process, the simulated programmers included, less the same process idle without sites).
//   bench_gang_download [CHIPS_PER_SITE] [IDLE_SECONDS] [MODE]    (defaults: 12, 10, 2)
#include "bench_sim.h"

#include "download/download_checks.h"
#include "ledger/store_location.h"
#include "production/station.h"
#include "site/programmer_scan.h"
#include "site/programmer_site.h"
#include "vexasim_control.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;

// N application-mode programmers with a blank TRV4710 chip each and a chip feeder.
std::string gangScenario(int n)
{
    std::string devices;
    for (int i = 0; i < n; ++i) {
        if (i > 0)
            devices += ",";
        devices += R"({"kind": "application", "versions": [2, 26, 4710, 4711], "chip_check": 1,
                       "current_ma": 12.5, "chip_feeder_ms": 200, "chip": {"model": 4710, "inserted": true}})";
    }
    return R"({"usb_timing": true, "burn_block_ms": 2, "devices": [)" + devices + "]}";
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct GangResult {
    bool ok = false;
    int chips = 0;
    double seconds = 0;
    double per_minute = 0;
    int min_site = 0;  // chips of the busiest and the idlest site
    int max_site = 0;
};

GangResult runGang(int sites, int chips_per_site, int mode, const LanguageControl& language, const ChipType& catalogue)
{
    GangResult result;
    if (!vexasim::loadScenarioText(gangScenario(sites))) {
        std::fprintf(stderr, "cannot load the scenario of %d programmers\n", sites);
        return result;
    }
    ProjectImage pj;
    bench::makeProject(pj, catalogue, mode, bench::programBytes(4096 - 8));
    pj.roll_en = true;

    QTemporaryDir dir;
    StationOptions options;
    QString error;
    if (!store_location::parse(dir.filePath(QStringLiteral("production.sqlite3")), &options.store, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return result;
    }
    options.production.loop = true;
    options.production.count = sites * chips_per_site;
    options.production.owner.station = QStringLiteral("bench");
    options.checks = DownloadChecks{true, true};
    options.all_devices = true;

    Station gang(language);
    QString why;
    const auto t0 = Clock::now();
    if (!gang.start(pj, options, &why)) {
        std::fprintf(stderr, "%d programmers: %s\n", sites, qPrintable(why));
        return result;
    }
    const StationSummary s = gang.wait();
    result.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!s.ran || s.failed > 0 || !s.error.isEmpty()) {
        std::fprintf(stderr, "%d programmers: %s (%d of %d chips failed)\n", sites, qPrintable(s.error), s.failed,
                     s.chips);
        return result;
    }
    result.ok = true;
    result.chips = s.chips;
    result.per_minute = s.chips * 60.0 / result.seconds;
    result.min_site = s.chips;
    for (const SiteSummary& site : s.sites) {
        result.min_site = std::min(result.min_site, site.chips);
        result.max_site = std::max(result.max_site, site.chips);
    }
    if (int(s.sites.size()) < sites)
        result.min_site = 0;
    return result;
}

// CPU share of one core spent by `sites` idle sites (monitor only) over `seconds`.
double idleCpuPercent(int sites, double seconds, const LanguageControl& language)
{
    std::vector<std::unique_ptr<ProgrammerSite>> list;
    if (sites > 0) {
        vexasim::loadScenarioText(gangScenario(sites));
        for (const ProgrammerInfo& p : scanProgrammers(false)) {
            auto site = std::make_unique<ProgrammerSite>(p.identity, language);
            QString why;
            if (!site->claim(&why)) {
                std::fprintf(stderr, "%s: %s\n", qPrintable(p.identity.id), qPrintable(why));
                continue;
            }
            site->startMonitor();
            list.push_back(std::move(site));
        }
        // The first connection of every site is not part of the idle window.
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    const double c0 = cpuSeconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu = cpuSeconds() - c0;
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    list.clear();
    return 100.0 * cpu / wall;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int chips_per_site = argc > 1 ? std::max(1, std::atoi(argv[1])) : 12;
    const double idle_seconds = argc > 2 ? std::max(1.0, std::atof(argv[2])) : 10.0;
    const int mode = argc > 3 ? std::atoi(argv[3]) : DLD_CHIP_ONLY;
    const bench::PrivateClaims claims;
    LanguageControl language;
    bench::loadEnglish(language);
    ChipType catalogue;
    catalogue.loadChip();

    std::printf("gang production, mode %d, %d chips per programmer, USB timing model on, chip feeder 200 ms, "
                "blank check and verify on\n\n",
                mode, chips_per_site);
    std::printf("| programmers | chips | seconds | chips per minute | x one programmer | goal | chips per site (min-max) |\n");
    std::printf("| --- | --- | --- | --- | --- | --- | --- |\n");
    double single = 0;
    bool met = true;
    for (const int n : {1, 2, 4, 8, 16}) {
        const GangResult r = runGang(n, chips_per_site, mode, language, catalogue);
        if (!r.ok)
            return 1;
        if (n == 1)
            single = r.per_minute;
        const double factor = single > 0 ? r.per_minute / single : 0;
        const bool goal = n > 8 || factor >= 0.9 * n;
        if (n <= 8 && !goal)
            met = false;
        std::printf("| %d | %d | %.2f | %.1f | %.2f | %s | %d-%d |\n", n, r.chips, r.seconds, r.per_minute, factor,
                    n > 8 ? "(reported)" : goal ? ">= 0.9 x N: met" : ">= 0.9 x N: MISSED", r.min_site, r.max_site);
        std::fflush(stdout);
    }

    std::printf("\nidle sites (connection monitor only), %.0f s each\n\n", idle_seconds);
    std::printf("| sites | CPU, %% of one core | less the idle process | per site | goal < 0.2 %% |\n");
    std::printf("| --- | --- | --- | --- | --- |\n");
    vexasim::clearDevices();
    const double base = idleCpuPercent(0, idle_seconds, language);
    std::printf("| 0 | %.3f | - | - | - |\n", base);
    for (const int n : {4, 16}) {
        const double cpu = idleCpuPercent(n, idle_seconds, language);
        const double per_site = std::max(0.0, cpu - base) / n;
        if (per_site >= 0.2)
            met = false;
        std::printf("| %d | %.3f | %.3f | %.4f | %s |\n", n, cpu, cpu - base, per_site, per_site < 0.2 ? "met" : "MISSED");
        std::fflush(stdout);
    }
    return met ? 0 : 3;
}
