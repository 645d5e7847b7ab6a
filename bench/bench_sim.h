// Pieces shared by the benchmarks that run on the simulated programmer.
#pragma once

#include "chip/chip_type.h"
#include "language/language_control.h"
#include "project/project_image.h"
#include "vexa/vexa_device.h"
#include "vexasim_control.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace bench {

// Device claims of this process go to a folder of their own, removed with everything in it when
// the returned object goes (keep it for the whole run).
class PrivateClaims {
public:
    PrivateClaims()
    {
        char folder[] = "/tmp/trv-bench-claims-XXXXXX";
        if (::mkdtemp(folder)) {
            m_path = folder;
            ::setenv("XDG_RUNTIME_DIR", folder, 1);
        }
    }
    ~PrivateClaims()
    {
        if (!m_path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    PrivateClaims(const PrivateClaims&) = delete;
    PrivateClaims& operator=(const PrivateClaims&) = delete;

private:
    std::string m_path;
};

// Opens the simulated programmer in application mode; false, with a message, when there is none.
inline bool openProgrammer(VexaDevice& vexa)
{
    if (vexa.findAndOpenDevice() == 1)
        return true;
    std::fprintf(stderr, "no simulated programmer\n");
    return false;
}

// A fresh simulator with the USB timing model on (every report costs at least 1 ms), opened.
inline bool openTimedProgrammer(VexaDevice& vexa)
{
    vexasim::reset();
    vexasim::setUsbTiming(true);
    if (vexa.findAndOpenDevice() == 1)
        return true;
    std::fprintf(stderr, "no simulated programmer\n");
    return false;
}

// `size` program bytes of a fixed pattern without 0xFF (which reads as unprogrammed).
inline QByteArray programBytes(int size)
{
    QByteArray pg(size, '\0');
    for (int i = 0; i < size; ++i)
        pg[i] = char((i * 13 + 5) % 251);
    return pg;
}

inline void loadEnglish(LanguageControl& language)
{
    language.loadLanguage();
    language.selLanguageMode(LanguageControl::LANGUAGE_ENGLISH);
}

// A project of `pg` at word 0 on the TRV4710-E10, downloaded in `mode`.
inline void makeProject(ProjectImage& pj, const ChipType& chips, int mode, const QByteArray& pg)
{
    pj.setProjectName(QStringLiteral("Bench"));
    pj.setNameOfChip(chips, QStringLiteral("TRV4710-E10"));
    pj.dld_mode = mode;
    pj.program_file.pg_data = pg;
    pj.program_file.pg_size = quint32(pg.size());
    pj.program_file.setProgramCrc();
}

// The least time a stretch of the simulator's traffic can take with its USB timing model on, from
// the device counters before and after it. Each direction carries one report per 1 ms frame and
// both run at once, so a phase takes at least its busier direction's reports x 1 ms (the wire).
// Its replies also wait for the programmer's own work (an erase, a burn's start and end, the
// acknowledgements, the first report of data read, the blocks of a burn the programmer runs
// itself): the replies need their frames plus that time, less the one frame a phase's first reply
// shares with its command, and the wire hides those delays only while the host still has reports
// to send. The host runs one command at a time, so the phases of one command code are summed: the
// floor of the sum is never above the sum of the phases' floors.
struct Floor {
    std::uint64_t out = 0;  // reports host -> programmer
    std::uint64_t in = 0;   // reports programmer -> host
    double wire_ms = 0;     // per command code, the busier direction's reports x 1 ms
    double device_ms = 0;   // what the programmer's own delays add on top of the wire
    double ms() const { return wire_ms + device_ms; }

    Floor& operator-=(const Floor& o)
    {
        out -= o.out;
        in -= o.in;
        wire_ms -= o.wire_ms;
        device_ms -= o.device_ms;
        return *this;
    }
    friend Floor operator-(Floor a, const Floor& b) { return a -= b; }
};

// The floor of the traffic between two readings of the counters, the command codes in `skip`
// left out (the check commands of a loop that waits for a chip, say).
inline Floor floorBetween(const vexasim::Counters& before, const vexasim::Counters& after,
                          std::initializer_list<int> skip = {})
{
    Floor f;
    for (int code = 0; code < 256; ++code) {
        if (std::find(skip.begin(), skip.end(), code) != skip.end())
            continue;
        const std::uint64_t out = after.received[code] - before.received[code];
        const std::uint64_t in = after.sent[code] - before.sent[code];
        const double held_ms = static_cast<double>(after.device_us[code] - before.device_us[code]) / 1000.0;
        const double shared = static_cast<double>(after.phases[code] - before.phases[code]);
        const double wire = static_cast<double>(std::max(out, in));
        f.out += out;
        f.in += in;
        f.wire_ms += wire;
        f.device_ms += std::max(0.0, static_cast<double>(in) + held_ms - shared - wire);
    }
    return f;
}

// The floor of everything since the counters were last reset.
inline Floor floorSinceReset(std::initializer_list<int> skip = {})
{
    return floorBetween(vexasim::Counters{}, vexasim::counters(), skip);
}

// "wire 64 ms (64 out / 19 in) + programmer 2.0 ms = 66.0 ms"
inline std::string describe(const Floor& f)
{
    char text[160];
    std::snprintf(text, sizeof text, "wire %.0f ms (%llu out / %llu in) + programmer %.1f ms = %.1f ms", f.wire_ms,
                  static_cast<unsigned long long>(f.out), static_cast<unsigned long long>(f.in), f.device_ms, f.ms());
    return text;
}

} // namespace bench
