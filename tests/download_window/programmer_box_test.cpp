// The programmer box and the hidden chip-function page: the delete question, the count and
// password edits with their corrections, offline set and get, the chip reads shown as hex dumps,
// saving the program memory as a ".bin" file, and one worker on the programmer at a time.
#include "download_window_fixture.h"
#include "sim_setup.h"

#include <QSignalSpy>

namespace {

constexpr uint8_t DELETE_CMD = 0x36;
constexpr uint8_t OFFLINE_CMD = 0x35;

using simsetup::storedProject;

// A chip whose memories hold counting bytes, so every dump line differs.
vexasim::ChipState countingChip()
{
    vexasim::ChipState chip = vexasim::chip();
    for (size_t i = 0; i < chip.otp.size(); ++i)
        chip.otp[i] = uint8_t(i * 7 + i / 256);
    for (size_t i = 0; i < chip.eeprom.size(); ++i)
        chip.eeprom[i] = uint8_t(0xE0 + i);
    for (size_t i = 0; i < chip.cfg0.size(); ++i)
        chip.cfg0[i] = uint8_t(i);
    for (size_t i = 0; i < chip.cfg1.size(); ++i)
        chip.cfg1[i] = uint8_t(0x80 + i);
    return chip;
}

// "0x0010: 01 02 ..." as the pane shows a dump line.
QString dumpLine(int addr, int digits, const std::vector<uint8_t>& bytes, size_t from, size_t n)
{
    QStringList hex;
    for (size_t i = from; i < from + n; ++i)
        hex << QStringLiteral("%1").arg(bytes[i], 2, 16, QLatin1Char('0')).toUpper();
    return QStringLiteral("0x%1: ").arg(addr, digits, 16, QLatin1Char('0')).toUpper().replace(QLatin1String("0X"),
                                                                                               QLatin1String("0x"))
           + hex.join(QLatin1Char(' '));
}

} // namespace

class ProgrammerBoxTest : public DownloadWindowTest {
protected:
    void startUnlocked()
    {
        startWindow();
        dlg().setFunCtrlView(true);
    }
    // Runs a function from its button and waits until its worker and its boxes are done.
    void runFrom(QPushButton* button)
    {
        button->click();
        waitFunctionEnd();
    }
    void waitFunctionEnd()
    {
        ASSERT_TRUE(waitFor([this] { return !guard().isBusy(); }, 15000));
        flush();
    }
    QString lastPaneLine()
    {
        const QStringList lines = pane();
        return lines.isEmpty() ? QString() : lines.last();
    }
    static bool isResult(const QString& line, const char* result)
    {
        return line.startsWith(QStringLiteral(": => ") + QLatin1String(result) + QStringLiteral(" ("));
    }
};

