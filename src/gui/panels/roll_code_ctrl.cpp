// The rolling-code page: set-up, showing the current project, the chip change and the next serial
// after each burn. The handlers are in roll_code_handlers.cpp.
#include "panels/roll_code_ctrl.h"

#include "ui_trv470xdldface.h"

#include "context/app_context.h"
#include "panels/panel_fields.h"
#include "panels/panel_text.h"
#include "panels/serial_source_ctrl.h"

#include "fun/settings_file.h"

#include "project/project_image.h"
#include "settings/face_config.h"
#include "widgets/my_qcombo_box.h"

#include <QDir>
#include <QTabWidget>
#include <QGridLayout>


RollCodeCtrl::RollCodeCtrl(DldPage& page_) : DldPageCtrl(page_) {}

// ---- set-up --------------------------------------------------------------------------------

void RollCodeCtrl::initFaceWidget()
{
    Ui::trv470xDldFace& f = page.face();
    f.rollingCodeAreaComboBox = new MyQComboBox(page.pageWidget(), f.rollingCodeAreaComboBox,
                                                page.layoutOf(f.rollingCodeAreaComboBox));
    f.rollingCodeSizeComboBox = new MyQComboBox(page.pageWidget(), f.rollingCodeSizeComboBox,
                                                page.layoutOf(f.rollingCodeSizeComboBox));
    // The series' source and format, from the serial store, beside the rolling code's fields in
    // their group (the page keeps its height and its least width); read when the tab is shown.
    m_source = new SerialSourceCtrl(page, f.rollingCodeGroupBox);
    f.rollingCodeLayout->addWidget(m_source->box(), 0, 4, 3, 1);
    f.rollingCodeLayout->setColumnStretch(4, 2);
    connect(f.tabWidget, &QTabWidget::currentChanged, m_source, [this](int) {
        if (page.face().tabWidget->currentWidget() == page.face().rollcodeTab)
            m_source->refresh();
    });
}

void RollCodeCtrl::reflashFaceView()
{
    Ui::trv470xDldFace& f = page.face();
    f.tabWidget->setTabText(f.tabWidget->indexOf(f.rollcodeTab), str("SET_ROLL_CODE"));
    f.rollingCodeEnCheckBox->setText(str("ROLL_CODE"));
    f.rollingCodeAreaLabel->setText(str("STORAFE_AREA"));
    f.rollingCodeAddrLabel->setText(str("ADDR") + QStringLiteral("(Hex)"));
    f.rollingCodeSizeLabel->setText(str("ROLL_CODE_LEN"));
    f.rollingCodeDataLabel->setText(str("ROLL_DATA"));
    f.rollingCodeStepLabel->setText(str("STEP_VALUE"));
    if (m_source)
        m_source->retranslate();
    resetRollingCodeAreaComboBoxView();
}

void RollCodeCtrl::initFaceView()
{
    attach(true);
}

// Turns the handlers of all six widgets on or off together. A line edit has two: one for each
// change of text and one for the end of editing, where an emptied address or step is put back.
void RollCodeCtrl::attach(bool en)
{
    Ui::trv470xDldFace& f = page.face();
    DldPage::setCheckBoxEvent(f.rollingCodeEnCheckBox, this, &RollCodeCtrl::rollingCodeEnCheckBoxClicked, en);
    DldPage::setComboBoxEvent(f.rollingCodeAreaComboBox, this, &RollCodeCtrl::rollingCodeAreaComboBoxChanged, en);
    DldPage::setLineEditEvent(f.rollingCodeAddrLineEdit, this, &RollCodeCtrl::rollingCodeAddrLineEditChanged,
                              &RollCodeCtrl::rollingCodeAddrLineEditFinished, en);
    DldPage::setComboBoxEvent(f.rollingCodeSizeComboBox, this, &RollCodeCtrl::rollingCodeSizeComboBoxChanged, en);
    DldPage::setLineEditEvent(f.rollingCodeDataLineEdit, this, &RollCodeCtrl::rollingCodeDataLineEditChanged,
                              &RollCodeCtrl::rollingCodeDataLineEditFinished, en);
    DldPage::setLineEditEvent(f.rollingCodeStepLineEdit, this, &RollCodeCtrl::rollingCodeStepLineEditChanged,
                              &RollCodeCtrl::rollingCodeStepLineEditFinished, en);
}

