#include "panels/reset_time_sel_ctrl.h"

#include "ui_trv470xdldface.h"

#include "context/app_context.h"
#include "panels/panel_fields.h"
#include "panels/panel_text.h"

#include "project/project_image.h"
#include "settings/face_config.h"

ResetTimeSelCtrl::ResetTimeSelCtrl(DldPage& page_) : DldPageCtrl(page_) {}

void ResetTimeSelCtrl::initFaceWidget()
{
    QComboBox* cbx = page.face().resetTimeSelCBox;
    // Off while filling, since clear and addItem move the index and would write it to the project.
    DldPage::setComboBoxEvent(cbx, this, &ResetTimeSelCtrl::resetTimeSelCBoxChanged, false);
    cbx->clear();
    // RST_TIME_SEL_NUM is the last index, not the count.
    for (int i = 0; i <= RST_TIME_SEL_NUM; ++i)
        cbx->addItem(ProjectImage::rstTimeSelText(i));
}

void ResetTimeSelCtrl::initFaceConfig()
{
    rst_time_sel_en = app.face_cfg->getBool(QStringLiteral("rst_time_sel_en"));
    const int index = app.face_cfg->getInt(QStringLiteral("rst_time_sel"));
    rst_time_sel = index >= 0 && index <= RST_TIME_SEL_NUM ? index : 0;
}

void ResetTimeSelCtrl::reflashFaceView()
{
    Ui::trv470xDldFace& f = page.face();
    f.tabWidget->setTabText(f.tabWidget->indexOf(f.resetTimeSelTab), str("RST_TIME_SEL"));
    f.resetTimeSelCkBox->setText(str("ENABLE"));
}

void ResetTimeSelCtrl::initFaceView()
{
    Ui::trv470xDldFace& f = page.face();
    panel_fields::showChecked(f.resetTimeSelCkBox, this, &ResetTimeSelCtrl::resetTimeSelCkBoxClicked, rst_time_sel_en);
    panel_fields::showIndex(f.resetTimeSelCBox, this, &ResetTimeSelCtrl::resetTimeSelCBoxChanged, rst_time_sel);
}

void ResetTimeSelCtrl::resetParamView()
{
    const ProjectImage& cur = *app.cur_project;
    rst_time_sel_en = cur.getRstTimeSelEn();
    rst_time_sel = cur.getRstTimeSel();
    initFaceView();
}

void ResetTimeSelCtrl::resetTimeSelCkBoxClicked(bool checked)
{
    app.edit_project->setRstTimeSelEn(checked);
    rst_time_sel_en = checked;
    app.face_cfg->setConfig(QStringLiteral("rst_time_sel_en"), checked);
}

void ResetTimeSelCtrl::resetTimeSelCBoxChanged(int index)
{
    if (!app.edit_project->setRstTimeSel(index))
        return;
    rst_time_sel = index;
    app.face_cfg->setConfig(QStringLiteral("rst_time_sel"), index);
}
