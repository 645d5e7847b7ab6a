// The serial ledger across whole processes of trv470x-cli, each on its own simulated programmer:
// two production loops on one series at once (SQLite and PostgreSQL), a PostgreSQL server that
// stops in the middle of a loop and comes back, a loop killed in the middle of a burn, record
// files that cannot be used, stores that cannot be used, and the serials and record commands.
#include "csv_fields.h"
#include "postgres_server.h"
#include "program_run.h"
#include "store_connection.h"
#include "vexasim_control.h"

#include "unlock/unlock_password.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <memory>

#include <cstring>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>

namespace {

const QString CLI = QStringLiteral(TRV_BINARY_DIR "/src/cli/trv470x-cli");
const QString SIM = QStringLiteral(TRV_BINARY_DIR "/sim/libvexasim.so");
const QString SAMPLE_HEX = QStringLiteral(TRV_FIXTURES_DIR "/project/sample.hex");

// A programmer with a chip feeder: a blank chip 2 ms after each burn (-1: no feeder, the burned
// chip stays and counts its burns); `burn_block_ms` slows the burn down for a test that must catch
// a process in the middle of one.
QByteArray feederScenario(int burn_block_ms, int feeder_ms)
{
    return QStringLiteral("{\"usb_timing\": false, \"burn_block_ms\": %1, \"devices\": [{\"kind\": \"application\", "
                          "\"versions\": [2, 26, 4710, 4711], \"chip_check\": 1, \"current_ma\": 12.5, "
                          "\"chip_feeder_ms\": %2, \"chip\": {\"model\": 4710, \"inserted\": true}}]}")
        .arg(burn_block_ms)
        .arg(feeder_ms)
        .toUtf8();
}

// The chips' objects of a download's JSON output (not the final one of a failure).
QList<QJsonObject> jsonLines(const QByteArray& out)
{
    QList<QJsonObject> objects;
    for (const QByteArray& line : out.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.contains(QStringLiteral("chip")))
            objects << o;
    }
    return objects;
}

quint64 serialOf(const QString& roll_data)
{
    return QString(roll_data).remove(QLatin1Char(' ')).toULongLong(nullptr, 16);
}

class CliLedger : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        store = QStringLiteral("sqlite://") + path(QStringLiteral("production.sqlite3"));
        writeScenario(0);
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    void writeScenario(int burn_block_ms, int feeder_ms = 2)
    {
        QFile f(path(QStringLiteral("feeder.json")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(feederScenario(burn_block_ms, feeder_ms));
    }

    int lines(const QString& name) const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : 0;
    }

    // Programmer `n`: its own simulated device (state file) and its own device claims.
    QProcessEnvironment envFor(int n) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LD_PRELOAD"), SIM);
        env.insert(QStringLiteral("VEXASIM_SCENARIO"), path(QStringLiteral("feeder.json")));
        env.insert(QStringLiteral("VEXASIM_STATE"), path(QStringLiteral("programmer%1.state.json").arg(n)));
        const QString runtime = path(QStringLiteral("run%1").arg(n));
        QDir().mkpath(runtime);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("TRV_STORE"), store);
        return env;
    }

    // The store becomes the database "line" of a fresh cluster in `pg`. Skips the test where
    // PostgreSQL is not installed; the caller returns on IsSkipped() or HasFatalFailure().
    void usePostgres(testcommon::PostgresServer& pg)
    {
        if (!testcommon::PostgresServer::available())
            GTEST_SKIP() << "PostgreSQL is not installed";
        QString error;
        ASSERT_TRUE(pg.initCluster(&error)) << error.toStdString();
        ASSERT_TRUE(pg.createDatabase(QStringLiteral("line"), &error)) << error.toStdString();
        store = pg.url(QStringLiteral("line"));
    }

    testcommon::ProgramRun run(const QStringList& args, int programmer = 1, const QByteArray& input = QByteArray())
    {
        testcommon::ProgramStart s;
        s.program = CLI;
        s.args = args;
        s.folder = dir.path();
        s.env = envFor(programmer);
        s.input = input;
        s.timeout_ms = 120000;
        return testcommon::runProgram(s);
    }

    void start(QProcess& p, const QStringList& args, int programmer)
    {
        p.setProcessEnvironment(envFor(programmer));
        p.setWorkingDirectory(dir.path());
        p.start(CLI, args);
        ASSERT_TRUE(p.waitForStarted(5000));
        p.closeWriteChannel();
    }

    // line.ini: "Line A" in `mode`, its rolling code from `value`; with `offline_times`, that many
    // offline burns under the offline password "line7pw".
    void newProject(int mode = 2, const QString& value = QStringLiteral("0000 0000 00FE"), int offline_times = 0)
    {
        QStringList args{QStringLiteral("project"), QStringLiteral("new"), QStringLiteral("-o"), path(QStringLiteral("line.ini")),
                         QStringLiteral("--chip"), QStringLiteral("TRV4710-E10"), QStringLiteral("--program"), SAMPLE_HEX,
                         QStringLiteral("--name"), QStringLiteral("Line A"), QStringLiteral("--mode"), QString::number(mode),
                         QStringLiteral("--roll-area"), QStringLiteral("program"), QStringLiteral("--roll-value"), value};
        if (offline_times > 0)
            args << QStringLiteral("--offline-times") << QString::number(offline_times);
        const testcommon::ProgramRun r = run(args, 1, offline_times > 0 ? QByteArray("line7pw\n") : QByteArray());
        ASSERT_EQ(r.rc, 0) << r.err.constData();
    }

    // A loop of `count` chips; 0: until stopped.
    QStringList loopArgs(int count) const
    {
        QStringList a{QStringLiteral("--json"), QStringLiteral("download"), path(QStringLiteral("line.ini")),
                      QStringLiteral("--loop")};
        if (count > 0)
            a << QStringLiteral("--count") << QString::number(count);
        return a;
    }

    // The burns of the chip in programmer `n` (without a feeder), from its state file.
    int burnCount(int programmer) const
    {
        QFile f(path(QStringLiteral("programmer%1.state.json").arg(programmer)));
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        const QJsonArray devices = QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("devices")).toArray();
        return devices.isEmpty() ? 0
                                 : devices[0].toObject().value(QStringLiteral("chip")).toObject().value(QStringLiteral("burn_count")).toInt();
    }

    // (serial, result) of every record row of the store.
    // The store's record as `record export` writes it, a row's fields each.
    QList<QStringList> exportedRows()
    {
        QList<QStringList> out;
        const testcommon::ProgramRun r = run({QStringLiteral("record"), QStringLiteral("export"), QStringLiteral("-o"),
                                              path(QStringLiteral("export.csv"))});
        EXPECT_EQ(r.rc, 0) << r.err.constData();
        QFile f(path(QStringLiteral("export.csv")));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        f.readLine();
        while (!f.atEnd()) {
            const QStringList fields = testcommon::csvFields(QString::fromUtf8(f.readLine()).trimmed());
            if (fields.size() == 21)
                out << fields;
        }
        return out;
    }

    QList<QPair<quint64, QString>> storeRows()
    {
        QList<QPair<quint64, QString>> out;
        for (const QStringList& fields : exportedRows())
            out << qMakePair(serialOf(fields[8]), fields[10]);
        return out;
    }

    // The supervisor's password of the store and what a set-back and freeing do to the series,
    // on the current store.
    void supervisorFlow()
    {
        newProject();
        testcommon::ProgramRun r = run(loopArgs(4));  // 00FE to 0101
        ASSERT_EQ(r.rc, 0) << r.err.constData();
        QList<QJsonObject> chips = jsonLines(r.out);
        ASSERT_EQ(chips.size(), 4);
        // The first burn of the series in this store says so, with its first value.
        EXPECT_TRUE(chips[0].value(QStringLiteral("notice")).toString().contains(QStringLiteral("starts at 0000 0000 00FE")))
            << r.out.constData();
        EXPECT_FALSE(chips[1].contains(QStringLiteral("notice")));
        EXPECT_TRUE(r.err.contains("First burn of this series in this serial store")) << r.err.constData();
        const QString ini = path(QStringLiteral("line.ini"));

        // The first supervisor action of a store without a password sets it.
        const QStringList reset{QStringLiteral("--json"), QStringLiteral("serials"), QStringLiteral("reset"), ini,
                                QStringLiteral("--to"), QStringLiteral("0000 0000 00FE")};
        r = run(reset, 1, "boss\n");
        ASSERT_EQ(r.rc, 0) << r.err.constData();
        EXPECT_TRUE(r.err.contains("has no supervisor's password yet")) << r.err.constData();
        // The burned serials are passed over.
        EXPECT_EQ(r.json().value(QStringLiteral("next")).toString(), QStringLiteral("0000 0000 0102"));

        // Another folder with a password file of its own sets nothing back.
        const QString elsewhere = path(QStringLiteral("elsewhere"));
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        ASSERT_TRUE(UnlockPassword::setPassword(elsewhere, "mine"));
        testcommon::ProgramStart other;
        other.program = CLI;
        other.args = reset;
        other.folder = elsewhere;
        other.env = envFor(1);
        other.input = "mine\n";
        other.timeout_ms = 60000;
        r = testcommon::runProgram(other);
        EXPECT_EQ(r.rc, 1);
        EXPECT_TRUE(r.err.contains("supervisor's password is wrong")) << r.err.constData();

        // Freeing lists the burned serials first; a wrong password frees nothing.
        const QStringList free{QStringLiteral("serials"), QStringLiteral("free"), ini, QStringLiteral("--from"),
                               QStringLiteral("0000 0000 00FF"), QStringLiteral("--to"), QStringLiteral("0000 0000 0100"),
                               QStringLiteral("--reason"), QStringLiteral("two chips scrapped")};
        r = run(free, 1, "not the boss\n");
        EXPECT_EQ(r.rc, 1);
        EXPECT_TRUE(r.out.contains("0000 0000 00FF  used")) << r.out.constData();
        EXPECT_TRUE(r.out.contains("0000 0000 0100  used")) << r.out.constData();
        r = run(QStringList{QStringLiteral("--json")} + free, 1, "boss\n");
        ASSERT_EQ(r.rc, 0) << r.err.constData();
        EXPECT_EQ(r.json().value(QStringLiteral("held")).toArray().size(), 2);
        EXPECT_EQ(r.json().value(QStringLiteral("freed")).toInt(), 2);

        r = run(loopArgs(3));
        ASSERT_EQ(r.rc, 0) << r.err.constData();
        chips = jsonLines(r.out);
        ASSERT_EQ(chips.size(), 3);
        EXPECT_EQ(chips[0].value(QStringLiteral("roll_data")).toString(), QStringLiteral("0000 0000 00FF"));
        EXPECT_EQ(chips[1].value(QStringLiteral("roll_data")).toString(), QStringLiteral("0000 0000 0100"));
        EXPECT_EQ(chips[2].value(QStringLiteral("roll_data")).toString(), QStringLiteral("0000 0000 0102"));
        // Only the freed serials were burned twice.
        QMap<quint64, int> ok;
        for (const auto& row : storeRows())
            ok[row.first] += row.second == QLatin1String("ok");
        for (auto it = ok.cbegin(); it != ok.cend(); ++it)
            EXPECT_EQ(it.value(), it.key() == 0xFF || it.key() == 0x100 ? 2 : 1) << std::hex << it.key();
    }

    // Two loops of `count` chips each on two programmers at once, one burning from the computer
    // (mode 2) and one through the programmer's copy (mode 0).
    void twoLoopsAtOnce(int count)
    {
        newProject();
        QProcess a, b;
        start(a, loopArgs(count) << QStringLiteral("--record") << path(QStringLiteral("a.csv")), 1);
        start(b, loopArgs(count) << QStringLiteral("--mode") << QStringLiteral("0"), 2);
        ASSERT_TRUE(a.waitForFinished(240000));
        ASSERT_TRUE(b.waitForFinished(240000));
        ASSERT_EQ(a.exitCode(), 0) << a.readAllStandardError().right(2000).constData();
        ASSERT_EQ(b.exitCode(), 0) << b.readAllStandardError().right(2000).constData();
        QList<QJsonObject> chips = jsonLines(a.readAllStandardOutput());
        const QList<QJsonObject> from_b = jsonLines(b.readAllStandardOutput());
        ASSERT_EQ(chips.size(), count);
        ASSERT_EQ(from_b.size(), count);
        chips += from_b;

        QList<quint64> ok;
        for (const QJsonObject& c : chips)
            if (c.value(QStringLiteral("result")).toString() == QLatin1String("ok"))
                ok << serialOf(c.value(QStringLiteral("roll_data")).toString());
        // Every serial the store saw: the chips' and the uncertain ones'.
        QList<quint64> all;
        int uncertain = 0;
        for (const auto& row : storeRows()) {
            if (row.second == QLatin1String("ok") || row.second == QLatin1String("uncertain"))
                all << row.first;
            uncertain += row.second == QLatin1String("uncertain");
        }
        std::sort(ok.begin(), ok.end());
        std::sort(all.begin(), all.end());
        EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a serial was used twice";
        ASSERT_EQ(all.size(), 2 * count);
        EXPECT_EQ(ok.size() + uncertain, 2 * count);
        for (int i = 0; i < all.size(); ++i)
            ASSERT_EQ(all[i], 0xFEu + quint64(i)) << "serials are not consecutive at " << i;
        EXPECT_EQ(lines(QStringLiteral("a.csv")), count + 1);

        // Every chip's row traces it: the versions, the ID read from the chip, the serial's text,
        // and its programmer's count, which each settle adds one to (the programmer's offline
        // blocks are no chips).
        QMap<QString, QList<qint64>> cycles;
        for (const QStringList& f : exportedRows()) {
            if (f[10] == QLatin1String("offline"))
                continue;
            EXPECT_FALSE(f[13].isEmpty());
            EXPECT_EQ(f[14], QStringLiteral("hardware 2, firmware 26"));
            EXPECT_EQ(f[15], QStringLiteral("0x1266"));
            EXPECT_EQ(f[20], f[8]);
            cycles[f[2]] << f[19].toLongLong();
        }
        ASSERT_EQ(cycles.size(), 2);
        for (auto it = cycles.cbegin(); it != cycles.cend(); ++it) {
            ASSERT_EQ(it.value().size(), count) << it.key().toStdString();
            for (int i = 0; i < count; ++i)
                ASSERT_EQ(it.value()[i], i + 1) << it.key().toStdString() << " row " << i;
        }
    }

    QTemporaryDir dir;
    QString store;
};

} // namespace

