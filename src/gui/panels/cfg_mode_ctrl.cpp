// The configuration mode panel: set-up, the mode switch and the refresh of every project panel.
// The files (save, load, reload) and the checks before a download are in cfg_mode_files.cpp.
#include "panels/cfg_mode_ctrl.h"

#include "ui_trv470xdldface.h"

#include "context/app_context.h"
#include "panels/chip_type_image.h"
#include "panels/dld_offline_ctrl.h"
#include "panels/panel_text.h"
#include "panels/program_face_ctrl.h"
#include "panels/reset_time_sel_ctrl.h"
#include "panels/roll_code_ctrl.h"

#include "widgets/my_qcombo_box.h"
#include "widgets/read_only_look.h"

#include "chip/chip_type.h"
#include "fun/function.h"
#include "vexa/vexa_device.h"
#include "production/ledger_burn.h"
#include "site/programmer_scan.h"
#include "project/project_image.h"
#include "settings/face_config.h"
#include "settings/tool_config.h"


// Keeps one value, cfg_mode, and brings the settings, the current project, the chip menu and the
// other panels into line with it. A pick in the mode box passes from cfgComboBoxChanged to
// switchMode, then to resetCfgModeView for the widgets and reflashProjectImageView for the project
// data. initFaceWidget has to come before the mode box is filled or connected, and initFaceConfig
// before the views, which read cfg_mode. The code here disconnects the box before moving it, so
// that only the operator's own pick starts a switch.
CfgModeCtrl::CfgModeCtrl(DldPage& page_) : DldPageCtrl(page_) {}

// ---- set-up --------------------------------------------------------------------------------

void CfgModeCtrl::initFaceWidget()
{
    // The old box is handed to the new one and the same pointer then names the replacement, so
    // later code reaches it through face(); a connection made earlier would sit on the old box.
    Ui::trv470xDldFace& f = page.face();
    f.cfgComboBox = new MyQComboBox(page.pageWidget(), f.cfgComboBox, page.layoutOf(f.cfgComboBox));
}

void CfgModeCtrl::initFaceConfig()
{
    // Only the stored value 1 selects the file mode; another number, such as 7, gives custom, so
    // cfg_mode is a valid index of the two-entry box.
    cfg_mode = app.face_cfg->getInt(QStringLiteral("config_mode")) == DldPage::CFG_MODE_FILE ? DldPage::CFG_MODE_FILE
                                                                                            : DldPage::CFG_MODE_CUSTOM;
    cfg_file = app.face_cfg->getString(QStringLiteral("config_file"));
    app.setCurrentProject(cfg_mode);
    resetChipEdit();
    // No time yet: the first look reads the file and freezes what the job burns.
    cfg_file_time.reset();
}

void CfgModeCtrl::resetChipEdit()
{
    page.setChipEditEnable(cfg_mode == DldPage::CFG_MODE_CUSTOM);
}

void CfgModeCtrl::fillComboBox()
{
    QComboBox* cbx = page.face().cfgComboBox;
    // Refilling moves the index by itself: in file mode clear() gives -1 and addItems 0, and a
    // connected handler could take that 0 for a switch to custom.
    DldPage::setComboBoxEvent(cbx, this, &CfgModeCtrl::cfgComboBoxChanged, false);
    cbx->clear();
    // The order is the mapping: entry 0 is custom and entry 1 is file, because the index is used
    // as the mode unchanged.
    cbx->addItems({str("DEF_CFG_MODE"), str("CFG_CFG_MODE")});
    cbx->setCurrentIndex(cfg_mode);
    DldPage::setComboBoxEvent(cbx, this, &CfgModeCtrl::cfgComboBoxChanged, true);
}

void CfgModeCtrl::reflashFaceView()
{
    Ui::trv470xDldFace& f = page.face();
    f.cfgModeGroupBox->setTitle(str("DLD_CFG_MODE"));
    fillComboBox();
    resetCfgModeView();
    f.saveCfgToFileButton->setText(str("SAVE_CFG_FILE"));
    f.cfgFileLabel->setText(str("CFG_FILE"));
    f.loadCfgBt->setText(str("LOAD_CFG_FILE"));
    if (!f.jobHintLabel->text().isEmpty())
        showAutoHint(true);
    refreshJobView();
}

void CfgModeCtrl::initFaceView()
{
    Ui::trv470xDldFace& f = page.face();
    DldPage::setComboBoxEvent(f.cfgComboBox, this, &CfgModeCtrl::cfgComboBoxChanged, false);
    f.cfgComboBox->setCurrentIndex(cfg_mode);
    DldPage::setComboBoxEvent(f.cfgComboBox, this, &CfgModeCtrl::cfgComboBoxChanged, true);
    // Unique connections keep a repeated pass from saving or loading twice on one click.
    connect(f.saveCfgToFileButton, &QPushButton::clicked, this, &CfgModeCtrl::saveToConfig, Qt::UniqueConnection);
    connect(f.loadCfgBt, &QPushButton::clicked, this, &CfgModeCtrl::loadFormConfig, Qt::UniqueConnection);
    initJobView();
}

// ---- mode ------------------------------------------------------------------------------------

