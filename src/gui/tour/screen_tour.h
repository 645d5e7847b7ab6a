// A developer tool that pictures the real windows for the README and the user guides
// (scripts/screenshots). It runs only when the environment names a tour:
//
//   TRV_SCREEN_TOUR      comma-separated tour names (see screen_tours.cpp), or "all"
//   TRV_SCREEN_TOUR_DIR  folder for the pictures, "<picture>_<en|zh>.png" (language of the run)
//   TRV_SCREEN_TOUR_PASSWORD  the unlock password of the working folder, for the hidden page
//
// Each picture saved is also listed in TRV_SCREEN_TOUR_DIR/tours.list, one "<file> <tour>" line
// (scripts/guide-pictures keeps the list beside the guides' pictures).
//
// A tour is a queue of small tasks run from a timer on the interface thread: wait until
// something holds, act (click, open a dialog), picture a widget. Timers also fire inside the
// event loop of a modal box, so a tour can open a box, picture it and close it. When the
// queue is empty the main window is closed. A task that does not finish in time is reported
// on standard error and the tour goes on.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>

class MainDlg;
class QWidget;

class ScreenTour : public QObject {
    Q_OBJECT
public:
    // A tour (not started, no tasks yet but the window's start and the language of its
    // pictures) when the environment names tours and a folder, else nullptr. The tours
    // themselves are added by startScreenTours (screen_tours.h).
    static ScreenTour* fromEnvironment(MainDlg& main_dlg);

    ScreenTour(MainDlg& main_dlg, const QString& out_dir, const QString& lang_tag);

    // ---- building a tour ----
    // Waits until `done` holds (polled every 50 ms), at most `timeout_ms`.
    void waitUntil(const QString& what, std::function<bool()> done, int timeout_ms = 10000);
    void pause(int ms);
    void act(std::function<void()> action);
    // Saves a picture of the widget `target` returns (nothing is saved when it returns nullptr).
    void capture(const QString& name, std::function<QWidget*()> target);

    // The tour whose tasks follow (for the list of pictures).
    void beginTour(const QString& name);

    MainDlg& mainDlg() { return m_main; }
    // The visible top-level widget of class T other than the main window, or nullptr.
    template <class T>
    static T* topLevel();

    void start();

private:
    struct Task {
        QString what;
        std::function<bool()> step;  // true when done
        qint64 deadline_ms;          // relative to the start of the task
    };
    void tick();
    static QWidget* findTopLevel(const std::function<bool(QWidget*)>& match);

    MainDlg& m_main;
    QString m_dir;
    QString m_lang;
    QString m_tour;
    std::deque<Task> m_tasks;
    qint64 m_task_started = -1;
    QTimer m_timer;
};

template <class T>
T* ScreenTour::topLevel()
{
    return static_cast<T*>(findTopLevel([](QWidget* w) { return qobject_cast<T*>(w) != nullptr; }));
}
