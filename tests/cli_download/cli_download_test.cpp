// trv470x-cli project new and download as whole programs on the preloaded simulated programmer:
// round trips through project-info, production loops on the chip feeder with their record,
// serial numbers continued from the record, Ctrl-C in a loop.
#include "csv_fields.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

#include <signal.h>

namespace {

// Runs the built command-line program as a child process on a simulated programmer and judges it
// from outside: exit code, standard output, standard error and the files it leaves. The fixture
// owns a temporary folder that serves as working directory, so configuration files, records and
// simulator state carry over from one run to the next within a test. Most tests first write a
// configuration with newProject, then download with it. Runs that end by themselves go through
// run; loops that must be signalled or watched while they work go through start and a polling
// loop. Serial numbers tie the runs together, since a later run goes on where an earlier one
// stopped.
const QString CLI = QStringLiteral(TRV_BINARY_DIR "/src/cli/trv470x-cli");
// The library goes into LD_PRELOAD in envFor, so the program under test talks to the simulated
// programmer without a change to its own code or arguments.
const QString SIM = QStringLiteral(TRV_BINARY_DIR "/sim/libvexasim.so");
const QString HERE = QStringLiteral(TRV_SOURCE_DIR "/tests/cli_download");
const QString SCENARIOS = QStringLiteral(TRV_SOURCE_DIR "/sim/scenarios");
const QString SAMPLE_HEX = QStringLiteral(TRV_FIXTURES_DIR "/project/sample.hex");

using CliRun = testcommon::ProgramRun;
using testcommon::jsonLines;

// GoogleTest builds a new fixture object for each TEST_F, so the folder, and with it the simulator
// state and the records, starts empty in each test. Within one test the runs share them, which the
// tests on continued serials depend on.
class CliDownload : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with paths in
    // a folder that could not be created.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString path(const QString& name) const { return dir.filePath(name); }

    // Gives the child the test's own environment plus the three simulator variables. The state
    // file's name comes from the scenario's base name without its folder: feeder.json gives
    // feeder.state.json, chip_feeder.json gives chip_feeder.state.json. Two scenario files of the
    // same name in different folders would therefore share one state within a test.
    QProcessEnvironment envFor(const QString& scenario)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LD_PRELOAD"), SIM);
        env.insert(QStringLiteral("VEXASIM_SCENARIO"), scenario);
        // One programmer state per scenario: a state file brings its devices back into any scenario.
        env.insert(QStringLiteral("VEXASIM_STATE"),
                   path(QFileInfo(scenario).completeBaseName() + QStringLiteral(".state.json")));
        return env;
    }

    // Starts the program without waiting for its end, for tests that send a signal, read the
    // output as it comes or change a file meanwhile. The assertion returns from this helper alone,
    // so the caller goes on after a failed start and fails at its own checks.
    void start(QProcess& p, const QStringList& args, const QString& scenario)
    {
        p.setProcessEnvironment(envFor(scenario));
        p.setWorkingDirectory(dir.path());
        p.start(CLI, args);
        ASSERT_TRUE(p.waitForStarted(5000));
    }

    // Runs the program to its end and returns exit code and both output streams. The input goes to
    // standard input, where the offline password is read; the default is empty. The scenario
    // selects both the simulated devices and the state file, so runs that are to see the same
    // programmer must pass the same scenario.
    CliRun run(const QStringList& args, const QString& scenario = SCENARIOS + QStringLiteral("/default.json"),
            const QByteArray& input = QByteArray())
    {
        testcommon::ProgramStart s;
        s.program = CLI;
        s.args = args;
        s.folder = dir.path();
        s.env = envFor(scenario);
        s.input = input;
        return testcommon::runProgram(s);
    }

    // A project on the feeder chip: the sample program, a rolling code of three program words.
    void newProject(const QString& ini, const QString& mode, const QString& value = QStringLiteral("0000 0000 00FE"))
    {
        // Gives no length and no step, so the tests build on the defaults: three words, counted up
        // by one. From the default value the series is 00FE, 00FF, 0100, and the third chip
        // already needs a carry into the next byte. A second call with the same path must replace
        // the file, as the test that changes the configuration under a running loop does.
        const CliRun r = run({QStringLiteral("project"), QStringLiteral("new"), QStringLiteral("-o"), ini,
                           QStringLiteral("--chip"), QStringLiteral("TRV4710-E10"), QStringLiteral("--program"),
                           SAMPLE_HEX, QStringLiteral("--name"), QStringLiteral("Line A"), QStringLiteral("--mode"),
                           mode, QStringLiteral("--roll-area"), QStringLiteral("program"),
                           QStringLiteral("--roll-value"), value});
        // Leaves this helper but not the calling test, which then goes on without a configuration
        // file and fails at its next run.
        ASSERT_EQ(r.rc, 0) << r.err.constData();
    }

    // The record's lines; `finished`: the file must end with a whole line.
    QStringList recordLines(const QString& name, bool finished = true) const
    {
        // A file that does not exist yet gives an empty list and no failure, so a test can poll
        // for the record while the program is still starting.
        QFile f(path(name));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QByteArray all = f.readAll();
        // While a loop is writing, the last line may be half there, so pollers pass false. Once
        // the program has ended, a missing final newline means a torn row. The check is an EXPECT
        // because GoogleTest's fatal assertions work only in functions that return void.
        if (finished) {
            EXPECT_TRUE(all.endsWith('\n'));
        }
        // Skipping empty parts drops the empty piece after the final newline, so the size is the
        // header plus the rows. An unfinished last line would count as a line too.
        return QString::fromUtf8(all).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Removed with its contents when the fixture is destroyed, so nothing has to be cleaned up by
    // the tests.
    QTemporaryDir dir;
};

} // namespace

