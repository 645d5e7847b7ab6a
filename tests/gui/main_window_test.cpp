// The main window started headless: loading, closing with and without saving the settings,
// message boxes requested from other threads, and the geometry rule.
#include "box_presser.h"
#include "gui_fixture.h"
#include "recording_desktop.h"

#include "main/main_dlg.h"

#include "chip/chip_type.h"
#include "project/project_image.h"
#include "version/version.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>

// Starts the real main window through the fixture and checks what it leaves behind. The settings
// tests put a file of known bytes in the working folder, or none, start the window, close it and
// compare the file with what was there; save_config decides whether the close writes. The values
// themselves live in app(), which outlasts a window, so a test that starts a second window resets
// them in between. The message box test calls in from a worker thread, and the geometry test needs
// no window because the rule is a static function.
TEST_F(GuiTest, FirstStartCreatesTheSettingsFileWithEveryKeyOnClose)
{
    const QString path = QDir::current().absoluteFilePath(QStringLiteral("TRV470x Download Tool.temp"));
    ASSERT_FALSE(QFile::exists(path));

    auto w = startMainWindow();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("TRV470x Download Tool V0.0.023"));
    const QString first_chip = ChipType::catalogue().at(0).chip;
    EXPECT_EQ(app().face_cfg->getString(QStringLiteral("current_chip")), first_chip);
    EXPECT_EQ(app().chip->chipCtrl().getName(), first_chip);
    EXPECT_EQ(app().cur_project, app().edit_project);
    ASSERT_TRUE(app().cfg_project->chip.has_value());
    EXPECT_EQ(app().cfg_project->chip->chip, first_chip);

    w->close();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject obj = QJsonDocument::fromJson(file.readAll()).object();
    // The number is pinned apart from the comparison with FaceConfig::keys() below: a key added to
    // or dropped from that list changes both sides there, and only this line notices.
    EXPECT_EQ(obj.size(), 36);
    EXPECT_EQ(QStringList(obj.keys()).size(), FaceConfig::keys().size());
    for (const QString& key : FaceConfig::keys())
        EXPECT_TRUE(obj.contains(key)) << key.toStdString();
    EXPECT_EQ(obj.value(QStringLiteral("current_chip")).toString(), first_chip);
}

TEST_F(GuiTest, ClosingWithoutSaveConfigLeavesTheSettingsFileUntouched)
{
    const QString path = QDir::current().absoluteFilePath(QStringLiteral("TRV470x Download Tool.temp"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\r\n    \"language_mode\": 1\r\n}");
    }
    auto w = startMainWindow();
    EXPECT_EQ(app().face_cfg->getInt(QStringLiteral("language_mode")), 1);
    w->save_config = false;
    // The value in memory now differs from the one on disk, so any write during the close would
    // show in the byte comparison at the end.
    app().face_cfg->setConfig(QStringLiteral("language_mode"), 0);
    w->close();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("{\r\n    \"language_mode\": 1\r\n}"));
}

TEST_F(GuiTest, AConfigFileThatFailsToLoadIsClearedFromTheSettings)
{
    const QString path = QDir::current().absoluteFilePath(QStringLiteral("TRV470x Download Tool.temp"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\r\n    \"config_mode\": 1,\r\n    \"config_file\": \"missing.ini\"\r\n}");
    }
    auto w = startMainWindow();
    EXPECT_EQ(app().cur_project, app().cfg_project);
    EXPECT_EQ(app().face_cfg->getString(QStringLiteral("config_file")), QString());
    ASSERT_TRUE(app().cfg_project->chip.has_value());
    w->save_config = false;
    w->close();
    // The selected project belongs to app(), not to the window, so closing the window does not
    // undo the switch to cfg_project.
    app().setCurrentProject(0);
}

// A settings file that cannot be read: the window starts on defaults and says so at once, once,
// naming the copy kept beside it; the next start (on the new file) says nothing.
TEST_F(GuiTest, ADamagedSettingsFileIsAnnouncedAtStartWithItsKeptCopy)
{
    useEnglish();
    DesktopGuard desktop;
    const QString path = QDir::current().absoluteFilePath(QStringLiteral("TRV470x Download Tool.temp"));
    // The text stops inside a string, so it is not valid JSON. rolling_code_en stands complete
    // before the cut, which is why the check for false further down proves that nothing was taken
    // over from the readable part.
    const QByteArray damaged("{\r\n    \"rolling_code_en\": true,\r\n    \"rolling_code_data\": \"0000 0000 00");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged);
    }
    auto w = startMainWindow();
    ASSERT_TRUE(waitFor([&] { return !desktop->boxes.isEmpty(); }));
    // The wait above ends with the first box. These extra 50 ms give a second one time to arrive,
    // so that the count of one means something.
    QTest::qWait(50);
    ASSERT_EQ(desktop->boxes.size(), 1);
    const RecordingDesktop::Box box = desktop->boxes.first();
    EXPECT_EQ(box.icon, 2);
    EXPECT_TRUE(box.txt.contains(QStringLiteral("Check the project and the rolling code before burning")))
        << box.txt.toStdString();
    const QStringList kept = QDir::current().entryList({QStringLiteral("*.damaged-*")}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(box.meg.contains(QDir::toNativeSeparators(QDir::current().absoluteFilePath(kept.first()))))
        << box.meg.toStdString();
    QFile copy(kept.first());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), damaged);
    EXPECT_FALSE(app().face_cfg->getBool(QStringLiteral("rolling_code_en")));

    // The close writes a fresh file and keeps no second copy; the next start is quiet.
    w->close();
    w.reset();
    EXPECT_EQ(QDir::current().entryList({QStringLiteral("*.damaged-*")}, QDir::Files), kept);
    // face_cfg outlives the destroyed window. Without the reset the second start would begin with
    // the values of the first one, and not with defaults plus the new file.
    app().face_cfg->resetToDefaults();
    desktop->boxes.clear();
    w = startMainWindow();
    QTest::qWait(150);
    EXPECT_TRUE(desktop->boxes.isEmpty());
    w->save_config = false;
    w->close();
}

