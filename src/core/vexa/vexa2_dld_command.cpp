/*
 * Stores a project in the programmer and manages what is kept there: its configuration, offline
 * limit, deletion and rolling code. The project image is built first and sent in marked packets
 * with the check command; erase, program data and over have separate commands. The management
 * commands mostly put a selector byte first in the payload to choose between reading and setting.
 * Builders return an empty result for input they refuse, and decoders return a result whose ok is
 * still false. No progress is remembered here, so the caller keeps the order of steps and matches
 * replies to requests.
 */
#include "vexa/vexa2_dld_command.h"

using namespace vexa2;
using vexa_bytes::appendLe;
using vexa_bytes::readLe;

namespace {
const VexaBytes OK1{VXA_RPT_RET_SUCCESS};
const VexaBytes ALL_OK1{VXA_RPT_RET_ALL_SUCCESS};
constexpr int OFFLINE_KEY_LEN = 8;
} // namespace

// A pack supplied by the caller is not owned and must stay alive as long as this object.
Vexa2DldCommand::Vexa2DldCommand(const Vexa2CommandPack* pack)
    : own_pack(pack ? nullptr : std::make_unique<Vexa2CommandPack>()), pack_ctrl(pack ? pack : own_pack.get())
{
}

// Flattens groups of four values, namely address, size, checksum and CRC-32, into a count byte and
// 14 bytes per program. Two programs give 29 bytes, or 33 with the total checksum in front.
VexaBytes Vexa2DldCommand::getProjectProgramImage(const VexaProgramTable& pj_pg, bool crc_all) const
{
    const std::size_t n = pj_pg.size() / 4;
    // An empty table, an incomplete group or more than 8 programs is refused as a whole.
    if (pj_pg.empty() || pj_pg.size() % 4 != 0 || n > static_cast<std::size_t>(PROJECT_PG_MAX_NUM))
        return {};
    VexaBytes table;
    std::uint32_t sum = 0;
    table.push_back(static_cast<std::uint8_t>(n));
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t addr = pj_pg[4 * k];
        const std::uint32_t size = pj_pg[4 * k + 1];
        // Address and size have three bytes each in the image. Larger values are refused because
        // cutting them would describe a different memory range.
        if (addr > 0xFFFFFFu || size > 0xFFFFFFu)
            return {};
        appendLe(table, addr, PROJECT_PG_ADDR_LEN);
        appendLe(table, size, PROJECT_PG_SIZE_LEN);
        appendLe(table, pj_pg[4 * k + 2], PROJECT_PG_CRC_LEN);
        appendLe(table, pj_pg[4 * k + 3], PROJECT_PG_CRC32_LEN);
        // Only the program checksums are added up, not the CRC-32 values, and the sum wraps at 32
        // bits.
        sum += pj_pg[4 * k + 2];
    }
    if (!crc_all)
        return table;
    // The total comes before the table but is known only after the loop, so the two parts are
    // joined here.
    VexaBytes out;
    appendLe(out, sum, PROJECT_ALL_CRC_LEN);
    out.insert(out.end(), table.begin(), table.end());
    return out;
}

VexaBytes Vexa2DldCommand::getProjectImage(const VexaBytes& name, const VexaProgramTable& pj_pg) const
{
    // The name has no length byte in the image, so it must already fill exactly 26 bytes. Any
    // other length would shift all fields after it.
    if (name.size() != static_cast<std::size_t>(PROJECT_NAME_LEN))
        return {};
    const VexaBytes table = getProjectProgramImage(pj_pg, true);
    if (table.empty())
        return {};
    VexaBytes out(name);
    out.insert(out.end(), table.begin(), table.end());
    return out;
}

VexaBytes Vexa2DldCommand::getDldProjectCheckCmd(const VexaBytes& image, bool first) const
{
    // An image with two programs has 26 + 33 = 59 bytes and fits one FULL packet. With eight
    // programs it has 143 bytes and goes as HEAD, MID and TAIL with 61, 61 and 21.
    return pack_ctrl->getPackDataCmd(DLD_PJ_TO_VXA_CHECK_CMD, image, first);
}

bool Vexa2DldCommand::checkDldProjectCheckFullRpt(const VexaBytes& rpt_data) const
{
    return pack_ctrl->checkPackCmdFullRpt(DLD_PJ_TO_VXA_CHECK_CMD, rpt_data);
}

bool Vexa2DldCommand::checkDldProjectCheckHeadRpt(const VexaBytes& rpt_data) const
{
    return pack_ctrl->checkPackCmdHeadRpt(DLD_PJ_TO_VXA_CHECK_CMD, rpt_data);
}

bool Vexa2DldCommand::checkDldProjectCheckTailRpt(const VexaBytes& rpt_data) const
{
    return pack_ctrl->checkPackCmdTailRpt(DLD_PJ_TO_VXA_CHECK_CMD, rpt_data);
}

