// trv470x-cli update and release commands, run as a program against the loopback server.
#include "program_run.h"
#include "loopback_http_server.h"
#include "qt_printers.h"
#include "test_files.h"
#include "test_release.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

#include <signal.h>

namespace {

using CliRun = testcommon::ProgramRun;

// Each test gets its own temporary folder and server. The folder is also the program's working
// directory, where it keeps its settings and its record of installed versions, so nothing carries
// over from one test to the next.
class CliUpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        // The tests compare paths printed by the program with paths built from m_dir. If the
        // temporary folder is reached through a symbolic link, the program sees the resolved
        // working directory, so the resolved form is used here as well.
        m_dir = QFileInfo(m_tmp.path()).canonicalFilePath();
        ASSERT_TRUE(m_server.start());
    }

    CliRun run(const QStringList& args, const QMap<QString, QString>& env = {}) const
    {
        testcommon::ProgramStart s;
        s.args = args;
        s.folder = m_dir;
        // A server set in the developer's own environment would otherwise decide the outcome. The
        // removal comes before the loop so that a test can still pass the variable on purpose.
        s.env.remove(QStringLiteral("TRV_UPDATE_SERVER"));
        for (auto it = env.begin(); it != env.end(); ++it)
            s.env.insert(it.key(), it.value());
        s.timeout_ms = 30000;
        return testcommon::runProgram(s);
    }

    // Serves a release of `version` whose archive holds `spec`, signed with `keys`.
    void serveRelease(int version, const TestKeys& keys, const ReleaseSpec& spec = ReleaseSpec())
    {
        HttpRoute archive;
        archive.body = releaseArchiveBytes(keys, spec);
        // A failure here leaves only this helper; the routes then stay as they were and the test
        // goes on.
        ASSERT_FALSE(archive.body.isEmpty());
        m_server.setRoute(QStringLiteral("/files/trv-new.zip"), archive);
        HttpRoute answer;
        // The archive address is given without a host, and the program has to complete it from the
        // server's base address. The answer does not mention the description, which is served from
        // the archive's folder.
        answer.body = "version=" + QByteArray::number(version) + "\nfileurl=/files/trv-new.zip\n";
        m_server.setRoute(QStringLiteral("/software/version.php"), answer);
        HttpRoute desc;
        desc.body = "Fixes.";
        m_server.setRoute(QStringLiteral("/files/desc.md"), desc);
    }

    QTemporaryDir m_tmp;
    QString m_dir;
    LoopbackHttpServer m_server;
};

TEST_F(CliUpdateTest, CheckReportsTheServerVersion)
{
    const TestKeys keys = TestKeys::make();
    // The checks take 24000 as newer than the program and 23000 as not newer, so the program's own
    // version must lie from 23000 to 23999. Raising it beyond that means raising the numbers in
    // these tests.
    serveRelease(24000, keys);
    CliRun r = run({"--json", "update", "check", "--server", m_server.base()});
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    QJsonObject o = r.json();
    EXPECT_EQ(o.value("ok").toBool(), true);
    EXPECT_EQ(o.value("version").toInt(), 24000);
    EXPECT_EQ(o.value("url").toString(), m_server.url("/files/trv-new.zip"));
    EXPECT_EQ(o.value("description").toString(), QStringLiteral("Fixes."));
    EXPECT_EQ(o.value("newer").toBool(), true);

    // The same server through the environment, then through the tool's settings file.
    serveRelease(23000, keys);
    // No --server option here, so the address can only come from the variable. The version changes
    // as well, which shows that this answer is a new one.
    r = run({"--json", "update", "check"}, {{"TRV_UPDATE_SERVER", m_server.base()}});
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.json().value("newer").toBool(), false);
    QFile ini(m_dir + "/TRV470x Download Tool.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[update]\nserver=" + m_server.base().toUtf8() + "\n");
    // Closing flushes the text; the program started next has to find it on disk.
    ini.close();
    r = run({"update", "check"});
    EXPECT_EQ(r.rc, 0);
    // The plain output shows the number in two forms: 23000 appears as 0.0.023 with the raw value
    // in brackets.
    EXPECT_TRUE(r.out.contains("server version:  0.0.023 (23000)")) << r.out.constData();
    // With the file gone, the next run has no option, no variable and no setting to take a server
    // from.
    ini.remove();

    r = run({"--json", "update", "check"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.json().value("ok").toBool(true), false);
    EXPECT_TRUE(r.json().value("error").toString().contains("no update server")) << r.out.constData();

    HttpRoute not_found;
    not_found.status = 404;
    m_server.setRoute(QStringLiteral("/software/version.php"), not_found);
    // A server that answers with an error is a failure at run time and gives 1. The three calls
    // after it are wrong command lines (an option without its value, an unknown option, an unknown
    // sub-command) and give 2.
    EXPECT_EQ(run({"--json", "update", "check", "--server", m_server.base()}).rc, 1);
    EXPECT_EQ(run({"update", "check", "--server"}).rc, 2);
    EXPECT_EQ(run({"update", "check", "--bogus", "x"}).rc, 2);
    EXPECT_EQ(run({"update", "frobnicate"}).rc, 2);
}