// Sets nearly every option to a value of its own and reads the file back with a second command. An
// option that is dropped, swapped with another or stored in the wrong base then shows up as a
// wrong key in the output of project-info.
TEST_F(CliDownload, ProjectNewRoundTripThroughProjectInfo)
{
    const QString ini = path(QStringLiteral("full.ini"));
    // Because --offline-times is given, the program takes the offline password from standard
    // input, which is why this run passes a line of input. The roll address is written as 1C
    // without a prefix and must still be read as hexadecimal, 0x1C or 28, while the base address
    // carries its 0x.
    const CliRun made = run({QStringLiteral("--json"), QStringLiteral("project"), QStringLiteral("new"),
                          QStringLiteral("-o"), ini, QStringLiteral("--chip"), QStringLiteral("TRV4713-S14"),
                          QStringLiteral("--program"), SAMPLE_HEX, QStringLiteral("--name"), QStringLiteral("Batch_7"),
                          QStringLiteral("--base-addr"), QStringLiteral("0x40"), QStringLiteral("--mode"),
                          QStringLiteral("1"), QStringLiteral("--reset"), QStringLiteral("--encrypt"),
                          QStringLiteral("--roll-area"), QStringLiteral("eeprom"), QStringLiteral("--roll-len"),
                          QStringLiteral("4"), QStringLiteral("--roll-addr"), QStringLiteral("1C"),
                          QStringLiteral("--roll-value"), QStringLiteral("0A 0B 0C 0D"), QStringLiteral("--roll-step"),
                          QStringLiteral("3"), QStringLiteral("--offline-times"), QStringLiteral("250"),
                          QStringLiteral("--reset-time"), QStringLiteral("6")},
                         SCENARIOS + QStringLiteral("/default.json"), "line7pw\n");
    ASSERT_EQ(made.rc, 0) << made.err.constData();
    EXPECT_TRUE(jsonLines(made.out).value(0).value(QStringLiteral("ok")).toBool());

    const CliRun info = run({QStringLiteral("--json"), QStringLiteral("project-info"), ini});
    ASSERT_EQ(info.rc, 0);
    const QJsonObject o = jsonLines(info.out).value(0);
    EXPECT_EQ(o.value(QStringLiteral("chip")).toString(), QStringLiteral("TRV4713-S14"));
    EXPECT_EQ(o.value(QStringLiteral("project_name")).toString(), QStringLiteral("Batch_7"));
    EXPECT_EQ(o.value(QStringLiteral("dld_mode")).toInt(), 1);
    EXPECT_TRUE(o.value(QStringLiteral("reset_chip")).toBool());
    EXPECT_EQ(o.value(QStringLiteral("encode_sel")).toInt(), 1);
    EXPECT_EQ(o.value(QStringLiteral("pg_addr")).toInt(), 0x40);
    // The size is in bytes and the count below it in words of two bytes: 200 bytes are 100 words.
    // The refusal test for --base-addr rests on the same 100 words.
    EXPECT_EQ(o.value(QStringLiteral("pg_size")).toInt(), 200);
    EXPECT_EQ(o.value(QStringLiteral("pg_words")).toInt(), 100);
    EXPECT_TRUE(o.value(QStringLiteral("pg_crc")).toString().startsWith(QLatin1String("0x")));
    // The checksum comes as text and as a number, and both must agree. mid(2) cuts off the 0x
    // before the base 16 conversion. The number goes through a variant to an unsigned value
    // because QJsonValue::toInt gives 0 for values above the int range, which a 32-bit checksum
    // can reach.
    EXPECT_EQ(o.value(QStringLiteral("pg_crc")).toString().mid(2).toUInt(nullptr, 16),
              o.value(QStringLiteral("pg_crc_value")).toVariant().toUInt());
    EXPECT_EQ(o.value(QStringLiteral("roll_area")).toInt(), 1);
    EXPECT_EQ(o.value(QStringLiteral("roll_addr")).toInt(), 0x1C);
    EXPECT_EQ(o.value(QStringLiteral("roll_len")).toInt(), 4);
    // In the EEPROM area the rolling code counts in bytes, so length 4 goes with four two-digit
    // groups; in the program area it counts in words of four digits.
    EXPECT_EQ(o.value(QStringLiteral("roll_data")).toString(), QStringLiteral("0A 0B 0C 0D"));
    EXPECT_EQ(o.value(QStringLiteral("roll_step")).toInt(), 3);
    EXPECT_TRUE(o.value(QStringLiteral("offline_en")).toBool());
    EXPECT_EQ(o.value(QStringLiteral("offline_times")).toInt(), 250);
    EXPECT_TRUE(o.value(QStringLiteral("offline_password_set")).toBool());
    EXPECT_TRUE(o.value(QStringLiteral("rst_time_sel_en")).toBool());
    EXPECT_EQ(o.value(QStringLiteral("rst_time_sel")).toInt(), 6);
    // The password may be reported as set, by the key offline_password_set, but its text must not
    // come back in the output.
    EXPECT_FALSE(info.out.contains("line7pw"));
}

