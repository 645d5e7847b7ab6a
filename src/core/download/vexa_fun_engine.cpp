/*
 * Runs one programmer command at a time and turns its device exchange into log lines and a result.
 * startFun() must take the worker guard before runFun(), which wraps the command in the monitor
 * and lock callbacks and hands the guard back at the end. A command writes its title, talks to the
 * device, then logs the outcome. Failures with a known cause pass through failWith(), which fills
 * the result and the log from one Failure, so both tell the same story.
 */
#include "download/vexa_fun_engine.h"

#include "download/failure_cause.h"
#include "download/hex_dump.h"
#include "download/worker_guard.h"
#include "project/project_define.h"
#include "vexa/vexa_device.h"
#include "vexa/vexa_normal_command_ctrl.h"

VexaFunEngine::VexaFunEngine(VexaDevice& vexa, const LanguageControl& language, WorkerGuard& guard)
    : m_vexa(vexa), m_guard(guard), m_log(language)
{
}

bool VexaFunEngine::startFun()
{
    // The armed flag is set only once the guard is held, so a failed start leaves nothing for
    // runFun() to release.
    if (!m_guard.tryEnter())
        return false;
    m_armed = true;
    return true;
}

VexaFunResult VexaFunEngine::runFun(int cmd, const VexaFunParams& params)
{
    // Without a successful startFun() the guard is not ours: returning here runs no callback and
    // gives back nothing that another worker may hold.
    if (!m_armed)
        return VexaFunResult{};
    // Cleared before the work, so each start pays for one run; a second runFun() needs a new
    // startFun().
    m_armed = false;
    if (m_cb.suspend_monitor)
        m_cb.suspend_monitor();
    if (m_cb.face_enable)
        m_cb.face_enable(false);
    const VexaFunResult result = runOne(cmd, params);
    if (m_cb.face_enable)
        m_cb.face_enable(true);
    if (m_cb.continue_monitor)
        m_cb.continue_monitor();
    // The guard goes back last, after the box is unlocked and the monitor resumed, because leave()
    // runs the idle callback on this thread and another worker may start from then on.
    m_guard.leave();
    return result;
}

VexaBytes VexaFunEngine::getKeyValue(const QString& key)
{
    if (key.isEmpty())
        return {};
    // The cut counts UTF-8 bytes, not characters. "abc" becomes 61 62 63 followed by five zero
    // bytes.
    const QByteArray utf8 = key.toUtf8().left(PASSWORD_MAX_LEN);
    VexaBytes out(utf8.begin(), utf8.end());
    out.resize(PASSWORD_MAX_LEN, 0);
    return out;
}

void VexaFunEngine::projectTitle(const char* title_key, const char* all_key, const char* id_key, int project_id)
{
    m_log.title(title_key, true);
    // The number replaces the literal "%d" in the translated text, so a translation without that
    // mark shows no project number.
    m_log.param(project_id == 0 ? m_log.str(all_key)
                                : m_log.str(id_key).replace(QLatin1String("%d"), QString::number(project_id)),
                dld_color::EMPHASIS);
}

void VexaFunEngine::failCause(VexaFunResult& out, const char* step_key, const LinkFailure& link, const char* cause_key,
                              bool chip)
{
    // A chip read asks only whether the chip is still there.
    const failure_cause::ChipQuestion ask =
        chip ? failure_cause::ChipQuestion::Present : failure_cause::ChipQuestion::None;
    // stepFailure() gets the device because, for a chip read, it may have to ask for the chip
    // state; a null cause_key leaves the cause to be worked out from the link failure.
    failWith(out, failure_cause::stepFailure(m_vexa, step_key, link, cause_key, ask));
}

void VexaFunEngine::failWith(VexaFunResult& out, const Failure& failure)
{
    // The failure is stored first and both texts are made from that stored copy, so the stable
    // phrase and the operator's text cannot differ in cause.
    out.failure = failure;
    const FailureCause cause = failure_cause::make(m_log.language(), out.failure);
    out.reason = cause.reason;
    out.reason_text = cause.reason_text;
    m_log.paramList({m_log.str("FAIL_CAUSE") + QStringLiteral(": "), out.reason_text},
                    {dld_color::LABEL, dld_color::FAIL});
}

VexaFunResult VexaFunEngine::runOne(int cmd, const VexaFunParams& params)
{
    // An unknown command yields a failed result with no title, log line or cause; runFun() still
    // unlocks the box and frees the guard.
    switch (cmd) {
    case DELETE_PROJECT_CMD: return deleteProject(params.project_id);
    case SET_PJ_OFFLINE_CMD: return setOffline(params);
    case GET_PJ_OFFLINE_CMD: return getOffline(params.project_id);
    case READ_CHIP_OTP: return readOtp();
    case READ_CHIP_EEPROM: return readArea("RD_CHIP_EEPROM", VexaNormalCommandCtrl::CHIP_FUN_EEPROM);
    case READ_CHIP_CONFIG0: return readArea("RD_CHIP_CFG0", VexaNormalCommandCtrl::CHIP_FUN_CONFIG0);
    case READ_CHIP_CONFIG1: return readArea("RD_CHIP_CFG1", VexaNormalCommandCtrl::CHIP_FUN_CONFIG1);
    case READ_CHIP_ID: return readChipId();
    default: return VexaFunResult{};
    }
}

