// PageHost: what the working page (Trv470xDldDlg) needs of the window that holds it: message
// boxes, the pause of the connection monitor, and the menus it locks while a worker runs.
#pragma once

#include "fun/window_messages.h"

#include <QString>

class PageHost : public virtual WindowMessages {
public:
    // The connection monitor sends no check between these (see VexaConnectCtrl::setSuspend);
    // nothing happens while there is no monitor.
    virtual void suspendMonitor() = 0;
    virtual void continueMonitor() = 0;
    // While false the File, Chip and Help menus ignore their commands.
    virtual void setMenusEnabled(bool en) = 0;
    // While false choosing a chip in the chip menu is ignored (configuration-file mode).
    virtual void setChipEditEnable(bool en) = 0;
    // Any thread: the chip menu shows `name` as the current chip.
    virtual void sendChipUpdateView(const QString& name) = 0;
};
