// Chips in a row from the window: consecutive serial numbers in the field, in the settings and
// in the settings file on disk (also when the process is killed); the imported configuration
// continuing its series from the serial store across restarts; faults ending the download
// cleanly; a serial store that cannot be used stopping the download before the chip; the record
// naming a programmer as the command line does.
#include "download_window_fixture.h"
#include "postgres_server.h"
#include "program_run.h"
#include "sim_setup.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QTimer>

#include "ledger/serial_ledger.h"
#include "ledger/store_location.h"
#include "settings/tool_settings.h"
#include "unlock/unlock_password.h"
#include "workstation/password_input_dlg.h"

#include <functional>

#include <cstdio>

namespace {

const QString ROLL = QStringLiteral("rolling_code_data");

using simsetup::fault;

} // namespace

class DownloadProductionTest : public DownloadWindowTest {
protected:
    // Answers the supervisor's dialog of the next download once it is up: with `password`, or
    // cancels it (nullptr); `answered` tells that it came.
    void answerSupervisor(const char* password, bool* answered)
    {
        answer_dialog = [this, password, answered] {
            PasswordInputDlg* dlg = dldCtrl().setBackDialog();
            if (!dlg) {
                QTimer::singleShot(10, answer_dialog);
                return;
            }
            *answered = true;
            if (!password) {
                dlg->reject();
                return;
            }
            dlg->findChild<QLineEdit*>(QStringLiteral("passwordLineEdit"))->setText(QString::fromLatin1(password));
            dlg->checkPassword();
        };
        QTimer::singleShot(10, answer_dialog);
    }
    std::function<void()> answer_dialog;

    // Serials the store will not give again: chips that hold them or may hold them.
    int serialsUsedUp()
    {
        StoreLocation where;
        SerialLedger ledger;
        QString error;
        int used = 0;
        EXPECT_TRUE(store_location::choose(QString(), ToolConfig::read(), &where, &error) && ledger.open(where, &error)) << error.toStdString();
        ledger.forEachRecord(RecordFilter(), [&](const UnitRecord& r) {
            used += r.result == UnitResult::Ok || r.result == UnitResult::Uncertain;
            return true;
        }, &error);
        return used;
    }
};

TEST_F(DownloadProductionTest, ChipsInARowGetConsecutiveSerialsThatReachTheDiskAtOnce)
{
    startWindow();
    prepareProject(DLD_CHIP_ONLY);
    ASSERT_EQ(f().rollingCodeDataLineEdit->text(), serial(0));
    EXPECT_FALSE(QFile::exists(MainDlg::settingsFilePath()));

    int n = 0;
    for (const int mode : {DLD_CHIP_ONLY, DLD_VEXA_CHIP}) {
        SCOPED_TRACE(mode);
        f().dldModeCBox->setCurrentIndex(mode);
        for (int chip = 0; chip < 3; ++chip) {
            vexasim::insertChip(4710);
            downloadOnce();
            ++n;
            ASSERT_EQ(paneTitles().last(), QStringLiteral("Download successfully!"));
            // The chip got the serial shown before it; the next one is shown, kept and on disk.
            EXPECT_TRUE(pane().contains(QStringLiteral(": => Roll value: ") + serial(n - 1)))
                << pane().join(QLatin1Char('\n')).toStdString();
            EXPECT_EQ(f().rollingCodeDataLineEdit->text(), serial(n));
            EXPECT_EQ(rollCtrl().rollData(), serial(n));
            EXPECT_EQ(cfg().getString(ROLL), serial(n));
            EXPECT_EQ(settingsOnDisk().value(ROLL).toString(), serial(n));
        }
    }
    // Only the serial moved: the file is the whole table as closing the window writes it.
    EXPECT_EQ(settingsOnDisk().value(QStringLiteral("pj_dld_mode")).toInt(), DLD_VEXA_CHIP);
    QFile file(MainDlg::settingsFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), cfg().toJsonBytes());

    // A restart continues after the last serial.
    restartWindow();
    EXPECT_EQ(f().rollingCodeDataLineEdit->text(), serial(n));
}

