// The programmer connection monitor. A background thread polls the programmer every `check_wait`
// seconds with the check command, reconnects when it stops answering, and paints the main
// window's status line from each answer (through the window's queued status signal).
//
// Workers that talk to the programmer bracket their work with setSuspend() / setContinue().
// setSuspend() returns only when no check is in flight, after draining stale input, so from its
// return until setContinue() no check command reaches the programmer.
//
// Its second half (vexa_connect_ctrl_update.cpp) checks the firmware of a freshly opened
// programmer: one with another version list, one in its bootloader and one of another generation
// are offered the firmware the tool carries, which a worker thread writes while the update window
// shows the progress. A declined offer is not repeated while the same programmer stays connected.
#pragma once

#include "firmware/vexa_firmware_update.h"
#include "vexa/vexa_bytes.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class AppContext;
class MonitorHost;
class WorkerGuard;
struct FirmwareImage;

class VexaConnectCtrl : public QObject {
    Q_OBJECT
public:
    // `parent` is the window that shows the status line, boxes and the update window; its widget
    // becomes the monitor's QObject parent and its context the monitor's (the programmer in `vexa`).
    explicit VexaConnectCtrl(MonitorHost* parent);
    ~VexaConnectCtrl() override;

    // Starts the polling thread with a pause of `takt` seconds after each check.
    // False (and nothing changes) when it runs already.
    bool startCheck(double takt = 0.4);
    // Asks the polling thread to end; with `wait` it also waits until it has ended.
    void stopCheck(bool wait = false);
    void setSuspend();
    void setContinue();
    bool isBusy() const { return run_state.load(); }
    bool isSuspended() const { return suspend_state.load(); }
    bool isChipConnect() const;

    // One check with reconnection, and one check with its status view.
    void checkConnect();
    bool checkVexaConnnectAndView();
    // Stores the five values and repaints when any of them changed.
    void setVexaConnectView(bool state, const std::vector<int>& version, bool chip, int chip_ck = 1,
                            double current = -1.0);
    // Composes the status line from the stored values and sends it to the main window.
    void reflashStatusView();
    static QString getChipCurrentViewStr(double current);
    // " (V:2.0026.4710.4711) " for [2, 26, 4710, 4711].
    static QString getVersionViewStr(const std::vector<int>& version);

    // The check command's parameter byte: bit 7 English, bits 0-6 the connection rate index.
    quint8 checkParam() const;

    // ---- Firmware check and update (vexa_connect_ctrl_update.cpp) ----
    // The application image of the firmware file; empty when the file cannot be read.
    VexaBytes getVexaAppDatas() const;
    // The bootloader's answer for that image: 0 no valid answer, 1 it holds it, 2 another one.
    int checkVexaApp();
    // Monitor thread, right after a fresh open: compare the versions and offer the update.
    void vexaObjCheckVersionAndUpdate();
    void vexaBootloaderCheckAndUpdate();
    void vexaOtherVersionCheckAndUpdate();
    // Interface thread: the operator's answer to an offer.
    void vexaUpdateCallBack(bool en);
    void vexaUpdateFromBootloaderCallBack(bool en);
    // Interface thread: start the worker of an update from the application / from the bootloader.
    void startUpdate();
    void startBootUpdate();
    // Interface thread: the end of the flow once the result box has closed.
    void updateOverCallBack(bool en);
    bool isUpdating() const { return update_running.load(); }

    // The firmware file (default: the shipped resource).
    void setFirmwareFile(const QString& path);
    QString firmwareFile() const;
    void setFirmwareTiming(const VexaFirmwareTiming& timing);
    // What opens the user guide after a failed update (default: the main window's seeHelpDoc).
    void setHelpDocOpener(std::function<void()> opener);
    // The guard of the workers that use the programmer (the download dialog's): an update waits
    // until a download or programmer function that is still running has ended, and holds the guard
    // while it writes, so nothing else starts meanwhile. Set once, before the monitor starts.
    void setWorkerGuard(WorkerGuard* guard) { worker_guard = guard; }

    // Set when the programmer just found came from its bootloader or is of another generation:
    // a successful update then asks whether to reset its project storage.
    std::atomic<bool> clear_pj_flag{false};
    std::atomic<bool> update_ret{false};

signals:
    // A chip was put in (true) or taken out (false), as a check saw it. Sent from the polling thread.
    void chip_presence_changed(bool present);

private:
    void checkRun();
    // Offers the update with the text of `key`; `bootloader` picks the flow that starts there.
    void promptUpdate(const char* key, bool bootloader);
    // The offer's second line: from the programmer's firmware to the one the tool carries.
    QString offerVersions(bool bootloader) const;
    // The text of `key` in the current language.
    QString text(const char* key) const;
    void answerOffer(bool en, bool from_bootloader);
    void startWorker(bool from_bootloader);
    void runUpdate(bool from_bootloader);
    // Waits for the worker guard; false when the update was stopped meanwhile.
    bool takeWorkerGuard();
    void showUpdateResult(const FirmwareUpdateResult& result, const FirmwareImage& image);
    // Ends a running update at its next wait and joins the worker.
    void stopUpdate();

    MonitorHost* parent;
    AppContext& app;
    std::atomic<bool> run_state{false};
    std::atomic<bool> stop_state{false};
    std::atomic<bool> suspend_state{false};
    std::atomic<double> check_wait{0.3};

    // Shown values, written by the polling thread and read by the interface thread.
    mutable std::mutex m_view_mutex;
    bool vexa_state = false;
    // The open programmer shares its serial number with another one: the warning shown with it.
    QString serial_warning;
    std::vector<int> vexa_version{1, 0, 4710, 4711};
    bool chip_state = false;
    int chip_check = 1;
    double chip_current = -1.0;

    // Held by the polling thread over one whole check (with reconnection); setSuspend waits on it.
    std::mutex m_check_mutex;
    std::thread m_thread;
    std::atomic<std::thread::id> m_poll_thread_id{};

    // Kind of the programmer opened by the last search (1 application, 2 bootloader, 3 other).
    std::atomic<int> open_kind{0};
    // The operator declined the offer for the programmer that is open now.
    std::atomic<bool> declined_open{false};

    mutable std::mutex m_update_mutex;
    QString firmware_file;                 // guarded by m_update_mutex; empty: the resource
    VexaFirmwareTiming firmware_timing;    // guarded by m_update_mutex
    std::function<void()> help_doc_opener; // interface thread
    VexaFirmwareUpdate* running_update = nullptr; // guarded by m_update_mutex
    bool update_stop = false;                     // guarded by m_update_mutex
    WorkerGuard* worker_guard = nullptr;
    std::atomic<bool> update_running{false};
    std::thread m_update_thread;
};
