/*
 * Drives the real window through a queue of small tasks, run from a 50 ms timer on the interface
 * thread, and saves pictures of its widgets. The tasks are queued first and start() sets them
 * going: tick() tries the front task until it is done or out of time, and an empty queue leads to
 * finish(), which closes the window and settles the exit status. From start() on a second thread
 * watches the total time and the current task's limit, and can end the process even while the
 * interface thread is blocked. The two threads share the task's name, its limit and the end flag,
 * under m_watch_mutex.
 */
#include "tour/screen_tour.h"

#include "context/app_context.h"
#include "main/main_dlg.h"

#include "ledger/serial_ledger.h"
#include "ledger/store_location.h"
#include "settings/face_config.h"
#include "settings/tool_config.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QFileInfo>
#include <QPixmap>
#include <QTemporaryDir>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// The time a run may take unless TRV_SCREEN_TOUR_SECONDS says otherwise.
constexpr int DEFAULT_SECONDS = 110;
// A task still in progress this long after its own time holds the interface thread.
constexpr int HELD_GRACE_MS = 5000;

// An unset variable reads as empty, so either one unset or empty turns the tours off.
bool toursNamed()
{
    return !qEnvironmentVariable("TRV_SCREEN_TOUR").isEmpty() && !qEnvironmentVariable("TRV_SCREEN_TOUR_DIR").isEmpty();
}

} // namespace

void ScreenTour::prepareEnvironment()
{
    // An ordinary start leaves here with its environment untouched.
    if (!toursNamed())
        return;
    // Removed when the process ends.
    static std::unique_ptr<QTemporaryDir> store_dir;
    // Static, so that the folder outlives this function and lasts while the window uses the store.
    store_dir = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("trv-tour-store-XXXXXX")));
    if (!store_dir->isValid()) {
        std::fprintf(stderr, "screen tour: cannot make a folder for the tours' serial store\n");
        return;
    }
    qputenv("TRV_STORE", QByteArray("sqlite://") + QFile::encodeName(store_dir->filePath(QStringLiteral("tour.sqlite3"))));
    // The supervisor's password of the tours (the hidden page's tour types it) is that store's.
    const QByteArray password = qgetenv("TRV_SCREEN_TOUR_PASSWORD");
    if (password.isEmpty())
        return;
    StoreLocation where;
    SerialLedger ledger;
    QString error;
    // The chain stops at the first step that fails, and all three report into the same string, so
    // one message serves for each.
    if (!store_location::choose(QString(), ToolConfig::read(), &where, &error) || !ledger.open(where, &error) ||
        ledger.setSupervisorPassword(QByteArray(), password, nullptr, &error) != SupervisorCheck::Granted)
        std::fprintf(stderr, "screen tour: cannot set the tours' supervisor's password: %s\n", qPrintable(error));
}

ScreenTour* ScreenTour::fromEnvironment(MainDlg& main_dlg)
{
    if (!toursNamed())
        return nullptr;
    const QString dir = qEnvironmentVariable("TRV_SCREEN_TOUR_DIR");
    QDir().mkpath(dir);
    // The language is known once the settings are loaded; the picture names take it then.
    auto* tour = new ScreenTour(main_dlg, dir, QString());
    // These two tasks go in before any tour adds its own, so the language is set before the first
    // picture is named.
    tour->waitUntil(QStringLiteral("the main window's interface"), [&main_dlg] { return main_dlg.isViewReady(); });
    tour->act([tour] {
        tour->m_lang = tour->m_main.context().face_cfg->getInt(QStringLiteral("language_mode")) == 1 ? QStringLiteral("en")
                                                                                   : QStringLiteral("zh");
    });
    return tour;
}

// The main window is the Qt parent and deletes the tour with its other children. Its own derived
// part is already destroyed by then, so the destructor must not use m_main.
ScreenTour::ScreenTour(MainDlg& main_dlg, const QString& out_dir, const QString& lang_tag)
    : QObject(&main_dlg), m_main(main_dlg), m_dir(out_dir), m_lang(lang_tag)
{
    m_timer.setInterval(50);
    connect(&m_timer, &QTimer::timeout, this, &ScreenTour::tick);
}

