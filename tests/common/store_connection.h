// A connection of the test's own to a serial store, beside the tool's: another program reading
// or holding the same SQLite file or PostgreSQL database. Named `name` (Qt SQL's connection name);
// the caller removes it when done.
#pragma once

#include "ledger/store_location.h"

#include <QSqlDatabase>
#include <QString>

namespace testcommon {

// Opened, or not (isOpen() false, lastError() saying why). `sqlite_options` are the SQLite
// driver's connect options (such as QSQLITE_OPEN_READONLY).
inline QSqlDatabase storeConnection(const StoreLocation& where, const QString& name,
                                    const QString& sqlite_options = QString())
{
    QSqlDatabase db;
    if (where.kind == StoreLocation::Kind::Sqlite) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(where.path);
        if (!sqlite_options.isEmpty())
            db.setConnectOptions(sqlite_options);
    } else {
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(where.host);
        db.setPort(where.port);
        db.setUserName(where.user);
        db.setDatabaseName(where.database);
    }
    db.open();
    return db;
}

} // namespace testcommon
