// Shared set-up of the GUI tests: a fresh application context, a fresh working folder and a
// fresh simulated programmer per test, a way to wait for the event loop, the whole main
// window started, and an operator who answers message boxes.
#pragma once

#include "box_presser.h"
#include "qt_printers.h"
#include "vexasim_control.h"

#include "context/app_context.h"
#include "main/main_dlg.h"
#include "language/language_control.h"
#include "settings/face_config.h"
#include "vexa/vexa_device.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// Runs the event loop until `done` holds or `limit_ms` passed; returns `done()`.
inline bool waitFor(const std::function<bool()>& done, int limit_ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limit_ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return done();
}

// The main window on `app`, shown and populated (its splash has loaded everything).
inline std::unique_ptr<MainDlg> startMainWindow(AppContext& app)
{
    auto w = std::make_unique<MainDlg>(app);
    w->show();
    EXPECT_TRUE(waitFor([&] { return w->isViewReady(); }));
    return w;
}

class GuiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work_dir.isValid());
        old_dir = QDir::currentPath();
        QDir::setCurrent(work_dir.path());
        // Each test burns into a serial store of its own.
        old_store = qgetenv("TRV_STORE");
        qputenv("TRV_STORE", QByteArray("sqlite://") + QFile::encodeName(work_dir.filePath(QStringLiteral("production.sqlite3"))));
        vexasim::reset();
    }
    void TearDown() override
    {
        m_app->vexa->close();
        QDir::setCurrent(old_dir);
        qputenv("TRV_STORE", old_store);
    }

    // The interface in English, in the string table and in the settings.
    void useEnglish()
    {
        app().language->loadLanguage();
        app().language->selLanguageMode(1);
        app().face_cfg->setConfig(QStringLiteral("language_mode"), 1);
    }

    // The application context of this test, as a new process starts with it.
    AppContext& app() { return *m_app; }
    // Another one in its place, as a new process would have (no window may use the old one).
    void renewApp() { m_app = std::make_unique<AppContext>(QCoreApplication::instance()); }
    // The main window on this test's context, started.
    std::unique_ptr<MainDlg> startMainWindow() { return ::startMainWindow(app()); }

    // Held by the base fixture, so the windows that derived fixtures hold are gone before it.
    std::unique_ptr<AppContext> m_app = std::make_unique<AppContext>(QCoreApplication::instance());
    QTemporaryDir work_dir;
    QString old_dir;
    QByteArray old_store;
};