// The flag is set under the lock, which must be released before the join: the watchdog needs the
// mutex to wake and return. Without the join, destroying a running std::thread would terminate the
// process. If start() was never called there is nothing to join.
ScreenTour::~ScreenTour()
{
    {
        const std::lock_guard<std::mutex> lock(m_watch_mutex);
        m_watch_end = true;
    }
    m_watch_wake.notify_all();
    if (m_watchdog.joinable())
        m_watchdog.join();
}

void ScreenTour::waitUntil(const QString& what, std::function<bool()> done, int timeout_ms)
{
    m_tasks.push_back({what, std::move(done), timeout_ms});
}

void ScreenTour::pause(int ms)
{
    // -1 means not begun: the time runs from the first try, not from this call. The value is
    // shared because tick() copies the task, and every copy must see the same end. With pause(200)
    // first tried at 1000, the end is 1200 and the first tick from then on finishes it. The extra
    // second in the limit absorbs late ticks.
    auto until = std::make_shared<qint64>(-1);
    m_tasks.push_back({QStringLiteral("a pause"),
                       [until, ms] {
                           const qint64 now = QDateTime::currentMSecsSinceEpoch();
                           if (*until < 0)
                               *until = now + ms;
                           return now >= *until;
                       },
                       ms + 1000});
}

void ScreenTour::act(std::function<void()> action)
{
    // The step returns true, so an action runs once and is never given up. Its limit serves the
    // watchdog: an action that blocks without an event loop for about 1000 + 5000 ms ends the
    // process.
    m_tasks.push_back({QStringLiteral("an action"),
                       [action = std::move(action)] {
                           action();
                           return true;
                       },
                       1000});
}

void ScreenTour::capture(const QString& name, std::function<QWidget*()> target)
{
    m_tasks.push_back({QStringLiteral("picture ") + name,
                       [this, name, target = std::move(target)] {
                           QWidget* w = target();
                           // Not yet there: tried again at each tick, and given up after 5 s.
                           if (!w)
                               return false;
                           // Folder and language are read when the task runs. The picture "main"
                           // in an English run becomes main_en.png.
                           const QString path = QDir(m_dir).filePath(name + QLatin1Char('_') + m_lang + ".png");
                           // grab() renders the widget itself, so other windows lying over it do
                           // not show.
                           if (!w->grab().save(path)) {
                               std::fprintf(stderr, "screen tour: cannot write %s\n", qPrintable(path));
                           } else {
                               std::fprintf(stderr, "screen tour: %s\n", qPrintable(path));
                               // Appended, so several runs into one folder build up one list.
                               QFile list(QDir(m_dir).filePath(QStringLiteral("tours.list")));
                               if (list.open(QIODevice::Append | QIODevice::Text))
                                   list.write((QFileInfo(path).fileName() + QLatin1Char(' ') + m_tour + QLatin1Char('\n')).toUtf8());
                           }
                           return true;
                       },
                       5000});
}

void ScreenTour::beginTour(const QString& name)
{
    // A task of its own, because the tours are all queued before the first one runs; set directly,
    // the name of the last tour would stand beside every picture.
    act([this, name] { m_tour = name; });
}

void ScreenTour::start()
{
    bool ok = false;
    int seconds = qEnvironmentVariableIntValue("TRV_SCREEN_TOUR_SECONDS", &ok);
    if (!ok || seconds <= 0)
        seconds = DEFAULT_SECONDS;
    // Started before the timer, so the first task is already watched. Call start() once only:
    // assigning to a std::thread that is still running terminates the process.
    m_watchdog = std::thread([this, seconds] { watch(seconds); });
    m_timer.start();
}

