// A whole download in mode 2 (burn straight from the computer) of a 4096-byte program, on the simulator's USB timing model (every report costs at least 1 ms), against
// the wire floor: the reports exchanged during the download times 1 ms. The log is formatted as
// plain text and dropped; the window's 10 ms pause per log line is not part of the download.
#include "chip/chip_type.h"
#include "download/download_engine.h"
#include "download/plain_text_log.h"
#include "download/worker_guard.h"
#include "language/language_control.h"
#include "project/project_image.h"
#include "vexa/vexa_device.h"
#include "vexasim_control.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <unistd.h>

namespace {

struct Run {
    double ms = 0;
    std::uint64_t reports = 0;
};

std::uint64_t reportsExchanged()
{
    const vexasim::Counters c = vexasim::counters();
    return c.received_total + c.sent_total;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    char folder[] = "/tmp/trv-bench-claims-XXXXXX";
    if (::mkdtemp(folder))
        ::setenv("XDG_RUNTIME_DIR", folder, 1);

    vexasim::reset();
    vexasim::setUsbTiming(true);
    VexaDevice vexa;
    if (vexa.findAndOpenDevice() != 1) {
        std::fprintf(stderr, "no simulated programmer\n");
        return 1;
    }
    LanguageControl language;
    language.loadLanguage();
    language.selLanguageMode(LanguageControl::LANGUAGE_ENGLISH);
    ChipType chips;
    chips.loadChip();
    ProjectImage pj;
    pj.setProjectName(QStringLiteral("Bench"));
    pj.setNameOfChip(chips, QStringLiteral("TRV4710-E10"));
    pj.dld_mode = DLD_CHIP_ONLY;
    QByteArray pg(4096, '\0');
    for (int i = 0; i < pg.size(); ++i)
        pg[i] = char((i * 13 + 5) % 251);
    pj.program_file.pg_data = pg;
    pj.program_file.pg_size = quint32(pg.size());
    pj.program_file.setProgramCrc();
    pj.rst_time_sel_en = true;

    std::size_t lines = 0;
    PlainTextLog log([&](const QString&, bool) { ++lines; });
    WorkerGuard guard;
    DownloadEngine engine(vexa, language, guard);
    engine.setLog(&log);
    DownloadCallbacks cb;
    cb.roll_advance = [&] { pj.setRollCodeDataAdd(); };
    engine.setCallbacks(cb);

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
        run.reports = reportsExchanged();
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
    std::printf("reports %llu, wire floor %llu ms; median %.2f ms (%.3f x floor), best %.2f ms (%.3f x floor)\n",
                static_cast<unsigned long long>(median.reports), static_cast<unsigned long long>(median.reports),
                median.ms, median.ms / static_cast<double>(median.reports), best.ms,
                best.ms / static_cast<double>(best.reports));
    return 0;
}
