// The connection monitor against the simulated programmer: the status line for each answer,
// reconnection, repainting only on change, the language switch and the check parameter byte.
#include "gui_fixture.h"

#include "main/main_dlg.h"
#include "workstation/vexa_connect_ctrl.h"

#include "path_held_elsewhere.h"
#include "usb_hid/usb_hid_device.h"

#include <QLabel>
#include <QSignalSpy>

#include <memory>

namespace {

// The expected pieces are written out with their markup, so a change of colour, size or wording
// fails the comparison. The words are the English ones, which is why the fixture selects English
// before it builds the window.
const QString VXA_OK = QStringLiteral("<b><font color=#00c800 size=5>VEXA Connect Success</font></b>");
const QString VXA_NG = QStringLiteral("<b><font color=#c80000 size=5>VEXA Connect Fail</font></b>");
// The spaces inside the font tag belong to the version text itself: 2, 26, 4710, 4711 gives "
// (V:2.0026.4710.4711) " with the second number padded to four digits.
const QString VERSION = QStringLiteral("<b><font color=#000000 size=4> (V:2.0026.4710.4711) </font></b>");
const QString CHIP_OK = QStringLiteral("<b><font color=#00c800 size=2>Chip Connect Success</font></b>");
const QString CHIP_NG = QStringLiteral("<b><font color=#c80000 size=2>Chip Connect Fail</font></b>");
const QString CHIP_UNKNOWN =
    QStringLiteral("<b><font color=#ff6400 size=2>Chip connection not detected, indeterminate state</font></b>");

// Takes the number as finished text, because the display drops needless zeros: 12.0 mA has to be
// passed as "12".
QString current(const QString& value)
{
    return QStringLiteral(" [ <b><font color=#c86400 size=2>%1 mA</font></b>]").arg(value);
}

class MonitorTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        useEnglish();
        window = std::make_unique<MainDlg>(app());
        ctrl = new VexaConnectCtrl(window.get());
        spy = std::make_unique<QSignalSpy>(window.get(), &MainDlg::status_view);
    }
    void TearDown() override
    {
        // The spy listens to the window's signal, so it goes first. Nothing here deletes ctrl, and
        // it must not be used once the window is gone.
        spy.reset();
        window.reset();
        GuiTest::TearDown();
    }

    // Gives a null string when nothing has been painted, which matches none of the expected lines.
    QString lastStatus() const { return spy->isEmpty() ? QString() : spy->last().at(0).toString(); }
    // A running tally of command 0x10 as the simulator received it. Only the difference between
    // two readings tells whether a poll went out.
    quint64 checksReceived() const { return vexasim::counters().received[0x10]; }

    std::unique_ptr<MainDlg> window;
    VexaConnectCtrl* ctrl = nullptr;
    std::unique_ptr<QSignalSpy> spy;
};

} // namespace