// ---- showing the current project ---------------------------------------------------------------

void RollCodeCtrl::resetRollCodeParam()
{
    const ProjectImage& cur = *app.cur_project;
    roll_en = cur.roll_en;
    area_list = cur.getChipMemAreaList();
    roll_area = cur.roll_area;
    roll_addr = cur.roll_addr;
    roll_max_len = cur.getRollMaxLen();
    roll_size = cur.roll_len;
    setRollData(cur.getRollDataStr());
    roll_step = cur.roll_step;
}

void RollCodeCtrl::reflashParamView()
{
    setRollingCodeEnCheckBoxView(roll_en);
    resetRollingCodeAreaComboBoxView();
    setRollingCodeAddrLineEditView(roll_addr);
    resetRollingCodeSizeComboBoxView();
    setRollingCodeDataLineEditView(rollData());
    setRollingCodeStepLineEditView(roll_step);
    if (m_source && page.face().tabWidget->currentWidget() == page.face().rollcodeTab)
        m_source->refresh();
}

void RollCodeCtrl::reflashAreaView()
{
    area_list = app.edit_project->getChipMemAreaList();
    resetRollingCodeAreaComboBoxView();
}

void RollCodeCtrl::resetRollingCodeAreaComboBoxView()
{
    QComboBox* cbx = page.face().rollingCodeAreaComboBox;
    // Muted while the list is rebuilt, or the handler would take the passing indexes for a choice
    // and move the rolling code.
    DldPage::setComboBoxEvent(cbx, this, &RollCodeCtrl::rollingCodeAreaComboBoxChanged, false);
    cbx->clear();
    for (const int area : area_list)
        cbx->addItem(area == EEPROM_AREA ? str("EEPROM") : str("PG_AREA"));
    const int index = area_list.indexOf(roll_area);
    // A missing area gives -1, which must be set here: the first addItem into an empty box selects
    // entry 0 by itself, and setCurrentIndex(0) below would then change nothing and not run the
    // handler.
    cbx->setCurrentIndex(index);
    DldPage::setComboBoxEvent(cbx, this, &RollCodeCtrl::rollingCodeAreaComboBoxChanged, true);
    // The chip has no such area (no EEPROM): choosing the first one moves the rolling code there.
    if (index < 0 && cbx->count() > 0)
        cbx->setCurrentIndex(0);
}

void RollCodeCtrl::resetRollingCodeSizeComboBoxView()
{
    QComboBox* cbx = page.face().rollingCodeSizeComboBox;
    DldPage::setComboBoxEvent(cbx, this, &RollCodeCtrl::rollingCodeSizeComboBoxChanged, false);
    cbx->clear();
    for (int len = 1; len <= roll_max_len; ++len)
        cbx->addItem(QString::number(len));
    // The index is the length minus 1, so length 4 selects index 3. A length outside 1 to
    // roll_max_len selects nothing instead of passing for another length.
    cbx->setCurrentIndex(roll_size >= 1 && roll_size <= roll_max_len ? int(roll_size - 1) : -1);
    DldPage::setComboBoxEvent(cbx, this, &RollCodeCtrl::rollingCodeSizeComboBoxChanged, true);
}

void RollCodeCtrl::checkAndResetRollAddr()
{
    ProjectImage& edit = *app.edit_project;
    const ValueCheck check = edit.setRollAddr(roll_addr);
    if (check.ok || !check.suggestion)
        return;
    edit.setRollAddr(*check.suggestion);
    roll_addr = *check.suggestion;
    app.face_cfg->setConfig(QStringLiteral("rolling_code_addr"), roll_addr);
    setRollingCodeAddrLineEditView(roll_addr);
}

