// DldProjectCtrl: the download button of the download dialog. A click checks the project
// (configuration-mode panel) and asks the window's station (a Station of one site on the
// window's programmer and this controller's download engine) for one burn of the current project,
// run on the station's worker thread `download_thread`; a click at least 2 s after the start
// stops it. A download that burns a chip takes its serial from the serial store there: reserved
// before the engine runs (a store that cannot be used stops the download before the chip is
// touched, with a box naming it), settled after it, and the rolling-code field then shows the
// next serial of the store. The station keeps its store connection open from chip to chip.
// The worker reaches the widgets only through the page's queued signals: the numbered log, the
// progress bar, the locking of the dialog, the end of the download (setDldOver) and each
// advanced rolling code (through the rolling-code panel).
//
// Button looks (state = running, light = the mouse is over it):
//   idle     "Download"         blue on cyan, green on light cyan under the mouse
//   running  "Downloading ..."  orange on cyan, "Stop" white on red under the mouse
//
// A stopped worker may still be inside a device call (an erase waits up to 5 s). Until it has
// left its last call the page's worker guard stays taken, so neither a download nor a programmer
// function can start; meanwhile the download button, the programmer box and the chip-function
// buttons are disabled, and they come back when the guard's idle call reaches this thread.
#pragma once

#include "workstation/dld_log_view.h"
#include "workstation/dld_page_ctrl.h"
#include "workstation/download_trigger.h"
#include "workstation/supervisor_prompt.h"

#include "download/download_engine.h"
#include "ledger/serial_ledger.h"
#include "ledger/store_wait.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

struct AuditEntry;
class PasswordInputDlg;
class QInputDialog;
class Station;
struct UnitBurnOutcome;
class SerialLedger;
struct SeriesKey;
class ProjectImage;

class DldProjectCtrl : public DldPageCtrl, public DownloadTrigger {
    Q_OBJECT
    Q_INTERFACES(DownloadTrigger)
public:
    // Seconds on a steady clock; tests put in their own.
    using Clock = std::function<double()>;

    // Results shown in the result label (dld_result_view).
    static constexpr int RESULT_NONE = 0;
    static constexpr int RESULT_SUCCESS = 1;
    static constexpr int RESULT_FAIL = 2;
    // A stopped download: the label says what became of the chip.
    static constexpr int RESULT_STOPPED = 3;
    // A stop click earlier than this after the start is ignored.
    static constexpr double STOP_LOCK_S = 2.0;

    explicit DldProjectCtrl(DldPage& page);
    ~DldProjectCtrl() override;

    // ---- set-up passes ----
    void initFaceConfig() override;
    // The button and the result label in the current language.
    void reflashFaceView() override;
    // Connects the button; the button receives hover events.
    void initFaceView() override;

    // Hover of the download button (the dialog hands the button's events here): a hover move
    // lights it, a hover leave puts the light out; both are handled. Other events pass on.
    bool eventFilter(QObject* obj, QEvent* event) override;
    void dldButtonView(bool state, bool light);
    void setDldResultView(int ret = RESULT_NONE);
    // The result label shows `ret` with `detail`: the cause beside "Failure!", or the chip's
    // fate after a stop. Also used by the programmer box for its failures.
    void showResult(int ret, const QString& detail = QString());
    QString resultDetail() const { return m_result_detail; }
    // What a stopped download left behind, in the operator's language; `chip_mode` false for a
    // download to the programmer only.
    QString stoppedChipText(const DownloadResult& r, bool chip_mode) const;
    // The cause shown beside "Failure!": "(no chip)"; "" without one.
    static QString failureDetail(const QString& reason_text);

    // Start or stop.
    void dldButtonClicked() override;
    // Locks (false) or unlocks the dialog for a download in the current configuration mode.
    void setFaceEnable(bool en);
    // The window's programmer stopped by itself: a supervisor starts it again before the next
    // burn (false: it stays stopped, the result area says why).
    bool releaseAlarm();
    // Before a locked job's first burn on a store with users: the job must be approved as it is
    // here (else the refusal says what differs), and the operator types the end of the image
    // checksum (unless the tool settings switch that off). Asked once per job and file.
    bool confirmJob();
    void showAlarm(const QString& reason);
    // The end of a download that was not stopped (slot of dld_over_updated).
    void setDldOver(bool result);
    // The end of a stopped download's worker: the log and the result label say what became of
    // the chip.
    void setStoppedOver(const DownloadResult& r, bool chip_mode);
    // Starts the worker on the current project; false when the programmer is taken.
    bool startDownload();
    // The stop request (0.3 s, then the numbered "Stop").
    bool stopDownload();
    // The window goes away: a running download is stopped and its worker joined.
    void endWorker();

    // A supervisor's leave (named on a store with users, else the shared password) to start a
    // site that stopped by itself again; `by` receives whose, for the audit row.
    bool siteRestartGranted(AuditEntry* by);
    // Why the window's programmer stopped by itself ("" it did not).
    QString siteAlarm() const;

    // The checksum question of confirmJob() while it is open (tests answer it).
    QInputDialog* checksumDialog() const { return m_checksum_dlg; }

