// trv470x-cli on several simulated programmers at once: the programmer list, production on every
// programmer (--all-devices) and on a named one (--device), a programmer that drops off the bus
// in the middle of a burn while the others go on, and the command lines that are refused.
#include "ledger/serial_ledger.h"
#include "csv_fields.h"
#include "postgres_server.h"
#include "program_run.h"
#include "vexasim_control.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <functional>

#include <csignal>
#include <signal.h>

namespace {

const QString CLI = QStringLiteral(TRV_BINARY_DIR "/src/cli/trv470x-cli");
const QString SIM = QStringLiteral(TRV_BINARY_DIR "/sim/libvexasim.so");
const QString HERE = QStringLiteral(TRV_SOURCE_DIR "/tests/cli_gang");
const QString SAMPLE_HEX = QStringLiteral(TRV_FIXTURES_DIR "/project/sample.hex");
const QString GANG4 = HERE + QStringLiteral("/gang4.json");

using CliRun = testcommon::ProgramRun;
using testcommon::jsonLines;

using testcommon::csvFields;

// The last word of a serial "0000 0000 00FE" as a number.
int serialValue(const QString& serial)
{
    return serial.split(QLatin1Char(' ')).last().toInt(nullptr, 16);
}

class CliGang : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString path(const QString& name) const { return dir.filePath(name); }

    // The scenario's programmers, kept in one state file for every process of the test.
    QString stateFile(const QString& scenario) const
    {
        return path(QFileInfo(scenario).completeBaseName() + QStringLiteral(".state.json"));
    }

    QProcessEnvironment envFor(const QString& scenario) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LD_PRELOAD"), SIM);
        env.insert(QStringLiteral("VEXASIM_SCENARIO"), scenario);
        env.insert(QStringLiteral("VEXASIM_STATE"), stateFile(scenario));
        env.insert(QStringLiteral("TRV_STORE"), QStringLiteral("sqlite://") + path(QStringLiteral("store.sqlite3")));
        return env;
    }

    CliRun run(const QStringList& args, const QString& scenario = GANG4)
    {
        testcommon::ProgramStart s;
        s.program = CLI;
        s.args = args;
        s.folder = dir.path();
        s.env = envFor(scenario);
        s.timeout_ms = 120000;
        return testcommon::runProgram(s);
    }

    void start(QProcess& p, const QStringList& args, const QString& scenario = GANG4)
    {
        p.setProcessEnvironment(envFor(scenario));
        p.setWorkingDirectory(dir.path());
        p.start(CLI, args);
        ASSERT_TRUE(p.waitForStarted(5000));
        p.closeWriteChannel();
    }

    // Reads the JSON lines of a running process until `enough` says so (or the time is up).
    QList<QJsonObject> readUntil(QProcess& p, QByteArray& seen, const std::function<bool(const QList<QJsonObject>&)>& enough,
                                 int timeout_ms = 30000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        QList<QJsonObject> objects;
        while (std::chrono::steady_clock::now() < end && p.state() == QProcess::Running) {
            p.waitForReadyRead(20);
            seen += p.readAllStandardOutput();
            objects = jsonLines(seen.left(seen.lastIndexOf('\n') + 1));
            if (enough(objects))
                break;
        }
        return objects;
    }

    // A project on the feeder chips, burned from the computer (mode 2), with a rolling code.
    QString newProject()
    {
        const QString ini = path(QStringLiteral("line.ini"));
        const CliRun r = run({QStringLiteral("project"), QStringLiteral("new"), QStringLiteral("-o"), ini,
                              QStringLiteral("--chip"), QStringLiteral("TRV4710-E10"), QStringLiteral("--program"),
                              SAMPLE_HEX, QStringLiteral("--name"), QStringLiteral("Gang"), QStringLiteral("--mode"),
                              QStringLiteral("2"), QStringLiteral("--roll-area"), QStringLiteral("program"),
                              QStringLiteral("--roll-value"), QStringLiteral("0000 0000 0100")});
        EXPECT_EQ(r.rc, 0) << r.err.constData();
        return ini;
    }

    // `devices --json` of the scenario.
    QList<QJsonObject> devices(const QString& scenario = GANG4)
    {
        const CliRun r = run({QStringLiteral("--json"), QStringLiteral("devices")}, scenario);
        EXPECT_EQ(r.rc, 0) << r.err.constData();
        return jsonLines(r.out);
    }

    QStringList ids(const QString& scenario = GANG4)
    {
        QStringList list;
        for (const QJsonObject& o : devices(scenario))
            list << o.value(QStringLiteral("id")).toString();
        return list;
    }

    // Record rows (CSV with the header first) as serial -> programmer.
    static QMap<QString, QString> programmerBySerial(const QByteArray& csv, int* rows)
    {
        QMap<QString, QString> map;
        const QList<QByteArray> lines = csv.split('\n');
        *rows = 0;
        for (int i = 1; i < lines.size(); ++i) {
            if (lines[i].isEmpty())
                continue;
            const QStringList f = csvFields(QString::fromUtf8(lines[i]));
            EXPECT_EQ(f.size(), 21) << lines[i].constData();
            if (f.size() == 21) {
                map.insert(f[8], f[2]);
                ++*rows;
            }
        }
        return map;
    }

    static QByteArray readAll(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
};

} // namespace