TEST_F(DownloadProductionTest, ASerialThatCannotReachTheDiskIsReported)
{
    startWindow();
    prepareProject(DLD_CHIP_ONLY);
    // A folder in the place of the settings file: the write fails.
    ASSERT_TRUE(QDir().mkpath(MainDlg::settingsFilePath()));
    desk().boxes.clear();
    downloadOnce();
    ASSERT_TRUE(waitFor([this] { return !desk().boxes.isEmpty(); }));
    EXPECT_EQ(desk().boxes[0].title, QStringLiteral("Download"));
    EXPECT_EQ(desk().boxes[0].icon, 3);
    EXPECT_EQ(desk().boxes[0].txt, QStringLiteral("Save failed!"));
    EXPECT_EQ(desk().boxes[0].meg, QDir::toNativeSeparators(MainDlg::settingsFilePath()));
    // The chip itself is done and the count goes on in memory.
    EXPECT_EQ(resultText(), QStringLiteral("Success!"));
    EXPECT_EQ(f().rollingCodeDataLineEdit->text(), serial(1));
}

// The imported configuration keeps its file and the settings as they are; its serials come from
// the serial store, so a restart of the window continues the series instead of starting again
// at the file's value.
TEST_F(DownloadProductionTest, ImportedConfigurationContinuesItsSeriesAcrossRestarts)
{
    startWindow();
    const QString path = saveJob(0xFF);
    QFile ini(path);
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray ini_bytes = ini.readAll();
    ini.close();

    loadJob(path);
    ASSERT_EQ(f().rollingCodeDataLineEdit->text(), serial(0xFF));

    int burned = 0xFF;
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        if (start > 0) {
            restartWindow();
            // The field shows where the series stands, not the file's value.
            EXPECT_EQ(f().rollingCodeDataLineEdit->text(), serial(burned));
        }
        for (int chip = 1; chip <= 2; ++chip) {
            vexasim::insertChip(4710);
            downloadOnce();
            ASSERT_EQ(paneTitles().last(), QStringLiteral("Download successfully!"));
            EXPECT_TRUE(pane().contains(QStringLiteral(": => Roll value: ") + serial(burned)))
                << pane().join(QLatin1Char('\n')).toStdString();
            ++burned;
            EXPECT_EQ(f().rollingCodeDataLineEdit->text(), serial(burned));
        }
    }
    // Neither the settings nor the configuration file took the count.
    EXPECT_EQ(cfg().getString(ROLL), serial(0));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_EQ(ini.readAll(), ini_bytes);
}