TEST_F(CliLedger, TwoLoopsOnTwoProgrammersShareOneSqliteSeries)
{
    twoLoopsAtOnce(200);
}

TEST_F(CliLedger, TwoLoopsOnTwoProgrammersShareOnePostgresSeries)
{
    testcommon::PostgresServer pg;
    usePostgres(pg);
    if (IsSkipped() || HasFatalFailure())
        return;
    twoLoopsAtOnce(200);
}

// The server stops in the middle of a loop: the loop ends with the store's name, every chip it
// burned had its reservation (it is in the record, as ok or, for the one in progress, uncertain
// once the server is back), and a new loop after the restart reuses no serial.
TEST_F(CliLedger, PostgresServerStoppedMidLoopAndStartedAgain)
{
    testcommon::PostgresServer pg;
    usePostgres(pg);
    if (IsSkipped() || HasFatalFailure())
        return;
    QString error;
    newProject();

    QProcess loop;
    start(loop, loopArgs(0) << QStringLiteral("--record") << path(QStringLiteral("rec.csv")), 1);
    for (int i = 0; i < 3000 && lines(QStringLiteral("rec.csv")) < 10; ++i)
        QThread::msleep(10);
    ASSERT_GE(lines(QStringLiteral("rec.csv")), 10);
    ASSERT_TRUE(pg.stopServer(&error)) << error.toStdString();
    ASSERT_TRUE(loop.waitForFinished(60000));
    EXPECT_EQ(loop.exitCode(), 1);
    const QByteArray err = loop.readAllStandardError();
    EXPECT_TRUE(err.contains("serial store " + store.toUtf8())) << err.right(2000).constData();
    const QList<QJsonObject> first = jsonLines(loop.readAllStandardOutput());
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(lines(QStringLiteral("rec.csv")), first.size() + 1);  // every chip the loop burned is in its copy

    ASSERT_TRUE(pg.startServer(&error)) << error.toStdString();
    const testcommon::ProgramRun second = run(loopArgs(5), 2);
    ASSERT_EQ(second.rc, 0) << second.err.constData();
    EXPECT_TRUE(second.err.contains("marked uncertain") || first.last().value(QStringLiteral("result")) == "ok")
        << second.err.constData();
    QSet<quint64> seen;
    for (const QJsonObject& c : first + jsonLines(second.out)) {
        const quint64 s = serialOf(c.value(QStringLiteral("roll_data")).toString());
        EXPECT_FALSE(seen.contains(s)) << "serial " << s << " burned twice";
        seen.insert(s);
    }
    // Every chip burned has its row in the store.
    QSet<quint64> recorded;
    for (const auto& row : storeRows())
        recorded.insert(row.first);
    for (const quint64 s : seen)
        EXPECT_TRUE(recorded.contains(s)) << "serial " << s << " was burned without a record";
}

// With --store-wait the loop rides out a restart of the server: the chip in progress is settled
// once the store is back, nothing is burned while it is away (a countdown on standard error, a
// notice object under --json), and the loop then burns its count with every chip recorded. Not
// back in time, the loop ends as without the option.
TEST_F(CliLedger, StoreWaitRidesOutAPostgresRestart)
{
    testcommon::PostgresServer pg;
    usePostgres(pg);
    if (IsSkipped() || HasFatalFailure())
        return;
    QString error;
    newProject();
    constexpr int COUNT = 12;

    QProcess loop;
    start(loop, loopArgs(COUNT) << QStringLiteral("--store-wait") << QStringLiteral("30") << QStringLiteral("--record")
                                << path(QStringLiteral("rec.csv")),
          1);
    for (int i = 0; i < 3000 && lines(QStringLiteral("rec.csv")) < 4; ++i)
        QThread::msleep(10);
    ASSERT_GE(lines(QStringLiteral("rec.csv")), 4);
    ASSERT_TRUE(pg.stopServer(&error)) << error.toStdString();

    QByteArray out;
    for (int i = 0; i < 1500 && !out.contains("\"store_wait\""); ++i) {
        loop.waitForReadyRead(10);
        out += loop.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains("\"store_wait\"")) << out.constData() << loop.readAllStandardError().constData();
    const int burned = jsonLines(out).size();
    const int rows = lines(QStringLiteral("rec.csv"));
    QThread::msleep(2500);
    out += loop.readAllStandardOutput();
    EXPECT_EQ(jsonLines(out).size(), burned) << "a chip was burned while the store was away";
    EXPECT_EQ(lines(QStringLiteral("rec.csv")), rows);
    EXPECT_EQ(loop.state(), QProcess::Running);

    ASSERT_TRUE(pg.startServer(&error)) << error.toStdString();
    ASSERT_TRUE(loop.waitForFinished(60000));
    out += loop.readAllStandardOutput();
    const QByteArray err = loop.readAllStandardError();
    EXPECT_EQ(loop.exitCode(), 0) << err.right(2000).constData();
    EXPECT_TRUE(err.contains("The serial store does not answer (")) << err.right(2000).constData();
    EXPECT_TRUE(err.contains("s left. Nothing is burned meanwhile.")) << err.right(2000).constData();
    EXPECT_TRUE(err.contains("The serial store answers again after")) << err.right(2000).constData();
    EXPECT_TRUE(out.contains("\"notice\":\"store_back\"")) << out.constData();

    const QList<QJsonObject> chips = jsonLines(out);
    ASSERT_EQ(chips.size(), COUNT);
    QSet<quint64> serials;
    for (const QJsonObject& c : chips) {
        EXPECT_EQ(c.value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
        serials.insert(serialOf(c.value(QStringLiteral("roll_data")).toString()));
    }
    EXPECT_EQ(serials.size(), COUNT) << "a serial burned twice";
    QSet<quint64> recorded_ok;
    for (const auto& row : storeRows())
        if (row.second == QLatin1String("ok"))
            recorded_ok.insert(row.first);
    EXPECT_EQ(recorded_ok, serials) << "every chip burned has its row in the store";
    // The station's own reservation over the outage is its own again after the reconnection: no
    // "uncertain" row stands beside the chip's "ok" row.
    EXPECT_EQ(storeRows().size(), COUNT);
    EXPECT_EQ(lines(QStringLiteral("rec.csv")), COUNT + 1);

    // A store that stays away: the loop gives up after the time allowed, naming the store.
    QProcess cut;
    start(cut, loopArgs(0) << QStringLiteral("--store-wait") << QStringLiteral("2"), 1);
    QByteArray seen;
    for (int i = 0; i < 3000 && jsonLines(seen).size() < 2; ++i) {
        cut.waitForReadyRead(10);
        seen += cut.readAllStandardOutput();
    }
    ASSERT_GE(jsonLines(seen).size(), 2);
    ASSERT_TRUE(pg.stopServer(&error)) << error.toStdString();
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(cut.waitForFinished(30000));
    EXPECT_GE(t.elapsed(), 1500);
    EXPECT_EQ(cut.exitCode(), 1);
    const QByteArray cut_err = cut.readAllStandardError();
    EXPECT_TRUE(cut_err.contains("The serial store did not answer within 2 s.")) << cut_err.right(2000).constData();
    EXPECT_TRUE(cut_err.contains("serial store " + store.toUtf8())) << cut_err.right(2000).constData();
}

// kill -9 while a chip burns: the next process marks that reservation uncertain (with a record
// row) and gives its chip the next serial.
TEST_F(CliLedger, KilledInTheMiddleOfABurn)
{
    writeScenario(1500);  // a burn of the sample program takes 1.5 s
    newProject(0);
    QProcess loop;
    start(loop, loopArgs(3), 1);
    const QString db_path = path(QStringLiteral("production.sqlite3"));
    bool reserved = false;
    for (int i = 0; i < 2000 && !reserved; ++i) {
        QThread::msleep(5);
        if (!QFile::exists(db_path))
            continue;
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
        db.setDatabaseName(db_path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=1000"));
        if (db.open()) {
            QSqlQuery q(db);
            reserved = q.exec(QStringLiteral("SELECT 1 FROM serials WHERE state = 'reserved'")) && q.next();
        }
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("peek"));
    }
    ASSERT_TRUE(reserved);
    QThread::msleep(300);  // well into the burn
    ::kill(static_cast<pid_t>(loop.processId()), SIGKILL);
    ASSERT_TRUE(loop.waitForFinished(10000));

    writeScenario(0);
    const testcommon::ProgramRun next = run(loopArgs(1), 2);
    ASSERT_EQ(next.rc, 0) << next.err.constData();
    EXPECT_TRUE(next.err.contains("0000 0000 00FE of Line A was reserved by a burn that never ended")) << next.err.constData();
    const QList<QJsonObject> chips = jsonLines(next.out);
    ASSERT_EQ(chips.size(), 1);
    EXPECT_EQ(chips[0].value(QStringLiteral("roll_data")).toString(), QStringLiteral("0000 0000 00FF"));
    const auto rows = storeRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0], qMakePair(quint64(0xFE), QStringLiteral("uncertain")));
    EXPECT_EQ(rows[1], qMakePair(quint64(0xFF), QStringLiteral("ok")));
}

