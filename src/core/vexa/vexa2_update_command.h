// Packets and reply checks of the programmer firmware update (bootloader) commands.
#pragma once

#include "vexa/vexa2_command_pack.h"
#include "vexa/vexa_results.h"

#include <memory>

class Vexa2UpdateCommand {
public:
    // Uses the shared packing class, or its own when given none.
    explicit Vexa2UpdateCommand(const Vexa2CommandPack* pack = nullptr);

    VexaBytes getJumpBootloaderCmd() const;
    bool checkJumpBootloaderRpt(const VexaBytes& rpt_data) const;   // exactly 55

    // Size and 24-bit byte sum of an image.
    AppSizeCrc calcAppCrc(const VexaBytes& app_datas) const;
    // Size (3 bytes) and checksum (3 bytes), little-endian; empty when size is 0 or less.
    VexaBytes buildParamDatas(long long size, std::uint32_t crc) const;

    VexaBytes getCheckAppCmd(long long size, std::uint32_t crc) const;
    // 1 the held application equals the image (55 55), 2 it differs (55 and another byte), 0 failed.
    int checkCheckAppRpt(const VexaBytes& rpt_data) const;
    VexaBytes getEraseAppCmd(long long size = 0, std::uint32_t crc = 0) const;
    bool checkEraseAppRpt(const VexaBytes& rpt_data) const;          // exactly 55 55
    VexaBytes getStartUpdateAppCmd(long long size = 0, std::uint32_t crc = 0) const;
    bool checkStartUpdateAppRpt(const VexaBytes& rpt_data) const;    // exactly 55 55
    VexaBytes getSendAppProgramCmd(const VexaBytes& pg_datas) const;
    int calcSendAppProgramCmdDataLen(const VexaBytes& pack_data) const;
    bool checkSendAppProgramRpt(const VexaBytes& rpt_data) const;    // exactly 55
    VexaBytes getJumpAppCmd(long long size = 0, std::uint32_t crc = 0) const;
    bool checkJumpAppRpt(const VexaBytes& rpt_data) const;           // exactly 55 55

private:
    std::unique_ptr<Vexa2CommandPack> own_pack;
    const Vexa2CommandPack* pack_ctrl;
};
