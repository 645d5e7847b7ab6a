// Helpers of the thread tests that run the connection monitor on the simulated programmer.
#pragma once

#include "vexasim_control.h"

#include "chip/chip_type.h"
#include "gol/gol.h"
#include "language/language_control.h"
#include "settings/face_config.h"
#include "vexa/vexa_device.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

namespace threadtest {

// The global context as the window finds it after start-up, working in `folder`: default
// settings, the string table, the catalogue; a fresh simulator and a closed session whose state
// flags no longer say "connected" from an earlier test.
inline void prepareGol(const QString& folder)
{
    if (!gol.isInit())
        gol.init(QCoreApplication::instance());
    QDir::setCurrent(folder);
    gol.face_cfg->resetToDefaults();
    gol.language->loadLanguage();
    gol.chip->loadChip();
    vexasim::reset();
    gol.vexa->close();
    gol.vexa->setDeviceState(false, false);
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
inline bool waitConnected()
{
    QElapsedTimer t;
    t.start();
    while (!gol.vexa->isVexaOk() && t.elapsed() < 5000)
        pumpEvents(5);
    return gol.vexa->isVexaOk();
}

} // namespace threadtest