TEST_F(MonitorTest, StatusLineForEachAnswer)
{
    struct Case {
        const char* name;
        std::function<void()> setup;
        QString expect;
    };
    // Each line ends in one extra space, whichever pieces it has. With the chip check off and no
    // chip reported, the current decides: 0.3 mA still reads as a failed connection, 0.8 mA as
    // indeterminate. The current piece is missing when the reply carries none, and when the check
    // is on and finds no chip.
    const Case cases[] = {
        {"chip and 1.25 mA", [] { vexasim::setChipCurrent(1.25); },
         VXA_OK + VERSION + CHIP_OK + current("1.25") + " "},
        {"chip and 12 mA", [] { vexasim::setChipCurrent(12.0); },
         VXA_OK + VERSION + CHIP_OK + current("12") + " "},
        {"chip and 0 mA", [] { vexasim::setChipCurrent(0.0); },
         VXA_OK + VERSION + CHIP_OK + current("0") + " "},
        {"reply without current", [] { vexasim::setCheckReplyLayout(1); },
         VXA_OK + VERSION + CHIP_OK + " "},
        {"checked, no chip: no current piece",
         [] { vexasim::removeChip(); vexasim::setChipCurrent(0.3); },
         VXA_OK + VERSION + CHIP_NG + " "},
        {"unchecked, no chip, 0.3 mA",
         [] { vexasim::setChipCheck(0); vexasim::setChipCurrent(0.3); },
         VXA_OK + VERSION + CHIP_NG + current("0.3") + " "},
        {"unchecked, no chip, 0.8 mA",
         [] { vexasim::setChipCheck(0); vexasim::setChipCurrent(0.8); },
         VXA_OK + VERSION + CHIP_UNKNOWN + current("0.8") + " "},
        {"unchecked, no chip in the socket",
         [] { vexasim::setChipCheck(0); vexasim::removeChip(); },
         VXA_OK + VERSION + CHIP_NG + current("0") + " "},
        {"programmer absent", [] { vexasim::clearDevices(); }, VXA_NG + " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vexasim::reset();
        // Closing makes the next check search the bus anew instead of going on with the device of
        // the previous case. The spy is not cleared between cases, but neighbouring cases expect
        // different lines, so a repaint that fails to come is noticed.
        app().vexa->close();
        c.setup();
        ctrl->checkConnect();
        EXPECT_EQ(lastStatus(), c.expect);
    }
}

TEST_F(MonitorTest, TwoIdenticalPollsRepaintOnce)
{
    vexasim::setChipCurrent(1.25);
    ctrl->checkConnect();  // no device open yet: the failed check paints, then the reconnection
    // Drops the paints of the first poll, so the counts below cover later polls only. The second
    // poll finds the line that the reconnection painted still valid and adds nothing.
    spy->clear();
    ctrl->checkConnect();
    const int after_first = spy->count();
    EXPECT_EQ(after_first, 0);
    ctrl->checkConnect();
    EXPECT_EQ(spy->count(), after_first);
    // Going from 1.25 to 1.5 mA alters only the current piece, and that alone must cause exactly
    // one repaint.
    vexasim::setChipCurrent(1.5);
    ctrl->checkConnect();
    EXPECT_EQ(spy->count(), after_first + 1);
    EXPECT_TRUE(app().vexa->isVexaOk());
    EXPECT_TRUE(app().vexa->isChipOk());
}

TEST_F(MonitorTest, UnpluggedProgrammerFailsAtOnceAndIsFoundAgain)
{
    ctrl->checkConnect();
    EXPECT_TRUE(lastStatus().startsWith(VXA_OK));
    vexasim::unplug();
    // A single poll has to notice the loss, paint the failure and close the device. The single
    // poll after replugging then has to find and open it again.
    ctrl->checkConnect();
    EXPECT_EQ(lastStatus(), VXA_NG + " ");
    EXPECT_FALSE(app().vexa->isVexaOk());
    EXPECT_FALSE(app().vexa->isOpen());
    vexasim::replug();
    ctrl->checkConnect();
    EXPECT_TRUE(lastStatus().startsWith(VXA_OK));
    EXPECT_TRUE(app().vexa->isVexaOk());
}

TEST_F(MonitorTest, AProgrammerHeldByAnotherProcessIsPassedOver)
{
    const vexasim::DeviceId second = vexasim::addDevice(vexasim::DeviceKind::Application);
    const std::string first_path = vexasim::devicePath();
    PathHeldElsewhere other(first_path);  // another running copy of the tool
    ASSERT_TRUE(other.held());

    ctrl->checkConnect();
    EXPECT_TRUE(lastStatus().startsWith(VXA_OK));
    // The status line reads the same for either programmer, so only the path shows which one was
    // opened.
    EXPECT_EQ(app().vexa->devicePath(), vexasim::devicePath(second));
    other.release();

    // Once the other copy has gone, a new search takes the first programmer again.
    app().vexa->close();
    ctrl->checkConnect();
    EXPECT_EQ(app().vexa->devicePath(), first_path);
}

TEST_F(MonitorTest, OnlyUnrelatedDevicesAreNeverPicked)
{
    // Removes the default programmer, leaving the unrelated device as the only candidate. The
    // outcome must equal that of an empty bus.
    vexasim::clearDevices();
    vexasim::addDevice(vexasim::DeviceKind::UnrelatedHid);
    ctrl->checkConnect();
    EXPECT_EQ(lastStatus(), VXA_NG + " ");
    EXPECT_FALSE(app().vexa->isOpen());
}

TEST_F(MonitorTest, LanguageSwitchRepaintsAtOnceWithoutAPoll)
{
    vexasim::setChipCurrent(1.25);
    ctrl->checkConnect();
    // Baselines for the switch: the repaint count must grow by one while the number of checks
    // stays the same, so the new line is built from the answer already held.
    const quint64 checks = checksReceived();
    const int repaints = spy->count();

    app().language->selLanguageMode(0);
    ctrl->reflashStatusView();  // what the main window calls after a language switch
    ASSERT_EQ(spy->count(), repaints + 1);
    const QString chinese = lastStatus();
    EXPECT_TRUE(chinese.contains(app().language->getStr("VXA_SUCCESS")));
    EXPECT_TRUE(chinese.contains(app().language->getStr("CHIP_SUCCESS")));
    EXPECT_FALSE(chinese.contains(QStringLiteral("VEXA Connect Success")));
    // The version piece contains no translated words and therefore reads the same in both
    // languages.
    EXPECT_TRUE(chinese.contains(VERSION));
    EXPECT_EQ(checksReceived(), checks);
    app().language->selLanguageMode(1);
}

TEST_F(MonitorTest, RateAndLanguageGoIntoTheCheckParameterByte)
{
    struct Case {
        int language_mode;
        int rate;
        int expect;
    };
    // Language mode 1 sets the top bit and the rate fills the lower seven: mode 1 with rate 7
    // gives 0x80 | 0x07 = 0x87. Rate 200 is 0xC8, its lower seven bits are 0x48, and with the top
    // bit the byte is 0xC8.
    const Case cases[] = {
        {1, 0, 0x80},
        {0, 0, 0x00},
        {0, 5, 0x05},
        {1, 7, 0x87},
        {1, 200, 0x80 | (200 & 0x7F)},
    };
    for (const Case& c : cases) {
        app().face_cfg->setConfig(QStringLiteral("language_mode"), c.language_mode);
        window->setConRate(c.rate);
        ctrl->checkConnect();
        EXPECT_EQ(vexasim::lastCheckParam(), c.expect) << c.language_mode << "/" << c.rate;
    }
    // The configuration keeps the rate of the last case whole, not cut to seven bits, which would
    // be 72.
    EXPECT_EQ(app().face_cfg->getInt(QStringLiteral("con_rate")), 200);
}

// Both functions are static, so the test runs without the fixture, a window or a programmer.
TEST(MonitorView, CurrentAndVersionPieces)
{
    struct Case {
        double value;
        const char* text;
    };
    // Zeros are dropped only after the decimal point: 100.0 stays "100", while 2.5004 is shortened
    // to "2.5".
    const Case cases[] = {{1.25, "1.25"}, {0.0, "0"}, {12.0, "12"}, {0.3, "0.3"}, {100.0, "100"}, {2.5004, "2.5"}};
    for (const Case& c : cases)
        EXPECT_EQ(VexaConnectCtrl::getChipCurrentViewStr(c.value), current(QString::fromLatin1(c.text))) << c.value;
    EXPECT_EQ(VexaConnectCtrl::getVersionViewStr({2, 26, 4710, 4711}), QStringLiteral(" (V:2.0026.4710.4711) "));
    // A version may have as few as two numbers, and a second number of 0 is still padded to 0000.
    EXPECT_EQ(VexaConnectCtrl::getVersionViewStr({1, 0}), QStringLiteral(" (V:1.0000) "));
}

// The whole window on the default simulated programmer: the status line reports the programmer
// and the chip shortly after start, and closing while the monitor polls (or while the programmer
// is away) neither crashes nor hangs.
TEST_F(GuiTest, WindowShowsTheSimulatedProgrammerAndClosesWhilePolling)
{
    // Set before the window is built, since the texts awaited below are English.
    app().face_cfg->setConfig(QStringLiteral("language_mode"), 1);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        vexasim::reset();
        auto w = std::make_unique<MainDlg>(app());
        w->show();
        ASSERT_TRUE(waitFor([&] { return w->isViewReady(); }));
        ASSERT_TRUE(waitFor([&] {
            return w->statusLine()->text().contains(QStringLiteral("VEXA Connect Success"))
                   && w->statusLine()->text().contains(QStringLiteral("Chip Connect Success"));
        }));
        // Confirms that the monitor is still running, as otherwise the close below would not be
        // tested against it.
        EXPECT_TRUE(w->connectCtrl()->isBusy());
        if (round == 1) {
            vexasim::unplug();
            vexasim::replug(vexasim::kFirstProgrammer, 150);
            // The condition is never true, so this is a plain 50 ms wait. The programmer returns
            // after 150 ms, so the window closes while it is still away.
            waitFor([] { return false; }, 50);
        }
        w->save_config = false;
        w->close();
        // By the time close() returns the monitor must have stopped, because the window is
        // destroyed right afterwards.
        EXPECT_FALSE(w->connectCtrl()->isBusy());
        w.reset();
    }
}
