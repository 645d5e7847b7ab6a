// The main window: hosts the download dialog, owns the status bar and the connection monitor,
// and is the one way in which any thread shows a message box or a status text. It is where the
// window's parts are put together: each part sees it only through the small interface of what
// that part needs (PageHost, MenuHost, MonitorHost, ToolUpdater), never through this header.
#pragma once

#include "menu/menu_host.h"
#include "update/tool_updater.h"
#include "update/update_shell.h"
#include "workstation/monitor_host.h"
#include "workstation/page_host.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace Ui {
class MainWindow;
}
class QLabel;
class QPushButton;
class QStackedWidget;
class MenuCtrl;
class VexaConnectCtrl;
class GangCtrl;
class Trv470xDldDlg;
class LoadWaitDlg;
class UpdateDlg;
class versionUpdateDlg;
class QThread;
class AppContext;
class LanguageControl;

class StationLogin;

class MainDlg : public QMainWindow, public PageHost, public MenuHost, public MonitorHost, public ToolUpdater {
    Q_OBJECT
public:
    // `app` is the application context the window and all its parts share; it outlives the window.
    explicit MainDlg(AppContext& app, QWidget* parent = nullptr);
    ~MainDlg() override;

    // Shows the window, still empty, and the splash; the interface is built when loading is over.
    void show();

    // Interface thread only: a modal message box; true when the operator accepted.
    // mode 0: OK; 1: Yes/No; 2: OK/Cancel; other values behave as 0.
    // icon: 0 none, 1 information, 2 warning, 3 critical, 4 question.
    bool setMessageView(const QString& title, int mode = 1, int icon = 0, const QString& txt = QString(),
                        const QString& meg = QString(), const MessageCallback& callback = nullptr,
                        QWidget* parent = nullptr) override;
    // Any thread: queues a message box; the callback (if any) runs on the interface thread.
    void setToMessageView(const QString& title, int mode, int icon, const QString& txt,
                          const QString& meg = QString(), const MessageCallback& callback = nullptr,
                          QWidget* parent = nullptr) override;
    QWidget* hostWidget() override { return this; }
    AppContext& context() override { return app; }

    // Any thread: the status line shows `txt` (rich text allowed).
    void sendStatusView(const QString& txt) override;
    void setStatusView(const QString& txt, const QColor& color = Qt::black, int size = 3, bool bold = false);
    // Any thread: the Chip menu shows `name` as the current chip.
    void sendChipUpdateView(const QString& name) override;
    // The menus as the working page locks them (MenuCtrl::setEnable, setChipEditEnable).
    void setMenusEnabled(bool en) override;
    void setChipEditEnable(bool en) override;

    void setConRate(int rate) override;
    int conRate() const override { return con_rate; }

    // Repaints every text after a language switch.
    void reflashFaceView() override;

    // Window geometry: first pass half the screen, second pass at least 5:3 within the screen
    // (its free part, less the window's frame), tall enough for every state (placeOn).
    void resetCenterView(bool first);
    // The pure rule behind resetCenterView, for a screen rectangle and the current window size:
    // never larger than the screen.
    static QRect centerGeometry(const QRect& screen, const QSize& current, bool first);
    // The second pass on a screen whose free part for the window (without its frame) is
    // `available`: the window's least height becomes the tallest its page can need
    // (Trv470xDldDlg::tallestMinimumHeight), so it never grows while it works, and it is
    // centred at that height at least.
    void placeOn(const QRect& available);
    // That least height of the whole window.
    int tallestHeight() const;

    // The settings file in the working folder.
    static QString settingsFilePath();

    // Opens the user guide of the current language (the Help menu's entry).
    void seeHelpDoc() override;

    // The update window (download of a new tool version, programmer firmware update). Every call
    // below may come from any thread; calls made by one thread take effect on the interface thread
    // in the order made and act on the window created last (ignored when none is open).
    //
    // Creates and shows a new window whose message is `title` and whose progress text is `meg`.
    // Called from a worker thread it returns once the window is shown (true), or false when the
    // interface thread has not shown it within `wait_ms` (the window is then still shown later).
    bool sendUpdateDlgView(const QString& title, const QString& meg, int wait_ms = 5000) override;
    void sendUpdateDlgMeg(const QString& txt) override;
    void sendUpdateDlgProgressMeg(const QString& txt) override;
    void sendUpdateDlgProgressBar(qint64 max_val, qint64 idx_val) override;
    // Progress text "<size> MB Have downloaded:<idx> MB " (three decimals) and the bar at idx/size.
    void setUpdateDlgProgressView(qint64 size, qint64 idx);
    void setUpdateDlgClose() override;
    // The progress text of setUpdateDlgProgressView.
    static QString updateProgressText(const LanguageControl& lang, qint64 size, qint64 idx);
    // The window created last while it is open; interface thread only.
    UpdateDlg* updateDlg() const;

