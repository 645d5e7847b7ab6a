/*
 * Edits the offline-download limit: a switch, a count and a password. Values come in from the
 * current project through resetOfflineParam, which must run before reflashParamView shows them.
 * User input goes the other way, through the handlers into the edit project and the panel's own
 * copy. That copy holds the last accepted values, and the count field falls back on it when it is
 * left empty.
 */
#include "panels/dld_offline_ctrl.h"

#include "ui_trv470xdldface.h"

#include "context/app_context.h"
#include "panels/panel_fields.h"
#include "panels/panel_text.h"

#include "project/project_image.h"
#include "settings/face_config.h"


DldOfflineCtrl::DldOfflineCtrl(DldPage& page_) : DldPageCtrl(page_) {}

void DldOfflineCtrl::reflashFaceView()
{
    Ui::trv470xDldFace& f = page.face();
    f.tabWidget->setTabText(f.tabWidget->indexOf(f.offlineTab), str("SET_OFFL_DLD"));
    f.offlineEnCheckBox->setText(str("OFFL_DLD"));
    f.offlineTimesLabel->setText(str("DLD_TIMES"));
    f.offlinePasswordLabel->setText(str("OFFLINE_PASSWORD"));
}

void DldOfflineCtrl::initFaceView()
{
    attach(true);
}

// Connects or disconnects the three fields together, so that code can fill them without the
// handlers taking the new values for user input.
void DldOfflineCtrl::attach(bool en)
{
    Ui::trv470xDldFace& f = page.face();
    DldPage::setCheckBoxEvent(f.offlineEnCheckBox, this, &DldOfflineCtrl::offlineEnCheckBoxClicked, en);
    DldPage::setLineEditEvent(f.offlineTimesLineEdit, this, &DldOfflineCtrl::offlineTimesLineEditChanged,
                              &DldOfflineCtrl::offlineTimesLineEditFinished, en);
    DldPage::setLineEditEvent(f.offlinePasswordLineEdit, this, &DldOfflineCtrl::offlinePasswordLineEditChanged,
                              nullptr, en);
}

void DldOfflineCtrl::resetOfflineParam()
{
    const ProjectImage& cur = *app.cur_project;
    offline_en = cur.offline_en;
    offline_times = cur.offline_times;
    offline_password = cur.offline_password;
}

void DldOfflineCtrl::reflashParamView()
{
    Ui::trv470xDldFace& f = page.face();
    // With the handlers still attached, filling the fields would write the current project's
    // values into the edit project and the settings.
    attach(false);
    f.offlineEnCheckBox->setChecked(offline_en);
    f.offlineTimesLineEdit->setText(QString::number(offline_times));
    f.offlinePasswordLineEdit->setText(offline_password);
    attach(true);
    // Uses the current project's mode; ProgramFaceCtrl::setOfflineGroupView changes the same group
    // when the user picks another mode.
    f.offlineGroupBox->setHidden(app.cur_project->dld_mode == DLD_CHIP_ONLY);
}

void DldOfflineCtrl::setOfflineTimesLineEditView(qint64 times)
{
    panel_fields::showText(page.face().offlineTimesLineEdit, this, &DldOfflineCtrl::offlineTimesLineEditChanged,
                           &DldOfflineCtrl::offlineTimesLineEditFinished, QString::number(times));
}

void DldOfflineCtrl::offlineEnCheckBoxClicked(bool checked)
{
    app.edit_project->offline_en = checked;
    offline_en = checked;
    app.face_cfg->setConfig(QStringLiteral("offline_en"), checked);
}

void DldOfflineCtrl::offlineTimesLineEditChanged(const QString& text)
{
    // An empty field is a normal moment while retyping, so the last accepted count is kept until
    // editing finishes.
    if (text.isEmpty())
        return;
    const std::optional<qint64> times = panel_text::parseDec(text);
    // The project decides whether a parsed count is allowed. For "12x" the parse fails, the field
    // becomes "12", and the nested run stores 12. Repeated cutting ends at the empty text at the
    // latest.
    if (!times || !app.edit_project->setOfflineTimes(*times)) {
        // Runs this handler again with the shorter text.
        page.face().offlineTimesLineEdit->setText(text.chopped(1));
        // The nested run has already dealt with the shorter text; going on would use the refused
        // value.
        return;
    }
    offline_times = *times;
    app.face_cfg->setConfig(QStringLiteral("offline_times"), *times);
}

void DldOfflineCtrl::offlineTimesLineEditFinished()
{
    if (page.face().offlineTimesLineEdit->text().isEmpty())
        setOfflineTimesLineEditView(offline_times);
}

void DldOfflineCtrl::offlinePasswordLineEditChanged(const QString& text)
{
    // The password stays in the edit project and the panel only, never in the settings.
    if (text.isEmpty()) {
        // Unlike the count, an empty password is a valid value and is stored at once.
        offline_password.clear();
        app.edit_project->setOfflinePassword(QString());
        return;
    }
    // The panel copies the text after the project has accepted it, so both hold the same password.
    // A refusal without a suggestion empties the field, and the nested run then clears the
    // password.
    const TextCheck check = app.edit_project->setOfflinePassword(text);
    if (check.ok) {
        offline_password = text;
        return;
    }
    // Too long (or not ASCII): the accepted part runs this handler again.
    page.face().offlinePasswordLineEdit->setText(check.suggestion.value_or(QString()));
}
