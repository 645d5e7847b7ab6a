/*
 * Makes the page's widget delete each controller still alive with it.
 */
#include "workstation/dld_page_ctrl.h"

DldPageCtrl::DldPageCtrl(DldPage& page_) : QObject(page_.pageWidget()), page(page_) {}

DldPageCtrl::~DldPageCtrl() = default;