// The list names every programmer with what --device takes, its kind and versions; one that a
// running production holds is shown in use, and is not opened to ask for its versions.
TEST_F(CliGang, DevicesListsEveryProgrammerWithItsIdentity)
{
    const QString mixed = HERE + QStringLiteral("/mixed.json");
    const QList<QJsonObject> list = devices(mixed);
    ASSERT_EQ(list.size(), 3);  // the unrelated device is none of ours
    const QStringList kinds{"application", "bootloader", "application"};
    QSet<QString> seen;
    for (int i = 0; i < list.size(); ++i) {
        const QJsonObject& o = list[i];
        SCOPED_TRACE(QJsonDocument(o).toJson().toStdString());
        QStringList keys = o.keys();
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, (QStringList{"claimed", "id", "kind", "path", "serial", "versions"}));
        EXPECT_EQ(o.value(QStringLiteral("kind")).toString(), kinds[i]);
        EXPECT_FALSE(o.value(QStringLiteral("id")).toString().isEmpty());
        EXPECT_FALSE(o.value(QStringLiteral("path")).toString().isEmpty());
        // The serial number is the ID where the programmer reports one.
        const QString serial = o.value(QStringLiteral("serial")).toString();
        EXPECT_EQ(o.value(QStringLiteral("id")).toString(), serial.isEmpty() ? o.value(QStringLiteral("path")).toString() : serial);
        EXPECT_FALSE(o.value(QStringLiteral("claimed")).toBool());
        const QJsonArray versions = o.value(QStringLiteral("versions")).toArray();
        if (kinds[i] == QLatin1String("application")) {
            EXPECT_EQ(versions, (QJsonArray{2, 26, 4710, 4711}));
        } else {
            EXPECT_TRUE(versions.isEmpty());  // a bootloader does not answer the check command
        }
        seen.insert(o.value(QStringLiteral("id")).toString());
    }
    EXPECT_EQ(seen.size(), 3);

    const CliRun text = run({QStringLiteral("devices")}, mixed);
    ASSERT_EQ(text.rc, 0);
    const QStringList lines = QString::fromUtf8(text.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].startsWith(QLatin1String("ID"))) << text.out.constData();
    EXPECT_TRUE(lines[1].contains(QLatin1String("2.0026.4710.4711"))) << text.out.constData();
    EXPECT_TRUE(lines[2].contains(QLatin1String("bootloader"))) << text.out.constData();

    // While a loop burns on the first programmer, that one is in use; the others are not.
    const QString ini = newProject();
    const QStringList gang = ids();
    QProcess loop;
    start(loop, {QStringLiteral("--json"), QStringLiteral("download"), ini, QStringLiteral("--loop"),
                 QStringLiteral("--device"), gang[0]});
    QByteArray seen_out;
    readUntil(loop, seen_out, [](const QList<QJsonObject>& o) { return !o.isEmpty(); });
    const QList<QJsonObject> during = devices();
    ASSERT_EQ(during.size(), 4);
    for (const QJsonObject& o : during) {
        const bool held = o.value(QStringLiteral("id")).toString() == gang[0];
        EXPECT_EQ(o.value(QStringLiteral("claimed")).toBool(), held);
        EXPECT_EQ(o.value(QStringLiteral("versions")).toArray().isEmpty(), held);
    }
    ::kill(static_cast<pid_t>(loop.processId()), SIGINT);
    ASSERT_TRUE(loop.waitForFinished(10000));
    EXPECT_EQ(loop.exitCode(), 0) << loop.readAllStandardError().constData();

    const CliRun none = run({QStringLiteral("--json"), QStringLiteral("devices")},
                            QStringLiteral(TRV_SOURCE_DIR "/sim/scenarios/absent.json"));
    EXPECT_EQ(none.rc, 0);
    EXPECT_TRUE(none.out.isEmpty()) << none.out.constData();
}