TEST_F(CliUpdateTest, FetchDownloadsUnpacksAndVerifiesWithoutStartingAnything)
{
    const TestKeys keys = TestKeys::make();
    QFile pub(m_dir + "/test.pub");
    ASSERT_TRUE(pub.open(QIODevice::WriteOnly));
    // The key file holds the base64 text of the key, not its raw bytes.
    pub.write(keys.public_key.toBase64());
    pub.close();
    serveRelease(24000, keys);

    // The relative --dir is resolved against the working directory, so "out" becomes m_dir/out in
    // the reported path.
    CliRun r = run({"--json", "update", "fetch", "--server", m_server.base(), "--dir", "out", "--public-key", pub.fileName()});
    ASSERT_EQ(r.rc, 0) << r.out.constData() << r.err.constData();
    const QString program = m_dir + "/out/TRV470x Download Tool.AppImage";
    EXPECT_EQ(r.json().value("ok").toBool(), true);
    EXPECT_EQ(r.json().value("path").toString(), program);
    EXPECT_TRUE(QFileInfo(program).isExecutable());
    EXPECT_FALSE(QFile::exists(m_dir + "/out/trv-new.zip"));  // the archive is gone
    EXPECT_FALSE(QFile::exists(program + ".ran"));            // nothing was started

    // The built-in key did not sign this release: refused, and so is a tampered one.
    r = run({"--json", "update", "fetch", "--server", m_server.base(), "--dir", "builtin"});
    // No --public-key was given, so the program falls back to its built-in key. The refusal has to
    // come before the program file is put in place.
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.json().value("ok").toBool(true), false);
    EXPECT_FALSE(QFile::exists(m_dir + "/builtin/TRV470x Download Tool.AppImage"));
    ReleaseSpec tampered;
    tampered.signature = ReleaseSpec::TAMPERED;
    serveRelease(24000, keys, tampered);
    r = run({"--json", "update", "fetch", "--server", m_server.base(), "--dir", "bad", "--public-key", pub.fileName()});
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(QFile::exists(m_dir + "/bad/trv-new.zip"));  // the refused archive stays for a look
    // A key file that cannot be read is a failure at run time with 1, while a surplus argument is
    // a usage error with 2.
    EXPECT_EQ(run({"update", "fetch", "--server", m_server.base(), "--public-key", m_dir + "/missing.pub"}).rc, 1);
    EXPECT_EQ(run({"update", "fetch", "extra"}).rc, 2);

    // A version that is not newer is no update: refused before the download, unless asked for.
    ReleaseSpec same;
    // The signed version is lowered together with the announced one; a mismatch between the two
    // would be refused for a different reason.
    same.version = 23000;
    serveRelease(23000, keys, same);
    r = run({"--json", "update", "fetch", "--server", m_server.base(), "--dir", "same", "--public-key", pub.fileName()});
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.json().value("error").toString().contains("not newer")) << r.out.constData();
    // The missing archive shows that the refusal came before the download. After a failed
    // signature check the archive stays in the folder, as in "bad" above.
    EXPECT_FALSE(QFileInfo::exists(m_dir + "/same/trv-new.zip"));
    // Version 24000 was installed above: the tool keeps that beside its settings, and an older
    // release (a replayed one) is refused even with --any-version; --downgrade takes it.
    EXPECT_EQ(QJsonDocument::fromJson(readAll(m_dir + "/TRV470x Download Tool.installed")).object().value("highest_version").toInt(),
              24000);
    // --any-version lifts only the comparison with the program's own version. The recorded highest
    // version still counts, and 23000 is below 24000.
    r = run({"--json", "update", "fetch", "--any-version", "--server", m_server.base(), "--dir", "same", "--public-key",
             pub.fileName()});
    EXPECT_EQ(r.rc, 1) << r.out.constData();
    EXPECT_TRUE(r.json().value("error").toString().contains("--downgrade")) << r.out.constData();
    EXPECT_FALSE(QFileInfo::exists(m_dir + "/same/trv-new.zip"));
    // --downgrade is enough by itself; --any-version need not be added to it.
    r = run({"--json", "update", "fetch", "--downgrade", "--server", m_server.base(), "--dir", "same", "--public-key",
             pub.fileName()});
    EXPECT_EQ(r.rc, 0) << r.out.constData();
    EXPECT_TRUE(QFileInfo(m_dir + "/same/TRV470x Download Tool.AppImage").isFile());
    // The highest stays recorded; the same version again needs only --any-version.
    EXPECT_EQ(QJsonDocument::fromJson(readAll(m_dir + "/TRV470x Download Tool.installed")).object().value("highest_version").toInt(),
              24000);
    // The route still holds release 23000, so 24000 has to be served again first.
    serveRelease(24000, keys);
    r = run({"--json", "update", "fetch", "--any-version", "--server", m_server.base(), "--dir", "again", "--public-key",
             pub.fileName()});
    EXPECT_EQ(r.rc, 0) << r.out.constData();
}

