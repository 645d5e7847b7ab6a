#include "vexa/vexa_device.h"

#include <algorithm>
#include <chrono>

using namespace vexa2;

// The order is significant: openFirstWithId picks an entry by OBJ_DEV_IDX or BOOTLOADER_DEV_IDX,
// and codeForIndex compares a candidate's index with the same constants.
const std::vector<HidIdPair> VexaDevice::VEXA2_ID_LIST = {{0x4710, 0x5001}, {0x5632, 0x5658}};
const std::wstring VexaDevice::VEXA_manufacturer_str = L"TRELVIC";
const std::wstring VexaDevice::VEXA_product_str = L"VEXA";

// The command objects are handed the address of this object's pack_ctrl, so it must live as long
// as they do.
VexaDevice::VexaDevice()
    : update_command(&pack_ctrl), normal_command(&pack_ctrl), dld_vxa_command(&pack_ctrl),
      dld_chip_command(&pack_ctrl)
{
}

VexaDevice::~VexaDevice()
{
    close();
}

// Lets a caller keep several exchanges together. The methods here lock again while already holding
// the session, so session_lock has to be recursive.
VexaDevice::SessionHold VexaDevice::holdSession()
{
    return SessionHold(session_lock);
}

// Does not wait. The caller must test whether the returned hold really owns the lock.
VexaDevice::SessionHold VexaDevice::tryHoldSession()
{
    return SessionHold(session_lock, std::try_to_lock);
}

// ---------------------------------------------------------------- finding and opening

int VexaDevice::codeForIndex(int index) const
{
    // Gives the non-zero code reported after a successful open; 0 is left to mean that nothing was
    // opened.
    if (index == OBJ_DEV_IDX)
        return 1;
    if (index == BOOTLOADER_DEV_IDX)
        return 2;
    return 3;
}

// Uses its own lock, so binding does not wait for a running exchange. It affects the next search
// only; a device already open stays open.
void VexaDevice::bindTo(const QString& site_id)
{
    std::lock_guard<std::mutex> lock(bound_lock);
    bound_site = site_id;
}

QString VexaDevice::boundSite() const
{
    std::lock_guard<std::mutex> lock(bound_lock);
    return bound_site;
}

// A site is known by serial number or by device path. The path is compared too when a serial
// exists but differs, and an empty id matches nothing.
bool VexaDevice::isSite(const HidDeviceRecord& record, const QString& site_id)
{
    if (site_id.isEmpty())
        return false;
    if (!record.serial_number.empty() && QString::fromStdWString(record.serial_number) == site_id)
        return true;
    return QString::fromStdString(record.path) == site_id;
}

// Candidates are matched by path to their full record, because isSite needs the serial number. The
// order is kept, and with no bound site the list passes through unfiltered.
std::vector<HidCandidate> VexaDevice::boundCandidates(const std::vector<HidDeviceRecord>& records,
                                                      const std::vector<HidCandidate>& candidates) const
{
    const QString site = boundSite();
    if (site.isEmpty())
        return candidates;
    std::vector<HidCandidate> out;
    for (const HidCandidate& c : candidates) {
        const auto record = std::find_if(records.begin(), records.end(),
                                         [&](const HidDeviceRecord& r) { return r.path == c.path; });
        if (record != records.end() && isSite(*record, site))
            out.push_back(c);
    }
    return out;
}

int VexaDevice::findAndOpenDevice()
{
    SessionHold hold(session_lock);
    try {
        const std::vector<HidDeviceRecord> records = find.findHidDevices();
        dev_path_list = boundCandidates(
            records, HidFind::matchIdAndStrings(records, VEXA2_ID_LIST, VEXA_manufacturer_str, VEXA_product_str));
    } catch (...) {
        // A failed search counts as one that found nothing, so the call below returns 0 instead of
        // throwing.
        dev_path_list.clear();
    }
    open_dev_idx = 0;
    searched = true;
    return checkOpenNextFindedDevice();
}

