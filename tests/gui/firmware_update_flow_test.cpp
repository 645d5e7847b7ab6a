// The monitor's firmware half against the simulated programmer: which programmer gets which
// offer, declined offers, the update from each mode with its result box and the reset question,
// failures with the help document, and the whole window taking an old programmer through it.
#include "gui_fixture.h"
#include "firmware_test_util.h"

#include "download/worker_guard.h"
#include "update/update_dlg.h"
#include "workstation/vexa_connect_ctrl.h"

#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTest>
#include <QSignalSpy>

#include <memory>

namespace {

using vexasim::FaultKind;

const vexasim::Versions EXPECTED{2, 26, {4710, 4711}};

// One message box as the flow asked for it.
struct Box {
    QString title;
    int mode = -1;
    int icon = -1;
    QString txt;
    QString meg;
    MessageCallback answer;
};

bool sameVersions(const vexasim::Versions& a, const vexasim::Versions& b)
{
    return a.hard_v == b.hard_v && a.soft_v == b.soft_v && a.chip_models == b.chip_models;
}

vexasim::StoredProject someProject(int number)
{
    vexasim::StoredProject pj;
    pj.number = number;
    pj.name = "P" + std::to_string(number);
    pj.finished = true;
    return pj;
}

class FirmwareFlowTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        useEnglish();
        vexasim::setReenumerateDelayMs(TEST_REENUMERATE_MS);
        window = std::make_unique<MainDlg>(app());
        ctrl = new VexaConnectCtrl(window.get());
        ctrl->setFirmwareFile(shippedFirmwareFile());
        ctrl->setFirmwareTiming(fastFirmwareTiming());
        ctrl->setHelpDocOpener([this] { ++help_opened; });
        boxes = std::make_unique<QSignalSpy>(window.get(), &MainDlg::message_box_view);
    }
    void TearDown() override
    {
        boxes.reset();
        window.reset();
        GuiTest::TearDown();
    }

    // Starts over on a fresh simulated bus; `setup` shapes it.
    void freshBus(const std::function<void()>& setup)
    {
        app().vexa->close();
        vexasim::reset();
        vexasim::setReenumerateDelayMs(TEST_REENUMERATE_MS);
        setup();
        boxes->clear();
        help_opened = 0;
    }

    Box box(int i) const
    {
        const QList<QVariant> a = boxes->at(i);
        return {a.at(0).toString(), a.at(1).toInt(), a.at(2).toInt(), a.at(3).toString(), a.at(4).toString(),
                qvariant_cast<MessageCallback>(a.at(5))};
    }
    Box lastBox() const { return box(boxes->count() - 1); }

    // Answers the offer with Yes and waits for the result box of the worker.
    Box acceptAndWaitForResult()
    {
        const int before = boxes->count();
        lastBox().answer(true);
        EXPECT_TRUE(waitFor([&] { return !ctrl->isUpdating() && boxes->count() > before; }, 15000));
        return lastBox();
    }

    QString str(const char* key) { return app().language->getStr(key); }

    std::unique_ptr<MainDlg> window;
    VexaConnectCtrl* ctrl = nullptr;
    std::unique_ptr<QSignalSpy> boxes;
    int help_opened = 0;
};

void toBootloader()
{
    vexasim::setMode(vexasim::firstProgrammer(), vexasim::DeviceKind::Bootloader);
}

void otherGeneration()
{
    vexasim::clearDevices();
    vexasim::addDevice(vexasim::DeviceKind::OtherGeneration);
    vexasim::setVersions({1, 12, {4710}});
}

} // namespace

