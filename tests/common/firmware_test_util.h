// Shared by the firmware update tests: the shipped firmware file and waits short enough for tests
// (the simulated programmer re-enumerates within 20 ms there).
#pragma once

#include "vexasim_control.h"

#include "firmware/vexa_firmware_file.h"
#include "firmware/vexa_firmware_update.h"

#include <QString>

inline QString shippedFirmwareFile()
{
    return QStringLiteral(TRV_SOURCE_DIR "/res/file/Vexa2.1_bootloader_app.bin");
}

inline VexaBytes shippedAppImage()
{
    return VexaFirmwareFile::readAppImage(shippedFirmwareFile());
}

constexpr int TEST_REENUMERATE_MS = 20;

// The flow's attempts with waits of a few milliseconds: 30 bootloader searches take 300 ms,
// 100 restart attempts 1 s.
inline VexaFirmwareTiming fastFirmwareTiming()
{
    VexaFirmwareTiming t;
    t.jump_settle_ms = 10;
    t.boot_search_gap_ms = 10;
    t.boot_found_ms = 5;
    t.before_check_ms = 5;
    t.restart_gap_ms = 10;
    return t;
}

// A reply fault on the simulated programmer's answers to `cmd`.
inline void armReplyFault(vexasim::FaultKind kind, uint8_t cmd, int times = 1)
{
    vexasim::Fault f;
    f.kind = kind;
    f.cmd = cmd;
    f.times = times;
    f.short_len = 4;
    f.other_cmd = 0x7F;
    vexasim::armFault(f);
}

// The programmer is pulled out after `after_reports` image packets and is back `back_ms` later.
inline void armUnplugMidWrite(int after_reports, int back_ms)
{
    vexasim::Fault f;
    f.kind = vexasim::FaultKind::UnplugMidStream;
    f.cmd = 0x6D;
    f.after_reports = after_reports;
    f.delay_ms = back_ms;
    vexasim::armFault(f);
}
