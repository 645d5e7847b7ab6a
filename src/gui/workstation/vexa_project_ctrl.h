// VexaProjectCtrl: the programmer box of the download dialog ("VEXA Control") and the functions
// of the hidden chip-function page. It deletes projects stored in the programmer (one, or all
// for number 0), sets and reads their offline limits, and reads the chip's memories back as a
// hex dump in the log, offering to save the program memory (OTP) as a ".bin" file.
//
// Each function runs with the programmer-function engine on the worker thread `fun_thread`
// while the monitor is suspended and the programmer box and the download button are locked.
// It starts only when the page's worker guard is free: while a download (or a stopped download
// still inside a device call) or another function holds the programmer, a start is refused.
// Questions and file dialogs stay on the interface thread.
#pragma once

#include "workstation/dld_log_view.h"
#include "workstation/dld_page_ctrl.h"

#include "download/vexa_fun_engine.h"

#include <QByteArray>
#include <QString>

#include <thread>

class VexaProjectCtrl : public DldPageCtrl {
    Q_OBJECT
public:
    explicit VexaProjectCtrl(DldPage& page);
    ~VexaProjectCtrl() override;

    // ---- set-up passes ----
    // The filtering combo box in place of the project number box.
    void initFaceWidget() override;
    // project_id and set_offline_times from the settings; no password.
    void initFaceConfig() override;
    // Box title, labels and button texts.
    void reflashFaceView() override;
    // Numbers 0 to 20 in the project box; the state shown with the handlers muted; the buttons.
    void initFaceView() override;

    // ---- handlers ----
    void projectIdComboBoxChanged(int idx);
    // Asks, then deletes project `project_id` (0: all).
    void deleteProjectButtonClicked();
    // A whole number 0..9999999 is taken; anything else loses its last character again.
    void setOfflineTimesLineEditChanged(const QString& txt);
    // An empty count edit shows the count again.
    void setOfflineTimesLineEditFinished();
    // At most 8 bytes in UTF-8; a longer text goes back to the last accepted one.
    void setOfflinePasswordLineEditChanged(const QString& txt);
    // Warns about an empty password, else sets the offline limits.
    void setOfflineButtonClicked();
    void getOfflineButtonClicked();

    // Starts function `cmd` (VexaFunEngine codes) on fun_thread; false when the programmer is taken.
    bool startFun(int cmd);
    // The answer to the save question (interface thread): with true, the save dialog for `datas`.
    void saveDatasAnswer(bool yes, const QByteArray& datas);
    // Waits for a running function (the window goes away).
    void endWorker();

    int projectId() const { return project_id; }
    quint32 offlineTimes() const { return set_offl_times; }
    QString offlineKey() const { return set_offl_key; }
    QByteArray saveDatas() const { return save_datas; }
    QString saveFilePath() const { return save_file_path; }

    // Interface thread, after a function: a failure shows "Failure!" and its cause in the big
    // result label.
    void showFunResult(bool ok, const QString& reason);

private:
    // The delete and the offline write themselves, once the supervisor agreed (under a job).
    void deleteProjectNow();
    void setOfflineNow();
    // fun_thread
    void runFun(int cmd, const VexaFunParams& params);
    void setOfflineTimesLineEditView(quint32 times);
    void setOfflinePasswordLineEditView(const QString& key);
    void attach(bool en);

    DldLogView m_log;
    VexaFunEngine m_engine;
    std::thread m_thread;

    int project_id = 0;
    quint32 set_offl_times = 100;
    QString set_offl_key;
    QByteArray save_datas;
    QString save_file_path;
};
