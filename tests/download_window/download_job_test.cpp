// The production job in the window: the checks around each burn (a used chip refused as not
// blank, a silent bit error failed by the verify, the tool settings switching a check off) in both
// configuration modes, and the configuration file held to what the job loaded.
#include "download_window_fixture.h"

#include "ledger/serial_ledger.h"
#include "ledger/store_location.h"
#include "settings/tool_config.h"
#include "settings/tool_settings.h"
#include "unlock/unlock_password.h"
#include "workstation/password_input_dlg.h"
#include "menu/menu_ctrl.h"
#include "../common/box_presser.h"

#include <QAction>

#include <QCryptographicHash>
#include <QLabel>
#include <QTest>

namespace {

// Gives the first 16 hex digits of the file's SHA-256 in upper case, the form in which the tests
// expect the window to quote a job file in the refusal message and in the job strip. A file that
// can't be opened gives an empty string.
QString checksumOf(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex().left(16))
        .toUpper();
}

// The fault hits one word of the burn without an error at that moment, so only a later verify can
// find it. The word number comes back in the log: word 3 is expected as "verify mismatch at
// 0x0003".
vexasim::Fault silentBitError(int word)
{
    vexasim::Fault f;
    f.kind = vexasim::FaultKind::SilentBitError;
    f.word = word;
    return f;
}

} // namespace

class DownloadJobTest : public DownloadWindowTest {
protected:
    // The numeric values 0, 1 and 2 show up in the trace text of the lock test.
    enum class Answer { Cancel, Wrong, Right };

    // Answers the supervisor's password dialog that the last action opened.
    void answerPassword(Answer a)
    {
        // A failed ASSERT here leaves only this helper, not the test that called it, so the
        // caller's own checks still run afterwards.
        PasswordInputDlg* pw = dlg().passwordDlg();
        ASSERT_NE(pw, nullptr) << "no password asked";
        ASSERT_TRUE(pw->isVisible());
        auto* edit = pw->findChild<QLineEdit*>(QStringLiteral("passwordLineEdit"));
        // This password is accepted only if the test has stored "boss" with
        // UnlockPassword::setPassword beforehand.
        if (a == Answer::Right) {
            edit->setText(QStringLiteral("boss"));
            pw->checkPassword();
        } else {
            if (a == Answer::Wrong) {
                // Armed before checkPassword, because the box to be pressed comes up while that
                // call is still running.
                BoxPresser presser;
                presser.arm();
                edit->setText(QStringLiteral("not the boss"));
                pw->checkPassword();
                EXPECT_TRUE(presser.pressed);
                EXPECT_TRUE(pw->isVisible());  // refused, still asking
            }
            // Both refused paths end here: a wrong password leaves the dialog open, so it has to
            // be closed as a cancel would, or it would still be asking in the next round.
            pw->reject();
        }
        flush();
    }
};

