// The store's users and audit trail on both engines: users added, changed and disabled; wrong
// log-ins slowed and, after ten in a row, locked until unlocked; audit rows written only by the
// transaction of their action, kept after the process is killed, and never changed.
#include "line_a_series.h"
#include "ledger/serial_ledger.h"
#include "ledger/station_user.h"
#include "ledger/store_location.h"
#include "ledger/user_gate.h"

#include "postgres_server.h"
#include "store_connection.h"

#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <memory>
#include <thread>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The suite's parameter: each TEST_P below runs once for each engine, and SetUp chooses the store
// by it.
enum class Engine { Sqlite, Postgres };

// One server serves the whole suite. SetUpTestSuite is static and has no fixture to keep it in, so
// it lives here with the text of a failed start, which SetUp prints when the pointer is still
// null.
testcommon::PostgresServer* g_pg = nullptr;
QString g_pg_error;

class StoreUsersTest : public ::testing::TestWithParam<Engine> {
public:
    static void SetUpTestSuite() { testcommon::startSuiteServer(&g_pg, &g_pg_error); }
    static void TearDownTestSuite() { testcommon::stopSuiteServer(&g_pg); }

protected:
    void SetUp() override
    {
        // logIn really sleeps through the waits the store asks for, so the delay is kept tiny
        // here. TearDown unsets it, so it does not reach other tests of this process.
        qputenv("TRV_LOGIN_DELAY_MS", "2");
        // The logged-in station user is shared by the whole process and ends up in audit rows as
        // acting_for, so one left by another test must go first.
        station_user::logOut();
        ASSERT_TRUE(dir.isValid());
        if (GetParam() == Engine::Sqlite) {
            ASSERT_TRUE(store_location::parse(dir.filePath(QStringLiteral("u.sqlite3")), &where, &error));
        } else {
            if (!testcommon::PostgresServer::available())
                GTEST_SKIP() << "PostgreSQL is not installed";
            // A missing PostgreSQL skips the case; an installed one whose server did not start
            // fails it.
            ASSERT_NE(g_pg, nullptr) << g_pg_error.toStdString();
            // Static, so it counts on across the cases: users_1, users_2 and so on. Each case
            // needs a database of its own, because the tests expect a store without users or audit
            // rows at the start.
            static int n = 0;
            const QString db = QStringLiteral("users_%1").arg(++n);
            ASSERT_TRUE(g_pg->createDatabase(db, &error)) << error.toStdString();
            ASSERT_TRUE(store_location::parse(g_pg->url(db), &where, &error)) << error.toStdString();
        }
        ASSERT_TRUE(ledger.open(where, &error)) << error.toStdString();
    }
    void TearDown() override
    {
        qunsetenv("TRV_LOGIN_DELAY_MS");
        station_user::logOut();
    }

