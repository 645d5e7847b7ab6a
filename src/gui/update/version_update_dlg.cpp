/*
 * Asks the update server for its version and lets the user fetch or install it. show() starts a
 * check thread that runs checkUpdate; its answer comes back through queued signals to
 * setCheckUpdateResult, which stores the address and version and enables the buttons. setDownload
 * and setUpdate pass these two values to the ToolUpdater, whose callback arrives on the update
 * thread. The check thread uses the dialog, so stopCheck has to end it before the dialog is
 * destroyed.
 */
#include "update/version_update_dlg.h"

#include "ui_versionupdate.h"

#include "context/app_context.h"
#include "update/tool_updater.h"
#include "update/update_shell.h"

#include "fun/function.h"
#include "language/language_control.h"
#include "res/res_control.h"
#include "settings/tool_config.h"
#include "settings/tool_settings.h"
#include "update/description_text.h"
#include "update/update_config.h"
#include "update/update_version.h"
#include "version/version.h"

#include <QCloseEvent>
#include <QDir>
#include <QThread>
#include <QWidget>

versionUpdateDlg::versionUpdateDlg(ToolUpdater* updater)
    : QDialog(updater->hostWidget()), ui(std::make_unique<Ui::versionUpdate>()), m_updater(updater),
      app(updater->context())
{
    ui->setupUi(this);
    // Qt deletes the dialog once its close is accepted, so it must be created with new and not be
    // used after closing.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(460, 180);
}

versionUpdateDlg::~versionUpdateDlg()
{
    // Covers a dialog destroyed without a close event, for instance together with its parent.
    // After a normal close there is no thread left and this does nothing.
    stopCheck();
}

// Meant to be called once for each dialog, as it makes the connections and starts the check
// thread.
void versionUpdateDlg::show()
{
    LanguageControl& lang = *app.language;
    setWindowModality(Qt::ApplicationModal);
    setWindowIcon(app.res->getResIcon(QStringLiteral("logo")));
    setWindowTitle(lang.getStr("CHECK_UPDATE"));
    ui->dldButton->setText(lang.getStr("DOWNLOAD"));
    ui->updateButton->setText(lang.getStr("UPDATE"));
    ui->cancelButton->setText(lang.getStr("CANCEL"));
    connect(ui->dldButton, &QPushButton::clicked, this, &versionUpdateDlg::setDownload);
    connect(ui->updateButton, &QPushButton::clicked, this, &versionUpdateDlg::setUpdate);
    connect(ui->cancelButton, &QPushButton::clicked, this, &QDialog::close);
    // These signals are emitted off the interface thread or may be, and widgets may only be
    // touched on it; the queued connection carries the text across.
    connect(this, &versionUpdateDlg::check_update_meg_view, ui->checkMegLabel, &QLabel::setText, Qt::QueuedConnection);
    connect(this, &versionUpdateDlg::version_info_view, ui->textEdit, &QTextEdit::setHtml, Qt::QueuedConnection);
    connect(this, &versionUpdateDlg::check_update_ret, this, &versionUpdateDlg::setCheckUpdateResult, Qt::QueuedConnection);
    QDialog::show();

    // Without a server there is nothing to ask: say where one is set.
    const ToolConfig config = ToolConfig::read();
    if (UpdateConfig::server(config).isEmpty()) {
        QString text = lang.getStr("NO_UP_SERVER");
        text.replace(QLatin1String("%s"), QDir::toNativeSeparators(ToolSettings::filePath()));
        // The message is shown as HTML, so the text is escaped first: a path with "&" or "<" in it
        // would otherwise be read as markup.
        ui->checkMegLabel->setText(app.fun->getHtmlColorStr(text.toHtmlEscaped(), QColor(200, 0, 0)));
        ui->checkMegLabel->show();
        return;
    }
    // The thread gets its own copy of `config`, since the local one is gone when show() returns.
    m_check_thread = QThread::create([this, config] { checkUpdate(config); });
    m_check_thread->setObjectName(QStringLiteral("checkVersionUpdate"));
    m_check_thread->start();
}

// Runs on the check thread and reaches the widgets through signals only. m_stop is handed to the
// request as well, so it can be told to end early, and once it is set no result is sent.
void versionUpdateDlg::checkUpdate(const ToolConfig& config)
{
    QString text = app.language->getStr("CKING_UPDATE");
    text.replace(QLatin1String("%s"), app.version->name);
    emit check_update_meg_view(text);
    const QString url = UpdateConfig::versionUrl(config);
    const ServerVersion answer =
        url.isEmpty() ? ServerVersion() : UpdateVersion(app.update_timeouts, config.update_limits).getServerVersion(url, &m_stop);
    if (!m_stop)
        emit check_update_ret(answer.ok, answer.version, answer.url, answer.description);
}