TEST_F(DownloadJobTest, ChecksAroundEachBurnInBothConfigurationModes)
{
    startWindow();
    struct Case {
        const char* name;
        bool file_mode;
        bool used_chip;
        const char* settings_verify;  // production/verify in the tool settings, or nullptr
        bool ok;
        const char* cause;
    };
    const Case cases[] = {
        {"used chip, custom mode", false, true, nullptr, false, ": => Cause: not blank"},
        {"used chip, imported mode", true, true, nullptr, false, ": => Cause: not blank"},
        {"silent bit error, imported mode", true, false, nullptr, false,
         ": => Cause: verify mismatch at 0x0003: expected 0x"},
        {"silent bit error, verify switched off", true, false, "false", true, nullptr},
    };
    keepSiteRunning();
    prepareProject(DLD_CHIP_ONLY);
    const QString job = saveJob(0x10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.settings_verify) {
            ASSERT_TRUE(
                ToolSettings::setValue(QStringLiteral("production/verify"), QString::fromLatin1(c.settings_verify)));
        }
        if (c.file_mode)
            loadJob(job);
        else
            f().cfgComboBox->setCurrentIndex(DldPage::CFG_MODE_CUSTOM);
        const QString before = f().rollingCodeDataLineEdit->text();
        if (c.used_chip) {
            vexasim::insertChipState(vexasim::usedChip(4710));
        } else {
            vexasim::insertChip(4710);
            vexasim::armFault(silentBitError(3));
        }
        const vexasim::ChipState chip_before = vexasim::chip();
        downloadOnce();
        EXPECT_TRUE(resultText().startsWith(QLatin1String(c.ok ? "Success!" : "Failure!"))) << resultText().toStdString();
        if (c.cause) {
            bool found = false;
            for (const QString& l : pane())
                found = found || l.startsWith(QLatin1String(c.cause));
            EXPECT_TRUE(found) << pane().join(QLatin1Char('\n')).toStdString();
        }
        if (c.used_chip) {
            // nothing written, the serial not used
            EXPECT_EQ(vexasim::chip().otp, chip_before.otp);
            EXPECT_EQ(f().rollingCodeDataLineEdit->text(), before);
        } else {
            // the chip holds its serial: the next one is offered
            EXPECT_NE(f().rollingCodeDataLineEdit->text(), before);
        }
        ToolSettings::remove(QStringLiteral("production/verify"));
    }
}

