// The main window's part of the tool's own update: the silent start-up check and its hint
// button, the question, the download on "update_thread", the unpacking with the signature
// check, and the replacement of the running tool.
//
// Closing the window while a check or a download runs raises the stop flag and waits for the
// thread: a request notices the flag within 50 ms, a download then removes its ".part" file (the
// archive only ever takes its name when whole), and nothing is unpacked or started afterwards.
#include "main/main_dlg.h"

#include "context/app_context.h"
#include "update/update_dlg.h"
#include "update/version_update_dlg.h"

#include "fun/function.h"
#include "language/language_control.h"
#include "update/description_text.h"
#include "update/update_config.h"
#include "update/installed_version.h"
#include "update/update_package.h"
#include "update/update_version.h"
#include "version/version.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPushButton>
#include <QThread>

namespace {

constexpr int PROGRESS_TEXT_MS = 100;  // the progress text is redrawn at most this often

bool isStableVersion(int version)
{
    return version % 1000 == 0;
}

// Joins and frees a finished or stopping thread.
void joinThread(QThread*& thread)
{
    if (!thread)
        return;
    thread->wait();
    delete thread;
    thread = nullptr;
}

} // namespace

void MainDlg::startCheckUpdate()
{
    if (m_check_thread || m_closed)
        return;
    m_check_thread = QThread::create([this] { checkUpdate(); });
    m_check_thread->setObjectName(QStringLiteral("checkUpdate"));
    m_check_thread->start();
}

void MainDlg::checkUpdate()
{
    const ToolConfig config = ToolConfig::read();
    const QString url = UpdateConfig::versionUrl(config);
    if (url.isEmpty())
        return;
    const ServerVersion answer = UpdateVersion(app.update_timeouts, config.update_limits).getServerVersion(url, &m_update_stop);
    if (!answer.ok || answer.version <= app.version->version || m_update_stop)
        return;
    QMetaObject::invokeMethod(
        this, [this, answer] { setServerVersionFound(answer.version, answer.url, answer.description); },
        Qt::QueuedConnection);
}

void MainDlg::setServerVersionFound(int version, const QString& url, const QString& description)
{
    m_server_version = version;
    update_dld_url = url;
    update_dld_version = version;
    m_update_desc = description;
    emit update_v_view();
}

QString MainDlg::updateHintText(int version) const
{
    QString text = app.language->getStr("FIND_UP_V");
    if (isStableVersion(version))
        text += QStringLiteral(" (") + app.language->getStr("STABLE_VERSION") + QStringLiteral(")");
    return text;
}

void MainDlg::refreshUpdateHint()
{
    if (!updateHintBt || m_server_version < 0)
        return;
    updateHintBt->setStyleSheet(isStableVersion(m_server_version) ? QStringLiteral("color:rgb(255, 0, 0)")
                                                                  : QStringLiteral("color:rgb(255, 100, 0)"));
    updateHintBt->setText(updateHintText(m_server_version));
    updateHintBt->show();
}

void MainDlg::updateHintClicked()
{
    askVersionUpdate();
}

QString MainDlg::versionUpdateQuestion(int version, const QString& description) const
{
    const Function& fun = *app.fun;
    const LanguageControl& lang = *app.language;
    QString text = fun.getHtmlStr(lang.getStr("FIND_NEW_V_STR"), QColor(200, 200, 0), 4, true) + QStringLiteral("<br>")
        + lang.getStr("VERSION_STR") + QStringLiteral(": ")
        + fun.getHtmlStr(app.version->calcVersionStr(version), QColor(0, 0, 255), 3, true);
    if (!description.isEmpty()) {
        const QString rule(100, QLatin1Char('-'));
        text += QStringLiteral("<br>") + rule + QStringLiteral("<br>") + DescriptionText::toHtml(description) + rule;
    }
    return text;
}

void MainDlg::askVersionUpdate()
{
    const LanguageControl& lang = *app.language;
    const QString ask = app.fun->getHtmlStr(lang.getStr("V_UPDATE_ASK_STR"), QColor(255, 100, 0), 3, true);
    setToMessageView(lang.getStr("V_UPDATE_STR"), 1, 4, versionUpdateQuestion(m_server_version, m_update_desc), ask,
                     [this](bool yes) {
                         if (yes)
                             startUpdate(
                                 false, update_dld_url,
                                 [this](bool ok, const QString& path, int mode) { checkUpdateDownloadResult(ok, path, mode); },
                                 update_dld_version);
                     });
}

bool MainDlg::isUpdateRunning() const
{
    return m_update_thread && m_update_thread->isRunning();
}

bool MainDlg::isUpdateCheckFinished() const
{
    return m_check_thread && m_check_thread->isFinished();
}

bool MainDlg::startUpdate(bool only_dld, const QString& dld_url, UpdateResultFn ret_call_back, int dld_version)
{
    if (m_closed || isUpdateRunning())
        return false;
    joinThread(m_update_thread);
    if (!dld_url.isEmpty()) {
        update_dld_url = dld_url;
        update_dld_version = dld_version;
    }
    m_running_update_version = update_dld_version;
    const QString url = update_dld_url;
    m_update_thread = QThread::create([this, only_dld, url, ret_call_back] { versionUpdate(only_dld, url, ret_call_back); });
    m_update_thread->setObjectName(QStringLiteral("update_thread"));
    m_update_thread->start();
    return true;
}