    // A log-in, waiting out the wait of earlier wrong tries.
    UserCheck logIn(const QString& name, const QByteArray& password, qint64* wait_ms = nullptr)
    {
        // Waiting is never returned: the loop sleeps as long as the store asks and tries again
        // until it gets another answer. wait_ms receives the wait that came with that last answer,
        // not the time slept; after Wrong it is the wait which this very try has started.
        StoreUser u;
        for (;;) {
            qint64 wait = 0;
            const UserCheck c = ledger.checkUser(name, password, &u, &wait, &error);
            if (c != UserCheck::Waiting) {
                if (wait_ms)
                    *wait_ms = wait;
                return c;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        }
    }

    // Takes the ledger as a parameter so that rows can also be read through a ledger other than
    // the fixture's, as the test with the killed process does.
    QList<AuditEntry> audit(SerialLedger& l)
    {
        QList<AuditEntry> rows;
        EXPECT_TRUE(l.forEachAudit(QDateTime(), [&](const AuditEntry& e) {
            rows << e;
            return true;
        }, &error)) << error.toStdString();
        return rows;
    }

    // Declared before the ledger, and so destroyed after it: the ledger is gone before the
    // directory with its SQLite file is removed.
    QTemporaryDir dir;
    StoreLocation where;
    SerialLedger ledger;
    QString error;
};

TEST_P(StoreUsersTest, UsersAreAddedChangedAndDisabled)
{
    // Starts as true, so the check for false shows that hasUsers really wrote its answer.
    bool any = true;
    ASSERT_TRUE(ledger.hasUsers(&any, &error));
    EXPECT_FALSE(any);
    ASSERT_TRUE(ledger.addUser(QStringLiteral("eve"), UserRole::Engineer, "first", true, &error)) << error.toStdString();
    // The first user only once; a name only once; no name that is not one.
    EXPECT_FALSE(ledger.addUser(QStringLiteral("eric"), UserRole::Engineer, "x", true, &error));
    // Here the name itself is the reason: the flag for the first user is false, while eric above
    // had a free name and was refused for that flag.
    EXPECT_FALSE(ledger.addUser(QStringLiteral("eve"), UserRole::Operator, "x", false, &error));
    EXPECT_FALSE(ledger.addUser(QStringLiteral("two words"), UserRole::Operator, "x", false, &error));
    ASSERT_TRUE(ledger.addUser(QStringLiteral("olga"), UserRole::Operator, "op-pw", false, &error));
    ASSERT_TRUE(ledger.hasUsers(&any, &error));
    EXPECT_TRUE(any);

    EXPECT_EQ(logIn(QStringLiteral("olga"), "op-pw"), UserCheck::Granted);
    ASSERT_TRUE(ledger.setUserPassword(QStringLiteral("olga"), "new-pw", &error));
    // This wrong try starts a wait, which the next logIn sleeps out before the new password is
    // granted.
    EXPECT_EQ(logIn(QStringLiteral("olga"), "op-pw"), UserCheck::Wrong);
    EXPECT_EQ(logIn(QStringLiteral("olga"), "new-pw"), UserCheck::Granted);
    ASSERT_TRUE(ledger.setUserDisabled(QStringLiteral("olga"), true, &error));
    EXPECT_EQ(logIn(QStringLiteral("olga"), "new-pw"), UserCheck::Disabled);
    // An unknown name gets the same answer as a wrong password.
    EXPECT_EQ(logIn(QStringLiteral("nobody"), "new-pw"), UserCheck::Wrong);
    EXPECT_FALSE(ledger.setUserPassword(QStringLiteral("nobody"), "x", &error));

    QList<StoreUser> all;
    ASSERT_TRUE(ledger.users(&all, &error));
    // Only eve and olga: the three refused additions left nothing behind.
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].name, QStringLiteral("eve"));
    EXPECT_EQ(all[0].role, UserRole::Engineer);
    EXPECT_TRUE(all[1].disabled);

    // The role decides: an operator is refused a supervisor's action, an engineer is not.
    ASSERT_TRUE(ledger.setUserDisabled(QStringLiteral("olga"), false, &error));
    // The password and the role are judged apart: check says Granted for the right password while
    // granted stays false for the role. olga has to be enabled again first, or the check would
    // stop at Disabled.
    const user_gate::Verdict op =
        user_gate::authorise(ledger, QStringLiteral("olga"), "new-pw", UserRole::Supervisor, QStringLiteral("the set-back"));
    EXPECT_FALSE(op.granted);
    EXPECT_EQ(op.check, UserCheck::Granted);
    EXPECT_TRUE(op.message.contains(QStringLiteral("olga is an operator: the set-back needs a supervisor")))
        << op.message.toStdString();
    EXPECT_TRUE(user_gate::authorise(ledger, QStringLiteral("eve"), "first", UserRole::Supervisor, QString()).granted);
}

TEST_P(StoreUsersTest, WrongLogInsWaitLongerAndTenInARowLock)
{
    ASSERT_TRUE(ledger.addUser(QStringLiteral("olga"), UserRole::Operator, "right", false, &error));
    // A second connection sees the same count and the same wait (another station).
    SerialLedger other;
    ASSERT_TRUE(other.open(where, &error)) << error.toStdString();
    qint64 last_wait = 0;
    // Stops one try short of the lock: with a limit of ten, i runs from 1 to 9, and each wait must
    // be longer than the one before.
    for (int i = 1; i < store_users::LOCK_AFTER; ++i) {
        qint64 wait = 0;
        ASSERT_EQ(logIn(QStringLiteral("olga"), "wrong", &wait), UserCheck::Wrong) << i;
        EXPECT_GT(wait, last_wait) << i;
        last_wait = wait;
    }
    StoreUser u;
    qint64 wait = 0;
    // Calls checkUser directly, because logIn would sleep the wait away and hide the answer. It
    // has to follow the last wrong try at once, while that wait still runs. Even the right
    // password is not granted now.
    EXPECT_EQ(other.checkUser(QStringLiteral("olga"), "right", &u, &wait, &error), UserCheck::Waiting);
    EXPECT_EQ(logIn(QStringLiteral("olga"), "wrong"), UserCheck::Locked);
    // Locked: the right password does not open it either, until unlocked.
    EXPECT_EQ(logIn(QStringLiteral("olga"), "right"), UserCheck::Locked);
    bool found = false;
    ASSERT_TRUE(ledger.findUser(QStringLiteral("olga"), &u, &found, &error));
    EXPECT_TRUE(u.locked);
    // Exactly the limit: neither the try refused as Waiting nor the right password given after the
    // lock has changed the count.
    EXPECT_EQ(u.failed_tries, store_users::LOCK_AFTER);
    ASSERT_TRUE(ledger.unlockUser(QStringLiteral("olga"), &error));
    EXPECT_EQ(logIn(QStringLiteral("olga"), "right"), UserCheck::Granted);
    // A right log-in clears the count: the next wrong one starts at the first wait again.
    ASSERT_EQ(logIn(QStringLiteral("olga"), "wrong", &wait), UserCheck::Wrong);
    EXPECT_EQ(wait, store_users::waitAfterMs(1));
    EXPECT_EQ(logIn(QStringLiteral("olga"), "right"), UserCheck::Granted);
}