// The job keeps the checksum of the file it loaded, and a start compares it with the file on disk.
// A difference must stop the burn before anything is logged, written or counted, and only a new
// load with the supervisor's password takes the new file.
TEST_F(DownloadJobTest, AConfigurationFileChangedUnderTheJobIsNotBurned)
{
    startWindow();
    // The argument is the first serial of the job: after saveJob(0x20) and one successful burn the
    // window offers serial(0x21).
    const QString path = saveJob(0x20);
    loadJob(path);
    const QString first = checksumOf(path);
    vexasim::insertChip(4710);
    downloadOnce();
    ASSERT_EQ(resultText(), QStringLiteral("Success!"));

    // Another build of the file under the same name.
    saveJob(0x90);
    QFile touched(path);
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    // Two saves in quick succession could carry the same file time. Five seconds ahead makes the
    // time differ as well as the content.
    ASSERT_TRUE(touched.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    touched.close();
    const QString second = checksumOf(path);
    ASSERT_NE(first, second);
    vexasim::insertChip(4710);
    // Emptied so that the first box found below is the refusal of this click.
    desk().boxes.clear();
    const int titles = paneTitles().size();
    f().dldButton->click();
    flush();
    EXPECT_FALSE(dldCtrl().dldState());
    ASSERT_TRUE(waitFor([this] { return !desk().boxes.isEmpty(); }));
    // The three-argument form of arg replaces all places in one pass, so a percent sign in the
    // path is not taken for a placeholder.
    EXPECT_EQ(desk().boxes[0].txt,
              QStringLiteral("The configuration file %1 changed since the job loaded it (checksum %2, now %3): "
                             "nothing is burned. Load the file again to take the new one (under a job, with the "
                             "supervisor's unlock password).")
                  .arg(path, first, second));
    EXPECT_EQ(paneTitles().size(), titles);
    EXPECT_EQ(vexasim::chip().burn_count, 0);
    EXPECT_EQ(f().rollingCodeDataLineEdit->text(), serial(0x21));  // the job's image is still shown

    // The supervisor takes the new file by loading it again.
    ASSERT_TRUE(UnlockPassword::setPassword(QDir::currentPath(), "boss"));
    // With a password stored, this load only raises the question. The serial stays at 0x21 until
    // the right answer, then becomes 0x90, the first serial of the second save.
    loadJob(path);
    EXPECT_EQ(f().rollingCodeDataLineEdit->text(), serial(0x21));
    answerPassword(Answer::Right);
    EXPECT_EQ(f().rollingCodeDataLineEdit->text(), serial(0x90));
    downloadOnce();
    EXPECT_EQ(resultText(), QStringLiteral("Success!"));
}

// The job is locked: what would change it needs the supervisor's unlock password, while burning
// stays the operator's.
class DownloadJobLockTest : public DownloadJobTest {
protected:
    // Loads only when the previous round ended the job, because a load under a locked job would
    // itself ask for the password.
    void ensureJob(const QString& path)
    {
        if (!dlg().jobLocked())
            loadJob(path);
        ASSERT_TRUE(dlg().jobLocked());
    }
};

TEST_F(DownloadJobLockTest, EachLockedActionNeedsTheSupervisor)
{
    startWindow();
    ASSERT_TRUE(UnlockPassword::setPassword(QDir::currentPath(), "boss"));
    const QString job = saveJob(0x10);
    const QString other = QDir::current().absoluteFilePath(QStringLiteral("other.ini"));
    ASSERT_TRUE(QFile::copy(job, other));
    const QString other_chip = app().chip->getChipNameList().last();
    ASSERT_NE(other_chip, QStringLiteral("TRV4710-E10"));

    struct Case {
        const char* name;
        std::function<void()> act;
        std::function<bool()> done;  // the action took effect
        const char* prompt;          // what the supervisor's prompt names
    };
    int boxes = 0;
    const Case cases[] = {
        {"leave the imported mode", [this] { f().cfgComboBox->setCurrentIndex(DldPage::CFG_MODE_CUSTOM); },
         [this] { return dlg().cfgMode() == DldPage::CFG_MODE_CUSTOM && !dlg().jobLocked(); },
         "end the job and go back to the custom configuration"},
        {"switch the chip",
         [this, other_chip] {
             for (QAction* a : window->menuCtrl()->entries().chips)
                 if (a->text() == other_chip)
                     a->trigger();
         },
         [this, other_chip] {
             return dlg().cfgMode() == DldPage::CFG_MODE_CUSTOM && app().edit_project->isNameChip(other_chip);
         },
         "end the job and switch the chip"},
        {"load another file",
         [this, other] {
             desk().open_answers.push_back(other);
             f().loadCfgBt->click();
         },
         [this, other] { return f().cfgFileLineEdit->text() == other && dlg().jobLocked(); },
         "load another configuration file"},
        {"delete the stored projects",
         [this, &boxes] {
             boxes = desk().boxes.size();
             desk().box_answer = false;  // the question is enough
             f().deleteProjectButton->click();
         },
         [this, &boxes] { return desk().boxes.size() > boxes; }, "delete the project stored in the programmer"},
        {"set the offline limits",
         [this, &boxes] {
             boxes = desk().boxes.size();
             f().setOfflineButton->click();  // no offline password typed: the warning shows it ran
         },
         [this, &boxes] { return desk().boxes.size() > boxes; }, "write the offline settings to the programmer"},
    };
    for (const Case& c : cases) {
        for (Answer a : {Answer::Cancel, Answer::Wrong, Answer::Right}) {
            SCOPED_TRACE(std::string(c.name) + " / answer " + std::to_string(static_cast<int>(a)));
            ensureJob(job);
            const QString file = f().cfgFileLineEdit->text();
            c.act();
            flush();
            EXPECT_FALSE(c.done());
            if (PasswordInputDlg* pw = dlg().passwordDlg()) {
                EXPECT_EQ(pw->windowTitle(), QStringLiteral("Supervisor password"));
                auto* prompt = pw->findChild<QLabel*>(QStringLiteral("promptLabel"));
                EXPECT_EQ(prompt ? prompt->text() : QString(),
                          QStringLiteral("The job is locked. Enter the supervisor password to %1.").arg(c.prompt));
            }
            answerPassword(a);
            desk().box_answer = true;
            EXPECT_EQ(c.done(), a == Answer::Right);
            if (a != Answer::Right) {
                EXPECT_TRUE(dlg().jobLocked());
                EXPECT_EQ(f().cfgComboBox->currentIndex(), DldPage::CFG_MODE_FILE);
                EXPECT_EQ(f().cfgFileLineEdit->text(), file);
            }
        }
    }

    // Without a job nothing is asked.
    f().cfgComboBox->setCurrentIndex(DldPage::CFG_MODE_CUSTOM);
    flush();
    answerPassword(Answer::Right);
    ASSERT_FALSE(dlg().jobLocked());
    boxes = desk().boxes.size();
    f().setOfflineButton->click();
    flush();
    EXPECT_EQ(dlg().passwordDlg() ? dlg().passwordDlg()->isVisible() : false, false);
    EXPECT_GT(desk().boxes.size(), boxes);
}

TEST_F(DownloadJobLockTest, TheOperatorBurnsAndTheJobSurvivesARestart)
{
    startWindow();
    ASSERT_TRUE(UnlockPassword::setPassword(QDir::currentPath(), "boss"));
    const QString job = saveJob(0x30);
    loadJob(job);
    ASSERT_TRUE(dlg().jobLocked());
    EXPECT_TRUE(f().jobLabel->isVisible());
    for (int chip = 0; chip < 2; ++chip) {
        vexasim::insertChip(4710);
        downloadOnce();  // no password asked for a burn
        EXPECT_EQ(resultText(), QStringLiteral("Success!"));
    }
    vexasim::insertChipState(vexasim::usedChip(4710));
    downloadOnce();
    EXPECT_EQ(dlg().passwordDlg(), nullptr);
    const QString next = f().rollingCodeDataLineEdit->text();
    EXPECT_EQ(next, serial(0x32));
    // The verdict of the last chip, with its serial, stays until the chip is taken out.
    EXPECT_TRUE(f().jobResultLabel->isVisible());
    EXPECT_EQ(f().jobResultLabel->text(), QStringLiteral("FAIL\n") + serial(0x32));
    vexasim::removeChip();
    EXPECT_TRUE(waitFor([this] { return !f().jobResultLabel->isVisible(); }, 5000));
    const QString strip = f().jobLabel->text();
    for (const QString& part : {QStringLiteral("Job"), QStringLiteral("TRV4710-E10"), checksumOf(job), next,
                                QStringLiteral("passed 2 / failed 1")})
        EXPECT_TRUE(strip.contains(part)) << strip.toStdString() << " lacks " << part.toStdString();

    restartWindow();
    EXPECT_TRUE(dlg().jobLocked());
    EXPECT_EQ(f().cfgComboBox->currentIndex(), DldPage::CFG_MODE_FILE);
    EXPECT_EQ(f().rollingCodeDataLineEdit->text(), next);
    EXPECT_EQ(f().jobLabel->text(), strip);
    f().cfgComboBox->setCurrentIndex(DldPage::CFG_MODE_CUSTOM);
    flush();
    EXPECT_EQ(dlg().cfgMode(), DldPage::CFG_MODE_FILE);  // still locked
    answerPassword(Answer::Right);
    EXPECT_EQ(dlg().cfgMode(), DldPage::CFG_MODE_CUSTOM);
    EXPECT_FALSE(f().jobLabel->isVisible());
}

// The work order and lot typed into the job's strip go into the record row of every chip the job
// burns, with the versions, the chip's ID and its programmer's count; they stay with the job.
TEST_F(DownloadJobLockTest, TheWorkOrderAndLotOfTheJobAreInEachRecordRow)
{
    startWindow();
    loadJob(saveJob(0x30));
    ASSERT_TRUE(dlg().jobLocked());
    QTest::keyClicks(f().jobWorkOrderEdit, QStringLiteral("WO-88"));
    QTest::keyClicks(f().jobLotEdit, QStringLiteral("L 2"));
    for (int chip = 0; chip < 2; ++chip) {
        vexasim::insertChip(4710);
        downloadOnce();
        EXPECT_EQ(resultText(), QStringLiteral("Success!"));
    }
    StoreLocation where;
    SerialLedger ledger;
    QString error;
    ASSERT_TRUE(store_location::choose(QString(), ToolConfig::read(), &where, &error) && ledger.open(where, &error))
        << error.toStdString();
    QList<UnitRecord> rows;
    ASSERT_TRUE(ledger.forEachRecord(RecordFilter(), [&](const UnitRecord& r) {
        if (r.result != UnitResult::Offline)
            rows << r;
        return true;
    }, &error));
    ASSERT_EQ(rows.size(), 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].work_order, QStringLiteral("WO-88"));
        EXPECT_EQ(rows[i].lot, QStringLiteral("L 2"));
        EXPECT_EQ(rows[i].firmware, QStringLiteral("hardware 2, firmware 26"));
        EXPECT_EQ(rows[i].chip_id, QStringLiteral("0x1266"));
        EXPECT_FALSE(rows[i].tool_version.isEmpty());
        EXPECT_EQ(rows[i].site_cycles, i + 1);
        EXPECT_EQ(rows[i].serial_text, serial(0x30 + i));
    }
    restartWindow();
    EXPECT_EQ(f().jobWorkOrderEdit->text(), QStringLiteral("WO-88"));
    EXPECT_EQ(f().jobLotEdit->text(), QStringLiteral("L 2"));
}