TEST_F(FirmwareFlowTest, EachFreshProgrammerGetsItsOffer)
{
    struct Case {
        const char* name;
        std::function<void()> setup;
        const char* key; // nullptr: no offer
        bool clear_pj;
        const char* from; // the offer names the change of firmware
    };
    const Case cases[] = {
        {"expected versions", [] {}, nullptr, false, nullptr},
        {"older software", [] { vexasim::setVersions({2, 25, {4710, 4711}}); }, "VXA_V_LOW", false, "V2.0025.4710.4711"},
        {"newer hardware", [] { vexasim::setVersions({3, 0, {4710, 4711}}); }, "VXA_V_HIGHT", false, "V3.0000.4710.4711"},
        {"chip models differ", [] { vexasim::setVersions({2, 26, {4710}}); }, "VXA_V_NMATCH", false, "V2.0026.4710"},
        {"bootloader", toBootloader, "VXA_BOOT", true, "bootloader (no firmware)"},
        {"other generation", otherGeneration, "VXA_V_NSPT", true, "V1.0012.4710"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshBus(c.setup);
        ctrl->checkConnect();
        EXPECT_EQ(ctrl->clear_pj_flag.load(), c.clear_pj);
        if (!c.key) {
            EXPECT_EQ(boxes->count(), 0);
            EXPECT_FALSE(ctrl->isSuspended());
            continue;
        }
        ASSERT_EQ(boxes->count(), 1);
        const Box offer = lastBox();
        EXPECT_EQ(offer.title, QStringLiteral("Update the VEXA program"));
        EXPECT_EQ(offer.mode, 1);
        EXPECT_EQ(offer.icon, int(QMessageBox::Question));
        EXPECT_EQ(offer.txt, str(c.key));
        EXPECT_FALSE(offer.txt.isEmpty());
        EXPECT_EQ(offer.meg, QStringLiteral("VEXA firmware: %1 → V2.0026.4710.4711").arg(QLatin1String(c.from)));
        EXPECT_TRUE(ctrl->isSuspended()); // nothing polls while the operator decides
        offer.answer(false);
        EXPECT_FALSE(ctrl->isSuspended()); // declining resumes the monitor at once
    }
}

TEST_F(FirmwareFlowTest, ADeclinedOfferComesAgainOnlyAfterTheProgrammerWasReconnected)
{
    struct Case {
        const char* name;
        std::function<void()> setup;
    };
    const Case cases[] = {
        {"older application", [] { vexasim::setVersions({2, 25, {4710, 4711}}); }},
        {"bootloader", toBootloader},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshBus(c.setup);
        ctrl->checkConnect();
        ASSERT_EQ(boxes->count(), 1);
        lastBox().answer(false);
        for (int poll = 0; poll < 3; ++poll)
            ctrl->checkConnect();
        EXPECT_EQ(boxes->count(), 1);
        EXPECT_EQ(vexasim::received(0x6B), 0u);

        vexasim::unplug();
        ctrl->checkConnect();
        EXPECT_EQ(boxes->count(), 1);
        vexasim::replug();
        ctrl->checkConnect();
        EXPECT_EQ(boxes->count(), 2);
        lastBox().answer(false);
    }
}

TEST_F(FirmwareFlowTest, AnUpdateFromEachModeEndsWithItsResultBox)
{
    struct Case {
        const char* name;
        std::function<void()> setup;
        bool reset_question;
        bool answer;
        std::size_t projects_after;
    };
    const Case cases[] = {
        {"older application, OK", [] { vexasim::setVersions({2, 25, {4710, 4711}}); }, false, true, 2},
        {"bootloader, reset answered No", toBootloader, true, false, 2},
        {"bootloader, reset answered Yes", toBootloader, true, true, 0},
        {"other generation, reset answered Yes", otherGeneration, true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshBus([&] {
            c.setup();
            vexasim::putProject(someProject(1));
            vexasim::putProject(someProject(7));
        });
        ctrl->checkConnect();
        ASSERT_EQ(boxes->count(), 1);
        const Box result = acceptAndWaitForResult();
        ASSERT_EQ(boxes->count(), 2);
        EXPECT_TRUE(ctrl->update_ret.load());
        EXPECT_EQ(result.title, QStringLiteral("Update the VEXA program"));
        EXPECT_EQ(result.txt, QStringLiteral("<b><font color=#00c800 size=4>VEXA program update success!</font></b>"));
        if (c.reset_question) {
            EXPECT_EQ(result.mode, 1);
            EXPECT_EQ(result.icon, int(QMessageBox::Question));
            EXPECT_EQ(result.meg, QStringLiteral("<font color=#ff6400 size=3>Do you want to reset the VEXA project "
                                                 "storage area?</font>"));
        } else {
            EXPECT_EQ(result.mode, 0);
            EXPECT_EQ(result.icon, int(QMessageBox::NoIcon));
            EXPECT_TRUE(result.meg.isEmpty());
        }
        EXPECT_TRUE(ctrl->isSuspended()); // until the operator has closed the box
        EXPECT_TRUE(sameVersions(vexasim::versions(), EXPECTED));

        result.answer(c.answer);
        EXPECT_FALSE(ctrl->isSuspended());
        EXPECT_EQ(help_opened, 0);
        EXPECT_EQ(vexasim::projects().size(), c.projects_after);
        // The programmer that came back is the one the monitor polls: no second offer.
        ctrl->checkConnect();
        EXPECT_EQ(boxes->count(), 2);
        EXPECT_TRUE(app().vexa->isVexaOk());
    }
}

TEST_F(FirmwareFlowTest, AFailureShowsTheFailureBoxThenTheUserGuide)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString empty_file = tmp.filePath(QStringLiteral("empty.bin"));
    {
        QFile f(empty_file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    auto older = [] { vexasim::setVersions({2, 25, {4710, 4711}}); };
    struct Case {
        const char* name;
        std::function<void()> setup;
        QString firmware_file;
        QString meg;
    };
    const Case cases[] = {
        {"jump not confirmed", [&] { older(); armReplyFault(FaultKind::NoReply, 0x60); }, shippedFirmwareFile(), {}},
        {"erase refused", [&] { toBootloader(); armReplyFault(FaultKind::WrongCommand, 0x6B); }, shippedFirmwareFile(),
         {}},
        {"no return within the wait", [] { toBootloader(); vexasim::setReenumerateDelayMs(3000); },
         shippedFirmwareFile(), {}},
        {"empty firmware file", older, empty_file,
         QStringLiteral("The VEXA firmware file cannot be read:\n") + empty_file
             + QStringLiteral(": a firmware file holds a 40960-byte bootloader part and an application of 1024 to "
                              "1007616 bytes; this one has 0 bytes")},
        {"the programmer reports another version afterwards",
         [&] {
             older();
             vexasim::Fault f;
             f.kind = FaultKind::StaleVersions;
             vexasim::armFault(f);
         },
         shippedFirmwareFile(),
         QStringLiteral("The firmware written is version 2.0026.4710.4711, but the VEXA reports version "
                        "2.0025.4710.4711.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshBus([] {});
        // The offer is made with the shipped file; the update then reads the case's file.
        c.setup();
        ctrl->setFirmwareFile(shippedFirmwareFile());
        ctrl->checkConnect();
        ASSERT_EQ(boxes->count(), 1);
        ctrl->setFirmwareFile(c.firmware_file);
        const Box result = acceptAndWaitForResult();
        ASSERT_EQ(boxes->count(), 2);
        EXPECT_FALSE(ctrl->update_ret.load());
        EXPECT_EQ(result.mode, 0);
        EXPECT_EQ(result.icon, int(QMessageBox::Critical));
        EXPECT_EQ(result.txt, QStringLiteral("<b><font color=#c80000 size=4>VEXA program update fail!<br>Manually "
                                             "update the file according to the help document method</font></b>"));
        EXPECT_EQ(result.meg, c.meg);
        EXPECT_EQ(help_opened, 0); // only once the box is closed
        result.answer(true);
        EXPECT_EQ(help_opened, 1);
        EXPECT_FALSE(ctrl->isSuspended());
    }
}

// A download or programmer function whose start raced with the offer holds the programmer: the
// accepted update sends nothing until that worker has ended, and holds the guard while it runs.
TEST_F(FirmwareFlowTest, AnAcceptedUpdateWaitsForTheWorkerThatHoldsTheProgrammer)
{
    WorkerGuard guard;
    ctrl->setWorkerGuard(&guard);
    freshBus([] { vexasim::setVersions({2, 25, {4710, 4711}}); });
    ctrl->checkConnect();
    ASSERT_EQ(boxes->count(), 1);

    ASSERT_TRUE(guard.tryEnter()); // the other worker
    lastBox().answer(true);
    // Unhindered, the whole update takes well under a second with these timings.
    waitFor([] { return false; }, 1500);
    EXPECT_TRUE(ctrl->isUpdating());
    EXPECT_EQ(boxes->count(), 1);
    EXPECT_TRUE(sameVersions(vexasim::versions(), {2, 25, {4710, 4711}})); // nothing written yet

    guard.leave();
    ASSERT_TRUE(waitFor([&] { return !ctrl->isUpdating() && boxes->count() == 2; }, 15000));
    EXPECT_TRUE(ctrl->update_ret.load());
    EXPECT_FALSE(guard.isBusy()); // given back at the end
    EXPECT_TRUE(sameVersions(vexasim::versions(), EXPECTED));
    lastBox().answer(true);
    ctrl->setWorkerGuard(nullptr);
}

TEST_F(FirmwareFlowTest, AProgrammerLeftInItsBootloaderIsOfferedTheUpdateAgainAtTheNextPoll)
{
    freshBus(toBootloader);
    ctrl->checkConnect();
    ASSERT_EQ(boxes->count(), 1);
    armUnplugMidWrite(300, 30);
    const Box result = acceptAndWaitForResult();
    EXPECT_EQ(result.icon, int(QMessageBox::Critical));
    result.answer(true);
    EXPECT_EQ(help_opened, 1);

    ASSERT_TRUE(waitFor([] { return vexasim::isPresent(); }, 2000));
    ctrl->checkConnect();
    ASSERT_EQ(boxes->count(), 3);
    EXPECT_EQ(lastBox().txt, str("VXA_BOOT"));
    const Box second = acceptAndWaitForResult();
    EXPECT_TRUE(ctrl->update_ret.load());
    second.answer(false);
    EXPECT_TRUE(sameVersions(vexasim::versions(), EXPECTED));
}

// The real window with its own polling thread and the flow's own waits: the offer pops up by
// itself, the update window goes through its three texts, and the status line shows the new
// version once the result box is closed.
TEST_F(GuiTest, TheWindowTakesAnOldProgrammerThroughTheUpdate)
{
    app().face_cfg->setConfig(QStringLiteral("language_mode"), 1);
    vexasim::setVersions({2, 25, {4710, 4711}});
    auto w = startMainWindow();
    w->save_config = false;
    VexaConnectCtrl* ctrl = w->connectCtrl();
    ctrl->setFirmwareFile(shippedFirmwareFile());
    int help_opened = 0;
    ctrl->setHelpDocOpener([&] { ++help_opened; });

    BoxPresser offer{QMessageBox::Yes};
    offer.arm(true);
    ASSERT_TRUE(waitFor([&] { return offer.pressed; }, 5000));
    EXPECT_EQ(offer.text, app().language->getStr("VXA_V_LOW"));
    EXPECT_EQ(offer.seen, QMessageBox::Yes | QMessageBox::No);

    QStringList texts;
    BoxPresser result{QMessageBox::Ok};
    result.arm(true);
    ASSERT_TRUE(waitFor(
        [&] {
            if (UpdateDlg* dlg = w->updateDlg()) {
                if (texts.isEmpty() || texts.last() != dlg->megText())
                    texts << dlg->megText();
            }
            return result.pressed;
        },
        30000));
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Ready to update the VEXA program"),
                                  QStringLiteral("VEXA program updating ... Do not disconnect VEXA!"),
                                  QStringLiteral("Wait for VEXA to restart...")}));
    EXPECT_TRUE(result.text.contains(QStringLiteral("VEXA program update success!")));
    EXPECT_TRUE(waitFor([&] { return w->updateDlg() == nullptr && !ctrl->isSuspended(); }));
    EXPECT_TRUE(w->statusLine()->text().contains(QStringLiteral("(V:2.0026.4710.4711)")));
    EXPECT_EQ(help_opened, 0);
    EXPECT_TRUE(sameVersions(vexasim::versions(), EXPECTED));

    // The polling thread takes the updated programmer back and has nothing more to offer.
    int more_boxes = 0;
    QObject::connect(w.get(), &MainDlg::message_box_view, w.get(), [&] { ++more_boxes; }, Qt::QueuedConnection);
    const quint64 checks = vexasim::received(0x10);
    ASSERT_TRUE(waitFor([&] { return vexasim::received(0x10) >= checks + 3; }));
    EXPECT_EQ(more_boxes, 0);
    w->close();
}

// Closing the window while the image is being written: the worker finishes the write it has
// begun and starts the new application, but the window waits for it and shows no result.
TEST_F(GuiTest, ClosingTheWindowDuringAWriteEndsTheWorker)
{
    vexasim::setVersions({2, 25, {4710, 4711}});
    vexasim::setUsbTiming(true); // the write lasts about 1.7 s
    vexasim::setReenumerateDelayMs(TEST_REENUMERATE_MS);
    auto w = startMainWindow();
    w->save_config = false;
    VexaConnectCtrl* ctrl = w->connectCtrl();
    ctrl->setFirmwareFile(shippedFirmwareFile());
    ctrl->setFirmwareTiming(fastFirmwareTiming());
    BoxPresser offer{QMessageBox::Yes};
    offer.arm(true);
    ASSERT_TRUE(waitFor([&] { return offer.pressed; }, 5000));
    ASSERT_TRUE(waitFor([] { return vexasim::received(0x6D) > 0; }, 5000));
    ASSERT_TRUE(ctrl->isUpdating());

    int result_boxes = 0;
    QObject::connect(w.get(), &MainDlg::message_box_view, w.get(), [&] { ++result_boxes; }, Qt::QueuedConnection);
    w->close();
    EXPECT_FALSE(ctrl->isUpdating());
    EXPECT_FALSE(ctrl->isBusy());
    QCoreApplication::processEvents();
    EXPECT_EQ(result_boxes, 0);
    EXPECT_TRUE(waitFor([] { return vexasim::isPresent() && vexasim::deviceKind() == vexasim::DeviceKind::Application; },
                        3000));
    EXPECT_TRUE(sameVersions(vexasim::versions(), EXPECTED));
}

// The bar of the update window, from the bootloader search through the image to the restart,
// only ever moves forward and ends full; the stages' own restarts at 0 % do not show. The
// window, however wide the main window is, lies within it.
TEST_F(GuiTest, TheUpdateBarOnlyMovesForwardAndTheStripStaysWithinTheWindow)
{
    vexasim::setVersions({2, 25, {4710, 4711}});
    vexasim::setReenumerateDelayMs(TEST_REENUMERATE_MS);
    auto w = startMainWindow();
    w->save_config = false;
    w->resize(640, 480);
    VexaConnectCtrl* ctrl = w->connectCtrl();
    ctrl->setFirmwareFile(shippedFirmwareFile());
    ctrl->setFirmwareTiming(fastFirmwareTiming());
    BoxPresser offer{QMessageBox::Yes};
    offer.arm(true);
    ASSERT_TRUE(waitFor([&] { return offer.pressed; }, 5000));
    BoxPresser result{QMessageBox::Ok};  // the result box comes while the worker ends
    result.arm();

    QList<int> values;
    QList<QRect> strips;
    QPointer<UpdateDlg> watched;
    ASSERT_TRUE(waitFor(
        [&] {
            UpdateDlg* dlg = w->updateDlg();
            if (dlg && dlg != watched) {
                watched = dlg;
                strips << dlg->frameGeometry();
                values << dlg->progressValue();
                QObject::connect(dlg->findChild<QProgressBar*>(), &QProgressBar::valueChanged, dlg,
                                 [&values](int v) { values << v; });
            }
            return !ctrl->isUpdating();
        },
        20000));
    QTest::qWait(100);  // the worker's last calls reach the window
    ASSERT_FALSE(values.isEmpty());
    for (int i = 1; i < values.size(); ++i)
        EXPECT_GE(values.at(i), values.at(i - 1)) << "step " << i;
    EXPECT_EQ(values.last(), 100);
    for (const QRect& strip : strips) {
        EXPECT_TRUE(w->frameGeometry().contains(strip))
            << strip.x() << "," << strip.y() << " " << strip.width() << "x" << strip.height();
    }
    EXPECT_TRUE(waitFor([&] { return result.pressed; }, 5000));
    EXPECT_TRUE(sameVersions(vexasim::versions(), EXPECTED));
}
