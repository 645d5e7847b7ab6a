// trv470x-cli update and release commands, run as a program against the loopback server.
#include "program_run.h"
#include "loopback_http_server.h"
#include "qt_printers.h"
#include "test_release.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using CliRun = testcommon::ProgramRun;

class CliUpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        m_dir = QFileInfo(m_tmp.path()).canonicalFilePath();
        ASSERT_TRUE(m_server.start());
    }

    CliRun run(const QStringList& args, const QMap<QString, QString>& env = {}) const
    {
        testcommon::ProgramStart s;
        s.args = args;
        s.folder = m_dir;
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
        ASSERT_FALSE(archive.body.isEmpty());
        m_server.setRoute(QStringLiteral("/files/trv-new.zip"), archive);
        HttpRoute answer;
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
    r = run({"--json", "update", "check"}, {{"TRV_UPDATE_SERVER", m_server.base()}});
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.json().value("newer").toBool(), false);
    QFile ini(m_dir + "/TRV470x Download Tool.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[update]\nserver=" + m_server.base().toUtf8() + "\n");
    ini.close();
    r = run({"update", "check"});
    EXPECT_EQ(r.rc, 0);
    EXPECT_TRUE(r.out.contains("server version:  0.0.023 (23000)")) << r.out.constData();
    ini.remove();

    r = run({"--json", "update", "check"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.json().value("ok").toBool(true), false);
    EXPECT_TRUE(r.json().value("error").toString().contains("no update server")) << r.out.constData();

    HttpRoute not_found;
    not_found.status = 404;
    m_server.setRoute(QStringLiteral("/software/version.php"), not_found);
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
    pub.write(keys.public_key.toBase64());
    pub.close();
    serveRelease(24000, keys);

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
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.json().value("ok").toBool(true), false);
    EXPECT_FALSE(QFile::exists(m_dir + "/builtin/TRV470x Download Tool.AppImage"));
    ReleaseSpec tampered;
    tampered.signature = ReleaseSpec::TAMPERED;
    serveRelease(24000, keys, tampered);
    r = run({"--json", "update", "fetch", "--server", m_server.base(), "--dir", "bad", "--public-key", pub.fileName()});
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(QFile::exists(m_dir + "/bad/trv-new.zip"));  // the refused archive stays for a look
    EXPECT_EQ(run({"update", "fetch", "--server", m_server.base(), "--public-key", m_dir + "/missing.pub"}).rc, 1);
    EXPECT_EQ(run({"update", "fetch", "extra"}).rc, 2);
}

TEST_F(CliUpdateTest, ReleaseKeygenAndSignMakeAnArchiveTheToolAccepts)
{
    CliRun r = run({"--json", "release", "keygen", "keys"});
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    const QString secret = m_dir + "/keys/release.key";
    EXPECT_EQ(r.json().value("secret_key").toString(), secret);
    EXPECT_EQ(QFileInfo(secret).permissions() & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::Permissions());
    EXPECT_EQ(run({"release", "keygen", "keys"}).rc, 1);  // never replaced
    EXPECT_EQ(run({"release", "keygen"}).rc, 2);

    QFile program(m_dir + "/TRV470x Download Tool.AppImage");
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write(QByteArray::fromStdString(recorderProgram()));
    program.close();
    r = run({"--json", "release", "sign", "--key", secret, program.fileName()});
    ASSERT_EQ(r.rc, 0) << r.err.constData();
    EXPECT_EQ(QFileInfo(program.fileName() + ".sig").size(), 64);
    EXPECT_EQ(run({"release", "sign", "--key", m_dir + "/keys/release.pub", program.fileName()}).rc, 1);  // not a secret key
    EXPECT_EQ(run({"release", "sign", program.fileName()}).rc, 2);
    EXPECT_EQ(run({"release", "sign", "--key", secret, m_dir + "/missing"}).rc, 1);

    // The archive as the README describes it, served and fetched with the matching public key.
    QFile sig(program.fileName() + ".sig");
    ASSERT_TRUE(sig.open(QIODevice::ReadOnly));
    const std::string sig_bytes = sig.readAll().toStdString();
    const QString zip = m_dir + "/served.zip";
    ASSERT_TRUE(writeZip(zip, {{"TRV470x Download Tool.AppImage", recorderProgram(), false, false, 0100755},
                               {"TRV470x Download Tool.AppImage.sig", sig_bytes}}));
    QFile z(zip);
    ASSERT_TRUE(z.open(QIODevice::ReadOnly));
    HttpRoute archive;
    archive.body = z.readAll();
    m_server.setRoute(QStringLiteral("/r/trv.zip"), archive);
    HttpRoute answer;
    answer.body = "version=24000\nfileurl=/r/trv.zip\n";
    m_server.setRoute(QStringLiteral("/software/version.php"), answer);
    r = run({"--json", "update", "fetch", "--server", m_server.base(), "--dir", "got", "--public-key", m_dir + "/keys/release.pub"});
    EXPECT_EQ(r.rc, 0) << r.out.constData();
}

} // namespace
