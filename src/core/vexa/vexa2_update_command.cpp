/*
 * Builds the firmware update requests and judges their replies, without sending anything itself.
 * Check, erase, start and jump share one parameter block of size and checksum, while image data
 * travels in plain data packets. Replies are compared with one or two success bytes, except the
 * application check, which has three outcomes.
 */
#include "vexa/vexa2_update_command.h"

using namespace vexa2;

namespace {
// A single success byte answers the bootloader jump and the data packets; the commands taking size
// and checksum expect two.
const VexaBytes OK1{VXA_RPT_RET_SUCCESS};
const VexaBytes OK2{VXA_RPT_RET_SUCCESS, VXA_RPT_RET_SUCCESS};
} // namespace

// own_pack must stay declared before pack_ctrl, which reads it during initialisation. A pack
// passed in has to outlive this object.
Vexa2UpdateCommand::Vexa2UpdateCommand(const Vexa2CommandPack* pack)
    : own_pack(pack ? nullptr : std::make_unique<Vexa2CommandPack>()), pack_ctrl(pack ? pack : own_pack.get())
{
}

VexaBytes Vexa2UpdateCommand::getJumpBootloaderCmd() const
{
    return pack_ctrl->buildPackCmd(VXA_JUMP_BOOT_CMD);
}

bool Vexa2UpdateCommand::checkJumpBootloaderRpt(const VexaBytes& rpt_data) const
{
    return pack_ctrl->checkCmdRpt(rpt_data, VXA_JUMP_BOOT_CMD, OK1);
}

// Adds up all bytes and keeps the low 24 bits; FF FF 02 gives 0x200. The 32-bit sum may wrap
// without harm, because wrapping leaves the low 24 bits unchanged.
AppSizeCrc Vexa2UpdateCommand::calcAppCrc(const VexaBytes& app_datas) const
{
    AppSizeCrc out;
    out.size = static_cast<std::uint32_t>(app_datas.size());
    std::uint32_t sum = 0;
    for (std::uint8_t b : app_datas)
        sum += b;
    out.crc = sum & 0xFFFFFFu;
    return out;
}

// Size 0x012345 with checksum 0xABCDEF becomes 45 23 01 EF CD AB. Only 24 bits of each value fit,
// so callers must keep the size at 0xFFFFFF or below.
VexaBytes Vexa2UpdateCommand::buildParamDatas(long long size, std::uint32_t crc) const
{
    VexaBytes out;
    if (size <= 0)
        return out;
    vexa_bytes::appendLe(out, static_cast<std::uint32_t>(size), 3);
    vexa_bytes::appendLe(out, crc, 3);
    return out;
}

VexaBytes Vexa2UpdateCommand::getCheckAppCmd(long long size, std::uint32_t crc) const
{
    return pack_ctrl->buildPackCmd(VXA_CHECK_APP_CMD, buildParamDatas(size, crc));
}

// The first byte tells whether the check ran, the second whether the image matched, so a mismatch
// (2) stays distinct from a failure (0).
int Vexa2UpdateCommand::checkCheckAppRpt(const VexaBytes& rpt_data) const
{
    const ReportDatas r = pack_ctrl->checkAndGetReportDatas(VXA_CHECK_APP_CMD, rpt_data);
    if (!r.ok || r.payload.size() != 2 || r.payload[0] != VXA_RPT_RET_SUCCESS)
        return 0;
    return r.payload[1] == VXA_RPT_RET_SUCCESS ? 1 : 2;
}

VexaBytes Vexa2UpdateCommand::getEraseAppCmd(long long size, std::uint32_t crc) const
{
    return pack_ctrl->buildPackCmd(VXA_ERASE_APP_CMD, buildParamDatas(size, crc));
}

bool Vexa2UpdateCommand::checkEraseAppRpt(const VexaBytes& rpt_data) const
{
    return pack_ctrl->checkCmdRpt(rpt_data, VXA_ERASE_APP_CMD, OK2);
}

VexaBytes Vexa2UpdateCommand::getStartUpdateAppCmd(long long size, std::uint32_t crc) const
{
    return pack_ctrl->buildPackCmd(VXA_DLD_APP_START_CMD, buildParamDatas(size, crc));
}

bool Vexa2UpdateCommand::checkStartUpdateAppRpt(const VexaBytes& rpt_data) const
{
    return pack_ctrl->checkCmdRpt(rpt_data, VXA_DLD_APP_START_CMD, OK2);
}

VexaBytes Vexa2UpdateCommand::getSendAppProgramCmd(const VexaBytes& pg_datas) const
{
    return pack_ctrl->buildPackCmd(VXA_DLD_APP_SEND_CMD, pg_datas);
}

int Vexa2UpdateCommand::calcSendAppProgramCmdDataLen(const VexaBytes& pack_data) const
{
    return pack_ctrl->calcPackDataLen(pack_data);
}

bool Vexa2UpdateCommand::checkSendAppProgramRpt(const VexaBytes& rpt_data) const
{
    return pack_ctrl->checkCmdRpt(rpt_data, VXA_DLD_APP_SEND_CMD, OK1);
}

VexaBytes Vexa2UpdateCommand::getJumpAppCmd(long long size, std::uint32_t crc) const
{
    return pack_ctrl->buildPackCmd(VXA_JUMP_APP_CMD, buildParamDatas(size, crc));
}

bool Vexa2UpdateCommand::checkJumpAppRpt(const VexaBytes& rpt_data) const
{
    return pack_ctrl->checkCmdRpt(rpt_data, VXA_JUMP_APP_CMD, OK2);
}