TEST_F(DownloadProductionTest, FaultsEndTheDownloadAsFailedAndGiveTheWindowBack)
{
    using K = vexasim::FaultKind;
    struct Case {
        const char* name;
        int mode;
        vexasim::Fault f;
    };
    vexasim::Fault short_cfg = fault(K::ShortReply, 0x43);
    short_cfg.short_len = 2;
    vexasim::Fault foreign_finish = fault(K::WrongCommand, 0x33);
    foreign_finish.other_cmd = 0x34;
    vexasim::Fault unplug = fault(K::UnplugMidStream, 0x41);
    unplug.after_reports = 1;
    unplug.delay_ms = 200;
    vexasim::Fault removed = fault(K::ChipRemovedMidBurn, 0);
    removed.after_reports = 0;
    const Case cases[] = {
        {"no reply to the rolling code", DLD_CHIP_ONLY, fault(K::NoReply, 0x44)},
        {"short reply to the chip configuration", DLD_CHIP_ONLY, short_cfg},
        {"foreign reply to the finish", DLD_VEXA_CHIP, foreign_finish},
        {"unplugged while streaming to the chip", DLD_CHIP_ONLY, unplug},
        {"chip removed during the programmer burn", DLD_VEXA_CHIP, removed},
        {"chip model mismatch", DLD_CHIP_ONLY, fault(K::ChipModelMismatch, 0)},
        {"an erase that never ends", DLD_VEXA_ONLY, fault(K::NoReply, 0x31, 1)},
    };
    keepSiteRunning();
    startWindow();
    prepareProject(DLD_CHIP_ONLY);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A programmer without stored projects, found again by the monitor.
        vexasim::reset();
        ASSERT_TRUE(waitFor([this] { return vexasim::received(0x10) > 0 && app().vexa->isOpen() && app().vexa->isVexaOk(); }));
        f().dldModeCBox->setCurrentIndex(c.mode);
        vexasim::armFault(c.f);
        downloadOnce();
        vexasim::clearFaults();

        EXPECT_EQ(paneTitles().last(), QStringLiteral("Download failed!"));
        // "Failure!" and, beside it, the cause the engine gives.
        EXPECT_TRUE(resultText().startsWith(QStringLiteral("Failure! ("))) << resultText().toStdString();
        // A chip that was certainly not written gave its serial back; one that may hold it used
        // it up. The field shows the next serial either way.
        EXPECT_EQ(f().rollingCodeDataLineEdit->text(), serial(serialsUsedUp()));
        EXPECT_EQ(cfg().getString(ROLL), serial(serialsUsedUp()));
        EXPECT_TRUE(f().projectGroupBox->isEnabled());
        EXPECT_TRUE(f().vexaCtrlGroupBox->isEnabled());
        EXPECT_TRUE(window->menuCtrl()->isEnable());
        EXPECT_TRUE(f().dldButton->isEnabled());
        EXPECT_EQ(f().dldButton->text(), QStringLiteral("Download"));
        EXPECT_TRUE(waitFor([this] { return !monitor().isSuspended(); }));
    }
    EXPECT_GT(serialsUsedUp(), 0);  // at least one fault came after the write began
}

