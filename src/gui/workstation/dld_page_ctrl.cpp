/*
 * Binds a controller to its page and the page's application context, whose language object
 * supplies its texts.
 */
#include "workstation/dld_page_ctrl.h"

#include "context/app_context.h"
#include "panels/panel_text.h"

DldPageCtrl::DldPageCtrl(DldPage& page_) : QObject(page_.pageWidget()), page(page_), app(page_.context()) {}

DldPageCtrl::~DldPageCtrl() = default;

QString DldPageCtrl::str(const char* key) const
{
    return panel_text::str(*app.language, key);
}