// Nothing a hostile server sends reaches the terminal as a control sequence: not the
// description, not the name of an archive entry in an error.
TEST_F(CliUpdateTest, ServerTextIsPrintedWithoutControlCharacters)
{
    // Reports control characters other than line feed and tab. The cast matters where char is
    // signed: the bytes of ordinary UTF-8 text would be negative there and count as below 0x20.
    const auto controls = [](const QByteArray& text) {
        for (const char c : text) {
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') || c == 0x7f)
                return true;
        }
        // This control character takes two bytes in UTF-8, both above 0x7f, so the loop over
        // single bytes cannot see it.
        return text.contains("\xc2\x9b");  // C1 CSI as UTF-8
    };
    const TestKeys keys = TestKeys::make();
    ReleaseSpec evil;
    // An archive entry that the manifest leaves out, so that its name ends up in the error
    // message. The literal is split because a hex escape takes in every hex digit that follows,
    // and the 2 would become part of it.
    evil.unlisted = {{"evil\xc2\x9b" "2J.txt", "x"}};
    serveRelease(24000, keys, evil);
    HttpRoute desc;
    desc.body = "Fixes\x1b]0;owned\x07\x1b[2J\x1b[31m red\xc2\x9b" "2J\r\nmore";
    m_server.setRoute(QStringLiteral("/files/desc.md"), desc);

    CliRun r = run({"update", "check", "--server", m_server.base()});
    ASSERT_EQ(r.rc, 0);
    EXPECT_FALSE(controls(r.out)) << r.out.constData();
    // Only the control characters disappear and the printable rest of each sequence stays. ESC
    // ]0;owned BEL becomes "]0;owned", ESC [2J becomes "[2J", and the carriage return before the
    // line feed is dropped.
    EXPECT_TRUE(r.out.contains("Fixes]0;owned[2J[31m red2J\nmore")) << r.out.constData();
    r = run({"--json", "update", "check", "--server", m_server.base()});
    // Checked after parsing, because JSON writes control characters as escapes and the raw output
    // would look clean even if the description still held them.
    EXPECT_FALSE(controls(r.json().value("description").toString().toUtf8()));

    QFile pub(m_dir + "/test.pub");
    ASSERT_TRUE(pub.open(QIODevice::WriteOnly));
    pub.write(keys.public_key.toBase64());
    pub.close();
    r = run({"update", "fetch", "--server", m_server.base(), "--dir", "out", "--public-key", pub.fileName()});
    EXPECT_EQ(r.rc, 1);
    // The message must appear in one of the two streams. This also proves that the run failed
    // because of the entry, so that the check below really covers its name.
    EXPECT_TRUE(r.err.contains("does not list") || r.out.contains("does not list")) << r.out.constData() << r.err.constData();
    EXPECT_FALSE(controls(r.out + r.err)) << r.err.constData();
}

