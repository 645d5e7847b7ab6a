// Streams a 4096-byte program from the PC into the simulated chip with the simulator's USB timing
// model on (every report costs at least 1 ms) and prints the elapsed time against the wire floor:
// the reports exchanged times 1 ms.
#include "vexa/vexa_device.h"
#include "vexasim_control.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Figures of one burn. The stream values are a part of the burn values, which also cover
// configuration, start and finish.
struct Run {
    double stream_ms = 0;
    std::uint64_t stream_reports = 0;
    double burn_ms = 0;
    std::uint64_t burn_reports = 0;
};

// Running total of both directions since the last counter reset.
std::uint64_t reportsExchanged()
{
    const vexasim::Counters c = vexasim::counters();
    return c.received_total + c.sent_total;
}

double msSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Performs one burn in the order configuration, start, program stream, finish, and stops at the
// first step that fails. In that case run is only partly filled and main drops it.
bool burnOnce(VexaDevice& vexa, const VexaBytes& pg, const VexaProgramTable& table, Run& run)
{
    // The chip is inserted and the counters cleared before the clock starts, so neither is part of
    // the measured burn.
    vexasim::insertChip(4710);
    vexasim::resetCounters();
    const auto t_burn = std::chrono::steady_clock::now();
    // The || skips the start command when the configuration was refused.
    if (!vexa.dldConfigToChipFormPc({0x66, 0x12, 0x00}) || !vexa.startProjectToChip(table, 0x10).ok)
        return false;
    // The counters already hold the configuration and start reports, so the stream needs this
    // baseline. The whole burn needs none, as it begins at the reset.
    const std::uint64_t before_stream = reportsExchanged();
    const auto t_stream = std::chrono::steady_clock::now();
    if (!vexa.dldProjectToChipFronPc({pg}, nullptr))
        return false;
    run.stream_ms = msSince(t_stream);
    run.stream_reports = reportsExchanged() - before_stream;
    if (!vexa.dldToChipOverFromPc({0x10}))
        return false;
    run.burn_ms = msSince(t_burn);
    run.burn_reports = reportsExchanged();
    return true;
}

// A folder removed with everything in it when the object goes.
class PrivateFolder {
public:
    // A null path, which mkdtemp returns on failure, becomes an empty string; the destructor then
    // removes nothing and the bool test is false.
    explicit PrivateFolder(const char* path) : m_path(path ? path : "") {}
    ~PrivateFolder()
    {
        if (!m_path.empty()) {
            // The error_code overload reports a failed removal without throwing a filesystem error
            // out of the destructor.
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    // Two copies would both own the folder, and the first one to go would delete it under the
    // other.
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    explicit operator bool() const { return !m_path.empty(); }

private:
    std::string m_path;
};

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    // Path claims of this run go to a private folder, removed when the run ends.
    char folder[] = "/tmp/trv-bench-claims-XXXXXX";
    // mkdtemp replaces the X characters inside the array itself, so folder must be writable and
    // holds the real name afterwards, ready for setenv.
    const PrivateFolder claims(::mkdtemp(folder));
    if (claims)
        ::setenv("XDG_RUNTIME_DIR", folder, 1);

    vexasim::reset();
    vexasim::setUsbTiming(true);
    // Declared after claims, so it is destroyed first and the folder outlasts the device.
    VexaDevice vexa;
    if (vexa.findAndOpenDevice() != 1) {
        std::fprintf(stderr, "no simulated programmer\n");
        return 1;
    }
    VexaBytes pg(4096);
    // The remainder stays within 0 to 250, so 0xFF never occurs: i = 0 gives 5, and i = 19 gives
    // 252 % 251 = 1.
    for (std::size_t i = 0; i < pg.size(); ++i)
        pg[i] = static_cast<std::uint8_t>((i * 13 + 5) % 251);
    // Built once for all runs; its CRC is that of pg, so changing the program bytes means
    // recomputing the table.
    const VexaProgramTable table{0, 4096, vexa.packer().calcProgramCrc(pg), 0};

    std::vector<Run> results;
    for (int i = 0; i < runs; ++i) {
        Run run;
        if (!burnOnce(vexa, pg, table, run)) {
            std::fprintf(stderr, "burn %d failed\n", i);
            return 1;
        }
        results.push_back(run);
    }
    // Whole runs are ordered by stream time, so the burn figures printed below belong to the runs
    // chosen by their stream, not to a separate ordering of burn times.
    std::sort(results.begin(), results.end(), [](const Run& a, const Run& b) { return a.stream_ms < b.stream_ms; });
    // With the default 10 runs this is index 5, the sixth fastest.
    const Run& median = results[results.size() / 2];
    const Run& best = results.front();
    std::printf("4096-byte program, PC to chip, USB timing model on, %d runs\n", runs);
    // The report count is printed twice, the second time as the floor in ms, because each report
    // is charged 1 ms.
    std::printf("stream: %llu reports, floor %llu ms, median %.2f ms (%.3f x floor), best %.2f ms (%.3f x floor)\n",
                static_cast<unsigned long long>(median.stream_reports),
                static_cast<unsigned long long>(median.stream_reports), median.stream_ms,
                median.stream_ms / static_cast<double>(median.stream_reports), best.stream_ms,
                best.stream_ms / static_cast<double>(best.stream_reports));
    std::printf("whole burn (configuration, start, stream, finish): %llu reports, floor %llu ms, median %.2f ms "
                "(%.3f x floor)\n",
                static_cast<unsigned long long>(median.burn_reports),
                static_cast<unsigned long long>(median.burn_reports), median.burn_ms,
                median.burn_ms / static_cast<double>(median.burn_reports));
    return 0;
}
