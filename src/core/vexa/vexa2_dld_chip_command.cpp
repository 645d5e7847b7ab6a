/*
 * Builds and checks the packets for programming a chip in two ways. When the project is already in
 * the programmer, one start packet is sent and the remaining methods for that way only decode
 * reports. When the data comes from the PC, the program table goes first in marked packets, and
 * program data, over, configuration and rolling code each have their own command and
 * acknowledgement. Both ways share the same command codes, so a reply alone does not tell which
 * way is running; the caller must pick the matching check. Framing is left to pack_ctrl.
 */
#include "vexa/vexa2_dld_chip_command.h"

using namespace vexa2;
using vexa_bytes::readLe;

namespace {
const VexaBytes OK1{VXA_RPT_RET_SUCCESS};
const VexaBytes ALL_OK1{VXA_RPT_RET_ALL_SUCCESS};
constexpr std::uint8_t FROM_PC_FUN = 0x01;
} // namespace

// A pack passed in is borrowed and must outlive this object; otherwise one is created and owned
// here. own_pack is declared before pack_ctrl in the class, and that order is needed because
// pack_ctrl is initialized from it.
Vexa2DldChipCommand::Vexa2DldChipCommand(const Vexa2CommandPack* pack)
    : own_pack(pack ? nullptr : std::make_unique<Vexa2CommandPack>()), pack_ctrl(pack ? pack : own_pack.get())
{
}

// Reads the start result: byte 0 is the overall status, and each byte after it becomes one flag
// until a value is neither success nor fail. Payload 55 55 AA 00 gives ok with flags true, false.
// Flags are collected even when the overall status is a failure.
StartChipResult Vexa2DldChipCommand::decodeStart(const VexaBytes& rpt_data) const
{
    StartChipResult out;
    const ReportDatas r = pack_ctrl->checkAndGetReportDatas(DLD_PJ_TO_CHIP_START_CMD, rpt_data);
    if (!r.ok || r.payload.empty())
        return out;
    out.ok = r.payload[0] == VXA_RPT_RET_SUCCESS;
    for (std::size_t i = 1; i < r.payload.size(); ++i) {
        if (r.payload[i] == VXA_RPT_RET_SUCCESS)
            out.flags.push_back(true);
        else if (r.payload[i] == VXA_RPT_RET_FAIL)
            out.flags.push_back(false);
        else
            break;
    }
    return out;
}

VexaBytes Vexa2DldChipCommand::getDldProjectToChipFromVexaStartCmd() const
{
    return pack_ctrl->getPackDataCmd(DLD_PJ_TO_CHIP_START_CMD, VexaBytes{0x00}, true);
}

bool Vexa2DldChipCommand::checkDldProjectToChipFromVexaStartAckRpt(const VexaBytes& rpt_data) const
{
    // The acknowledgement starts with the pack mark 03, whereas the result starts with the status.
    // Passing an acknowledgement to decodeStart would therefore give ok false.
    return pack_ctrl->checkPackCmdFullRpt(DLD_PJ_TO_CHIP_START_CMD, rpt_data);
}

StartChipResult Vexa2DldChipCommand::checkDldProjectToChipFromVexaStartRpt(const VexaBytes& rpt_data) const
{
    return decodeStart(rpt_data);
}

VexaBytes Vexa2DldChipCommand::getDldProjectToChipFromPcStartCmd(const VexaBytes& image, bool first) const
{
    return pack_ctrl->getFunPackDataCmd(DLD_PJ_TO_CHIP_START_CMD, FROM_PC_FUN, image, first);
}

int Vexa2DldChipCommand::calcDldProjectToChipFromPcStartCmdDataLen(const VexaBytes& pack_data) const
{
    // Two bytes are taken off for the mark and the function byte, which only the first packet has.
    // Later packets carry no function byte and hold one block byte more than this returns.
    return pack_ctrl->calcFunPackCmdDataLen(pack_data);
}

bool Vexa2DldChipCommand::checkDldProjectToChipFromPcStartFullRpt(const VexaBytes& rpt_data) const
{
    return pack_ctrl->checkPackCmdFullRpt(DLD_PJ_TO_CHIP_START_CMD, rpt_data);
}

bool Vexa2DldChipCommand::checkDldProjectToChipFromPcStartHeadRpt(const VexaBytes& rpt_data) const
{
    return pack_ctrl->checkPackCmdHeadRpt(DLD_PJ_TO_CHIP_START_CMD, rpt_data);
}

bool Vexa2DldChipCommand::checkDldProjectToChipFromPcStartTailRpt(const VexaBytes& rpt_data) const
{
    return pack_ctrl->checkPackCmdTailRpt(DLD_PJ_TO_CHIP_START_CMD, rpt_data);
}

StartChipResult Vexa2DldChipCommand::checkDldProjectToChipFromPcStartRetRpt(const VexaBytes& rpt_data) const
{
    return decodeStart(rpt_data);
}

