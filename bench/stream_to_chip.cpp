// Streams a 4096-byte program from the PC into the simulated chip with the simulator's USB timing
// model on (one report per 1 ms frame each way) and prints the elapsed time against its floor:
// per phase the busier direction's reports x 1 ms, plus what the programmer's own delays (the
// start, the acknowledgements, the end of the burn) add beyond the wire (bench::Floor).
#include "bench_sim.h"
#include "vexasim_control.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Run {
    double stream_ms = 0;
    bench::Floor stream;
    double burn_ms = 0;
    bench::Floor burn;
};

double msSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

bool burnOnce(VexaDevice& vexa, const VexaBytes& pg, const VexaProgramTable& table, Run& run)
{
    vexasim::insertChip(4710);
    vexasim::resetCounters();
    const auto t_burn = std::chrono::steady_clock::now();
    if (!vexa.dldConfigToChipFormPc({0x66, 0x12, 0x00}) || !vexa.startProjectToChip(table, 0x10).ok)
        return false;
    const vexasim::Counters before_stream = vexasim::counters();
    const auto t_stream = std::chrono::steady_clock::now();
    if (!vexa.dldProjectToChipFronPc({pg}, nullptr))
        return false;
    run.stream_ms = msSince(t_stream);
    run.stream = bench::floorBetween(before_stream, vexasim::counters());
    if (!vexa.dldToChipOverFromPc({0x10}))
        return false;
    run.burn_ms = msSince(t_burn);
    run.burn = bench::floorSinceReset();
    return true;
}

void print(const char* what, double ms, const bench::Floor& floor)
{
    std::printf("%s: %.2f ms against a floor of %s: %.3f x the floor, our own %.2f ms\n", what, ms,
                bench::describe(floor).c_str(), ms / floor.ms(), ms - floor.ms());
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const bench::PrivateClaims claims;
    VexaDevice vexa;
    if (!bench::openTimedProgrammer(vexa))
        return 1;
    VexaBytes pg(4096);
    for (std::size_t i = 0; i < pg.size(); ++i)
        pg[i] = static_cast<std::uint8_t>((i * 13 + 5) % 251);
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
    std::sort(results.begin(), results.end(), [](const Run& a, const Run& b) { return a.stream_ms < b.stream_ms; });
    const Run& median = results[results.size() / 2];
    const Run& best = results.front();
    std::printf("4096-byte program, PC to chip, USB timing model on, %d runs (median; best stream %.2f ms)\n", runs,
                best.stream_ms);
    print("stream", median.stream_ms, median.stream);
    print("whole burn (configuration, start, stream, finish)", median.burn_ms, median.burn);
    return 0;
}