// A record file that cannot be used, and a store that cannot be used, stop the download before
// the chip is touched. A record name that is not UTF-8 is written under its own bytes.
TEST_F(CliLedger, RecordsAndStoresThatCannotBeUsedStopBeforeTheBurn)
{
    writeScenario(0, -1);
    newProject();
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(QStringLiteral("fifo.csv"))).constData(), 0600), 0);
    QFile old(path(QStringLiteral("old.csv")));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("time,project,chip,mode,roll_data,pg_crc,result,seconds\n");
    old.close();
    struct Case {
        QStringList extra;
        const char* says;
    };
    const Case cases[] = {
        {{"--record", path("fifo.csv")}, "not a regular file"},
        {{"--record", "/dev/zero"}, "not a regular file"},
        {{"--record", path("old.csv")}, "is not a production record of this tool"},
        {{"--record", path("no/folder/rec.csv")}, "cannot open the record"},
        {{"--store", "postgresql://trv@127.0.0.1:1/line"}, "serial store postgresql://trv@127.0.0.1:1/line: cannot connect"},
        {{"--store", "sqlite://" + path("old.csv/p.sqlite3")}, "cannot create the folder"},
        {{"--store", "postgresql://trv:secret@127.0.0.1:1/line"}, "must not carry a password"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra.join(' ').toStdString());
        const testcommon::ProgramRun r = run(QStringList{QStringLiteral("download"), path(QStringLiteral("line.ini"))} + c.extra);
        EXPECT_NE(r.rc, 0);
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.constData();
        EXPECT_FALSE(r.err.contains("secret"));
        EXPECT_EQ(burnCount(1), 0);
    }
    EXPECT_TRUE(storeRows().isEmpty());

    // rec<0xFF>.csv: the bytes go through the shell untouched.
    QProcess sh;
    sh.setProcessEnvironment(envFor(1));
    sh.setWorkingDirectory(dir.path());
    sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec \"$0\" download \"$1\" --record \"$(printf 'rec\\377.csv')\""),
                                         CLI, path(QStringLiteral("line.ini"))});
    ASSERT_TRUE(sh.waitForFinished(60000));
    EXPECT_EQ(sh.exitCode(), 0) << sh.readAllStandardError().constData();
    const QByteArray raw_name = QFile::encodeName(dir.path()) + "/rec\xff.csv";
    struct stat st;
    ASSERT_EQ(::stat(raw_name.constData(), &st), 0);
    EXPECT_GT(st.st_size, 100);
    int records = 0;
    if (DIR* d = ::opendir(QFile::encodeName(dir.path()).constData())) {
        while (const dirent* e = ::readdir(d))
            records += std::strncmp(e->d_name, "rec", 3) == 0;
        ::closedir(d);
    }
    EXPECT_EQ(records, 1);  // no second file under a re-encoded name
    EXPECT_EQ(burnCount(1), 1);
    ::unlink(raw_name.constData());
}

// serials next / reset (the supervisor's password from standard input or a file), record export with
// its filters, record summary's counts, yield and next serial.
TEST_F(CliLedger, SerialsAndRecordCommands)
{
    newProject();
    ASSERT_EQ(run({QStringLiteral("unlock-password"), QStringLiteral("set")}, 1, "boss\n").rc, 0);
    ASSERT_EQ(run(loopArgs(3)).rc, 0);
    const QString ini = path(QStringLiteral("line.ini"));
    testcommon::ProgramRun r = run({QStringLiteral("--json"), QStringLiteral("serials"), QStringLiteral("next"), ini});
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    EXPECT_EQ(r.json().value(QStringLiteral("next")).toString(), QStringLiteral("0000 0000 0101"));

    r = run({QStringLiteral("serials"), QStringLiteral("reset"), ini, QStringLiteral("--to"), QStringLiteral("0000 0000 00FF")},
            1, "wrong\n");
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.err.contains("supervisor's password is wrong")) << r.err.constData();
    QFile pw(path(QStringLiteral("pw.txt")));
    ASSERT_TRUE(pw.open(QIODevice::WriteOnly));
    pw.write("boss\n");
    pw.close();
    r = run({QStringLiteral("--json"), QStringLiteral("serials"), QStringLiteral("reset"), ini, QStringLiteral("--to"),
             QStringLiteral("0000 0000 00FF"), QStringLiteral("--password-file"), pw.fileName()});
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    // 00FF and 0100 were burned: the set-back never hands them out again.
    EXPECT_EQ(r.json().value(QStringLiteral("next")).toString(), QStringLiteral("0000 0000 0101"));
    EXPECT_TRUE(r.json().value(QStringLiteral("held_passed_over")).toBool());
    r = run(loopArgs(1));
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    EXPECT_EQ(jsonLines(r.out).value(0).value(QStringLiteral("roll_data")).toString(), QStringLiteral("0000 0000 0101"));
    r = run({QStringLiteral("serials"), QStringLiteral("reset"), ini, QStringLiteral("--to"), QStringLiteral("12345")}, 1,
            "boss\n");
    EXPECT_EQ(r.rc, 2);
    EXPECT_TRUE(r.err.contains("does not fit the rolling code")) << r.err.constData();

    r = run({QStringLiteral("--json"), QStringLiteral("record"), QStringLiteral("summary"), QStringLiteral("--project"),
             QStringLiteral("Line A")});
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    const QJsonObject s = r.json();
    EXPECT_EQ(s.value(QStringLiteral("counts")).toObject().value(QStringLiteral("ok")).toInt(), 4);
    EXPECT_EQ(s.value(QStringLiteral("units")).toInt(), 4);
    EXPECT_DOUBLE_EQ(s.value(QStringLiteral("yield")).toDouble(), 1.0);
    EXPECT_GT(s.value(QStringLiteral("units_per_hour")).toDouble(), 0.0);
    EXPECT_EQ(s.value(QStringLiteral("series")).toArray().at(0).toObject().value(QStringLiteral("next")).toString(),
              QStringLiteral("0000 0000 0102"));

    const struct {
        QStringList filter;
        int rows;
    } exports[] = {
        {{}, 4},
        {{"--project", "Other"}, 0},
        {{"--since", "2000-01-01T00:00:00Z"}, 4},
        {{"--since", "2999-01-01T00:00:00Z"}, 0},
    };
    for (const auto& e : exports) {
        r = run(QStringList{QStringLiteral("--json"), QStringLiteral("record"), QStringLiteral("export"), QStringLiteral("-o"),
                            path(QStringLiteral("x.csv"))} + e.filter);
        ASSERT_EQ(r.rc, 0) << r.err.constData();
        EXPECT_EQ(r.json().value(QStringLiteral("rows")).toInt(), e.rows) << e.filter.join(' ').toStdString();
    }
    // The counters agree with the rows; a counter changed behind the tool's back is named.
    r = run({QStringLiteral("--json"), QStringLiteral("record"), QStringLiteral("verify")});
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    EXPECT_TRUE(r.json().value(QStringLiteral("ok")).toBool());
    EXPECT_TRUE(r.json().value(QStringLiteral("differences")).toArray().isEmpty());
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("tamper"));
        db.setDatabaseName(path(QStringLiteral("production.sqlite3")));
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(QSqlQuery(db).exec(QStringLiteral("UPDATE record_totals SET units = units + 1 WHERE result = 'ok'")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("tamper"));
    r = run({QStringLiteral("record"), QStringLiteral("verify")});
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.out.contains("record_totals") && r.out.contains("result=ok")) << r.out.constData();
    EXPECT_TRUE(r.out.contains("1 counter(s) of")) << r.out.constData();
    EXPECT_EQ(run({QStringLiteral("record"), QStringLiteral("verify"), QStringLiteral("--since"),
                   QStringLiteral("2000-01-01T00:00:00Z")}).rc, 2);

    ASSERT_EQ(::mkfifo(QFile::encodeName(path(QStringLiteral("fifo"))).constData(), 0600), 0);
    r = run({QStringLiteral("record"), QStringLiteral("export"), QStringLiteral("-o"), path(QStringLiteral("fifo"))});
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.err.contains("not a regular file")) << r.err.constData();
}

