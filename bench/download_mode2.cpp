// A whole download in mode 2 (burn straight from the computer) of a 4096-byte program, on the
// simulator's USB timing model (one report per 1 ms frame each way), against its floor: per phase
// the busier direction's reports x 1 ms, plus what the programmer's own delays add beyond the wire
// (bench::Floor). The log is formatted as plain text and dropped; the window's 10 ms pause per log
// line is not part of the download.
#include "bench_sim.h"

#include "download/download_engine.h"
#include "download/plain_text_log.h"
#include "download/worker_guard.h"
#include "vexasim_control.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Run {
    double ms = 0;
    bench::Floor floor;
};

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const bench::PrivateClaims claims;
    VexaDevice vexa;
    if (!bench::openTimedProgrammer(vexa))
        return 1;
    LanguageControl language;
    bench::loadEnglish(language);
    ChipType chips;
    chips.loadChip();
    ProjectImage pj;
    bench::makeProject(pj, chips, DLD_CHIP_ONLY, bench::programBytes(4096));
    pj.rst_time_sel_en = true;

    std::size_t lines = 0;
    PlainTextLog log([&](const QString&, bool) { ++lines; });
    WorkerGuard guard;
    DownloadEngine engine(vexa, language, guard);
    engine.setLog(&log);

    std::vector<Run> results;
    for (int i = 0; i < runs; ++i) {
        vexasim::insertChip(4710);
        vexasim::resetCounters();
        lines = 0;
        const auto t0 = std::chrono::steady_clock::now();
        engine.startDownload();
        const DownloadResult r = engine.downloadRun(pj);
        Run run;
        run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        run.floor = bench::floorSinceReset();
        if (!r.ok) {
            std::fprintf(stderr, "download %d failed\n", i);
            return 1;
        }
        results.push_back(run);
    }
    std::sort(results.begin(), results.end(), [](const Run& a, const Run& b) { return a.ms < b.ms; });
    const Run& median = results[results.size() / 2];
    const Run& best = results.front();
    std::printf("download, mode 2, 4096-byte program, USB timing model on, %d runs, %zu log lines\n",
                runs, lines);
    std::printf("median %.2f ms against a floor of %s: %.3f x the floor, our own %.2f ms; best %.2f ms (%.3f x)\n",
                median.ms, bench::describe(median.floor).c_str(), median.ms / median.floor.ms(),
                median.ms - median.floor.ms(), best.ms, best.ms / best.floor.ms());
    return 0;
}
