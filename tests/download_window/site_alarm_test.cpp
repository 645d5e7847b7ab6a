// The window's programmer stops by itself after three failed chips: the result area and the log
// say why, the audit trail has the stop, and the next Download asks a supervisor first. An
// operator's own name is refused and a cancel keeps it stopped (nothing burned, no row); a
// supervisor's name starts it again, with the audit row naming both users.
#include "download_window_fixture.h"
#include "user_dialog_answers.h"

#include "ledger/serial_ledger.h"
#include "ledger/station_user.h"
#include "ledger/store_location.h"

class SiteAlarmTest : public DownloadWindowTest {
protected:
    void TearDown() override
    {
        station_user::logOut();
        qunsetenv("TRV_LOGIN_DELAY_MS");
        DownloadWindowTest::TearDown();
    }
    QList<AuditEntry> auditRows() { return DownloadWindowTest::auditRows(where); }
    StoreLocation where;
};

TEST_F(SiteAlarmTest, OnlyASupervisorStartsTheStoppedProgrammerAgain)
{
    qputenv("TRV_LOGIN_DELAY_MS", "1");
    startWindow();
    prepareProject(DLD_CHIP_ONLY);
    where = addStoreUsers();
    station_user::logIn(QStringLiteral("olga"), UserRole::Operator);

    // Chips programmed before: each fails its blank check.
    for (int chip = 0; chip < 3; ++chip) {
        EXPECT_TRUE(dldCtrl().siteAlarm().isEmpty());
        vexasim::insertChipState(vexasim::usedChip(4710));
        downloadOnce();
    }
    const QString alarm = dldCtrl().siteAlarm();
    ASSERT_TRUE(alarm.contains(QStringLiteral("last 3 chips failed"))) << alarm.toStdString();
    ASSERT_TRUE(waitFor([&] { return resultText() == alarm; })) << resultText().toStdString();
    EXPECT_TRUE(pane().join(QLatin1Char('\n')).contains(alarm)) << pane().join(QLatin1Char('\n')).toStdString();
    QList<AuditEntry> rows = auditRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].action, QStringLiteral("site stopped"));
    EXPECT_EQ(rows[0].user, QStringLiteral("olga"));
    EXPECT_EQ(rows[0].new_value, QStringLiteral("stopped by itself: the last 3 chips failed"));

    // The operator's own name is refused, then the dialog is cancelled: nothing is burned.
    vexasim::insertChip(4710);
    const int burns = vexasim::chip().burn_count;
    DialogAnswers dialogs;
    dialogs.answers = {{QStringLiteral("olga"), QStringLiteral("olga-pw")}, {QString(), QString(), true}};
    dialogs.arm();
    f().dldButton->click();
    flush();
    ASSERT_EQ(dialogs.answered, 2);
    EXPECT_TRUE(dialogs.refusals.last().contains(QStringLiteral("olga is an operator")))
        << dialogs.refusals.last().toStdString();
    EXPECT_FALSE(dldCtrl().dldState());
    EXPECT_EQ(dldCtrl().siteAlarm(), alarm);
    EXPECT_EQ(resultText(), alarm);
    EXPECT_EQ(vexasim::chip().burn_count, burns);
    EXPECT_EQ(auditRows().size(), 1);

    // A supervisor's name starts it again, and the chip is burned.
    dialogs.answers = {{QStringLiteral("sam"), QStringLiteral("sam-pw")}};
    downloadOnce();
    ASSERT_EQ(dialogs.answered, 3);
    EXPECT_TRUE(dldCtrl().siteAlarm().isEmpty());
    EXPECT_EQ(dldCtrl().dldResultView(), DldProjectCtrl::RESULT_SUCCESS) << resultText().toStdString();
    rows = auditRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1].action, QStringLiteral("site restarted"));
    EXPECT_EQ(rows[1].user, QStringLiteral("sam"));
    EXPECT_EQ(rows[1].acting_for, QStringLiteral("olga"));
    EXPECT_EQ(rows[1].old_value, rows[0].new_value);
}