// Without --roll-addr the rolling code goes to the end of the program memory; on a chip that keeps
// identification words there it goes just before them, so the file saved loads again.
TEST_F(CliDownload, ProjectNewPutsTheDefaultRollingCodeWhereTheChipHasRoom)
{
    struct Case {
        const char* chip;
        QStringList extra;
        int roll_addr;
        int roll_len;
    };
    // The start moves down as the code gets longer while its end stays put: on the TRV4712-E10
    // three words from 0x7F8 and four words from 0x7F7 both end at 0x7FA. On the TRV4710-E10 three
    // words from 0x7FC end at 0x7FE.
    const Case cases[] = {
        {"TRV4710-E10", {}, 0x7FC, 3},
        {"TRV4712-E10", {}, 0x7F8, 3},
        {"TRV4712-E10", {"--roll-len", "4"}, 0x7F7, 4},
        {"TRV4712-S14", {"--roll-len", "2"}, 0x7F8, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " " + c.extra.join(' ').toStdString());
        const QString ini = path(QStringLiteral("roll.ini"));
        // The cases share one file name. Without the removal project-info could read the file of
        // the case before and hide that this one wrote nothing.
        QFile::remove(ini);
        const CliRun made = run(QStringList{QStringLiteral("project"), QStringLiteral("new"), QStringLiteral("-o"), ini,
                                            QStringLiteral("--chip"), QString::fromLatin1(c.chip),
                                            QStringLiteral("--program"), SAMPLE_HEX, QStringLiteral("--base-addr"),
                                            QStringLiteral("0x40"), QStringLiteral("--roll-area"),
                                            QStringLiteral("program")}
                                + c.extra);
        ASSERT_EQ(made.rc, 0) << made.err.constData();
        const CliRun info = run({QStringLiteral("--json"), QStringLiteral("project-info"), ini});
        ASSERT_EQ(info.rc, 0) << info.err.constData();
        const QJsonObject o = jsonLines(info.out).value(0);
        EXPECT_EQ(o.value(QStringLiteral("roll_addr")).toInt(), c.roll_addr);
        EXPECT_EQ(o.value(QStringLiteral("roll_len")).toInt(), c.roll_len);
    }
}