// Burn on insertion: once the first chip is burned, each chip the feeder puts in after taking the
// last one out is burned without a click, until the target of passed chips.
TEST_F(DownloadJobLockTest, BurnOnInsertionRunsTheFeederUpToTheTarget)
{
    ASSERT_TRUE(vexasim::loadScenario(TRV_SOURCE_DIR "/sim/scenarios/chip_feeder.json"));
    startWindow();
    loadJob(saveJob(0x40));
    ASSERT_TRUE(dlg().jobLocked());
    EXPECT_FALSE(f().jobAutoCheckBox->isChecked());  // off by default
    f().jobTargetSpinBox->setValue(4);
    f().jobAutoCheckBox->click();
    f().dldButton->click();  // the only click
    ASSERT_TRUE(waitFor([this] { return app().face_cfg->getInt(QStringLiteral("job_passed")) == 4; }, 60000))
        << f().jobLabel->text().toStdString();
    // The feeder brings a fifth chip, which stays unburned: the target ended the automatic start.
    ASSERT_TRUE(waitFor([] { return vexasim::chip().inserted && vexasim::chip().burn_count == 0; }, 10000));
    waitFor([] { return false; }, 1500);
    EXPECT_EQ(vexasim::chip().burn_count, 0);
    EXPECT_EQ(app().face_cfg->getInt(QStringLiteral("job_passed")), 4);
    EXPECT_EQ(app().face_cfg->getInt(QStringLiteral("job_failed")), 0);
    EXPECT_EQ(vexasim::fedChips().size(), 4u);
    EXPECT_FALSE(f().jobAutoCheckBox->isChecked());
    EXPECT_TRUE(f().jobLabel->text().contains(QStringLiteral("target reached")));
    EXPECT_EQ(f().rollingCodeDataLineEdit->text(), serial(0x44));
    EXPECT_FALSE(dldCtrl().dldState());
}