// Four programmers with chip feeders burn 200 chips between them: 200 distinct serials in one
// unbroken run, every programmer used, and the record (the CSV copy and the store's export)
// names the programmer of each chip as its JSON line does.
TEST_F(CliGang, AllDevicesShareTheCountAndTheSerialsOverFourProgrammers)
{
    const QString ini = newProject();
    const QStringList gang = ids();
    ASSERT_EQ(gang.size(), 4);
    const CliRun r = run({QStringLiteral("--json"), QStringLiteral("download"), ini, QStringLiteral("--all-devices"),
                          QStringLiteral("--loop"), QStringLiteral("--count"), QStringLiteral("200"),
                          QStringLiteral("--record"), path(QStringLiteral("rec.csv"))});
    ASSERT_EQ(r.rc, 0) << r.err.right(2000).constData();
    const QList<QJsonObject> chips = jsonLines(r.out);
    ASSERT_EQ(chips.size(), 200);

    QMap<QString, QString> json_programmer;
    QMap<QString, int> per_site;
    QList<int> serials;
    QSet<int> numbers;
    int first_in_store = 0;  // the series' first burn in this store is named once, in a chip's object
    for (const QJsonObject& c : chips) {
        EXPECT_TRUE(c.value(QStringLiteral("ok")).toBool());
        if (c.value(QStringLiteral("notice")).toString().startsWith(SerialLedger::FIRST_IN_STORE))
            ++first_in_store;
        const QString programmer = c.value(QStringLiteral("programmer")).toString();
        EXPECT_TRUE(gang.contains(programmer)) << programmer.toStdString();
        ++per_site[programmer];
        const QString serial = c.value(QStringLiteral("roll_data")).toString();
        json_programmer.insert(serial, programmer);
        serials << serialValue(serial);
        numbers.insert(c.value(QStringLiteral("chip")).toInt());
    }
    EXPECT_EQ(first_in_store, 1);
    EXPECT_EQ(per_site.size(), 4) << "every programmer burns";
    EXPECT_EQ(numbers.size(), 200);
    std::sort(serials.begin(), serials.end());
    for (int i = 0; i < serials.size(); ++i)
        ASSERT_EQ(serials[i], 0x100 + i) << "serials distinct and without a gap";

    int rows = 0;
    const QMap<QString, QString> csv = programmerBySerial(readAll(path(QStringLiteral("rec.csv"))), &rows);
    EXPECT_EQ(rows, 200);
    EXPECT_EQ(csv, json_programmer);

    const CliRun exported = run({QStringLiteral("record"), QStringLiteral("export"), QStringLiteral("-o"),
                                 path(QStringLiteral("export.csv"))});
    ASSERT_EQ(exported.rc, 0) << exported.err.constData();
    const QMap<QString, QString> store = programmerBySerial(readAll(path(QStringLiteral("export.csv"))), &rows);
    EXPECT_EQ(rows, 200);
    EXPECT_EQ(store, json_programmer);

    // The text summary counts per programmer and in all.
    const CliRun text = run({QStringLiteral("download"), ini, QStringLiteral("--all-devices"), QStringLiteral("--loop"),
                             QStringLiteral("--count"), QStringLiteral("8")});
    ASSERT_EQ(text.rc, 0) << text.err.right(2000).constData();
    EXPECT_TRUE(text.out.contains("8 chip(s): 8 ok, 0 failed")) << text.out.right(2000).constData();
    for (const QString& id : gang)
        EXPECT_TRUE(text.out.contains(QStringLiteral("[%1] ").arg(id).toUtf8())) << "lines name " << id.toStdString();
}

