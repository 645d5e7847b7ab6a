// Where the update server and the publisher key come from, in order of precedence, and the
// tool settings file that holds them.
#include "settings/tool_settings.h"
#include "update/update_config.h"
#include "update/release_signature.h"

#include "qt_printers.h"
#include "test_release.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Gives each test an empty folder as current directory and an environment without the server
// variable. The settings file is created in the current directory, so this keeps a developer's own
// settings out of the tests and the tests' settings out of theirs.
class UpdateConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        // Has to be read before the change of directory, since TearDown goes back to it.
        m_old = QDir::currentPath();
        QDir::setCurrent(m_tmp.path());
        m_env = qgetenv(UpdateConfig::SERVER_ENV);
        qunsetenv(UpdateConfig::SERVER_ENV);
    }
    void TearDown() override
    {
        // Done while m_tmp still exists: the member's destructor deletes the folder afterwards,
        // and some systems refuse to delete a process's current directory.
        QDir::setCurrent(m_old);
        // A null array means the variable was not set at all, while an empty one means it was set
        // to nothing. Each state is put back as it was.
        if (m_env.isNull())
            qunsetenv(UpdateConfig::SERVER_ENV);
        else
            qputenv(UpdateConfig::SERVER_ENV, m_env);
    }
    // Writes or replaces a file in the test's folder and returns its full path. The local QFile
    // closes on return, so the caller can read the content at once. EXPECT is used because ASSERT
    // works only in functions that return void.
    QString writeFile(const QString& name, const QByteArray& content)
    {
        QFile f(QDir(m_tmp.path()).filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return f.fileName();
    }

    QTemporaryDir m_tmp;
    QString m_old;
    QByteArray m_env;
};

TEST_F(UpdateConfigTest, ServerComesFromTheCommandLineThenTheEnvironmentThenTheSettings)
{
    EXPECT_EQ(UpdateConfig::server(ToolConfig::read()), QString());
    EXPECT_EQ(UpdateConfig::versionUrl(ToolConfig::read()), QString());  // nothing is asked without a server

    ASSERT_TRUE(ToolSettings::setValue(UpdateConfig::SERVER_KEY, QStringLiteral("settings.example.com")));
    // Shows that the settings file lands in the current directory, which the fixture's isolation
    // depends on.
    EXPECT_TRUE(QFile::exists(QDir(m_tmp.path()).filePath(QStringLiteral("TRV470x Download Tool.ini"))));
    EXPECT_EQ(UpdateConfig::server(ToolConfig::read()), QStringLiteral("settings.example.com"));
    // A bare host name is completed with the scheme, port 8383 and the path of the version query.
    EXPECT_EQ(UpdateConfig::versionUrl(ToolConfig::read()),
              QStringLiteral("http://settings.example.com:8383/software/version.php?api=1&name=trv470xDownload&ini=1"));

    // The settings entry from above is still there, so this also shows that the environment wins
    // over it.
    qputenv(UpdateConfig::SERVER_ENV, "http://env.example.com:1234");
    EXPECT_EQ(UpdateConfig::server(ToolConfig::read()), QStringLiteral("http://env.example.com:1234"));
    // Environment and settings are both still set here; the command line wins, and blanks around
    // its value are cut off.
    EXPECT_EQ(UpdateConfig::server(ToolConfig::read(), QStringLiteral(" http://cli.example.com ")), QStringLiteral("http://cli.example.com"));

    // The settings still name a usable server, yet the URL is empty: an unusable value from a
    // higher source does not fall through to the next one.
    qputenv(UpdateConfig::SERVER_ENV, "ftp://env.example.com");
    EXPECT_EQ(UpdateConfig::versionUrl(ToolConfig::read()), QString());  // set but unusable: still nothing asked
}

TEST_F(UpdateConfigTest, SettingsFileKeepsValuesAndSurvivesDamage)
{
    EXPECT_EQ(ToolSettings::value(QStringLiteral("update/server"), QStringLiteral("fallback")), QStringLiteral("fallback"));
    // Comma, semicolon and equals sign can have a meaning of their own in an INI file, so the
    // value must come back exactly as stored.
    ASSERT_TRUE(ToolSettings::setValue(QStringLiteral("update/server"), QStringLiteral("a,b;c=d")));
    EXPECT_EQ(ToolSettings::value(QStringLiteral("update/server")), QStringLiteral("a,b;c=d"));
    ASSERT_TRUE(ToolSettings::remove(QStringLiteral("update/server")));
    EXPECT_EQ(ToolSettings::value(QStringLiteral("update/server")), QString());

    // A hand-written file, an unquoted comma, and garbage lines.
    writeFile(ToolSettings::FILE_NAME, "\x01\x02garbage\n[update]\nserver=host.example.com, backup\n[[broken\n");
    // The entry is found between the damaged lines, and the text after the comma is kept, though
    // the blank behind the comma is lost.
    EXPECT_EQ(ToolSettings::value(QStringLiteral("update/server")), QStringLiteral("host.example.com,backup"));
}

