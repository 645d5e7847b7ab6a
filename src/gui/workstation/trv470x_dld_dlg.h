// The download dialog: the one working page of the main window. It carries the form
// Ui::trv470xDldFace, owns the controllers in their places, runs their four set-up passes,
// carries the five signals through which worker threads reach the widgets, locks groups of
// widgets while a worker runs, and unlocks the hidden chip-function page after a password.
// Controllers see it only through DldPage (dld_page.h, which also explains how to add one), the
// menu bar through MenuPage; it sees the window that holds it only through PageHost.
#pragma once

#include "menu/menu_page.h"
#include "workstation/dld_page.h"

#include "download/worker_guard.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <array>
#include <memory>
#include <optional>

class AppContext;
class PageHost;
class PasswordInputDlg;

class Trv470xDldDlg : public QDialog, public DldPage, public MenuPage {
    Q_OBJECT
public:
    enum class Build {
        Controllers,  // every controller that exists, in its place
        BareForm,     // the form and the page's services only; a test places what it drives
    };

    // `app` is the window's application context. `host` may be nullptr (tests): then no menu is
    // locked, there is no monitor, and message boxes go straight to the installed Desktop. The
    // host's widget is the page's parent.
    Trv470xDldDlg(AppContext& app, PageHost* host, Build build = Build::Controllers);
    ~Trv470xDldDlg() override;

    // Once only; later calls return at once. initFaceWidget, initFaceConfig, reflashFaceView,
    // initFaceView, in that order.
    void initFace();
    void initFaceWidget();
    void initFaceConfig();
    // After a language switch: when the setting language_mode differs from the language last
    // applied, every controller relabels itself; otherwise nothing happens.
    void reflashFaceView();
    void initFaceView();
    // ---- MenuPage ----
    // After the current chip changed (chip menu, configuration-mode panel).
    void reflashChangeChipType() override;
    // After a chip chosen in the chip menu, once reflashChangeChipType ran.
    void checkChipSwitch() override;
    // Ends a running job (the configuration-mode panel goes back to the custom mode).
    void leaveJob() override;
    // The connection monitor saw the chip come or go (slot of its chip_presence_changed): under
    // a job with the start on insertion, it may start the next burn.
    void chipPresence(bool present);

    // Puts `ctrl` in `place` (the page takes it over; one already there is deleted).
    void setCtrl(Place place, DldPageCtrl* ctrl);
    // The window goes away: a running download is stopped, and the download and function
    // workers are waited for, so no worker reaches the page or the programmer afterwards.
    void stopWorkers();

    // ---- DldPage ----
    AppContext& context() override { return m_app; }
    Ui::trv470xDldFace& face() override { return *ui; }
    QWidget* pageWidget() override { return this; }
    DldPageCtrl* ctrl(Place place) const override;
    LogCtrl* logCtrl() const override;
    int cfgMode() const override;
    QString getTempDir() const override { return temp_dir; }
    void setTempDir(const QString& path, bool file = false) override;
    WorkerGuard& workerGuard() override { return m_guard; }
    bool jobLocked() const override;
    void askSupervisor(const QString& what, const std::function<void()>& action) override;
    void setChipEditEnable(bool en) override;
    void sendChipUpdateView(const QString& name) override;
    void sendToLogView(const QString& txt, bool clear = false) override;
    void sendProgressView(int max_value, int value = 0) override;
    void sendFaceEnableMeg(bool en, int mode) override;
    void sendDldOverMeg(bool result) override;
    void sendRollCodeMeg(const QString& txt) override;
    void suspendMonitor() override;
    void continueMonitor() override;
    bool showMessage(const QString& title, int mode, int icon, const QString& txt,
                     const QString& meg = QString()) override;
    void queueMessage(const QString& title, int mode, int icon, const QString& txt, const QString& meg = QString(),
                      const std::function<void(bool)>& callback = nullptr) override;

    // ---- slots of the signals (interface thread) ----
    // Empties the pane when `clear`, then appends `txt` as a new HTML paragraph.
    void printLogView(const QString& txt, bool clear);
    // Sets the bar to value * 100 / max_value percent (0 when either is 0 or less). False, and
    // the bar untouched, when that is the percentage shown already.
    bool setProgressView(int max_value, int value);
    // Locks (en false) or unlocks the widgets of `mode` (DldPage::FaceMode).
    void setFaceEnable(bool en, int mode);
    // The callback of the password dialog: true unlocks the chip-function page for the run.
    void setFunCtrlView(bool ok);

    bool eventFilter(QObject* obj, QEvent* event) override;

    // The page is part of the main window, never a window of its own: Escape, accept, reject and
    // close leave it where it is (a download in progress stays in sight).
    void done(int r) override;

    // The language applied last by reflashFaceView, the percentage on the bar, the open
    // password dialog (nullptr when none).
    std::optional<int> appliedLanguage() const { return language; }
    std::optional<int> progressPercent() const { return progress_percent; }
    PasswordInputDlg* passwordDlg() const;

    // ---- the page's height ----
    // The height of `lines` lines of the log (the tallest kind, a numbered step) in the pane.
    int logLinesHeight(int lines) const;
    // The least height the page needs in the tallest state it can reach from here (the job
    // strip shown); the window takes at least this, so that it never grows while it works.
    int tallestMinimumHeight() const;

signals:
    void log_updated(const QString& html, bool clear);
    void progress_updated(int max_value, int value);
    void face_enabled(bool en, int mode);
    void dld_over_updated(bool result);
    void roll_code_updated(const QString& txt);

protected:
    QObject* ctrlObject(Place place) const override;
    void closeEvent(QCloseEvent* event) override;

private:
    void createCtrls();
    // The log's least height: eight lines, and the production panel's room while another tab shows.
    void fitLogToTabs();
    // The password dialog; `call` gets true on a match. Nothing when one is open. Its title names
    // the supervisor's password, `prompt` the action it guards. With an `action` it is the
    // supervisor's gate for that action, else the hidden page's password. A store with users asks
    // a supervisor's name and password instead, and its audit row names `object`.
    void openPasswordDlg(const QString& prompt, const std::function<void(bool)>& call, bool modal = false,
                         const QString& action = QString(), const QString& object = QString());

    std::unique_ptr<Ui::trv470xDldFace> ui;
    AppContext& m_app;
    PageHost* m_host = nullptr;
    std::array<DldPageCtrl*, PLACE_COUNT> m_ctrls{};
    QString temp_dir;
    std::optional<int> language;
    std::optional<int> progress_percent;
    bool m_init = false;
    QPointer<PasswordInputDlg> m_password_dlg;
    WorkerGuard m_guard;
};
