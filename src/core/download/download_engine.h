// One download of a project: store it in the programmer and/or burn it into the chip, in the
// project's download mode (0 programmer then chip, 1 programmer only, 2 chip only from the
// computer). The whole sequence lives here, without widgets: the window runs it on its download
// thread and the command line in its production loop.
//
// Reporting: log lines through a DldLog, progress and the monitor's suspend and continue through
// callbacks, all called on the worker's thread; the end result is the return value of
// downloadRun(). The engine never changes the project: the serial it writes comes with the call,
// and the serial the chip got comes back in the result.
//
// Use: startDownload() on the starting thread (it takes the programmer's worker guard), then
// downloadRun() once on the worker's thread (it gives the guard back when it returns).
// stopDownload() may come from any thread; the worker then leaves after its current device call,
// writes no final line and sends nothing more. One exception: once the programmer has started
// burning a chip by itself (mode 0) it burns on whatever the computer does, so the worker still
// reads its reports to the end (without log lines) to learn what became of the chip. After a stop
// the worker adds one line saying so (burned with its serial, not burned, or unknown).
//
// A failed download says why: the step and what the tool knows (the programmer's answer or its
// silence, the programmer gone, no chip, the wrong chip), in the result and as one log line.
//
// What became of the chip: once a command that can make the programmer write the chip has been
// sent (the start of the programmer's own burn and each of its reports; the configuration, start,
// rolling code, program data and finish of a burn from the computer), only an explicit refusal by
// the programmer says that nothing was written. A reply lost, short, garbled, of another command
// or too late, or the programmer gone, leaves the chip uncertain, so its serial is never given
// back. In mode 0 the programmer burns its own copy of the rolling code: right before its burn
// starts the tool reads that copy back and does not start on a difference.
#pragma once

#include "download/download_checks.h"
#include "download/failure_cause.h"
#include "download/log_writer.h"
#include "vexa/vexa_bytes.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

class LanguageControl;
class ProjectImage;
class VexaDevice;
class WorkerGuard;
struct LinkFailure;
struct StartChipResult;

struct DownloadCallbacks {
    std::function<void(int max_value, int value)> progress;
    std::function<void()> suspend_monitor;
    std::function<void()> continue_monitor;
    // The download's log has begun (its first line is written): what the caller has to say about
    // this download goes here, before its steps.
    std::function<void()> log_started;
};

// The rolling code one download writes (into the programmer's copy or the chip): a serial the
// store reserved, as one number and as the bytes and text of the project's rolling code.
struct DownloadSerial {
    bool has = false;   // false: the project's own rolling code is written
    quint64 value = 0;  // the units most significant first
    QByteArray bytes;   // as the chip receives it: the units in the chip's byte order
    QString text;       // as the rolling-code field and the log show it ("0000 0000 0010")
    QString form;       // as people read it ("000123"), for a series the store defines; else ""
    // The unit's own data beside its serial (a burn from the computer only): blocks at program
    // memory words of their own, sent with the program and read back by the verify. Its bytes
    // never reach the log.
    struct Block {
        quint32 addr = 0;  // in words
        QByteArray bytes;
    };
    std::vector<Block> data;
};

struct DownloadResult {
    bool ok = false;           // "Download successfully!"
    bool stopped = false;      // stopped by stopDownload(): no final line was written
    bool chip_burned = false;  // a chip was programmed completely (modes 0 and 2)
    QString roll_data;         // rolling code written into the chip as the log shows it; "" when none
    // The same rolling code as one number (units most significant first), as the programmer
    // reported it (a burn from its copy) or took it (a burn from the computer); none when no
    // rolling code was written or the report is not one of the project's length.
    std::optional<quint64> serial;
    quint32 pg_crc = 0;        // program checksum of the project
    double seconds = 0.0;      // time from the start of the worker to its final line
    // What became of the chip, whatever the result: nothing was written to it, it holds the
    // project (and the serial in roll_data), or it may hold part of it (the write began and the
    // end was not confirmed). A serial may be given back only for ChipWrite::None.
    enum class ChipWrite { None, Written, Uncertain };
    ChipWrite chip_write = ChipWrite::None;
    // Why a download failed: the step, what its exchange with the programmer came to and the
    // cause; nothing on success. `reason` and `reason_text` are made from it: a short, stable
    // English phrase for records and JSON ("no chip", "not blank", "verify mismatch at 0x07FC",
    // ...) and the same cause in the operator's language for the log and the window.
    Failure failure;
    QString reason;
    QString reason_text;
};

class DownloadEngine {
public:
    static constexpr int ERASE_TIMEOUT_MS = 5000;
    static constexpr int STOP_SETTLE_MS = 300;
    static constexpr int BURN_REPORT_WAIT_MS = 2000;

    DownloadEngine(VexaDevice& vexa, const LanguageControl& language, WorkerGuard& guard);
    DownloadEngine(const DownloadEngine&) = delete;
    DownloadEngine& operator=(const DownloadEngine&) = delete;

    // Set before startDownload(); not while a worker runs.
    void setLog(DldLog* log) { m_log.setLog(log); }
    void setCallbacks(const DownloadCallbacks& callbacks) { m_cb = callbacks; }
    // The blank check before and the verify after a burn that writes a chip (modes 0 and 2).
    void setChecks(const DownloadChecks& checks) { m_checks = checks; }
    const DownloadChecks& checks() const { return m_checks; }
    // How long the burn start's result and each report of a chip burn are waited for.
    void setBurnReportWaitMs(int ms) { m_report_ms = ms; }