// Walks the list left by findAndOpenDevice, one opened device per call. A caller that finds the
// wrong device can call again for the next; 0 means the list is used up or no search was made.
int VexaDevice::checkOpenNextFindedDevice()
{
    SessionHold hold(session_lock);
    if (!searched)
        return 0;
    while (open_dev_idx < dev_path_list.size()) {
        const HidCandidate candidate = dev_path_list[open_dev_idx];
        // Advanced before the open attempt, so neither a failed nor a rejected candidate is tried
        // twice.
        ++open_dev_idx;
        if (dev.open(candidate.path))
            return codeForIndex(candidate.index);
    }
    return 0;
}

// Matches a single id pair without looking at the strings and tries just the first candidate. The
// list and position used by checkOpenNextFindedDevice are left alone.
bool VexaDevice::openFirstWithId(int id_idx)
{
    SessionHold hold(session_lock);
    const std::vector<HidDeviceRecord> records = find.findHidDevices();
    const std::vector<HidCandidate> candidates =
        boundCandidates(records, HidFind::matchIdList(records, {VEXA2_ID_LIST[static_cast<std::size_t>(id_idx)]}));
    if (candidates.empty())
        return false;
    return dev.open(candidates.front().path);
}

bool VexaDevice::findAndOpenObjDevice()
{
    return openFirstWithId(OBJ_DEV_IDX);
}

bool VexaDevice::findAndOpenBootloader()
{
    return openFirstWithId(BOOTLOADER_DEV_IDX);
}

void VexaDevice::close()
{
    SessionHold hold(session_lock);
    dev.close();
}

bool VexaDevice::isOpen() const
{
    return dev.isOpen();
}

void VexaDevice::free_all_rx()
{
    SessionHold hold(session_lock);
    dev.free_all_rx();
}

std::string VexaDevice::devicePath() const
{
    return dev.path();
}

// ---------------------------------------------------------------- basic exchange

LinkStatus VexaDevice::sendOnly(const VexaBytes& tx_cmd)
{
    if (tx_cmd.empty())
        return {};
    expectReport(tx_cmd[0]);
    if (!dev.send_once_package(tx_cmd))
        return LinkStatus::failed({LinkFault::Gone, -1});
    return LinkStatus::done();
}

LinkFailure VexaDevice::failureOf(const HidReadResult& r) const
{
    switch (r.status) {
    case 1: {
        // Payload from byte 2; a marked-packet acknowledgement carries its mark first.
        const bool own = !r.data.empty() && static_cast<int>(r.data[0]) == expect_rpt.load();
        if (!own)
            return {LinkFault::BadReply, -1};
        const bool refused = (r.data.size() > 2 && r.data[2] == VXA_RPT_RET_FAIL) ||
                             (r.data.size() > 3 && r.data[1] >= 2 && r.data[3] == VXA_RPT_RET_FAIL);
        if (refused)
            return {LinkFault::Refused, VXA_RPT_RET_FAIL};
        return {LinkFault::BadReply, r.data.size() > 2 ? r.data[2] : -1};
    }
    case 2: return {LinkFault::BadReply, -1};
    case -2: return {LinkFault::NoAnswer, -1};
    default: return {LinkFault::Gone, -1};
    }
}

// Reads and drops reports until one read brings nothing for quiet_ms, or max_ms is over. The limit
// is tested between reads, so the last one may run past it.
void VexaDevice::drainStaleReports(int quiet_ms, int max_ms)
{
    SessionHold hold(session_lock);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
    while (dev.isOpen() && std::chrono::steady_clock::now() < end) {
        const HidReadResult r = dev.read_once_package(quiet_ms);
        // Status 2 is also something received, though not usable, so draining goes on after it.
        if (r.status != 1 && r.status != 2)
            break;
    }
}

RptResult VexaDevice::sendCmdAndReadRpt(const VexaBytes& tx_cmd, int rx_timeout)
{
    SessionHold hold(session_lock);
    const LinkStatus sent = sendOnly(tx_cmd);
    if (!sent)
        return failedWith<RptResult>(sent.failure);
    return getAndReadRpt(rx_timeout);
}