// A project stored with offline limits reserves the programmer's block: later burns from the
// computer continue after it; in mode 0 the chip takes the serial before the block.
TEST_F(CliLedger, OfflineLimitsReserveTheProgrammersBlock)
{
    newProject(1, QStringLiteral("0000 0000 00FE"), 5);
    ASSERT_FALSE(HasFatalFailure());
    const QString ini = path(QStringLiteral("line.ini"));
    testcommon::ProgramRun r = run({QStringLiteral("download"), ini});
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    EXPECT_TRUE(r.out.contains("Roll value: 0000 0000 00FE")) << r.out.constData();
    r = run({QStringLiteral("--json"), QStringLiteral("download"), ini, QStringLiteral("--mode"), QStringLiteral("2")});
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    EXPECT_EQ(jsonLines(r.out).value(0).value(QStringLiteral("roll_data")).toString(), QStringLiteral("0000 0000 0103"));
    r = run({QStringLiteral("--json"), QStringLiteral("download"), ini, QStringLiteral("--mode"), QStringLiteral("0")});
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    EXPECT_EQ(jsonLines(r.out).value(0).value(QStringLiteral("roll_data")).toString(), QStringLiteral("0000 0000 0104"));
    r = run({QStringLiteral("--json"), QStringLiteral("serials"), QStringLiteral("next"), ini});
    EXPECT_EQ(r.json().value(QStringLiteral("next")).toString(), QStringLiteral("0000 0000 010A"));
    // The programmer's first block moved (103 was taken); what it did not burn came back once
    // its copy held the new block.
    r = run({QStringLiteral("--json"), QStringLiteral("download"), ini, QStringLiteral("--mode"), QStringLiteral("2")});
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    EXPECT_EQ(jsonLines(r.out).value(0).value(QStringLiteral("roll_data")).toString(), QStringLiteral("0000 0000 00FE"));
    const auto rows = storeRows();
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[0], qMakePair(quint64(0xFE), QStringLiteral("offline")));
    EXPECT_EQ(rows[1], qMakePair(quint64(0x103), QStringLiteral("ok")));
    EXPECT_EQ(rows[2], qMakePair(quint64(0x105), QStringLiteral("offline")));
    EXPECT_EQ(rows[3], qMakePair(quint64(0x104), QStringLiteral("ok")));
}

// record summary --chart: a PNG of the chart's size with the passed units' bars drawn, written
// without a display (no platform named, no X server); a file that cannot be written fails and
// --chart belongs to the summary alone.
TEST_F(CliLedger, SummaryChartWithoutDisplay)
{
    newProject();
    ASSERT_EQ(run(loopArgs(3)).rc, 0);
    testcommon::ProgramStart s;
    s.program = CLI;
    s.folder = dir.path();
    s.env = envFor(1);
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        s.env.remove(QString::fromLatin1(name));
    s.timeout_ms = 120000;
    const QString png = path(QStringLiteral("chart.png"));
    s.args = QStringList{QStringLiteral("--json"), QStringLiteral("record"), QStringLiteral("summary"),
                         QStringLiteral("--chart"), png};
    testcommon::ProgramRun r = testcommon::runProgram(s);
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    EXPECT_EQ(r.json().value(QStringLiteral("chart")).toString(), png);
    EXPECT_EQ(r.json().value(QStringLiteral("units")).toInt(), 3);
    QImage image(png);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(1200, 480));
    // The bars of passed units are green; an empty drawing has no such pixel.
    int green = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width() / 2; x += 2) {
            const QColor c = image.pixelColor(x, y);
            green += c.green() > 120 && c.red() < 100 && c.blue() < 100;
        }
    EXPECT_GT(green, 100);

    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("a folder"))));
    s.args = QStringList{QStringLiteral("record"), QStringLiteral("summary"), QStringLiteral("--chart"),
                         path(QStringLiteral("a folder"))};
    r = testcommon::runProgram(s);
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.err.contains("not a regular file")) << r.err.constData();
    s.args = QStringList{QStringLiteral("record"), QStringLiteral("summary"), QStringLiteral("--chart"),
                         path(QStringLiteral("no such folder/chart.png"))};
    r = testcommon::runProgram(s);
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.err.contains("cannot write")) << r.err.constData();
    s.args = QStringList{QStringLiteral("record"), QStringLiteral("export"), QStringLiteral("-o"),
                         path(QStringLiteral("x.csv")), QStringLiteral("--chart"), png};
    EXPECT_EQ(testcommon::runProgram(s).rc, 2);
}

// The supervisor's password is the store's (a password file of another folder opens nothing);
// a set-back passes over burned serials until the supervisor frees them by name.
TEST_F(CliLedger, SetBackAndFreeingUnderTheStoresSupervisorsPasswordOnSqlite)
{
    supervisorFlow();
}

TEST_F(CliLedger, SetBackAndFreeingUnderTheStoresSupervisorsPasswordOnPostgres)
{
    testcommon::PostgresServer pg;
    usePostgres(pg);
    if (IsSkipped() || HasFatalFailure())
        return;
    supervisorFlow();
}

// The store file deleted under a running loop: the loop stops before the next reservation with
// a clear error, and no chip is burned past the one in progress.
TEST_F(CliLedger, AStoreFileDeletedUnderARunningLoopStopsIt)
{
    writeScenario(200);
    newProject();
    QProcess loop;
    start(loop, loopArgs(0), 1);
    const QString db_path = path(QStringLiteral("production.sqlite3"));
    QByteArray out;
    for (int i = 0; i < 1000 && out.count('\n') < 3; ++i) {
        loop.waitForReadyRead(20);
        out += loop.readAllStandardOutput();
    }
    ASSERT_GE(out.count('\n'), 3) << loop.readAllStandardError().constData();
    const int before = jsonLines(out).size();
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(db_path + QLatin1String(suffix));
    const bool ended = loop.waitForFinished(10000);
    if (!ended)
        loop.kill();
    ASSERT_TRUE(ended);
    out += loop.readAllStandardOutput();
    const QByteArray err = loop.readAllStandardError();
    EXPECT_NE(loop.exitCode(), 0);
    EXPECT_TRUE(err.contains("the store file was removed")) << err.constData();
    // At most the chip in progress was burned after the file went.
    EXPECT_LE(jsonLines(out).size(), before + 1);
    EXPECT_FALSE(QFile::exists(db_path));
}

// A second user of the station whom the store's modes refuse changes nothing: no -wal or -shm
// file of theirs is left that would lock the first user out. Needs root to become another user.
TEST_F(CliLedger, ASecondUserWhoIsRefusedLeavesNoFilesBehind)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a program as another user";
    const QString shared = path(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    // Anybody may make files in the folder, but only the first user may write the store.
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
    store = QStringLiteral("sqlite://") + shared + QStringLiteral("/line.sqlite3");
    const QStringList summary{QStringLiteral("record"), QStringLiteral("summary")};
    testcommon::ProgramRun r = run(summary);
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    // Left closed, as after the first user's session: no -wal and -shm files.
    QFile::remove(shared + QStringLiteral("/line.sqlite3-wal"));
    QFile::remove(shared + QStringLiteral("/line.sqlite3-shm"));

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const QByteArray cli = QFile::encodeName(CLI);
    const QByteArray env_store = "TRV_STORE=" + store.toUtf8();
    const QByteArray env_home = "HOME=" + QFile::encodeName(shared);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(pipe_fds[1], 2);
        ::close(pipe_fds[0]);
        const gid_t nogroup = 65534;
        if (::setgroups(1, &nogroup) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(99);
        char* const argv[] = {const_cast<char*>(cli.constData()), const_cast<char*>("record"),
                              const_cast<char*>("summary"), nullptr};
        char* const envp[] = {const_cast<char*>(env_store.constData()), const_cast<char*>(env_home.constData()),
                              const_cast<char*>("QT_QPA_PLATFORM=offscreen"), nullptr};
        ::execve(argv[0], argv, envp);
        ::_exit(98);
    }
    ::close(pipe_fds[1]);
    QByteArray err;
    char buf[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;)
        err.append(buf, int(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 99) << "cannot become another user";
    EXPECT_EQ(WEXITSTATUS(status), 1) << err.constData();
    EXPECT_TRUE(err.contains("this user may not read and write")) << err.constData();
    EXPECT_TRUE(err.contains("README")) << err.constData();
    for (const QString& name : QDir(shared).entryList(QDir::Files | QDir::Hidden)) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(shared + QLatin1Char('/') + name).constData(), &st), 0);
        EXPECT_NE(st.st_uid, 65534u) << name.toStdString();
    }
    EXPECT_FALSE(QFile::exists(shared + QStringLiteral("/line.sqlite3-wal")));
    // The first user goes on.
    r = run(summary);
    EXPECT_EQ(r.rc, 0) << r.err.constData();
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0755), 0);
}

