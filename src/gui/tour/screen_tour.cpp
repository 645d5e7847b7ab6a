#include "tour/screen_tour.h"

#include "main/main_dlg.h"

#include "gol/gol.h"
#include "settings/face_config.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QWidget>

#include <cstdio>

ScreenTour* ScreenTour::fromEnvironment(MainDlg& main_dlg)
{
    const QString names = qEnvironmentVariable("TRV_SCREEN_TOUR");
    const QString dir = qEnvironmentVariable("TRV_SCREEN_TOUR_DIR");
    if (names.isEmpty() || dir.isEmpty())
        return nullptr;
    QDir().mkpath(dir);
    // The language is known once the settings are loaded; the picture names take it then.
    auto* tour = new ScreenTour(main_dlg, dir, QString());
    tour->waitUntil(QStringLiteral("the main window's interface"), [&main_dlg] { return main_dlg.isViewReady(); });
    tour->act([tour] {
        tour->m_lang = gol.face_cfg->getInt(QStringLiteral("language_mode")) == 1 ? QStringLiteral("en")
                                                                                   : QStringLiteral("zh");
    });
    return tour;
}

ScreenTour::ScreenTour(MainDlg& main_dlg, const QString& out_dir, const QString& lang_tag)
    : QObject(&main_dlg), m_main(main_dlg), m_dir(out_dir), m_lang(lang_tag)
{
    m_timer.setInterval(50);
    connect(&m_timer, &QTimer::timeout, this, &ScreenTour::tick);
}

void ScreenTour::waitUntil(const QString& what, std::function<bool()> done, int timeout_ms)
{
    m_tasks.push_back({what, std::move(done), timeout_ms});
}

void ScreenTour::pause(int ms)
{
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
                           if (!w)
                               return false;
                           const QString path = QDir(m_dir).filePath(name + QLatin1Char('_') + m_lang + ".png");
                           if (!w->grab().save(path)) {
                               std::fprintf(stderr, "screen tour: cannot write %s\n", qPrintable(path));
                           } else {
                               std::fprintf(stderr, "screen tour: %s\n", qPrintable(path));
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
    act([this, name] { m_tour = name; });
}

void ScreenTour::start()
{
    m_timer.start();
}

void ScreenTour::tick()
{
    if (m_tasks.empty()) {
        m_timer.stop();
        m_main.close();
        return;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (m_task_started < 0)
        m_task_started = now;
    Task& task = m_tasks.front();
    // A task may open a modal box; the timer keeps ticking inside its event loop, so the
    // task leaves the queue before it runs.
    Task current = task;
    m_tasks.pop_front();
    const bool done = current.step();
    if (!done && now - m_task_started < current.deadline_ms) {
        m_tasks.push_front(std::move(current));
        return;
    }
    if (!done)
        std::fprintf(stderr, "screen tour: gave up waiting for %s\n", qPrintable(current.what));
    m_task_started = -1;
}

QWidget* ScreenTour::findTopLevel(const std::function<bool(QWidget*)>& match)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && match(w))
            return w;
    }
    return nullptr;
}