RptResult VexaDevice::getAndReadRpt(int rx_timeout)
{
    SessionHold hold(session_lock);
    RptResult out;
    HidReadResult r = dev.read_once_package(rx_timeout);
    out.failure = failureOf(r);
    if (r.status == 1) {
        out.ok = true;
        out.report = std::move(r.data);
    }
    return out;
}

CheckVexaResult VexaDevice::checkVexa(const VexaBytes& param)
{
    SessionHold hold(session_lock);
    if (!dev.isOpen())
        return failedWith<CheckVexaResult>({LinkFault::Gone, -1});
    // A report left over from an earlier exchange (a programmer still reporting a failed burn)
    // is not the answer: skip reports of other commands until the check's own reply comes.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(CMD_RPT_WAIT_MS);
    RptResult r = sendCmdAndReadRpt(normal_command.getCheckVexaCmd(param), CMD_RPT_WAIT_MS);
    while (r.ok && r.report[0] != CHECK_VEXA_CMD) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return failedWith<CheckVexaResult>(r.failure);
        r = getAndReadRpt(static_cast<int>(left.count()));
    }
    if (!r.ok)
        return failedWith<CheckVexaResult>(r.failure);
    CheckVexaResult out = normal_command.checkCheckVexaRpt(r.report);
    if (!out.ret) {
        out.failure = r.failure;
    } else {
        last_hard_v = out.hard_v;
        last_soft_v = out.soft_v;
    }
    return out;
}

void VexaDevice::setDeviceState(bool vexa_state, bool chip_state_value)
{
    vexa_dev_state = vexa_state;
    chip_state = chip_state_value;
}

void VexaDevice::stransWait(int ms)
{
    if (ms <= 0)
        return;
    // The LL suffix makes the product 64-bit; 3,000,000 ms would already overflow a 32-bit int.
    UsbHidDevice::wait_us(1000LL * ms);
}

// ---------------------------------------------------------------- firmware update

bool VexaDevice::jumpToBootloader()
{
    const RptResult r = sendCmdAndReadRpt(update_command.getJumpBootloaderCmd(), 200);
    return r.ok && update_command.checkJumpBootloaderRpt(r.report);
}

int VexaDevice::checkVexaApp(const VexaBytes& app_datas)
{
    // The check command carries the size in 3 bytes, so a larger image would be sent with a
    // truncated size.
    if (app_datas.size() > 0xFFFFFFu)
        return 0;
    const AppSizeCrc sc = update_command.calcAppCrc(app_datas);
    const RptResult r = sendCmdAndReadRpt(update_command.getCheckAppCmd(sc.size, sc.crc), 200);
    if (!r.ok)
        return 0;
    return update_command.checkCheckAppRpt(r.report);
}

bool VexaDevice::eraseVexaApp(long long size, std::uint32_t crc)
{
    const RptResult r = sendCmdAndReadRpt(update_command.getEraseAppCmd(size, crc), 2000);
    return r.ok && update_command.checkEraseAppRpt(r.report);
}

bool VexaDevice::startDldApp(long long size, std::uint32_t crc)
{
    const RptResult r = sendCmdAndReadRpt(update_command.getStartUpdateAppCmd(size, crc), 200);
    return r.ok && update_command.checkStartUpdateAppRpt(r.report);
}