TEST_F(ProgrammerBoxTest, DeleteAsksAboutAllOrOneProject)
{
    startWindow();
    struct Case {
        int id;
        const char* ask;
        const char* line;
    };
    const Case cases[] = {
        {0, "Do you want to delete all project programs in VEXA?", ": => Delete all project programs in VEXA"},
        {5, "Do you want to delete the project program ID 5 in VEXA?",
         ": => Delete the project program ID 5 in VEXA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        f().projectIdComboBox->setCurrentIndex(c.id);
        EXPECT_EQ(vexaCtrl().projectId(), c.id);
        EXPECT_EQ(cfg().getInt(QStringLiteral("project_id")), c.id);

        // No: nothing is sent.
        desk().boxes.clear();
        desk().box_answers = {false};
        const uint64_t sent = vexasim::received(DELETE_CMD);
        runFrom(f().deleteProjectButton);
        ASSERT_EQ(desk().boxes.size(), 1);
        EXPECT_EQ(desk().boxes[0].title, QStringLiteral("Delete Project"));
        EXPECT_EQ(desk().boxes[0].mode, 1);
        EXPECT_EQ(desk().boxes[0].icon, 4);
        EXPECT_EQ(desk().boxes[0].txt, QLatin1String(c.ask));
        EXPECT_EQ(vexasim::received(DELETE_CMD), sent);

        // Yes: the function runs with the number.
        vexasim::putProject(storedProject(5));
        desk().box_answers = {true};
        runFrom(f().deleteProjectButton);
        EXPECT_EQ(vexasim::received(DELETE_CMD), sent + 1);
        const QStringList lines = pane();
        ASSERT_EQ(lines.size(), 3);
        EXPECT_EQ(paneTitles(), QStringList{"Delete Project"});
        EXPECT_EQ(lines[1], QLatin1String(c.line));
        EXPECT_TRUE(isResult(lines[2], "Success!")) << lines[2].toStdString();
        EXPECT_TRUE(vexasim::projects().empty());
    }
}

TEST_F(ProgrammerBoxTest, CountAndPasswordEditsCorrectThemselves)
{
    startWindow();
    QLineEdit* count = f().setOfflineTimesLineEdit;
    QLineEdit* password = f().setOfflinePasswordLineEdit;
    EXPECT_EQ(count->text(), QStringLiteral("100"));
    EXPECT_EQ(password->text(), QString());
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);

    struct Typed {
        const char* typed;
        const char* shown;
        quint32 kept;
    };
    const Typed counts[] = {
        {"12a", "12", 12},
        {"99999999", "9999999", 9999999},  // above the largest count: the last digit goes again
        {"0", "0", 0},
        {"x", "", 0},
    };
    for (const Typed& t : counts) {
        SCOPED_TRACE(t.typed);
        retype(count, QLatin1String(t.typed));
        EXPECT_EQ(count->text(), QLatin1String(t.shown));
        EXPECT_EQ(vexaCtrl().offlineTimes(), t.kept);
        EXPECT_EQ(cfg().getInt(QStringLiteral("set_offline_times")), int(t.kept));
    }
    retype(count, QStringLiteral("12"));
    clearAndLeave(count);
    EXPECT_EQ(count->text(), QStringLiteral("12"));

    // At most eight bytes in UTF-8: the keystroke that goes beyond is taken back.
    const std::pair<QString, QString> keys[] = {
        {QStringLiteral("abcdefghi"), QStringLiteral("abcdefgh")},
        {QStringLiteral("密码密"), QStringLiteral("密码")},
    };
    for (const auto& [typed, kept] : keys) {
        retype(password, typed);
        EXPECT_EQ(password->text(), kept);
        EXPECT_EQ(vexaCtrl().offlineKey(), kept);
    }
    EXPECT_EQ(cfg().toJsonBytes().contains("abcdefgh"), false);  // never in the settings

    // An empty password: a warning and nothing sent.
    clearAndLeave(password);
    desk().boxes.clear();
    const uint64_t sent = vexasim::received(OFFLINE_CMD);
    runFrom(f().setOfflineButton);
    ASSERT_EQ(desk().boxes.size(), 1);
    EXPECT_EQ(desk().boxes[0].title, QStringLiteral("Offline Set"));
    EXPECT_EQ(desk().boxes[0].mode, 0);
    EXPECT_EQ(desk().boxes[0].icon, 2);
    EXPECT_EQ(desk().boxes[0].txt, QStringLiteral("The offline password under \"VEXA Control\" is empty: enter the offline password that \"Offline Set\" writes to the programmer."));
    EXPECT_EQ(vexasim::received(OFFLINE_CMD), sent);

    // Eight characters go out as exactly those bytes, with the count, to the current project;
    // reading back shows what the programmer keeps.
    vexasim::putProject(storedProject(1));
    retype(password, QStringLiteral("Pass1234"));
    runFrom(f().setOfflineButton);
    EXPECT_TRUE(isResult(lastPaneLine(), "Success!")) << lastPaneLine().toStdString();
    const std::optional<vexasim::OfflineLimits> lim = vexasim::offline(1);
    ASSERT_TRUE(lim.has_value());
    EXPECT_EQ(lim->password, (std::vector<uint8_t>{'P', 'a', 's', 's', '1', '2', '3', '4'}));
    EXPECT_EQ(lim->total, 12u);

    runFrom(f().getOfflineButton);
    EXPECT_EQ(pane().mid(1), (QStringList{": => Get the VEXA current project", pane().value(2),
                                          ": => Total times: 12", ": => Used times: 0", ": => Remaining times: 12"}));
    EXPECT_TRUE(isResult(pane().value(2), "Success!"));
}

// Offline Set on a programmer whose current project burns a rolling code that the serial store
// does not hold for it: refused with the reason, nothing sent, the limits unchanged.
TEST_F(ProgrammerBoxTest, OfflineSetOfARollingCodeTheStoreDoesNotHoldIsRefused)
{
    startUnlocked();
    vexasim::StoredProject pj = storedProject(1);
    pj.roll.present = true;
    pj.roll.area = 0;
    pj.roll.addr = 0x7FC;
    pj.roll.step = 1;
    pj.roll.code = {0x00, 0x00, 0x00, 0x00, 0x07, 0x00};
    pj.offline.present = true;
    pj.offline.total = 5;
    vexasim::putProject(pj);
    f().projectIdComboBox->setCurrentIndex(0);
    retype(f().setOfflineTimesLineEdit, QStringLiteral("20"));
    retype(f().setOfflinePasswordLineEdit, QStringLiteral("Pass1234"));
    const uint64_t sent = vexasim::received(OFFLINE_CMD);
    runFrom(f().setOfflineButton);
    EXPECT_TRUE(pane().join(QLatin1Char('\n')).contains(QStringLiteral("is not held for it in the serial store")))
        << pane().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(vexasim::received(OFFLINE_CMD), sent);
    EXPECT_EQ(vexasim::offline(1)->total, 5u);
}