// The job remembers the serial store it burns in: another store (here another TRV_STORE) is
// refused, nothing burned, until the supervisor takes the job to it; the first burn there says
// that the series starts in this store.
TEST_F(DownloadJobLockTest, AJobRefusesAnotherStoreUntilTheSupervisorTakesIt)
{
    startWindow();
    ASSERT_TRUE(UnlockPassword::setPassword(QDir::currentPath(), "boss"));
    loadJob(saveJob(0x40));
    ASSERT_TRUE(dlg().jobLocked());
    vexasim::insertChip(4710);
    downloadOnce();
    ASSERT_EQ(resultText(), QStringLiteral("Success!"));

    const QByteArray home_store = qgetenv("TRV_STORE");
    qputenv("TRV_STORE", QByteArray("sqlite://") + QFile::encodeName(QDir::current().absoluteFilePath("other.sqlite3")));
    // The burn commands of either mode.
    auto sent = [] { return vexasim::received(0x40) + vexasim::received(0x43); };
    const auto before = sent();
    auto tries = [&](const char* password) {
        bool answered = false;
        std::function<void()> answer = [&] {
            PasswordInputDlg* pw = dldCtrl().setBackDialog();
            if (!pw) {
                QTimer::singleShot(10, answer);
                return;
            }
            answered = true;
            // The dialog names the password and the action it guards.
            EXPECT_EQ(pw->windowTitle(), QStringLiteral("Supervisor password"));
            EXPECT_TRUE(pw->findChild<QLabel*>(QStringLiteral("promptLabel"))
                            ->text()
                            .startsWith(QStringLiteral("Enter the supervisor password to take the job to this serial store.")));
            pw->findChild<QLineEdit*>(QStringLiteral("passwordLineEdit"))->setText(QString::fromLatin1(password));
            pw->checkPassword();
        };
        QTimer::singleShot(10, answer);
        vexasim::insertChip(4710);
        f().dldButton->click();
        waitFor([this] { return !guard().isBusy() && !dldCtrl().dldState(); }, 15000);
        flush();
        return answered;
    };
    // Declined: nothing burned, nothing asked.
    desk().box_answer = false;
    f().dldButton->click();
    flush();
    EXPECT_FALSE(dldCtrl().dldState());
    EXPECT_EQ(sent(), before);
    ASSERT_FALSE(desk().boxes.isEmpty());
    EXPECT_TRUE((desk().boxes.last().txt + desk().boxes.last().meg).contains(QStringLiteral("is another store")));
    // The supervisor takes it.
    desk().box_answer = true;
    EXPECT_TRUE(tries("boss"));
    EXPECT_EQ(resultText(), QStringLiteral("Success!"));
    EXPECT_GT(sent(), before);
    EXPECT_TRUE(pane().join(QLatin1Char('\n')).contains(QStringLiteral("First burn of this series in this serial store")))
        << pane().join(QLatin1Char('\n')).toStdString();

    // Back on the first store: now that one is another store.
    qputenv("TRV_STORE", home_store);
    desk().box_answer = false;
    const auto burned = sent();
    f().dldButton->click();
    flush();
    EXPECT_EQ(sent(), burned);
    desk().box_answer = true;
}