// A configuration file's job remembers the store it burns in: another store, by --store, by
// TRV_STORE or by another data folder, is refused until a supervisor takes the job to it.
TEST_F(CliLedger, AJobRefusesAnotherStoreUntilASupervisorTakesIt)
{
    newProject();
    ASSERT_EQ(run(loopArgs(1)).rc, 0);
    const QString other = QStringLiteral("sqlite://") + path(QStringLiteral("other.sqlite3"));
    auto runWith = [&](const QStringList& args, const QMap<QString, QString>& env, const QByteArray& input = {}) {
        testcommon::ProgramStart s;
        s.program = CLI;
        s.args = args;
        s.folder = dir.path();
        s.env = envFor(1);
        for (auto it = env.cbegin(); it != env.cend(); ++it) {
            if (it.value().isEmpty())
                s.env.remove(it.key());
            else
                s.env.insert(it.key(), it.value());
        }
        s.input = input;
        s.timeout_ms = 60000;
        return testcommon::runProgram(s);
    };
    const struct {
        const char* what;
        QStringList extra;
        QMap<QString, QString> env;
    } others[] = {
        {"--store", {QStringLiteral("--store"), other}, {}},
        {"TRV_STORE", {}, {{QStringLiteral("TRV_STORE"), other}}},
        {"XDG_DATA_HOME", {}, {{QStringLiteral("TRV_STORE"), QString()}, {QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data"))}}},
    };
    for (const auto& o : others) {
        SCOPED_TRACE(o.what);
        const testcommon::ProgramRun r = runWith(loopArgs(1) + o.extra, o.env);
        EXPECT_EQ(r.rc, 1);
        EXPECT_TRUE(r.err.contains("is another store")) << r.err.constData();
        EXPECT_TRUE(jsonLines(r.out).isEmpty());
    }

    const QStringList take{QStringLiteral("serials"), QStringLiteral("take"), path(QStringLiteral("line.ini")),
                           QStringLiteral("--store"), other};
    testcommon::ProgramRun r = runWith(take, {}, "boss\n");
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    r = runWith(loopArgs(1) << QStringLiteral("--store") << other, {});
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    const QList<QJsonObject> chips = jsonLines(r.out);
    ASSERT_EQ(chips.size(), 1);
    EXPECT_TRUE(chips[0].value(QStringLiteral("notice")).toString().contains(QStringLiteral("First burn")));
    // The job's store is the new one now.
    r = run(loopArgs(1));
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.err.contains("is another store")) << r.err.constData();
}

// A PostgreSQL store held by another session (its series table locked), with a time-out of half a
// second in the tool settings: the download is refused as busy before the chip is touched. A
// station whose session the server ends in the middle of a burn: the chip is burned, its settle
// fails, and the output says so (JSON "recorded": false, the text line, the summary's own count)
// instead of "ok"; the store holds its serial as uncertain.
TEST_F(CliLedger, AHeldStoreIsRefusedAsBusyAndAChipItDidNotRecordIsSaidSo)
{
    testcommon::PostgresServer pg;
    usePostgres(pg);
    if (IsSkipped() || HasFatalFailure())
        return;
    writeScenario(0, -1);
    newProject();
    {
        QFile settings(path(QStringLiteral("TRV470x Download Tool.ini")));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("[production]\nstore_timeout=0.5\n");
    }
    const QString ini = path(QStringLiteral("line.ini"));
    ASSERT_EQ(run({QStringLiteral("serials"), QStringLiteral("next"), ini}).rc, 0);  // the store's tables
    StoreLocation where;
    QString error;
    ASSERT_TRUE(store_location::parse(store, &where, &error)) << error.toStdString();
    QSqlDatabase holder = testcommon::storeConnection(where, QStringLiteral("holder"));
    ASSERT_TRUE(holder.isOpen());
    {
        QSqlQuery q(holder);
        ASSERT_TRUE(q.exec(QStringLiteral("BEGIN")));
        ASSERT_TRUE(q.exec(QStringLiteral("LOCK TABLE series IN ACCESS EXCLUSIVE MODE")));
        QElapsedTimer t;
        t.start();
        const testcommon::ProgramRun refused = run({QStringLiteral("download"), ini});
        EXPECT_LT(t.elapsed(), 8000);
        EXPECT_EQ(refused.rc, 1);
        EXPECT_TRUE(refused.err.contains("the serial store is busy: " + store.toUtf8())) << refused.err.constData();
        EXPECT_EQ(burnCount(1), 0);
        ASSERT_TRUE(q.exec(QStringLiteral("ROLLBACK")));
    }

    // One download whose session is ended once its serial is reserved, during the burn (a fresh
    // chip on the feeder for each).
    writeScenario(800);
    // `held`: the serials reserved or uncertain once this download's reservation is made.
    const auto cutOff = [&](const QStringList& args, int held, QByteArray* out) {
        QProcess p;
        start(p, args, 1);
        bool reserved = false;
        for (int i = 0; i < 1000 && !reserved; ++i) {
            QThread::msleep(5);
            QSqlQuery q(holder);
            reserved = q.exec(QStringLiteral("SELECT COUNT(*) FROM serials WHERE state IN ('reserved', 'uncertain')")) &&
                       q.next() && q.value(0).toInt() == held;
        }
        EXPECT_TRUE(reserved);
        QSqlQuery q(holder);
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                                          "application_name = 'trv470x-download-tool'")));
        EXPECT_TRUE(p.waitForFinished(20000));
        EXPECT_EQ(p.exitCode(), 1);
        *out = p.readAllStandardOutput();
    };
    QByteArray out;
    cutOff({QStringLiteral("--json"), QStringLiteral("download"), ini}, 1, &out);
    const QList<QJsonObject> chips = jsonLines(out);
    ASSERT_EQ(chips.size(), 1) << out.constData();
    EXPECT_TRUE(chips[0].value(QStringLiteral("ok")).toBool());
    EXPECT_FALSE(chips[0].value(QStringLiteral("recorded")).toBool(true));
    EXPECT_EQ(chips[0].value(QStringLiteral("roll_data")).toString(), QStringLiteral("0000 0000 00FE"));
    EXPECT_EQ(chips[0].value(QStringLiteral("chip_write")).toString(), QStringLiteral("written"));
    EXPECT_FALSE(chips[0].value(QStringLiteral("store_error")).toString().isEmpty());

    cutOff({QStringLiteral("download"), ini}, 2, &out);
    EXPECT_TRUE(out.contains("chip 1: burned with serial 0000 0000 00FF, but not recorded")) << out.constData();
    EXPECT_TRUE(out.contains("serial 0000 0000 00FF counts as uncertain")) << out.constData();
    EXPECT_TRUE(out.contains("1 chip(s): 0 ok, 1 burned but not recorded, 0 failed")) << out.constData();
    holder.close();
    holder = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));

    // What the store holds: both serials uncertain (their processes have gone), neither ok, and
    // the next chip gets the serial after them.
    writeScenario(0);
    const testcommon::ProgramRun after = run({QStringLiteral("--json"), QStringLiteral("download"), ini});
    ASSERT_EQ(after.rc, 0) << after.err.constData();
    EXPECT_EQ(jsonLines(after.out).value(0).value(QStringLiteral("roll_data")).toString(), QStringLiteral("0000 0000 0100"));
    EXPECT_TRUE(jsonLines(after.out).value(0).value(QStringLiteral("recorded")).toBool());
    const QList<QPair<quint64, QString>> rows = storeRows();
    EXPECT_TRUE(rows.contains(qMakePair(quint64(0xFE), QStringLiteral("uncertain"))));
    EXPECT_TRUE(rows.contains(qMakePair(quint64(0xFF), QStringLiteral("uncertain"))));
    EXPECT_FALSE(rows.contains(qMakePair(quint64(0xFE), QStringLiteral("ok"))));
    EXPECT_FALSE(rows.contains(qMakePair(quint64(0xFF), QStringLiteral("ok"))));
}

// The programmer's copy holds serials: what its offline limits let it burn on its own is held
// for it, the computer's burns come after it, raising the limits reserves the added serials first
// (or is refused when they are taken), a mode-0 download settles what the programmer burned and
// continues its block (one serial a chip), and a mode-0 chip it did not write leaves its serial
// with it. Every chip is read back: no serial is in two chips.
TEST_F(CliLedger, TheProgrammersCopyHoldsItsSerials)
{
    writeScenario(0, -1);  // no feeder: the test changes the chips
    newProject(1, QStringLiteral("0000 0000 0001"), 5);
    ASSERT_FALSE(HasFatalFailure());
    const QString ini = path(QStringLiteral("line.ini"));
    ASSERT_EQ(run({QStringLiteral("download"), ini}).rc, 0);

    // This process works on the same simulated programmer as the tool's processes.
    vexasim::loadScenario(path(QStringLiteral("feeder.json")).toStdString());
    ASSERT_TRUE(vexasim::loadState(path(QStringLiteral("programmer1.state.json")).toStdString()));
    vexasim::setStateFile(path(QStringLiteral("programmer1.state.json")).toStdString());
    QList<quint64> chips;  // the serial of every chip burned, read back from the chip
    auto newChip = [] {
        vexasim::removeChip();
        vexasim::insertChip(4710);
    };
    auto keepSerial = [&chips] {
        const vexasim::ChipState c = vexasim::chip();
        quint64 v = 0;
        for (int word = 0x7FC; word < 0x7FF; ++word)
            v = (v << 16) | quint64(c.otp[2 * word] | (c.otp[2 * word + 1] << 8));
        chips << v;
        return v;
    };
    auto ownBurns = [&](int n) {
        for (int i = 0; i < n; ++i) {
            newChip();
            if (!vexasim::offlineBurn())
                return false;
            keepSerial();
        }
        return true;
    };
    auto download = [&](const QString& mode, bool blank = true) {
        if (blank) {
            newChip();
        } else {
            vexasim::removeChip();
            vexasim::insertChipState(vexasim::usedChip(4710));
        }
        const testcommon::ProgramRun r =
            run({QStringLiteral("--json"), QStringLiteral("download"), ini, QStringLiteral("--mode"), mode});
        if (r.rc == 0)
            keepSerial();
        return r;
    };
    auto offlineSet = [&](int times) {
        return run({QStringLiteral("offline"), QStringLiteral("set"), QStringLiteral("0"), QString::number(times)}, 1,
                   "line7pw\n");
    };

    ASSERT_TRUE(ownBurns(5));
    EXPECT_FALSE(ownBurns(1));  // its five are used
    EXPECT_EQ(chips, (QList<quint64>{1, 2, 3, 4, 5}));
    ASSERT_EQ(download(QStringLiteral("2")).rc, 0);
    EXPECT_EQ(chips.last(), 6u);  // after the programmer's block

    // The serials after its block are the computer's now: no more can be given to it.
    testcommon::ProgramRun r = offlineSet(20);
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.err.contains("taken by other burns")) << r.err.constData();
    EXPECT_EQ(vexasim::offline()->total, 5u);

    // Mode 0 settles what it burned (1 to 5) and gives it a new block after 6.
    r = download(QStringLiteral("0"));
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    EXPECT_EQ(chips.last(), 7u);
    EXPECT_TRUE(r.err.contains("burned 5 serial(s) of Line A on its own")) << r.err.constData();
    // Raising the limits within what it holds, then beyond: the block grows from where it stands.
    r = offlineSet(8);  // 5 used, 3 more
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    ASSERT_TRUE(ownBurns(3));
    r = offlineSet(20);
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    ASSERT_TRUE(ownBurns(2));
    EXPECT_EQ(chips.mid(chips.size() - 5), (QList<quint64>{8, 9, 10, 11, 12}));
    ASSERT_EQ(download(QStringLiteral("2")).rc, 0);
    const quint64 after_block = chips.last();
    EXPECT_GT(after_block, 12u);

    // A used chip refused before the programmer burns it: its serial stays the programmer's next.
    r = download(QStringLiteral("0"), false);
    EXPECT_NE(r.rc, 0);
    ASSERT_EQ(download(QStringLiteral("2")).rc, 0);
    EXPECT_NE(chips.last(), 13u);
    r = offlineSet(11);  // the download set its limits back to 5 (10 used): one more of its own
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    ASSERT_TRUE(ownBurns(1));
    EXPECT_EQ(chips.last(), 13u);
    // Mode 0 chip after chip: one serial each, from the programmer's block.
    for (quint64 expect = 14; expect < 17; ++expect) {
        r = download(QStringLiteral("0"));
        ASSERT_EQ(r.rc, 0) << r.err.constData();
        EXPECT_EQ(chips.last(), expect);
        EXPECT_FALSE(r.err.contains("is below what the serial store has used")) << r.err.constData();
    }
    // A file of the project without offline limits leaves the programmer the offline burns it
    // had (the download does not set them): its mode-0 chips still come from the block.
    const testcommon::ProgramRun plain =
        run({QStringLiteral("project"), QStringLiteral("new"), QStringLiteral("-o"), path(QStringLiteral("plain.ini")),
             QStringLiteral("--chip"), QStringLiteral("TRV4710-E10"), QStringLiteral("--program"), SAMPLE_HEX,
             QStringLiteral("--name"), QStringLiteral("Line A"), QStringLiteral("--mode"), QStringLiteral("0"),
             QStringLiteral("--roll-area"), QStringLiteral("program"), QStringLiteral("--roll-value"),
             QStringLiteral("0000 0000 0001")});
    ASSERT_EQ(plain.rc, 0) << plain.err.constData();
    newChip();
    r = run({QStringLiteral("--json"), QStringLiteral("download"), path(QStringLiteral("plain.ini"))});
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    EXPECT_EQ(keepSerial(), 17u) << r.err.constData() << r.out.constData();
    vexasim::setStateFile("");
    // What is shown next is what the programmer burns next.
    r = run({QStringLiteral("--json"), QStringLiteral("serials"), QStringLiteral("next"), ini});
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    const QJsonArray holders = r.json().value(QStringLiteral("programmers")).toArray();
    ASSERT_EQ(holders.size(), 1);
    EXPECT_EQ(holders[0].toObject().value(QStringLiteral("next")).toString(), QStringLiteral("0000 0000 0012"));

    QList<quint64> sorted = chips;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a serial is in two chips";
}