// Sends the image in packets and waits for an acknowledgement whenever another TEMP_BUFFER_SIZE
// bytes are complete, and once at the end. With a buffer of 1000 and packets of 60, packet 17
// brings sent to 1020, so full becomes 1 and a reply is read. The callback runs with the session
// held and reports progress only after any due acknowledgement.
bool VexaDevice::dldApp(const VexaBytes& app_datas, const AppProgressCallback& call_back)
{
    SessionHold hold(session_lock);
    const std::size_t size = app_datas.size();
    if (size == 0 || size > 0xFFFFFFu)
        return false;
    const int isize = static_cast<int>(size);
    std::size_t sent = 0;
    std::size_t acknowledged = 0;
    if (call_back)
        call_back(isize, 0);
    while (sent < size) {
        const std::size_t n = std::min<std::size_t>(PACK_DATA_MAX_LEN, size - sent);
        const VexaBytes pack = update_command.getSendAppProgramCmd(
            VexaBytes(app_datas.begin() + static_cast<std::ptrdiff_t>(sent),
                      app_datas.begin() + static_cast<std::ptrdiff_t>(sent + n)));
        if (!sendOnly(pack))
            return false;
        // Advances by the data length the packet really holds, not by the length asked for.
        sent += static_cast<std::size_t>(update_command.calcSendAppProgramCmdDataLen(pack));
        const std::size_t full = sent / TEMP_BUFFER_SIZE;
        // If the image ends exactly on a buffer boundary, both conditions hold but one reply is
        // read.
        if (full > acknowledged || sent == size) {
            acknowledged = full;
            const RptResult r = getAndReadRpt(2000);
            if (!r.ok || !update_command.checkSendAppProgramRpt(r.report))
                return false;
        }
        if (call_back)
            call_back(isize, static_cast<int>(sent));
    }
    return true;
}

bool VexaDevice::checkAppAndJumpRun(long long size, std::uint32_t crc)
{
    const RptResult r = sendCmdAndReadRpt(update_command.getJumpAppCmd(size, crc), 1000);
    return r.ok && update_command.checkJumpAppRpt(r.report);
}

// ---------------------------------------------------------------- generic data transfer

bool VexaDevice::doSendDataFun(std::uint8_t fun, std::uint32_t param, const VexaBytes& send_datas, int timeout)
{
    SessionHold hold(session_lock);
    if (send_datas.size() > 0xFFFFFFFFu)
        return false;
    const auto len = static_cast<std::uint32_t>(send_datas.size());
    const std::uint32_t crc = pack_ctrl.calcTranDatasCrc(send_datas);
    RptResult r = sendCmdAndReadRpt(normal_command.getSendDataStartCmd(fun, len, crc, param), CMD_RPT_WAIT_MS);
    if (!r.ok || !normal_command.checkSendDataStartRpt(fun, r.report))
        return false;
    for (std::size_t at = 0; at < send_datas.size();) {
        const std::size_t n = std::min<std::size_t>(PACK_DATA_MAX_LEN, send_datas.size() - at);
        const VexaBytes pack = normal_command.getSendDataCmd(
            VexaBytes(send_datas.begin() + static_cast<std::ptrdiff_t>(at),
                      send_datas.begin() + static_cast<std::ptrdiff_t>(at + n)));
        if (!sendOnly(pack))
            return false;
        at += static_cast<std::size_t>(normal_command.calcSendDataCmdDataLen(pack));
    }
    r = sendCmdAndReadRpt(normal_command.getSendDataRunCmd(fun), CMD_RPT_WAIT_MS);
    if (!r.ok || !normal_command.checkSendDataRunRpt(fun, r.report))
        return false;
    expectReport(SEND_DATA_RET_CMD);
    r = getAndReadRpt(timeout);
    return r.ok && normal_command.checkSendDataRetRpt(fun, r.report);
}

ReadDataResult VexaDevice::collectData(std::uint32_t expected_len, std::uint32_t expected_crc,
                                       const VexaBytes& fetch_cmd,
                                       const std::function<ReadDataResult(const VexaBytes&)>& check_first,
                                       const std::function<ReadDataResult(const VexaBytes&)>& check_more,
                                       int timeout)
{
    RptResult r = sendCmdAndReadRpt(fetch_cmd, CMD_RPT_WAIT_MS);
    if (!r.ok)
        return failedWith<ReadDataResult>(r.failure);
    ReadDataResult first = check_first(r.report);
    if (!first.ok)
        return failedWith<ReadDataResult>(r.failure);
    VexaBytes collected = std::move(first.data);
    while (collected.size() < expected_len) {
        r = getAndReadRpt(timeout);
        if (!r.ok)
            return failedWith<ReadDataResult>(r.failure);
        const ReadDataResult more = check_more(r.report);
        if (!more.ok)
            return failedWith<ReadDataResult>(r.failure);
        collected.insert(collected.end(), more.data.begin(), more.data.end());
    }
    // More data than announced, or a checksum that does not match, fails the function: the last
    // report counts as not accepted.
    if (collected.size() != expected_len || pack_ctrl.calcTranDatasCrc(collected) != expected_crc)
        return failedWith<ReadDataResult>(r.failure);
    ReadDataResult out;
    out.ok = true;
    out.data = std::move(collected);
    return out;
}

