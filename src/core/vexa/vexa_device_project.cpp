// The project-to-programmer and download-to-chip exchanges of VexaDevice.
#include "vexa/vexa_device.h"

using namespace vexa2;

namespace {

// Copies at most max_n bytes starting at `at`, fewer at the end of the data: 10 bytes with at 8
// and max_n 4 give 2. `at` must not exceed data.size(), because the unsigned subtraction would
// wrap; streamPrograms() keeps to this by calling only while sent < size.
VexaBytes slice(const VexaBytes& data, std::size_t at, std::size_t max_n)
{
    const std::size_t n = std::min(max_n, data.size() - at);
    return VexaBytes(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// Longest roll code dldProjectRollCodeToVexa() accepts, in bytes; a longer one is turned down
// before anything is sent.
constexpr std::size_t ROLL_CODE_MAX_LEN = 8;

} // namespace

LinkStatus VexaDevice::sendMarkedRun(const VexaBytes& first_pack, int first_carried, const VexaBytes& block,
                                     const std::function<bool(const VexaBytes&)>& check_ack,
                                     const std::function<VexaBytes(const VexaBytes&)>& build_next)
{
    const RptResult ack = sendCmdAndReadRpt(first_pack, CMD_RPT_WAIT_MS);
    if (!ack.ok || !check_ack(ack.report))
        return LinkStatus::failed(ack.failure);
    std::size_t at = static_cast<std::size_t>(first_carried);
    while (at < block.size()) {
        const VexaBytes pack = build_next(vexa_bytes::tail(block, at));
        const LinkStatus sent = sendOnly(pack);
        if (!sent)
            return sent;
        const int carried = pack_ctrl.calcPackCmdDataLen(pack);
        if (carried <= 0)
            return {};
        at += static_cast<std::size_t>(carried);
    }
    return LinkStatus::done();
}

LinkStatus VexaDevice::streamPrograms(const std::vector<VexaBytes>& pj_pg_datas,
                                      const ProgramProgressCallback& call_back, int timeout,
                                      const std::function<VexaBytes(const VexaBytes&)>& build,
                                      const std::function<bool(const VexaBytes&)>& check_ack)
{
    if (pj_pg_datas.empty())
        return {};
    for (std::size_t p = 0; p < pj_pg_datas.size(); ++p) {
        const VexaBytes& pg = pj_pg_datas[p];
        const std::size_t size = pg.size();
        const int index = static_cast<int>(p);
        const int isize = static_cast<int>(size);
        if (call_back)
            call_back(index, isize, 0);
        std::size_t sent = 0;
        std::size_t acknowledged = 0;
        while (sent < size) {
            if (stop_state)
                break;
            const VexaBytes pack = build(slice(pg, sent, PACK_DATA_MAX_LEN));
            const LinkStatus sent_pack = sendOnly(pack);
            if (!sent_pack)
                return sent_pack;
            sent += static_cast<std::size_t>(pack_ctrl.calcPackDataLen(pack));
            const std::size_t full = sent / PC_TO_CHIP_BUFFER_SIZE;
            if (full > acknowledged || sent == size) {
                const bool second = full > acknowledged && sent == size && full * PC_TO_CHIP_BUFFER_SIZE < size;
                acknowledged = full;
                if (call_back)
                    call_back(index, isize, static_cast<int>(sent));
                for (int k = 0; k < (second ? 2 : 1); ++k) {
                    const RptResult r = getAndReadRpt(timeout);
                    if (!r.ok || !check_ack(r.report))
                        return LinkStatus::failed(r.failure);
                }
            }
        }
        if (stop_state)
            break;
    }
    return LinkStatus::done();
}

// ---------------------------------------------------------------- project to programmer

ProjectCheckResult VexaDevice::startDldProjectToVexa(const VexaBytes& pj_name, const VexaProgramTable& pj_pg,
                                                     int timeout)
{
    SessionHold hold(session_lock);
    const VexaBytes image = dld_vxa_command.getProjectImage(pj_name, pj_pg);
    if (image.empty())
        return {};
    const VexaBytes first = dld_vxa_command.getDldProjectCheckCmd(image, true);
    const bool full = first[PACK_DATA_IDX] == FULL_PACK_MARK;
    const LinkStatus sent = sendMarkedRun(
        first, pack_ctrl.calcPackCmdDataLen(first), image,
        [&](const VexaBytes& rpt) {
            return full ? dld_vxa_command.checkDldProjectCheckFullRpt(rpt)
                        : dld_vxa_command.checkDldProjectCheckHeadRpt(rpt);
        },
        [&](const VexaBytes& rest) { return dld_vxa_command.getDldProjectCheckCmd(rest, false); });
    if (!sent)
        return failedWith<ProjectCheckResult>(sent.failure);
    const RptResult r = getAndReadRpt(timeout);
    if (!r.ok)
        return failedWith<ProjectCheckResult>(r.failure);
    ProjectCheckResult out;
    out.ok = true;
    out.same = dld_vxa_command.checkDldProjectCheckRetRpt(r.report);
    return out;
}

LinkStatus VexaDevice::eraseVexaDldProjectArea(int timeout)
{
    SessionHold hold(session_lock);
    RptResult r = sendCmdAndReadRpt(dld_vxa_command.getDldProjectEraseCmd(), CMD_RPT_WAIT_MS);
    if (!r.ok || !dld_vxa_command.checkDldProjectEraseCmdRpt(r.report))
        return LinkStatus::failed(r.failure);
    r = getAndReadRpt(timeout);
    return replyStatus(r, r.ok && dld_vxa_command.checkDldProjectEraseRetRpt(r.report));
}

LinkStatus VexaDevice::dldProjectToVexa(const std::vector<VexaBytes>& pj_pg_datas,
                                        const ProgramProgressCallback& call_back, int timeout)
{
    SessionHold hold(session_lock);
    return streamPrograms(
        pj_pg_datas, call_back, timeout, [&](const VexaBytes& d) { return dld_vxa_command.getDldProjectProgramCmd(d); },
        [&](const VexaBytes& rpt) { return dld_vxa_command.checkDldProjectProgramRpt(rpt); });
}

LinkStatus VexaDevice::dldProjectToVexaOver(const VexaBytes& pj_cfg, int timeout)
{
    const RptResult r = sendCmdAndReadRpt(dld_vxa_command.getDldProjectOverCmd(pj_cfg), timeout);
    return replyStatus(r, r.ok && dld_vxa_command.checkDldProjectOverRpt(r.report));
}

LinkStatus VexaDevice::dldProjectConfigToVexa(const VexaBytes& cfg_datas, int timeout)
{
    const RptResult r = sendCmdAndReadRpt(dld_vxa_command.getDldProjectConfigCmd(cfg_datas), timeout);
    return replyStatus(r, r.ok && dld_vxa_command.checkDldProjectConfigRpt(r.report));
}

ProjectConfigResult VexaDevice::getProjectConfigFromVexa(int timeout)
{
    const RptResult r = sendCmdAndReadRpt(dld_vxa_command.getGetProjectConfigCmd(), timeout);
    if (!r.ok)
        return failedWith<ProjectConfigResult>(r.failure);
    return withReplyFailure(dld_vxa_command.checkGetProjectConfigRpt(r.report), r);
}

LinkStatus VexaDevice::dldProjectRollCodeToVexa(std::uint8_t area, std::uint16_t addr, const VexaBytes& roll_code,
                                                std::uint8_t step, int timeout)
{
    if (roll_code.size() > ROLL_CODE_MAX_LEN)
        return {};
    const RptResult r =
        sendCmdAndReadRpt(dld_vxa_command.getVexaProjectRollCodeSetCmd(area, addr, roll_code, step), timeout);
    return replyStatus(r, r.ok && dld_vxa_command.checkVexaProjectRollCodeSetRpt(r.report));
}

RollCodeResult VexaDevice::getProjectRollCodeFromVexa(int timeout)
{
    const RptResult r = sendCmdAndReadRpt(dld_vxa_command.getVexaProjectRollCodeReadCmd(), timeout);
    if (!r.ok)
        return failedWith<RollCodeResult>(r.failure);
    return withReplyFailure(dld_vxa_command.checkVexaProjectRollCodeReadRpt(r.report), r);
}

bool VexaDevice::setProjectRollCodeIncrease(int timeout)
{
    const RptResult r = sendCmdAndReadRpt(dld_vxa_command.getSetVexaProjectRollCodeIncreaseCmd(), timeout);
    return r.ok && dld_vxa_command.checkVexaProjectRollCodeSetIncreaseRpt(r.report);
}

LinkStatus VexaDevice::setProjectOffline(std::uint8_t pj_id, std::uint32_t times, const VexaBytes& key,
                                         std::uint8_t md, int timeout)
{
    const VexaBytes cmd = dld_vxa_command.getVexaProjectOfflineSetCmd(pj_id, key, times, md);
    if (cmd.empty())
        return {};
    const RptResult r = sendCmdAndReadRpt(cmd, timeout);
    return replyStatus(r, r.ok && dld_vxa_command.checkVexaProjectOfflineSetRpt(r.report));
}

OfflineResult VexaDevice::getProjectOffline(std::uint8_t pj_id, int timeout)
{
    const RptResult r = sendCmdAndReadRpt(dld_vxa_command.getVexaProjectOfflineReadCmd(pj_id), timeout);
    if (!r.ok)
        return failedWith<OfflineResult>(r.failure);
    return withReplyFailure(dld_vxa_command.checkAndGetVexaProjectOfflineReadRpt(r.report), r);
}

DeleteResult VexaDevice::deleteVexaProject(std::uint8_t pj_id, int timeout)
{
    const RptResult r = sendCmdAndReadRpt(dld_vxa_command.getVexaProjectDeleteCmd(pj_id), timeout);
    if (!r.ok)
        return failedWith<DeleteResult>(r.failure);
    return withReplyFailure(dld_vxa_command.checkAndGetVexaProjectDeleteRpt(r.report), r);
}

// ---------------------------------------------------------------- download to chip

StartChipResult VexaDevice::startProjectToChipFromVexa(int timeout)
{
    SessionHold hold(session_lock);
    RptResult r = sendCmdAndReadRpt(dld_chip_command.getDldProjectToChipFromVexaStartCmd(), CMD_RPT_WAIT_MS);
    if (!r.ok || !dld_chip_command.checkDldProjectToChipFromVexaStartAckRpt(r.report))
        return failedWith<StartChipResult>(r.failure);
    r = getAndReadRpt(timeout);
    if (!r.ok)
        return failedWith<StartChipResult>(r.failure);
    StartChipResult out = withReplyFailure(dld_chip_command.checkDldProjectToChipFromVexaStartRpt(r.report), r);
    if (!out.ok && out.flags.empty())
        out.other_report = r.report;
    return out;
}

StartChipResult VexaDevice::startProjectToChip(const VexaProgramTable& pj_pg, std::uint8_t option, int timeout)
{
    SessionHold hold(session_lock);
    VexaBytes block = dld_vxa_command.getProjectProgramImage(pj_pg, false);
    if (block.empty())
        return {};
    block.push_back(option);
    const VexaBytes first = dld_chip_command.getDldProjectToChipFromPcStartCmd(block, true);
    const bool full = first[PACK_DATA_IDX] == FULL_PACK_MARK;
    const LinkStatus sent = sendMarkedRun(
        first, dld_chip_command.calcDldProjectToChipFromPcStartCmdDataLen(first), block,
        [&](const VexaBytes& rpt) {
            return full ? dld_chip_command.checkDldProjectToChipFromPcStartFullRpt(rpt)
                        : dld_chip_command.checkDldProjectToChipFromPcStartHeadRpt(rpt);
        },
        [&](const VexaBytes& rest) { return dld_chip_command.getDldProjectToChipFromPcStartCmd(rest, false); });
    if (!sent)
        return failedWith<StartChipResult>(sent.failure);
    const RptResult r = getAndReadRpt(timeout);
    if (!r.ok)
        return failedWith<StartChipResult>(r.failure);
    return withReplyFailure(dld_chip_command.checkDldProjectToChipFromPcStartRetRpt(r.report), r);
}

ProgressResult VexaDevice::dldProjectToChipFromVexa(int timeout)
{
    SessionHold hold(session_lock);
    expectReport(DLD_PJ_TO_CHIP_CMD);
    const RptResult r = getAndReadRpt(timeout);
    if (!r.ok)
        return failedWith<ProgressResult>(r.failure);
    return withReplyFailure(dld_chip_command.checkDldProjectToChipFromVexaRpt(r.report), r);
}

LinkStatus VexaDevice::dldProjectToChipFronPc(const std::vector<VexaBytes>& pj_pg_datas,
                                              const ProgramProgressCallback& call_back, int timeout)
{
    SessionHold hold(session_lock);
    return streamPrograms(
        pj_pg_datas, call_back, timeout,
        [&](const VexaBytes& d) { return dld_chip_command.getDldProjectToChipFromPcCmd(d); },
        [&](const VexaBytes& rpt) { return dld_chip_command.checkDldProjectToChipFromPcRpt(rpt); });
}

ReadDataResult VexaDevice::dldRollCodeToChipFromVexa(int timeout)
{
    SessionHold hold(session_lock);
    expectReport(DLD_ROLL_TO_CHIP_CMD);
    const RptResult r = getAndReadRpt(timeout);
    if (!r.ok)
        return failedWith<ReadDataResult>(r.failure);
    return withReplyFailure(dld_chip_command.checkDldRollCodeToChipFromVexaRpt(r.report), r);
}

LinkStatus VexaDevice::dldRollCodeToChipFromPc(const VexaBytes& roll_code)
{
    const RptResult r = sendCmdAndReadRpt(dld_chip_command.getDldRollCodeToChipFromPcCmd(roll_code), CMD_RPT_WAIT_MS);
    return replyStatus(r, r.ok && dld_chip_command.checkDldRollCodeToChipFromPcRpt(r.report));
}

LinkStatus VexaDevice::dldToChipOverFromVexa(int timeout)
{
    SessionHold hold(session_lock);
    expectReport(DLD_PJ_TO_CHIP_OVER);
    const RptResult r = getAndReadRpt(timeout);
    return replyStatus(r, r.ok && dld_chip_command.checkDldProjectToChipFromVexaOverRpt(r.report));
}

LinkStatus VexaDevice::dldToChipOverFromPc(const VexaBytes& param)
{
    const RptResult r = sendCmdAndReadRpt(dld_chip_command.getDldProjectToChipFromPcOverCmd(param), CMD_RPT_WAIT_MS);
    return replyStatus(r, r.ok && dld_chip_command.checkDldProjectToChipFromPcOverRpt(r.report));
}

LinkStatus VexaDevice::dldConfigToChipFormPc(const VexaBytes& cfg_datas)
{
    const RptResult r = sendCmdAndReadRpt(dld_chip_command.getDldConfigToChipFromPcCmd(cfg_datas), CMD_RPT_WAIT_MS);
    return replyStatus(r, r.ok && dld_chip_command.checkDldConfigToChipFromPcRpt(r.report));
}
