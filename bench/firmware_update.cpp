// A whole programmer firmware update (from its application: jump, bootloader search, check,
// erase, the image stream, start, restart wait) with the shipped firmware file on the simulated
// programmer with its USB timing model on (one report per 1 ms frame each way). Prints the elapsed
// time against its floor (per phase the busier direction's reports x 1 ms, plus what the
// programmer's own delays add beyond the wire: bench::Floor) and the share of the flow's fixed
// waits in it.
#include "firmware/vexa_firmware_file.h"
#include "bench_sim.h"
#include "firmware/vexa_firmware_update.h"
#include "vexa/vexa_device.h"
#include "vexasim_control.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
    double total_ms = 0;
    double stream_ms = 0;
    bench::Floor floor;
    bench::Floor stream_floor;
    double fixed_wait_ms = 0; // the flow's own waits, from its timing and the attempts it made
};

double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

bool runOnce(const VexaBytes& image, Run& run)
{
    vexasim::reset();
    vexasim::setUsbTiming(true);
    vexasim::setVersions({2, 25, {4710, 4711}});
    VexaDevice vexa;
    if (vexa.findAndOpenDevice() != 1)
        return false;
    vexasim::resetCounters();

    const VexaFirmwareTiming timing;
    int failed_searches = 0;
    int restart_calls = 0; // 0 %, one per attempt, 100 % when it answered
    bool restarting = false;
    Clock::time_point stream_start;
    vexasim::Counters stream_start_counters;
    VexaFirmwareUpdate::Callbacks cb;
    cb.stage = [&](FirmwareUpdateStage s) { restarting = s == FirmwareUpdateStage::Restarting; };
    cb.progress = [&](qint64 max, qint64 value) {
        if (max == static_cast<qint64>(image.size())) {
            if (value == 0) {
                stream_start = Clock::now();
                stream_start_counters = vexasim::counters();
            } else if (value == max) {
                run.stream_ms = msSince(stream_start);
                run.stream_floor = bench::floorBetween(stream_start_counters, vexasim::counters());
            }
        } else if (max == 100 && !restarting && value >= 51 && value <= 80) {
            ++failed_searches;
        } else if (max == 100 && restarting) {
            ++restart_calls;
        }
    };
    VexaFirmwareUpdate update(vexa, image, cb, timing);
    const auto t0 = Clock::now();
    const FirmwareUpdateResult r = update.runFromApplication();
    run.total_ms = msSince(t0);
    run.floor = bench::floorSinceReset();
    run.fixed_wait_ms = timing.jump_settle_ms + failed_searches * timing.boot_search_gap_ms + timing.boot_found_ms
                        + timing.before_check_ms + (restart_calls - 2) * timing.restart_gap_ms;
    return r.ok && r.written;
}

// Takes a copy, so sorting leaves the caller's order alone. With an even count it picks the upper
// middle value, index 2 of 4. The vector must not be empty, which main ensures with at least one
// run.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string file = argc > 2 ? argv[2] : TRV_FIRMWARE_FILE;
    const VexaBytes image = VexaFirmwareFile::readAppImage(QString::fromStdString(file));
    if (image.empty()) {
        std::fprintf(stderr, "cannot read an application image from %s\n", file.c_str());
        return 1;
    }
    const bench::PrivateClaims claims;

    std::vector<double> total, stream, fixed;
    std::vector<Run> all;
    for (int i = 0; i < runs; ++i) {
        Run run;
        if (!runOnce(image, run)) {
            std::fprintf(stderr, "update %d failed\n", i + 1);
            return 1;
        }
        total.push_back(run.total_ms);
        stream.push_back(run.stream_ms);
        fixed.push_back(run.fixed_wait_ms);
        all.push_back(run);
    }
    // The floors of every run are alike (the same reports and delays); the first one's is shown.
    const bench::Floor& floor = all.front().floor;
    const bench::Floor& stream_floor = all.front().stream_floor;
    const double t = median(total);
    const double f = median(fixed);
    std::printf("firmware update of %zu bytes, median of %d runs (USB timing model on)\n", image.size(), runs);
    std::printf("  whole update    %8.1f ms  floor %s  = %.2f x the floor\n", t, bench::describe(floor).c_str(),
                t / floor.ms());
    std::printf("  image stream    %8.1f ms  floor %s  = %.2f x the floor\n", median(stream),
                bench::describe(stream_floor).c_str(), median(stream) / stream_floor.ms());
    std::printf("  fixed waits     %8.1f ms  = %.0f %% of the update\n", f, 100.0 * f / t);
    std::printf("  the rest        %8.1f ms  (device restarts, the host's own time)\n", t - f - floor.ms());
    return 0;
}
