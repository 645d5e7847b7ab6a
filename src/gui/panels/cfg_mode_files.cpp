// The configuration mode panel's files and checks: saving the edit project as a configuration
// file, loading one into the config project, reloading it when it changed, and the checks that
// precede a download.
#include "panels/cfg_mode_ctrl.h"

#include "ui_trv470xdldface.h"

#include "context/app_context.h"
#include "panels/panel_text.h"
#include "panels/program_face_ctrl.h"

#include "fun/desktop.h"

#include "chip/chip_type.h"
#include "fun/function.h"
#include "fun/regular_file.h"
#include "project/program_file.h"
#include "project/project_image.h"
#include "settings/face_config.h"

#include <QDateTime>
#include <QFileInfo>


namespace {

// Moves projects between configuration files and memory, and decides whether a download may start.
// The path, its modification time and the frozen image belong together: loadConfigNow sets them,
// checkAndReloadConfig compares against them, and forgetCfgFile clears them. A changed time only
// prompts a closer look; the content decides. checkAndReloadConfig also leaves a flag in
// cfg_reloaded, from which checkDownloadConfig learns that the panels need refreshing. Saving
// works on the edit project alone and leaves this state untouched.
const QString CFG_FILE_EXT = QStringLiteral(".ini");
const QStringList CFG_FILE_PATTERNS = {QStringLiteral("*.ini")};

} // namespace

std::optional<qint64> CfgModeCtrl::fileTime(const QString& abs_path)
{
    const QFileInfo info(abs_path);
    if (!info.exists() || !info.isFile())
        return std::nullopt;
    return info.lastModified().toMSecsSinceEpoch();
}

// ---- checks ------------------------------------------------------------------------------------

bool CfgModeCtrl::checkConfig(int mode)
{
    const int result = app.edit_project->checkProjectImage();
    if (result == ProjectImage::CHECK_OK)
        return true;
    // The faulty program file is dropped through its panel, or straight in the settings when that
    // panel does not exist.
    if (result == ProjectImage::CHECK_PG_FILE_ERR) {
        if (auto* pg = page.ctrlAs<ProgramFaceCtrl>(DldPage::PG_FACE))
            pg->clearProgramView();
        else
            app.face_cfg->setConfig(QStringLiteral("program_file"), QString());
    }
    // Here mode is the caller's purpose, not cfg_mode: a download in custom mode passes 1, the
    // save button 0.
    page.queueMessage(str(mode == 1 ? "PG_DLD" : "SAVE_CFG_FILE"), 0, 3,
                      app.edit_project->checkProjectImageText(result, *app.language));
    return false;
}

bool CfgModeCtrl::checkDownloadConfig()
{
    if (cfg_mode != DldPage::CFG_MODE_FILE)
        return checkConfig(1);
    const int result = checkAndReloadConfig();
    if (result == CFG_READY) {
        // A file changed since it was shown: show what will be downloaded.
        if (cfg_reloaded)
            reflashProjectImageView();
        return true;
    }
    if (result == CFG_CHANGED) {
        page.queueMessage(str("PG_DLD"), 0, 3,
                          str("CFG_FILE_CHANGED")
                              .arg(app.fun->getAbspath(cfg_file), cfg_frozen.checksum(), cfg_changed_checksum));
        return false;
    }
    // A failed file has been forgotten by now, so the first attempt reports CFG_FILE_ERR and a
    // second one CFG_FILE_EPT.
    page.queueMessage(str("PG_DLD"), 0, 3, str(result == CFG_NONE ? "CFG_FILE_EPT" : "CFG_FILE_ERR"));
    return false;
}

int CfgModeCtrl::checkAndReloadConfig()
{
    // Cleared before the early returns, so an earlier reload cannot trigger another refresh.
    cfg_reloaded = false;
    if (cfg_file.isEmpty())
        return CFG_NONE;
    const QString abs = app.fun->getAbspath(cfg_file);
    const std::optional<qint64> time = fileTime(abs);
    int result = CFG_READY;
    // With no time stored, the comparison below differs for an existing file, which forces the
    // first read. It tests for difference, not for newer, so an older copy put back is noticed
    // too.
    if (!time) {
        result = CFG_FAILED;
    } else if (time != cfg_file_time) {
        QString now_checksum;
        if (cfg_frozen.isFrozen() && cfg_frozen.path() == abs) {
            // The job keeps the image it loaded: a file touched but the same is fine, a changed
            // one is not taken.
            if (!cfg_frozen.unchanged(nullptr, &now_checksum)) {
                // cfg_file_time stays as it was, so each later check compares again. Loaded at
                // time 1000 and edited at 2000, the file keeps giving CFG_CHANGED; with the old
                // content back at 3000 it passes and 3000 is stored.
                cfg_changed_checksum = now_checksum;
                return CFG_CHANGED;
            }
            cfg_file_time = time;
        } else if (loadAndFreeze(abs)) {
            cfg_file_time = time;
            cfg_reloaded = true;
        } else {
            result = CFG_FAILED;
        }
    }
    if (result == CFG_FAILED) {
        // The stored setting is emptied as well, or the next start would take up the same path
        // again.
        forgetCfgFile();
        app.face_cfg->setConfig(QStringLiteral("config_file"), QString());
    } else {
        page.face().cfgFileLineEdit->setText(abs);
    }
    return result;
}

