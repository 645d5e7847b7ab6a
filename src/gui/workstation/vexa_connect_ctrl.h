// The programmer connection monitor. A background thread polls the programmer every `check_wait`
// seconds with the check command, reconnects when it stops answering, and paints the main
// window's status line from each answer (through the window's queued status signal).
//
// Workers that talk to the programmer bracket their work with setSuspend() / setContinue().
// setSuspend() returns only when no check is in flight, after draining stale input, so from its
// return until setContinue() no check command reaches the programmer.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

class MainDlg;

class VexaConnectCtrl : public QObject {
    Q_OBJECT
public:
    explicit VexaConnectCtrl(MainDlg* parent);
    ~VexaConnectCtrl() override;

    // Starts the polling thread with a pause of `takt` seconds after each check.
    // False (and nothing changes) when it runs already.
    bool startCheck(double takt = 0.4);
    // Asks the polling thread to end; with `wait` it also waits until it has ended.
    void stopCheck(bool wait = false);
    void setSuspend();
    void setContinue();
    bool isBusy() const { return run_state.load(); }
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

    bool clear_pj_flag = false;
    bool update_ret = false;

private:
    void checkRun();

    MainDlg* parent;
    std::atomic<bool> run_state{false};
    std::atomic<bool> stop_state{false};
    std::atomic<bool> suspend_state{false};
    std::atomic<double> check_wait{0.3};

    // Shown values, written by the polling thread and read by the interface thread.
    mutable std::mutex m_view_mutex;
    bool vexa_state = false;
    std::vector<int> vexa_version{1, 0, 4710, 4711};
    bool chip_state = false;
    int chip_check = 1;
    double chip_current = -1.0;

    // Held by the polling thread over one whole check (with reconnection); setSuspend waits on it.
    std::mutex m_check_mutex;
    std::thread m_thread;
};