// Two programmers that report one serial number (a clone) are both listed, each by its USB path,
// with a warning that names the clash; a gang run burns on both, and the record names each by its
// path, while the third keeps its serial number.
TEST_F(CliGang, TwoProgrammersWithOneSerialAreKnownByTheirPaths)
{
    const QString clones = HERE + QStringLiteral("/clones.json");
    const QString warning = QStringLiteral("two programmers report serial VXS-CLONE: they are told apart by their USB "
                                           "port, which changes when re-plugged");
    const QList<QJsonObject> list = devices(clones);
    ASSERT_EQ(list.size(), 3);
    QStringList cloned;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QString id = list[i].value(QStringLiteral("id")).toString();
        if (i < 2) {
            EXPECT_EQ(list[i].value(QStringLiteral("serial")).toString(), QStringLiteral("VXS-CLONE"));
            EXPECT_EQ(id, list[i].value(QStringLiteral("path")).toString());
            EXPECT_EQ(list[i].value(QStringLiteral("warning")).toString(), warning);
            cloned << id;
        } else {
            EXPECT_EQ(id, list[i].value(QStringLiteral("serial")).toString());
            EXPECT_FALSE(list[i].contains(QStringLiteral("warning")));
        }
    }
    EXPECT_NE(cloned[0], cloned[1]);
    const CliRun text = run({QStringLiteral("devices")}, clones);
    ASSERT_EQ(text.rc, 0);
    EXPECT_EQ(text.out.count(("  warning: " + warning).toUtf8()), 2) << text.out.constData();

    const QString ini = newProject();
    const CliRun r = run({QStringLiteral("--json"), QStringLiteral("download"), ini, QStringLiteral("--all-devices"),
                          QStringLiteral("--loop"), QStringLiteral("--count"), QStringLiteral("30"),
                          QStringLiteral("--record"), path(QStringLiteral("rec.csv"))},
                         clones);
    ASSERT_EQ(r.rc, 0) << r.err.right(2000).constData();
    for (const QString& id : cloned)
        EXPECT_TRUE(r.err.contains(QStringLiteral("[%1] warning: %2").arg(id, warning).toUtf8()))
            << r.err.right(2000).constData();
    int rows = 0;
    const QMap<QString, QString> csv = programmerBySerial(readAll(path(QStringLiteral("rec.csv"))), &rows);
    EXPECT_EQ(rows, 30);
    const QSet<QString> named(csv.begin(), csv.end());
    for (const QString& id : cloned)
        EXPECT_TRUE(named.contains(id)) << id.toStdString();
    for (const QString& programmer : named)
        EXPECT_TRUE(cloned.contains(programmer) || programmer == list[2].value(QStringLiteral("id")).toString())
            << programmer.toStdString();
}

// --device burns on that programmer only, and leaves the others free: one of them answers a
// command of its own meanwhile. A programmer that is absent, or held by that run, is refused.
TEST_F(CliGang, DeviceBurnsOnThatProgrammerOnly)
{
    const QString ini = newProject();
    const QStringList gang = ids();
    ASSERT_EQ(gang.size(), 4);
    QProcess loop;
    start(loop, {QStringLiteral("--json"), QStringLiteral("download"), ini, QStringLiteral("--loop"),
                 QStringLiteral("--count"), QStringLiteral("12"), QStringLiteral("--device"), gang[2],
                 QStringLiteral("--record"), path(QStringLiteral("rec.csv"))});
    QByteArray seen;
    readUntil(loop, seen, [](const QList<QJsonObject>& o) { return !o.isEmpty(); });

    // While it burns: another programmer answers, the one it holds does not.
    const CliRun other = run({QStringLiteral("--json"), QStringLiteral("check"), QStringLiteral("--device"), gang[1]});
    EXPECT_EQ(other.rc, 0) << other.err.constData();
    EXPECT_EQ(other.json().value(QStringLiteral("programmer")).toString(), gang[1]);
    struct Refusal {
        QStringList args;
        const char* says;
    };
    const Refusal refusals[] = {
        {{"download", ini, "--device", gang[2]}, "in use"},
        {{"check", "--device", gang[2]}, "in use"},
        {{"download", ini, "--device", "VXS-none"}, "programmer VXS-none not found"},
        {{"read", "id", "--device", "VXS-none"}, "programmer VXS-none not found"},
    };
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CliRun r = run(c.args);
        EXPECT_EQ(r.rc, 1);
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.constData();
    }

    ASSERT_TRUE(loop.waitForFinished(60000));
    EXPECT_EQ(loop.exitCode(), 0) << loop.readAllStandardError().right(2000).constData();
    seen += loop.readAllStandardOutput();
    const QList<QJsonObject> chips = jsonLines(seen);
    ASSERT_EQ(chips.size(), 12);
    for (const QJsonObject& c : chips)
        EXPECT_EQ(c.value(QStringLiteral("programmer")).toString(), gang[2]);
    int rows = 0;
    const QMap<QString, QString> csv = programmerBySerial(readAll(path(QStringLiteral("rec.csv"))), &rows);
    EXPECT_EQ(rows, 12);
    for (const QString& p : csv)
        EXPECT_EQ(p, gang[2]);
}