void CfgModeCtrl::cfgComboBoxChanged(int index)
{
    // Drops the -1 of an emptied box and a pick of the mode already active, which would otherwise
    // refresh every panel for nothing.
    if (index < DldPage::CFG_MODE_CUSTOM || index > DldPage::CFG_MODE_FILE || index == cfg_mode)
        return;
    if (page.jobLocked()) {
        // The box has already moved to the new entry, so it is put back before the question; a
        // refused password then needs no undoing.
        showModeMuted(cfg_mode);
        page.askSupervisor(str("PWD_FOR_LEAVE_JOB"), [this, index] {
            if (index == DldPage::CFG_MODE_CUSTOM)
                leaveJob();
        });
        return;
    }
    switchMode(index);
}

// Moves the box without calling cfgComboBoxChanged, so neither a switch nor another password
// question follows.
void CfgModeCtrl::showModeMuted(int index)
{
    QComboBox* cbx = page.face().cfgComboBox;
    DldPage::setComboBoxEvent(cbx, this, &CfgModeCtrl::cfgComboBoxChanged, false);
    cbx->setCurrentIndex(index);
    DldPage::setComboBoxEvent(cbx, this, &CfgModeCtrl::cfgComboBoxChanged, true);
}

void CfgModeCtrl::switchMode(int index)
{
    // Set first because resetChipEdit and resetCfgModeView read it; the project is switched before
    // the view, which shows app.cur_project.
    cfg_mode = index;
    resetChipEdit();
    app.setCurrentProject(cfg_mode);
    app.face_cfg->setConfig(QStringLiteral("config_mode"), cfg_mode);
    resetCfgModeView();
}

void CfgModeCtrl::resetCfgModeView()
{
    Ui::trv470xDldFace& f = page.face();
    const bool file_mode = cfg_mode == DldPage::CFG_MODE_FILE;
    f.saveCfgToFileButton->setVisible(!file_mode);
    for (QWidget* w : {static_cast<QWidget*>(f.cfgFileLabel), static_cast<QWidget*>(f.cfgFileLineEdit),
                       static_cast<QWidget*>(f.loadCfgBt)})
        w->setVisible(file_mode);
    for (QWidget* w : {static_cast<QWidget*>(f.pgPathLabel), static_cast<QWidget*>(f.pgPathLineEdit),
                       static_cast<QWidget*>(f.pgLoadBt)})
        w->setVisible(!file_mode);
    for (QWidget* w : {f.projectGroupBox, f.cfgSettingGroupBox, f.offlineGroupBox, f.resetTimeSelGBox})
        w->setEnabled(!file_mode);
    // The imported rolling code is the next serial: shown readable, though not editable.
    f.rollingCodeGroupBox->setEnabled(true);
    // A disabled group would disable the serial field with it, so the group stays on and its other
    // inputs are switched one by one; an input added to the group has to be listed here too.
    for (QWidget* w : {static_cast<QWidget*>(f.rollingCodeEnCheckBox), static_cast<QWidget*>(f.rollingCodeAreaComboBox),
                       static_cast<QWidget*>(f.rollingCodeAddrLineEdit), static_cast<QWidget*>(f.rollingCodeSizeComboBox),
                       static_cast<QWidget*>(f.rollingCodeStepLineEdit)})
        w->setEnabled(!file_mode);
    read_only_look::setReadOnly(f.rollingCodeDataLineEdit, file_mode);
    // Comes before the refresh so that the panels show the file just read. The result is not
    // needed here: a failed file is already forgotten, and a changed one leaves the loaded image
    // in place.
    if (file_mode)
        checkAndReloadConfig();
    reflashProjectImageView();
}

void CfgModeCtrl::reflashProjectImageView()
{
    // The imported configuration's rolling code is where its series stands in the serial store,
    // not the file's start value (a store that cannot tell leaves the file's value; a download
    // then reports the store).
    if (page.cfgMode() == DldPage::CFG_MODE_FILE) {
        // Has to run before the panels below take their values from the project, or they would
        // show the file's start value. Without a programmer the site id is empty.
        QString error;
        showLedgerNext(*app.cur_project, ToolConfig::read(), &error,
                       app.vexa ? siteIdOfPath(app.vexa->devicePath()) : QString());
    }
    if (auto* pg = page.ctrlAs<ProgramFaceCtrl>(DldPage::PG_FACE)) {
        pg->resetProgramData();
        pg->reflashProjectPromgramView();
    }
    if (auto* roll = page.ctrlAs<RollCodeCtrl>(DldPage::ROLL_CODE)) {
        roll->resetRollCodeParam();
        roll->reflashParamView();
    }
    if (auto* offline = page.ctrlAs<DldOfflineCtrl>(DldPage::DLD_OFFLINE)) {
        offline->resetOfflineParam();
        offline->reflashParamView();
    }
    if (auto* rst = page.ctrlAs<ResetTimeSelCtrl>(DldPage::RST_TIME_SEL))
        rst->resetParamView();

    const ProjectImage& cur = *app.cur_project;
    const QString chip = cur.chip_ctrl.getName();
    // A project without a chip leaves the earlier selection alone, and an unchanged chip skips the
    // updates. Otherwise the catalogue changes first, then the menu and the picture.
    if (cur.chip && !app.chip->isCurrentChip(chip)) {
        app.chip->setSelectChip(chip);
        page.sendChipUpdateView(chip);
        if (auto* image = page.ctrlAs<ChipTypeImage>(DldPage::CHIP_TYPE_IMAGE))
            image->reflashChipImageView();
    }
    // Another project: the production panel shows its series.
    if (DldPageCtrl* production = page.ctrl(DldPage::PRODUCTION))
        production->reflashProjectChange();
    // Last, once the rolling code and the chip have settled, since the strip shows both.
    refreshJobView();
}
