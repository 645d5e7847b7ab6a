// Throughput of a gang run: the production loop on 1, 2, 4, 8 and 16 simulated programmers at
// once, each with a feeder that brings a new chip 200 ms after each burn, the USB timing model on
// (every report >= 1 ms), 2 ms programmer burn per block, one SQLite serial store, blank check and
// verify on. Chips per minute for each number of sites against N x the single site, then the CPU
// of idle sites (connection monitors only, one check each 400 ms).
//   bench_gang_loop [CHIPS_PER_SITE] [MODE] [MAX_SITES]     (defaults: 10 chips, mode 2, 16)
#include "bench_sim.h"

#include "site/gang_run.h"
#include "site/programmer_site.h"
#include "vexasim_control.h"

#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

double cpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::vector<vexasim::DeviceId> freshProgrammers(int n, int feeder_ms)
{
    vexasim::reset();
    vexasim::clearDevices();
    vexasim::setUsbTiming(true);
    vexasim::setBurnBlockMs(2);
    std::vector<vexasim::DeviceId> devs;
    for (int i = 0; i < n; ++i) {
        const vexasim::DeviceId d = vexasim::addDevice(vexasim::DeviceKind::Application);
        vexasim::insertChip(4710, d);
        if (feeder_ms >= 0)
            vexasim::setChipFeeder(feeder_ms, d);
        devs.push_back(d);
    }
    return devs;
}

} // namespace

int main(int argc, char** argv)
{
    const int per_site = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int mode = argc > 2 ? std::atoi(argv[2]) : DLD_CHIP_ONLY;
    const int max_sites = argc > 3 ? std::max(1, std::atoi(argv[3])) : 16;
    const bench::PrivateClaims claims;
    LanguageControl language;
    bench::loadEnglish(language);
    ChipType catalogue;
    catalogue.loadChip();
    ProjectImage pj;
    bench::makeProject(pj, catalogue, mode, bench::programBytes(4096 - 8));  // the last four words: rolling code
    pj.roll_en = true;
    pj.setRollCodeDatas(QStringLiteral("0000 0000 0000"));

    std::printf("%d chips per site, mode %d, feeder 200 ms, USB timing model on\n", per_site, mode);
    std::printf("sites  chips  seconds  chips/min  x one site  per site\n");
    double single = 0;
    for (int n = 1; n <= max_sites; n *= 2) {
        freshProgrammers(n, 200);
        QTemporaryDir dir;
        GangOptions options;
        QString error;
        store_location::parse(dir.filePath(QStringLiteral("production.sqlite3")), &options.store, &error);
        options.all_devices = true;
        options.production.loop = true;
        options.production.count = per_site * n;
        GangRun gang(language);
        const auto t0 = std::chrono::steady_clock::now();
        if (!gang.start(pj, options, &error)) {
            std::fprintf(stderr, "%d sites: %s\n", n, qPrintable(error));
            return 1;
        }
        const GangSummary s = gang.wait();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s.chips != per_site * n || s.failed > 0) {
            std::fprintf(stderr, "%d sites: %d chips, %d failed: %s\n", n, s.chips, s.failed, qPrintable(s.error));
            return 1;
        }
        const double per_minute = s.chips * 60.0 / seconds;
        if (n == 1)
            single = per_minute;
        std::printf("%5d  %5d  %7.2f  %9.1f  %10.2f  %8.2f\n", n, s.chips, seconds, per_minute, per_minute / single,
                    per_minute / single / n);
    }

    // Idle sites: monitors only.
    const int idle = max_sites;
    const std::vector<vexasim::DeviceId> devs = freshProgrammers(idle, -1);
    std::vector<std::unique_ptr<ProgrammerSite>> sites;
    for (vexasim::DeviceId d : devs) {
        SiteIdentity id;
        id.id = QString::fromStdString(vexasim::deviceSerial(d));
        sites.push_back(std::make_unique<ProgrammerSite>(id, language));
        sites.back()->startMonitor();
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double cpu0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double used = cpuSeconds() - cpu0;
    std::printf("%d idle sites: %.3f s CPU over %.1f s = %.3f %% of a core per site\n", idle, used, wall,
                used / wall / idle * 100.0);
    return 0;
}