// A refused value names the option and the value that would be accepted (exit 1); a malformed
// command line is bad usage (exit 2); nothing is written either way.
TEST_F(CliDownload, ProjectNewRefusals)
{
    struct Case {
        QStringList extra;
        QByteArray input;
        int rc;
        const char* says;
    };
    // Leaves out --chip on purpose of the table below: its last case adds nothing and must be bad
    // usage. The output name is relative, so it falls into the working directory, where the check
    // at the end of the loop looks for it.
    const QStringList base{QStringLiteral("project"), QStringLiteral("new"), QStringLiteral("-o"),
                           QStringLiteral("x.ini"), QStringLiteral("--program"), SAMPLE_HEX};
    // The suggested numbers follow from a program memory that ends at 0x800. The sample program
    // has 100 words, 0x64, so its highest base address is 0x800 - 0x64 = 0x79C; a code of three
    // words fits up to 0x800 - 3 = 0x7FD. An empty password line counts as bad usage with exit 2,
    // whereas a password with a character that is not accepted is a refused value with exit 1.
    const Case cases[] = {
        {{"--chip", "TRV4710-E10", "--base-addr", "0x7F0"}, {}, 1, "--base-addr 0x7F0 refused; suggestion: 0x79C"},
        {{"--chip", "TRV4710-E10", "--name", "bad/name"}, {}, 1, "suggestion: badname"},
        {{"--chip", "TRV4711-E10", "--roll-area", "eeprom"}, {}, 1, "--roll-area eeprom refused"},
        {{"--chip", "TRV4710-E10", "--roll-area", "program", "--roll-step", "300"}, {}, 1, "suggestion: 255"},
        {{"--chip", "TRV4710-E10", "--roll-area", "program", "--roll-value", "12345"}, {}, 1,
         "--roll-value 12345 refused; suggestion: 1234 5"},
        {{"--chip", "TRV4710-E10", "--roll-area", "program", "--roll-addr", "7FE"}, {}, 1, "suggestion: 0x7FD"},
        {{"--chip", "TRV4799"}, {}, 1, "--chip TRV4799 refused; suggestion: TRV4710-E10"},
        {{"--chip", "TRV4710-E10", "--reset-time", "8"}, {}, 1, "--reset-time 8 refused"},
        {{"--chip", "TRV4710-E10", "--offline-times", "5"}, "\n", 2, "password is empty"},
        {{"--chip", "TRV4710-E10", "--offline-times", "5"}, "päss\n", 1, "offline password"},
        {{"--chip", "TRV4710-E10", "--mode", "3"}, {}, 2, "--mode takes 0, 1 or 2"},
        {{"--chip", "TRV4710-E10", "--roll-addr", "10"}, {}, 2, "--roll-addr needs --roll-area"},
        {{"--chip", "TRV4710-E10", "--colour"}, {}, 2, "usage: project new"},
        {{}, {}, 2, "usage: project new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra.join(' ').toStdString());
        const CliRun r = run(base + c.extra, SCENARIOS + QStringLiteral("/default.json"), c.input);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.constData();
        // Checked after each case and without a removal in between, so a file left by one case
        // makes the following ones fail as well; the first failing trace is the one to look at.
        EXPECT_FALSE(QFile::exists(path(QStringLiteral("x.ini"))));
    }
}

// Three chips on the feeder with a record, then three more with another record file: the serials
// go on where the ledger stands (not where a record file ended), in both burning modes; each
// record file holds the rows of its own run.
TEST_F(CliDownload, LoopOnTheFeederRecordsAndTheLedgerContinuesTheSerials)
{
    const QString ini = path(QStringLiteral("line.ini"));
    newProject(ini, QStringLiteral("2"));
    const QString feeder = HERE + QStringLiteral("/feeder.json");
    // The list is kept as it is for the first run and copied for the second, so the two differ
    // only in the record name and the options added there. The record name is relative and lands
    // in the test folder.
    const QStringList loop{QStringLiteral("--json"), QStringLiteral("download"), ini, QStringLiteral("--loop"),
                           QStringLiteral("--count"), QStringLiteral("3"), QStringLiteral("--record"),
                           QStringLiteral("rec.csv")};

    const CliRun first = run(loop, feeder);
    ASSERT_EQ(first.rc, 0) << first.err.constData();
    const QList<QJsonObject> chips = jsonLines(first.out);
    ASSERT_EQ(chips.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(chips[i].value(QStringLiteral("ok")).toBool());
        EXPECT_EQ(chips[i].value(QStringLiteral("chip")).toInt(), i + 1);
        // The checksum as the record writes it, and as a number beside.
        EXPECT_EQ(chips[i].value(QStringLiteral("pg_crc")).toString(), QStringLiteral("0x000063C4"));
        // The same checksum as in the text: 0x63C4 is 6*4096 + 3*256 + 12*16 + 4 = 25540.
        EXPECT_EQ(chips[i].value(QStringLiteral("pg_crc_value")).toInt(), 25540);
        EXPECT_TRUE(chips[i].contains(QStringLiteral("seconds")));
    }
    // The first chip gets the value from the configuration and the third gets that value plus two,
    // 0xFE + 2 = 0x100.
    EXPECT_EQ(chips[0].value(QStringLiteral("roll_data")).toString(), QStringLiteral("0000 0000 00FE"));
    EXPECT_EQ(chips[2].value(QStringLiteral("roll_data")).toString(), QStringLiteral("0000 0000 0100"));

    QStringList second_loop = loop;
    second_loop.replace(second_loop.indexOf(QStringLiteral("rec.csv")), QStringLiteral("rec2.csv"));
    // --mode on the command line overrides the mode 2 stored in the configuration, and the file
    // itself stays unchanged. Station, work order and lot are given to this run alone, so the rows
    // of the first run must show the defaults.
    const CliRun second = run(second_loop + QStringList{QStringLiteral("--mode"), QStringLiteral("0"),
                                                        QStringLiteral("--station"), QStringLiteral("bench 2"),
                                                        QStringLiteral("--work-order"), QStringLiteral("WO-17"),
                                                        QStringLiteral("--lot"), QStringLiteral("L3")},
                              feeder);
    ASSERT_EQ(second.rc, 0) << second.err.constData();
    // The configuration still starts at 00FE, but three serials are used by now. The program says
    // so and goes on with 0101 instead of burning 00FE a second time.
    EXPECT_TRUE(second.err.contains("below what the serial store has used")) << second.err.constData();
    const QList<QJsonObject> more = jsonLines(second.out);
    ASSERT_EQ(more.size(), 3);
    EXPECT_EQ(more[0].value(QStringLiteral("roll_data")).toString(), QStringLiteral("0000 0000 0101"));
    EXPECT_EQ(more[2].value(QStringLiteral("roll_data")).toString(), QStringLiteral("0000 0000 0103"));
    EXPECT_EQ(more[2].value(QStringLiteral("result")).toString(), QStringLiteral("ok"));

    // The record names the programmer by the ID the programmer list shows.
    const CliRun devices = run({QStringLiteral("--json"), QStringLiteral("devices")}, feeder);
    // Asked under the same scenario as the two runs, so the same simulated programmer answers. The
    // ID must not be empty, or a record with an empty programmer column would pass the comparison.
    const QString programmer = jsonLines(devices.out).value(0).value(QStringLiteral("id")).toString();
    ASSERT_FALSE(programmer.isEmpty()) << devices.out.constData();
    EXPECT_EQ(chips[0].value(QStringLiteral("programmer")).toString(), programmer);

    const QStringList serials{"00FE", "00FF", "0100", "0101", "0102", "0103"};
    // Both records are joined into one list: index 0 is the first header, 1 to 3 the first run's
    // rows, 4 the second header, 5 to 7 the second run's rows. That makes the eight lines and
    // explains the tests on i < 4 below.
    const QStringList lines = recordLines(QStringLiteral("rec.csv")) + recordLines(QStringLiteral("rec2.csv"));
    ASSERT_EQ(lines.size(), 8);
    for (int i = 0; i < 8; ++i) {
        if (i == 0 || i == 4) {
            EXPECT_EQ(lines[i], QStringLiteral("time,station,programmer,programmer_path,operator,project,chip,mode,"
                                               "roll_data,pg_crc,result,reason,seconds,tool_version,firmware,chip_id,"
                                               "job,work_order,lot,site_cycles,serial_text"));
            continue;
        }
        const int chip = i < 4 ? i - 1 : i - 2;
        const QStringList f = testcommon::csvFields(lines[i]);
        // Must hold before the fields are read by index. The number equals the columns of the
        // header above, so a new column needs a change here, in the header text and in the indexes
        // behind it.
        ASSERT_EQ(f.size(), 21) << lines[i].toStdString();
        EXPECT_TRUE(f[0].endsWith('Z'));
        // Without --station the record names the computer's host name.
        EXPECT_EQ(f[1], i < 4 ? QHostInfo::localHostName() : QStringLiteral("bench 2"));
        EXPECT_EQ(f[2], programmer);
        EXPECT_TRUE(f[3].startsWith(QStringLiteral("/dev/hidraw-vexasim-"))) << f[3].toStdString();
        EXPECT_EQ(f[5], QStringLiteral("Line A"));
        EXPECT_EQ(f[6], QStringLiteral("TRV4710-E10"));
        EXPECT_EQ(f[7], i < 4 ? QStringLiteral("2") : QStringLiteral("0"));
        EXPECT_EQ(f[8], QStringLiteral("0000 0000 ") + serials[chip]);
        EXPECT_EQ(f[9], QStringLiteral("0x000063C4"));
        EXPECT_EQ(f[10], QStringLiteral("ok"));
        EXPECT_EQ(f[11], QString());
        // What traces the unit: the versions, the chip's own ID, the second run's work order and
        // lot, the programmer's count over both runs, the serial's text. No job: the store has no
        // users.
        EXPECT_EQ(f[13], QStringLiteral(TRV_VERSION));
        EXPECT_EQ(f[14], QStringLiteral("hardware 2, firmware 26"));
        EXPECT_EQ(f[15], QStringLiteral("0x1266"));
        EXPECT_EQ(f[16], QString());
        EXPECT_EQ(f[17], i < 4 ? QString() : QStringLiteral("WO-17"));
        EXPECT_EQ(f[18], i < 4 ? QString() : QStringLiteral("L3"));
        // The count goes on from 1 to 6 across the two runs instead of starting again with the
        // second record file. The JSON object of the fifth chip is held to the same rule below.
        EXPECT_EQ(f[19], QString::number(chip + 1));
        EXPECT_EQ(f[20], QStringLiteral("0000 0000 ") + serials[chip]);
    }
    EXPECT_EQ(more[1].value(QStringLiteral("work_order")).toString(), QStringLiteral("WO-17"));
    EXPECT_EQ(more[1].value(QStringLiteral("site_cycles")).toInt(), 5);
    EXPECT_EQ(more[1].value(QStringLiteral("chip_id")).toString(), QStringLiteral("0x1266"));
    EXPECT_EQ(more[1].value(QStringLiteral("serial_text")).toString(), QStringLiteral("0000 0000 0102"));
}

// Ctrl-C, SIGTERM or SIGHUP in a loop lets the chip in progress finish: the run ends cleanly,
// every chip it reported is in the record, and every line of the record is whole.
TEST_F(CliDownload, CtrlCInALoopLeavesACompleteRecord)
{
    const QString ini = path(QStringLiteral("line.ini"));
    newProject(ini, QStringLiteral("0"));
    // Declared outside the loop over the signals because the serials run on from one interrupted
    // run to the next. If the first run ends with 0100, the next must begin with 0101; a lost or
    // repeated serial shows as a mismatch at the first row behind it.
    int next_serial = 0xFE;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        // The signal number gives each run its own record file; with SIGINT, which is 2, it is
        // rec2.csv. The wait below would otherwise be satisfied at once by rows of the run before.
        const QString record = QStringLiteral("rec%1.csv").arg(sig);
        // If an assertion ends the test early, the destructor of QProcess kills the program, so an
        // endless loop does not outlive the test.
        QProcess p;
        start(p, {QStringLiteral("--json"), QStringLiteral("download"), ini, QStringLiteral("--loop"),
                  QStringLiteral("--record"), record},
              HERE + QStringLiteral("/feeder.json"));
        // Gives the program end of file on standard input instead of a pipe that stays open. The
        // loop has no --count, so it is the signal that ends it.
        p.closeWriteChannel();
        // Wait for a few chips, then interrupt.
        for (int i = 0; i < 500 && recordLines(record, false).size() < 4; ++i)
            QThread::msleep(10);
        // Four lines are the header and three rows, the last of them perhaps still being written.
        // The wait above gives up after 500 turns of 10 ms, about 5 seconds.
        ASSERT_GE(recordLines(record, false).size(), 4);
        ::kill(static_cast<pid_t>(p.processId()), sig);
        ASSERT_TRUE(p.waitForFinished(10000));
        // A program killed by the signal would report a crash exit here. NormalExit with code 0
        // shows that it caught the signal and ended by itself.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();

        const QList<QJsonObject> chips = jsonLines(p.readAllStandardOutput());
        const QStringList lines = recordLines(record);
        // One row per reported chip plus the header. This catches a chip that was reported but not
        // recorded, and also one that was recorded but not reported.
        ASSERT_EQ(lines.size(), chips.size() + 1);
        // Each run continues the series where the previous one ended.
        for (int i = 1; i < lines.size(); ++i) {
            // Row i belongs to object i - 1 because of the header. The serial is the last group of
            // the rolling code read as hexadecimal, so 0000 0000 0100 gives 0x100. Counting up
            // inside the assertion works because GoogleTest evaluates its arguments once.
            const QStringList f = testcommon::csvFields(lines[i]);
            ASSERT_EQ(f.size(), 21);
            EXPECT_EQ(f[10], QStringLiteral("ok"));
            EXPECT_EQ(f[8], chips[i - 1].value(QStringLiteral("roll_data")).toString());
            EXPECT_EQ(f[8].split(' ').last().toInt(nullptr, 16), next_serial++);
        }
    }
}