bool CfgModeCtrl::loadAndFreeze(const QString& abs_path)
{
    QByteArray content;
    // One read feeds both the project and the frozen copy, so the checksum describes exactly the
    // bytes that were loaded, even if the file changes meanwhile.
    if (!readRegularFile(abs_path, ProjectImage::CONFIG_FILE_MAX, &content) ||
        !app.cfg_project->checkAndLoadFromConfigBytes(content, *app.chip)) {
        cfg_frozen = FrozenFile();
        return false;
    }
    cfg_frozen.freezeBytes(abs_path, content);
    return true;
}

void CfgModeCtrl::forgetCfgFile()
{
    // The config_file setting is not touched here; the caller has to write it.
    cfg_file.clear();
    cfg_file_time.reset();
    cfg_frozen = FrozenFile();
    page.face().cfgFileLineEdit->clear();
}

// ---- save --------------------------------------------------------------------------------------

void CfgModeCtrl::saveToConfig()
{
    if (checkConfig(0))
        saveConfigSetting();
}

void CfgModeCtrl::saveConfigSetting()
{
    const QString title = str("SAVE_CFG_FILE");
    const auto* pg = page.ctrlAs<ProgramFaceCtrl>(DldPage::PG_FACE);
    const QString name = pg ? pg->projectName() : app.edit_project->project_name;
    QString path = Desktop::current().saveFileName(title, CFG_FILE_PATTERNS, page.getTempDir(), name, page.pageWidget());
    if (path.isEmpty())
        return;
    page.setTempDir(path, true);
    // The name "demo" becomes "demo.ini", and "demo.txt" becomes "demo.txt.ini".
    if (ProgramFile::fileExtension(path) != CFG_FILE_EXT)
        path += CFG_FILE_EXT;

    if (app.edit_project->saveToConfigFile(path)) {
        page.queueMessage(title, 0, 0, str("SAVE_SUCCESS"));
        Desktop::current().revealFile(path);
    } else {
        page.queueMessage(title, 0, 3, str("SAVE_FAIL"));
    }
}

// ---- load --------------------------------------------------------------------------------------

void CfgModeCtrl::loadFormConfig()
{
    // Under a job another file (or the same one changed) is the supervisor's choice.
    page.askSupervisor(str("PWD_FOR_LOAD_CFG"), [this] { loadConfigNow(); });
}

void CfgModeCtrl::loadConfigNow()
{
    const QString title = str("LOAD_CFG_FILE");
    // The dialog opens in the current file's folder, or in the last used one when no file is set.
    const QString dir = cfg_file.isEmpty() ? page.getTempDir() : QFileInfo(app.fun->getAbspath(cfg_file)).absolutePath();
    const QString path = Desktop::current().openFileName(title, CFG_FILE_PATTERNS, dir, page.pageWidget());
    if (path.isEmpty())
        return;
    page.setTempDir(path, true);

    const QString abs = app.fun->getAbspath(path);
    // A failed load also gives up the file used before: cfg_file ends up empty and is stored that
    // way below. Cancelling the dialog has returned earlier and changes nothing.
    const bool ok = loadAndFreeze(abs);
    if (ok) {
        cfg_file = app.fun->getRelpath(abs);
        cfg_file_time = fileTime(abs);
        page.face().cfgFileLineEdit->setText(abs);
    } else {
        forgetCfgFile();
    }
    app.face_cfg->setConfig(QStringLiteral("config_file"), cfg_file);
    if (ok) {
        // A loaded file starts a job of its own.
        app.face_cfg->setConfig({{QStringLiteral("job_running"), true},
                                 {QStringLiteral("job_passed"), 0},
                                 {QStringLiteral("job_failed"), 0}});
    }
    page.queueMessage(title, 0, ok ? 0 : 3, str(ok ? "LOAD_SUCCESS" : "LOAD_FAIL"));
    // Follows the job settings because this refresh ends by redrawing the job strip.
    if (ok)
        reflashProjectImageView();
}
