// A whole programmer firmware update (from its application: jump, bootloader search, check,
// erase, the image stream, start, restart wait) with the shipped firmware file on the simulated
// programmer with its USB timing model on (every report costs at least 1 ms). Prints the elapsed
// time against the wire floor (the reports exchanged times 1 ms) and the share of the flow's fixed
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

// Figures of one update. The stream pair is filled from the progress callback, so it stays 0
// unless progress reports both the first and the last byte of the image.
struct Run {
    double total_ms = 0;
    double stream_ms = 0;
    std::uint64_t reports = 0;
    std::uint64_t stream_reports = 0;
    double fixed_wait_ms = 0; // the flow's own waits, from its timing and the attempts it made
};

// Reports in both directions since the last counter reset. A single phase is measured by
// subtracting a reading taken at its start.
std::uint64_t reportsExchanged()
{
    const vexasim::Counters c = vexasim::counters();
    return c.received_total + c.sent_total;
}

double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Runs one complete update on a simulator reset for it, so no run inherits the state the previous
// one left behind. The phases are recognised purely from the stage and progress callbacks. Returns
// false when the programmer does not open or the update does not end both ok and written.
bool runOnce(const VexaBytes& image, Run& run)
{
    vexasim::reset();
    vexasim::setUsbTiming(true);
    vexasim::setVersions({2, 25, {4710, 4711}});
    VexaDevice vexa;
    if (vexa.findAndOpenDevice() != 1)
        return false;
    // Reset only after opening, so the reports of finding the device do not count towards the
    // update's wire floor.
    vexasim::resetCounters();

    // The same timing object goes to the update and into the fixed wait sum below; the two must
    // agree for that sum to describe this run.
    const VexaFirmwareTiming timing;
    int failed_searches = 0;
    int restart_calls = 0; // 0 %, one per attempt, 100 % when it answered
    bool restarting = false;
    Clock::time_point stream_start;
    std::uint64_t stream_reports_start = 0;
    VexaFirmwareUpdate::Callbacks cb;
    // Progress with a maximum of 100 occurs both before and during the restart, and this flag
    // tells the two apart. The lambdas capture locals by reference, so they must not be called
    // after this function returns.
    cb.stage = [&](FirmwareUpdateStage s) { restarting = s == FirmwareUpdateStage::Restarting; };
    cb.progress = [&](qint64 max, qint64 value) {
        // A maximum equal to the image size marks the image stream: value 0 starts its clock and
        // report count, value == max closes them.
        if (max == static_cast<qint64>(image.size())) {
            if (value == 0) {
                stream_start = Clock::now();
                stream_reports_start = reportsExchanged();
            } else if (value == max) {
                run.stream_ms = msSince(stream_start);
                run.stream_reports = reportsExchanged() - stream_reports_start;
            }
        } else if (max == 100 && !restarting && value >= 51 && value <= 80) {
            // Outside the restart stage, each call from 51 to 80 % counts as one bootloader search
            // that found nothing and was followed by a gap.
            ++failed_searches;
        } else if (max == 100 && restarting) {
            ++restart_calls;
        }
    };
    VexaFirmwareUpdate update(vexa, image, cb, timing);
    const auto t0 = Clock::now();
    const FirmwareUpdateResult r = update.runFromApplication();
    run.total_ms = msSince(t0);
    run.reports = reportsExchanged();
    // Two of the restart calls, 0 % and 100 %, are not attempts, hence the - 2: five calls mean
    // three attempts and three restart gaps.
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
    // Text that is not a number gives 0 from atoi and is raised to one run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string file = argc > 2 ? argv[2] : TRV_FIRMWARE_FILE;
    const VexaBytes image = VexaFirmwareFile::readAppImage(QString::fromStdString(file));
    if (image.empty()) {
        std::fprintf(stderr, "cannot read an application image from %s\n", file.c_str());
        return 1;
    }
    // Must exist before the first run opens a device, because it redirects the claims folder
    // through the environment.
    const bench::PrivateClaims claims;

    std::vector<double> total, stream, fixed, floor_ms, stream_floor;
    for (int i = 0; i < runs; ++i) {
        Run run;
        if (!runOnce(image, run)) {
            std::fprintf(stderr, "update %d failed\n", i + 1);
            return 1;
        }
        total.push_back(run.total_ms);
        stream.push_back(run.stream_ms);
        fixed.push_back(run.fixed_wait_ms);
        // A report count serves directly as milliseconds here, since the floor charges 1 ms per
        // report.
        floor_ms.push_back(static_cast<double>(run.reports));
        stream_floor.push_back(static_cast<double>(run.stream_reports));
    }
    // Each median is taken on its own, so the total, the waits and the wire time may stem from
    // different runs, and the rest printed last is a difference of medians.
    const double t = median(total);
    const double f = median(fixed);
    const double wire = median(floor_ms);
    std::printf("firmware update of %zu bytes, median of %d runs (USB timing model on)\n", image.size(), runs);
    std::printf("  whole update    %8.1f ms  reports %6.0f  wire floor %6.0f ms  = %.2f x the floor\n", t, wire,
                wire, t / wire);
    std::printf("  image stream    %8.1f ms  reports %6.0f  wire floor %6.0f ms  = %.2f x the floor\n",
                median(stream), median(stream_floor), median(stream_floor), median(stream) / median(stream_floor));
    std::printf("  fixed waits     %8.1f ms  = %.0f %% of the update\n", f, 100.0 * f / t);
    std::printf("  the rest        %8.1f ms  (device restarts and replies beyond the wire)\n", t - f - wire);
    return 0;
}