// Ticked with a chip already in the socket, burn on insertion burns nothing and says what
// starts the next burn; the chip taken out, the hint goes and the next chip is burned.
TEST_F(DownloadJobLockTest, BurnOnInsertionTickedWithAChipInTheSocketSaysWhatToDo)
{
    startWindow();
    loadJob(saveJob(0x40));
    ASSERT_TRUE(dlg().jobLocked());
    vexasim::insertChip(4710);
    ASSERT_TRUE(waitFor([this] { return app().vexa->isChipOk(); }));
    f().jobAutoCheckBox->click();
    flush();
    EXPECT_EQ(f().jobHintLabel->text(), QStringLiteral("Take the chip out and put the next one in, or press Download"));
    EXPECT_TRUE(f().jobHintLabel->isVisible());
    window->menuCtrl()->entries().chinese->trigger();
    flush();
    EXPECT_EQ(f().jobHintLabel->text(), QStringLiteral(u"请取出芯片并放入下一颗，或按“下载”"));
    window->menuCtrl()->entries().english->trigger();
    waitFor([] { return false; }, 500);
    EXPECT_EQ(vexasim::chip().burn_count, 0);

    f().jobAutoCheckBox->click();  // off: nothing waits
    EXPECT_EQ(f().jobHintLabel->text(), QString());
    f().jobAutoCheckBox->click();
    EXPECT_FALSE(f().jobHintLabel->text().isEmpty());
    vexasim::removeChip();
    ASSERT_TRUE(waitFor([this] { return f().jobHintLabel->text().isEmpty(); }));
    vexasim::insertChip(4710);
    ASSERT_TRUE(waitFor([this] { return app().face_cfg->getInt(QStringLiteral("job_passed")) == 1; }, 15000));
    EXPECT_EQ(f().jobHintLabel->text(), QString());
}