    // Takes the worker guard and lets the worker go on; false (nothing changes) while another
    // worker uses the programmer.
    bool startDownload();
    // Stop request: the worker may not go on, the device's stop signal ends a block transfer at
    // its next packet; after 0.3 s the numbered "Stop" line. False when no download was running.
    bool stopDownload();
    // The worker may go on (started and neither stopped nor ended).
    bool isRunning() const { return dld_run_state.load(); }
    // The whole sequence on `project`, writing `serial` as its rolling code (without one, the
    // project's own); returns at once with a failed result when not started.
    DownloadResult downloadRun(const ProjectImage& project, const DownloadSerial& serial = DownloadSerial());
    // Instead of downloadRun() after startDownload(), on the worker's thread: nothing runs and the
    // worker guard is given back (the serial store refused the burn, for instance).
    void abandonStart();

    // The three configuration bytes: factory ID (little-endian), reset-time byte.
    static VexaBytes configBytes(const ProjectImage& project);
    // A rolling code reported as bytes, shown in words of `width` bytes in the chip's byte order:
    // " 0001 0002"; "" when the regrouping fails.
    static QString rollWordsText(const VexaBytes& bytes, int width, const QString& endian);

private:
    bool go() const { return dld_run_state.load(); }
    bool runToVexa(bool burn);
    bool runChipOnly();
    void dldCallBack(int pj_pg_idx, int pg_size, int pg_idx);

    // Steps: each writes its title and result lines and makes its device calls.
    int dldToVexaCheck();
    bool dldProjectProgramToVexa();
    bool dldProjectToVexaOver();
    bool dldProjectConfigToVexa();
    bool dldProjectRollCodeToVexa();
    bool dldProjectOfflineToVexa();
    bool startProjectToChipFromVexa();
    // Reads the programmer's copy of the rolling code and compares it with this burn's serial;
    // false with the cause when it differs or cannot be read.
    bool programmerRollIsReserved();
    // A report that came in place of the start result and is the programmer's rolling-code
    // report with this burn's serial: the programmer burns. Noted with that serial.
    void noteBurnUnderWay(const VexaBytes& report);
    // The words of a rolling code in the project's chip order, as the log shows them.
    QString rollWords(const VexaBytes& code) const;
    // A rolling code the chip got as one number; none when it is not of the project's length.
    std::optional<quint64> serialOf(const VexaBytes& code) const;
    bool dldRollCodeToChipFromVexa();
    bool dldProjectToChipFromVexa();
    bool dldToChipFromVexaOver();
    // Mode 0, after the programmer's burn: the unit's own data from the computer, in a stream of
    // its blocks alone that leaves the configuration words as the programmer wrote them.
    bool dldUnitDataToChipFromPc();
    bool startProjectToChipFromPc();
    bool dldRollCodeTochipFromPc();
    bool dldProjectToChipFromPc();
    bool dldToChipFromPcOver();

    // The checks around the chip write (download_engine_checks.cpp). The blank check reads the
    // program range the project writes, the rolling-code range (program memory) and the
    // configuration words the burn sets; the verify reads the program range and the rolling code
    // back and compares them with the image and the serial of this burn.
    bool blankCheck();
    bool verifyChip();
    // Reads `len` bytes of a chip memory (CHIP_FUN_...) from byte `offset`, in pieces; false
    // with the step's cause when a read fails.
    bool readChip(int chip_fun, quint32 offset, quint32 len, VexaBytes& out, const char* step_key);

    void startLines(const StartChipResult& start);
    // The numbered title that begins a step.
    void stepTitle(const char* key);
    // A failed step: the cause given, or what its failed exchange (`link`) came to. A refusal
    // during a chip step is told apart from a chip taken out by asking for the chip state.
    void failStep(const char* step_key, const LinkFailure& link, const char* cause_key = nullptr,
                  bool chip_step = false);
    // A failed step of the chip write: its cause, and what that leaves of the chip.
    void chipStepFailed(const char* step_key, const LinkFailure& link);
    // A failed step that sent a command that can make the programmer write the chip: the chip is
    // not written only when the programmer refused explicitly (`cause_key`, the cause its answer
    // gave, or its failure byte); anything else leaves it uncertain.
    void writeStepFailed(const char* step_key, const LinkFailure& link, const char* cause_key);
    // The result's `reason` and `reason_text` from its failure.
    void setReason();
    void chipFateLine();
    void setRollCodeImageView(int area, qint64 addr, const QString& data_str, qint64 step = -1);
    QString resetTimeText() const;

    VexaDevice& m_vexa;
    WorkerGuard& m_guard;
    LogWriter m_log;
    DownloadCallbacks m_cb;
    DownloadChecks m_checks;
    int m_report_ms = BURN_REPORT_WAIT_MS;
    std::atomic<bool> dld_run_state{false};
    std::atomic<bool> m_armed{false};
    std::atomic<bool> m_stop_logged{false};  // the "Stop" line is written (the chip's line follows it)

    // State of the running download (worker thread only).
    const ProjectImage* m_pj = nullptr;
    DownloadResult m_result;
    bool m_chip_confirmed = false;  // the programmer confirmed a part of the chip write
    int m_progress_max = 0;         // the last progress the steps reported (0: none)
    int m_progress_value = 0;
    int m_chip_acks = 0;            // acknowledgement points reached in the program stream to the chip
    VexaBytes m_roll_bytes;         // the rolling code this burn writes
    QString m_roll_text;            // the same as the rolling-code field shows it
    QString m_roll_form;            // the serial as people read it (DownloadSerial::form)
    std::vector<DownloadSerial::Block> m_unit_data;  // this unit's own data (DownloadSerial::data)
};
