/*
 * Hides the configuration tab, finding its index from the widget rather than assuming a position.
 */
#include "panels/dld_config_ctrl.h"

#include "ui_trv470xdldface.h"

DldConfigCtrl::DldConfigCtrl(DldPage& page_) : DldPageCtrl(page_) {}

void DldConfigCtrl::initFaceWidget()
{
    Ui::trv470xDldFace& f = page.face();
    f.tabWidget->setTabVisible(f.tabWidget->indexOf(f.configTab), false);
}
