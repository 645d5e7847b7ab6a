// trv470x-cli as a whole program: arguments, standard output, output files and secrets, under
// the conditions a shell, a pipe, a full disk or a terminal give it.
#include "cli_process.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

using namespace clitest;

namespace {

const std::string kFixtures = TRV_FIXTURES_DIR "/project/";
const std::string kScenarios = TRV_SOURCE_DIR "/sim/scenarios/";
const std::string kProjectScenario = TRV_SOURCE_DIR "/tests/cli_link/with_project.json";

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The environment of a run on the simulated programmer, its state kept in `dir`.
std::vector<std::string> simEnv(const QTemporaryDir& dir, const std::string& scenario)
{
    return {"LD_PRELOAD=" + simPath(), "VEXASIM_SCENARIO=" + scenario,
            "VEXASIM_STATE=" + QDir(dir.path()).filePath("state.json").toStdString()};
}

QJsonObject onlyJsonObject(const QByteArray& out)
{
    QJsonParseError e{};
    const QJsonDocument doc = QJsonDocument::fromJson(out, &e);
    EXPECT_EQ(e.error, QJsonParseError::NoError) << out.toStdString();
    EXPECT_TRUE(doc.isObject()) << out.toStdString();
    EXPECT_EQ(out.count('\n'), 1) << "one line: " << out.toStdString();
    return doc.object();
}

// File names are passed as the file system spells them, UTF-8 or not.
TEST(CliArguments, FileNamesOpenWhateverTheirBytes)
{
    QTemporaryDir dir;
    const QByteArray hex = readAll(QString::fromStdString(kFixtures + "sample.hex"));
    for (const std::string name : {"plain.hex", "\xe9\xa1\xb9\xe7\x9b\xae.hex", "latin1-\xe9.hex", "a\xff\xfe.hex"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.path().toStdString() + "/" + name;
        {
            // Written through the C library: Qt in this process cannot name such a file either.
            FILE* c = std::fopen(path.c_str(), "wb");
            ASSERT_NE(c, nullptr);
            std::fwrite(hex.constData(), 1, size_t(hex.size()), c);
            std::fclose(c);
        }
        Spawn s;
        s.args = {"hex-info", path};
        Result r = run(s);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.contains("size:     200 bytes")) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(QByteArray::fromStdString(name))) << "the name is shown as given";

        s.args = {"--json", "hex-info", path};
        r = run(s);
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(onlyJsonObject(r.out).value("size").toInt(), 200);
    }
}

// Under --json every usage error is one JSON object too, with exit status 2.
TEST(CliArguments, UsageErrorsUnderJson)
{
    struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--json"}, "no command"},
        {{"--json", "frobnicate"}, "unknown command 'frobnicate'"},
        {{"--json", "hex-info"}, "usage: hex-info"},
        {{"--json", "read", "flash"}, "usage: read"},
        {{"--json", "check", "--rate", "9"}, "--rate"},
        {{"delete", "256", "--json"}, "usage: delete"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Spawn s;
        s.args = c.args;
        const Result r = run(s);
        EXPECT_EQ(r.status, 2);
        const QJsonObject o = onlyJsonObject(r.out);
        EXPECT_EQ(o.value("ok"), QJsonValue(false));
        EXPECT_TRUE(o.value("error").toString().contains(QLatin1String(c.message))) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
    }
}

// Output that cannot be written is a failure, never a success.
TEST(CliOutput, StandardOutputThatCannotBeWrittenFails)
{
    const std::string hex = kFixtures + "sample.hex";
    struct {
        const char* what;
        std::vector<std::string> args;
        bool reader_gone;
    } cases[] = {
        {"JSON into a full file", {"--json", "hex-info", hex}, false},
        {"text into a full file", {"hex-info", hex}, false},
        {"help into a full file", {"--help"}, false},
        {"JSON into a pipe nobody reads", {"--json", "hex-info", hex}, true},
        {"text into a pipe nobody reads", {"hex-info", hex}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Spawn s;
        s.args = c.args;
        if (c.reader_gone)
            s.stdout_reader_gone = true;
        else
            s.stdout_path = "/dev/full";
        const Result r = run(s);
        EXPECT_TRUE(r.exited) << "ended by signal " << r.status;
        EXPECT_EQ(r.status, 1);
        // A reader that went away (`| head`) is no error worth a word; a full disk is.
        EXPECT_EQ(r.err.contains("cannot write standard output"), !c.reader_gone) << r.err.toStdString();
        if (c.reader_gone) {
            EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
        }
    }
}

// Every command answers --help with its own usage and exit status 0, whatever else is given;
// under --json as one object. The general help explains the download modes.
TEST(CliArguments, EveryCommandAnswersHelp)
{
    Spawn s;
    s.args = {"--help"};
    const Result top = run(s);
    ASSERT_EQ(top.status, 0);
    EXPECT_TRUE(top.out.contains("Download modes")) << top.out.toStdString();
    for (const char* mode : {"\n  0  store the project in the programmer, then the programmer burns the chip",
                             "\n  1  only store the project in the programmer",
                             "\n  2  burn the chip straight from the computer"})
        EXPECT_TRUE(top.out.contains(mode)) << mode;

    QStringList commands;
    const QStringList lines = QString::fromUtf8(top.out).split(QLatin1Char('\n'));
    for (int i = lines.indexOf(QStringLiteral("Commands:")) + 1; i > 0 && i < lines.size() && !lines[i].isEmpty(); ++i)
        if (lines[i].startsWith(QStringLiteral("  ")) && lines[i].at(2) != QLatin1Char(' '))
            commands << lines[i].split(QLatin1Char(' '), Qt::SkipEmptyParts).first();
    ASSERT_GE(commands.size(), 10);
    for (const QString& c : commands) {
        SCOPED_TRACE(c.toStdString());
        // Extra arguments that the command would refuse, or a secret it would wait for: help wins.
        s.args = {c.toStdString(), "x", "--help", "--bogus"};
        const Result r = run(s);
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.startsWith("Usage: trv470x-cli [--json] " + c.toUtf8() + " ")) << r.out.toStdString();
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    }
    s.args = {"--json", "download", "--help"};
    const Result json = run(s);
    EXPECT_EQ(json.status, 0);
    const QJsonObject o = onlyJsonObject(json.out);
    EXPECT_TRUE(o.value("ok").toBool());
    EXPECT_TRUE(o.value("usage").toString().startsWith("trv470x-cli [--json] download FILE.ini"));
}