// ---- production ------------------------------------------------------------------------------------

void RollCodeCtrl::publishCurrentRollCode()
{
    const QString txt = app.cur_project->getRollDataStr();
    // The remaining count of the series, on the interface thread while the tab is shown.
    if (m_source)
        QMetaObject::invokeMethod(m_source, [this] {
            if (page.face().tabWidget->currentWidget() == page.face().rollcodeTab)
                m_source->refresh();
        }, Qt::QueuedConnection);
    // The serial store decides every serial; the imported configuration shows its next one in
    // memory only. In the custom mode the settings file keeps it at once (atomic replace), so the
    // next start shows the same value.
    if (page.cfgMode() == DldPage::CFG_MODE_CUSTOM && app.face_cfg->getString(QStringLiteral("rolling_code_data")) != txt) {
        app.face_cfg->setConfig(QStringLiteral("rolling_code_data"), txt);
        const QString path = settings_file::path();
        if (!app.face_cfg->saveToFile(path))
            page.queueMessage(str("PG_DLD"), 0, 3, str("SAVE_FAIL"), QDir::toNativeSeparators(path));
    }
    {
        std::lock_guard<std::mutex> lock(data_mutex);
        if (txt == roll_data)
            return;
        roll_data = txt;
    }
    page.sendRollCodeMeg(txt);
}

QString RollCodeCtrl::rollData() const
{
    // The caller gets its own copy, which stays valid after the lock is released.
    std::lock_guard<std::mutex> lock(data_mutex);
    return roll_data;
}

void RollCodeCtrl::setRollData(const QString& txt)
{
    std::lock_guard<std::mutex> lock(data_mutex);
    roll_data = txt;
}

void RollCodeCtrl::takeProjectRollData()
{
    const QString txt = app.edit_project->getRollDataStr();
    setRollData(txt);
    app.face_cfg->setConfig(QStringLiteral("rolling_code_data"), txt);
}

// ---- setters -----------------------------------------------------------------------------------------

void RollCodeCtrl::setRollingCodeDataLineEditView(const QString& txt)
{
    // Shown with the handlers muted, or the text would come back as typing and be written to the
    // edit project.
    panel_fields::showText(page.face().rollingCodeDataLineEdit, this, &RollCodeCtrl::rollingCodeDataLineEditChanged,
                           &RollCodeCtrl::rollingCodeDataLineEditFinished, txt);
}

void RollCodeCtrl::setRollingCodeEnCheckBoxView(bool checked)
{
    panel_fields::showChecked(page.face().rollingCodeEnCheckBox, this, &RollCodeCtrl::rollingCodeEnCheckBoxClicked,
                              checked);
}

void RollCodeCtrl::setRollingCodeAddrLineEditView(qint64 addr)
{
    // Hex here because the change handler reads the field back as hex.
    panel_fields::showText(page.face().rollingCodeAddrLineEdit, this, &RollCodeCtrl::rollingCodeAddrLineEditChanged,
                           &RollCodeCtrl::rollingCodeAddrLineEditFinished, panel_text::hex(addr));
}

void RollCodeCtrl::setRollingCodeSizeComboBoxView(qint64 size)
{
    // Length 1 sits at index 0, so the size is shifted down by one.
    panel_fields::showIndex(page.face().rollingCodeSizeComboBox, this, &RollCodeCtrl::rollingCodeSizeComboBoxChanged,
                            int(size - 1));
}

void RollCodeCtrl::setRollingCodeStepLineEditView(qint64 step)
{
    // Decimal, matching the base in which the change handler parses the step.
    panel_fields::showText(page.face().rollingCodeStepLineEdit, this, &RollCodeCtrl::rollingCodeStepLineEditChanged,
                           &RollCodeCtrl::rollingCodeStepLineEditFinished, QString::number(step));
}
