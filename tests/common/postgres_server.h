// A real PostgreSQL server for the tests that need one: a fresh cluster (initdb) in a temporary
// folder, started with pg_ctl on a free loopback port with no Unix socket, stopped and removed
// when the object goes. The server programs come from Debian's `postgresql` package
// (/usr/lib/postgresql/<version>/bin; TRV_PG_BINDIR overrides). PostgreSQL refuses to run as
// root, so under root (CI) the cluster belongs to the unprivileged user `nobody` and the server
// programs run through runuser; the tests themselves connect over TCP.
//
// The cluster's superuser is `trv`. Without a password it trusts loopback connections; with one
// (initCluster's `password`) it asks for it (scram-sha-256), so a test can check that a password
// reaches the server only through libpq's own means (PGPASSWORD, a password file).
//
// stopServer() / startServer() stop and start the same cluster on the same port, for tests of a
// server that goes away in the middle of work and comes back.
//
// The tests' server runs with fsync off; setDurable(true) before initCluster() keeps the server's
// own durable defaults (for the benchmarks), setSettings() adds `-c` settings (such as
// log_statement=all, whose lines logText() returns).
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QHostAddress>

#include <memory>

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

namespace testcommon {

class PostgresServer {
public:
    PostgresServer() = default;
    ~PostgresServer() { stopServer(nullptr, /*immediate=*/true); }
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // The folder of the server programs; "" when PostgreSQL is not installed.
    static QString binDir()
    {
        const QByteArray env = qgetenv("TRV_PG_BINDIR");
        if (!env.isEmpty())
            return QFile::exists(QString::fromLocal8Bit(env) + QStringLiteral("/initdb")) ? QString::fromLocal8Bit(env) : QString();
        QDir root(QStringLiteral("/usr/lib/postgresql"));
        QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        std::sort(versions.begin(), versions.end(), [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
        for (const QString& v : versions) {
            const QString bin = root.filePath(v + QStringLiteral("/bin"));
            if (QFile::exists(bin + QStringLiteral("/initdb")) && QFile::exists(bin + QStringLiteral("/pg_ctl")))
                return bin;
        }
        return QString();
    }

    static bool available() { return !binDir().isEmpty(); }
    // The server's own durability (every commit synced) instead of fsync off; before startServer().
    void setDurable(bool durable) { m_durable = durable; }
    // Server settings, each "name=value", given to the server as `-c name=value`.
    void setSettings(const QStringList& settings) { m_settings = settings; }

    // initdb, then startServer(). False with `error` set when any step fails.
    bool initCluster(QString* error, const QString& password = QString())
    {
        m_bin = binDir();
        if (m_bin.isEmpty())
            return fail(error, QStringLiteral("PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb)"));
        m_tmp = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/trv-pg-XXXXXX"));
        if (!m_tmp->isValid())
            return fail(error, QStringLiteral("cannot create a temporary folder"));
        m_data = m_tmp->path() + QStringLiteral("/data");
        m_log = m_tmp->path() + QStringLiteral("/server.log");
        if (!giveToServerUser(m_tmp->path(), error))
            return false;

        QStringList args{QStringLiteral("-D"), m_data, QStringLiteral("-U"), user(), QStringLiteral("--no-sync"),
                         QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C")};
        if (password.isEmpty()) {
            args << QStringLiteral("-A") << QStringLiteral("trust");
        } else {
            const QString pwfile = m_tmp->path() + QStringLiteral("/pwfile");
            QFile f(pwfile);
            if (!f.open(QIODevice::WriteOnly) || f.write(password.toUtf8() + '\n') < 0)
                return fail(error, QStringLiteral("cannot write the password file"));
            f.close();
            if (!giveToServerUser(pwfile, error))
                return false;
            args << QStringLiteral("-A") << QStringLiteral("scram-sha-256") << QStringLiteral("--pwfile=") + pwfile;
        }
        if (!runServerProgram(QStringLiteral("initdb"), args, 120000, error))
            return false;
        m_port = freePort();
        if (m_port == 0)
            return fail(error, QStringLiteral("no free loopback port"));
        return startServer(error);
    }

    // Starts the cluster (again) on its port and waits until it accepts connections.
    bool startServer(QString* error)
    {
        if (m_data.isEmpty())
            return fail(error, QStringLiteral("no cluster: initCluster() first"));
        QString options = QStringLiteral("-p %1 -c listen_addresses=127.0.0.1 -c unix_socket_directories=''").arg(m_port);
        if (!m_durable)
            options += QStringLiteral(" -c fsync=off");
        QStringList settings{QStringLiteral("max_connections=100")};
        settings << m_settings;
        for (const QString& s : settings)
            options += QStringLiteral(" -c ") + s;
        if (!runServerProgram(QStringLiteral("pg_ctl"),
                              {QStringLiteral("-D"), m_data, QStringLiteral("-l"), m_log, QStringLiteral("-o"), options,
                               QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("start")},
                              90000, error))
            return false;
        m_running = true;
        return true;
    }

    // Stops the server (fast: open transactions are rolled back; immediate: no shut-down at all,
    // as after a crash). True when it was not running.
    bool stopServer(QString* error, bool immediate = false)
    {
        if (!m_running)
            return true;
        m_running = false;
        return runServerProgram(QStringLiteral("pg_ctl"),
                                {QStringLiteral("-D"), m_data, QStringLiteral("-m"),
                                 immediate ? QStringLiteral("immediate") : QStringLiteral("fast"), QStringLiteral("-w"),
                                 QStringLiteral("stop")},
                                60000, error);
    }

    // CREATE DATABASE through psql (as the cluster's superuser).
    bool createDatabase(const QString& name, QString* error, const QString& password = QString())
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!password.isEmpty())
            env.insert(QStringLiteral("PGPASSWORD"), password);
        p.setProcessEnvironment(env);
        p.start(m_bin + QStringLiteral("/psql"),
                {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                 QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(m_port),
                 QStringLiteral("-U"), user(), QStringLiteral("-d"), QStringLiteral("postgres"), QStringLiteral("-c"),
                 QStringLiteral("CREATE DATABASE \"%1\"").arg(name)});
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return fail(error, QStringLiteral("psql CREATE DATABASE failed: ") + QString::fromLocal8Bit(p.readAllStandardError()));
        return true;
    }

    // initCluster() and createDatabase(`db`): a fresh server with one empty database.
    bool initWithDatabase(const QString& db, QString* error)
    {
        return initCluster(error) && createDatabase(db, error);
    }

    quint16 port() const { return m_port; }
    static QString user() { return QStringLiteral("trv"); }
    bool running() const { return m_running; }
    // postgresql://trv@127.0.0.1:PORT/DB
    QString url(const QString& db) const
    {
        return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(user()).arg(m_port).arg(db);
    }
    // The whole of the server's log from byte `from` on.
    QByteArray logText(qint64 from = 0) const
    {
        QFile f(m_log);
        if (!f.open(QIODevice::ReadOnly) || !f.seek(from))
            return QByteArray();
        return f.readAll();
    }
    qint64 logSize() const { return QFile(m_log).size(); }
    QString binPath(const QString& program) const { return m_bin + QLatin1Char('/') + program; }
    // The server's log, for a failing test's message.
    QString serverLog() const
    {
        QFile f(m_log);
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll().right(4000)) : QString();
    }

private:
    static bool fail(QString* error, const QString& text)
    {
        if (error)
            *error = text;
        return false;
    }