TEST_P(StoreUsersTest, AnAuditRowGoesOnlyWithItsActionsTransaction)
{
    const SeriesKey key = lineA();
    bool started = false;
    ASSERT_TRUE(ledger.startSeries(key, &started, &error)) << error.toStdString();
    station_user::logIn(QStringLiteral("olga"), UserRole::Operator);
    // The entry names sam as the user, but nobody passes olga: acting_for comes from the station's
    // log-in just above. The old and new values are plain texts of the caller, kept as given.
    AuditEntry e = user_gate::entry(QStringLiteral("st 1"), QStringLiteral("sam"), QStringLiteral("serials reset"),
                                    key.describe(), QStringLiteral("10"), QStringLiteral("5"), QStringLiteral("reprint"));
    // Only hands the entry to the ledger; the row is written by the transaction that commits next,
    // so this call must come before the action.
    ledger.auditNextCommit(e);
    ASSERT_TRUE(ledger.resetSeries(key, 5, &error)) << error.toStdString();
    // A failed action (a value outside the rolling code) and a rolled-back one leave no row, and
    // the entry does not wait for a later transaction either.
    ledger.auditNextCommit(e);
    EXPECT_FALSE(ledger.resetSeries(key, key.maxValue() + 1, &error));
    ledger.dropAudit();
    ledger.auditNextCommit(e);
    // No dropAudit follows this failure. Had the entry stayed pending, the commit of addUser below
    // would have written it and the trail would hold two rows instead of one.
    EXPECT_FALSE(ledger.setUserPassword(QStringLiteral("nobody"), "x", &error));
    ASSERT_TRUE(ledger.addUser(QStringLiteral("sam"), UserRole::Supervisor, "pw", false, &error));

    const QList<AuditEntry> rows = audit(ledger);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].user, QStringLiteral("sam"));
    EXPECT_EQ(rows[0].acting_for, QStringLiteral("olga"));
    EXPECT_EQ(rows[0].old_value, QStringLiteral("10"));
    EXPECT_EQ(rows[0].new_value, QStringLiteral("5"));
    EXPECT_EQ(rows[0].reason, QStringLiteral("reprint"));
    EXPECT_TRUE(rows[0].time.isValid());
    EXPECT_LE(rows[0].time.secsTo(QDateTime::currentDateTimeUtc()), 60);

    // The store refuses to change or delete a row, whoever asks.
    QSqlDatabase db = testcommon::storeConnection(where, QStringLiteral("raw"));
    ASSERT_TRUE(db.isOpen());
    {
        QSqlQuery q(db);
        EXPECT_FALSE(q.exec(QStringLiteral("UPDATE audit SET user_name = 'x'")));
        EXPECT_FALSE(q.exec(QStringLiteral("DELETE FROM audit")));
    }
    db.close();
    // Qt wants no query or handle left on a connection when it is removed: the braces above end
    // the query, and this assignment lets go of the handle.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    EXPECT_EQ(audit(ledger).size(), 1);
}

TEST_P(StoreUsersTest, TheRowOutlivesAProcessKilledRightAfterTheAction)
{
    const SeriesKey key = lineA();
    // Closed before the fork, since an open SQLite or PostgreSQL connection must not be shared by
    // two processes. The child opens its own.
    ledger.close();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The action and its row, then the hardest end: no close, no exit handlers.
        SerialLedger l;
        QString e;
        bool started = false;
        if (l.open(where, &e) && l.startSeries(key, &started, &e)) {
            l.auditNextCommit(user_gate::entry(QStringLiteral("st"), QStringLiteral("sam"),
                                               QStringLiteral("serials reset"), key.describe(), QString(),
                                               QStringLiteral("7")));
            // The kill comes only after the reset reported success. Any earlier failure falls
            // through to _exit(3), which the parent sees as a normal exit and reports. _exit also
            // keeps the child from returning into the test runner.
            if (l.resetSeries(key, 7, &e))
                ::raise(SIGKILL);
        }
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child did not get as far as the action";
    SerialLedger after;
    ASSERT_TRUE(after.open(where, &error)) << error.toStdString();
    quint64 next = 0;
    // Asked with 0, the store answers 7, so the reset was committed before the kill, and its audit
    // row with it.
    ASSERT_TRUE(after.peekNext(key, 0, &next, &error));
    EXPECT_EQ(next, 7u);
    const QList<AuditEntry> rows = audit(after);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].new_value, QStringLiteral("7"));
}

// The generator ends the test names in Sqlite or Postgres instead of 0 or 1, so a filter can pick
// one engine.
INSTANTIATE_TEST_SUITE_P(Engines, StoreUsersTest, ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         [](const ::testing::TestParamInfo<Engine>& i) {
                             return std::string(i.param == Engine::Sqlite ? "Sqlite" : "Postgres");
                         });

} // namespace
