// trv470x-cli with a pipe or a device where it expects a file: every output is refused and the
// pipe or device stays as it was; every input is refused at once instead of blocking the run or
// reading without end.
#include "cli_process.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace clitest;

namespace {

const std::string kSampleHex = TRV_FIXTURES_DIR "/project/sample.hex";
const std::string kScenarios = TRV_SOURCE_DIR "/sim/scenarios/";

std::vector<std::string> simEnv(const QTemporaryDir& dir, const std::string& scenario)
{
    return {"LD_PRELOAD=" + simPath(), "VEXASIM_SCENARIO=" + scenario,
            "VEXASIM_STATE=" + QDir(dir.path()).filePath("state.json").toStdString()};
}

QJsonObject jsonOf(const QByteArray& out)
{
    return QJsonDocument::fromJson(out).object();
}

bool isFifo(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

bool isLinkTo(const std::string& path, const std::string& target)
{
    char buf[256] = {};
    return ::readlink(path.c_str(), buf, sizeof buf - 1) > 0 && target == buf;
}

} // namespace

// Each command that writes a file, with that file's name taken by a pipe (or by a link to a
// device): exit 1, a clear reason, and the pipe or link is still there. Before the mend a pipe
// named by `project new -o` was replaced by a regular file and the run said ok.
TEST(CliSpecialFiles, OutputsRefuseWhatIsNotARegularFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string d = dir.path().toStdString();
    // A key pair for `release sign`, and a release folder with its program.
    {
        Spawn s;
        s.cwd = d;
        s.args = {"release", "keygen", d + "/keys"};
        ASSERT_EQ(run(s).status, 0);
        ASSERT_EQ(::mkdir((d + "/release").c_str(), 0755), 0);
        QFile program(dir.filePath("release/tool.AppImage"));
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        program.write("program");
    }
    ASSERT_EQ(::mkdir((d + "/export").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((d + "/newkeys").c_str(), 0755), 0);
    struct Case {
        const char* what;
        std::string taken;  // the output name, made a pipe (or a link to /dev/null) first
        bool device;
        std::vector<std::string> args;
        std::string cwd;
    };
    const Case cases[] = {
        {"read -o", d + "/otp.bin", false, {"--json", "read", "otp", "-o", d + "/otp.bin"}, d},
        {"read -o, a link to a device", d + "/null.bin", true, {"--json", "read", "otp", "-o", d + "/null.bin"}, d},
        {"project new -o", d + "/line.ini", false,
         {"--json", "project", "new", "-o", d + "/line.ini", "--chip", "TRV4710-E10", "--program", kSampleHex}, d},
        {"project new -o, a link to a device", d + "/dev.ini", true,
         {"--json", "project", "new", "-o", d + "/dev.ini", "--chip", "TRV4710-E10", "--program", kSampleHex}, d},
        {"firmware export", d + "/export/VEXA_V2.0026.4710.4711.bin", false,
         {"--json", "firmware", "export", d + "/export"}, d},
        {"release keygen", d + "/newkeys/release.pub", false, {"--json", "release", "keygen", d + "/newkeys"}, d},
        {"release sign", d + "/release/release.manifest", false,
         {"--json", "release", "sign", "--key", d + "/keys/release.key", "--version", "24000", d + "/release"}, d},
    };
    QFile password(dir.filePath("password.txt"));
    ASSERT_TRUE(password.open(QIODevice::WriteOnly));
    password.write("a new password\n");
    password.close();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.device)
            ASSERT_EQ(::symlink("/dev/null", c.taken.c_str()), 0);
        else
            ASSERT_EQ(::mkfifo(c.taken.c_str(), 0600), 0);
        Spawn s;
        s.env = simEnv(dir, kScenarios + "default.json");
        s.cwd = c.cwd;
        s.stdin_path = password.fileName().toStdString();
        s.args = c.args;
        const Result r = run(s);
        ASSERT_TRUE(r.exited) << "blocked or ended by signal " << r.status;
        EXPECT_EQ(r.status, 1) << r.out.toStdString() << r.err.toStdString();
        const QJsonObject obj = jsonOf(r.out);
        EXPECT_EQ(obj.value("ok"), QJsonValue(false)) << r.out.toStdString();
        EXPECT_TRUE(obj.value("error").toString().contains(QLatin1String("not a regular file"))) << r.out.toStdString();
        if (c.device)
            EXPECT_TRUE(isLinkTo(c.taken, "/dev/null"));
        else
            EXPECT_TRUE(isFifo(c.taken));
    }
    // keygen wrote neither half of the pair.
    EXPECT_FALSE(QFile::exists(dir.filePath("newkeys/release.key")));
}

// Each command that reads a file, given a pipe without a writer or an endless device: exit 1 at
// once with a clear reason. Before the mend a pipe as the configuration file or as the firmware
// image blocked the run for ever.
TEST(CliSpecialFiles, InputsRefuseWhatIsNotARegularFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string d = dir.path().toStdString();
    const std::string fifo = d + "/input.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::vector<std::string>> commands = {
        {"download", "INPUT"},
        {"download", "INPUT", "--loop", "--count", "1"},
        {"project-info", "INPUT"},
        {"hex-info", "INPUT"},
        {"project", "new", "-o", d + "/out.ini", "--chip", "TRV4710-E10", "--program", "INPUT"},
        {"firmware", "update", "--image", "INPUT"},
    };
    for (const std::string& input : {fifo, std::string("/dev/zero")}) {
        for (std::vector<std::string> args : commands) {
            for (std::string& a : args)
                if (a == "INPUT")
                    a = input;
            SCOPED_TRACE(args[0] + " " + args[1] + " on " + input);
            Spawn s;
            s.env = simEnv(dir, kScenarios + "old_firmware.json");
            s.cwd = d;
            s.args = args;
            s.args.insert(s.args.begin(), "--json");
            s.address_space = rlim_t(1) << 31;  // an endless read would run out of it, not hang
            const Result r = run(s);
            ASSERT_TRUE(r.exited) << "blocked or ended by signal " << r.status;
            EXPECT_EQ(r.status, 1) << r.out.toStdString() << r.err.toStdString();
            EXPECT_TRUE(jsonOf(r.out).value("error").toString().contains(QLatin1String("not a regular file")))
                << r.out.toStdString();
        }
    }
    EXPECT_FALSE(QFile::exists(dir.filePath("out.ini")));
    // Nothing reached the programmer: it still runs its old firmware.
    Spawn s;
    s.env = simEnv(dir, kScenarios + "old_firmware.json");
    s.args = {"--json", "check"};
    EXPECT_EQ(jsonOf(run(s).out).value("soft_v"), QJsonValue(25));
}

// The tool's own settings file (the update server) as a pipe: `update check` is not held up.
TEST(CliSpecialFiles, ToolSettingsFileThatIsAPipeIsNotRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(::mkfifo(dir.filePath("TRV470x Download Tool.ini").toLocal8Bit().constData(), 0600), 0);
    Spawn s;
    s.cwd = dir.path().toStdString();
    s.env = {"TRV_UPDATE_SERVER="};
    s.args = {"--json", "update", "check"};
    const Result r = run(s);
    ASSERT_TRUE(r.exited) << "blocked or ended by signal " << r.status;
    EXPECT_EQ(r.status, 1) << r.out.toStdString();
}
