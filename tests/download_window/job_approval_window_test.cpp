// Approved jobs in the window, on a store with users: a locked job not approved is refused before
// its first burn; "Approve job" in the job strip takes an engineer (a supervisor is refused) and
// writes the audit row; a changed tool version is refused naming what differs; then the operator
// types the end of the image checksum (wrong digits start nothing), once per job.
#include "download_window_fixture.h"
#include "user_dialog_answers.h"

#include "ledger/serial_ledger.h"
#include "ledger/station_user.h"
#include "ledger/store_location.h"
#include "panels/cfg_mode_ctrl.h"

#include <QInputDialog>
#include <QPushButton>

namespace {

// Types `digits` into the checksum question when it shows, and presses Enter.
struct ChecksumAnswer {
    QString digits;
    int asked = 0;
    QTimer timer;
    void arm()
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dlg = qobject_cast<QInputDialog*>(w);
                if (!dlg || !dlg->isVisible() || dlg->objectName() != QLatin1String("jobChecksumDialog"))
                    continue;
                ++asked;
                auto* edit = dlg->findChild<QLineEdit*>();
                QTest::keyClicks(edit, digits);
                QTest::keyClick(edit, Qt::Key_Return);
                return;
            }
        });
        timer.start();
    }
};

} // namespace

class JobApprovalWindowTest : public DownloadWindowTest {
protected:
    void TearDown() override
    {
        station_user::logOut();
        qunsetenv("TRV_LOGIN_DELAY_MS");
        qunsetenv("TRV_TOOL_VERSION");
        DownloadWindowTest::TearDown();
    }
    // A click of Download that the window refuses before the chip: the box it shows.
    QString refusedClick()
    {
        desk().boxes.clear();
        f().dldButton->click();
        flush();
        EXPECT_FALSE(dldCtrl().dldState());
        EXPECT_EQ(vexasim::chip().burn_count, 0);
        return desk().boxes.isEmpty() ? QString() : desk().boxes.last().txt;
    }
};

TEST_F(JobApprovalWindowTest, AJobBurnsOnlyApprovedAndConfirmed)
{
    qputenv("TRV_LOGIN_DELAY_MS", "1");
    startWindow();
    const StoreLocation where = addStoreUsers();
    station_user::logIn(QStringLiteral("olga"), UserRole::Operator);
    loadJob(saveJob(0x20));
    ASSERT_TRUE(dlg().jobLocked());
    vexasim::insertChip(4710);

    // Not approved: nothing is burned, and the result area says why too.
    const QString job = QStringLiteral("job/TRV4710-E10");
    QString box = refusedClick();
    EXPECT_TRUE(box.startsWith(QStringLiteral("The job %1 is not approved").arg(job))) << box.toStdString();
    EXPECT_TRUE(resultText().contains(QStringLiteral("is not approved"))) << resultText().toStdString();

    // An engineer approves it in the job strip; a supervisor's name is refused.
    auto* approve = dlg().findChild<QPushButton*>(QStringLiteral("jobApproveButton"));
    ASSERT_NE(approve, nullptr);
    EXPECT_EQ(approve->text(), QStringLiteral("Approve job"));
    DialogAnswers dialogs;
    dialogs.answers = {{QStringLiteral("sam"), QStringLiteral("sam-pw")}, {QStringLiteral("eve"), QStringLiteral("eve-pw")}};
    dialogs.arm();
    desk().boxes.clear();
    approve->click();
    flush();
    ASSERT_EQ(dialogs.answered, 2);
    EXPECT_TRUE(dialogs.refusals.last().contains(QStringLiteral("sam is a supervisor"))) << dialogs.refusals.last().toStdString();
    ASSERT_FALSE(desk().boxes.isEmpty());
    EXPECT_TRUE(desk().boxes.last().txt.startsWith(QStringLiteral("Job %1 approved by eve: file ").arg(job)))
        << desk().boxes.last().txt.toStdString();
    {
        const QList<AuditEntry> rows = auditRows(where);
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0].action, QStringLiteral("job approve"));
        EXPECT_EQ(rows[0].user, QStringLiteral("eve"));
        EXPECT_EQ(rows[0].acting_for, QStringLiteral("olga"));
    }

    // Another tool version than the approved one: refused, naming it.
    qputenv("TRV_TOOL_VERSION", "9.9.9");
    box = refusedClick();
    EXPECT_TRUE(box.contains(QStringLiteral("the tool's version differs"))) << box.toStdString();
    EXPECT_TRUE(box.contains(QStringLiteral("this tool is 9.9.9"))) << box.toStdString();
    qunsetenv("TRV_TOOL_VERSION");

    // Approved as it stands: the operator types the end of the checksum in the job strip.
    auto* cfg = dlg().ctrlAs<CfgModeCtrl>(DldPage::CFG_MODE);
    ASSERT_NE(cfg, nullptr);
    const QString end = cfg->frozenChecksum().right(4);
    ASSERT_EQ(end.size(), 4);
    ChecksumAnswer answer;
    QString wrong = end;
    wrong[0] = end[0] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    answer.digits = wrong;
    answer.arm();
    box = refusedClick();
    EXPECT_EQ(answer.asked, 1);
    EXPECT_EQ(box, QStringLiteral("Those are not the last 4 digits of the image checksum: the job does not start. "
                                  "Check the traveller."));
    answer.digits = end.toLower();
    downloadOnce();
    EXPECT_EQ(answer.asked, 2);
    EXPECT_EQ(resultText(), QStringLiteral("Success!"));

    // The job's next chips are not asked again.
    vexasim::insertChip(4710);
    downloadOnce();
    EXPECT_EQ(answer.asked, 2);
    EXPECT_EQ(resultText(), QStringLiteral("Success!"));
    // Each chip's row names the approval the job burned under.
    SerialLedger ledger;
    QString error;
    ASSERT_TRUE(ledger.open(where, &error)) << error.toStdString();
    JobFingerprint approved;
    bool found = false;
    ASSERT_TRUE(ledger.latestApproval(job, &approved, &found, &error) && found) << error.toStdString();
    QStringList jobs;
    ASSERT_TRUE(ledger.forEachRecord(RecordFilter(), [&](const UnitRecord& r) {
        if (r.result != UnitResult::Offline)
            jobs << r.job;
        return true;
    }, &error));
    EXPECT_EQ(jobs, QStringList({approved.id, approved.id}));
}
