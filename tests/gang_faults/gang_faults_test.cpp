// The one promise of a production line: no serial goes into two chips, whatever happens to the
// stations. Whole station processes (gang_station, one gang run each) on one simulated bus of four
// programmers with chip feeders and one serial store: two stations claiming the same programmers,
// a station killed with several sites in the middle of a burn, and a PostgreSQL server that stops
// while four sites burn.
#include "ledger/serial_ledger.h"
#include "project/project_image.h"
#include "ledger/store_location.h"
#include "site/site_claim.h"

#include "postgres_server.h"
#include "store_connection.h"
#include "qt_printers.h"
#include "vexasim_control.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include <signal.h>

namespace {

const QString STATION = QStringLiteral(TRV_BINARY_DIR "/tests/gang_station");
constexpr int PROGRAMMERS = 4;

quint64 serialValue(const QString& text)
{
    return QString(text).remove(QLatin1Char(' ')).toULongLong(nullptr, 16);
}

struct Chip {
    QString site;
    bool ok = false;
    QString result;  // the record row's result word
    quint64 serial = 0;
    QString why;     // the failure's cause
};

// One station process and what it printed so far.
class Station {
public:
    Station() = default;
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;
    ~Station()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(10000);
        }
    }

    QString name;
    QProcess proc;
    QStringList started_sites;  // the "sites" line: the programmers it claimed at its start
    bool refused = false;
    QString refusal;
    std::vector<Chip> chips;
    std::map<QString, QString> ended_sites;  // id -> "ended" / "running", from the end lines
    QString end;                              // "CHIPS FAILED stopped|done"
    QString error;

    // Reads what it prints until `done` holds, the process ends or `timeout_ms` passed.
    bool waitUntil(const std::function<bool()>& done, int timeout_ms)
    {
        QElapsedTimer t;
        t.start();
        while (true) {
            read();
            if (done())
                return true;
            if (proc.state() == QProcess::NotRunning || t.elapsed() > timeout_ms)
                return false;
            proc.waitForReadyRead(20);
        }
    }

    // Lets the station end after its chips in progress, as an operator's Ctrl-C or a shutdown.
    void terminate() { signal(SIGTERM); }
    void killHard() { signal(SIGKILL); }

    // Waits for the end; false when it did not end in time.
    bool finish(int timeout_ms)
    {
        const bool ended = proc.state() == QProcess::NotRunning || proc.waitForFinished(timeout_ms);
        read();
        return ended;
    }

    // Exit status; -1 after a crash or a signal.
    int rc() const { return proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1; }
    bool ran() const { return !started_sites.isEmpty(); }

    std::set<QString> sites() const
    {
        std::set<QString> out;
        for (const auto& s : ended_sites)
            out.insert(s.first);
        return out;
    }
    std::vector<quint64> serials(bool also_uncertain) const
    {
        std::vector<quint64> out;
        for (const Chip& c : chips)
            if (c.ok || (also_uncertain && c.result == QLatin1String("uncertain")))
                out.push_back(c.serial);
        return out;
    }
    QString stderrText() { return QString::fromLocal8Bit(proc.readAllStandardError().right(3000)); }

    // Only a station still running: the id of one that ended is 0, the whole process group.
    void signal(int sig)
    {
        const auto pid = static_cast<pid_t>(proc.processId());
        if (proc.state() != QProcess::NotRunning && pid > 0)
            ::kill(pid, sig);
    }

    // Takes in what it printed so far.
    void read()
    {
        m_pending += proc.readAllStandardOutput();
        int nl;
        while ((nl = m_pending.indexOf('\n')) >= 0) {
            parse(QString::fromUtf8(m_pending.left(nl)));
            m_pending.remove(0, nl + 1);
        }
    }
    void parse(const QString& line)
    {
        const QString word = line.section(QLatin1Char(' '), 0, 0);
        const QString rest = line.section(QLatin1Char(' '), 1);
        const QStringList f = rest.split(QLatin1Char(' '));
        if (word == QLatin1String("sites")) {
            started_sites = f;
        } else if (word == QLatin1String("refused")) {
            refused = true;
            refusal = rest;
        } else if (word == QLatin1String("chip") && f.size() >= 5) {
            chips.push_back({f[0], f[2] == QLatin1String("ok"), f[3], serialValue(f[4]), rest.section(QLatin1Char(' '), 5)});
        } else if (word == QLatin1String("site") && f.size() == 4) {
            ended_sites[f[0]] = f[3];
        } else if (word == QLatin1String("end")) {
            end = rest;
        } else if (word == QLatin1String("error")) {
            error = rest;
        }
    }
    QByteArray m_pending;
};

class GangFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        state = path(QStringLiteral("bench.json"));
        writeScenario(QStringLiteral("fast.json"), 2);
        // This process sees the bus under the same names as the stations.
        vexasim::reset();
        ASSERT_TRUE(vexasim::loadScenario(path(QStringLiteral("fast.json")).toStdString()));
        vexasim::setStateFile(state.toStdString());
        for (const vexasim::DeviceId d : vexasim::programmers())
            ids.push_back(QString::fromStdString(vexasim::deviceSerial(d)));
        ASSERT_EQ(int(ids.size()), PROGRAMMERS);
        useStore(QStringLiteral("sqlite://") + path(QStringLiteral("store.sqlite3")));
    }
    void TearDown() override
    {
        vexasim::setStateFile("");
        vexasim::reset();
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    void useStore(const QString& name)
    {
        store_name = name;
        QString error;
        ASSERT_TRUE(store_location::parse(name, &store, &error)) << error.toStdString();
    }

    // Four programmers, each with a blank chip and a feeder bringing a new one 2 ms after each
    // burn; the programmer burns a 256-byte block in `burn_block_ms`.
    void writeScenario(const QString& name, int burn_block_ms)
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QStringLiteral("{\"usb_timing\": false, \"burn_block_ms\": %1, \"devices\": [{\"kind\": \"application\", "
                               "\"count\": %2, \"versions\": [2, 26, 4710, 4711], \"chip_check\": 1, \"current_ma\": 12.5, "
                               "\"chip_feeder_ms\": 2, \"chip\": {\"model\": 4710, \"inserted\": true}}]}")
                    .arg(burn_block_ms)
                    .arg(PROGRAMMERS)
                    .toUtf8());
    }

    // Starts a station on the bus: burning in `mode`, `count` chips (0: until stopped), looking for
    // free programmers every `rescan_ms`.
    // `runtime`: the station's XDG_RUNTIME_DIR; "-" for none at all, "" for this test's own.
    void launch(Station& s, const QString& name, int mode, int count, int rescan_ms,
                const QString& scenario = QStringLiteral("fast.json"), const QString& go = QString(),
                const QString& runtime = QString())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (runtime == QLatin1String("-"))
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        else if (!runtime.isEmpty())
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("VEXASIM_SCENARIO"), path(scenario));
        env.insert(QStringLiteral("VEXASIM_STATE"), state);
        env.remove(QStringLiteral("GANG_STATION_GO"));
        if (!go.isEmpty())
            env.insert(QStringLiteral("GANG_STATION_GO"), go);
        s.name = name;
        s.proc.setProcessEnvironment(env);
        s.proc.setWorkingDirectory(dir.path());
        s.proc.start(STATION, {store_name, name, QString::number(mode), QString::number(count), QString::number(rescan_ms)});
        ASSERT_TRUE(s.proc.waitForStarted(10000));
        s.proc.closeWriteChannel();
    }

    // serial -> state of every serial the store knows, read straight from its tables.
    std::map<quint64, QString> serialStates()
    {
        std::map<quint64, QString> out;
        const QString conn = QStringLiteral("gang_faults_peek");
        {
            QSqlDatabase db = testcommon::storeConnection(
                store, conn, QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
            if (db.isOpen()) {
                QSqlQuery q(db);
                if (q.exec(QStringLiteral("SELECT serial, state FROM serials")))
                    while (q.next())
                        out[serialValue(q.value(0).toString())] = q.value(1).toString();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(conn);
        return out;
    }
    int countState(const QString& wanted)
    {
        int n = 0;
        for (const auto& s : serialStates())
            n += s.second == wanted;
        return n;
    }

    // Every record row of the store (opening the ledger settles what dead owners left open).
    std::vector<UnitRecord> records()
    {
        std::vector<UnitRecord> out;
        SerialLedger ledger;
        QString error;
        EXPECT_TRUE(ledger.open(store, &error)) << error.toStdString();
        EXPECT_TRUE(ledger.forEachRecord(
            RecordFilter{}, [&](const UnitRecord& r) { out.push_back(r); return true; }, &error))
            << error.toStdString();
        return out;
    }

    QTemporaryDir dir;
    QString state;
    std::vector<QString> ids;  // the programmers' site ids, in bus order
    QString store_name;
    StoreLocation store;
};

// Two stations on one bus and one store, burning until they are stopped. One after the other:
// the first finds two programmers free and takes them, the second the two let go meanwhile. At
// once: both claim at the same moment, also when they run with different runtime folders (one
// of its own, one with none, as two users or a session without one would). Either way each
// programmer burns for exactly one station (a station that finds none free refuses to start) and
// the serials of both together are the series' first ones, each once.
TEST_F(GangFaults, TwoStationsOnOneBusShareTheProgrammersAndOneSeries)
{
    struct Case {
        const char* what;
        bool at_once;
        bool own_runtimes;
    };
    const Case cases[] = {{"one after the other", false, false},
                          {"at once", true, false},
                          {"at once, each with another runtime folder", true, true}};
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useStore(QStringLiteral("sqlite://") + path(QStringLiteral("store%1.sqlite3").arg(++round)));
        Station north, south;
        if (!c.at_once) {
            SiteClaim held[2];
            ASSERT_TRUE(held[0].acquire(ids[2], nullptr));
            ASSERT_TRUE(held[1].acquire(ids[3], nullptr));
            // It looks for more programmers only long after this test.
            launch(north, QStringLiteral("north"), DLD_CHIP_ONLY, 0, 600000);
            ASSERT_TRUE(north.waitUntil([&] { return north.ran() || north.refused; }, 30000)) << north.stderrText().toStdString();
            EXPECT_EQ(north.started_sites, (QStringList{ids[0], ids[1]}));
            held[0].release();
            held[1].release();
            launch(south, QStringLiteral("south"), DLD_CHIP_ONLY, 0, 30);
        } else {
            const QString go = path(QStringLiteral("go%1").arg(round));
            QString north_runtime, south_runtime;
            if (c.own_runtimes) {
                north_runtime = path(QStringLiteral("north-runtime"));
                QDir().mkpath(north_runtime);
                QFile::setPermissions(north_runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
                south_runtime = QStringLiteral("-");
            }
            launch(north, QStringLiteral("north"), DLD_CHIP_ONLY, 0, 30, QStringLiteral("fast.json"), go, north_runtime);
            launch(south, QStringLiteral("south"), DLD_CHIP_ONLY, 0, 30, QStringLiteral("fast.json"), go, south_runtime);
            QThread::msleep(300);  // both are waiting for the go
            QFile(go).open(QIODevice::WriteOnly);
        }
        // Both burn side by side for a while (the second one, when it runs, at least 8 chips).
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 60000) {
            for (Station* s : {&north, &south}) {
                if (s->proc.state() != QProcess::NotRunning)
                    s->proc.waitForReadyRead(10);
                s->read();
            }
            const bool both = north.ran() && south.ran();
            if (north.chips.size() + south.chips.size() >= 24 && (!both || std::min(north.chips.size(), south.chips.size()) >= 8))
                break;
        }
        north.terminate();
        south.terminate();
        ASSERT_TRUE(north.finish(60000));
        ASSERT_TRUE(south.finish(60000));

        std::map<quint64, QString> station_of;  // serial -> station
        std::map<quint64, QString> site_of;     // serial -> programmer
        std::set<QString> all_sites;
        for (Station* s : {&north, &south}) {
            SCOPED_TRACE(s->name.toStdString());
            if (s->refused) {
                // Only a station that found every programmer taken may refuse.
                EXPECT_TRUE(c.at_once);
                EXPECT_EQ(s->rc(), 3);
                EXPECT_TRUE(s->refusal.contains(QLatin1String("no free programmer")) ||
                            s->refusal.contains(QLatin1String("in use")))
                    << s->refusal.toStdString();
                EXPECT_TRUE(s->chips.empty());
                continue;
            }
            ASSERT_EQ(s->rc(), 0) << s->error.toStdString() << s->stderrText().toStdString();
            EXPECT_EQ(s->end, QStringLiteral("%1 0 stopped").arg(s->chips.size()));
            const std::set<QString> mine = s->sites();
            for (const QString& id : mine)
                EXPECT_TRUE(all_sites.insert(id).second) << id.toStdString() << " burned for both stations";
            for (const Chip& chip : s->chips) {
                EXPECT_TRUE(chip.ok) << chip.why.toStdString();
                EXPECT_EQ(mine.count(chip.site), 1u) << chip.site.toStdString();
                EXPECT_TRUE(station_of.emplace(chip.serial, s->name).second) << "serial " << chip.serial << " burned twice";
                site_of[chip.serial] = chip.site;
            }
        }
        if (!c.at_once) {
            EXPECT_TRUE(north.ran() && south.ran());
            EXPECT_EQ(south.started_sites, (QStringList{ids[2], ids[3]}));
        }
        EXPECT_EQ(all_sites, std::set<QString>(ids.begin(), ids.end())) << "a programmer was left unclaimed";

        // The series' first serials, each once, each in the store under its station and programmer.
        const int total = int(north.chips.size() + south.chips.size());
        ASSERT_GE(total, 24);
        ASSERT_EQ(int(station_of.size()), total);
        EXPECT_EQ(station_of.begin()->first, 0u);
        EXPECT_EQ(station_of.rbegin()->first, quint64(total - 1));
        const std::map<quint64, QString> states = serialStates();
        ASSERT_EQ(int(states.size()), total);
        for (const auto& s : states)
            EXPECT_EQ(s.second, QStringLiteral("used")) << "serial " << s.first;
        const std::vector<UnitRecord> rows = records();
        ASSERT_EQ(int(rows.size()), total);
        for (const UnitRecord& r : rows) {
            const quint64 serial = serialValue(r.roll_data);
            EXPECT_EQ(r.result, UnitResult::Ok);
            EXPECT_EQ(r.station, station_of[serial]) << serial;
            EXPECT_EQ(r.programmer, site_of[serial]) << serial;
        }
    }
}

// kill -9 of a station while several of its sites burn: the next run on the store and the bus
// hands out none of the serials the killed one used or had reserved (those turn uncertain, each
// with a record row), and goes on with the series.
TEST_F(GangFaults, AStationKilledMidBurnLeavesNoSerialToBeBurnedAgain)
{
    writeScenario(QStringLiteral("slow.json"), 150);  // a chip burns in about 0.6 s
    Station killed;
    launch(killed, QStringLiteral("north"), DLD_VEXA_CHIP, 0, 30, QStringLiteral("slow.json"));
    ASSERT_TRUE(killed.waitUntil([&] { return killed.chips.size() >= 6; }, 60000)) << killed.stderrText().toStdString();
    // Several sites hold a reservation: their chips are in the middle of the burn.
    QElapsedTimer t;
    t.start();
    while (countState(QStringLiteral("reserved")) < 3 && t.elapsed() < 30000)
        QThread::msleep(10);
    killed.killHard();
    ASSERT_TRUE(killed.finish(10000));

    const std::map<quint64, QString> at_kill = serialStates();
    std::set<quint64> reserved, taken;
    for (const auto& s : at_kill) {
        if (s.second == QLatin1String("reserved"))
            reserved.insert(s.first);
        if (s.second != QLatin1String("free"))
            taken.insert(s.first);
    }
    ASSERT_GE(reserved.size(), 2u) << "the kill did not catch several burns";
    for (const quint64 s : killed.serials(true))
        EXPECT_EQ(at_kill.at(s), QStringLiteral("used")) << s;

    // The next run, burning fast now, on the same programmers.
    constexpr int COUNT = 12;
    Station next;
    launch(next, QStringLiteral("north"), DLD_VEXA_CHIP, COUNT, 30);
    ASSERT_TRUE(next.finish(120000));
    ASSERT_EQ(next.rc(), 0) << next.error.toStdString() << next.stderrText().toStdString();
    EXPECT_EQ(next.sites(), std::set<QString>(ids.begin(), ids.end()));
    ASSERT_EQ(int(next.chips.size()), COUNT);

    std::vector<quint64> burned = next.serials(false);
    std::sort(burned.begin(), burned.end());
    EXPECT_EQ(std::adjacent_find(burned.begin(), burned.end()), burned.end()) << "a serial burned twice";
    for (const quint64 s : burned)
        EXPECT_EQ(taken.count(s), 0u) << "serial " << s << " of the killed run burned again";
    // It goes on with the series right after the killed run's last serial (a serial given back
    // by a chip it refused is the next one's).
    ASSERT_FALSE(burned.empty());
    const quint64 first = at_kill.rbegin()->first + 1;
    for (std::size_t i = 0; i < burned.size(); ++i)
        EXPECT_EQ(burned[i], first + i);

    const std::map<quint64, QString> after = serialStates();
    for (const quint64 s : reserved)
        EXPECT_EQ(after.at(s), QStringLiteral("uncertain")) << s;
    EXPECT_EQ(countState(QStringLiteral("reserved")), 0);
    std::map<quint64, std::vector<UnitResult>> rows_of;
    for (const UnitRecord& r : records())
        rows_of[serialValue(r.roll_data)].push_back(r.result);
    for (const quint64 s : reserved)
        EXPECT_EQ(rows_of[s], std::vector<UnitResult>{UnitResult::Uncertain}) << s;
    for (const auto& s : after) {
        if (s.second == QLatin1String("used")) {
            EXPECT_EQ(rows_of[s.first], std::vector<UnitResult>{UnitResult::Ok}) << s.first;
        }
    }
}

// The PostgreSQL server of the line stops while four sites burn: every site ends by itself (no
// crash, no hang) with the store named, and after the server is back a new run reuses none of
// the serials of the chips burned before.
TEST_F(GangFaults, PostgresStopsWhileFourSitesBurn)
{
    if (!testcommon::PostgresServer::available())
        GTEST_SKIP() << "PostgreSQL is not installed";
    testcommon::PostgresServer pg;
    QString error;
    ASSERT_TRUE(pg.initCluster(&error)) << error.toStdString();
    ASSERT_TRUE(pg.createDatabase(QStringLiteral("line"), &error)) << error.toStdString();
    useStore(pg.url(QStringLiteral("line")));
    writeScenario(QStringLiteral("slow.json"), 100);

    Station cut;
    launch(cut, QStringLiteral("north"), DLD_VEXA_CHIP, 0, 30, QStringLiteral("slow.json"));
    ASSERT_TRUE(cut.waitUntil([&] { return cut.chips.size() >= 8; }, 60000)) << cut.stderrText().toStdString();
    EXPECT_EQ(cut.started_sites.size(), PROGRAMMERS);
    QElapsedTimer t;
    t.start();
    while (countState(QStringLiteral("reserved")) < 2 && t.elapsed() < 30000)
        QThread::msleep(10);
    ASSERT_TRUE(pg.stopServer(&error)) << error.toStdString();

    ASSERT_TRUE(cut.finish(60000)) << "the run did not end without its store";
    EXPECT_EQ(cut.rc(), 1) << cut.stderrText().toStdString();
    EXPECT_TRUE(cut.error.contains(QStringLiteral("serial store ") + store.display())) << cut.error.toStdString();
    ASSERT_EQ(cut.ended_sites.size(), std::size_t(PROGRAMMERS));
    for (const auto& s : cut.ended_sites)
        EXPECT_EQ(s.second, QStringLiteral("ended")) << s.first.toStdString();

    ASSERT_TRUE(pg.startServer(&error)) << error.toStdString();
    constexpr int COUNT = 8;
    Station next;
    launch(next, QStringLiteral("north"), DLD_VEXA_CHIP, COUNT, 30);
    ASSERT_TRUE(next.finish(120000));
    ASSERT_EQ(next.rc(), 0) << next.error.toStdString() << next.stderrText().toStdString();
    ASSERT_EQ(int(next.chips.size()), COUNT);

    // Every chip the cut run burned keeps its serial for good, whether its row reached the
    // store or not; the new run burns others, each once.
    const std::vector<quint64> before = cut.serials(true);
    const std::set<quint64> before_set(before.begin(), before.end());
    EXPECT_EQ(before_set.size(), before.size()) << "a serial burned twice before the stop";
    const std::map<quint64, QString> states = serialStates();
    for (const quint64 s : before) {
        ASSERT_EQ(states.count(s), 1u) << s;
        EXPECT_TRUE(states.at(s) == QLatin1String("used") || states.at(s) == QLatin1String("uncertain"))
            << s << " " << states.at(s).toStdString();
    }
    std::set<quint64> after;
    for (const quint64 s : next.serials(false)) {
        EXPECT_TRUE(after.insert(s).second) << "serial " << s << " burned twice";
        EXPECT_EQ(before_set.count(s), 0u) << "serial " << s << " burned again after the restart";
    }
    EXPECT_EQ(countState(QStringLiteral("reserved")), 0);
}

} // namespace
