// The rolling-code page's handlers: each change goes into the edit project and the settings;
// refused values are corrected in place.
#include "panels/roll_code_ctrl.h"

#include "ui_trv470xdldface.h"

#include "context/app_context.h"
#include "panels/panel_fields.h"
#include "panels/panel_text.h"

#include "project/project_image.h"
#include "settings/face_config.h"

void RollCodeCtrl::rollingCodeEnCheckBoxClicked(bool checked)
{
    app.edit_project->roll_en = checked;
    roll_en = checked;
    app.face_cfg->setConfig(QStringLiteral("rolling_code_en"), checked);
}

void RollCodeCtrl::rollingCodeAreaComboBoxChanged(int index)
{
    if (index < 0 || index >= area_list.size())
        return;
    ProjectImage& edit = *app.edit_project;
    if (!edit.setRollArea(area_list.at(index))) {
        resetRollingCodeAreaComboBoxView();
        return;
    }
    roll_area = edit.roll_area;
    roll_addr = edit.roll_addr;
    roll_max_len = edit.getRollMaxLen();
    roll_size = edit.roll_len;
    const QString txt = edit.getRollDataStr();
    setRollData(txt);
    // The value is stored with the area: it was converted to the new area's unit width, and the
    // old text read in the new width would give other units after a restart.
    app.face_cfg->setConfig({{QStringLiteral("rolling_code_area"), roll_area},
                             {QStringLiteral("rolling_code_addr"), roll_addr},
                             {QStringLiteral("rolling_code_size"), roll_size},
                             {QStringLiteral("rolling_code_data"), txt}});
    setRollingCodeAddrLineEditView(roll_addr);
    resetRollingCodeSizeComboBoxView();
    setRollingCodeDataLineEditView(txt);
}

void RollCodeCtrl::rollingCodeAddrLineEditChanged(const QString& text)
{
    const std::optional<qint64> addr =
        panel_fields::takeNumber(page.face().rollingCodeAddrLineEdit, text, panel_fields::Base::Hex,
                                 [this](qint64 v) { return app.edit_project->setRollAddr(v); }, addr_suggesting);
    if (!addr)
        return;
    roll_addr = *addr;
    app.face_cfg->setConfig(QStringLiteral("rolling_code_addr"), roll_addr);
}

void RollCodeCtrl::rollingCodeAddrLineEditFinished()
{
    if (page.face().rollingCodeAddrLineEdit->text().isEmpty())
        setRollingCodeAddrLineEditView(roll_addr);
}

void RollCodeCtrl::rollingCodeSizeComboBoxChanged(int index)
{
    if (index < 0)
        return;
    ProjectImage& edit = *app.edit_project;
    const qint64 count = index + 1;
    ValueCheck check = edit.setRollDataLen(count);
    if (!check.ok && check.suggestion.value_or(0) < 1) {
        // The address lies at or beyond the end of its area: bring it back inside, then offer
        // the chosen length again, so the panel, the project and the settings agree.
        checkAndResetRollAddr();
        check = edit.setRollDataLen(count);
    }
    if (!check.ok && check.suggestion.value_or(0) >= 1)
        edit.setRollDataLen(*check.suggestion);
    roll_size = edit.roll_len;
    app.face_cfg->setConfig(QStringLiteral("rolling_code_size"), roll_size);
    if (roll_size != count)
        setRollingCodeSizeComboBoxView(roll_size);
    // The value was cut or padded to the new length.
    takeProjectRollData();
    setRollingCodeDataLineEditView(rollData());
}

void RollCodeCtrl::rollingCodeDataLineEditChanged(const QString& text)
{
    if (text.isEmpty())
        return;
    const RollTextResult r = app.edit_project->setRollCodeDatas(text);
    if (r.text != rollData()) {
        setRollData(r.text);
        app.face_cfg->setConfig(QStringLiteral("rolling_code_data"), r.text);
    }
    QString shown = r.text;
    if (!r.ok) {
        // A unit finished with a blank keeps its blank, so the next unit can be typed.
        QString typed = text;
        while (!typed.isEmpty() && typed.back().isSpace())
            typed.chop(1);
        if (r.text == typed && typed.size() != text.size())
            shown = r.text + QLatin1Char(' ');
    }
    if (shown != text)
        setRollingCodeDataLineEditView(shown);
}

void RollCodeCtrl::rollingCodeDataLineEditFinished()
{
    // Read-only, it shows the imported configuration's value, which is not the edited project's.
    if (page.face().rollingCodeDataLineEdit->isReadOnly())
        return;
    const RollTextResult r = app.edit_project->setRollCodeDatas(page.face().rollingCodeDataLineEdit->text());
    if (r.ok)
        return;
    // The full text form, zero units included.
    takeProjectRollData();
    setRollingCodeDataLineEditView(rollData());
}

void RollCodeCtrl::rollingCodeStepLineEditChanged(const QString& text)
{
    // A refused step is replaced by 0 or 255.
    const std::optional<qint64> step =
        panel_fields::takeNumber(page.face().rollingCodeStepLineEdit, text, panel_fields::Base::Dec,
                                 [this](qint64 v) { return app.edit_project->setRollStep(v); }, step_suggesting);
    if (!step)
        return;
    roll_step = *step;
    app.face_cfg->setConfig(QStringLiteral("rolling_code_step"), roll_step);
}

void RollCodeCtrl::rollingCodeStepLineEditFinished()
{
    if (page.face().rollingCodeStepLineEdit->text().isEmpty())
        setRollingCodeStepLineEditView(roll_step);
}