VexaFunResult VexaFunEngine::deleteProject(int project_id)
{
    projectTitle("DEL_PJ", "DEL_ALL_PJ", "DEL_ID_PJ", project_id);
    // The id goes out as one byte, so only 0 to 255 arrive unchanged.
    const DeleteResult r = m_vexa.deleteVexaProject(static_cast<std::uint8_t>(project_id));
    VexaFunResult out;
    out.ok = r.ok;
    if (r.ok)
        out.deleted = r.result;
    // Nothing to delete still counts as success: ok stays true and deleted is 0, but the log shows
    // its own line in place of the usual result.
    if (r.ok && r.result == 0)
        m_log.param(m_log.str("NO_NEED_DEL"), dld_color::EMPHASIS);
    else
        m_log.result(r.ok);
    if (!r.ok)
        failCause(out, "STEP_DELETE", r.failure);
    return out;
}

VexaFunResult VexaFunEngine::setOffline(const VexaFunParams& params)
{
    projectTitle("SET_OFFL", "SET_CUR_PJ", "SET_ID_PJ", params.project_id);
    m_log.paramList({m_log.str("DLD_TIMES") + QStringLiteral(": "), QString::number(params.set_offl_times)},
                    {dld_color::LABEL, dld_color::TIMES});
    VexaFunResult out;
    QString refused;
    // The hook runs before any exchange, so a refusal leaves the programmer's limits untouched;
    // its reason becomes the failure text.
    if (params.before_offline_set && !params.before_offline_set(&refused)) {
        m_log.result(false);
        failWith(out, Failure::toldAs(QStringLiteral("serials not reserved"), refused));
        return out;
    }
    // Mode 0: a stored project that has offline limits changes only with its password.
    const auto id = static_cast<std::uint8_t>(params.project_id);
    const LinkStatus set = m_vexa.setProjectOffline(id, params.set_offl_times, params.key, 0);
    out.ok = set.ok;
    m_log.result(out.ok);
    if (out.ok)
        return out;
    // The programmer refuses a wrong password and a project it does not hold alike: reading
    // the project's limits tells the two apart. The cause is then that of the read.
    const char* cause = nullptr;
    LinkFailure last = set.failure;
    // Only a refusal is worth a second exchange. Any other failure, such as a lost link, keeps the
    // failure of the set command and gets no fixed cause.
    if (set.failure.refused()) {
        m_vexa.drainStaleReports();
        const OfflineResult held = m_vexa.getProjectOffline(id);
        // From here the reported failure is that of the read. If the read fails in some way other
        // than a refusal, cause stays null and the read's own failure explains the result.
        last = held.failure;
        if (held.ok)
            cause = "CAUSE_WRONG_PASSWORD";
        else if (held.failure.refused())
            cause = "CAUSE_NO_PROJECT";
    }
    failCause(out, "STEP_OFFLINE_SET", last, cause);
    return out;
}

VexaFunResult VexaFunEngine::getOffline(int project_id)
{
    projectTitle("GET_OFFL", "GET_CUR_PJ", "GET_ID_PJ", project_id);
    const OfflineResult r = m_vexa.getProjectOffline(static_cast<std::uint8_t>(project_id));
    VexaFunResult out;
    out.ok = r.ok;
    m_log.result(r.ok);
    if (!r.ok) {
        // A refusal of a read: the programmer holds no such project.
        failCause(out, "STEP_OFFLINE_GET", r.failure, r.failure.refused() ? "CAUSE_NO_PROJECT" : nullptr);
        return out;
    }
    // The remainder is computed here from the two counts read: total 100 and used 30 give 70,
    // while used 120 would give 0 instead of wrapping round.
    const OfflineTimes t{r.times, r.used, remainTimes(r.times, r.used)};
    out.offline = t;
    const QString sep = QStringLiteral(": ");
    m_log.paramList({m_log.str("TOTAL_TIMES") + sep, QString::number(t.total)}, {dld_color::LABEL, dld_color::TIMES});
    m_log.paramList({m_log.str("USED_TIMES") + sep, QString::number(t.used)}, {dld_color::LABEL, dld_color::FAIL});
    m_log.paramList({m_log.str("REMAIN_TIMES") + sep, QString::number(t.remain)},
                    {dld_color::LABEL, dld_color::SUCCESS});
    return out;
}