void MainDlg::versionUpdate(bool only_dld, const QString& dld_url, const UpdateResultFn& ret_call_back)
{
    const LanguageControl& lang = *app.language;
    // The window is created before the progress calls below, which are queued after it; no need
    // to wait for it here.
    sendUpdateDlgView(only_dld ? lang.getStr("DOWNLOAD") : lang.getStr("DLD_UPDATE_STR"), QString(), 0);
    const int mode = update_shell.self_mode();
    const QString save_dir = mode == Function::SELF_MODE_FILE ? QDir::currentPath()
                                                               : QDir::cleanPath(QDir::current().absoluteFilePath(QStringLiteral("..")));

    // The bar moves only when the whole percent changes; the text follows at most every 100 ms.
    QElapsedTimer clock;
    clock.start();
    qint64 last_text_ms = -PROGRESS_TEXT_MS;
    int last_percent = -1;
    const auto progress = [&](qint64 size, qint64 idx) {
        const int percent = UpdateDlg::progressPercent(size, idx);
        const qint64 now = clock.elapsed();
        if (percent == last_percent && idx < size && now - last_text_ms < PROGRESS_TEXT_MS)
            return;
        last_percent = percent;
        last_text_ms = now;
        setUpdateDlgProgressView(size, idx);
    };
    const UpdateVersion client(app.update_timeouts, ToolConfig::read().update_limits);
    const UpdateDownloadResult result = client.downloadServerVersion(dld_url, save_dir, progress, &m_update_stop);
    if (!result.ok)
        qWarning("tool update: download of %s failed: %s", qUtf8Printable(dld_url), qUtf8Printable(result.error));
    if (m_update_stop)
        return;  // the tool is closing: nothing more is shown or started
    if (ret_call_back)
        ret_call_back(result.ok, result.path, mode);
}

void MainDlg::checkUpdateDownloadResult(bool ok, const QString& path, int mode)
{
    const LanguageControl& lang = *app.language;
    const QString title = lang.getStr("DLD_UPDATE_STR");
    if (!ok) {
        setUpdateDlgClose();
        setToMessageView(title, 0, 3, lang.getStr("DLD_FAIL_STR"));
        return;
    }
    const ToolConfig config = ToolConfig::read();
    const PublicKeyChoice key = UpdateConfig::publicKey(config);
    ReleaseExpectation expect;
    expect.version = m_running_update_version;
    expect.newer_than = app.version->version;
    // The window never downgrades: an older release than one installed here is a replayed one.
    expect.at_least = InstalledVersion::highest(app.version->version);
    // A tool that is a folder unpacks beside that folder: the release must be one folder too.
    expect.within_one_folder = mode == Function::SELF_MODE_FOLDER;
    expect.limits = config.update_limits;
    UnpackResult unpacked;
    if (key.ok)
        unpacked = UpdatePackage::unpackAndVerify(path, key.key, expect);
    else
        unpacked.error = key.error;
    setUpdateDlgClose();
    if (!unpacked.ok) {
        qWarning("tool update: %s: %s", qUtf8Printable(path), qUtf8Printable(unpacked.error));
        setToMessageView(title, 0, 3, lang.getStr("UNZIP_FAIL_STR"));
        update_shell.show_in_file_manager(path);
        return;
    }
    if (!InstalledVersion::record(unpacked.version))
        qWarning("tool update: the highest version installed is not recorded in %s", qUtf8Printable(InstalledVersion::filePath()));
    if (m_update_stop)
        return;
    const QString program = unpacked.program;
    QMetaObject::invokeMethod(
        this,
        [this, program, mode, title] {
            if (m_closed)
                return;
            new_version = program;
            if (mode == Function::SELF_MODE_FILE || mode == Function::SELF_MODE_FOLDER) {
                const LanguageControl& l = *app.language;
                setToMessageView(title, 1, 4, l.getStr("DLD_SUCCESS_STR"), l.getStr("DEL_OLD_ASK_STR"),
                                 [this](bool yes) { setDelSelfAndRunNew(yes); });
            } else {
                setDelSelfAndRunNew(false);
            }
        },
        Qt::QueuedConnection);
}

bool MainDlg::isInsidePath(const QString& program, const QString& target)
{
    const QString p = QFileInfo(program).absoluteFilePath();
    const QString t = QFileInfo(target).absoluteFilePath();
    const QString pc = QFileInfo(p).canonicalFilePath().isEmpty() ? p : QFileInfo(p).canonicalFilePath();
    const QString tc = QFileInfo(t).canonicalFilePath().isEmpty() ? t : QFileInfo(t).canonicalFilePath();
    return pc == tc || pc.startsWith(tc + QLatin1Char('/'));
}

void MainDlg::setDelSelfAndRunNew(bool en)
{
    update_shell.open_and_run(new_version, true);
    if (en) {
        // The new program may have taken the old one's place (same file name in the same folder,
        // or a folder of the same name): deleting the old one would then delete the new one.
        const QString target = update_shell.self_deletion_target();
        if (!target.isEmpty() && !isInsidePath(new_version, target))
            update_shell.del_self();
    }
    save_config = false;
    close();
}

versionUpdateDlg* MainDlg::showCheckUpdateDlg()
{
    auto* dlg = new versionUpdateDlg(this);
    dlg->show();
    return dlg;
}

void MainDlg::stopUpdateThreads()
{
    m_update_stop = true;
    joinThread(m_check_thread);
    joinThread(m_update_thread);
}