// Tells apart the two kinds of failure: exit 1 when the command was understood but the chip, the
// programmer or the file failed it, exit 2 when the command line itself is wrong. The message may
// come on either stream, so both are searched.
TEST_F(CliDownload, DownloadOnceAndItsFailures)
{
    const QString ini = path(QStringLiteral("line.ini"));
    // Mode 1 matters for the table: the case with --loop and no --mode is refused because the loop
    // takes the mode from this file.
    newProject(ini, QStringLiteral("1"));
    struct Case {
        QStringList args;
        QString scenario;
        int rc;
        const char* says;
    };
    const QString def = SCENARIOS + QStringLiteral("/default.json");
    const Case cases[] = {
        {{"download", ini}, def, 0, "1 chip(s): 1 ok, 0 failed"},
        {{"download", ini, "--mode", "2", "--record", "once.csv"}, HERE + "/model_mismatch.json", 1,
         "The chip models are different"},
        {{"download", ini}, SCENARIOS + "/absent.json", 1, "no programmer answers"},
        {{"download", path("missing.ini")}, def, 1, "not a usable project configuration file"},
        {{"download", ini, "--count", "2"}, def, 2, "--count needs --loop"},
        {{"download", ini, "--loop"}, def, 2, "needs download mode 0 or 2"},
        {{"download", ini, "--mode", "5"}, def, 2, "--mode takes 0, 1 or 2"},
        {{"download", ini, "--store-wait", "-5"}, def, 2, "--store-wait takes a number of seconds from 0 to 86400"},
        {{"download"}, def, 2, "usage: download"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CliRun r = run(c.args, c.scenario);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_TRUE(r.out.contains(c.says) || r.err.contains(c.says)) << r.out.constData() << r.err.constData();
    }
    // The failed chip is in the record as "fail".
    const QStringList lines = recordLines(QStringLiteral("once.csv"));
    // Only the model mismatch case names this record, so it holds the header and one row. A chip
    // that failed is recorded as well, not just reported.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].contains(QStringLiteral(",fail,")));

    // Under --json a failure before any chip is one object.
    const CliRun none = run({QStringLiteral("--json"), QStringLiteral("download"), ini}, SCENARIOS + "/absent.json");
    EXPECT_EQ(none.rc, 1);
    const QList<QJsonObject> objects = jsonLines(none.out);
    // A script that reads the JSON output gets an object with ok false even when no programmer was
    // found, rather than empty output.
    ASSERT_EQ(objects.size(), 1);
    EXPECT_FALSE(objects[0].value(QStringLiteral("ok")).toBool());
}

// A failed chip says why (the log's cause line, the JSON key "reason"), what became of it and
// the serial it was to get.
TEST_F(CliDownload, AFailedChipSaysWhyAndWhichSerialItWasToGet)
{
    const QString ini = path(QStringLiteral("line.ini"));
    newProject(ini, QStringLiteral("2"));
    const QString mismatch = HERE + QStringLiteral("/model_mismatch.json");

    const CliRun json = run({QStringLiteral("--json"), QStringLiteral("download"), ini}, mismatch);
    EXPECT_EQ(json.rc, 1);
    const QList<QJsonObject> objects = jsonLines(json.out);
    ASSERT_EQ(objects.size(), 1) << json.out.constData();
    const QJsonObject& o = objects[0];
    EXPECT_FALSE(o.value(QStringLiteral("ok")).toBool());
    EXPECT_EQ(o.value(QStringLiteral("reason")).toString(), QStringLiteral("burn start: wrong chip model"));
    // The chip was refused before anything was written to it. The serial is still named in
    // roll_data, as the one it would have received.
    EXPECT_EQ(o.value(QStringLiteral("chip_write")).toString(), QStringLiteral("none"));
    EXPECT_EQ(o.value(QStringLiteral("roll_data")).toString(), QStringLiteral("0000 0000 00FE"));
    // Under --json the log goes to standard error and leaves standard output to the objects. In
    // the text run below the same cause line is expected on standard output.
    EXPECT_TRUE(json.err.contains(": => Cause: burn start: wrong chip model")) << json.err.constData();

    // The second run also shows that the first used up no serial: the message below must name 00FE
    // again. Had the failed chip kept its serial, this run would be at 00FF.
    const CliRun text = run({QStringLiteral("download"), ini}, mismatch);
    EXPECT_EQ(text.rc, 1);
    EXPECT_TRUE(text.out.contains(": => Failure!")) << text.out.constData();
    EXPECT_TRUE(text.out.contains(": => Cause: burn start: wrong chip model")) << text.out.constData();
    EXPECT_TRUE(text.out.contains(
        "chip 1 failed (burn start: wrong chip model): not burned; serial 0000 0000 00FE not used"))
        << text.out.constData();
}

// Under --json each chip's object reaches a reader of the pipe when the chip is done, not when
// the run ends; after Ctrl-C the run says what became of its last chip.
TEST_F(CliDownload, EachChipReachesThePipeAtOnceAndAStopTellsTheLastChip)
{
    const QString ini = path(QStringLiteral("line.ini"));
    newProject(ini, QStringLiteral("0"));
    const QString feeder = HERE + QStringLiteral("/feeder.json");

    // A chip every 0.3 s or so: held back, 30 objects would fill the output buffer only after
    // about 10 s.
    QProcess p;
    start(p, {QStringLiteral("--json"), QStringLiteral("download"), ini, QStringLiteral("--loop")},
          SCENARIOS + QStringLiteral("/chip_feeder.json"));
    p.closeWriteChannel();
    QByteArray seen;
    // Gives up after 400 turns of at most 10 ms, about 4 seconds. That is well below the 10
    // seconds a full buffer would take, so output that is held back cannot pass by waiting longer.
    for (int i = 0; i < 400 && seen.count('\n') < 2 && p.state() == QProcess::Running; ++i) {
        p.waitForReadyRead(10);
        seen += p.readAllStandardOutput();
    }
    // The loop has no --count and must still be running here. Objects that came out because the
    // program ended would prove nothing about when they were written.
    EXPECT_EQ(p.state(), QProcess::Running);
    ASSERT_GE(seen.count('\n'), 2) << "objects seen while the loop runs: " << seen.constData();
    // Cuts the text behind the last newline, since a read may end in the middle of an object and
    // half an object is not valid JSON.
    const QList<QJsonObject> first = jsonLines(seen.left(seen.lastIndexOf('\n') + 1));
    EXPECT_EQ(first[0].value(QStringLiteral("chip_write")).toString(), QStringLiteral("written"));
    EXPECT_FALSE(first[0].contains(QStringLiteral("reason")));
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0);

    // In text mode the summary names the last chip's fate.
    QProcess t;
    start(t, {QStringLiteral("download"), ini, QStringLiteral("--loop")}, feeder);
    t.closeWriteChannel();
    QByteArray out;
    // Waits for two finished chips, so that there is a last chip to tell about when the signal
    // arrives.
    for (int i = 0; i < 1000 && out.count("Download successfully!") < 2; ++i) {
        t.waitForReadyRead(10);
        out += t.readAllStandardOutput();
    }
    ::kill(static_cast<pid_t>(t.processId()), SIGINT);
    ASSERT_TRUE(t.waitForFinished(10000));
    // The summary is written after the signal, so what came in during the wait for the end has to
    // be added before the checks.
    out += t.readAllStandardOutput();
    EXPECT_EQ(t.exitCode(), 0) << t.readAllStandardError().constData();
    EXPECT_TRUE(out.contains("stopped by the operator")) << out.constData();
    // How many chips are done when the signal lands depends on timing, so the pattern takes any
    // last group from 0000 to 01FF. It is tied to the end of the output: the summary must be the
    // last line.
    const QRegularExpression last(QStringLiteral("the last chip \\((\\d+)\\): burned with serial 0000 0000 0[01][0-9A-F]{2}\\n$"));
    EXPECT_TRUE(last.match(QString::fromUtf8(out)).hasMatch()) << out.constData();
}