TEST_F(ProgrammerBoxTest, OtpReadIsDumpedAndSavedAsBin)
{
    startUnlocked();
    const vexasim::ChipState chip = countingChip();
    vexasim::insertChipState(chip);
    const QByteArray otp(reinterpret_cast<const char*>(chip.otp.data()), int(chip.otp.size()));
    const QString folder = QDir::currentPath();
    dlg().setTempDir(folder);

    // 1. Saved under a name without extension: ".bin" is appended, the file manager shows it.
    desk().box_answers = {true, true};
    desk().save_answers.push_back(QDir(folder).filePath(QStringLiteral("dump")));
    f().rdChipButton->click();
    // While the worker reads, the programmer box and the download button are locked and no
    // other worker can take the programmer.
    ASSERT_TRUE(waitFor([this] { return !f().vexaCtrlGroupBox->isEnabled(); }));
    EXPECT_FALSE(f().dldButton->isEnabled());
    EXPECT_TRUE(f().funGroupBox->isEnabled());
    EXPECT_FALSE(vexaCtrl().startFun(VexaFunEngine::READ_CHIP_ID));
    EXPECT_FALSE(dldCtrl().startDownload());
    EXPECT_TRUE(monitor().isSuspended());
    waitFunctionEnd();
    ASSERT_TRUE(waitFor([this] { return !desk().revealed.isEmpty(); }));
    EXPECT_TRUE(f().vexaCtrlGroupBox->isEnabled());
    EXPECT_TRUE(f().dldButton->isEnabled());

    const QStringList lines = pane();
    ASSERT_EQ(lines.size(), 1 + 128 + 1);
    EXPECT_EQ(paneTitles(), QStringList{"Read the chip OTP"});
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(lines[1 + i], dumpLine(i * 0x10, 4, chip.otp, size_t(i) * 32, 32)) << i;
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("0x0000: ")));
    EXPECT_TRUE(lines[128].startsWith(QStringLiteral("0x07F0: ")));
    EXPECT_TRUE(isResult(lines.last(), "Success!"));

    ASSERT_EQ(desk().boxes.size(), 2);
    EXPECT_EQ(desk().boxes[0].title, QStringLiteral("Save to file"));
    EXPECT_EQ(desk().boxes[0].mode, 1);
    EXPECT_EQ(desk().boxes[0].icon, 4);
    EXPECT_TRUE(desk().boxes[0].txt.contains(QStringLiteral(">Do you want to save to file<")));
    EXPECT_TRUE(desk().boxes[0].txt.contains(QStringLiteral("#ff6400")));
    ASSERT_EQ(desk().save_dialogs.size(), 1);
    EXPECT_EQ(desk().save_dialogs[0].title, QStringLiteral("Save to file"));
    EXPECT_EQ(desk().save_dialogs[0].fmts, QStringList{"*.bin"});
    EXPECT_EQ(desk().save_dialogs[0].dir, folder);
    EXPECT_EQ(desk().save_dialogs[0].name, QString());
    EXPECT_EQ(desk().boxes[1].title, QStringLiteral("Save to file"));
    EXPECT_EQ(desk().boxes[1].icon, 0);
    EXPECT_EQ(desk().boxes[1].txt, QStringLiteral("<font color=#00c800>Success!</font>"));
    const QString saved = QDir(folder).filePath(QStringLiteral("dump.bin"));
    EXPECT_EQ(desk().revealed, QStringList{saved});
    EXPECT_EQ(vexaCtrl().saveFilePath(), saved);
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), otp);

    // 2. The other answers: a ".BIN" name is kept; an unwritable place fails without the file
    //    manager; No asks for no file; the chosen folder becomes the page's folder.
    struct Case {
        const char* name;
        std::deque<bool> answers;
        const char* written;  // nullptr: nothing written
        int boxes;
    };
    QDir(folder).mkpath(QStringLiteral("out"));
    const Case cases[] = {
        {"out/dump.BIN", {true, true}, "out/dump.BIN", 2},
        {"no/such/folder/x", {true, true}, nullptr, 2},
        {"never.bin", {false}, nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desk().boxes.clear();
        desk().revealed.clear();
        desk().save_dialogs.clear();
        desk().box_answers = c.answers;
        desk().save_answers = {QDir(folder).filePath(QLatin1String(c.name))};
        runFrom(f().rdChipButton);
        ASSERT_TRUE(waitFor([&] { return desk().boxes.size() == c.boxes; }));
        flush();
        EXPECT_EQ(desk().boxes.size(), c.boxes);
        if (c.written) {
            const QString path = QDir(folder).filePath(QLatin1String(c.written));
            EXPECT_EQ(desk().revealed, QStringList{path});
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::ReadOnly));
            EXPECT_EQ(out.readAll(), otp);
            EXPECT_EQ(dlg().getTempDir(), QFileInfo(path).path());
        } else {
            EXPECT_TRUE(desk().revealed.isEmpty());
        }
        if (c.answers.front() && !c.written) {
            EXPECT_EQ(desk().boxes[1].icon, 3);
            EXPECT_EQ(desk().boxes[1].txt, QStringLiteral("<font color=#c80000>Failure!</font>"));
        }
        if (!c.answers.front()) {
            EXPECT_TRUE(desk().save_dialogs.isEmpty());
        }
        desk().save_answers.clear();
    }
}