bool Vexa2DldCommand::checkDldProjectCheckRetRpt(const VexaBytes& rpt_data) const
{
    // The result has its own mark 04, which keeps it apart from the acknowledgements of the single
    // packets.
    return pack_ctrl->checkPackCmdRetRpt(DLD_PJ_TO_VXA_CHECK_CMD, rpt_data);
}

VexaBytes Vexa2DldCommand::getDldProjectEraseCmd() const
{
    return pack_ctrl->buildPackCmd(DLD_PJ_TO_VXA_ERASE_CMD);
}

bool Vexa2DldCommand::checkDldProjectEraseCmdRpt(const VexaBytes& rpt_data) const
{
    return pack_ctrl->checkCmdRpt(rpt_data, DLD_PJ_TO_VXA_ERASE_CMD, OK1);
}

bool Vexa2DldCommand::checkDldProjectEraseRetRpt(const VexaBytes& rpt_data) const
{
    // This test is identical to the one for the erase command reply, so the two replies can be
    // told apart only by the order in which they arrive.
    return pack_ctrl->checkCmdRpt(rpt_data, DLD_PJ_TO_VXA_ERASE_CMD, OK1);
}

VexaBytes Vexa2DldCommand::getDldProjectProgramCmd(const VexaBytes& pg_datas) const
{
    return pack_ctrl->buildPackCmd(DLD_PJ_TO_VXA_SEND_CMD, pg_datas);
}

int Vexa2DldCommand::calcDldProjectProgramCmdDataLen(const VexaBytes& pack_data) const
{
    // Tells the caller how many program bytes the built packet took, since getDldProjectProgramCmd
    // keeps only the first 62.
    return pack_ctrl->calcPackDataLen(pack_data);
}

bool Vexa2DldCommand::checkDldProjectProgramRpt(const VexaBytes& rpt_data) const
{
    // Either success code acknowledges the packet, but each must be the whole payload.
    return pack_ctrl->checkCmdRpt(rpt_data, DLD_PJ_TO_VXA_SEND_CMD, OK1) ||
           pack_ctrl->checkCmdRpt(rpt_data, DLD_PJ_TO_VXA_SEND_CMD, ALL_OK1);
}

VexaBytes Vexa2DldCommand::getDldProjectOverCmd(const VexaBytes& param) const
{
    return pack_ctrl->buildPackCmd(DLD_PJ_TO_VXA_OVER_CMD, param);
}

bool Vexa2DldCommand::checkDldProjectOverRpt(const VexaBytes& rpt_data) const
{
    return pack_ctrl->checkCmdRpt(rpt_data, DLD_PJ_TO_VXA_OVER_CMD, OK1);
}

VexaBytes Vexa2DldCommand::getDldProjectConfigCmd(const VexaBytes& cfg_datas) const
{
    // The leading 00 selects writing and 01 selects reading. It uses one payload byte, so at most
    // 61 configuration bytes fit.
    VexaBytes p{0x00};
    p.insert(p.end(), cfg_datas.begin(), cfg_datas.end());
    return pack_ctrl->buildPackCmd(DLD_CFG_TO_VXA_CMD, p);
}

bool Vexa2DldCommand::checkDldProjectConfigRpt(const VexaBytes& rpt_data) const
{
    return pack_ctrl->checkCmdRpt(rpt_data, DLD_CFG_TO_VXA_CMD, OK1);
}

VexaBytes Vexa2DldCommand::getGetProjectConfigCmd() const
{
    return pack_ctrl->buildPackCmd(DLD_CFG_TO_VXA_CMD, VexaBytes{0x01});
}

ProjectConfigResult Vexa2DldCommand::checkGetProjectConfigRpt(const VexaBytes& rpt_data) const
{
    ProjectConfigResult out;
    const ReportDatas r = pack_ctrl->checkAndGetReportDatas(DLD_CFG_TO_VXA_CMD, rpt_data);
    // At least one configuration byte must follow the status. The plain 55 that acknowledges a
    // write is therefore not mistaken for a configuration.
    if (!r.ok || r.payload.size() < 2 || r.payload[0] != VXA_RPT_RET_SUCCESS)
        return out;
    out.ok = true;
    out.cfg = vexa_bytes::tail(r.payload, 1);
    return out;
}

VexaBytes Vexa2DldCommand::getVexaProjectOfflineReadCmd(std::uint8_t pj_id) const
{
    return pack_ctrl->buildPackCmd(VXA_PJ_OFFL_CTRL_CMD, VexaBytes{0x01, pj_id});
}

OfflineResult Vexa2DldCommand::checkAndGetVexaProjectOfflineReadRpt(const VexaBytes& rpt_data) const
{
    OfflineResult out;
    const ReportDatas r = pack_ctrl->checkAndGetReportDatas(VXA_PJ_OFFL_CTRL_CMD, rpt_data);
    // Nine bytes are the status and two four-byte counters.
    if (!r.ok || r.payload.size() < 9 || r.payload[0] != VXA_RPT_RET_SUCCESS)
        return out;
    out.ok = true;
    out.times = readLe(r.payload, 1, 4);
    out.used = readLe(r.payload, 5, 4);
    return out;
}