TEST_F(CliUpdateTest, CtrlCOrSigtermDuringADownloadLeavesNoPartFile)
{
    const TestKeys keys = TestKeys::make();
    serveRelease(24000, keys);
    HttpRoute stalling;
    stalling.body = QByteArray(5000, 'z');
    // The server sends 3000 of 5000 bytes and then nothing, so the download can neither finish nor
    // fail before the signal comes.
    stalling.stall_after = 3000;  // then silent, for longer than the test waits
    m_server.setRoute(QStringLiteral("/files/trv-new.zip"), stalling);
    QFile pub(m_dir + "/test.pub");
    ASSERT_TRUE(pub.open(QIODevice::WriteOnly));
    pub.write(keys.public_key.toBase64());
    pub.close();

    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        // Each signal gets its own folder, so files left by the first round cannot affect the
        // second.
        const QString dir = m_dir + "/out" + QString::number(sig);
        // Started directly and not through run(), because the signal needs the process number
        // while the program is still running.
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The same precaution as in run(), which is not used here.
        env.remove(QStringLiteral("TRV_UPDATE_SERVER"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(m_dir);
        p.start(QStringLiteral(TRV_BINARY_DIR "/src/cli/trv470x-cli"),
                {"--json", "update", "fetch", "--server", m_server.base(), "--dir", dir, "--public-key", pub.fileName()});
        ASSERT_TRUE(p.waitForStarted(5000));
        const QString part = dir + "/trv-new.zip.part";
        QElapsedTimer t;
        t.start();
        // The part file is the sign that the download has begun. An earlier signal could arrive
        // before there is anything to remove.
        while (!QFile::exists(part) && t.elapsed() < 15000)
            QThread::msleep(10);
        ASSERT_TRUE(QFile::exists(part));
        QThread::msleep(300);  // the first 3000 bytes arrive, then the server falls silent
        ::kill(pid_t(p.processId()), sig);
        ASSERT_TRUE(p.waitForFinished(5000));
        // A process ended by the signal's default action would count as crashed. A normal exit
        // with code 1 shows that the program caught the signal and came to its own end.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 1);
        const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
        EXPECT_TRUE(o.value("error").toString().contains("interrupted")) << qPrintable(o.value("error").toString());
        // Hidden files are listed too, so a leftover under a dotted name would also be found.
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
}

TEST_F(CliUpdateTest, ReleaseKeygenAndSignMakeAnArchiveTheToolAccepts)
{
    CliRun r = run({"--json", "release", "keygen", "keys"});
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    const QString secret = m_dir + "/keys/release.key";
    EXPECT_EQ(r.json().value("secret_key").toString(), secret);
    // The owner's read and write bits are masked out and nothing may remain, which means mode
    // 0600. Qt reports the owner's rights under both the Owner and the User flags, so both pairs
    // are removed.
    EXPECT_EQ(QFileInfo(secret).permissions() & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::Permissions());
    // A second run into the same folder must fail, since a replaced secret key could not be
    // recovered.
    EXPECT_EQ(run({"release", "keygen", "keys"}).rc, 1);  // never replaced
    EXPECT_EQ(run({"release", "keygen"}).rc, 2);

    // A release folder as the README describes it: the program and a support file.
    const QString rel = m_dir + "/rel";
    ASSERT_TRUE(QDir().mkpath(rel + "/support"));
    // Each call closes its file on return, so the program started afterwards sees the full
    // content. A failed open leaves only the lambda.
    const auto put = [](const QString& path, const QByteArray& data) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    };
    put(rel + "/TRV470x Download Tool.AppImage", QByteArray::fromStdString(recorderProgram()));
    put(rel + "/support/readme.txt", "notes");
    r = run({"--json", "release", "sign", "--key", secret, "--version", "24000", rel});
    ASSERT_EQ(r.rc, 0) << r.out.constData() << r.err.constData();
    EXPECT_EQ(r.json().value("program").toString(), QStringLiteral("TRV470x Download Tool.AppImage"));
    // Two files are the program and the readme; the manifest and its signature, created by this
    // run, are not counted.
    EXPECT_EQ(r.json().value("files").toInt(), 2);
    EXPECT_TRUE(QFileInfo(rel + "/release.manifest").isFile());
    EXPECT_EQ(QFileInfo(rel + "/release.manifest.sig").size(), 64);

    // The public key file exists and is readable, so the refusal is about its content.
    EXPECT_EQ(run({"release", "sign", "--key", m_dir + "/keys/release.pub", "--version", "24000", rel}).rc, 1);  // not a secret key
    EXPECT_EQ(run({"release", "sign", "--key", secret, rel}).rc, 2);                        // no version
    EXPECT_EQ(run({"release", "sign", "--key", secret, "--version", "x", rel}).rc, 2);
    EXPECT_EQ(run({"release", "sign", "--key", secret, "--version", "24000", m_dir + "/missing"}).rc, 1);
    // A folder holding a file an update never installs, or no single program, is not signed.
    const QString bad = m_dir + "/bad";
    ASSERT_TRUE(QDir().mkpath(bad));
    put(bad + "/TRV470x Download Tool.AppImage", "x");
    put(bad + "/TRV470x Download Tool.ini", "[update]\n");
    r = run({"--json", "release", "sign", "--key", secret, "--version", "24000", bad});
    EXPECT_EQ(r.rc, 1);
    // The message has to name the file, so that whoever signs a release knows what to take out.
    EXPECT_TRUE(r.json().value("error").toString().contains("TRV470x Download Tool.ini")) << r.out.constData();
    // The settings file goes first, so that the second program is the only reason left for the
    // next refusal.
    QFile::remove(bad + "/TRV470x Download Tool.ini");
    put(bad + "/second.AppImage", "y");
    EXPECT_EQ(run({"release", "sign", "--key", secret, "--version", "24000", bad}).rc, 1);
    // None of the refused runs may leave a manifest behind, as the folder would then look signed.
    EXPECT_FALSE(QFile::exists(bad + "/release.manifest"));

    // Hidden files and desktop entries are no part of a release either.
    QFile::remove(bad + "/second.AppImage");
    for (const QString& name : {QStringLiteral(".profile"), QStringLiteral("tool.desktop")}) {
        put(bad + "/" + name, "x");
        r = run({"--json", "release", "sign", "--key", secret, "--version", "24000", bad});
        EXPECT_EQ(r.rc, 1) << qPrintable(name);
        EXPECT_TRUE(r.json().value("error").toString().contains(name)) << r.out.constData();
        // Removed before the next round, so that each name is refused on its own account.
        QFile::remove(bad + "/" + name);
    }
    // The help names both forms of the archive.
    r = run({"release", "--help"});
    EXPECT_EQ(r.rc, 0);
    EXPECT_TRUE(r.out.contains("contents at its top") && r.out.contains("first-level folder")) << r.out.constData();

    // The folder zipped both ways (its contents, and the folder itself as `zip -r new.zip rel`
    // makes it), served and fetched with the matching public key.
    const QStringList names = {QStringLiteral("TRV470x Download Tool.AppImage"), QStringLiteral("support/readme.txt"),
                               QStringLiteral("release.manifest"), QStringLiteral("release.manifest.sig")};
    HttpRoute answer;
    answer.body = "version=24000\nfileurl=/r/trv.zip\n";
    m_server.setRoute(QStringLiteral("/software/version.php"), answer);
    for (const QString& top : {QString(), QStringLiteral("rel/")}) {
        SCOPED_TRACE(top.isEmpty() ? "contents at the top" : "the folder itself");
        std::vector<ZipEntry> entries;
        // Zipping a folder also stores an entry for the folder itself, ahead of its files. The
        // other form has no such entry.
        if (!top.isEmpty())
            entries.push_back({top.toStdString(), "", false, true});
        for (const QString& name : names)
            entries.push_back({(top + name).toStdString(), readAll(rel + "/" + name).toStdString()});
        // The same file is overwritten in each round; the route gets its own copy of the bytes
        // through readAll().
        const QString zip = m_dir + "/served.zip";
        ASSERT_TRUE(writeZip(zip, entries));
        HttpRoute archive;
        archive.body = readAll(zip);
        m_server.setRoute(QStringLiteral("/r/trv.zip"), archive);
        const QString got = top.isEmpty() ? QStringLiteral("got") : QStringLiteral("got-folder");
        r = run({"--json", "update", "fetch", "--server", m_server.base(), "--dir", got, "--public-key",
                 m_dir + "/keys/release.pub"});
        EXPECT_EQ(r.rc, 0) << r.out.constData();
        // The first-level folder is kept when unpacking: the second round reports got-folder/rel/
        // followed by the program's name.
        EXPECT_EQ(r.json().value("path").toString(), m_dir + "/" + got + "/" + top + "TRV470x Download Tool.AppImage");
        EXPECT_EQ(readAll(m_dir + "/" + got + "/" + top + "support/readme.txt"), QByteArray("notes"));
        // The manifest serves for checking only and is not left among the installed files.
        EXPECT_FALSE(QFile::exists(m_dir + "/" + got + "/" + top + "release.manifest"));
    }

    // The same archive announced as another version is refused.
    answer.body = "version=25000\nfileurl=/r/trv.zip\n";
    m_server.setRoute(QStringLiteral("/software/version.php"), answer);
    // The route still serves the archive of the last round, whose manifest is signed for 24000.
    // The signature is valid, so only the comparison with the announced 25000 can refuse it.
    r = run({"--json", "update", "fetch", "--server", m_server.base(), "--dir", "other", "--public-key", m_dir + "/keys/release.pub"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.json().value("error").toString().contains("announced")) << r.out.constData();
    EXPECT_FALSE(QFile::exists(m_dir + "/other/TRV470x Download Tool.AppImage"));
}

} // namespace