// The checks around each burn: a used chip is refused as not blank before anything is written
// (its serial not used), a silent bit error fails as a verify mismatch (its serial used); each
// check can be switched off.
TEST_F(CliDownload, BlankCheckAndVerifyOnEveryBurnUnlessSwitchedOff)
{
    const QString ini = path(QStringLiteral("line.ini"));
    newProject(ini, QStringLiteral("2"));
    // Writes a scenario with one device into the test folder, with the given text placed among
    // that device's keys. The file is closed when the lambda returns, so its content is on disk
    // before the program reads it.
    auto scenario = [this](const char* name, const char* device) {
        const QString file = path(QString::fromLatin1(name));
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(R"({"devices": [{"kind": "application", )") + device + "}]}");
        return file;
    };
    const QString used = scenario("used.json", R"("chip": {"model": 4710, "used": true})");
    const QString silent =
        scenario("silent.json", R"("chip": {"model": 4710}, "faults": [{"kind": "silent_bit_error", "word": 5}])");
    struct Case {
        QString scenario;
        QStringList extra;
        bool ok;
        const char* reason_start;
        const char* chip_write;  // nullptr: whatever the chip's refusal leaves
    };
    // Each kind of chip runs with its check on and off. Without the blank check the used chip
    // still fails, but later, while it is being programmed. Without the verify the chip with the
    // wrong bit passes as ok, because nothing else reports that error. The fault sits at word 5,
    // hence the address 0x0005 in the reason.
    const Case cases[] = {
        {used, {}, false, "not blank", "none"},
        {used, {QStringLiteral("--no-blank-check")}, false, "program to the chip", nullptr},
        {silent, {}, false, "verify mismatch at 0x0005: expected 0x", "written"},
        {silent, {QStringLiteral("--no-verify")}, true, "", "written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario.toStdString() + " " + c.extra.join(' ').toStdString());
        // The state file keeps the chip as the case before left it, so a second case on the same
        // scenario would not start from the chip described there. The name must be formed as in
        // envFor, or the removal misses the file without notice.
        QFile::remove(path(QFileInfo(c.scenario).completeBaseName() + QStringLiteral(".state.json")));
        const CliRun r = run(QStringList{QStringLiteral("--json"), QStringLiteral("download"), ini} + c.extra, c.scenario);
        EXPECT_EQ(r.rc, c.ok ? 0 : 1) << r.err.constData();
        const QList<QJsonObject> objects = jsonLines(r.out);
        ASSERT_EQ(objects.size(), 1) << r.out.constData();
        EXPECT_EQ(objects[0].value(QStringLiteral("ok")).toBool(), c.ok);
        if (!c.ok) {
            EXPECT_TRUE(objects[0].value(QStringLiteral("reason")).toString().startsWith(QLatin1String(c.reason_start)))
                << r.out.constData();
        }
        if (c.chip_write) {
            EXPECT_EQ(objects[0].value(QStringLiteral("chip_write")).toString(), QLatin1String(c.chip_write));
        }
        // Compares two truth values: the log must mention the blank check when it is on and must
        // not when it is switched off.
        EXPECT_EQ(r.err.contains("Blank check of the chip"), !c.extra.contains(QStringLiteral("--no-blank-check")));
    }
}

