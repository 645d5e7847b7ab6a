/*
 * Translates between typed values and link packets, keeping no state between calls. Requests are
 * laid out here and framed by the shared packing object; transfer replies go to one of four
 * private helpers, which accept a bare status, a status with length and checksum, a first data
 * block, or a later data block. A transfer runs in a fixed order: start, data packets if there is
 * something to send, run, result report, then the read-back if data is returned. The caller passes
 * the same fun code through all these steps.
 */
#include "vexa/vexa2_normal_command.h"

using namespace vexa2;
using vexa_bytes::appendLe;
using vexa_bytes::readLe;

// Creates a private packing object only when none is passed in. The member order matters: own_pack
// is declared before pack_ctrl, so it is already set when pack_ctrl reads it. A pack passed in is
// not owned and must outlive this object.
Vexa2NormalCommand::Vexa2NormalCommand(const Vexa2CommandPack* pack)
    : own_pack(pack ? nullptr : std::make_unique<Vexa2CommandPack>()), pack_ctrl(pack ? pack : own_pack.get())
{
}

VexaBytes Vexa2NormalCommand::getCheckVexaCmd(const VexaBytes& param) const
{
    return pack_ctrl->buildPackCmd(CHECK_VEXA_CMD, param);
}

// The payload holds one version byte, a two-byte version, the model count n, n two-byte models and
// the state byte, followed by optional fields. With n = 2 the models fill bytes 4 to 7 and the
// state sits at 4 + 2 * 2 = 8, so at least 9 bytes are needed. Seven bytes are the least accepted,
// even for n = 0.
CheckVexaResult Vexa2NormalCommand::checkCheckVexaRpt(const VexaBytes& rpt_data) const
{
    CheckVexaResult out;
    const ReportDatas r = pack_ctrl->checkAndGetReportDatas(CHECK_VEXA_CMD, rpt_data);
    const VexaBytes& p = r.payload;
    if (!r.ok || p.size() < 7)
        return out;
    const std::size_t n = p[3];
    const std::size_t state_at = 4 + 2 * n;
    if (state_at >= p.size())   // the model list does not fit, or no byte left for chip_state
        return out;
    out.hard_v = p[0];
    out.soft_v = static_cast<std::uint16_t>(readLe(p, 1, 2));
    out.s_chip_n = p[3];
    for (std::size_t i = 0; i < n; ++i)
        out.chip_models.push_back(static_cast<std::uint16_t>(readLe(p, 4 + 2 * i, 2)));
    out.chip_state = p[state_at];
    // The fields after the state are optional; a shorter report still counts as valid and leaves
    // them at their defaults.
    if (state_at + 1 < p.size())
        out.chip_check = p[state_at + 1];
    // Testing the second byte's index covers both bytes of the value, since readLe does no bounds
    // check.
    if (state_at + 3 < p.size()) {
        const std::uint32_t raw = readLe(p, state_at + 2, 2);
        // The raw value counts hundredths: 1234 becomes 12.34.
        out.chip_current = raw == 0 ? 0.0 : raw / 100.0;
    }
    // Set last, so a report rejected above never comes back with ret true.
    out.ret = true;
    return out;
}

bool Vexa2NormalCommand::checkFunOk(std::uint8_t cmd, std::uint8_t fun, const VexaBytes& rpt_data) const
{
    return pack_ctrl->checkCmdRpt(rpt_data, cmd, VexaBytes{fun, VXA_RPT_RET_SUCCESS});
}

// Requires exactly 10 bytes: fun, success, a 4-byte length and a 4-byte checksum. Length bytes 00
// 01 00 00 read as 256.
DataRetResult Vexa2NormalCommand::checkRet(std::uint8_t cmd, std::uint8_t fun, const VexaBytes& rpt_data) const
{
    DataRetResult out;
    const ReportDatas r = pack_ctrl->checkAndGetReportDatas(cmd, rpt_data);
    if (!r.ok || r.payload.size() != 10 || r.payload[0] != fun || r.payload[1] != VXA_RPT_RET_SUCCESS)
        return out;
    out.length = readLe(r.payload, 2, 4);
    out.crc = readLe(r.payload, 6, 4);
    out.ok = true;
    return out;
}

// Data carries no status of its own, so only a payload equal to the two failure bytes is refused.
// A longer block that merely starts with them is accepted as data.
ReadDataResult Vexa2NormalCommand::checkFirstData(std::uint8_t cmd, std::uint8_t fun, const VexaBytes& rpt_data) const
{
    ReadDataResult out;
    const ReportDatas r = pack_ctrl->checkAndGetReportDatas(cmd, rpt_data);
    if (!r.ok)
        return out;
    if (r.payload == VexaBytes{fun, VXA_RPT_RET_FAIL})
        return out;
    out.ok = true;
    out.data = r.payload;
    return out;
}

ReadDataResult Vexa2NormalCommand::checkMoreData(std::uint8_t cmd, const VexaBytes& rpt_data) const
{
    ReadDataResult out;
    const ReportDatas r = pack_ctrl->checkAndGetReportDatas(cmd, rpt_data);
    out.ok = r.ok;
    out.data = r.payload;
    return out;
}

// The payload is 13 bytes: fun, then length, checksum and param with 4 bytes each.
VexaBytes Vexa2NormalCommand::getSendDataStartCmd(std::uint8_t fun, std::uint32_t send_len, std::uint32_t send_dcrc,
                                                  std::uint32_t param) const
{
    VexaBytes p{fun};
    appendLe(p, send_len, 4);
    appendLe(p, send_dcrc, 4);
    appendLe(p, param, 4);
    return pack_ctrl->buildPackCmd(SEND_DATA_START_CMD, p);
}

