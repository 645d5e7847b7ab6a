// Shared by the firmware update tests: the shipped firmware file and waits short enough for tests
// (the simulated programmer re-enumerates within 20 ms there).
#pragma once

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