// One series across files that differ in the name's case and spacing or in the step; a file
// whose rolling code shares words with it at another address is refused until the supervisor
// starts its series with "serials new".
TEST_F(CliLedger, SeriesIdentityAndANewSeriesFromTheCommandLine)
{
    newProject();
    ASSERT_EQ(run({QStringLiteral("unlock-password"), QStringLiteral("set")}, 1, "boss\n").rc, 0);
    ASSERT_EQ(run(loopArgs(2)).rc, 0);  // FE, FF
    auto makeFile = [&](const QString& file, const QString& name, const QStringList& roll) {
        const testcommon::ProgramRun r =
            run(QStringList{QStringLiteral("project"), QStringLiteral("new"), QStringLiteral("-o"), path(file),
                            QStringLiteral("--chip"), QStringLiteral("TRV4710-E10"), QStringLiteral("--program"),
                            SAMPLE_HEX, QStringLiteral("--name"), name, QStringLiteral("--mode"), QStringLiteral("2"),
                            QStringLiteral("--roll-area"), QStringLiteral("program")} +
                roll);
        ASSERT_EQ(r.rc, 0) << r.err.constData();
    };
    QByteArray err;
    // The serial the file's next chip gets ("" when it is refused; then `err` says why).
    auto burnOnce = [&](const QString& file) {
        const testcommon::ProgramRun r = run({QStringLiteral("--json"), QStringLiteral("download"), path(file)});
        err = r.err;
        return r.rc == 0 ? jsonLines(r.out).value(0).value(QStringLiteral("roll_data")).toString() : QString();
    };
    makeFile(QStringLiteral("step2.ini"), QStringLiteral("line a "),
             {QStringLiteral("--roll-value"), QStringLiteral("0000 0000 0001"), QStringLiteral("--roll-step"),
              QStringLiteral("2")});
    EXPECT_EQ(burnOnce(QStringLiteral("step2.ini")), QStringLiteral("0000 0000 0100")) << err.constData();
    EXPECT_EQ(burnOnce(QStringLiteral("step2.ini")), QStringLiteral("0000 0000 0102")) << err.constData();

    makeFile(QStringLiteral("moved.ini"), QStringLiteral("LINE A"),
             {QStringLiteral("--roll-len"), QStringLiteral("2"), QStringLiteral("--roll-addr"), QStringLiteral("7FD"),
              QStringLiteral("--roll-value"), QStringLiteral("0000 0001")});
    EXPECT_EQ(burnOnce(QStringLiteral("moved.ini")), QString());
    EXPECT_TRUE(err.contains("shares words with the series Line A / TRV4710-E10, program 0x7fc x3")) << err.constData();
    const QString moved = path(QStringLiteral("moved.ini"));
    testcommon::ProgramRun r = run({QStringLiteral("serials"), QStringLiteral("new"), moved}, 1, "wrong\n");
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.err.contains("password is wrong")) << r.err.constData();
    r = run({QStringLiteral("--json"), QStringLiteral("serials"), QStringLiteral("new"), moved}, 1, "boss\n");
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    EXPECT_TRUE(r.json().value(QStringLiteral("started")).toBool());
    EXPECT_EQ(r.json().value(QStringLiteral("next")).toString(), QStringLiteral("0000 0001"));
    EXPECT_EQ(burnOnce(QStringLiteral("moved.ini")), QStringLiteral("0000 0001")) << err.constData();
    EXPECT_EQ(burnOnce(QStringLiteral("line.ini")), QStringLiteral("0000 0000 0104")) << err.constData();
}

namespace {

// Series the store defines, burned by whole processes: a range that runs out, a customer's list,
// pseudo-random codes, the formats as the chip holds them, and what the programmer cannot burn on
// its own.
class CliSeries : public CliLedger {
protected:
    QString ini() const { return path(QStringLiteral("line.ini")); }

    // Defines line.ini's series with `options` (the supervisor's password "boss").
    testcommon::ProgramRun define(const QStringList& options, const QString& file = QString())
    {
        return run(QStringList{QStringLiteral("--json"), QStringLiteral("serials"), QStringLiteral("define"),
                               file.isEmpty() ? ini() : file} +
                       options,
                   1, "boss\n");
    }

    QJsonObject show()
    {
        const testcommon::ProgramRun r = run({QStringLiteral("--json"), QStringLiteral("serials"), QStringLiteral("show"), ini()});
        EXPECT_EQ(r.rc, 0) << r.err.constData();
        return r.json();
    }

    // Loops of `count_a` chips (programmer 1, mode 2, station A) and `count_b` chips (programmer
    // 2, mode 0, station B) at once: their chips' objects; `failures` gets the standard error of
    // each loop that failed.
    QList<QJsonObject> twoAtOnce(int count_a, int count_b, QList<QByteArray>* failures)
    {
        QProcess a, b;
        start(a, loopArgs(count_a) << QStringLiteral("--station") << QStringLiteral("A"), 1);
        start(b, loopArgs(count_b) << QStringLiteral("--mode") << QStringLiteral("0") << QStringLiteral("--station")
                                   << QStringLiteral("B"),
              2);
        EXPECT_TRUE(a.waitForFinished(120000));
        EXPECT_TRUE(b.waitForFinished(120000));
        QList<QJsonObject> chips;
        for (QProcess* p : {&a, &b}) {
            chips += jsonLines(p->readAllStandardOutput());
            if (p->exitCode() != 0)
                *failures << p->readAllStandardError();
        }
        return chips;
    }

    // The serials of the chips that were burned, as people read them.
    static QStringList burned(const QList<QJsonObject>& chips)
    {
        QStringList out;
        for (const QJsonObject& c : chips)
            if (c.value(QStringLiteral("result")).toString() == QLatin1String("ok"))
                out << c.value(QStringLiteral("serial")).toString();
        return out;
    }

    // A range of five serials burned by two loops of four chips at once: five are burned, the
    // sixth chip is refused before it is touched, and the series says it is used up.
    void rangeOfFive()
    {
        newProject();
        testcommon::ProgramRun r = define({QStringLiteral("--format"), QStringLiteral("ascii-dec"), QStringLiteral("--first"),
                                           QStringLiteral("100000"), QStringLiteral("--last"), QStringLiteral("100004")});
        ASSERT_EQ(r.rc, 0) << r.err.constData();
        EXPECT_EQ(r.json().value(QStringLiteral("next")).toString(), QStringLiteral("100000"));
        QList<QByteArray> failures;
        const QList<QJsonObject> chips = twoAtOnce(4, 4, &failures);
        QStringList serials = burned(chips);
        serials.sort();
        EXPECT_EQ(serials, (QStringList{QStringLiteral("100000"), QStringLiteral("100001"), QStringLiteral("100002"),
                                        QStringLiteral("100003"), QStringLiteral("100004")}));
        EXPECT_EQ(chips.size(), 5) << "a chip was touched past the range's end";
        ASSERT_FALSE(failures.isEmpty());
        for (const QByteArray& err : failures)
            EXPECT_TRUE(QString::fromUtf8(err).contains(QString::fromUtf8("series Line A has no serial left: 100000\u2013100004 used")))
                << err.constData();
        r = run({QStringLiteral("serials"), QStringLiteral("next"), ini()});
        EXPECT_EQ(r.rc, 1);
        EXPECT_TRUE(r.err.contains("has no serial left")) << r.err.constData();
        const QJsonObject usage = show().value(QStringLiteral("usage")).toObject();
        EXPECT_EQ(usage.value(QStringLiteral("used")).toInt(), 5);
        EXPECT_EQ(usage.value(QStringLiteral("remaining")).toInt(), 0);
        r = run({QStringLiteral("--json"), QStringLiteral("record"), QStringLiteral("summary")});
        ASSERT_EQ(r.rc, 0) << r.err.constData();
        const QJsonObject series = r.json().value(QStringLiteral("series")).toArray().at(0).toObject();
        EXPECT_EQ(series.value(QStringLiteral("remaining")).toInt(), 0);
        EXPECT_TRUE(series.value(QStringLiteral("exhausted")).toBool());
    }

    void writeList(const QString& name, const QStringList& lines)
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(lines.join(QLatin1Char('\n')).toUtf8() + '\n');
    }
};

} // namespace

TEST_F(CliSeries, ARangeOfFiveIsBurnedOnceByTwoProcesses)
{
    rangeOfFive();
}

TEST_F(CliSeries, ARangeOfFiveIsBurnedOnceByTwoStationsOnPostgres)
{
    testcommon::PostgresServer pg;
    usePostgres(pg);
    if (IsSkipped() || HasFatalFailure())
        return;
    rangeOfFive();
}

TEST_F(CliSeries, ACustomersListIsBurnedEachValueOnceOverTwoProgrammers)
{
    newProject();
    ASSERT_EQ(define({QStringLiteral("--source"), QStringLiteral("list"), QStringLiteral("--format"), QStringLiteral("ascii-dec")}).rc, 0);
    const QStringList import{QStringLiteral("--json"), QStringLiteral("serials"), QStringLiteral("import"),
                             path(QStringLiteral("list.txt")), QStringLiteral("--for"), ini()};
    writeList(QStringLiteral("list.txt"), {QStringLiteral("# order 7"), QStringLiteral("200001"), QString(),
                                           QStringLiteral("200002"), QStringLiteral("200001")});
    testcommon::ProgramRun r = run(import, 1, "boss\n");
    EXPECT_EQ(r.rc, 1);
    const QJsonArray refused = r.json().value(QStringLiteral("refused")).toArray();
    ASSERT_EQ(refused.size(), 1) << r.out.constData();
    EXPECT_EQ(refused[0].toObject().value(QStringLiteral("line")).toInt(), 5);
    EXPECT_EQ(show().value(QStringLiteral("listed")).toInt(), 0);  // nothing of it was kept

    QStringList values;
    for (int i = 0; i < 50; ++i)
        values << QString::number(300000 + 7 * i);
    writeList(QStringLiteral("list.txt"), values);
    r = run(import, 1, "boss\n");
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    EXPECT_EQ(r.json().value(QStringLiteral("imported")).toInt(), 50);

    QList<QByteArray> failures;
    QStringList first = burned(twoAtOnce(20, 20, &failures));
    ASSERT_TRUE(failures.isEmpty()) << failures.value(0).constData();
    first.sort();
    EXPECT_EQ(first, values.mid(0, 40));
    // The ten left, in the order they are burned; then a list against the used ones is refused.
    const QString unused = path(QStringLiteral("unused.txt"));
    r = run({QStringLiteral("serials"), QStringLiteral("export-unused"), ini(), QStringLiteral("-o"), unused});
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    QFile f(unused);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QStringList left = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    left.removeFirst();  // its comment
    EXPECT_EQ(left, values.mid(40));
    writeList(QStringLiteral("list.txt"), {QStringLiteral("400000"), values[3]});
    r = run(import.mid(1), 1, "boss\n");
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.out.contains("list.txt:2: 300021: the series has used it already")) << r.out.constData();

    r = run(loopArgs(11));
    EXPECT_EQ(r.rc, 1);
    const QStringList rest = burned(jsonLines(r.out));
    EXPECT_EQ(rest, values.mid(40));
    EXPECT_TRUE(r.err.contains("all 50 values of its list used")) << r.err.constData();
}

