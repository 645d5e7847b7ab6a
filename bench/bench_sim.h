// Pieces shared by the benchmarks that run on the simulated programmer.
#pragma once

#include "chip/chip_type.h"
#include "language/language_control.h"
#include "project/project_image.h"
#include "vexa/vexa_device.h"
#include "vexasim_control.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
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

} // namespace bench