// The configuration file is held to what the loop loaded: changed under a running loop, the loop
// stops before the next burn, naming the file and the old and new checksums, with exit 1.
TEST_F(CliDownload, LoopStopsWhenTheConfigurationFileChanges)
{
    const QString ini = path(QStringLiteral("line.ini"));
    newProject(ini, QStringLiteral("2"));
    // Forms the checksum as the program prints it, the first 16 hexadecimal digits of the file's
    // SHA-256 in capitals, so it can be compared with the message word for word.
    auto checksum = [&ini] {
        QFile f(ini);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex().left(16))
            .toUpper();
    };
    const QString before = checksum();
    QProcess p;
    start(p, {QStringLiteral("--json"), QStringLiteral("download"), ini, QStringLiteral("--loop")},
          HERE + QStringLiteral("/feeder.json"));
    p.closeWriteChannel();
    QByteArray seen;
    // One finished chip shows that the loop has loaded the file. Changing it earlier could let the
    // loop load the new content, and then there would be no change to find.
    for (int i = 0; i < 1000 && seen.count('\n') < 1 && p.state() == QProcess::Running; ++i) {
        p.waitForReadyRead(10);
        seen += p.readAllStandardOutput();
    }
    ASSERT_GE(seen.count('\n'), 1) << p.readAllStandardError().constData();
    // Only the start value differs, which is enough for another checksum. This call runs under the
    // default scenario and so has its own state file, apart from the one the running loop uses.
    newProject(ini, QStringLiteral("2"), QStringLiteral("0000 0000 0100"));  // another build of the file
    const QString after = checksum();
    ASSERT_NE(before, after);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 1);
    seen += p.readAllStandardOutput();
    const QList<QJsonObject> objects = jsonLines(seen);
    // At least one chip burned before the change and, as the last object, the error that ended the
    // loop. The check at the end therefore leaves the last object out when it expects ok.
    ASSERT_GE(objects.size(), 2);
    const QString message = objects.last().value(QStringLiteral("error")).toString();
    EXPECT_EQ(message, QStringLiteral("%1 changed since the job loaded it (checksum %2, now %3): the job stops")
                           .arg(ini, before, after))
        << seen.constData();
    // every chip burned before the change has the file's first serials
    for (int i = 0; i + 1 < objects.size(); ++i)
        EXPECT_TRUE(objects[i].value(QStringLiteral("ok")).toBool());
}