bool Vexa2NormalCommand::checkSendDataStartRpt(std::uint8_t fun, const VexaBytes& rpt_data) const
{
    return checkFunOk(SEND_DATA_START_CMD, fun, rpt_data);
}

// Data packets carry no fun code; the start command before them has already named the function.
VexaBytes Vexa2NormalCommand::getSendDataCmd(const VexaBytes& send_data) const
{
    return pack_ctrl->buildPackCmd(SEND_DATA_CMD, send_data);
}

int Vexa2NormalCommand::calcSendDataCmdDataLen(const VexaBytes& pack_data) const
{
    return pack_ctrl->calcPackDataLen(pack_data);
}

VexaBytes Vexa2NormalCommand::getSendDataRunCmd(std::uint8_t fun) const
{
    return pack_ctrl->buildPackCmd(SEND_DATA_RUN_CMD, VexaBytes{fun});
}

bool Vexa2NormalCommand::checkSendDataRunRpt(std::uint8_t fun, const VexaBytes& rpt_data) const
{
    return checkFunOk(SEND_DATA_RUN_CMD, fun, rpt_data);
}

// Checks the second report after a run command. No request is built for it, because it follows the
// run acknowledgement unasked.
bool Vexa2NormalCommand::checkSendDataRetRpt(std::uint8_t fun, const VexaBytes& rpt_data) const
{
    return checkFunOk(SEND_DATA_RET_CMD, fun, rpt_data);
}

VexaBytes Vexa2NormalCommand::getReadDataStartCmd(std::uint8_t fun, std::uint32_t read_len, std::uint32_t param) const
{
    VexaBytes p{fun};
    appendLe(p, read_len, 4);
    appendLe(p, param, 4);
    return pack_ctrl->buildPackCmd(READ_DATA_START_CMD, p);
}

bool Vexa2NormalCommand::checkReadDataStartRpt(std::uint8_t fun, const VexaBytes& rpt_data) const
{
    return checkFunOk(READ_DATA_START_CMD, fun, rpt_data);
}

DataRetResult Vexa2NormalCommand::checkReadDataRetRpt(std::uint8_t fun, const VexaBytes& rpt_data) const
{
    return checkRet(READ_DATA_RET_CMD, fun, rpt_data);
}

VexaBytes Vexa2NormalCommand::getReadDataReadCmd(std::uint8_t fun) const
{
    return pack_ctrl->buildPackCmd(READ_DATA_READ_CMD, VexaBytes{fun});
}

ReadDataResult Vexa2NormalCommand::checkReadDataReadCmdRpt(std::uint8_t fun, const VexaBytes& rpt_data) const
{
    return checkFirstData(READ_DATA_READ_CMD, fun, rpt_data);
}

ReadDataResult Vexa2NormalCommand::checkAndGetReadDataReadRpt(const VexaBytes& rpt_data) const
{
    return checkMoreData(READ_DATA_READ_CMD, rpt_data);
}

// Same 13-byte shape as the send start packet, but the last field is the number of bytes to read
// back.
VexaBytes Vexa2NormalCommand::getWrDataStartCmd(std::uint8_t fun, std::uint32_t wlen, std::uint32_t wcrc,
                                                std::uint32_t rlen) const
{
    VexaBytes p{fun};
    appendLe(p, wlen, 4);
    appendLe(p, wcrc, 4);
    appendLe(p, rlen, 4);
    return pack_ctrl->buildPackCmd(WR_DATA_START_CMD, p);
}

bool Vexa2NormalCommand::checkWrDataStartRpt(std::uint8_t fun, const VexaBytes& rpt_data) const
{
    return checkFunOk(WR_DATA_START_CMD, fun, rpt_data);
}

VexaBytes Vexa2NormalCommand::getWrDataSendDataCmd(const VexaBytes& send_data) const
{
    return pack_ctrl->buildPackCmd(WR_DATA_SEND_CMD, send_data);
}

int Vexa2NormalCommand::calcWrDataSendDataCmdDataLen(const VexaBytes& pack_data) const
{
    return pack_ctrl->calcPackDataLen(pack_data);
}

VexaBytes Vexa2NormalCommand::getWrDataRunCmd(std::uint8_t fun) const
{
    return pack_ctrl->buildPackCmd(WR_DATA_RUN_CMD, VexaBytes{fun});
}

bool Vexa2NormalCommand::checkWrDataRunRpt(std::uint8_t fun, const VexaBytes& rpt_data) const
{
    return checkFunOk(WR_DATA_RUN_CMD, fun, rpt_data);
}

// The length and checksum returned here are what the data read afterwards is measured against.
DataRetResult Vexa2NormalCommand::checkWrDataRetRpt(std::uint8_t fun, const VexaBytes& rpt_data) const
{
    return checkRet(WR_DATA_RET_CMD, fun, rpt_data);
}

VexaBytes Vexa2NormalCommand::getWrDataReadCmd(std::uint8_t fun) const
{
    return pack_ctrl->buildPackCmd(WR_DATA_READ_CMD, VexaBytes{fun});
}

ReadDataResult Vexa2NormalCommand::checkWrDataReadCmdRpt(std::uint8_t fun, const VexaBytes& rpt_data) const
{
    return checkFirstData(WR_DATA_READ_CMD, fun, rpt_data);
}

ReadDataResult Vexa2NormalCommand::checkAndGetWrDataReadRpt(const VexaBytes& rpt_data) const
{
    return checkMoreData(WR_DATA_READ_CMD, rpt_data);
}
