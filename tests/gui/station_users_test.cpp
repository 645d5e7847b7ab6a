// The named users in the real main window: the log-in at start on a store with users (a wrong
// password refused in the dialog), the status bar naming the user, a supervisor action asked of
// an operator (refused on the operator's own name, granted on a supervisor's, with the audit row
// naming both; cancelled, nothing is done and no row written), Switch user, the audit list and
// Log out.
#include "gui_fixture.h"
#include "user_dialog_answers.h"

#include "ledger/serial_ledger.h"
#include "ledger/station_user.h"
#include "ledger/store_location.h"
#include "main/station_login.h"
#include "workstation/audit_list_dlg.h"
#include "workstation/chip_fun_ctrl.h"
#include "workstation/trv470x_dld_dlg.h"
#include "workstation/user_login_dlg.h"

#include <QLabel>
#include <QTableWidget>
#include <QTest>

#include "ui_trv470xdldface.h"

namespace {

class StationUsers : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        if (HasFatalFailure())
            return;
        qputenv("TRV_LOGIN_DELAY_MS", "1");
        station_user::logOut();
        useEnglish();
        ASSERT_TRUE(store_location::parse(QString::fromLocal8Bit(qgetenv("TRV_STORE")), &where, &error));
        SerialLedger l;
        ASSERT_TRUE(l.open(where, &error)) << error.toStdString();
        ASSERT_TRUE(l.addUser(QStringLiteral("eve"), UserRole::Engineer, "eve-pw", true, &error));
        ASSERT_TRUE(l.addUser(QStringLiteral("olga"), UserRole::Operator, "olga-pw", false, &error));
        ASSERT_TRUE(l.addUser(QStringLiteral("sam"), UserRole::Supervisor, "sam-pw", false, &error));
    }
    void TearDown() override
    {
        station_user::logOut();
        qunsetenv("TRV_LOGIN_DELAY_MS");
        GuiTest::TearDown();
    }

    QList<AuditEntry> auditRows()
    {
        SerialLedger l;
        QList<AuditEntry> rows;
        EXPECT_TRUE(l.open(where, &error));
        l.forEachAudit(QDateTime(), [&](const AuditEntry& e) {
            rows << e;
            return true;
        }, &error);
        return rows;
    }

    StoreLocation where;
    QString error;
};

TEST_F(StationUsers, TheOperatorLogsInAndASupervisorGrantsTheLockedJobsChange)
{
    DialogAnswers dialogs;
    dialogs.answers = {{QStringLiteral("olga"), QStringLiteral("wrong")}, {QStringLiteral("olga"), QStringLiteral("olga-pw")}};
    dialogs.arm();
    auto w = startMainWindow();
    ASSERT_TRUE(waitFor([&] { return station_user::current().name == QLatin1String("olga"); }));
    EXPECT_EQ(dialogs.refusals.value(1), QStringLiteral("unknown user or wrong password (the next try must wait 1 ms)"));
    auto* label = w->findChild<QLabel*>(QStringLiteral("userStatusLabel"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("User: olga (operator)"));

    // The job is locked: changing it is a supervisor's action.
    app().face_cfg->setConfig(QStringLiteral("config_mode"), DldPage::CFG_MODE_FILE);
    app().face_cfg->setConfig(QStringLiteral("job_running"), true);
    int done = 0;
    // Cancelled: nothing is done, nothing written.
    dialogs.answers = {{QString(), QString(), true}};
    w->dldDlg()->askSupervisor(QStringLiteral("load another configuration file"), [&] { ++done; });
    EXPECT_EQ(done, 0);
    EXPECT_TRUE(auditRows().isEmpty());
    // The operator's own name is refused; a supervisor's grants it.
    dialogs.answers = {{QStringLiteral("olga"), QStringLiteral("olga-pw")}, {QStringLiteral("sam"), QStringLiteral("sam-pw")}};
    const int before = dialogs.answered;
    w->dldDlg()->askSupervisor(QStringLiteral("load another configuration file"), [&] { ++done; });
    EXPECT_EQ(dialogs.answered, before + 2);
    EXPECT_TRUE(dialogs.refusals.last().contains(QStringLiteral("olga is an operator")))
        << dialogs.refusals.last().toStdString();
    EXPECT_EQ(done, 1);
    const QList<AuditEntry> rows = auditRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].user, QStringLiteral("sam"));
    EXPECT_EQ(rows[0].acting_for, QStringLiteral("olga"));
    EXPECT_EQ(rows[0].object, QStringLiteral("load another configuration file"));
    // The user logged in stays the operator.
    EXPECT_EQ(station_user::current().name, QStringLiteral("olga"));
    app().face_cfg->setConfig(QStringLiteral("job_running"), false);

    // Switch user: Cancel keeps who is logged in; a supervisor's log-in changes the status bar.
    dialogs.answers = {{QString(), QString(), true}};
    w->stationLogin()->switchUser();
    EXPECT_EQ(station_user::current().name, QStringLiteral("olga"));
    dialogs.answers = {{QStringLiteral("sam"), QStringLiteral("sam-pw")}};
    w->stationLogin()->switchUser();
    EXPECT_EQ(label->text(), QStringLiteral("User: sam (supervisor)"));

    // The hidden page: a supervisor's name and password, the store's supervisor's password not
    // asked (the store has none), and a row of its own.
    Ui::trv470xDldFace& f = w->dldDlg()->face();
    ASSERT_FALSE(w->dldDlg()->ctrlAs<ChipFunCtrl>(DldPage::FUN)->isEnabled());
    dialogs.answers = {{QStringLiteral("sam"), QStringLiteral("sam-pw")}};
    QTest::mouseDClick(f.tabWidget, Qt::MiddleButton);
    EXPECT_TRUE(w->dldDlg()->ctrlAs<ChipFunCtrl>(DldPage::FUN)->isEnabled());
    EXPECT_EQ(w->dldDlg()->passwordDlg(), nullptr);
    ASSERT_EQ(auditRows().size(), 2);
    EXPECT_EQ(auditRows().last().action, QStringLiteral("opening the hidden page"));

    // The audit list shows the rows, read only.
    {
        SerialLedger l;
        ASSERT_TRUE(l.open(where, &error));
        AuditListDlg list(w.get(), *app().language, l);
        QTableWidget* table = list.table();
        ASSERT_EQ(table->rowCount(), 2);
        EXPECT_EQ(table->item(0, 2)->text(), QStringLiteral("sam"));
        EXPECT_EQ(table->item(0, 3)->text(), QStringLiteral("olga"));
        EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    }

    // Log out asks again at once; the next user's burns name them.
    dialogs.answers = {{QStringLiteral("eve"), QStringLiteral("eve-pw")}};
    w->stationLogin()->logOut();
    EXPECT_EQ(station_user::current().name, QStringLiteral("eve"));
    EXPECT_EQ(label->text(), QStringLiteral("User: eve (engineer)"));
}

} // namespace