ProgressResult Vexa2DldChipCommand::checkDldProjectToChipFromVexaRpt(const VexaBytes& rpt_data) const
{
    ProgressResult out;
    const ReportDatas r = pack_ctrl->checkAndGetReportDatas(DLD_PJ_TO_CHIP_CMD, rpt_data);
    // Eight bytes are the status, the index, three for the size and three for the position. The
    // check keeps the reads below inside the payload.
    if (!r.ok || r.payload.size() < 8)
        return out;
    // Both success codes count as progress, and the result does not tell the caller which one
    // arrived.
    if (r.payload[0] != VXA_RPT_RET_SUCCESS && r.payload[0] != VXA_RPT_RET_ALL_SUCCESS)
        return out;
    out.ok = true;
    out.index = r.payload[1];
    out.size = readLe(r.payload, 2, 3);
    out.position = readLe(r.payload, 5, 3);
    return out;
}

VexaBytes Vexa2DldChipCommand::getDldProjectToChipFromPcCmd(const VexaBytes& pg_datas) const
{
    // Program data has no mark, so a packet carries up to 62 bytes. The caller advances by
    // calcDldProjectToChipFromPcCmdDataLen.
    return pack_ctrl->buildPackCmd(DLD_PJ_TO_CHIP_CMD, pg_datas);
}

int Vexa2DldChipCommand::calcDldProjectToChipFromPcCmdDataLen(const VexaBytes& pack_data) const
{
    return pack_ctrl->calcPackDataLen(pack_data);
}

bool Vexa2DldChipCommand::checkDldProjectToChipFromPcRpt(const VexaBytes& rpt_data) const
{
    // Both comparisons are exact, so a longer payload that merely begins with 55 is refused.
    return pack_ctrl->checkCmdRpt(rpt_data, DLD_PJ_TO_CHIP_CMD, OK1) ||
           pack_ctrl->checkCmdRpt(rpt_data, DLD_PJ_TO_CHIP_CMD, ALL_OK1);
}

bool Vexa2DldChipCommand::checkDldProjectToChipFromVexaOverRpt(const VexaBytes& rpt_data) const
{
    return pack_ctrl->checkCmdRpt(rpt_data, DLD_PJ_TO_CHIP_OVER, OK1);
}

VexaBytes Vexa2DldChipCommand::getDldProjectToChipFromPcOverCmd(const VexaBytes& param) const
{
    // With the default param the packet is 42 01 FF.
    return pack_ctrl->buildPackCmd(DLD_PJ_TO_CHIP_OVER, param);
}

bool Vexa2DldChipCommand::checkDldProjectToChipFromPcOverRpt(const VexaBytes& rpt_data) const
{
    return pack_ctrl->checkCmdRpt(rpt_data, DLD_PJ_TO_CHIP_OVER, OK1);
}

bool Vexa2DldChipCommand::checkDldConfigToChipFromVexaRpt(const VexaBytes& rpt_data) const
{
    return pack_ctrl->checkCmdRpt(rpt_data, DLD_CFG_TO_CHIP_CMD, OK1);
}

VexaBytes Vexa2DldChipCommand::getDldConfigToChipFromPcCmd(const VexaBytes& cfg_datas) const
{
    // Configuration goes in a single packet without a mark, so anything beyond 62 bytes would be
    // cut off.
    return pack_ctrl->buildPackCmd(DLD_CFG_TO_CHIP_CMD, cfg_datas);
}

bool Vexa2DldChipCommand::checkDldConfigToChipFromPcRpt(const VexaBytes& rpt_data) const
{
    return pack_ctrl->checkCmdRpt(rpt_data, DLD_CFG_TO_CHIP_CMD, OK1);
}

ReadDataResult Vexa2DldChipCommand::checkDldRollCodeToChipFromVexaRpt(const VexaBytes& rpt_data) const
{
    ReadDataResult out;
    const ReportDatas r = pack_ctrl->checkAndGetReportDatas(DLD_ROLL_TO_CHIP_CMD, rpt_data);
    // The status alone is enough for ok, so data can be empty in a successful result.
    if (!r.ok || r.payload.empty() || r.payload[0] != VXA_RPT_RET_SUCCESS)
        return out;
    out.ok = true;
    out.data = vexa_bytes::tail(r.payload, 1);
    return out;
}

VexaBytes Vexa2DldChipCommand::getDldRollCodeToChipFromPcCmd(const VexaBytes& roll_code_datas) const
{
    return pack_ctrl->buildPackCmd(DLD_ROLL_TO_CHIP_CMD, roll_code_datas);
}

bool Vexa2DldChipCommand::checkDldRollCodeToChipFromPcRpt(const VexaBytes& rpt_data) const
{
    // Unlike the report for a code written by the programmer, this reply must be the status alone;
    // code bytes after it make the check fail.
    return pack_ctrl->checkCmdRpt(rpt_data, DLD_ROLL_TO_CHIP_CMD, OK1);
}