// One programmer drops off the bus in the middle of a burn: its chip is settled as uncertain,
// the other three keep burning while it is away, and once it is back (and its socket holds a
// new chip) it burns again. Ctrl-C then ends every site after its chip in progress.
TEST_F(CliGang, AProgrammerUnpluggedMidBurnResumesWhileTheOthersKeepBurning)
{
    const QString ini = newProject();
    const QString scenario = HERE + QStringLiteral("/gang4_unplug.json");
    const QStringList gang = ids(scenario);
    ASSERT_EQ(gang.size(), 4);
    const QString lost = gang[2];  // the scenario's third programmer unplugs in a burn

    QProcess p;
    start(p, {QStringLiteral("--json"), QStringLiteral("download"), ini, QStringLiteral("--all-devices"),
              QStringLiteral("--loop"), QStringLiteral("--record"), path(QStringLiteral("rec.csv"))},
          scenario);
    QByteArray seen;
    auto failedAt = [&lost](const QList<QJsonObject>& objects) {
        for (int i = 0; i < objects.size(); ++i) {
            if (objects[i].value(QStringLiteral("programmer")).toString() == lost &&
                !objects[i].value(QStringLiteral("ok")).toBool())
                return i;
        }
        return -1;
    };
    QList<QJsonObject> objects = readUntil(p, seen, [&](const QList<QJsonObject>& o) { return failedAt(o) >= 0; });
    const int failed = failedAt(objects);
    ASSERT_GE(failed, 0) << seen.constData() << p.readAllStandardError().right(3000).constData();
    EXPECT_EQ(objects[failed].value(QStringLiteral("chip_write")).toString(), QStringLiteral("uncertain"));

    // While it is away (1.5 s), the others go on. (The test keeps reading the program's output
    // while it waits: a full pipe would hold the program up.)
    const auto keepReading = [&](int ms) { readUntil(p, seen, [](const QList<QJsonObject>&) { return false; }, ms); };
    keepReading(1000);
    objects = readUntil(p, seen, [](const QList<QJsonObject>&) { return true; }, 100);
    int others = 0;
    for (int i = failed + 1; i < objects.size(); ++i) {
        EXPECT_NE(objects[i].value(QStringLiteral("programmer")).toString(), lost);
        ++others;
    }
    EXPECT_GE(others, 6) << "the other programmers kept burning";

    // Back on the bus: the operator takes the chip of unknown state out and puts a new one in,
    // through the programmers' shared state file, while the others keep burning.
    keepReading(1500);
    vexasim::loadScenario(scenario.toStdString());
    vexasim::setStateFile(stateFile(scenario).toStdString());
    const vexasim::DeviceId lost_dev = vexasim::devices().at(2);
    vexasim::removeChip(lost_dev);
    keepReading(400);
    vexasim::insertChip(4710, lost_dev);
    vexasim::setStateFile("");

    objects = readUntil(p, seen, [&](const QList<QJsonObject>& o) {
        for (int i = failed + 1; i < o.size(); ++i) {
            if (o[i].value(QStringLiteral("programmer")).toString() == lost && o[i].value(QStringLiteral("ok")).toBool())
                return true;
        }
        return false;
    });
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(15000));
    seen += p.readAllStandardOutput();
    const QByteArray err = p.readAllStandardError();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1) << "a chip failed";  // the uncertain one
    objects = jsonLines(seen);
    bool resumed = false;
    for (int i = failed + 1; i < objects.size(); ++i)
        resumed = resumed || (objects[i].value(QStringLiteral("programmer")).toString() == lost &&
                              objects[i].value(QStringLiteral("ok")).toBool());
    EXPECT_TRUE(resumed) << "the unplugged programmer burns again; " << err.right(3000).constData();
    // The chip swap on one programmer leaves the burns in progress on the others alone.
    for (int i = 0; i < objects.size(); ++i) {
        if (objects[i].value(QStringLiteral("programmer")).toString() != lost) {
            EXPECT_TRUE(objects[i].value(QStringLiteral("ok")).toBool()) << i << " " << seen.constData();
        }
    }
    // The summary counts per programmer and in all; every chip reported is in the record.
    for (const QString& id : gang)
        EXPECT_TRUE(err.contains(QStringLiteral("%1: ").arg(id).toUtf8())) << err.right(2000).constData();
    EXPECT_TRUE(err.contains("stopped by the operator")) << err.right(2000).constData();
    int rows = 0;
    programmerBySerial(readAll(path(QStringLiteral("rec.csv"))), &rows);
    EXPECT_EQ(rows, objects.size());
}