TEST_F(CliSeries, PseudoRandomCodesAreDistinctAcrossProcessesAndRestarts)
{
    newProject();
    ASSERT_EQ(define({QStringLiteral("--source"), QStringLiteral("random"), QStringLiteral("--first"), QStringLiteral("0x1000"),
                      QStringLiteral("--last"), QStringLiteral("0xFFFF")})
                  .rc,
              0);
    QList<QByteArray> failures;
    const QList<QJsonObject> chips = twoAtOnce(200, 200, &failures);
    ASSERT_TRUE(failures.isEmpty()) << failures.value(0).constData();
    QStringList codes = burned(chips);
    ASSERT_EQ(codes.size(), 400);
    // Not the counter: the codes of one process do not rise one by one.
    int rising = 0;
    for (int i = 1; i < 200; ++i)
        rising += codes[i] > codes[i - 1];
    EXPECT_LT(rising, 150);
    testcommon::ProgramRun r = run(loopArgs(5));  // a restart continues the permutation
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    codes += burned(jsonLines(r.out));
    QSet<quint64> distinct;
    for (const QString& c : codes) {
        const quint64 v = QString(c).remove(QLatin1Char(':')).toULongLong(nullptr, 16);
        EXPECT_GE(v, 0x1000u) << c.toStdString();
        EXPECT_LE(v, 0xFFFFu) << c.toStdString();
        distinct.insert(v);
    }
    EXPECT_EQ(distinct.size(), 405);
    // The key is never shown.
    EXPECT_FALSE(show().contains(QStringLiteral("secret")));
}

// Each format as the chip holds it, read back from the chip (one programmer and chip per format).
TEST_F(CliSeries, EachFormatIsReadBackFromTheChip)
{
    writeScenario(0, -1);
    struct Case {
        QStringList options;
        const char* chip;  // the rolling code's six bytes at byte 0xFF8 of the chip
    };
    const Case cases[] = {
        {{QStringLiteral("--format"), QStringLiteral("ascii-dec"), QStringLiteral("--first"), QStringLiteral("123")}, "303030313233"},
        {{QStringLiteral("--format"), QStringLiteral("ascii-hex"), QStringLiteral("--first"), QStringLiteral("0xBEEF")}, "303042454546"},
        {{QStringLiteral("--format"), QStringLiteral("bcd"), QStringLiteral("--first"), QStringLiteral("123")}, "000000000123"},
        {{QStringLiteral("--format"), QStringLiteral("binary"), QStringLiteral("--byte-order"), QStringLiteral("lsb"),
          QStringLiteral("--first"), QStringLiteral("0x0A0B0C")}, "0c0b0a000000"},
        // The classic rolling code: units most significant first, each in the chip's byte order.
        {{QStringLiteral("--format"), QStringLiteral("binary"), QStringLiteral("--first"), QStringLiteral("0x0A0B0C")}, "00000a000c0b"},
    };
    int programmer = 0;
    for (const Case& c : cases) {
        ++programmer;
        SCOPED_TRACE(c.options.join(QLatin1Char(' ')).toStdString());
        // A series of its own per format: the project's name.
        const QString file = path(QStringLiteral("format%1.ini").arg(programmer));
        testcommon::ProgramRun r =
            run({QStringLiteral("project"), QStringLiteral("new"), QStringLiteral("-o"), file, QStringLiteral("--chip"),
                 QStringLiteral("TRV4710-E10"), QStringLiteral("--program"), SAMPLE_HEX, QStringLiteral("--name"),
                 QStringLiteral("Format %1").arg(programmer), QStringLiteral("--mode"), QStringLiteral("2"),
                 QStringLiteral("--roll-area"), QStringLiteral("program")});
        ASSERT_EQ(r.rc, 0) << r.err.constData();
        r = define(c.options, file);
        ASSERT_EQ(r.rc, 0) << r.err.constData();
        r = run({QStringLiteral("--json"), QStringLiteral("download"), file}, programmer);
        ASSERT_EQ(r.rc, 0) << r.err.constData();
        r = run({QStringLiteral("--json"), QStringLiteral("read"), QStringLiteral("otp")}, programmer);
        ASSERT_EQ(r.rc, 0) << r.err.constData();
        const QByteArray chip = QByteArray::fromHex(r.json().value(QStringLiteral("data")).toString().toLatin1());
        ASSERT_GE(chip.size(), 0xFFE);
        EXPECT_EQ(chip.mid(0xFF8, 6).toHex().toStdString(), c.chip);
    }
}

TEST_F(CliSeries, TheProgrammerDoesNotBurnAnotherFormatOnItsOwn)
{
    newProject(0, QStringLiteral("0000 0000 0001"), 5);
    ASSERT_EQ(define({QStringLiteral("--format"), QStringLiteral("bcd")}).rc, 0);
    testcommon::ProgramRun r = run({QStringLiteral("download"), ini()});
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.err.contains("cannot burn this series offline")) << r.err.constData();
    // Mode 1 as well; mode 0 without offline limits sends each chip's serial from the tool.
    r = run({QStringLiteral("download"), ini(), QStringLiteral("--mode"), QStringLiteral("1")});
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.err.contains("cannot burn this series offline")) << r.err.constData();
}

// Data of single units: each unit gets its serial's blocks beside the program, the verify reads
// them back, the record keeps their hash and nothing else of them, a serial given back keeps its
// data for its next burn, and a serial never burned keeps its data unused.
TEST_F(CliSeries, EachUnitGetsItsOwnDataAndTheRecordOnlyItsHash)
{
    writeScenario(0, -1);
    newProject(2, QStringLiteral("0000 0000 0001"));
    ASSERT_EQ(define({QStringLiteral("--first"), QStringLiteral("1"), QStringLiteral("--last"), QStringLiteral("100")}).rc, 0);
    writeList(QStringLiteral("units.csv"), {QStringLiteral("serial,address,bytes"), QStringLiteral("1,0x400,A1A2A3A4"),
                                            QStringLiteral("2,0x400,B1B2"), QStringLiteral("# the key of unit 2"),
                                            QStringLiteral("2,0x410,C1 C2 C3 C4"), QStringLiteral("4,0x400,E1E2"),
                                            QStringLiteral("50,0x400,D1D2D3D4")});
    testcommon::ProgramRun r = run({QStringLiteral("--json"), QStringLiteral("serials"), QStringLiteral("data-import"),
                                    path(QStringLiteral("units.csv")), QStringLiteral("--for"), ini()},
                                   1, "boss\n");
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    EXPECT_EQ(r.json().value(QStringLiteral("imported")).toInt(), 5);
    EXPECT_EQ(r.json().value(QStringLiteral("serials_with_data")).toInt(), 4);

    const auto burn = [&](int programmer) {
        return run({QStringLiteral("--json"), QStringLiteral("download"), ini(), QStringLiteral("--record"),
                    path(QStringLiteral("units-record.csv"))},
                   programmer);
    };
    const auto chipOf = [&](int programmer) {
        const testcommon::ProgramRun read = run({QStringLiteral("--json"), QStringLiteral("read"), QStringLiteral("otp")}, programmer);
        EXPECT_EQ(read.rc, 0) << read.err.constData();
        return QByteArray::fromHex(read.json().value(QStringLiteral("data")).toString().toLatin1());
    };
    const auto sha = [](const QByteArray& hex) {
        return QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromHex(hex), QCryptographicHash::Sha256).toHex());
    };
    QByteArray said;  // everything the tool wrote
    // Serial 1 on programmer 1.
    r = burn(1);
    said += r.out + r.err;
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    QJsonObject chip = jsonLines(r.out).value(0);
    EXPECT_EQ(serialOf(chip.value(QStringLiteral("roll_data")).toString()), 1u);
    EXPECT_EQ(chip.value(QStringLiteral("data_sha256")).toString(), sha("A1A2A3A4"));
    EXPECT_EQ(chipOf(1).mid(0x800, 4).toHex(), QByteArray("a1a2a3a4"));
    // The same chip again is not blank: serial 2 is given back with its data ...
    r = burn(1);
    said += r.out + r.err;
    EXPECT_NE(r.rc, 0);
    EXPECT_EQ(chipOf(1).mid(0x800, 4).toHex(), QByteArray("a1a2a3a4"));
    // ... and its next burn writes that data.
    r = burn(2);
    said += r.out + r.err;
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    chip = jsonLines(r.out).value(0);
    EXPECT_EQ(serialOf(chip.value(QStringLiteral("roll_data")).toString()), 2u);
    EXPECT_EQ(chip.value(QStringLiteral("data_sha256")).toString(), sha("B1B2C1C2C3C4"));
    QByteArray held = chipOf(2);
    EXPECT_EQ(held.mid(0x800, 4).toHex(), QByteArray("b1b2ffff"));
    EXPECT_EQ(held.mid(0x820, 4).toHex(), QByteArray("c1c2c3c4"));
    EXPECT_EQ(held.mid(0xFF8, 6).toHex(), QByteArray("000000000200")) << "the rolling code beside the data";
    // Serial 3 has no data.
    r = burn(3);
    said += r.out + r.err;
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    EXPECT_FALSE(jsonLines(r.out).value(0).contains(QStringLiteral("data_sha256")));
    EXPECT_EQ(chipOf(3).mid(0x800, 4).toHex(), QByteArray("ffffffff"));
    // Serial 4's data with a bit the chip did not take: the verify finds it, naming its address
    // only.
    {
        QFile f(path(QStringLiteral("feeder.json")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(feederScenario(0, -1).replace("\"current_ma\": 12.5,",
                                              "\"current_ma\": 12.5, \"faults\": [{\"kind\": \"silent_bit_error\", \"word\": 1024}],"));
    }
    r = burn(4);
    said += r.out + r.err;
    EXPECT_EQ(r.rc, 1);
    chip = jsonLines(r.out).value(0);
    EXPECT_EQ(serialOf(chip.value(QStringLiteral("roll_data")).toString()), 4u);
    EXPECT_TRUE(chip.value(QStringLiteral("reason")).toString().startsWith(QLatin1String("verify mismatch at")))
        << chip.value(QStringLiteral("reason")).toString().toStdString();
    EXPECT_EQ(chipOf(4).mid(0x800, 2).toHex(), QByteArray("e0e2"));

    // The data reached neither the output, the log nor the CSV copy.
    QFile copy(path(QStringLiteral("units-record.csv")));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    said += copy.readAll();
    for (const char* bytes : {"a1a2", "A1A2", "A1 A2", "a1 a2", "c1c2", "C1C2", "C1 C2", "c1 c2", "e1e2", "E1E2", "E1 E2",
                              "e0e2", "E0E2", "E0 E2"})
        EXPECT_FALSE(said.contains(bytes)) << bytes;

    // The store's record holds the hashes and no data; serial 50's data stays unused.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("unit-data"));
        db.setDatabaseName(path(QStringLiteral("production.sqlite3")));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT * FROM records")));
        QStringList hashes;
        while (q.next()) {
            for (int i = 0; i < q.record().count(); ++i) {
                const QString v = q.value(i).toString().toLower();
                EXPECT_FALSE(v.contains(QLatin1String("a1a2")) || v.contains(QLatin1String("c1c2"))) << v.toStdString();
            }
            hashes << q.value(QStringLiteral("data_sha256")).toString();
        }
        EXPECT_EQ(hashes, (QStringList{sha("A1A2A3A4"), sha("B1B2C1C2C3C4"), sha("B1B2C1C2C3C4"), QString(), sha("E1E2")}));
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM records WHERE serial = '0000000000000032'")));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toInt(), 0);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM unit_data WHERE serial = '0000000000000032'")));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toInt(), 1);
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("unit-data"));
}

