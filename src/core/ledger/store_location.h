// Where the serial store lives: an SQLite file (the default, shared by every window and command
// of the user) or a PostgreSQL database for a line of stations. Chosen by the command line's
// --store, else the environment variable TRV_STORE, else "[production] store=" in the tool
// settings file (as read into a ToolConfig), else the default file
// $XDG_DATA_HOME/trv470x-download-tool/production.sqlite3.
//
// Accepted names: "sqlite:///ABSOLUTE/PATH", a plain path (an SQLite file), and
// "postgresql://USER@HOST[:PORT]/DB" (also "postgres://"). A password never appears in the name:
// it comes through libpq's own means (PGPASSWORD, the password file ~/.pgpass); a name carrying
// one is refused without repeating it.
#pragma once

#include "settings/tool_config.h"

#include <QString>

struct StoreLocation {
    enum class Kind { Sqlite, Postgres };
    Kind kind = Kind::Sqlite;
    QString path;      // SQLite file
    QString user;      // PostgreSQL
    QString host;
    int port = 5432;
    QString database;
    // How long one operation may wait for a lock, or run at all, before it is refused as busy:
    // "[production] store_timeout=" of the tool settings when chosen by choose().
    int timeout_ms = ToolConfig::STORE_TIMEOUT_DEFAULT_MS;

    // The name for messages and records (no password, ever).
    QString display() const;
};

namespace store_location {

// Reads a store name; false with `error` set when it is not one.
bool parse(const QString& name, StoreLocation* out, QString* error);
// The default SQLite file.
QString defaultSqlitePath();
// The configured store: `cli_name` when given, else TRV_STORE, else the store of `config`, else
// the default; with the time-out of `config`. False with `error` set when the chosen name is not
// a store name.
bool choose(const QString& cli_name, const ToolConfig& config, StoreLocation* out, QString* error);

} // namespace store_location
