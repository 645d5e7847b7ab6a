// A set-back in the window on a store with users: the operator logged in is refused, a
// supervisor's name, password and reason set the series back; the set-back and the freeing of
// the burned serials it passes each leave one audit row naming both users, and the burns name
// the operator.
#include "download_window_fixture.h"
#include "user_dialog_answers.h"

#include "ledger/serial_ledger.h"
#include "ledger/station_user.h"
#include "ledger/store_location.h"

class NamedSetBackTest : public DownloadWindowTest {
protected:
    void TearDown() override
    {
        station_user::logOut();
        qunsetenv("TRV_LOGIN_DELAY_MS");
        DownloadWindowTest::TearDown();
    }
};

TEST_F(NamedSetBackTest, ASupervisorSetsTheSeriesBackForTheOperator)
{
    qputenv("TRV_LOGIN_DELAY_MS", "1");
    startWindow();
    prepareProject(DLD_CHIP_ONLY);
    for (int chip = 0; chip < 3; ++chip) {
        vexasim::insertChip(4710);
        downloadOnce();
    }
    ASSERT_EQ(f().rollingCodeDataLineEdit->text(), serial(3));
    const StoreLocation where = addStoreUsers();
    QString error;
    station_user::logIn(QStringLiteral("olga"), UserRole::Operator);

    DialogAnswers dialogs;
    dialogs.answers = {{QStringLiteral("olga"), QStringLiteral("olga-pw"), false, QStringLiteral("reprint")},
                       {QStringLiteral("sam"), QStringLiteral("sam-pw"), false, QStringLiteral("reprint")}};
    dialogs.arm();
    retype(f().rollingCodeDataLineEdit, serial(1));
    desk().box_answer = true;  // the set-back and the freeing confirmed
    vexasim::insertChip(4710);
    downloadOnce();
    ASSERT_EQ(dialogs.answered, 2);
    EXPECT_TRUE(dialogs.refusals.last().contains(QStringLiteral("olga is an operator")))
        << dialogs.refusals.last().toStdString();
    EXPECT_TRUE(pane().contains(QStringLiteral(": => Roll value: ") + serial(1)))
        << pane().join(QLatin1Char('\n')).toStdString();

    SerialLedger l;
    ASSERT_TRUE(l.open(where, &error)) << error.toStdString();
    QList<AuditEntry> rows;
    ASSERT_TRUE(l.forEachAudit(QDateTime(), [&](const AuditEntry& e) {
        rows << e;
        return true;
    }, &error));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].action, QStringLiteral("serials reset"));
    EXPECT_EQ(rows[0].old_value, serial(3));
    EXPECT_EQ(rows[0].new_value, serial(1));
    EXPECT_EQ(rows[0].reason, QStringLiteral("reprint"));
    EXPECT_EQ(rows[1].action, QStringLiteral("serials free"));
    for (const AuditEntry& e : rows) {
        EXPECT_EQ(e.user, QStringLiteral("sam"));
        EXPECT_EQ(e.acting_for, QStringLiteral("olga"));
    }
    QString last_op;
    ASSERT_TRUE(l.forEachRecord(RecordFilter(), [&](const UnitRecord& r) {
        last_op = r.op;
        return true;
    }, &error));
    EXPECT_EQ(last_op, QStringLiteral("olga"));
}