// A data file is taken whole or not at all: each row that does not fit names its line, and
// nothing of the file reaches the store.
TEST_F(CliSeries, ADataFileWithABlockInTheWrongPlaceIsRefusedWhole)
{
    newProject(2, QStringLiteral("0000 0000 0001"));
    ASSERT_EQ(define({QStringLiteral("--first"), QStringLiteral("1"), QStringLiteral("--last"), QStringLiteral("100")}).rc, 0);
    struct Row {
        const char* text;
        const char* why;  // "" for a row that fits
    };
    const Row rows[] = {
        {"1,0x400,A1A2", ""},
        {"2,0x0060,A1A2A3A4A5A6A7A8A9AA", "overlaps the program"},
        {"3,0x7FB,A1A2A3A4", "overlaps the rolling code"},
        {"4,0x7FF,A1A2A3A4", "outside the chip's program memory"},
        {"5,0x400,A1A2A3", "no whole words"},
        {"1,0x400,B1B2", "overlaps line 3 of the same serial"},
        {"6,0x400", "not a row of serial,address,bytes"},
        {"7,0x400,XYZ0", "no hexadecimal bytes"},
        {"8,0x400,0102", ""},
    };
    QStringList lines{QStringLiteral("# serial,address,bytes"), QStringLiteral("serial,address,bytes")};
    for (const Row& row : rows)
        lines << QString::fromLatin1(row.text);
    writeList(QStringLiteral("bad.csv"), lines);
    const QStringList import{QStringLiteral("--json"), QStringLiteral("serials"), QStringLiteral("data-import"),
                             path(QStringLiteral("bad.csv")), QStringLiteral("--for"), ini()};
    testcommon::ProgramRun r = run(import, 1, "boss\n");
    EXPECT_EQ(r.rc, 1);
    QMap<int, QString> refused;
    for (const QJsonValue& v : r.json().value(QStringLiteral("refused")).toArray())
        refused.insert(v.toObject().value(QStringLiteral("line")).toInt(), v.toObject().value(QStringLiteral("why")).toString());
    for (int i = 0; i < int(sizeof rows / sizeof rows[0]); ++i) {
        const int line = i + 3;
        SCOPED_TRACE(rows[i].text);
        if (*rows[i].why == '\0')
            EXPECT_FALSE(refused.contains(line));
        else
            EXPECT_TRUE(refused.value(line).contains(QLatin1String(rows[i].why))) << refused.value(line).toStdString();
    }
    EXPECT_FALSE(r.out.contains("A1A2") || r.err.contains("A1A2")) << "a refusal shows the bytes";
    EXPECT_EQ(show().value(QStringLiteral("serials_with_data")).toInt(), 0);

    // By index: the series' n-th serial, within its range.
    writeList(QStringLiteral("by-index.csv"), {QStringLiteral("index,address,bytes"), QStringLiteral("1,0x400,A1A2"),
                                               QStringLiteral("101,0x400,A1A2")});
    r = run({QStringLiteral("--json"), QStringLiteral("serials"), QStringLiteral("data-import"),
             path(QStringLiteral("by-index.csv")), QStringLiteral("--for"), ini()},
            1, "boss\n");
    EXPECT_EQ(r.rc, 1);
    ASSERT_EQ(r.json().value(QStringLiteral("refused")).toArray().size(), 1);
    EXPECT_EQ(r.json().value(QStringLiteral("refused")).toArray().at(0).toObject().value(QStringLiteral("line")).toInt(), 3);
    writeList(QStringLiteral("by-index.csv"), {QStringLiteral("index,address,bytes"), QStringLiteral("3,0x400,A1A2")});
    r = run({QStringLiteral("--json"), QStringLiteral("serials"), QStringLiteral("data-import"),
             path(QStringLiteral("by-index.csv")), QStringLiteral("--for"), ini()},
            1, "boss\n");
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    // A serial's data comes from one import.
    writeList(QStringLiteral("again.csv"), {QStringLiteral("3,0x410,A1A2")});
    r = run({QStringLiteral("--json"), QStringLiteral("serials"), QStringLiteral("data-import"),
             path(QStringLiteral("again.csv")), QStringLiteral("--for"), ini()},
            1, "boss\n");
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.out.contains("has data in the store already")) << r.out.constData();
}

// The programmer's copy holds no unit's data: it is refused for offline burning, and in mode 0
// the tool writes it from the computer right after the programmer's burn.
TEST_F(CliSeries, UnitDataIsNotBurnedOfflineAndInModeZeroComesFromTheTool)
{
    writeScenario(0, -1);
    newProject(0, QStringLiteral("0000 0000 0001"), 5);
    writeList(QStringLiteral("units.csv"), {QStringLiteral("1,0x400,A1A2")});
    testcommon::ProgramRun r = run({QStringLiteral("serials"), QStringLiteral("data-import"), path(QStringLiteral("units.csv")),
                                    QStringLiteral("--for"), ini()},
                                   1, "boss\n");
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    for (const QStringList& options : {QStringList{}, QStringList{QStringLiteral("--mode"), QStringLiteral("1")}}) {
        SCOPED_TRACE(options.join(QLatin1Char(' ')).toStdString());
        r = run(QStringList{QStringLiteral("download"), ini()} + options);
        EXPECT_EQ(r.rc, 1);
        EXPECT_TRUE(r.err.contains("has data of its own for each unit")) << r.err.constData();
        EXPECT_TRUE(r.err.contains("cannot burn this series offline")) << r.err.constData();
    }
    EXPECT_EQ(burnCount(1), 0);

    // The same series without offline limits, in mode 0.
    newProject(0, QStringLiteral("0000 0000 0001"));
    r = run({QStringLiteral("--json"), QStringLiteral("download"), ini()});
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    EXPECT_FALSE(r.out.contains("a1a2") || r.out.contains("A1A2") || r.err.contains("A1A2") || r.err.contains("a1a2"));
    const QJsonObject chip = jsonLines(r.out).value(0);
    EXPECT_EQ(serialOf(chip.value(QStringLiteral("roll_data")).toString()), 1u);
    EXPECT_EQ(chip.value(QStringLiteral("data_sha256")).toString(),
              QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromHex("A1A2"), QCryptographicHash::Sha256).toHex()));
    r = run({QStringLiteral("--json"), QStringLiteral("read"), QStringLiteral("otp")});
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    const QByteArray held = QByteArray::fromHex(r.json().value(QStringLiteral("data")).toString().toLatin1());
    EXPECT_EQ(held.mid(0x800, 2).toHex(), QByteArray("a1a2"));
    EXPECT_EQ(held.mid(0xFF8, 6).toHex(), QByteArray("000000000100"));
    EXPECT_EQ(held.left(4), QByteArray::fromHex("0B30557A")) << "the program the programmer burned";
}

// The same on a line's server: the data is imported by index into a pseudo-random series, and a
// unit gets the data of the serial it burns.
TEST_F(CliSeries, EachUnitGetsItsOwnDataOnPostgres)
{
    testcommon::PostgresServer pg;
    usePostgres(pg);
    if (IsSkipped() || HasFatalFailure())
        return;
    writeScenario(0, -1);
    newProject(2, QStringLiteral("0000 0000 0001"));
    ASSERT_EQ(define({QStringLiteral("--source"), QStringLiteral("random"), QStringLiteral("--first"), QStringLiteral("1000"),
                      QStringLiteral("--last"), QStringLiteral("1999")})
                  .rc,
              0);
    writeList(QStringLiteral("units.csv"), {QStringLiteral("index,address,bytes"), QStringLiteral("1,0x400,A1A2A3A4"),
                                            QStringLiteral("2,0x400,B1B2B3B4")});
    testcommon::ProgramRun r = run({QStringLiteral("serials"), QStringLiteral("data-import"), path(QStringLiteral("units.csv")),
                                    QStringLiteral("--for"), ini()},
                                   1, "boss\n");
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    for (int programmer : {1, 2}) {
        r = run({QStringLiteral("--json"), QStringLiteral("download"), ini()}, programmer);
        ASSERT_EQ(r.rc, 0) << r.err.constData();
        const QByteArray bytes = programmer == 1 ? QByteArray("a1a2a3a4") : QByteArray("b1b2b3b4");
        EXPECT_EQ(jsonLines(r.out).value(0).value(QStringLiteral("data_sha256")).toString(),
                  QString::fromLatin1(
                      QCryptographicHash::hash(QByteArray::fromHex(bytes), QCryptographicHash::Sha256).toHex()));
        r = run({QStringLiteral("--json"), QStringLiteral("read"), QStringLiteral("otp")}, programmer);
        ASSERT_EQ(r.rc, 0) << r.err.constData();
        EXPECT_EQ(QByteArray::fromHex(r.json().value(QStringLiteral("data")).toString().toLatin1()).mid(0x800, 4).toHex(), bytes);
    }
}