// `read -o FILE` reports success only when every byte is in the file; a failed write leaves an
// existing file as it was.
TEST(CliOutput, ReadIntoAFileThatCannotBeWritten)
{
    QTemporaryDir dir;
    const QString existing = dir.filePath("otp.bin");
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("previous read-back");
    }
    struct {
        const char* what;
        std::string target;
        rlim_t file_size;
    } cases[] = {
        {"a device that is full", "/dev/full", 0},
        {"a disk that fills up (file size limit)", existing.toStdString(), 1024},
        {"a folder that does not exist", dir.filePath("no/such/otp.bin").toStdString(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Spawn s;
        s.env = simEnv(dir, kScenarios + "default.json");
        s.cwd = dir.path().toStdString();
        s.file_size = c.file_size;
        s.args = {"--json", "read", "otp", "-o", c.target};
        const Result r = run(s);
        EXPECT_TRUE(r.exited) << "ended by signal " << r.status;
        EXPECT_EQ(r.status, 1) << r.out.toStdString();
        EXPECT_EQ(onlyJsonObject(r.out).value("ok"), QJsonValue(false));
        EXPECT_EQ(readAll(existing), "previous read-back");
    }
    // Nothing is left behind, and a write that can succeed replaces the file whole.
    Spawn s;
    s.env = simEnv(dir, kScenarios + "default.json");
    s.cwd = dir.path().toStdString();
    s.args = {"read", "otp", "-o", existing.toStdString()};
    const Result r = run(s);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(readAll(existing).size(), 4096);
    EXPECT_EQ(QDir(dir.path()).entryList({"otp.bin*"}, QDir::Files), QStringList{"otp.bin"});
}

// A password is read as one bounded line: input that never ends fails at once.
TEST(CliSecret, EndlessInputIsRefused)
{
    QTemporaryDir dir;
    Spawn s;
    s.env = simEnv(dir, kProjectScenario);
    s.stdin_path = "/dev/zero";
    s.address_space = rlim_t(1) << 30;
    s.args = {"--json", "offline", "set", "1", "50"};
    const Result r = run(s);
    EXPECT_TRUE(r.exited) << "ended by signal " << r.status;
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(onlyJsonObject(r.out).value("error").toString().contains(QLatin1String("longer than 8 bytes")));
}

// `offline set` on a terminal, on the simulated programmer that holds project 1.
Spawn offlineSetOnATerminal(const QTemporaryDir& dir)
{
    Spawn s;
    s.env = simEnv(dir, kProjectScenario);
    s.stdin_terminal = true;
    s.args = {"offline", "set", "1", "50"};
    return s;
}

// On a terminal the password is asked for and not shown while it is typed.
TEST(CliSecret, PasswordOnATerminalIsNotShown)
{
    QTemporaryDir dir;
    Process p(offlineSetOnATerminal(dir));
    ASSERT_TRUE(p.waitForError("Enter the offline password: "));
    EXPECT_FALSE(p.terminalEchoes());
    p.type("pw\n");
    const Result r = p.finish();
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Success!"));
    EXPECT_FALSE(r.terminal.contains("pw")) << "the terminal showed: " << r.terminal.toStdString();
    EXPECT_TRUE(p.terminalEchoes()) << "echo is back after the password";
}

// Interrupted while the password is asked for, the terminal gets its echo back.
TEST(CliSecret, InterruptGivesTheTerminalItsEchoBack)
{
    QTemporaryDir dir;
    Process p(offlineSetOnATerminal(dir));
    ASSERT_TRUE(p.waitForError("Enter the offline password: "));
    ASSERT_FALSE(p.terminalEchoes());
    p.signal(SIGINT);
    const Result r = p.finish();
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.status, SIGINT);
    EXPECT_TRUE(p.terminalEchoes());
}

} // namespace