// A loop whose results can no longer be delivered (the reader of the pipe went away, a full
// disk) settles the chip in progress and stops before the next one, with exit 1 and the reason
// on standard error; the record and the store hold every chip burned.
TEST_F(CliDownload, ALoopStopsWhenItsOutputCannotBeWritten)
{
    struct Case {
        const char* name;
        bool json;
        bool gang;
        QString redirect;
        const char* says;
    };
    // The two ways to lose the output fail differently: head leaves after two lines and later
    // writes meet a closed pipe, while /dev/full refuses a write with the error for a full disk.
    // The last case repeats the first with --all-devices.
    const Case cases[] = {
        {"json into head", true, false, QStringLiteral("| head -n 2"), "(its reader went away)"},
        {"text into head", false, false, QStringLiteral("| head -n 2"), "(its reader went away)"},
        {"json onto a full disk", true, false, QStringLiteral(">/dev/full"), "(No space left on device)"},
        {"text onto a full disk", false, false, QStringLiteral(">/dev/full"), "cannot write standard output"},
        {"gang into head", true, true, QStringLiteral("| head -n 2"), "(its reader went away)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name becomes part of file names, with underscores for its blanks: "json into
        // head" gives json_into_head.csv. Record, store and configuration are all named after it,
        // so the row counts below belong to one case.
        const QString record = QStringLiteral("%1.csv").arg(QString::fromLatin1(c.name).replace(' ', '_'));
        const QString store = QStringLiteral("sqlite://") + path(record + QStringLiteral(".sqlite3"));
        // A job of its own per case: a job keeps to the store it first burned in.
        const QString ini = path(record + QStringLiteral(".ini"));
        newProject(ini, QStringLiteral("2"));
        testcommon::ProgramStart s;
        s.program = CLI;
        if (c.json)
            s.args << QStringLiteral("--json");
        // The limit of 30 chips ends a run that fails to notice the lost output, and its rows then
        // break the upper bound below.
        s.args << QStringList{QStringLiteral("download"), ini, QStringLiteral("--loop"), QStringLiteral("--count"),
                              QStringLiteral("30"), QStringLiteral("--record"), record, QStringLiteral("--store"), store};
        if (c.gang)
            s.args << QStringLiteral("--all-devices");
        s.folder = dir.path();
        s.env = envFor(HERE + QStringLiteral("/feeder.json"));
        const CliRun r = testcommon::runRedirected(s, c.redirect);
        EXPECT_EQ(r.rc, 1) << r.err.right(1500).constData();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.right(1500).constData();
        EXPECT_TRUE(r.err.contains("the run stops after")) << r.err.right(1500).constData();
        // Said once, not again by the end of the program.
        EXPECT_EQ(r.err.count("cannot write standard output"), 1) << r.err.right(1500).constData();

        const QStringList rows = recordLines(record).mid(1);
        EXPECT_GE(rows.size(), 1);
        // The failure shows only when something is written after the reader has left, so a few
        // chips may be burned beyond the two lines head takes. Four is far enough below 30 to show
        // that the loop stopped early.
        EXPECT_LE(rows.size(), 4) << "chips burned after the output failed";
        for (const QString& row : rows)
            EXPECT_TRUE(row.contains(QStringLiteral(",ok,"))) << row.toStdString();
        s.args = QStringList{QStringLiteral("record"), QStringLiteral("export"), QStringLiteral("--store"), store,
                             QStringLiteral("-o"), record + QStringLiteral(".export.csv")};
        // The export reads the store and needs no programmer, so it runs without the simulator.
        // The rest of the start data is reused; the folder in particular must stay, because the
        // export's file name is relative.
        s.env.remove(QStringLiteral("LD_PRELOAD"));
        ASSERT_EQ(testcommon::runProgram(s).rc, 0);
        // The export also has one header line, so equal sizes mean that the store and the record
        // hold the same number of chips.
        EXPECT_EQ(recordLines(record + QStringLiteral(".export.csv")).size(), rows.size() + 1);
    }
}

// A store that answers with a refusal has not gone away: with --store-wait the loop still ends
// at once with the refusal, here a series with no serial left.
TEST_F(CliDownload, StoreWaitDoesNotWaitForARefusal)
{
    const QString ini = path(QStringLiteral("last.ini"));
    // Two serials are left in this series, FFFE and FFFF. The third chip has none, although
    // --count asks for five.
    newProject(ini, QStringLiteral("2"), QStringLiteral("FFFF FFFF FFFE"));
    testcommon::ProgramStart s;
    s.program = CLI;
    s.args = QStringList{QStringLiteral("--json"), QStringLiteral("download"), ini, QStringLiteral("--loop"),
                         QStringLiteral("--count"), QStringLiteral("5"), QStringLiteral("--store-wait"),
                         QStringLiteral("30"), QStringLiteral("--store"),
                         QStringLiteral("sqlite://") + path(QStringLiteral("last.sqlite3"))};
    s.folder = dir.path();
    s.env = envFor(HERE + QStringLiteral("/feeder.json"));
    // Shorter than the 30 seconds of --store-wait, so a loop that waited out the refusal would run
    // into this limit instead of ending with the expected exit code.
    s.timeout_ms = 20000;
    const CliRun r = testcommon::runProgram(s);
    EXPECT_EQ(r.rc, 1) << r.err.right(1500).constData();
    EXPECT_TRUE(r.err.contains("has no serial left in its rolling code")) << r.err.right(1500).constData();
    EXPECT_FALSE(r.err.contains("waiting for it")) << r.err.right(1500).constData();
    const QList<QJsonObject> objects = jsonLines(r.out);
    // Two burned chips and one object for the refusal. The second chip has the last value of the
    // series, FFFF FFFF FFFF, so the series is used to its end and does not start again at zero.
    ASSERT_EQ(objects.size(), 3);
    EXPECT_EQ(objects[1].value(QStringLiteral("roll_data")).toString(), QStringLiteral("FFFF FFFF FFFF"));
    EXPECT_FALSE(objects[2].value(QStringLiteral("ok")).toBool());
}
