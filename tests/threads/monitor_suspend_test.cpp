// A worker that suspends the connection monitor while it polls: from the return of setSuspend()
// until setContinue() no check command reaches the programmer, and the worker's own exchanges
// are never interleaved with a check. Also built and run under ThreadSanitizer.
#include "monitor_fixture.h"

#include "main/main_dlg.h"
#include "workstation/vexa_connect_ctrl.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace threadtest;

TEST(MonitorSuspend, NoCheckReachesTheProgrammerWhileAWorkerHoldsIt)
{
    QTemporaryDir dir;
    AppContext app(QCoreApplication::instance());
    prepareContext(app, dir.path());
    vexasim::StoredProject stored;
    stored.number = 1;
    stored.name = "stored";
    stored.finished = true;
    vexasim::putProject(stored);

    MainDlg window(app);
    VexaConnectCtrl ctrl(&window);
    ASSERT_TRUE(ctrl.startCheck(0.002));  // poll nearly back to back to provoke the race
    EXPECT_FALSE(ctrl.startCheck());       // running already

    ASSERT_TRUE(waitConnected(app));

    std::atomic<int> leaks{0};
    std::atomic<int> failed_exchanges{0};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int round = 0; round < 40; ++round) {
            if (round % 5 == 0) {
                // The next check gets no answer: the monitor waits for it, then searches and
                // checks again within the same poll. Suspending meanwhile must wait for all of it.
                vexasim::Fault silent;
                silent.kind = vexasim::FaultKind::NoReply;
                silent.cmd = 0x10;
                vexasim::armFault(silent);
                const quint64 armed_at = checksReceived();
                while (checksReceived() == armed_at)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ctrl.setSuspend();
            const quint64 before = checksReceived();
            for (int k = 0; k < 3; ++k) {
                // The worker's own exchanges: each must get its own reply.
                if (!app.vexa->getProjectOffline(1).ok)
                    ++failed_exchanges;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (checksReceived() != before)
                ++leaks;
            ctrl.setContinue();
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        done = true;
    });
    while (!done.load())
        pumpEvents(5);
    worker.join();

    EXPECT_EQ(leaks.load(), 0);
    EXPECT_EQ(failed_exchanges.load(), 0);
    // The monitor went on polling between the rounds.
    const quint64 after = checksReceived();
    pumpEvents(100);
    EXPECT_GT(checksReceived(), after);

    ctrl.stopCheck(true);
    EXPECT_FALSE(ctrl.isBusy());
    app.vexa->close();
}
