// A developer tool that pictures the real windows for the README and the user guides
// (scripts/screenshots). It runs only when the environment names a tour:
//
//   TRV_SCREEN_TOUR      comma-separated tour names (see screen_tours.cpp), or "all"
//   TRV_SCREEN_TOUR_DIR  folder for the pictures, "<picture>_<en|zh>.png" (language of the run)
//   TRV_SCREEN_TOUR_PASSWORD  the unlock password of the working folder, for the hidden page
//   TRV_SCREEN_TOUR_SECONDS   how long the whole run may take (default 110)
//
// Each picture saved is also listed in TRV_SCREEN_TOUR_DIR/tours.list, one "<file> <tour>" line
// (scripts/guide-pictures keeps the list beside the guides' pictures).
//
// A tour is a queue of small tasks run from a timer on the interface thread: wait until
// something holds, act (click, open a dialog), picture a widget. Timers also fire inside the
// event loop of a modal box, so a tour can open a box, picture it and close it. When the
// queue is empty the main window is closed. A task that does not finish in time is reported
// on standard error and the tour goes on.
//
// The tours burn on a serial store of their own, new for each run, whatever store the
// environment names: a store whose series is ahead of the demo project would ask whether to set
// the series back, a question no tour expects. A run that cannot end well ends with a message
// and exit status 1: a task gave up, a box was still open when the queue was done, or the run
// took longer than its time, or a task stays in progress well past its own time because the
// interface thread is held (a watchdog thread ends the process then, whatever the interface
// thread is doing).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class MainDlg;
class QWidget;

class ScreenTour : public QObject {
    Q_OBJECT
public:
    // A tour (not started, no tasks yet but the window's start and the language of its
    // pictures) when the environment names tours and a folder, else nullptr. The tours
    // themselves are added by startScreenTours (screen_tours.h).
    static ScreenTour* fromEnvironment(MainDlg& main_dlg);
    // Before the main window is made: when the environment names tours, the run gets its own
    // new serial store.
    static void prepareEnvironment();

    ScreenTour(MainDlg& main_dlg, const QString& out_dir, const QString& lang_tag);
    ~ScreenTour() override;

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
    // The queue is done: the main window closes, and the run ends with status 1 when a task
    // gave up or a box is still open.
    void finish();
    // The watchdog thread: ends the process with status 1 once `seconds` passed.
    void watch(int seconds);
    static QWidget* findTopLevel(const std::function<bool(QWidget*)>& match);

    MainDlg& m_main;
    QString m_dir;
    QString m_lang;
    QString m_tour;
    std::deque<Task> m_tasks;
    qint64 m_task_started = -1;
    int m_gave_up = 0;
    QTimer m_timer;

    std::thread m_watchdog;
    std::mutex m_watch_mutex;
    std::condition_variable m_watch_wake;
    bool m_watch_end = false;  // under m_watch_mutex
    QString m_current;         // the task in progress, under m_watch_mutex
    std::chrono::steady_clock::time_point m_current_until;  // when it must have ended, under m_watch_mutex
};

template <class T>
T* ScreenTour::topLevel()
{
    return static_cast<T*>(findTopLevel([](QWidget* w) { return qobject_cast<T*>(w) != nullptr; }));
}