QString versionUpdateDlg::versionInfoText(int version, const QString& description) const
{
    const Function& fun = *app.fun;
    const LanguageControl& lang = *app.language;
    return lang.getStr("CUR_VERSION") + QStringLiteral(": ") + fun.getHtmlStr(app.version->getName(), Qt::black, 3, true)
        + QStringLiteral("<br>") + QString(51, QLatin1Char('=')) + QStringLiteral("<br>") + lang.getStr("SERVER_VERSION")
        + QStringLiteral(": ") + fun.getHtmlStr(app.version->getName(version), QColor(255, 100, 0), 3, true)
        + QStringLiteral("<br>") + QString(86, QLatin1Char('-')) + QStringLiteral("<br>") + DescriptionText::toHtml(description);
}

// After a failure both buttons are disabled. After an answer, Download is offered for whatever
// version the server has, but Update only for a higher one: with 22 running, 22 from the server
// allows the download alone and 23 allows both.
void versionUpdateDlg::setCheckUpdateResult(bool ok, int version, const QString& url, const QString& description)
{
    if (!ok) {
        ui->checkMegLabel->setText(app.fun->getHtmlColorStr(app.language->getStr("CHECK_UP_FAIL"), QColor(200, 0, 0)));
        ui->checkMegLabel->show();
        ui->dldButton->setEnabled(false);
        ui->updateButton->setEnabled(false);
        return;
    }
    ui->checkMegLabel->hide();
    ui->textEdit->setHtml(versionInfoText(version, description));
    // Kept for setDownload and setUpdate, which read them when a button is pressed.
    m_url = url;
    m_version = version;
    ui->dldButton->setEnabled(true);
    ui->updateButton->setEnabled(version > app.version->version);
}

void versionUpdateDlg::setDownload()
{
    ui->checkMegLabel->setText(app.language->getStr("DOWNLOAD") + QStringLiteral(" ..."));
    ui->checkMegLabel->show();
    // The download may outlast the dialog, so the callback holds a QPointer, which turns null when
    // the dialog is deleted, and the updater instead of `this`.
    const QPointer<versionUpdateDlg> self(this);
    ToolUpdater* main = m_updater;
    main->startUpdate(
        true, m_url, [main, self](bool ok, const QString& path, int mode) { checkDownloadResult(main, self, ok, path, mode); },
        m_version);
}

// The callback needs only the updater, so the update carries on when the dialog is closed in the
// meantime.
void versionUpdateDlg::setUpdate()
{
    ui->checkMegLabel->setText(app.language->getStr("UPDATE") + QStringLiteral(" ..."));
    ui->checkMegLabel->show();
    ToolUpdater* main = m_updater;
    main->startUpdate(
        false, m_url, [main](bool ok, const QString& path, int mode) { main->checkUpdateDownloadResult(ok, path, mode); },
        m_version);
}

void versionUpdateDlg::checkDownloadResult(ToolUpdater* updater, const QPointer<versionUpdateDlg>& dlg, bool ok,
                                           const QString& path, int /*mode*/)
{
    // The update thread: the dialog may have been closed meanwhile, so the message travels to
    // the interface thread and goes only to a dialog that still exists.
    updater->setUpdateDlgClose();
    const AppContext& app = updater->context();
    QString text;
    if (ok) {
        text = app.fun->getHtmlColorStr(app.language->getStr("DLD_SUCCESS_STR"), QColor(0, 200, 0));
        updater->updateShell().show_in_file_manager(path);
    } else {
        text = app.fun->getHtmlColorStr(app.language->getStr("DLD_FAIL_STR"), QColor(200, 0, 0));
    }
    // `dlg` is tested inside the posted call, on the thread where the dialog is destroyed, so it
    // cannot disappear between the test and the emit. Testing it here on the update thread would
    // leave that gap.
    QMetaObject::invokeMethod(
        updater->hostWidget(),
        [dlg, text] {
            if (dlg)
                emit dlg->check_update_meg_view(text);
        },
        Qt::QueuedConnection);
}

// The order is fixed: the flag asks the check to end, wait() blocks until it has, and only then is
// the thread object deleted, because destroying a running QThread aborts the program. The null
// pointer makes a second call harmless.
void versionUpdateDlg::stopCheck()
{
    if (!m_check_thread)
        return;
    m_stop = true;
    m_check_thread->wait();
    delete m_check_thread;
    m_check_thread = nullptr;
}

void versionUpdateDlg::closeEvent(QCloseEvent* event)
{
    // Done before the base class accepts the close, which leads to the dialog's deletion.
    stopCheck();
    QDialog::closeEvent(event);
}