void ScreenTour::watch(int seconds)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
    std::unique_lock<std::mutex> lock(m_watch_mutex);
    while (!m_watch_end) {
        // Waiting releases the mutex, which lets tick() record its tasks. Waking early does no
        // harm, as everything is checked again.
        m_watch_wake.wait_for(lock, std::chrono::milliseconds(250));
        if (m_watch_end)
            return;
        const Clock::time_point now = Clock::now();
        QString why;
        // The total time comes first. A limit equal to the default time point means that no task
        // is in progress; a pause of 200 ms has 1200 + 5000 = 6200 ms before it counts as held.
        if (now >= end)
            why = QStringLiteral("the run did not end within %1 s").arg(seconds);
        else if (m_current_until != Clock::time_point() && now >= m_current_until)
            why = QStringLiteral("the interface is held (a box or a question nobody answers?)");
        if (why.isEmpty())
            continue;
        std::fprintf(stderr, "screen tour: %s, at %s: the run ends with status 1\n", qPrintable(why),
                     qPrintable(m_current.isEmpty() ? QStringLiteral("the end of the tours") : m_current));
        std::fflush(stderr);
        // Ends the process without running destructors or exit handlers, which could wait for the
        // held interface thread or for this very thread. That is why the output is flushed first.
        std::_Exit(1);
    }
}

void ScreenTour::finish()
{
    // Stopped first, so that an event loop run while the window closes cannot tick on the empty
    // queue and come back here.
    m_timer.stop();
    {
        const std::lock_guard<std::mutex> lock(m_watch_mutex);
        m_current.clear();
        // Takes the last task's limit away; the total time still applies while the window closes.
        m_current_until = {};
    }
    int status = 0;
    if (m_gave_up > 0) {
        std::fprintf(stderr, "screen tour: %d task(s) gave up\n", m_gave_up);
        status = 1;
    }
    // Checked before the window is closed, so that the box is still there to be named.
    if (QWidget* open = QApplication::activeModalWidget()) {
        const auto* box = qobject_cast<QMessageBox*>(open);
        std::fprintf(stderr, "screen tour: a box was left open: %s\n",
                     qPrintable(box ? box->text() : open->windowTitle()));
        status = 1;
    }
    m_main.close();
    if (status != 0) {
        std::fprintf(stderr, "screen tour: the run ends with status 1\n");
        // Every event loop ends, also those of open boxes.
        QCoreApplication::exit(status);
    }
}

void ScreenTour::tick()
{
    // Also reached from the event loop of a box that a task opened and no later task closed, which
    // is how finish() finds it.
    if (m_tasks.empty()) {
        finish();
        return;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // -1 means that no task is in progress. Later tries of the same task keep the first time, so
    // its limit covers them together.
    if (m_task_started < 0) {
        m_task_started = now;
        // The lock ends with this block. Held while a step runs, it would block the watchdog just
        // when it is needed.
        const std::lock_guard<std::mutex> lock(m_watch_mutex);
        m_current = m_tasks.front().what;
        // The task ends or gives up within its time, unless the interface thread is held.
        m_current_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_tasks.front().deadline_ms) +
                          std::chrono::milliseconds(HELD_GRACE_MS);
    }
    Task& task = m_tasks.front();
    // A task may open a modal box; the timer keeps ticking inside its event loop, so the
    // task leaves the queue before it runs.
    Task current = task;
    m_tasks.pop_front();
    // May return only after a box has closed, with later tasks already run by nested ticks.
    const bool done = current.step();
    // The time was taken before the step, so a task past its limit still gets one last try. With a
    // limit of 10000 ms, a try at 9990 that fails goes back to the front; one at 10040 counts if
    // it succeeds and gives up if not.
    if (!done && now - m_task_started < current.deadline_ms) {
        m_tasks.push_front(std::move(current));
        return;
    }
    if (!done) {
        std::fprintf(stderr, "screen tour: gave up waiting for %s\n", qPrintable(current.what));
        ++m_gave_up;
    }
    // The next task begins at the next tick, so the event loop gets a turn between tasks.
    m_task_started = -1;
}

QWidget* ScreenTour::findTopLevel(const std::function<bool(QWidget*)>& match)
{
    // Hidden widgets are passed over, since a closed dialog may still exist. With several matches
    // the first in Qt's list is taken.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && match(w))
            return w;
    }
    return nullptr;
}
