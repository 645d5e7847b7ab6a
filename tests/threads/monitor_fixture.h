// Helpers of the thread tests that run the connection monitor on the simulated programmer.
#pragma once

#include "vexasim_control.h"

#include "chip/chip_type.h"
#include "context/app_context.h"
#include "language/language_control.h"
#include "settings/face_config.h"
#include "vexa/vexa_device.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

namespace threadtest {

// A fresh application context as the window finds it after start-up, working in `folder`:
// default settings, the string table, the catalogue; and a fresh simulator.
inline void prepareContext(AppContext& app, const QString& folder)
{
    QDir::setCurrent(folder);
    app.language->loadLanguage();
    app.chip->loadChip();
    vexasim::reset();
}

inline quint64 checksReceived()
{
    return vexasim::counters().received[0x10];
}

inline void pumpEvents(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

// Lets the monitor connect; false when it has not within 5 s.
inline bool waitConnected(const AppContext& app)
{
    QElapsedTimer t;
    t.start();
    while (!app.vexa->isVexaOk() && t.elapsed() < 5000)
        pumpEvents(5);
    return app.vexa->isVexaOk();
}

} // namespace threadtest