    bool dldState() const override { return dld_state; }
    bool dldLight() const { return dld_light; }
    int dldResultView() const { return dld_result_view; }
    // A stopped worker still holds the programmer.
    bool isDraining() const { return m_draining; }
    // The supervisor's password dialog of a set-back while it is open (tests answer it).
    // The supervisor's dialog of a set-back or of taking a job to another store, while it is open.
    PasswordInputDlg* setBackDialog() const { return m_set_back_dlg; }
    void setClock(Clock clock) { m_clock = std::move(clock); }

signals:
    // A burn of a chip was settled in the serial store (its record row written, or the store
    // failed). Sent from the download thread.
    void unit_settled();
    // The serial store refused the reservation of a burn (nothing was burned): `busy` when its
    // time-out ran out while another station or program held it. Sent from the download thread.
    void store_refused(bool busy, const QString& error);
    // A reservation is being asked of the serial store (true) or has been answered (false).
    // Sent from the download thread.
    void store_waiting(bool waiting);

private:
    // Size in words and checksum of the current project's program (0 and 0 without one).
    struct ProgramFigures {
        quint32 size = 0;   // words
        quint32 bytes = 0;
        quint32 crc = 0;
    };
    ProgramFigures programFigures() const;
    // After the check before a start: when it read a changed program, the program panel shows
    // the new figures and the log's first lines will name the change.
    void noteProgramChange(const ProgramFigures& before);
    // Custom mode, before a download: a rolling code typed below where the serial store stands
    // may set the series back, once the operator confirms and the supervisor's password is
    // given; otherwise the store's serial is burned. The series continues past the serials the
    // store holds as burned, unless the supervisor frees them (offerFreeing). In either mode a
    // rolling code that shares words with another series of the product may start a series of
    // its own the same way; otherwise the download refuses.
    void offerSetBack();
    // Lists the burned serials from `from` up to where the set-back lets the series continue and
    // frees them when the supervisor confirms; true when they were freed.
    bool offerFreeing(SerialLedger& ledger, const SeriesKey& key, quint64 from, quint64 continues);
    // A locked job, before a download: the station's store must be the one the job burns in,
    // else a supervisor takes the job to it; false when the download must not start.
    bool checkJobStore();
    // The supervisor's dialog for `action` on `ledger`'s store (modal), its prompt naming the action by the
    // text key `what_key`; true when granted.
    bool supervisorGrants(const std::shared_ptr<SerialLedger>& ledger, const QString& store_error,
                          const QString& action, const char* what_key);
    // Asks the window's station for one burn of `project` (on its worker, the download_thread).
    // `config`: the tool settings as they were at the start.
    void downloadRun(ProjectImage* project, const ToolConfig& config);
    // The window's station: one site on the window's programmer and engine.
    void openStation();
    // download_thread: a burn that got its reservation ended.
    void burnEnded(const UnitBurnOutcome& burned);
    // download_thread: the cause shown beside "Failure!" when the download's end arrives.
    void setFailReason(const QString& reason_text);
    // download_thread: the serial the chip got, for the job's verdict when the end arrives.
    void setOverSerial(const QString& serial);
    // A line of the serial store in the log: a failure as a numbered line, a notice as a parameter.
    void ledgerLine(const QString& text, bool failure, bool clear);
    // download_thread: a wait for the serial store as it goes, on the result label as a banner.
    void storeWaitBanner(const StoreWaitTick& tick);
    // Interface thread, after each release of the worker guard.
    void workerIdle();
    // The widgets that start a programmer worker.
    void setProgrammerUsersEnabled(bool en);

    DldLogView m_log;
    DownloadEngine m_engine;
    std::unique_ptr<Station> m_station;  // made at the first download; ends before the engine
    // Each burn asked of the station: its project (the rolling-code field's) and whether it
    // burns a chip; the station's worker takes them in order (m_burn is the worker's).
    struct Burn {
        ProjectImage* project = nullptr;
        bool chip_mode = false;
    };
    std::mutex m_burns_mutex;
    std::deque<Burn> m_burns;
    Burn m_burn;
    QStringList m_burn_lines;    // the worker's: a store wait's lines before the chip
    QStringList m_burn_notices;  // the worker's: the store's notices before the chip
    bool m_burn_ran = false;     // the worker's: the chip has its reservation
    Clock m_clock;

    bool dld_state = false;
    bool dld_light = false;
    QInputDialog* m_checksum_dlg = nullptr;
    QString m_confirmed_job;  // the job file and checksum confirmed last ("" none)
    QString m_job_approval;   // the approval it burns under ("" none: a store without users)
    int dld_result_view = RESULT_NONE;
    double start_time = 0.0;
    bool m_draining = false;
    QString m_result_detail;
    // The cause of the last failed download, set by the worker before dld_over_updated.
    std::mutex m_reason_mutex;
    QString m_fail_reason;
    QString m_over_serial;
    PasswordInputDlg* m_set_back_dlg = nullptr;
    // The named supervisor of the last supervisorGrants (a store with users): the audit row of the
    // action it granted names them.
    std::optional<supervisor_prompt::NamedAuthority> m_named;
    QString m_set_back_note;  // written before the worker starts, read by it
    QStringList m_run_notices;  // the worker's: said when the download's log begins
};