TEST_F(GuiTest, MessageBoxFromAWorkerRunsItsCallbackOnTheInterfaceThread)
{
    auto w = startMainWindow();
    w->save_config = false;

    struct Case {
        int mode;
        QMessageBox::StandardButton press;
        QMessageBox::StandardButtons expect_buttons;
        bool expect_result;
    };
    // Mode 1 asks Yes or No and mode 2 asks Ok or Cancel. Modes 0 and 5 both give a lone Ok that
    // counts as true, so 5 stands for a number without buttons of its own.
    const Case cases[] = {
        {1, QMessageBox::Yes,    QMessageBox::Yes | QMessageBox::No,    true},
        {1, QMessageBox::No,     QMessageBox::Yes | QMessageBox::No,    false},
        {2, QMessageBox::Ok,     QMessageBox::Ok | QMessageBox::Cancel, true},
        {2, QMessageBox::Cancel, QMessageBox::Ok | QMessageBox::Cancel, false},
        {0, QMessageBox::Ok,     QMessageBox::Ok,                       true},
        {5, QMessageBox::Ok,     QMessageBox::Ok,                       true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        BoxPresser presser{c.press};
        presser.arm();
        std::atomic<int> answers{0};
        // Starts as the opposite of the expected result, so a callback that never stores its
        // answer cannot pass.
        bool answer = !c.expect_result;
        bool on_gui_thread = false;
        std::atomic<bool> worker_returned{false};
        std::thread worker([&] {
            w->setToMessageView(QStringLiteral("title"), c.mode, 4, QStringLiteral("question?"), QString(),
                                [&](bool ok) {
                                    answer = ok;
                                    on_gui_thread = QThread::currentThread() == qApp->thread();
                                    // Raised last: once the test sees the atomic count at 1, the
                                    // two plain variables written before it can be read, whichever
                                    // thread ran the callback.
                                    ++answers;
                                });
            worker_returned = true;
        });
        // The join blocks the interface thread, so no box can be answered here. If
        // setToMessageView waited for the answer, the test would hang at this line; the box is
        // only served by the event loop inside waitFor below.
        worker.join();
        EXPECT_TRUE(worker_returned.load());  // the worker does not wait for the operator
        ASSERT_TRUE(waitFor([&] { return answers.load() == 1; }));
        EXPECT_TRUE(presser.pressed);
        EXPECT_EQ(presser.seen, c.expect_buttons);
        EXPECT_EQ(answer, c.expect_result);
        EXPECT_TRUE(on_gui_thread);
    }
    w->close();
}

TEST(MainDlgGeometry, CentresHalfTheScreenThenWidensToFiveByThree)
{
    struct Case {
        QRect screen;
        QSize current;
        bool first;
        QRect expect;
    };
    // Halves are rounded down: for the 1001 by 801 screen at (100, 50) the size is 500 by 400, x
    // is 100 + 501 / 2 = 350 and y is 50 + 401 / 2 = 250. For the 500 by 900 window, 900 / 0.6 =
    // 1500 exceeds the screen's 1000, so the width stops there.
    const Case cases[] = {
        // first pass: half the screen each way, centred
        {QRect(0, 0, 1920, 1080),    QSize(933, 591),   true,  QRect(480, 270, 960, 540)},
        {QRect(100, 50, 1001, 801),  QSize(10, 10),     true,  QRect(350, 250, 500, 400)},
        // second pass: 540 / 0.6 = 900 < 960 wide already, kept
        {QRect(0, 0, 1920, 1080),    QSize(960, 540),   false, QRect(480, 270, 960, 540)},
        // a window larger than half the screen keeps its size and is centred
        {QRect(0, 0, 1920, 1080),    QSize(1200, 700),  false, QRect(360, 190, 1200, 700)},
        // too narrow for 5:3: widened to h / 0.6
        {QRect(0, 0, 1280, 1024),    QSize(640, 512),   false, QRect(213, 256, 853, 512)},
        // wider than the screen allows: exactly the screen width, height not capped
        {QRect(0, 0, 1000, 1000),    QSize(500, 900),   false, QRect(0, 50, 1000, 900)},
        // a second screen to the right; 591 / 0.6 = 985
        {QRect(1920, 0, 1920, 1080), QSize(933, 591),   false, QRect(2387, 244, 985, 591)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MainDlg::centerGeometry(c.screen, c.current, c.first), c.expect)
            << c.screen.width() << "x" << c.screen.height() << " first=" << c.first;
    }
}