// The scenario's third programmer holds chips that were programmed before (each fails its blank
// check; the operator puts the next one in through the shared state file): after the third it
// stops by itself, saying so in a notice object, a line and the audit trail, while the others
// burn on.
TEST_F(CliGang, AProgrammerWhoseChipsFailStopsWhileTheOthersBurnOn)
{
    const QString ini = newProject();
    const QString scenario = HERE + QStringLiteral("/gang4_used.json");
    const QStringList gang = ids(scenario);
    ASSERT_EQ(gang.size(), 4);
    const QString bad = gang[2];

    QProcess p;
    start(p, {QStringLiteral("--json"), QStringLiteral("download"), ini, QStringLiteral("--all-devices"),
              QStringLiteral("--loop")},
          scenario);
    QByteArray seen;
    const auto count = [&bad](const QList<QJsonObject>& objects, bool ok) {
        int n = 0;
        for (const QJsonObject& o : objects)
            n += o.contains(QStringLiteral("chip")) && o.value(QStringLiteral("programmer")).toString() == bad &&
                 o.value(QStringLiteral("ok")).toBool() == ok;
        return n;
    };
    const auto alarmAt = [](const QList<QJsonObject>& objects) {
        for (int i = 0; i < objects.size(); ++i)
            if (objects[i].value(QStringLiteral("notice")).toString() == QLatin1String("site_stopped"))
                return i;
        return -1;
    };
    // The chip swap through the state file can be missed by the burning process (its own writes
    // of the other programmers race it): the operator swaps again until the next chip is burned.
    const auto swapChip = [&] {
        vexasim::loadScenario(scenario.toStdString());
        vexasim::setStateFile(stateFile(scenario).toStdString());
        const vexasim::DeviceId dev = vexasim::devices().at(2);
        vexasim::removeChip(dev);
        QThread::msleep(400);
        vexasim::insertChipState(vexasim::usedChip(4710), dev);
        vexasim::setStateFile("");
    };
    QList<QJsonObject> objects =
        readUntil(p, seen, [&](const QList<QJsonObject>& o) { return count(o, false) >= 1; });
    for (int failed = 2; failed <= 3; ++failed) {
        EXPECT_EQ(alarmAt(objects), -1);
        for (int tries = 0; tries < 5 && count(objects, false) < failed; ++tries) {
            swapChip();
            objects = readUntil(p, seen, [&](const QList<QJsonObject>& o) { return count(o, false) >= failed; }, 3000);
        }
        ASSERT_EQ(count(objects, false), failed) << seen.constData() << p.readAllStandardError().right(3000).constData();
    }
    objects = readUntil(p, seen, [&](const QList<QJsonObject>& o) {
        const int at = alarmAt(o);
        return at >= 0 && o.size() >= at + 8;  // and the others burn on
    });
    const int at = alarmAt(objects);
    ASSERT_GE(at, 0) << seen.constData();
    EXPECT_EQ(objects[at].value(QStringLiteral("programmer")).toString(), bad);
    EXPECT_TRUE(objects[at].value(QStringLiteral("reason")).toString().contains(QStringLiteral("last 3 chips failed")));
    for (int i = at + 1; i < objects.size(); ++i) {
        EXPECT_NE(objects[i].value(QStringLiteral("programmer")).toString(), bad);
        EXPECT_TRUE(objects[i].value(QStringLiteral("ok")).toBool()) << i << " " << seen.constData();
    }
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(15000));
    const QByteArray err = p.readAllStandardError();
    EXPECT_EQ(p.exitCode(), 1) << "chips failed";
    EXPECT_TRUE(err.contains(QStringLiteral("ALARM: programmer %1: ").arg(bad).toUtf8())) << err.right(2000).constData();

    const CliRun audit = run({QStringLiteral("audit"), QStringLiteral("export"), QStringLiteral("-o"),
                              path(QStringLiteral("audit.csv"))},
                             scenario);
    ASSERT_EQ(audit.rc, 0) << audit.err.constData();
    const QByteArray rows = readAll(path(QStringLiteral("audit.csv")));
    EXPECT_TRUE(
        rows.contains(QStringLiteral(",site stopped,%1,running,stopped by itself: the last 3 chips failed").arg(bad).toUtf8()))
        << rows.constData();
}

