/*
 * Turns a store name into a StoreLocation and settles which store to use. choose() takes the first
 * non-empty name from its sources and hands it to parse(), or fills in defaultSqlitePath() when
 * there is none. parse() builds its result aside and writes *out only on success, while its
 * failures set *error through fail(), so error must not be null.
 */
#include "ledger/store_location.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

QString StoreLocation::display() const
{
    if (kind == Kind::Sqlite)
        return QStringLiteral("sqlite://") + path;
    // The port is written out even when the parsed name left it to the default.
    return QStringLiteral("postgresql://%1@%2:%3/%4").arg(user, host).arg(port).arg(database);
}

namespace store_location {

namespace {

bool fail(QString* error, const QString& text)
{
    *error = text;
    return false;
}

} // namespace

bool parse(const QString& name, StoreLocation* out, QString* error)
{
    StoreLocation loc;
    if (name.startsWith(QLatin1String("postgresql://")) || name.startsWith(QLatin1String("postgres://"))) {
        // The part between "//" and "@" is checked by hand first, so that a password in it is
        // never repeated in a message.
        const int scheme_end = name.indexOf(QLatin1String("://")) + 3;
        const int at = name.indexOf(QLatin1Char('@'), scheme_end);
        const int slash = name.indexOf(QLatin1Char('/'), scheme_end);
        // An @ after the first slash belongs to the path, so the name has no user. The message
        // gives the format and not the name, which may still hold a password at this point.
        if (at < 0 || (slash >= 0 && at > slash))
            return fail(error, QStringLiteral("a PostgreSQL store is named postgresql://USER@HOST:PORT/DB"));
        if (name.mid(scheme_end, at - scheme_end).contains(QLatin1Char(':')))
            return fail(error, QStringLiteral("the store's name must not carry a password: give it through "
                                              "PGPASSWORD or the password file ~/.pgpass"));
        const QUrl url(name, QUrl::StrictMode);
        if (!url.isValid() || url.userName().isEmpty() || url.host().isEmpty() || url.hasQuery() || url.hasFragment())
            return fail(error, QStringLiteral("%1 is not a store name (postgresql://USER@HOST:PORT/DB)").arg(name));
        QString db = url.path();
        if (db.startsWith(QLatin1Char('/')))
            db.remove(0, 1);
        // One leading slash only separates host and database; what is left must be a single name,
        // so /line/a is refused.
        if (db.isEmpty() || db.contains(QLatin1Char('/')))
            return fail(error, QStringLiteral("%1 names no database (postgresql://USER@HOST:PORT/DB)").arg(name));
        loc.kind = StoreLocation::Kind::Postgres;
        loc.user = url.userName();
        loc.host = url.host();
        loc.port = url.port(5432);
        loc.database = db;
        *out = loc;
        return true;
    }
    QString path = name;
    if (name.startsWith(QLatin1String("sqlite://"))) {
        // sqlite:///abs/path: the path is everything after "sqlite://", kept as it is (file
        // names are not URL-encoded here).
        path = name.mid(9);
        if (!path.startsWith(QLatin1Char('/')))
            return fail(error, QStringLiteral("an SQLite store is named sqlite:///ABSOLUTE/PATH"));
    } else if (name.contains(QLatin1String("://"))) {
        return fail(error, QStringLiteral("%1: unknown kind of store (sqlite:///PATH or postgresql://USER@HOST:PORT/DB)").arg(name));
    }
    if (path.isEmpty())
        return fail(error, QStringLiteral("an empty store name"));
    loc.kind = StoreLocation::Kind::Sqlite;
    // A relative path is resolved against the current directory here, so a later change of
    // directory does not move the store.
    loc.path = QFileInfo(path).absoluteFilePath();
    *out = loc;
    return true;
}

QString defaultSqlitePath()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // The XDG rules tell programs to ignore a relative path in this variable, so it counts as
    // unset.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/trv470x-download-tool/production.sqlite3");
}

bool choose(const QString& cli_name, const ToolConfig& config, StoreLocation* out, QString* error)
{
    QString name = cli_name;
    if (name.isEmpty())
        name = qEnvironmentVariable("TRV_STORE");
    if (name.isEmpty())
        name = config.store;
    // A name that is given but malformed is an error and does not fall through to the next source,
    // so the default is used only when no source names a store.
    if (name.isEmpty()) {
        out->kind = StoreLocation::Kind::Sqlite;
        out->path = defaultSqlitePath();
    } else if (!parse(name, out, error)) {
        return false;
    }
    // Set last, because parse() overwrites the whole of *out, timeout_ms included.
    out->timeout_ms = config.store_timeout_ms;
    return true;
}

} // namespace store_location