ReadDataResult VexaDevice::doReadDataFun(std::uint8_t fun, std::uint32_t param, std::uint32_t read_len, int timeout)
{
    SessionHold hold(session_lock);
    RptResult r = sendCmdAndReadRpt(normal_command.getReadDataStartCmd(fun, read_len, param), CMD_RPT_WAIT_MS);
    if (!r.ok || !normal_command.checkReadDataStartRpt(fun, r.report))
        return failedWith<ReadDataResult>(r.failure);
    expectReport(READ_DATA_RET_CMD);
    r = getAndReadRpt(timeout);
    if (!r.ok)
        return failedWith<ReadDataResult>(r.failure);
    const DataRetResult ret = normal_command.checkReadDataRetRpt(fun, r.report);
    if (!ret.ok || ret.length != read_len)
        return failedWith<ReadDataResult>(r.failure);
    return collectData(
        read_len, ret.crc, normal_command.getReadDataReadCmd(fun),
        [&](const VexaBytes& rpt) { return normal_command.checkReadDataReadCmdRpt(fun, rpt); },
        [&](const VexaBytes& rpt) { return normal_command.checkAndGetReadDataReadRpt(rpt); }, timeout);
}

ReadDataResult VexaDevice::doWrDataFun(std::uint8_t fun, const VexaBytes& w_datas, std::uint32_t r_len, int timeout)
{
    SessionHold hold(session_lock);
    if (w_datas.empty() || w_datas.size() > 0xFFFFFFFFu)
        return {};
    const auto wlen = static_cast<std::uint32_t>(w_datas.size());
    const std::uint32_t wcrc = pack_ctrl.calcTranDatasCrc(w_datas);
    RptResult r = sendCmdAndReadRpt(normal_command.getWrDataStartCmd(fun, wlen, wcrc, r_len), CMD_RPT_WAIT_MS);
    if (!r.ok || !normal_command.checkWrDataStartRpt(fun, r.report))
        return failedWith<ReadDataResult>(r.failure);
    for (std::size_t at = 0; at < w_datas.size();) {
        const std::size_t n = std::min<std::size_t>(PACK_DATA_MAX_LEN, w_datas.size() - at);
        const VexaBytes pack = normal_command.getWrDataSendDataCmd(
            VexaBytes(w_datas.begin() + static_cast<std::ptrdiff_t>(at),
                      w_datas.begin() + static_cast<std::ptrdiff_t>(at + n)));
        const LinkStatus sent = sendOnly(pack);
        if (!sent)
            return failedWith<ReadDataResult>(sent.failure);
        at += static_cast<std::size_t>(normal_command.calcWrDataSendDataCmdDataLen(pack));
    }
    r = sendCmdAndReadRpt(normal_command.getWrDataRunCmd(fun), CMD_RPT_WAIT_MS);
    if (!r.ok || !normal_command.checkWrDataRunRpt(fun, r.report))
        return failedWith<ReadDataResult>(r.failure);
    expectReport(WR_DATA_RET_CMD);
    r = getAndReadRpt(timeout);
    if (!r.ok)
        return failedWith<ReadDataResult>(r.failure);
    const DataRetResult ret = normal_command.checkWrDataRetRpt(fun, r.report);
    if (!ret.ok || ret.length != r_len)
        return failedWith<ReadDataResult>(r.failure);
    return collectData(
        r_len, ret.crc, normal_command.getWrDataReadCmd(fun),
        [&](const VexaBytes& rpt) { return normal_command.checkWrDataReadCmdRpt(fun, rpt); },
        [&](const VexaBytes& rpt) { return normal_command.checkAndGetWrDataReadRpt(rpt); }, timeout);
}
