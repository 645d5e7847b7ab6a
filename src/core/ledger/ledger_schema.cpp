#include "ledger/ledger_schema.h"

#include <QUuid>

namespace ledger_schema {

namespace {

// The audit table refuses UPDATE and DELETE, whoever sends them.
QStringList appendOnly(bool postgres)
{
    if (postgres)
        return {
            QStringLiteral("CREATE FUNCTION audit_append_only() RETURNS trigger LANGUAGE plpgsql AS "
                           "'BEGIN RAISE EXCEPTION ''the audit trail is append-only''; END'"),
            QStringLiteral("CREATE TRIGGER audit_no_change BEFORE UPDATE OR DELETE ON audit FOR EACH ROW "
                           "EXECUTE PROCEDURE audit_append_only()"),
        };
    return {
        QStringLiteral("CREATE TRIGGER audit_no_update BEFORE UPDATE ON audit "
                       "BEGIN SELECT RAISE(ABORT, 'the audit trail is append-only'); END"),
        QStringLiteral("CREATE TRIGGER audit_no_delete BEFORE DELETE ON audit "
                       "BEGIN SELECT RAISE(ABORT, 'the audit trail is append-only'); END"),
    };
}

} // namespace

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
        // The record's counters, kept by every transaction that writes a record row: the totals
        // of each series, project, station and programmer by result and reason, and the same per
        // clock hour. Each burner adds to rows of its own programmer only, so stations of a line
        // never wait for each other's counters. The rows of an existing store are counted by the
        // ledger right after these (SerialLedger::fillCounters).
        return {
            QStringLiteral("CREATE TABLE record_totals (series_id BIGINT NOT NULL, project TEXT NOT NULL, "
                           "station TEXT NOT NULL, programmer TEXT NOT NULL, result TEXT NOT NULL, reason TEXT NOT NULL, "
                           "units BIGINT NOT NULL, first_time TEXT NOT NULL, last_time TEXT NOT NULL, "
                           "PRIMARY KEY (series_id, project, station, programmer, result, reason))"),
            QStringLiteral("CREATE INDEX record_totals_by_project ON record_totals (project)"),
            QStringLiteral("CREATE TABLE record_hours (series_id BIGINT NOT NULL, hour TEXT NOT NULL, project TEXT NOT NULL, "
                           "station TEXT NOT NULL, programmer TEXT NOT NULL, result TEXT NOT NULL, reason TEXT NOT NULL, "
                           "units BIGINT NOT NULL, first_time TEXT NOT NULL, last_time TEXT NOT NULL, "
                           "PRIMARY KEY (series_id, hour, project, station, programmer, result, reason))"),
            QStringLiteral("CREATE INDEX record_hours_by_project ON record_hours (project, hour)"),
            QStringLiteral("CREATE INDEX record_hours_by_hour ON record_hours (hour)"),
            // The last rows of a series, and the rows from a time on.
            QStringLiteral("CREATE INDEX records_by_series ON records (series_id, id)"),
            QStringLiteral("CREATE INDEX records_by_time ON records (time)"),
        };
    case 6:
        // PostgreSQL: the common reservation as one function on the server, so that a station
        // takes its serial in one round trip and holds the series row only while the server
        // works. It hands out what SerialLedger::reserve() would in the cases it knows (a series
        // that exists with this step, a serial given back, a fresh serial nobody holds); in every
        // other case it changes nothing and says "general", and the ledger takes its own path.
        // Serials are the store's 16-digit hexadecimal text; the ledger calls it only for rolling
        // codes below 63 bits, so that a serial fits a signed 64-bit number.
        if (!postgres)
            return {};
        return {QStringLiteral(
            "CREATE OR REPLACE FUNCTION trv_reserve(p_product TEXT, p_chip TEXT, p_area INTEGER, p_addr BIGINT, "
            "p_len INTEGER, p_step BIGINT, p_value TEXT, p_last TEXT, p_station TEXT, p_programmer TEXT, "
            "p_operator TEXT, p_host TEXT, p_pid BIGINT, p_pid_start BIGINT, p_owner BIGINT, p_mode INTEGER, "
            "p_pg_crc BIGINT, p_since TEXT, OUT r_series BIGINT, OUT r_serial TEXT, OUT r_kind TEXT) "
            "LANGUAGE plpgsql AS $$\n"
            "DECLARE\n"
            "  v_next TEXT;\n"
            "  v_step BIGINT;\n"
            "  v_at BIGINT;\n"
            "  v_after TEXT;\n"
            "BEGIN\n"
            "  SELECT id, next_serial, step INTO r_series, v_next, v_step FROM series WHERE product = p_product\n"
            "    AND chip = p_chip AND area = p_area AND addr = p_addr AND len = p_len FOR UPDATE;\n"
            "  -- a series with a definition (version 8: its source, format and range) or with data of single\n"
            "  -- units (version 11) takes the ledger's path\n"
            "  IF NOT FOUND OR v_step <> p_step OR EXISTS (SELECT 1 FROM series_definitions d WHERE d.series_id = r_series)\n"
            "     OR EXISTS (SELECT 1 FROM unit_data u WHERE u.series_id = r_series) THEN\n"
            "    r_series := NULL;\n"
            "    r_kind := 'general';\n"
            "    RETURN;\n"
            "  END IF;\n"
            "  -- the lowest serial given back first\n"
            "  UPDATE serials SET state = 'reserved', station = p_station, programmer = p_programmer,\n"
            "    operator = p_operator, host = p_host, pid = p_pid, pid_start = p_pid_start, owner = p_owner,\n"
            "    mode = p_mode, pg_crc = p_pg_crc, since = p_since\n"
            "    WHERE series_id = r_series AND state = 'free' AND serial = (SELECT f.serial FROM serials f\n"
            "      WHERE f.series_id = r_series AND f.state = 'free' ORDER BY f.serial LIMIT 1)\n"
            "    RETURNING serial INTO r_serial;\n"
            "  IF FOUND THEN\n"
            "    r_kind := 'given back';\n"
            "    RETURN;\n"
            "  END IF;\n"
            "  IF v_next IS NULL THEN\n"
            "    r_serial := p_value;\n"
            "    r_kind := 'first';\n"
            "  ELSIF v_next = 'END' THEN\n"
            "    r_kind := 'general';\n"
            "    RETURN;\n"
            "  ELSIF p_value < v_next THEN\n"
            "    r_serial := v_next;\n"
            "    r_kind := 'below';\n"
            "  ELSE\n"
            "    r_serial := p_value;\n"
            "    r_kind := 'fresh';\n"
            "  END IF;\n"
            "  -- a serial with a row of its own or in a programmer's block is passed over by the ledger\n"
            "  IF EXISTS (SELECT 1 FROM serials WHERE series_id = r_series AND serial = r_serial)\n"
            "     OR EXISTS (SELECT 1 FROM programmer_blocks WHERE series_id = r_series\n"
            "       AND first_serial <= r_serial AND end_serial > r_serial) THEN\n"
            "    r_serial := NULL;\n"
            "    r_kind := 'general';\n"
            "    RETURN;\n"
            "  END IF;\n"
            "  v_at := ('x' || r_serial)::bit(64)::bigint;\n"
            "  IF p_step > ('x' || p_last)::bit(64)::bigint - v_at THEN\n"
            "    v_after := 'END';\n"
            "  ELSE\n"
            "    v_after := upper(lpad(to_hex(v_at + p_step), 16, '0'));\n"
            "  END IF;\n"
            "  INSERT INTO serials (series_id, serial, state, station, programmer, operator, host, pid, pid_start,\n"
            "    owner, mode, pg_crc, since) VALUES (r_series, r_serial, 'reserved', p_station, p_programmer,\n"
            "    p_operator, p_host, p_pid, p_pid_start, p_owner, p_mode, p_pg_crc, p_since);\n"
            "  UPDATE series SET next_serial = v_after WHERE id = r_series;\n"
            "END\n"
            "$$")};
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
    case 8:
        // Named users with a role and their password's hash (Argon2id), with the wrong log-ins
        // that slow the next one and the lock after too many; the audit trail, which nothing
        // ever updates or deletes (the store refuses both).
        return QStringList{
            QStringLiteral("CREATE TABLE users (name TEXT PRIMARY KEY, role TEXT NOT NULL, password_hash TEXT NOT NULL, "
                           "disabled INTEGER NOT NULL DEFAULT 0, failed_tries INTEGER NOT NULL DEFAULT 0, "
                           "next_try TEXT NOT NULL DEFAULT '', locked INTEGER NOT NULL DEFAULT 0, "
                           "created TEXT NOT NULL DEFAULT '')"),
            QStringLiteral("CREATE TABLE audit (id %1, time TEXT NOT NULL, station TEXT NOT NULL, user_name TEXT NOT NULL, "
                           "acting_for TEXT NOT NULL DEFAULT '', action TEXT NOT NULL, object TEXT NOT NULL DEFAULT '', "
                           "old_value TEXT NOT NULL DEFAULT '', new_value TEXT NOT NULL DEFAULT '', "
                           "reason TEXT NOT NULL DEFAULT '')")
                .arg(id),
            QStringLiteral("CREATE INDEX audit_by_time ON audit (time)"),
            QStringLiteral("CREATE TABLE job_approvals (id %1, time TEXT NOT NULL, job TEXT NOT NULL, "
                           "file_sha256 TEXT NOT NULL, series TEXT NOT NULL DEFAULT '', tool_version TEXT NOT NULL, "
                           "firmware TEXT NOT NULL, engineer TEXT NOT NULL, station TEXT NOT NULL DEFAULT '')")
                .arg(id),
        } + appendOnly(postgres);
    case 9: {
        // What traces each unit. Older rows keep empty values (no count of the programmer's
        // chips); every settle from now on adds its chip to the programmer's count.
        QStringList statements;
        for (const char* column : {"tool_version", "firmware", "chip_id", "job", "work_order", "lot"})
            statements << QStringLiteral("ALTER TABLE records ADD COLUMN %1 TEXT NOT NULL DEFAULT ''")
                              .arg(QLatin1String(column));
        statements << QStringLiteral("ALTER TABLE records ADD COLUMN site_cycles BIGINT")
                   << QStringLiteral("ALTER TABLE records ADD COLUMN serial_text TEXT NOT NULL DEFAULT ''")
                   << QStringLiteral("CREATE TABLE programmer_cycles (programmer TEXT PRIMARY KEY, cycles BIGINT NOT NULL)");
        return statements;
    }
    case 10:
        // Data of single units beyond their serial (calibration bytes, keys): blocks at program
        // addresses of their own, each bound to the serial that gets it. The record keeps only a
        // hash of what a unit got.
        return {
            QStringLiteral("CREATE TABLE unit_data (series_id BIGINT NOT NULL REFERENCES series (id), serial TEXT NOT NULL, "
                           "addr BIGINT NOT NULL, bytes TEXT NOT NULL, PRIMARY KEY (series_id, serial, addr))"),
            QStringLiteral("ALTER TABLE records ADD COLUMN data_sha256 TEXT NOT NULL DEFAULT ''"),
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