// The serial numbers survive a process that is killed after three chips: a copy of this test
// program (the helper below) burns them in the real window on its own simulated programmer.
TEST_F(DownloadProductionTest, KilledAfterThreeChipsTheSettingsFileHoldsTheNextSerial)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString runtime = folder.filePath(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QProcess helper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TRV_HELPER_DIR"), folder.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    helper.setProcessEnvironment(env);
    helper.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=DownloadProductionTest.DISABLED_BurnThreeChipsThenWait"),
                  QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(helper.waitForStarted());
    QByteArray out;
    QElapsedTimer t;
    t.start();
    while (!out.contains("HELPER:burned") && t.elapsed() < 60000 && helper.state() == QProcess::Running) {
        helper.waitForReadyRead(100);
        out += helper.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains("HELPER:burned")) << out.toStdString() << helper.readAllStandardError().toStdString();
    helper.kill();  // SIGKILL: no close, no clean-up
    ASSERT_TRUE(helper.waitForFinished(5000));
    EXPECT_EQ(helper.exitStatus(), QProcess::CrashExit);

    QFile file(QDir(folder.path()).filePath(QStringLiteral("TRV470x Download Tool.temp")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject settings = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(settings.value(ROLL).toString(), serial(3));
    EXPECT_TRUE(settings.value(QStringLiteral("rolling_code_en")).toBool());
}

TEST_F(DownloadProductionTest, DISABLED_BurnThreeChipsThenWait)
{
    const QString folder = qEnvironmentVariable("TRV_HELPER_DIR");
    ASSERT_FALSE(folder.isEmpty());
    QDir::setCurrent(folder);
    startWindow();
    prepareProject(DLD_CHIP_ONLY);
    for (int chip = 0; chip < 3; ++chip) {
        vexasim::insertChip(4710);
        downloadOnce();
        ASSERT_EQ(paneTitles().last(), QStringLiteral("Download successfully!"));
    }
    std::printf("HELPER:burned\n");
    std::fflush(stdout);
    // The test that started this process kills it now; it never gets further on its own.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
}

// A serial store that cannot be reached stops the download before the chip is touched: the log
// and a box name the store, the result is a failure and the window is given back.
TEST_F(DownloadProductionTest, AStoreThatCannotBeReachedStopsTheDownloadBeforeTheChip)
{
    startWindow();
    prepareProject(DLD_CHIP_ONLY);
    qputenv("TRV_STORE", "postgresql://trv@127.0.0.1:1/line");
    desk().boxes.clear();
    vexasim::resetCounters();
    downloadOnce();
    ASSERT_TRUE(waitFor([this] { return !desk().boxes.isEmpty(); }));
    EXPECT_EQ(desk().boxes[0].icon, 3);
    EXPECT_TRUE(desk().boxes[0].txt.startsWith(QStringLiteral("serial store postgresql://trv@127.0.0.1:1/line: cannot connect")))
        << desk().boxes[0].txt.toStdString();
    EXPECT_TRUE(pane().join(QLatin1Char('\n')).contains(QStringLiteral("serial store postgresql://trv@127.0.0.1:1/line")));
    EXPECT_TRUE(resultText().startsWith(QStringLiteral("Failure! (serial store postgresql://trv@127.0.0.1:1/line")))
        << resultText().toStdString();
    EXPECT_EQ(vexasim::received(0x40), 0u);
    EXPECT_EQ(vexasim::received(0x43), 0u);
    EXPECT_TRUE(f().dldButton->isEnabled());
    EXPECT_FALSE(guard().isBusy());
    EXPECT_EQ(f().rollingCodeDataLineEdit->text(), serial(0));
}

// With store_wait in the tool settings a store that went away is waited for: the result label
// counts down as a banner, nothing is sent to the chip meanwhile, and the download goes on once
// the server is back; the log says when the wait began and ended.
TEST_F(DownloadProductionTest, AStoreThatGoesAwayIsWaitedForWithABanner)
{
    if (!testcommon::PostgresServer::available())
        GTEST_SKIP() << "PostgreSQL is not installed";
    testcommon::PostgresServer pg;
    QString error;
    ASSERT_TRUE(pg.initWithDatabase(QStringLiteral("line"), &error)) << error.toStdString();
    qputenv("TRV_STORE", pg.url(QStringLiteral("line")).toUtf8());
    ASSERT_TRUE(ToolSettings::setValue(QStringLiteral("production/store_wait"), QStringLiteral("30")));
    startWindow();
    prepareProject(DLD_CHIP_ONLY);
    downloadOnce();
    ASSERT_EQ(resultText(), QStringLiteral("Success!"));

    ASSERT_TRUE(pg.stopServer(&error)) << error.toStdString();
    vexasim::insertChip(4710);
    vexasim::resetCounters();
    f().dldButton->click();
    ASSERT_TRUE(waitFor([this] { return resultText().contains(QStringLiteral("s left. Nothing is burned meanwhile.")); },
                        15000))
        << resultText().toStdString();
    EXPECT_TRUE(resultText().startsWith(QStringLiteral("The serial store does not answer (serial store ")))
        << resultText().toStdString();
    const QElapsedTimer t = [] { QElapsedTimer e; e.start(); return e; }();
    waitFor([&t] { return t.elapsed() > 1500; }, 3000);
    EXPECT_TRUE(dldCtrl().dldState());
    EXPECT_EQ(vexasim::received(0x40), 0u);
    EXPECT_EQ(vexasim::received(0x43), 0u);

    ASSERT_TRUE(pg.startServer(&error)) << error.toStdString();
    ASSERT_TRUE(waitFor([this] { return !guard().isBusy() && !dldCtrl().dldState(); }, 30000));
    flush();
    EXPECT_EQ(resultText(), QStringLiteral("Success!"));
    const QString log = pane().join(QLatin1Char('\n'));
    EXPECT_TRUE(log.contains(QStringLiteral("The serial store does not answer ("))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("The serial store answers again after"))) << log.toStdString();
    EXPECT_EQ(f().rollingCodeDataLineEdit->text(), serial(2));
    EXPECT_EQ(serialsUsedUp(), 2);
}

// A value typed below where the serial store stands: without the supervisor the store's serial
// is burned; with a confirmed set-back and the supervisor's password (taken into the store from
// an older .unlock file) the burned serials from the typed value are listed and, once freed, the
// series continues at the typed value, and the log says so.
TEST_F(DownloadProductionTest, SettingASeriesBackNeedsTheUnlockPassword)
{
    startWindow();
    prepareProject(DLD_CHIP_ONLY);
    for (int chip = 0; chip < 3; ++chip) {
        vexasim::insertChip(4710);
        downloadOnce();
    }
    ASSERT_EQ(f().rollingCodeDataLineEdit->text(), serial(3));
    ASSERT_TRUE(UnlockPassword::setPassword(QDir::currentPath(), "boss"));

    struct Case {
        bool confirm;
        const char* password;  // nullptr: the dialog is cancelled
        int burned;
    };
    const Case cases[] = {
        {false, nullptr, 3},  // declined: the store wins
        {true, nullptr, 4},   // confirmed, then cancelled
        {true, "boss", 1},    // the supervisor
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.burned);
        retype(f().rollingCodeDataLineEdit, serial(1));
        desk().box_answer = c.confirm;
        bool answered = false;
        if (c.confirm)
            answerSupervisor(c.password, &answered);
        vexasim::insertChip(4710);
        downloadOnce();
        EXPECT_EQ(answered, c.confirm);
        EXPECT_TRUE(pane().contains(QStringLiteral(": => Roll value: ") + serial(c.burned)))
            << pane().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(pane().join(QLatin1Char('\n')).contains(QStringLiteral("set back to ") + serial(1)), c.burned == 1);
    }
    // The serials 1 to 4 were burned: the set-back listed them before the supervisor freed them.
    bool listed = false;
    for (const auto& box : desk().boxes) {
        const QString text = box.txt + box.meg;
        listed = listed || (text.contains(serial(1) + QStringLiteral("  used")) &&
                            text.contains(serial(4) + QStringLiteral("  used")));
    }
    EXPECT_TRUE(listed);
    EXPECT_EQ(f().rollingCodeDataLineEdit->text(), serial(2));
}