TEST_F(ProgrammerBoxTest, AreaReadsAndTheChipId)
{
    startUnlocked();
    const vexasim::ChipState chip = countingChip();
    vexasim::insertChipState(chip);
    struct Case {
        QPushButton* button;
        const char* title;
        QString shown;
    };
    const Case cases[] = {
        {f().rdEepromButton, "Read the chip EEPROM", dumpLine(0, 2, chip.eeprom, 0, 32)},
        {f().rdCfg0Button, "Read the chip Config0", dumpLine(0, 2, chip.cfg0, 0, 32)},
        {f().rdCfg1Button, "Read the chip Config1", dumpLine(0, 2, chip.cfg1, 0, 32)},
        {f().rdChipIdButton, "Read the chip ID", QStringLiteral(": => 0x1266")},  // 4710
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        desk().boxes.clear();
        runFrom(c.button);
        const QStringList lines = pane();
        ASSERT_EQ(lines.size(), 3);
        EXPECT_EQ(paneTitles(), QStringList{QLatin1String(c.title)});
        EXPECT_EQ(lines[1], c.shown);
        EXPECT_TRUE(isResult(lines[2], "Success!")) << lines[2].toStdString();
        EXPECT_TRUE(desk().boxes.isEmpty());  // only the program memory is offered for saving
    }

    // Without a chip the read fails, says why and offers nothing.
    vexasim::removeChip();
    runFrom(f().rdChipButton);
    const QStringList failed = pane();
    ASSERT_GE(failed.size(), 2);
    EXPECT_TRUE(isResult(failed[failed.size() - 2], "Failure!")) << failed[failed.size() - 2].toStdString();
    EXPECT_EQ(failed.last(), QStringLiteral(": => Cause: chip read: no chip"));
    flush();
    EXPECT_TRUE(desk().boxes.isEmpty());
}

// The big result label speaks of the last action: a programmer-box action that fails replaces
// the green "Success!" of an earlier download with "Failure!" and its cause, and the next action
// starts blank.
TEST_F(ProgrammerBoxTest, AFailedActionReplacesAnEarlierSuccessInTheResultLabel)
{
    startWindow();
    vexasim::insertChip(4710);
    prepareProject(DLD_CHIP_ONLY, false);
    downloadOnce();
    ASSERT_EQ(resultText(), QStringLiteral("Success!"));

    vexasim::armFault(simsetup::fault(vexasim::FaultKind::NoReply, OFFLINE_CMD));
    runFrom(f().getOfflineButton);
    EXPECT_EQ(lastPaneLine(), QStringLiteral(": => Cause: offline get: no answer from the programmer"));
    EXPECT_EQ(resultText(), QStringLiteral("Failure! (offline get: no answer from the programmer)"));
    EXPECT_EQ(dldCtrl().dldResultView(), DldProjectCtrl::RESULT_FAIL);

    vexasim::clearFaults();
    vexasim::putProject(storedProject(1));
    runFrom(f().getOfflineButton);
    EXPECT_TRUE(isResult(pane().value(2), "Success!")) << pane().value(2).toStdString();
    EXPECT_EQ(resultText(), QString());
}
