// UpdateWindow: the progress window of an update (a new tool version or the programmer's
// firmware), as the parts that run an update see it. Every call may come from any thread; calls
// made by one thread take effect on the interface thread in the order made and act on the window
// created last (ignored when none is open).
#pragma once

#include <QString>
#include <QtGlobal>

class UpdateWindow {
public:
    virtual ~UpdateWindow() = default;

    // Creates and shows a new window whose message is `title` and whose progress text is `meg`.
    // Called from a worker thread it returns once the window is shown (true), or false when the
    // interface thread has not shown it within `wait_ms` (the window is then still shown later).
    virtual bool sendUpdateDlgView(const QString& title, const QString& meg, int wait_ms = 5000) = 0;
    virtual void sendUpdateDlgMeg(const QString& txt) = 0;
    virtual void sendUpdateDlgProgressMeg(const QString& txt) = 0;
    virtual void sendUpdateDlgProgressBar(qint64 max_val, qint64 idx_val) = 0;
    virtual void setUpdateDlgClose() = 0;
};