VexaBytes Vexa2DldCommand::getVexaProjectOfflineSetCmd(std::uint8_t pj_id, const VexaBytes& key, std::uint32_t times,
                                                       std::uint8_t md) const
{
    // A key that is too long is refused instead of shortened, and the empty return value means
    // there is nothing to send.
    if (key.size() > static_cast<std::size_t>(OFFLINE_KEY_LEN))
        return {};
    VexaBytes p{0x00, pj_id};
    p.insert(p.end(), key.begin(), key.end());
    // Shorter keys are filled with zeros so that times and md stay at fixed positions. Keys
    // differing only in zeros at the end thus give the same packet, and the payload is 2 + 8 + 4 +
    // 1 = 15 bytes.
    p.resize(2 + OFFLINE_KEY_LEN, 0x00);
    appendLe(p, times, 4);
    p.push_back(md);
    return pack_ctrl->buildPackCmd(VXA_PJ_OFFL_CTRL_CMD, p);
}

bool Vexa2DldCommand::checkVexaProjectOfflineSetRpt(const VexaBytes& rpt_data) const
{
    return pack_ctrl->checkCmdRpt(rpt_data, VXA_PJ_OFFL_CTRL_CMD, OK1);
}

VexaBytes Vexa2DldCommand::getVexaProjectDeleteCmd(std::uint8_t pj_id) const
{
    return pack_ctrl->buildPackCmd(VXA_PJ_DEL_CMD, VexaBytes{pj_id});
}

DeleteResult Vexa2DldCommand::checkAndGetVexaProjectDeleteRpt(const VexaBytes& rpt_data) const
{
    DeleteResult out;
    const ReportDatas r = pack_ctrl->checkAndGetReportDatas(VXA_PJ_DEL_CMD, rpt_data);
    if (!r.ok || r.payload.size() < 2 || r.payload[0] != VXA_RPT_RET_SUCCESS)
        return out;
    out.ok = true;
    // ok says only that the reply was well formed with a success status; this second byte is
    // handed on unjudged and the caller must look at it too.
    out.result = r.payload[1];
    return out;
}

VexaBytes Vexa2DldCommand::getVexaProjectRollCodeReadCmd() const
{
    // Here 00 reads and 01 sets, the reverse of the selectors for configuration and offline
    // control.
    return pack_ctrl->buildPackCmd(VXA_PJ_ROLL_CTRL_CMD, VexaBytes{0x00});
}

RollCodeResult Vexa2DldCommand::checkVexaProjectRollCodeReadRpt(const VexaBytes& rpt_data) const
{
    RollCodeResult out;
    const ReportDatas r = pack_ctrl->checkAndGetReportDatas(VXA_PJ_ROLL_CTRL_CMD, rpt_data);
    // Five bytes cover the status, area, two address bytes and step. The code itself may be empty,
    // and ok is still true.
    if (!r.ok || r.payload.size() < 5 || r.payload[0] != VXA_RPT_RET_SUCCESS)
        return out;
    out.ok = true;
    out.area = r.payload[1];
    out.addr = static_cast<std::uint16_t>(readLe(r.payload, 2, 2));
    out.step = r.payload[4];
    out.roll_code = vexa_bytes::tail(r.payload, 5);
    return out;
}

VexaBytes Vexa2DldCommand::getVexaProjectRollCodeSetCmd(std::uint8_t area, std::uint16_t addr,
                                                        const VexaBytes& roll_code, std::uint8_t step) const
{
    // The step goes before the code, although it is the last parameter, because the code has no
    // length of its own and runs to the end of the payload. Five bytes are used ahead of it,
    // leaving room for 57.
    VexaBytes p{0x01, area};
    appendLe(p, addr, 2);
    p.push_back(step);
    p.insert(p.end(), roll_code.begin(), roll_code.end());
    return pack_ctrl->buildPackCmd(VXA_PJ_ROLL_CTRL_CMD, p);
}

bool Vexa2DldCommand::checkVexaProjectRollCodeSetRpt(const VexaBytes& rpt_data) const
{
    return pack_ctrl->checkCmdRpt(rpt_data, VXA_PJ_ROLL_CTRL_CMD, OK1);
}

VexaBytes Vexa2DldCommand::getSetVexaProjectRollCodeIncreaseCmd() const
{
    // Selector 02 has no parameters, so the request does not carry a step or code.
    return pack_ctrl->buildPackCmd(VXA_PJ_ROLL_CTRL_CMD, VexaBytes{0x02});
}

bool Vexa2DldCommand::checkVexaProjectRollCodeSetIncreaseRpt(const VexaBytes& rpt_data) const
{
    // Setting the code and increasing it are acknowledged alike, so only one of the two should be
    // waiting for a reply at a time.
    return pack_ctrl->checkCmdRpt(rpt_data, VXA_PJ_ROLL_CTRL_CMD, OK1);
}