    // ---- the tool's own update ----
    // Receives (ok, path of the saved archive, self mode) on the update thread.
    using UpdateResultFn = ToolUpdater::UpdateResultFn;
    // Interface thread: downloads `dld_url` (when not empty it replaces update_dld_url, and
    // `dld_version`, the version the server announced for it, replaces update_dld_version) on
    // the thread "update_thread", then calls `ret_call_back`. False (and nothing started) while
    // an update or download is still running.
    bool startUpdate(bool only_dld = false, const QString& dld_url = QString(), UpdateResultFn ret_call_back = nullptr,
                     int dld_version = -1) override;
    // The end of an update's download (update thread): unpacks and verifies the archive (its
    // signed manifest must carry the announced version, newer than this tool's), then asks
    // whether to delete the old version (self modes 1 and 2) and starts the new one.
    void checkUpdateDownloadResult(bool ok, const QString& path, int mode) override;
    // Interface thread: starts the new program, with `en` the deletion of the old one, and
    // closes the tool without writing the settings.
    void setDelSelfAndRunNew(bool en = false);
    // Interface thread: the hint of a newer version, as the start-up check shows it.
    void setServerVersionFound(int version, const QString& url, const QString& description);
    // Interface thread: the question of the hint button.
    void askVersionUpdate();
    // Interface thread: opens the Help menu's Check Update dialog (it deletes itself when closed).
    versionUpdateDlg* showCheckUpdateDlg();
    void openCheckUpdate() override { showCheckUpdateDlg(); }
    QPushButton* updateHintButton() const { return updateHintBt; }
    bool isUpdateRunning() const;
    // True once the start-up check has ended (its finding, if any, is then queued for the window).
    bool isUpdateCheckFinished() const;
    // The hint's text for a server version, in the current language.
    QString updateHintText(int version) const;
    // The question's main text for a server version and its description.
    QString versionUpdateQuestion(int version, const QString& description) const;
    // True when `program` is `target` or lies inside it (the old tool's file or folder).
    static bool isInsidePath(const QString& program, const QString& target);

    // What the update asks of the desktop; tests replace it.
    UpdateShell update_shell = UpdateShell::system();
    UpdateShell& updateShell() override { return update_shell; }

    VexaConnectCtrl* connectCtrl() const { return vexa_connect_ctrl; }
    void suspendMonitor() override;
    void continueMonitor() override;
    MenuCtrl* menuCtrl() const { return menu_ctrl; }
    Trv470xDldDlg* dldDlg() const { return trv470x; }
    // Gang programming: the job strip's gang view button and the view.
    GangCtrl* gangCtrl() const { return gang_ctrl; }
    MenuPage* menuPage() override;
    QLabel* statusLine() const { return statusLabel; }
    StationLogin* stationLogin() const { return station_login; }
    bool isViewReady() const { return m_view_ready; }

    bool save_config = true;
    QString update_dld_url;
    int update_dld_version = -1;
    QString new_version;

signals:
    void message_box_view(const QString& title, int mode, int icon, const QString& txt, const QString& meg,
                          const MessageCallback& callback, QWidget* parent);
    void update_dlg_view(const QString& title, const QString& message);
    void status_view(const QString& text);
    void menu_chip_view(const QString& name);
    void update_v_view();
    // Emitted once the interface is built (end of runView).
    void view_ready();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void loadWait();
    void runView();
    void waitView();
    // A settings file that could not be read: keeps it aside and tells the operator once.
    void announceDamagedSettings();
    void startCheckUpdate();
    void setUpdateDlgView(const QString& title, const QString& message);
    // Runs `fn` with the open update window on the interface thread, queued in call order.
    void withUpdateDlg(std::function<void(UpdateDlg*)> fn);
    void updateHintClicked();
    void refreshUpdateHint();
    void stopBackground();
    void checkUpdate();
    void versionUpdate(bool only_dld, const QString& dld_url, const UpdateResultFn& ret_call_back);
    void stopUpdateThreads();

    AppContext& app;
    std::unique_ptr<Ui::MainWindow> ui;
    std::atomic<int> con_rate{0};  // read by the monitor thread
    MenuCtrl* menu_ctrl = nullptr;
    QLabel* statusLabel = nullptr;
    QPushButton* updateHintBt = nullptr;
    VexaConnectCtrl* vexa_connect_ctrl = nullptr;
    QStackedWidget* stackWidget = nullptr;
    Trv470xDldDlg* trv470x = nullptr;
    GangCtrl* gang_ctrl = nullptr;
    StationLogin* station_login = nullptr;
    LoadWaitDlg* loading_dlg = nullptr;
    QPointer<UpdateDlg> update_dlg;
    // The start-up check's findings (interface thread).
    int m_server_version = -1;
    QString m_update_desc;
    QThread* m_check_thread = nullptr;   // "checkUpdate"
    QThread* m_update_thread = nullptr;  // "update_thread"
    std::atomic<bool> m_update_stop{false};
    int m_running_update_version = -1;  // written before "update_thread" starts, read by it
    bool m_view_ready = false;
    bool m_closed = false;
};