// The record names a programmer by its site id (its USB serial number) whether the window or the
// command line burned with it, and keeps its USB path in a column of its own.
TEST_F(DownloadProductionTest, TheWindowAndTheCommandLineNameAProgrammerAlikeInTheRecord)
{
    const QString state = work_dir.filePath(QStringLiteral("programmer.state.json"));
    vexasim::setStateFile(state.toStdString());
    startWindow();
    const QString job = saveJob(1);
    loadJob(job);
    vexasim::insertChip(4710);
    downloadOnce();
    ASSERT_EQ(paneTitles().last(), QStringLiteral("Download successfully!"));
    const QString serial_number = QString::fromStdString(vexasim::deviceSerial());
    const QString path = QString::fromStdString(vexasim::devicePath());
    ASSERT_FALSE(serial_number.isEmpty());
    window->save_config = false;
    window->close();
    window.reset();
    vexasim::insertChip(4710);
    vexasim::setStateFile("");

    testcommon::ProgramStart cli;
    cli.args = QStringList{QStringLiteral("--json"), QStringLiteral("download"), job};
    cli.folder = work_dir.path();
    cli.env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(TRV_BINARY_DIR "/sim/libvexasim.so"));
    cli.env.insert(QStringLiteral("VEXASIM_STATE"), state);
    const testcommon::ProgramRun run = testcommon::runProgram(cli);
    ASSERT_EQ(run.rc, 0) << run.out.constData() << run.err.constData();

    StoreLocation where;
    SerialLedger ledger;
    QString error;
    ASSERT_TRUE(store_location::choose(QString(), ToolConfig::read(), &where, &error) && ledger.open(where, &error)) << error.toStdString();
    QList<UnitRecord> rows;
    ASSERT_TRUE(ledger.forEachRecord(RecordFilter(), [&](const UnitRecord& r) {
        rows << r;
        return true;
    }, &error)) << error.toStdString();
    ASSERT_EQ(rows.size(), 2);
    for (const UnitRecord& r : rows) {
        EXPECT_EQ(r.result, UnitResult::Ok);
        EXPECT_EQ(r.programmer, serial_number);
        EXPECT_EQ(r.programmer_path, path);
    }
}

