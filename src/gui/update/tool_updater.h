// ToolUpdater: what the Check Update dialog needs of the window that runs the tool's own update:
// the download on the update thread, its end, the progress window, the desktop's part and the
// window itself (hostWidget: the dialog's parent, whose thread gets the dialog's results).
#pragma once

#include "fun/window_messages.h"
#include "update/update_window.h"

#include <QString>

#include <functional>

struct UpdateShell;

class ToolUpdater : public virtual UpdateWindow, public virtual WindowMessages {
public:
    // Receives (ok, path of the saved archive, self mode) on the update thread.
    using UpdateResultFn = std::function<void(bool ok, const QString& path, int mode)>;

    // Interface thread: downloads `dld_url` (when not empty it replaces the stored address, and
    // `dld_version`, the version the server announced for it, the stored version) on the update
    // thread, then calls `ret_call_back`. False (and nothing started) while an update or a
    // download is still running.
    virtual bool startUpdate(bool only_dld = false, const QString& dld_url = QString(),
                             UpdateResultFn ret_call_back = nullptr, int dld_version = -1) = 0;
    // The end of an update's download (update thread): unpacks, verifies and starts the new version.
    virtual void checkUpdateDownloadResult(bool ok, const QString& path, int mode) = 0;
    // What the update asks of the desktop.
    virtual UpdateShell& updateShell() = 0;
};