// Command lines that cannot be run are refused before anything starts (exit 2).
TEST_F(CliGang, BadUsage)
{
    const QString ini = path(QStringLiteral("line.ini"));
    struct Case {
        QStringList args;
        const char* says;
    };
    const Case cases[] = {
        {{"download", ini, "--device", "A", "--all-devices"}, "--device and --all-devices exclude each other"},
        {{"download", ini, "--all-devices", "--device", "A"}, "--device and --all-devices exclude each other"},
        {{"download", ini, "--device"}, "--device takes one programmer's ID"},
        {{"download", ini, "--device", ""}, "--device takes one programmer's ID"},
        {{"download", ini, "--device", "A", "--device", "B"}, "--device takes one programmer's ID"},
        {{"download", ini, "--all-devices", "--count", "5"}, "--count needs --loop"},
        {{"check", "--device"}, "--device takes one programmer's ID"},
        {{"read", "id", "--device", "A", "--device", "B"}, "--device takes one programmer's ID"},
        {{"firmware", "update", "--device"}, "--device takes one programmer's ID"},
        {{"devices", "--device", "A"}, "devices takes no arguments"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CliRun r = run(QStringList{QStringLiteral("--json")} + c.args);
        EXPECT_EQ(r.rc, 2);
        const QList<QJsonObject> objects = jsonLines(r.out);
        ASSERT_EQ(objects.size(), 1) << r.out.constData();
        EXPECT_FALSE(objects[0].value(QStringLiteral("ok")).toBool());
        EXPECT_TRUE(objects[0].value(QStringLiteral("error")).toString().contains(QLatin1String(c.says)))
            << r.out.constData();
    }
}

// A firmware update with --device takes that programmer to its bootloader and back, finds it
// again by its serial number in either mode, and leaves the others as they were.
TEST_F(CliGang, FirmwareUpdateOfOneProgrammerLeavesTheOthers)
{
    const QString old = HERE + QStringLiteral("/old_firmware3.json");
    const QStringList before = ids(old);
    ASSERT_EQ(before.size(), 3);
    const CliRun update = run({QStringLiteral("--json"), QStringLiteral("firmware"), QStringLiteral("update"),
                               QStringLiteral("--device"), before[1]},
                              old);
    ASSERT_EQ(update.rc, 0) << update.err.constData();
    EXPECT_TRUE(update.json().value(QStringLiteral("written")).toBool());
    const QList<QJsonObject> after = devices(old);
    ASSERT_EQ(after.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(after[i].value(QStringLiteral("id")).toString(), before[i]);
        EXPECT_EQ(after[i].value(QStringLiteral("versions")).toArray().at(1).toInt(), i == 1 ? 26 : 25);
    }
}

// Four sites whose reader goes away: every site settles its chip in progress and none starts
// another; the run ends with exit 1 and the reason, not as stopped by the operator, and the
// store holds every chip the record file holds.
TEST_F(CliGang, EverySiteStopsWhenTheOutputCannotBeWritten)
{
    const QString ini = newProject();
    testcommon::ProgramStart s;
    s.program = CLI;
    s.args = QStringList{QStringLiteral("--json"), QStringLiteral("download"), ini, QStringLiteral("--all-devices"),
                         QStringLiteral("--loop"), QStringLiteral("--count"), QStringLiteral("400"),
                         QStringLiteral("--record"), path(QStringLiteral("rec.csv"))};
    s.folder = dir.path();
    s.env = envFor(GANG4);
    const CliRun r = testcommon::runRedirected(s, QStringLiteral("| head -n 2"));
    EXPECT_EQ(r.rc, 1) << r.err.right(2000).constData();
    EXPECT_TRUE(r.err.contains("error: cannot write standard output (its reader went away): the run stops"))
        << r.err.right(2000).constData();
    EXPECT_FALSE(r.err.contains("stopped by the operator")) << r.err.right(2000).constData();

    int rows = 0;
    const QMap<QString, QString> csv = programmerBySerial(readAll(path(QStringLiteral("rec.csv"))), &rows);
    EXPECT_GE(rows, 2);
    // Two chips read, up to one more on each site before the failure was seen, and the four in
    // progress then.
    EXPECT_LE(rows, 10);
    const CliRun exported = run({QStringLiteral("record"), QStringLiteral("export"), QStringLiteral("-o"),
                                 path(QStringLiteral("export.csv"))});
    ASSERT_EQ(exported.rc, 0) << exported.err.constData();
    int stored = 0;
    EXPECT_EQ(programmerBySerial(readAll(path(QStringLiteral("export.csv"))), &stored), csv);
    EXPECT_EQ(stored, rows);
}

// Four sites on a PostgreSQL store that restarts, with --store-wait: every site settles its chip
// in progress and waits, none burns while the store is away, and once it is back the run burns
// its whole count, every serial once and every chip in the store's record.
TEST_F(CliGang, EverySiteWaitsForAStoreThatRestarts)
{
    if (!testcommon::PostgresServer::available())
        GTEST_SKIP() << "PostgreSQL is not installed";
    testcommon::PostgresServer pg;
    QString error;
    ASSERT_TRUE(pg.initWithDatabase(QStringLiteral("line"), &error)) << error.toStdString();
    const QString ini = newProject();
    constexpr int COUNT = 120;

    QProcess p;
    QProcessEnvironment env = envFor(GANG4);
    env.insert(QStringLiteral("TRV_STORE"), pg.url(QStringLiteral("line")));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir.path());
    p.start(CLI, {QStringLiteral("--json"), QStringLiteral("download"), ini, QStringLiteral("--all-devices"),
                  QStringLiteral("--loop"), QStringLiteral("--count"), QString::number(COUNT),
                  QStringLiteral("--store-wait"), QStringLiteral("30")});
    ASSERT_TRUE(p.waitForStarted(5000));
    p.closeWriteChannel();
    QByteArray out;
    readUntil(p, out, [](const QList<QJsonObject>& objects) { return objects.size() >= 8; });
    ASSERT_TRUE(pg.stopServer(&error)) << error.toStdString();

    // Each site that reaches the store says it waits.
    readUntil(p, out, [](const QList<QJsonObject>&) { return false; }, 2500);
    const QList<QJsonObject> before = jsonLines(out.left(out.lastIndexOf('\n') + 1));
    int chips_before = 0;
    QSet<QString> waiting;
    for (const QJsonObject& o : before) {
        if (o.value(QStringLiteral("notice")).toString() == QLatin1String("store_wait"))
            waiting.insert(o.value(QStringLiteral("programmer")).toString());
        else if (o.contains(QStringLiteral("chip")))
            ++chips_before;
    }
    ASSERT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().right(2000).constData();
    EXPECT_GE(waiting.size(), 1);
    EXPECT_LT(chips_before, COUNT);
    out += p.readAllStandardOutput();
    QThread::msleep(1000);
    out += p.readAllStandardOutput();
    int chips_still = 0;
    for (const QJsonObject& o : jsonLines(out.left(out.lastIndexOf('\n') + 1)))
        chips_still += o.contains(QStringLiteral("chip"));
    EXPECT_EQ(chips_still, chips_before) << "a chip was burned while the store was away";

    ASSERT_TRUE(pg.startServer(&error)) << error.toStdString();
    ASSERT_TRUE(p.waitForFinished(90000));
    out += p.readAllStandardOutput();
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().right(2000).constData();
    QMap<QString, QString> json_programmer;
    int chips = 0;
    for (const QJsonObject& o : jsonLines(out)) {
        if (!o.contains(QStringLiteral("chip")))
            continue;
        ++chips;
        EXPECT_TRUE(o.value(QStringLiteral("ok")).toBool());
        json_programmer.insert(o.value(QStringLiteral("roll_data")).toString(),
                               o.value(QStringLiteral("programmer")).toString());
    }
    EXPECT_EQ(chips, COUNT);
    EXPECT_EQ(json_programmer.size(), COUNT) << "a serial burned twice";
    EXPECT_TRUE(out.contains("\"notice\":\"store_back\"")) << out.right(2000).constData();

    testcommon::ProgramStart s;
    s.program = CLI;
    s.args = QStringList{QStringLiteral("record"), QStringLiteral("export"), QStringLiteral("-o"),
                         path(QStringLiteral("export.csv"))};
    s.folder = dir.path();
    s.env = env;
    ASSERT_EQ(testcommon::runProgram(s).rc, 0);
    int rows = 0;
    const QMap<QString, QString> store = programmerBySerial(readAll(path(QStringLiteral("export.csv"))), &rows);
    for (auto it = json_programmer.cbegin(); it != json_programmer.cend(); ++it)
        EXPECT_EQ(store.value(it.key()), it.value()) << "serial " << it.key().toStdString() << " not in the record";
}