// A value typed below where the serial store stands: without the supervisor the store's serial
// is burned; with a confirmed set-back and the unlock password the series continues at the typed
// value, and the log says so.
// Mode 0 with offline limits in the window: each chip takes the next serial of the programmer's
// block (not a new block a chip), the field shows what the programmer burns next (not a serial
// given back for the computer's burns), and no download says that the store overrules the field.
TEST_F(DownloadProductionTest, ModeZeroWithOfflineLimitsBurnsFromTheProgrammersBlock)
{
    startWindow();
    prepareProject(DLD_CHIP_ONLY);
    // A chip refused before the write gives serial 0 back for the computer's burns.
    vexasim::insertChipState(vexasim::usedChip(4710));
    downloadOnce();
    ASSERT_EQ(f().rollingCodeDataLineEdit->text(), serial(0));

    f().dldModeCBox->setCurrentIndex(DLD_VEXA_CHIP);
    if (!f().offlineEnCheckBox->isChecked())
        f().offlineEnCheckBox->click();
    retype(f().offlineTimesLineEdit, QStringLiteral("3"));
    retype(f().offlinePasswordLineEdit, QStringLiteral("pw"));
    flush();
    desk().box_answer = false;  // the field still shows 0: no set-back, the store's serial is burned
    int expect = 1;  // the block starts after the given-back serial
    for (int chip = 0; chip < 3; ++chip, ++expect) {
        SCOPED_TRACE(chip);
        vexasim::insertChip(4710);
        downloadOnce();
        const QString log = pane().join(QLatin1Char('\n'));
        ASSERT_EQ(paneTitles().last(), QStringLiteral("Download successfully!")) << log.toStdString();
        EXPECT_EQ(vexasim::chip().otp[0x7FE * 2], expect) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("below what the serial store has used")) && chip > 0)
            << log.toStdString();
        EXPECT_EQ(f().rollingCodeDataLineEdit->text(), serial(expect + 1));
    }
}

// A rolling code moved so that it shares words with the series burned so far is refused, naming
// that series, until the supervisor starts a series of its own for it in the dialog.
TEST_F(DownloadProductionTest, ARollingCodeSharingWordsWithASeriesNeedsANewSeries)
{
    startWindow();
    prepareProject(DLD_CHIP_ONLY);
    vexasim::insertChip(4710);
    downloadOnce();
    ASSERT_EQ(f().rollingCodeDataLineEdit->text(), serial(1));
    ASSERT_TRUE(UnlockPassword::setPassword(QDir::currentPath(), "boss"));
    retype(f().rollingCodeAddrLineEdit, QStringLiteral("7FB"));
    flush();

    desk().box_answer = false;  // no new series
    vexasim::insertChip(4710);
    downloadOnce();
    QString log = pane().join(QLatin1Char('\n'));
    EXPECT_TRUE(log.contains(QStringLiteral("shares words with the series"))) << log.toStdString();
    EXPECT_EQ(vexasim::chip().burn_count, 0);

    desk().box_answer = true;
    bool answered = false;
    answerSupervisor("boss", &answered);
    downloadOnce();
    EXPECT_TRUE(answered);
    log = pane().join(QLatin1Char('\n'));
    ASSERT_EQ(paneTitles().last(), QStringLiteral("Download successfully!")) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("New serial series"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral(": => Roll value: ") + serial(1))) << log.toStdString();
}
