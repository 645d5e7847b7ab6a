// The Help menu's Check Update dialog: asks the update server on a thread of its own, shows the
// current and the server version with the description, and offers a plain download of the
// server's archive or the update to it (both run by the main window).
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include <atomic>
#include <memory>

namespace Ui {
class versionUpdate;
}
class AppContext;
class ToolUpdater;
class QThread;
struct ToolConfig;

class versionUpdateDlg : public QDialog {
    Q_OBJECT
public:
    // Deletes itself when closed. `updater` (the main window) runs the download and the
    // update; its widget is the dialog's parent.
    explicit versionUpdateDlg(ToolUpdater* updater);
    ~versionUpdateDlg() override;

    // Labels and shows the dialog, then starts the check (thread "checkVersionUpdate"); without
    // a configured server it says where one is set and asks nothing.
    void show();

    // The result of the check, on the interface thread.
    void setCheckUpdateResult(bool ok, int version, const QString& url, const QString& description);
    // Download and Update buttons.
    void setDownload();
    void setUpdate();
    // The end of a plain download, on the update thread: closes the update window, shows the
    // archive in the file manager and puts the result into the dialog `dlg` if it still exists.
    static void checkDownloadResult(ToolUpdater* updater, const QPointer<versionUpdateDlg>& dlg, bool ok,
                                    const QString& path, int mode);

    // The dialog's own text of the check's result (ok, current and server versions, description).
    QString versionInfoText(int version, const QString& description) const;

signals:
    void check_update_meg_view(const QString& text);
    void version_info_view(const QString& text);
    void check_update_ret(bool ok, int version, const QString& url, const QString& description);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void checkUpdate(const ToolConfig& config);
    void stopCheck();

    std::unique_ptr<Ui::versionUpdate> ui;
    ToolUpdater* m_updater;
    AppContext& app;
    QString m_url;
    int m_version = -1;
    QThread* m_check_thread = nullptr;
    std::atomic<bool> m_stop{false};
};