TEST_F(UpdateConfigTest, PublicKeyComesFromTheFileThenTheSettingsThenTheBuiltInKey)
{
    // Two key pairs, so that the key itself, and not just the source text, shows which place it
    // came from.
    const TestKeys a = TestKeys::make();
    const TestKeys b = TestKeys::make();

    const PublicKeyChoice built_in = UpdateConfig::publicKey(ToolConfig::read());
    ASSERT_TRUE(built_in.ok) << qPrintable(built_in.error);
    EXPECT_EQ(built_in.source, QStringLiteral("built-in"));
    EXPECT_EQ(built_in.key.size(), ReleaseSignature::PUBLIC_KEY_BYTES);

    ASSERT_TRUE(ToolSettings::setValue(UpdateConfig::PUBLIC_KEY_KEY, QString::fromLatin1(a.public_key.toHex())));
    PublicKeyChoice k = UpdateConfig::publicKey(ToolConfig::read());
    EXPECT_TRUE(k.ok);
    EXPECT_EQ(k.source, QStringLiteral("settings"));
    EXPECT_EQ(k.key, a.public_key);
    // The same key in its other accepted spelling: 32 bytes are 64 characters in hex and 44 in
    // Base64.
    ASSERT_TRUE(ToolSettings::setValue(UpdateConfig::PUBLIC_KEY_KEY, QString::fromLatin1(a.public_key.toBase64())));
    EXPECT_EQ(UpdateConfig::publicKey(ToolConfig::read()).key, a.public_key);

    // The line end, usual in a text file, must not spoil the key. The settings still hold key a,
    // so getting b shows that the file comes first.
    const QString file = writeFile(QStringLiteral("b.pub"), b.public_key.toBase64() + "\n");
    k = UpdateConfig::publicKey(ToolConfig::read(), file);
    EXPECT_TRUE(k.ok);
    EXPECT_EQ(k.source, QStringLiteral("file"));
    EXPECT_EQ(k.key, b.public_key);

    // A configured key that cannot be read fails; it never falls back to another key.
    for (const QByteArray& bad : {QByteArray("not a key"), a.public_key.toBase64().left(20), a.secret_key.toBase64(),
                                  QByteArray(a.public_key.toHex()).append("00")}) {
        // Each bad value is tried in the settings and then in a file. Besides plain text these are
        // wrong lengths: 20 Base64 characters give 15 bytes, a secret key has 64, and the hex form
        // with "00" added gives 33 where 32 are needed.
        ASSERT_TRUE(ToolSettings::setValue(UpdateConfig::PUBLIC_KEY_KEY, QString::fromLatin1(bad)));
        k = UpdateConfig::publicKey(ToolConfig::read());
        EXPECT_FALSE(k.ok) << bad.constData();
        // A refusal also leaves the key empty, so there is no half-read key to use by mistake.
        EXPECT_TRUE(k.key.isEmpty());
        EXPECT_FALSE(UpdateConfig::publicKey(ToolConfig::read(), writeFile(QStringLiteral("bad.pub"), bad)).ok) << bad.constData();
    }
    EXPECT_FALSE(UpdateConfig::publicKey(ToolConfig::read(), QDir(m_tmp.path()).filePath(QStringLiteral("missing.pub"))).ok);
}

} // namespace

namespace {

// Compares with a default-constructed UpdateLimits and not with fixed numbers, so a changed
// default needs no change here.
void expectDefaultLimits(const UpdateLimits& limits)
{
    const UpdateLimits defaults;
    EXPECT_EQ(limits.max_archive_bytes, defaults.max_archive_bytes);
    EXPECT_EQ(limits.max_unpacked_bytes, defaults.max_unpacked_bytes);
    EXPECT_EQ(limits.max_entries, defaults.max_entries);
    EXPECT_EQ(limits.min_rate_bytes, defaults.min_rate_bytes);
    EXPECT_EQ(limits.rate_window_ms, defaults.rate_window_ms);
}

TEST_F(UpdateConfigTest, LimitsComeFromTheSettingsWithDefaultsForWhatIsUnusable)
{
    {
        SCOPED_TRACE("no [update] keys");
        expectDefaultLimits(ToolConfig::read().update_limits);
    }

    // Each key gets a different number, so a value stored in the wrong field would show. The
    // blanks around 128 must be ignored.
    writeFile(ToolSettings::FILE_NAME, "[update]\nmax_archive_mb=64\nmax_unpacked_mb= 128 \nmax_entries=50\n"
                                       "min_rate_kb=2\nrate_window_s=10\n");
    const UpdateLimits set = ToolConfig::read().update_limits;
    EXPECT_EQ(set.max_archive_bytes, 64LL * 1024 * 1024);
    EXPECT_EQ(set.max_unpacked_bytes, 128LL * 1024 * 1024);
    EXPECT_EQ(set.max_entries, 50);
    // The settings use larger units than the fields: 2 KB becomes 2 * 1024 = 2048 bytes, and 10 s
    // becomes 10 * 1000 = 10000 ms.
    EXPECT_EQ(set.min_rate_bytes, 2048);
    EXPECT_EQ(set.rate_window_ms, 10000);

    // Zero, negative, not a number, beyond any sense: the default, never "no limit".
    writeFile(ToolSettings::FILE_NAME, "[update]\nmax_archive_mb=0\nmax_unpacked_mb=-5\nmax_entries=lots\n"
                                       "min_rate_kb=99999999999\nrate_window_s=1e3\n");
    // The file was replaced whole, so values such as 64 or 50 from the first part would show up
    // here if they were still in use. Even 1e3 counts as unusable, although it could be read as
    // 1000.
    SCOPED_TRACE("unusable values");
    expectDefaultLimits(ToolConfig::read().update_limits);
}

} // namespace
