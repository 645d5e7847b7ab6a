// Named users across whole trv470x-cli processes, on SQLite and PostgreSQL: the first engineer,
// users added, changed, disabled, locked after ten wrong log-ins and unlocked; burns named after
// their user; an operator refused each supervisor action and let through by a supervisor's name
// and password, with one audit row naming both; a refused or failed action writes none.
#include "csv_fields.h"
#include "postgres_server.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

namespace {

// The directories are macros joined to the rest by literal concatenation, so the build must define
// them as string literals; a wrong path shows up only when a run starts.
const QString CLI = QStringLiteral(TRV_BINARY_DIR "/src/cli/trv470x-cli");
const QString SIM = QStringLiteral(TRV_BINARY_DIR "/sim/libvexasim.so");
const QString SAMPLE_HEX = QStringLiteral(TRV_FIXTURES_DIR "/project/sample.hex");

using testcommon::csvFields;

// Each test gets a new fixture object, hence its own folder, store and simulated programmer. State
// passes from one command to the next only through those files and the database, since run()
// starts a separate process each time.
class CliUsers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every later path hangs off this folder, and a fatal failure in SetUp keeps the test body
        // from running without it.
        ASSERT_TRUE(dir.isValid());
        store = QStringLiteral("sqlite://") + path(QStringLiteral("production.sqlite3"));
        QFile f(path(QStringLiteral("feeder.json")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The first two version numbers come back later as "hardware 2, firmware 26" in the job
        // approval. The local QFile closes when SetUp returns, so the text is on disk before the
        // first run reads it.
        f.write("{\"usb_timing\": false, \"devices\": [{\"kind\": \"application\", \"versions\": [2, 26, 4710, 4711], "
                "\"chip_check\": 1, \"current_ma\": 12.5, \"chip_feeder_ms\": 2, \"chip\": {\"model\": 4710, "
                "\"inserted\": true}}]}");
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    // Runs the CLI once to its end in the test's folder. `input` is its whole standard input, one
    // password per line in the order the command asks: first the acting user's, then a
    // supervisor's or the new user's.
    testcommon::ProgramRun run(const QStringList& args, const QByteArray& input = QByteArray(),
                               const QStringList& extra_env = QStringList())
    {
        testcommon::ProgramStart s;
        s.program = CLI;
        s.args = args;
        s.folder = dir.path();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Set in the child's environment only, so the simulator library is loaded into the CLI and
        // not into the test process.
        env.insert(QStringLiteral("LD_PRELOAD"), SIM);
        env.insert(QStringLiteral("VEXASIM_SCENARIO"), path(QStringLiteral("feeder.json")));
        env.insert(QStringLiteral("VEXASIM_STATE"), path(QStringLiteral("programmer.state.json")));
        // Repeated on each run without harm, because mkpath also succeeds when the folder exists.
        QDir().mkpath(path(QStringLiteral("run")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("run")));
        // Read from the member at each run, which lets a test point the same steps at another
        // database by changing `store` before its first run.
        env.insert(QStringLiteral("TRV_STORE"), store);
        env.insert(QStringLiteral("TRV_LOGIN_DELAY_MS"), QStringLiteral("1"));
        // Applied last, so an entry here overrides a default above. The split is at the first '='
        // only: "A=b=c" sets A to "b=c".
        for (const QString& e : extra_env)
            env.insert(e.section(QLatin1Char('='), 0, 0), e.section(QLatin1Char('='), 1));
        s.env = env;
        s.input = input;
        s.timeout_ms = 60000;
        return testcommon::runProgram(s);
    }

    // The audit trail as an engineer exports it (each row's fields).
    QList<QStringList> auditRows()
    {
        const QString csv = path(QStringLiteral("audit.csv"));
        const testcommon::ProgramRun r =
            run({QStringLiteral("audit"), QStringLiteral("export"), QStringLiteral("--user"), QStringLiteral("eve"),
                 QStringLiteral("-o"), csv},
                "eve-pw\n");
        // EXPECT and not ASSERT, since a fatal assertion can't be used in a function that returns
        // a value. On failure the caller gets few or no rows and must check the size before
        // indexing.
        EXPECT_EQ(r.rc, 0) << r.err.constData();
        QFile f(csv);
        QList<QStringList> rows;
        if (!f.open(QIODevice::ReadOnly))
            return rows;
        // Consumes the heading, so rows[0] is the oldest entry, and pins the column order that
        // flow() relies on by number: 2 user, 3 acting_for, 4 action, 5 object, 6 old value, 7 new
        // value, 8 reason.
        EXPECT_EQ(f.readLine().trimmed(), QByteArray("time,station,user,acting_for,action,object,old_value,new_value,reason"));
        while (!f.atEnd())
            rows << csvFields(QString::fromUtf8(f.readLine()).trimmed());
        return rows;
    }

    // The operator column of the store's last record row.
    QString lastOperator()
    {
        const QString csv = path(QStringLiteral("record.csv"));
        EXPECT_EQ(run({QStringLiteral("record"), QStringLiteral("export"), QStringLiteral("-o"), csv}).rc, 0);
        QFile f(csv);
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        // Trimming drops the final newline; without it the split would end in an empty element and
        // last() would not be the newest record.
        const QList<QByteArray> lines = f.readAll().trimmed().split('\n');
        // value(4) gives an empty string for a short row where operator[] would assert.
        return csvFields(QString::fromUtf8(lines.last())).value(4);
    }

    void flow();

    QTemporaryDir dir;
    QString store;
};

// One long story whose steps depend on the earlier ones: audit rows are checked by fixed index,
// and the serial numbers by how many chips were burned before. A step added in the middle shifts
// both. A fatal assertion leaves only this function, so the tests call it as their last statement.
void CliUsers::flow()
{
    const QString ini = path(QStringLiteral("line.ini"));
    testcommon::ProgramRun r = run({QStringLiteral("project"), QStringLiteral("new"), QStringLiteral("-o"), ini,
                                    QStringLiteral("--chip"), QStringLiteral("TRV4710-E10"), QStringLiteral("--program"),
                                    SAMPLE_HEX, QStringLiteral("--name"), QStringLiteral("Line A"), QStringLiteral("--mode"),
                                    QStringLiteral("2"), QStringLiteral("--roll-area"), QStringLiteral("program"),
                                    QStringLiteral("--roll-value"), QStringLiteral("0000 0000 0010")});
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    // Each run of this burns two chips and moves the series on by two. The file name must stay at
    // index 2, where a copy of the list swaps it near the end.
    const QStringList burn{QStringLiteral("--json"), QStringLiteral("download"), ini, QStringLiteral("--loop"),
                           QStringLiteral("--count"), QStringLiteral("2")};
    // Without users: as before, the login name in the record.
    r = run(burn);
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    // The login name depends on the machine, so the test can ask only that it is not empty.
    const QString login = lastOperator();
    EXPECT_FALSE(login.isEmpty());

    // The first user of the store is its engineer, and the command says so.
    const QStringList add{QStringLiteral("users"), QStringLiteral("add")};
    // Refused because the store is still empty and the role is not engineer; olga is added for
    // real once eve exists.
    r = run(add + QStringList{QStringLiteral("olga"), QStringLiteral("--role"), QStringLiteral("operator")}, "x\n");
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.err.contains("its first user is its engineer")) << r.err.constData();
    r = run(add + QStringList{QStringLiteral("eve"), QStringLiteral("--role"), QStringLiteral("engineer")}, "eve-pw\n");
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    EXPECT_TRUE(r.out.contains("eve is its first engineer")) << r.out.constData();
    // Then an engineer's name and password come first, the new user's password next.
    const QStringList as_eve{QStringLiteral("--user"), QStringLiteral("eve")};
    ASSERT_EQ(run(add + QStringList{QStringLiteral("olga"), QStringLiteral("--role"), QStringLiteral("operator")} + as_eve,
                  "eve-pw\nolga-pw\n")
                  .rc,
              0);
    ASSERT_EQ(run(add + QStringList{QStringLiteral("sam"), QStringLiteral("--role"), QStringLiteral("supervisor")} + as_eve,
                  "eve-pw\nsam-pw\n")
                  .rc,
              0);
    // olga's password is right, so the refusal comes from her role alone. otto is never stored,
    // which the user count near the end confirms.
    r = run(add + QStringList{QStringLiteral("otto"), QStringLiteral("--role"), QStringLiteral("operator"),
                              QStringLiteral("--user"), QStringLiteral("olga")},
            "olga-pw\notto-pw\n");
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.err.contains("olga is an operator: users add needs an engineer")) << r.err.constData();
    // A store with users burns only an approved job; an engineer approves it.
    r = run(burn + QStringList{QStringLiteral("--user"), QStringLiteral("olga")}, "olga-pw\n");
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.err.contains("is not approved")) << r.err.constData();
    const QStringList approve{QStringLiteral("--json"), QStringLiteral("job"), QStringLiteral("approve"), ini};
    r = run(approve + QStringList{QStringLiteral("--user"), QStringLiteral("olga")}, "olga-pw\n");
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.err.contains("approving the job needs an engineer")) << r.err.constData();
    r = run(approve + as_eve, "eve-pw\n");
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    EXPECT_EQ(r.json().value(QStringLiteral("firmware")).toString(), QStringLiteral("hardware 2, firmware 26"));
    QList<QStringList> audit = auditRows();
    // Three users added and one approval make four rows. The refused attempts in between, two at
    // adding a user, one burn and one approval, left none.
    ASSERT_EQ(audit.size(), 4);
    EXPECT_EQ(audit[3].value(4), QStringLiteral("job approve"));
    // Columns 2 to 7 of the oldest row. The first engineer is recorded as her own creator, with
    // nobody acted for and no old value.
    EXPECT_EQ(audit[0].mid(2, 6), (QStringList{QStringLiteral("eve"), QString(), QStringLiteral("users add"),
                                               QStringLiteral("eve"), QString(), QStringLiteral("engineer")}));

    // A store with users names who burns; every row carries that user.
    r = run(burn);
    // A missing user name exits with 2, while a refusal of a named user exits with 1.
    EXPECT_EQ(r.rc, 2);
    EXPECT_TRUE(r.err.contains("name who acts with --user NAME")) << r.err.constData();
    r = run(burn + QStringList{QStringLiteral("--user"), QStringLiteral("olga")}, "olga-pw\n");
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    EXPECT_EQ(lastOperator(), QStringLiteral("olga"));

    // Each supervisor action: refused to the operator alone, and to a wrong supervisor's
    // password, without a row; granted with a supervisor's name and password, with one row.
    struct Action {
        const char* what;
        QStringList args;
        const char* audit_action;
    };
    // The order counts: the set-back comes first, so its row is audit[4] below. Each entry carries
    // a reason, which the loop expects to find in the audit row.
    const QList<Action> actions{
        {"set-back", {QStringLiteral("serials"), QStringLiteral("reset"), ini, QStringLiteral("--to"),
                      QStringLiteral("0000 0000 0010"), QStringLiteral("--reason"), QStringLiteral("reprint")},
         "serials reset"},
        {"freeing", {QStringLiteral("serials"), QStringLiteral("free"), ini, QStringLiteral("--from"),
                     QStringLiteral("0000 0000 0010"), QStringLiteral("--to"), QStringLiteral("0000 0000 0011"),
                     QStringLiteral("--reason"), QStringLiteral("scrapped")},
         "serials free"},
        {"checks off", burn + QStringList{QStringLiteral("--no-verify"), QStringLiteral("--reason"),
                                          QStringLiteral("verify fixture broken")},
         "checks off"},
    };
    const QStringList as_olga{QStringLiteral("--user"), QStringLiteral("olga")};
    const QStringList for_sam{QStringLiteral("--supervisor"), QStringLiteral("sam")};
    for (const Action& a : actions) {
        SCOPED_TRACE(a.what);
        const int before = auditRows().size();
        r = run(a.args + as_olga, "olga-pw\n");
        EXPECT_EQ(r.rc, 1);
        EXPECT_TRUE(r.err.contains("olga is an operator")) << r.err.constData();
        EXPECT_TRUE(r.err.contains("--supervisor NAME")) << r.err.constData();
        r = run(a.args + as_olga + for_sam, "olga-pw\nnot-sam\n");
        EXPECT_EQ(r.rc, 1);
        EXPECT_TRUE(r.err.contains("unknown user or wrong password")) << r.err.constData();
        // Counted once after both refusals, so a row written by either of them would show here.
        EXPECT_EQ(auditRows().size(), before);
        r = run(a.args + as_olga + for_sam, "olga-pw\nsam-pw\n");
        ASSERT_EQ(r.rc, 0) << r.err.constData();
        audit = auditRows();
        ASSERT_EQ(audit.size(), before + 1);
        // The supervisor who granted the action stands in the user column and the operator in
        // acting_for, not the other way round.
        EXPECT_EQ(audit.last().value(2), QStringLiteral("sam"));
        EXPECT_EQ(audit.last().value(3), QStringLiteral("olga"));
        EXPECT_EQ(audit.last().value(4), QString::fromLatin1(a.audit_action));
        EXPECT_FALSE(audit.last().value(8).isEmpty()) << "the reason";
    }
    // The set-back's row holds where the series stood and where it was set to.
    EXPECT_EQ(audit[4].value(6), QStringLiteral("0000 0000 0014"));
    EXPECT_EQ(audit[4].value(7), QStringLiteral("0000 0000 0010"));

    // Ten wrong log-ins in a row lock the user, the right password too, until an engineer unlocks.
    const QStringList export_as_sam{QStringLiteral("audit"), QStringLiteral("export"), QStringLiteral("--user"),
                                    QStringLiteral("sam"), QStringLiteral("-o"), path(QStringLiteral("s.csv"))};
    for (int i = 1; i <= 10; ++i) {
        r = run(export_as_sam, "guess\n");
        ASSERT_EQ(r.rc, 1) << i;
    }
    // `r` is the tenth attempt, so the wrong log-in that reaches the limit already reports the
    // lock.
    EXPECT_TRUE(r.err.contains("sam is locked after 10 wrong log-ins")) << r.err.constData();
    r = run(export_as_sam, "sam-pw\n");
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.err.contains("locked")) << r.err.constData();
    ASSERT_EQ(run({QStringLiteral("users"), QStringLiteral("unlock"), QStringLiteral("sam"), QStringLiteral("--user"),
                   QStringLiteral("eve")},
                  "eve-pw\n")
                  .rc,
              0);
    // Unlocking keeps the old password.
    EXPECT_EQ(run(export_as_sam, "sam-pw\n").rc, 0);

    // A new password and a disabled user.
    ASSERT_EQ(run({QStringLiteral("users"), QStringLiteral("passwd"), QStringLiteral("olga"), QStringLiteral("--user"),
                   QStringLiteral("eve")},
                  "eve-pw\nolga-2\n")
                  .rc,
              0);
    // The old password must fail before the new one is tried, which proves it was replaced and not
    // merely joined by another.
    EXPECT_EQ(run(burn + as_olga, "olga-pw\n").rc, 1);
    ASSERT_EQ(run(burn + as_olga, "olga-2\n").rc, 0);
    ASSERT_EQ(run({QStringLiteral("users"), QStringLiteral("disable"), QStringLiteral("olga"), QStringLiteral("--user"),
                   QStringLiteral("eve")},
                  "eve-pw\n")
                  .rc,
              0);
    // The password is right here, so only the disabled state can refuse the burn.
    r = run(burn + as_olga, "olga-2\n");
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.err.contains("olga is disabled")) << r.err.constData();
    // The last engineer stays.
    r = run({QStringLiteral("users"), QStringLiteral("disable"), QStringLiteral("eve"), QStringLiteral("--user"),
             QStringLiteral("eve")},
            "eve-pw\n");
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.err.contains("last engineer")) << r.err.constData();
    r = run({QStringLiteral("--json"), QStringLiteral("users"), QStringLiteral("list")});
    ASSERT_EQ(r.rc, 0);
    const QJsonArray users = r.json().value(QStringLiteral("users")).toArray();
    // eve, olga and sam, which puts olga at index 1. Disabling her keeps her in the list.
    ASSERT_EQ(users.size(), 3);
    EXPECT_TRUE(users[1].toObject().value(QStringLiteral("disabled")).toBool());
    audit = auditRows();
    // Four rows from the setup, three from the supervisor actions, then unlock, passwd and disable
    // at 7, 8 and 9. Ordinary burns, wrong log-ins and the refused disabling of eve add nothing.
    ASSERT_EQ(audit.size(), 10);
    EXPECT_EQ(audit[7].value(4), QStringLiteral("users unlock"));
    // --since leaves out the rows before it.
    r = run({QStringLiteral("--json"), QStringLiteral("audit"), QStringLiteral("export"), QStringLiteral("--since"),
             audit[9].value(0), QStringLiteral("--user"), QStringLiteral("eve"), QStringLiteral("-o"),
             path(QStringLiteral("since.csv"))},
            "eve-pw\n");
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    // The start time is inclusive: the row whose own time is given is exported, and it is the
    // newest, so exactly one remains.
    EXPECT_EQ(r.json().value(QStringLiteral("rows")).toInt(), 1);
    EXPECT_EQ(audit[9].mid(4, 4), (QStringList{QStringLiteral("users disable"), QStringLiteral("olga"),
                                               QStringLiteral("active"), QStringLiteral("disabled")}));

    // The approved job refuses another file, another tool version and other programmer firmware,
    // each named; an engineer approves the new combination.
    const QStringList as_sam{QStringLiteral("--user"), QStringLiteral("sam")};
    // Shows that the approved combination still burns, so each refusal below comes from the one
    // thing changed for it. sam acts because olga is disabled.
    ASSERT_EQ(run(burn + as_sam, "sam-pw\n").rc, 0);
    r = run(burn + as_sam, "sam-pw\n", {QStringLiteral("TRV_TOOL_VERSION=9.9.9")});
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.err.contains("the tool's version differs (approved with ")) << r.err.constData();
    EXPECT_TRUE(r.err.contains("this tool is 9.9.9")) << r.err.constData();
    // A gang run checks each programmer on the bus before its sites start.
    r = run(burn + as_sam + QStringList{QStringLiteral("--all-devices")}, "sam-pw\n", {QStringLiteral("TRV_TOOL_VERSION=9.9.9")});
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.err.contains("this tool is 9.9.9")) << r.err.constData();
    QFile other_fw(path(QStringLiteral("other_fw.json")));
    ASSERT_TRUE(other_fw.open(QIODevice::WriteOnly));
    other_fw.write("{\"usb_timing\": false, \"devices\": [{\"kind\": \"application\", \"versions\": [2, 27, 4710, 4711], "
                   "\"chip_check\": 1, \"chip_feeder_ms\": 2, \"chip\": {\"model\": 4710, \"inserted\": true}}]}");
    // Needed here because the QFile lives until flow() ends; unflushed text would not be visible
    // to the CLI process.
    other_fw.close();
    // A state file of its own keeps this programmer apart from the one with firmware 26, which the
    // later runs use again.
    const QStringList fw_env{QStringLiteral("VEXASIM_SCENARIO=") + other_fw.fileName(),
                             QStringLiteral("VEXASIM_STATE=") + path(QStringLiteral("other.state.json"))};
    r = run(burn + as_sam, "sam-pw\n", fw_env);
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.err.contains("the programmer firmware differs (approved with hardware 2, firmware 26, this "
                               "programmer has hardware 2, firmware 27)"))
        << r.err.constData();
    // Another file of the same job (another rolling-code start).
    const QString other_ini = path(QStringLiteral("line2.ini"));
    // Same arguments as the first project apart from the output name and the start value, 0100 in
    // place of 0010.
    ASSERT_EQ(run({QStringLiteral("project"), QStringLiteral("new"), QStringLiteral("-o"), other_ini,
                   QStringLiteral("--chip"), QStringLiteral("TRV4710-E10"), QStringLiteral("--program"), SAMPLE_HEX,
                   QStringLiteral("--name"), QStringLiteral("Line A"), QStringLiteral("--mode"), QStringLiteral("2"),
                   QStringLiteral("--roll-area"), QStringLiteral("program"), QStringLiteral("--roll-value"),
                   QStringLiteral("0000 0000 0100")})
                  .rc,
              0);
    QStringList other_burn = burn;
    other_burn[2] = other_ini;
    r = run(other_burn + as_sam, "sam-pw\n");
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.err.contains("the configuration file differs from the one approved")) << r.err.constData();
    QStringList approve_other = approve;
    approve_other[3] = other_ini;
    // Run without extra environment, so the approval is given under the usual tool version and
    // firmware 26, and the burn after it matches.
    ASSERT_EQ(run(approve_other + as_eve, "eve-pw\n").rc, 0);
    EXPECT_EQ(run(other_burn + as_sam, "sam-pw\n").rc, 0);
}

// Uses the SQLite file that SetUp chose.
TEST_F(CliUsers, NamedUsersAndTheAuditTrailOnSqlite)
{
    flow();
}

TEST_F(CliUsers, NamedUsersAndTheAuditTrailOnPostgres)
{
    if (!testcommon::PostgresServer::available())
        GTEST_SKIP() << "PostgreSQL is not installed";
    // Must outlive flow(), as every CLI run connects to it through the URL.
    testcommon::PostgresServer pg;
    QString error;
    ASSERT_TRUE(pg.initCluster(&error)) << error.toStdString();
    ASSERT_TRUE(pg.createDatabase(QStringLiteral("line"), &error)) << error.toStdString();
    // Replaces the SQLite address before any command has run, so the whole story plays on an empty
    // PostgreSQL database.
    store = pg.url(QStringLiteral("line"));
    flow();
}

} // namespace
