// The tool settings file is read into a ToolConfig by the front end; the core works on what it
// was handed, so a file changed afterwards is seen only by the next read.
#include "settings/tool_config.h"

#include "cwd_guard.h"
#include "download/download_checks.h"
#include "ledger/store_location.h"
#include "production/ledger_burn.h"
#include "update/update_config.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Unsets an environment variable for the test and puts it back after.
class EnvUnset {
public:
    explicit EnvUnset(const char* name) : m_name(name), m_old(qgetenv(name)) { qunsetenv(name); }
    ~EnvUnset()
    {
        if (!m_old.isNull())
            qputenv(m_name, m_old);
    }
    EnvUnset(const EnvUnset&) = delete;
    EnvUnset& operator=(const EnvUnset&) = delete;

private:
    const char* m_name;
    QByteArray m_old;
};

void writeSettings(const QByteArray& text)
{
    QFile f(QStringLiteral("TRV470x Download Tool.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(text), text.size());
}

TEST(ToolConfig, TheCoreSeesTheSettingsItWasHandedNotTheFileAsItIsNow)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CwdGuard here(dir.path());
    EnvUnset store_env("TRV_STORE");
    EnvUnset server_env(UpdateConfig::SERVER_ENV);
    writeSettings("[update]\nserver=first.example.com\n"
                  "[production]\nstore=sqlite:///first/p.sqlite3\nstation=line-1\nstore_timeout=0.5\nverify=off\n");
    const ToolConfig config = ToolConfig::read();
    writeSettings("[update]\nserver=second.example.com\n"
                  "[production]\nstore=sqlite:///second/p.sqlite3\nstation=line-2\nstore_timeout=3\nverify=on\n");

    StoreLocation where;
    QString error;
    ASSERT_TRUE(store_location::choose(QString(), config, &where, &error)) << error.toStdString();
    EXPECT_EQ(where.path, QStringLiteral("/first/p.sqlite3"));
    EXPECT_EQ(where.timeout_ms, 500);
    EXPECT_EQ(UpdateConfig::server(config), QStringLiteral("first.example.com"));
    EXPECT_EQ(ledgerOwner(QString(), config, QString()).station, QStringLiteral("line-1"));
    EXPECT_FALSE(DownloadChecks::of(config).verify);

    // The next read takes the file as it is now.
    const ToolConfig now = ToolConfig::read();
    ASSERT_TRUE(store_location::choose(QString(), now, &where, &error)) << error.toStdString();
    EXPECT_EQ(where.path, QStringLiteral("/second/p.sqlite3"));
    EXPECT_EQ(where.timeout_ms, 3000);
    EXPECT_EQ(UpdateConfig::server(now), QStringLiteral("second.example.com"));
    EXPECT_EQ(ledgerOwner(QString(), now, QString()).station, QStringLiteral("line-2"));
    EXPECT_TRUE(DownloadChecks::of(now).verify);
}

} // namespace