// A pseudo-random series of 60 codes burned by four programmers: every code of the range once,
// then each site is refused before its chip is touched.
TEST_F(CliGang, FourProgrammersBurnAPseudoRandomRangeOnceAndStopAtItsEnd)
{
    const QString ini = newProject();
    const QString password = path(QStringLiteral("password.txt"));
    QFile pw(password);
    ASSERT_TRUE(pw.open(QIODevice::WriteOnly));
    pw.write("boss\n");
    pw.close();
    CliRun r = run({QStringLiteral("serials"), QStringLiteral("define"), ini, QStringLiteral("--source"),
                    QStringLiteral("random"), QStringLiteral("--format"), QStringLiteral("ascii-dec"),
                    QStringLiteral("--first"), QStringLiteral("1000"), QStringLiteral("--last"), QStringLiteral("1059"),
                    QStringLiteral("--password-file"), password});
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    r = run({QStringLiteral("--json"), QStringLiteral("download"), ini, QStringLiteral("--all-devices"),
             QStringLiteral("--loop"), QStringLiteral("--count"), QStringLiteral("70")});
    EXPECT_NE(r.rc, 0);
    EXPECT_TRUE(r.err.contains("has no serial left: 001000")) << r.err.right(2000).constData();
    QSet<QString> codes;
    QSet<QString> sites;
    for (const QJsonObject& c : jsonLines(r.out)) {
        if (!c.contains(QStringLiteral("chip")))
            continue;  // the run's final object, with its error
        ASSERT_TRUE(c.value(QStringLiteral("ok")).toBool()) << "a chip was touched past the range's end";
        const QString code = c.value(QStringLiteral("serial")).toString();
        EXPECT_GE(code.toInt(), 1000) << code.toStdString();
        EXPECT_LE(code.toInt(), 1059) << code.toStdString();
        codes.insert(code);
        sites.insert(c.value(QStringLiteral("programmer")).toString());
    }
    EXPECT_EQ(codes.size(), 60);
    EXPECT_EQ(sites.size(), 4);
}