namespace {

// Writes each dump line as an address and data pair with separate colours; shared by the OTP and
// area reads.
void dumpLines(LogWriter& log, const std::vector<HexDumpLine>& lines)
{
    for (const HexDumpLine& l : lines)
        log.plainList({l.addr_text, l.data_text}, {dld_color::ADDRESS, dld_color::BLACK});
}

} // namespace

VexaFunResult VexaFunEngine::readOtp()
{
    m_log.title("RD_CHIP_OTP", true);
    VexaFunResult out;
    std::uint32_t addr = 0;  // word address of the next piece
    // Four pieces of 1024 bytes make up the 4096. The loop counts bytes received while addr moves
    // by a fixed step, so the two stay in step as long as each successful read returns a full
    // piece.
    while (static_cast<int>(out.data.size()) < OTP_BYTES) {
        const ReadDataResult r = m_vexa.doReadDataFun(
            VexaNormalCommandCtrl::GET_CHIP_FUN,
            VexaNormalCommandCtrl::chipFunReadParam(VexaNormalCommandCtrl::CHIP_FUN_OTP, addr), OTP_PIECE,
            READ_TIMEOUT_MS);
        if (!r.ok) {
            m_log.result(false);
            // The pieces already read stay in out.data, but ok and offer_save remain false, so
            // callers must check ok before treating the data as a whole image.
            failCause(out, "STEP_CHIP_READ", r.failure, nullptr, true);
            return out;
        }
        // Each piece is dumped as it arrives, so the log keeps what was read before a later
        // failure.
        dumpLines(m_log, hexDumpLines(addr, r.data, 32, 4, 32, 2));
        out.data.insert(out.data.end(), r.data.begin(), r.data.end());
        // Two bytes make one word, so 1024 bytes advance the address by 512: the pieces start at
        // 0, 512, 1024 and 1536.
        addr += OTP_PIECE / 2;
    }
    out.ok = true;
    out.offer_save = true;
    m_log.result(true);
    return out;
}

// Serves the EEPROM and both configuration areas, which differ only in title and selector. One
// exchange from address 0 fetches all 32 bytes, so a failure leaves no partial data, and
// offer_save stays false.
VexaFunResult VexaFunEngine::readArea(const char* title_key, int chip_fun)
{
    m_log.title(title_key, true);
    const ReadDataResult r =
        m_vexa.doReadDataFun(VexaNormalCommandCtrl::GET_CHIP_FUN, VexaNormalCommandCtrl::chipFunReadParam(chip_fun, 0),
                             AREA_BYTES, READ_TIMEOUT_MS);
    VexaFunResult out;
    out.ok = r.ok;
    if (r.ok) {
        out.data = r.data;
        dumpLines(m_log, hexDumpLines(0, r.data, 32, 2, 32, 2));
    }
    m_log.result(r.ok);
    if (!r.ok)
        failCause(out, "STEP_CHIP_READ", r.failure, nullptr, true);
    return out;
}

QString chipIdText(const VexaBytes& id)
{
    // The low byte comes first: bytes 1A 2B give "0x2B1A". toUpper() applies only to the digits,
    // which keeps the "x" of the prefix small.
    return QStringLiteral("0x") + QStringLiteral("%1").arg(vexa_bytes::readLe(id, 0, 2), 4, 16, QLatin1Char('0')).toUpper();
}

// Does the same exchange as readChipId() but takes no worker guard, so the caller must see to it
// that no worker is using the programmer. A closed device returns at once without an exchange, and
// a reply shorter than two bytes counts as unreadable.
QString readChipIdText(VexaDevice& vexa)
{
    if (!vexa.isOpen())
        return QString();
    const ReadDataResult r =
        vexa.doReadDataFun(VexaNormalCommandCtrl::GET_CHIP_FUN,
                           VexaNormalCommandCtrl::chipFunReadParam(VexaNormalCommandCtrl::CHIP_FUN_ID, 0), 2,
                           VexaFunEngine::READ_TIMEOUT_MS);
    return r.ok && r.data.size() >= 2 ? chipIdText(r.data) : QString();
}

// The logged form of the chip ID read: unlike readChipIdText() it also works out why a read
// failed, and returns the raw bytes beside the text in the log.
VexaFunResult VexaFunEngine::readChipId()
{
    m_log.title("RD_CHIP_ID", true);
    const ReadDataResult r =
        m_vexa.doReadDataFun(VexaNormalCommandCtrl::GET_CHIP_FUN,
                             VexaNormalCommandCtrl::chipFunReadParam(VexaNormalCommandCtrl::CHIP_FUN_ID, 0), 2,
                             READ_TIMEOUT_MS);
    VexaFunResult out;
    out.ok = r.ok;
    if (r.ok) {
        out.data = r.data;
        m_log.param(chipIdText(r.data), dld_color::ADDRESS);
    }
    m_log.result(r.ok);
    if (!r.ok)
        failCause(out, "STEP_CHIP_READ", r.failure, nullptr, true);
    return out;
}
