// The firmware update across its threads: the polling thread finds an old programmer and offers
// the update (suspending itself from inside its own check), the interface thread answers, the
// worker writes while it drives the window and the monitor's check, and the result box hands the
// programmer back to the polling thread. Stopping the monitor in the middle of a write ends the
// worker. Also built and run under ThreadSanitizer.
#include "firmware_test_util.h"
#include "vexasim_control.h"

#include "main/main_dlg.h"
#include "workstation/vexa_connect_ctrl.h"

#include "gol/gol.h"
#include "language/language_control.h"
#include "settings/face_config.h"
#include "vexa/vexa_device.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

bool pumpUntil(const std::function<bool()>& done, int limit_ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limit_ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return done();
}

class FirmwareThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!gol.isInit())
            gol.init(QCoreApplication::instance());
        ASSERT_TRUE(dir.isValid());
        QDir::setCurrent(dir.path());
        gol.face_cfg->resetToDefaults();
        gol.language->loadLanguage();
        gol.language->selLanguageMode(1);
        gol.vexa->close();
        vexasim::reset();
        vexasim::setReenumerateDelayMs(TEST_REENUMERATE_MS);
        vexasim::setVersions({2, 25, {4710, 4711}});

        window = std::make_unique<MainDlg>();
        ctrl = new VexaConnectCtrl(window.get());
        ctrl->setFirmwareFile(shippedFirmwareFile());
        ctrl->setFirmwareTiming(fastFirmwareTiming());
        ctrl->setHelpDocOpener([] {});
        // The boxes arrive on this (the interface) thread, as the shown window would get them.
        QObject::connect(
            window.get(), &MainDlg::message_box_view, window.get(),
            [this](const QString&, int, int, const QString& txt, const QString&, const MessageCallback& answer,
                   QWidget*) { boxes.push_back({txt, answer}); },
            Qt::QueuedConnection);
    }
    void TearDown() override
    {
        window.reset();
        gol.vexa->close();
        vexasim::reset();
    }

    struct Box {
        QString txt;
        MessageCallback answer;
    };
    QTemporaryDir dir;
    std::unique_ptr<MainDlg> window;
    VexaConnectCtrl* ctrl = nullptr;
    std::vector<Box> boxes;
};

} // namespace

TEST_F(FirmwareThreads, ThePollingThreadOffersAndTheWorkerUpdates)
{
    ASSERT_TRUE(ctrl->startCheck(0.02));
    ASSERT_TRUE(pumpUntil([&] { return boxes.size() == 1; }));
    EXPECT_EQ(boxes[0].txt, gol.language->getStr("VXA_V_LOW"));
    EXPECT_TRUE(ctrl->isSuspended());
    const quint64 checks = vexasim::received(0x10);
    pumpUntil([] { return false; }, 100);
    EXPECT_EQ(vexasim::received(0x10), checks); // nothing polls while the offer is open

    boxes[0].answer(true);
    ASSERT_TRUE(pumpUntil([&] { return boxes.size() == 2; }));
    EXPECT_TRUE(boxes[1].txt.contains(QStringLiteral("VEXA program update success!")));
    EXPECT_EQ(vexasim::versions().soft_v, 26);
    boxes[1].answer(true);
    EXPECT_FALSE(ctrl->isSuspended());

    // The polling thread takes the updated programmer back and has nothing more to offer.
    const quint64 after = vexasim::received(0x10);
    ASSERT_TRUE(pumpUntil([&] { return vexasim::received(0x10) >= after + 3; }));
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(gol.vexa->isVexaOk());
    ctrl->stopCheck(true);
}

TEST_F(FirmwareThreads, StoppingTheMonitorDuringAWriteEndsTheWorker)
{
    vexasim::setUsbTiming(true); // the write lasts about 1.7 s: the stop comes in the middle of it
    ASSERT_TRUE(ctrl->startCheck(0.02));
    ASSERT_TRUE(pumpUntil([&] { return boxes.size() == 1; }));
    boxes[0].answer(true);
    ASSERT_TRUE(pumpUntil([&] { return vexasim::received(0x6D) > 0; }));
    ctrl->stopCheck(true); // what closing the window does
    EXPECT_FALSE(ctrl->isUpdating());
    EXPECT_FALSE(ctrl->isBusy());
    pumpUntil([] { return false; }, 50);
    EXPECT_EQ(boxes.size(), 1u); // a stopped update shows no result
    // The write that had begun was carried through: the programmer comes back with the new firmware.
    EXPECT_TRUE(pumpUntil([] { return vexasim::deviceKind() == vexasim::DeviceKind::Application
                                      && vexasim::isPresent(); }, 3000));
    EXPECT_EQ(vexasim::versions().soft_v, 26);
}
