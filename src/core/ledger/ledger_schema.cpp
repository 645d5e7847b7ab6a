#include "ledger/ledger_schema.h"

#include <QUuid>

namespace ledger_schema {

QStringList upgradeStatements(int from, bool postgres)
{
    const QString id = postgres ? QStringLiteral("BIGSERIAL PRIMARY KEY") : QStringLiteral("INTEGER PRIMARY KEY");
    const QString real = postgres ? QStringLiteral("DOUBLE PRECISION") : QStringLiteral("REAL");
    switch (from) {
    case 0:
        return {
            QStringLiteral("CREATE TABLE schema_info (version INTEGER NOT NULL)"),
            QStringLiteral("INSERT INTO schema_info (version) VALUES (0)"),
            QStringLiteral("CREATE TABLE series (id %1, project TEXT NOT NULL, chip TEXT NOT NULL, area INTEGER NOT NULL, "
                           "addr BIGINT NOT NULL, len INTEGER NOT NULL, step INTEGER NOT NULL, unit_bytes INTEGER NOT NULL, "
                           "next_serial TEXT, UNIQUE (project, chip, area, addr, len, step))")
                .arg(id),
            QStringLiteral("CREATE TABLE serials (series_id BIGINT NOT NULL REFERENCES series (id), serial TEXT NOT NULL, "
                           "state TEXT NOT NULL, station TEXT NOT NULL DEFAULT '', programmer TEXT NOT NULL DEFAULT '', "
                           "operator TEXT NOT NULL DEFAULT '', host TEXT NOT NULL DEFAULT '', pid BIGINT NOT NULL DEFAULT 0, "
                           "owner BIGINT NOT NULL DEFAULT 0, mode INTEGER NOT NULL DEFAULT 0, pg_crc BIGINT NOT NULL DEFAULT 0, "
                           "since TEXT NOT NULL DEFAULT '', PRIMARY KEY (series_id, serial))"),
            QStringLiteral("CREATE INDEX serials_by_state ON serials (state, series_id, serial)"),
            QStringLiteral("CREATE TABLE records (id %1, time TEXT NOT NULL, station TEXT NOT NULL, programmer TEXT NOT NULL, "
                           "operator TEXT NOT NULL, project TEXT NOT NULL, chip TEXT NOT NULL, mode INTEGER NOT NULL, "
                           "pg_crc BIGINT NOT NULL, roll_data TEXT NOT NULL, series_id BIGINT, serial TEXT, "
                           "result TEXT NOT NULL, seconds %2 NOT NULL)")
                .arg(id, real),
        };
    case 1:
        return {
            QStringLiteral("ALTER TABLE records ADD COLUMN reason TEXT NOT NULL DEFAULT ''"),
            QStringLiteral("ALTER TABLE serials ADD COLUMN pid_start BIGINT NOT NULL DEFAULT 0"),
            QStringLiteral("CREATE INDEX records_by_project ON records (project, time)"),
        };
    case 2:
        // The series' identity: the product key is filled, the series of one identity joined and
        // the unique index made by the ledger right after these (see identityIndex()).
        return {
            QStringLiteral("ALTER TABLE series ADD COLUMN product TEXT NOT NULL DEFAULT ''"),
            QStringLiteral("CREATE TABLE programmer_blocks (series_id BIGINT NOT NULL REFERENCES series (id), "
                           "programmer TEXT NOT NULL, first_serial TEXT NOT NULL, end_serial TEXT NOT NULL, count BIGINT NOT NULL, "
                           "step INTEGER NOT NULL, station TEXT NOT NULL DEFAULT '', since TEXT NOT NULL DEFAULT '', "
                           "PRIMARY KEY (series_id, programmer))"),
        };
    case 3:
        // The store's identity is made here, once: a new store and an existing one brought
        // forward each get their own.
        return {
            QStringLiteral("CREATE TABLE store_info (uuid TEXT NOT NULL, supervisor_hash TEXT NOT NULL DEFAULT '', "
                           "failed_tries INTEGER NOT NULL DEFAULT 0, next_try TEXT NOT NULL DEFAULT '')"),
            QStringLiteral("INSERT INTO store_info (uuid) VALUES ('%1')")
                .arg(QUuid::createUuid().toString(QUuid::WithoutBraces)),
            QStringLiteral("CREATE TABLE supervisor_log (id %1, time TEXT NOT NULL, action TEXT NOT NULL, "
                           "series_id BIGINT, detail TEXT NOT NULL, station TEXT NOT NULL, operator TEXT NOT NULL)")
                .arg(id),
        };
    case 4:
        // The programmer is named by its site id everywhere; its USB path gets its own column.
        // Rows that named a programmer by its path (a USB path begins with a separator) keep
        // the path there too.
        return {
            QStringLiteral("ALTER TABLE records ADD COLUMN programmer_path TEXT NOT NULL DEFAULT ''"),
            QStringLiteral("UPDATE records SET programmer_path = programmer WHERE substr(programmer, 1, 1) IN ('/', '\\')"),
        };
    case 5:
    case 6:
        // Left empty here: the steps to versions 6 and 7 are made elsewhere.
        return {};
    case 7:
        // What a series is made of (its source, format and range; the key of its permutation)
        // and the values of its lists; the record keeps each serial as people read it too.
        return {
            QStringLiteral("CREATE TABLE series_definitions (series_id BIGINT PRIMARY KEY REFERENCES series (id), "
                           "source TEXT NOT NULL, format TEXT NOT NULL, byte_order TEXT NOT NULL DEFAULT 'msb', "
                           "first_serial TEXT NOT NULL, last_serial TEXT NOT NULL, warn_percent INTEGER NOT NULL DEFAULT 5, "
                           "list_count BIGINT NOT NULL DEFAULT 0, secret TEXT NOT NULL DEFAULT '', "
                           "defined TEXT NOT NULL DEFAULT '')"),
            QStringLiteral("CREATE TABLE series_list (series_id BIGINT NOT NULL REFERENCES series (id), idx BIGINT NOT NULL, "
                           "value TEXT NOT NULL, PRIMARY KEY (series_id, idx), UNIQUE (series_id, value))"),
            QStringLiteral("ALTER TABLE records ADD COLUMN serial_form TEXT NOT NULL DEFAULT ''"),
        };
    default:
        return {};
    }
}

QString identityIndex()
{
    return QStringLiteral("CREATE UNIQUE INDEX series_identity ON series (product, chip, area, addr, len)");
}

} // namespace ledger_schema
