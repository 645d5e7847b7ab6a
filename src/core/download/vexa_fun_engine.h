// The programmer functions of the programmer box and the hidden chip page: delete stored
// projects, set and read their offline limits, read the chip's memories back. Like the download,
// a plain class: the window runs runFun() on its function thread, the command line directly.
//
// Use: startFun() takes the programmer's worker guard (false while another worker holds it);
// runFun() then runs one function with the monitor suspended and the box locked through the
// callbacks, and gives the guard back when it returns.
#pragma once

#include "download/failure_cause.h"
#include "download/log_writer.h"
#include "vexa/vexa_bytes.h"

#include <QString>

#include <functional>
#include <optional>

class LanguageControl;
class VexaDevice;
class WorkerGuard;

struct VexaFunParams {
    int project_id = 0;           // 0: all projects (delete) or the programmer's current project
    quint32 set_offl_times = 100; // offline count to set
    VexaBytes key;                // password bytes to send (getKeyValue)
    // Offline set: asked right before the limits are sent (the serials the programmer may then
    // burn on its own are reserved here); false, with the reason, sends nothing.
    std::function<bool(QString* why)> before_offline_set;
};

struct VexaFunCallbacks {
    std::function<void()> suspend_monitor;
    std::function<void()> continue_monitor;
    // Lock (false) or unlock (true) the programmer box and the download button.
    std::function<void(bool en)> face_enable;
};

struct OfflineTimes {
    quint32 total = 0;
    quint32 used = 0;
    quint32 remain = 0;  // total - used, never below 0
};

struct VexaFunResult {
    bool ok = false;
    std::optional<quint8> deleted;         // delete: 1 deleted, 0 nothing to delete
    std::optional<OfflineTimes> offline;   // offline get
    VexaBytes data;                        // bytes read (a failed OTP read: the pieces read before)
    bool offer_save = false;               // a whole OTP image was read: offer to save it
    // Why it failed: the function's step, what its exchange came to and the cause; nothing on
    // success. `reason` and `reason_text` are made from it, "<function>: <cause>": a stable
    // English phrase and the same in the operator's language (also written to the log).
    Failure failure;
    QString reason;
    QString reason_text;
};

// The factory ID of the chip in the socket as the chip-ID read gives it ("0x4710"); "" when it
// cannot be read (no chip, no answer). One exchange, without a log.
QString readChipIdText(VexaDevice& vexa);
// A chip ID's two bytes as the log and the record write them.
QString chipIdText(const VexaBytes& id);

class VexaFunEngine {
public:
    static constexpr int DELETE_PROJECT_CMD = 0;
    static constexpr int SET_PJ_OFFLINE_CMD = 1;
    static constexpr int GET_PJ_OFFLINE_CMD = 2;
    static constexpr int READ_CHIP_OTP = 3;
    static constexpr int READ_CHIP_EEPROM = 4;
    static constexpr int READ_CHIP_CONFIG0 = 5;
    static constexpr int READ_CHIP_CONFIG1 = 6;
    static constexpr int READ_CHIP_ID = 7;

    static constexpr int READ_TIMEOUT_MS = 1000;
    static constexpr int OTP_BYTES = 4096;
    static constexpr int OTP_PIECE = 1024;
    static constexpr int AREA_BYTES = 32;

    VexaFunEngine(VexaDevice& vexa, const LanguageControl& language, WorkerGuard& guard);
    VexaFunEngine(const VexaFunEngine&) = delete;
    VexaFunEngine& operator=(const VexaFunEngine&) = delete;

    void setLog(DldLog* log) { m_log.setLog(log); }
    void setCallbacks(const VexaFunCallbacks& callbacks) { m_cb = callbacks; }

    // Takes the worker guard; false while another worker uses the programmer.
    bool startFun();
    // Runs function `cmd` (0 to 7) after startFun(); a failed result when not started.
    VexaFunResult runFun(int cmd, const VexaFunParams& params);

    // Password bytes sent: empty for no password, else its UTF-8 bytes filled with zeros to 8.
    static VexaBytes getKeyValue(const QString& key);
    static quint32 remainTimes(quint32 total, quint32 used) { return total > used ? total - used : 0; }
    // A chip whose configuration area 0 (as read back) says it was burned with read protection:
    // its program memory reads back as zeros, not as its content. The first byte holds the
    // option byte of the burn (blank: FF) with bit 1 for the protection.
    static bool isReadProtected(const VexaBytes& cfg0)
    {
        return !cfg0.empty() && cfg0[0] != 0xFF && (cfg0[0] & 0x02) != 0;
    }

private:
    VexaFunResult runOne(int cmd, const VexaFunParams& params);
    VexaFunResult deleteProject(int project_id);
    VexaFunResult setOffline(const VexaFunParams& params);
    VexaFunResult getOffline(int project_id);
    VexaFunResult readOtp();
    VexaFunResult readArea(const char* title_key, int chip_fun);
    VexaFunResult readChipId();
    // The numbered title that begins a new log, then the project line: `all_key` for project 0,
    // else `id_key` with the number in place of %d.
    void projectTitle(const char* title_key, const char* all_key, const char* id_key, int project_id);
    // Fills the failed result's cause (`cause_key`, or what its failed exchange `link` came to; a
    // refused chip read asks for the chip state) and writes it to the log.
    void failCause(VexaFunResult& out, const char* step_key, const LinkFailure& link, const char* cause_key = nullptr,
                   bool chip = false);
    // The failed result's failure and its texts, and the cause's line in the log.
    void failWith(VexaFunResult& out, const Failure& failure);

    VexaDevice& m_vexa;
    WorkerGuard& m_guard;
    LogWriter m_log;
    VexaFunCallbacks m_cb;
    bool m_armed = false;
};
