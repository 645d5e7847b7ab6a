// MonitorHost: what the connection monitor (VexaConnectCtrl) needs of the window that holds it:
// the communication rate, the status line, the user guide, message boxes and the update window
// that shows a firmware update.
#pragma once

#include "fun/window_messages.h"
#include "update/update_window.h"

#include <QString>

class MonitorHost : public virtual WindowMessages, public virtual UpdateWindow {
public:
    // The communication rate index (0..7) the checks ask for; read by the monitor thread.
    virtual int conRate() const = 0;
    // Any thread: the status line shows `txt` (rich text allowed).
    virtual void sendStatusView(const QString& txt) = 0;
    // Opens the user guide of the current language.
    virtual void seeHelpDoc() = 0;
};
