// Downloads and programmer functions on worker threads while the connection monitor polls: each
// worker suspends the monitor, so no check command reaches the programmer between its first and
// its last exchange; only one worker holds the programmer at a time; a stop from another thread
// ends a download cleanly. Also built and run under ThreadSanitizer.
#include "monitor_fixture.h"

#include "main/main_dlg.h"
#include "workstation/vexa_connect_ctrl.h"

#include "download/download_engine.h"
#include "download/plain_text_log.h"
#include "download/vexa_fun_engine.h"
#include "download/worker_guard.h"
#include "project/project_image.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace threadtest;

TEST(DownloadWithMonitor, WorkersNeverMeetTheMonitorOrEachOther)
{
    QTemporaryDir dir;
    AppContext app(QCoreApplication::instance());
    prepareContext(app, dir.path());

    MainDlg window(app);
    VexaConnectCtrl monitor(&window);
    ASSERT_TRUE(monitor.startCheck(0.002));
    ASSERT_TRUE(waitConnected(app));

    std::atomic<int> log_lines{0};
    PlainTextLog log([&](const QString&, bool) { ++log_lines; });
    WorkerGuard guard;
    DownloadEngine engine(*app.vexa, *app.language, guard);
    VexaFunEngine fun(*app.vexa, *app.language, guard);
    engine.setLog(&log);
    fun.setLog(&log);

    // Checks that reached the programmer while a worker held it.
    std::atomic<int> leaks{0};
    // Workers between their first and last exchange, and the most seen at once.
    std::atomic<int> inside{0};
    std::atomic<int> most_inside{0};
    auto suspend = [&](quint64& mark) {
        monitor.setSuspend();
        mark = checksReceived();
        const int now = ++inside;
        int seen = most_inside.load();
        while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
        }
    };
    auto resume = [&](quint64 mark) {
        --inside;
        if (checksReceived() != mark)
            ++leaks;
        monitor.setContinue();
    };
    quint64 dld_mark = 0;
    quint64 fun_mark = 0;
    ProjectImage pj;
    pj.setProjectName(QStringLiteral("Threads"));
    pj.setNameOfChip(*app.chip, QStringLiteral("TRV4710-E10"));
    pj.program_file.pg_data = QByteArray(1500, '\x5A');
    pj.program_file.pg_size = 1500;
    pj.program_file.setProgramCrc();
    pj.roll_en = true;
    std::atomic<int> serials{0};
    DownloadCallbacks dcb;
    dcb.suspend_monitor = [&] { suspend(dld_mark); };
    dcb.continue_monitor = [&] { resume(dld_mark); };
    engine.setCallbacks(dcb);
    VexaFunCallbacks fcb;
    fcb.suspend_monitor = [&] { suspend(fun_mark); };
    fcb.continue_monitor = [&] { resume(fun_mark); };
    fun.setCallbacks(fcb);

    std::atomic<bool> done{false};
    std::atomic<int> downloads_ok{0};
    std::atomic<int> functions_ok{0};
    std::atomic<int> stopped{0};
    std::atomic<bool> download_running{false};
    std::atomic<bool> downloads_done{false};
    std::thread downloads([&] {
        for (int round = 0; round < 12; ++round) {
            pj.dld_mode = round % 2 == 0 ? DLD_CHIP_ONLY : DLD_VEXA_CHIP;
            vexasim::insertChip(4710);  // a blank chip for each download
            while (!engine.startDownload())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            download_running = true;
            const DownloadResult r = engine.downloadRun(pj);
            download_running = false;
            if (r.ok)
                ++downloads_ok;
            if (r.serial)
                ++serials;
            if (r.stopped)
                ++stopped;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        downloads_done = true;
    });
    std::thread functions([&] {
        // Functions whenever the programmer is free, until the downloads are done.
        while (!downloads_done.load() || functions_ok.load() < 3) {
            if (fun.startFun()) {
                if (fun.runFun(VexaFunEngine::READ_CHIP_EEPROM, VexaFunParams()).ok)
                    ++functions_ok;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread stopper([&] {
        // One stop from a third thread while a download runs.
        while (!download_running.load())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        engine.stopDownload();
    });
    std::thread joiner([&] {
        downloads.join();
        functions.join();
        stopper.join();
        done = true;
    });
    while (!done.load())
        pumpEvents(5);
    joiner.join();

    EXPECT_EQ(leaks.load(), 0);
    EXPECT_EQ(most_inside.load(), 1);
    EXPECT_EQ(downloads_ok.load() + stopped.load(), 12);
    EXPECT_GT(functions_ok.load(), 0);
    EXPECT_GE(serials.load(), downloads_ok.load());
    EXPECT_GT(log_lines.load(), 0);
    EXPECT_FALSE(guard.isBusy());

    monitor.stopCheck(true);
    app.vexa->close();
    vexasim::reset();
}