    static quint16 freePort()
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return 0;
        const quint16 port = probe.serverPort();
        probe.close();
        return port;
    }

    // Under root the cluster's files belong to `nobody`.
    static bool giveToServerUser(const QString& path, QString* error)
    {
        if (::geteuid() != 0)
            return true;
        const struct passwd* pw = ::getpwnam("nobody");
        if (!pw)
            return fail(error, QStringLiteral("no user 'nobody' to run PostgreSQL as"));
        if (::chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid) != 0)
            return fail(error, QStringLiteral("cannot hand %1 to the user 'nobody'").arg(path));
        return true;
    }

    bool runServerProgram(const QString& name, const QStringList& args, int timeout_ms, QString* error) const
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setWorkingDirectory(m_tmp ? m_tmp->path() : QDir::tempPath());
        const QString program = m_bin + QLatin1Char('/') + name;
        if (::geteuid() == 0) {
            QStringList wrapped{QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"), program};
            wrapped << args;
            p.start(QStringLiteral("runuser"), wrapped);
        } else {
            p.start(program, args);
        }
        if (!p.waitForFinished(timeout_ms) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            const QString out = QString::fromLocal8Bit(p.readAll());
            if (p.state() != QProcess::NotRunning) {
                p.kill();
                p.waitForFinished(5000);
            }
            return fail(error, QStringLiteral("%1 failed: %2\n%3").arg(name, out, serverLog()));
        }
        return true;
    }

    QString m_bin;
    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_data;
    QString m_log;
    quint16 m_port = 0;
    bool m_running = false;
    bool m_durable = false;
    QStringList m_settings;
};

// A server shared by the tests of one suite: started in SetUpTestSuite, stopped in
// TearDownTestSuite. Left null (with `error`) where PostgreSQL is not installed or does not start.
inline void startSuiteServer(PostgresServer** server, QString* error)
{
    if (!PostgresServer::available())
        return;
    *server = new PostgresServer;
    if (!(*server)->initCluster(error)) {
        delete *server;
        *server = nullptr;
    }
}
inline void stopSuiteServer(PostgresServer** server)
{
    delete *server;
    *server = nullptr;
}

}  // namespace testcommon
