// WindowMessages: the message boxes of the window that holds a controller. A controller that
// asks the operator something sees only this, not the window.
#pragma once

#include <QMetaType>
#include <QString>

#include <functional>

class QWidget;
class AppContext;

// Called on the interface thread with the operator's answer once a message box has closed.
using MessageCallback = std::function<void(bool)>;
Q_DECLARE_METATYPE(MessageCallback)

class WindowMessages {
public:
    virtual ~WindowMessages() = default;

    // Interface thread only: a modal message box; true when the operator accepted.
    // mode 0: OK; 1: Yes/No; 2: OK/Cancel; other values behave as 0.
    // icon: 0 none, 1 information, 2 warning, 3 critical, 4 question.
    virtual bool setMessageView(const QString& title, int mode = 1, int icon = 0, const QString& txt = QString(),
                                const QString& meg = QString(), const MessageCallback& callback = nullptr,
                                QWidget* parent = nullptr) = 0;
    // Any thread: queues a message box; the callback (if any) runs on the interface thread.
    virtual void setToMessageView(const QString& title, int mode, int icon, const QString& txt,
                                  const QString& meg = QString(), const MessageCallback& callback = nullptr,
                                  QWidget* parent = nullptr) = 0;
    // The window itself: the parent of its boxes, dialogs and controllers.
    virtual QWidget* hostWidget() = 0;
    // The window's application context.
    virtual AppContext& context() = 0;
};
