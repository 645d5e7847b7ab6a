/*
 * Hands out the serials of rolling-code series from a SQLite file or a PostgreSQL database that
 * stations share, and keeps the record of the units burned with them. open() connects, brings the
 * schema forward and settles reservations whose owner is gone. A burn then goes through reserve(),
 * which has its reserved row committed before it succeeds, and finish(), which settles that row
 * and writes the unit's record together. Changes of several steps run between begin() and
 * commit(), and failures pass through fail() or rollbackFail(), which set the error text and the
 * busy flag.
 */
#include "ledger/serial_ledger.h"

#include "ledger/ledger_schema.h"
#include "ledger/pg_kept.h"
#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>
#include <QHostInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

// A key of the transaction-scoped advisory lock that lets one PostgreSQL session migrate at a time.
constexpr qint64 PG_MIGRATION_LOCK = 0x54525634373078LL;  // "TRV470x"
// Serials tried past rows that already exist (an offline block, a reset) before giving up.
constexpr int MAX_SKIP = 1000000;

// The states of a row in serials. A reservation starts as reserved and is settled to used, free or
// uncertain; an uncertain one can still become used. A free row is the kind reserve() takes up
// again; a row in another state keeps its serial from being given out.
const QString STATE_RESERVED = QStringLiteral("reserved");
const QString STATE_USED = QStringLiteral("used");
const QString STATE_FREE = QStringLiteral("free");
const QString STATE_UNCERTAIN = QStringLiteral("uncertain");
const QString STATE_OFFLINE = QStringLiteral("offline");
// next_serial of a series whose rolling code has no value left.
const QString EXHAUSTED = QStringLiteral("END");

// Qt keeps its SQL connections by name, so each ledger of the process needs a name of its own. The
// counter is atomic because ledgers may be made in several threads.
std::atomic<int> g_connection_counter{0};

// The start token of a process, as the store keeps it (a positive 62-bit number, 0 unknown).
qint64 startToken(long long pid)
{
    // The mask clears the two top bits, so the value fits a signed column and stays positive.
    // Tokens are compared for equality in reclaimAbandoned(), so the stored one and the one asked
    // for later must both pass through here.
    return qint64(platform::processStartToken(pid) & 0x3FFFFFFFFFFFFFFFULL);
}

// Text for a NOT NULL column: a null QString would be bound as NULL.
QVariant text(const QString& s)
{
    return QVariant(s.isNull() ? QString(QLatin1String("")) : s);
}

QString timeText(const QDateTime& t)
{
    // Times are stored as text of one fixed width in UTC, so that comparing the texts compares the
    // times. recordConditions() and the ordering in lastUnits() depend on this; a local time or a
    // form without milliseconds would break them.
    return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

QDateTime timeFromText(const QString& text)
{
    // The form with milliseconds is tried first, then the one without. A text neither can read
    // gives an invalid time, which toUTC() leaves invalid.
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid())
        t = QDateTime::fromString(text, Qt::ISODate);
    return t.toUTC();
}

// A failure that is the store's time-out running out: SQLite's "database is locked" (its busy
// time-out passed; SQLite's messages are not translated), or PostgreSQL's lock_not_available
// (55P03, lock_timeout) or query_canceled (57014, statement_timeout). Qt's PostgreSQL driver puts
// the SQLSTATE in parentheses after the server's message, whatever language that is in.
bool busyText(const QString& what)
{
    return what.contains(QLatin1String("database is locked")) || what.contains(QLatin1String("database table is locked")) ||
           what.contains(QLatin1String("(55P03)")) || what.contains(QLatin1String("(57014)"));
}

QString noSerialLeft(const SeriesKey& key)
{
    const SeriesDefinition& def = key.def;
    // A classic series leaves the switch for the general text at the end; the other sources name
    // their own limits, the list its number of values and the counter and random ones their first
    // and last value.
    switch (def.source) {
    case SerialSource::Classic:
        break;
    case SerialSource::List:
        return def.list_count == 0
                   ? QStringLiteral("series %1 has no serial left: its list is empty (serials import)").arg(key.project)
                   : QStringLiteral("series %1 has no serial left: all %2 values of its list used")
                         .arg(key.project)
                         .arg(def.list_count);
    case SerialSource::Counter:
    case SerialSource::Random:
        return QStringLiteral("series %1 has no serial left: %2\u2013%3 used")
            .arg(key.project, series_definition::formOf(def, def.first, key.bytes()),
                 series_definition::formOf(def, def.last, key.bytes()));
    }
    return QStringLiteral("the series %1 has no serial left in its rolling code").arg(key.describe());
}

// Binds the columns that identify a series: product, chip, area, addr, len.
void bindKey(QSqlQuery& q, const SeriesKey& key)
{
    // The product is looked up by productKey(), not by the project name as typed. The order must
    // match the five conditions of the SELECT in seriesRow() and the columns product to len of its
    // INSERT, which both bind through here.
    q.addBindValue(serial_series::productKey(key.project));
    q.addBindValue(key.chip);
    q.addBindValue(key.area);
    q.addBindValue(key.addr);
    q.addBindValue(key.len);
}

QString keyText(const SeriesKey& k)
{
    return QStringLiteral("%1\n%2\n%3\n%4\n%5")
        .arg(serial_series::productKey(k.project), k.chip)
        .arg(k.area)
        .arg(k.addr)
        .arg(k.len);
}

} // namespace

SerialLedger::SerialLedger()
    : m_conn(QStringLiteral("trv_serial_ledger_%1").arg(g_connection_counter.fetch_add(1)))
{
    // Qt SQL builds its table of drivers on first use without a lock. Two threads opening their
    // first connections at once could register its clean-up twice, and the second clean-up then
    // registers itself again and again when the application ends: the process never exits. The
    // table is built once, here, under the lock of a function-local static.
    static const bool drivers_ready = !QSqlDatabase::drivers().isEmpty() || true;
    Q_UNUSED(drivers_ready);
}

SerialLedger::~SerialLedger()
{
    close();
}

bool SerialLedger::fail(QString* error, const QString& what) const
{
    // The result is false in each case, so callers can write `return fail(...)`. The busy flag is
    // set even when no error text is wanted and describes the latest failure. It also picks the
    // wording: with a time-out of 2500 ms the busy text says "2.5 s".
    m_busy = busyText(what);
    if (!error)
        return false;
    if (m_busy) {
        *error = QStringLiteral("the serial store is busy: %1 was held by another station or program for more than "
                                "%2 s (%3); nothing was changed")
                     .arg(m_location.display(), QString::number(m_timeout_ms / 1000.0, 'g', 3), what);
    } else {
        *error = QStringLiteral("serial store %1: %2").arg(m_location.display(), what);
    }
    return false;
}

bool SerialLedger::rollbackFail(QString* error, const QString& what)
{
    // The message is built by the caller before this runs, so the query's error text is already
    // copied when ROLLBACK is sent on the same connection.
    rollback();
    return fail(error, what);
}

void SerialLedger::close()
{
    // The check is on the registered name and not on m_open, because connectAndCheck() registers
    // the connection before it opens it: a connection that failed to open has to be removed as
    // well.
    if (!QSqlDatabase::contains(m_conn))
        return;
    // The kept statements belong to the connection: they go first (a new connection prepares its own).
    m_kept.clear();
    m_pg_kept.reset();
    {
        // The handle lives in a block of its own, since removeDatabase() wants no QSqlDatabase
        // copy of the connection to be left when it is called.
        QSqlDatabase db = QSqlDatabase::database(m_conn, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_conn);
    m_open = false;
}

bool SerialLedger::answers()
{
    // m_open tells that the connection was opened once; the small query tells whether the server
    // or file still answers now. A failure here sets neither an error text nor the busy flag.
    if (!m_open)
        return false;
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    return q.exec(QStringLiteral("SELECT 1"));
}

QStringList SerialLedger::takeNotices()
{
    QStringList out;
    out.swap(m_notices);
    return out;
}

void SerialLedger::noteOnce(const QString& key, const QString& text)
{
    // Two sets decide whether a text is given: the ledger's own, and one shared between ledgers
    // when m_shared_notes is set. The key goes into the own set first, so a repeated note ends
    // here without taking the shared lock. A note another ledger has already given is remembered
    // but not added to the notices.
    if (m_noted.contains(key))
        return;
    m_noted.insert(key);
    if (m_shared_notes) {
        const std::lock_guard<std::mutex> hold(m_shared_notes->mutex);
        if (m_shared_notes->said.contains(key))
            return;
        m_shared_notes->said.insert(key);
    }
    m_notices << text;
}

// Opens the store in steps that depend on each other: the connection and owner number, then the
// tables, then the store's details, and last the reclaiming, which needs both the tables and the
// owner number. The first step that fails ends the chain with its error. Opening again closes the
// former connection, but keeps the owner number for connectAndCheck() to try again.
bool SerialLedger::open(const StoreLocation& location, QString* error)
{
    close();
    m_location = location;
    m_pg = location.kind == StoreLocation::Kind::Postgres;
    m_host = QHostInfo::localHostName();
    m_pid_start = startToken(platform::currentProcessId());
    // A time-out set on the ledger goes before the one of the location, and the latter is raised
    // to at least 1 ms. In PostgreSQL a setting of 0 would mean no time-out at all.
    m_timeout_ms = m_timeout_set_ms > 0 ? m_timeout_set_ms : std::max(1, location.timeout_ms);
    m_busy = false;
    // While this is false begin() leaves out its LOCK TABLE, because the tables may not exist
    // before migrate() has committed.
    m_migrated = false;
    // The connection's objects go out of scope before close() removes it.
    const bool ok = (m_pg || checkFileAccess(error)) && connectAndCheck(error) && migrate(error) &&
                    readStoreInfo(error) && reclaimAbandoned(error);
    if (ok) {
        for (const QString& text : sharingNotices(location))
            noteOnce(QStringLiteral("sharing\n") + text, text);
    }
    // A failure half-way may leave an open connection and, on PostgreSQL, a held owner lock;
    // closing ends both.
    if (!ok)
        close();
    return ok;
}

bool SerialLedger::connectAndCheck(QString* error)
{
    const StoreLocation& location = m_location;
    QSqlDatabase db;
    if (m_pg) {
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
            return fail(error, QStringLiteral("the PostgreSQL driver of Qt SQL is not installed (libqt5sql5-psql)"));
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_conn);
        db.setHostName(location.host);
        db.setPort(location.port);
        db.setUserName(location.user);
        db.setDatabaseName(location.database);
        // No password here: libpq takes it from PGPASSWORD or the password file.
        db.setConnectOptions(QStringLiteral("connect_timeout=5;keepalives=1;keepalives_idle=10;keepalives_interval=5;"
                                            "keepalives_count=3;application_name=trv470x-download-tool"));
    } else {
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
            return fail(error, QStringLiteral("the SQLite driver of Qt SQL is not installed (libqt5sql5-sqlite)"));
        const QFileInfo info(location.path);
        // A path that exists but is no file, such as a folder, is refused before SQLite is asked
        // to open it.
        if (info.exists() && !info.isFile())
            return fail(error, QStringLiteral("not a regular file"));
        // SQLite creates a missing file but not the folders above it, so they are made first.
        if (!QDir().mkpath(info.absolutePath()))
            return fail(error, QStringLiteral("cannot create the folder %1").arg(info.absolutePath()));
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_conn);
        db.setDatabaseName(location.path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(m_timeout_ms));
    }
    if (!db.open())
        return fail(error, QStringLiteral("cannot connect: %1").arg(db.lastError().text()));
    // Set as soon as the connection stands, although the settings below can still fail; open()
    // then calls close(), which resets it.
    m_open = true;
    if (m_pg) {
        // When this helper cannot be used it is dropped, and runKept() goes through QSqlQuery as
        // it does for SQLite.
        m_pg_kept = std::make_unique<PgKept>(db);
        if (!m_pg_kept->usable())
            m_pg_kept.reset();
    }
    QSqlQuery q(db);
    if (!m_pg) {
        // WAL lets readers go on while one process writes; FULL syncs every commit, so a
        // reservation is on disk before its chip is burned and a settle once it is reported.
        // Turning a new store to WAL needs the file to itself: a second process opening the
        // store at that moment is told "locked" at once, without the busy time-out, so it tries
        // again for as long as the time-out would have waited.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timeout_ms);
        for (;;) {
            if (q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) && q.next()
                && q.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0)
                break;
            const QString why = q.lastError().isValid() ? q.lastError().text() : q.value(0).toString();
            q.finish();
            if (std::chrono::steady_clock::now() >= give_up)
                return fail(error, QStringLiteral("cannot use write-ahead logging: %1").arg(why));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        q.finish();
        if (!q.exec(QStringLiteral("PRAGMA synchronous=FULL")))
            return fail(error, QStringLiteral("cannot set the sync mode: %1").arg(q.lastError().text()));
        q.exec(QStringLiteral("PRAGMA foreign_keys=ON"));
    } else {
        // A lock held by another session (a long ACCESS EXCLUSIVE, a station stuck inside its
        // transaction) ends a statement after the time-out instead of letting it wait for ever;
        // so does a statement that runs that long. The commits keep the server's durable default.
        for (const char* setting : {"lock_timeout", "statement_timeout"}) {
            if (!q.exec(QStringLiteral("SET %1 = %2").arg(QLatin1String(setting)).arg(m_timeout_ms)))
                return fail(error, QStringLiteral("cannot set %1: %2").arg(QLatin1String(setting), q.lastError().text()));
        }
        // Opened again on the same store (its connection broke, the server restarted): the same
        // owner number as before, so that this ledger's own open reservation is not taken for
        // that of an owner that is gone; a new number when another session still holds the old
        // one's lock (the old session has not ended yet).
        bool again = false;
        // Locks of this kind belong to the session and end with it. That is what lets other
        // stations tell a live owner from one that is gone: while this session lives, their try
        // for the same number fails.
        if (m_owner_token != 0 && m_owner_store == location.display()) {
            q.prepare(QStringLiteral("SELECT pg_try_advisory_lock(?)"));
            q.addBindValue(m_owner_token);
            again = q.exec() && q.next() && q.value(0).toBool();
            q.finish();
        }
        if (!again) {
            // The mask and the added 1 give a number from 1 to 2^62. It is never 0, which stands
            // for no owner in the serials table.
            m_owner_token = qint64(QRandomGenerator::system()->generate64() & 0x3FFFFFFFFFFFFFFFULL) + 1;
            q.prepare(QStringLiteral("SELECT pg_advisory_lock(?)"));
            q.addBindValue(m_owner_token);
            if (!q.exec())
                return fail(error, QStringLiteral("cannot take the owner lock: %1").arg(q.lastError().text()));
        }
        // The store is remembered with the number, so that the number is tried again on this store
        // and not carried over to another one.
        m_owner_store = location.display();
    }
    return true;
}

// Starts a transaction that the caller must end with commit() or rollback(). On failure none is
// left open, so the caller can simply return.
bool SerialLedger::begin(QString* error)
{
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    // IMMEDIATE: the write lock is taken at once (waiting up to the busy time-out), so two
    // processes never both read the same next serial.
    if (!q.exec(m_pg ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE")))
        return fail(error, QStringLiteral("cannot start a transaction: %1").arg(q.lastError().text()));
    // PostgreSQL: the tables are taken for writing here (the lock every station's writes take
    // anyway; stations do not exclude each other with it), so a table another session holds
    // (a long ACCESS EXCLUSIVE) is met at once and its lock time-out reported as such.
    if (m_pg && m_migrated &&
        !q.exec(QStringLiteral("LOCK TABLE series, serials, records IN ROW EXCLUSIVE MODE")))
        return rollbackFail(error, QStringLiteral("cannot take the tables: %1").arg(q.lastError().text()));
    return true;
}

bool SerialLedger::commit(QString* error)
{
    // The audit row of the action this transaction carries out goes with it.
    if (m_audit_pending) {
        // The flag is cleared before the insert, so the audit row is tried once and cannot be
        // carried into a later transaction. When it cannot be written the whole action is undone:
        // a change is not kept without its audit row.
        m_audit_pending = false;
        if (!insertAudit(m_audit, error)) {
            rollback();
            return false;
        }
    }
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    if (!q.exec(QStringLiteral("COMMIT")))
        return rollbackFail(error, QStringLiteral("cannot commit: %1").arg(q.lastError().text()));
    return true;
}

void SerialLedger::rollback()
{
    // The pending audit row belongs to the action that is being undone. Left pending, it would be
    // written by the next commit() for an action that did not happen.
    m_audit_pending = false;
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    q.exec(QStringLiteral("ROLLBACK"));
}

// Brings the tables to SCHEMA_VERSION in one transaction: the upgrade statements, the steps that
// work on the data and the new version number are committed together. A failure rolls them back,
// so that the store stays at the version it had.
bool SerialLedger::migrate(QString* error)
{
    QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    if (!begin(error))
        return false;
    QSqlQuery q(db);
    if (m_pg) {
        // The lock is held until the transaction ends. A second station waits here and reads the
        // version after the first one is done, so it finds the steps already taken and does not
        // run them twice.
        q.prepare(QStringLiteral("SELECT pg_advisory_xact_lock(?)"));
        q.addBindValue(PG_MIGRATION_LOCK);
        if (!q.exec())
            return rollbackFail(error, q.lastError().text());
        q.finish();
    }
    int version = 0;
    // Three cases: a schema_info table gives the version, a database without tables counts as
    // version 0 and is built from the start, and one with other tables alone is refused, so that a
    // foreign database is not written into.
    if (db.tables().contains(QStringLiteral("schema_info"))) {
        if (!q.exec(QStringLiteral("SELECT version FROM schema_info")) || !q.next())
            return rollbackFail(error, QStringLiteral("cannot read the schema version: %1").arg(q.lastError().text()));
        version = q.value(0).toInt();
        q.finish();
    } else if (!db.tables().isEmpty())
        return rollbackFail(error, QStringLiteral("the database holds other tables and no serial store"));
    if (version > SCHEMA_VERSION) {
        return rollbackFail(error, QStringLiteral("its schema version %1 is newer than this tool knows (%2); "
                                          "use a newer version of the tool with this store")
                               .arg(version)
                               .arg(SCHEMA_VERSION));
    }
    // Each round takes the store from v to v + 1. A store at version 2 first runs the statements
    // of step 2, then joinSeriesOfOneIdentity(), and goes on with step 3.
    for (int v = version; v < SCHEMA_VERSION; ++v) {
        for (const QString& statement : ledger_schema::upgradeStatements(v, m_pg)) {
            if (!q.exec(statement))
                return rollbackFail(error, QStringLiteral("cannot bring the schema from version %1 forward: %2").arg(v).arg(q.lastError().text()));
        }
        // These two work on the rows and need the tables as the statements of the same step have
        // left them. They set the error themselves but leave the transaction open, hence the
        // rollback here.
        if ((v == 2 && !joinSeriesOfOneIdentity(error)) || (v == 5 && !countAllRows(error))) {
            rollback();
            return false;
        }
    }
    // Also the write check of every open: a store that cannot be written refuses here, before
    // any chip is touched.
    q.prepare(QStringLiteral("UPDATE schema_info SET version = ?"));
    q.addBindValue(SCHEMA_VERSION);
    if (!q.exec())
        return rollbackFail(error, QStringLiteral("cannot be written: %1").arg(q.lastError().text()));
    q.finish();
    // Set from the result of the commit: from here on begin() may lock the tables, because they
    // are sure to exist.
    m_migrated = commit(error);
    return m_migrated;
}

// Finds reservations whose burning process is gone and marks them uncertain, with a record row for
// each. Whether the chip got the serial cannot be known, so the serial is not made free. Marks,
// records and counts share one transaction: an error in one undoes the whole run and makes open()
// fail.
bool SerialLedger::reclaimAbandoned(QString* error)
{
    QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    if (!begin(error))
        return false;
    struct Open {
        qint64 series_id;
        QString serial;
        QString station, programmer, op, host;
        qint64 pid, owner, pid_start;
        int mode;
        qint64 pg_crc;
        QString project, chip;
        SeriesKey key;
    };
    // The rows are read into a list and the query is closed before the loop below settles them, so
    // no cursor is open on the table that is being changed.
    QList<Open> open_rows;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        q.prepare(QStringLiteral("SELECT s.series_id, s.serial, s.station, s.programmer, s.operator, s.host, s.pid, s.owner, "
                                 "s.mode, s.pg_crc, r.project, r.chip, r.len, r.unit_bytes, s.pid_start FROM serials s "
                                 "JOIN series r ON r.id = s.series_id WHERE s.state = ?"));
        q.addBindValue(STATE_RESERVED);
        if (!q.exec())
            return rollbackFail(error, q.lastError().text());
        while (q.next()) {
            Open o;
            o.series_id = q.value(0).toLongLong();
            o.serial = q.value(1).toString();
            o.station = q.value(2).toString();
            o.programmer = q.value(3).toString();
            o.op = q.value(4).toString();
            o.host = q.value(5).toString();
            o.pid = q.value(6).toLongLong();
            o.owner = q.value(7).toLongLong();
            o.mode = q.value(8).toInt();
            o.pg_crc = q.value(9).toLongLong();
            o.project = q.value(10).toString();
            o.chip = q.value(11).toString();
            o.key.len = q.value(12).toLongLong();
            o.key.unit_bytes = q.value(13).toInt();
            o.pid_start = q.value(14).toLongLong();
            open_rows << o;
        }
    }
    int reclaimed = 0;
    for (const Open& o : open_rows) {
        bool gone = false;
        if (m_pg) {
            // A reservation under this ledger's own number is still its own, as after a reconnect,
            // and is left alone. This must be asked before the lock is tried: a session can take a
            // lock it already holds once more, so the try would succeed and the own reservation
            // would look abandoned. Owner 0 names nobody and counts as gone.
            if (o.owner == m_owner_token || o.owner == 0) {
                gone = o.owner == 0;
            } else {
                QSqlQuery q(db);
                q.prepare(QStringLiteral("SELECT pg_try_advisory_lock(?)"));
                q.addBindValue(o.owner);
                // Getting the lock shows that no session holds it, so the owner has ended. It is
                // given back at once; kept, it would make the dead owner look alive to other
                // stations for as long as this session lasts.
                if (q.exec() && q.next() && q.value(0).toBool()) {
                    gone = true;
                    QSqlQuery u(db);
                    u.prepare(QStringLiteral("SELECT pg_advisory_unlock(?)"));
                    u.addBindValue(o.owner);
                    u.exec();
                }
            }
        } else {
            // Another machine's process cannot be asked; its reservations wait for its own host.
            // A process of the same id that started later is another one.
            gone = o.host == m_host &&
                   (!platform::processAlive(o.pid) || (o.pid_start != 0 && startToken(o.pid) != o.pid_start));
        }
        if (!gone)
            continue;
        // The settle matches a row that is still reserved and no other. When someone else settled
        // it after the list was read, no row changes, and the check below skips it, so a burn does
        // not get a second record.
        QSqlQuery u(db);
        if (!settleSerial(u, o.series_id, o.serial, SerialOutcome::Uncertain))
            return rollbackFail(error, u.lastError().text());
        if (u.numRowsAffected() != 1)
            continue;
        quint64 value = 0;
        serial_series::fromStoreText(o.serial, &value);
        UnitRecord row;
        row.time = QDateTime::currentDateTimeUtc();
        row.station = o.station;
        row.programmer = o.programmer;
        row.op = o.op;
        row.project = o.project;
        row.chip = o.chip;
        row.mode = o.mode;
        row.pg_crc = quint32(o.pg_crc);
        // The key holds just the len and unit_bytes read from the series row; they are set so that
        // text() can write the number as the rolling code's bytes.
        row.roll_data = o.key.text(value);
        row.result = UnitResult::Uncertain;
        row.reason = QStringLiteral("the burning process ended during the burn");
        // No place for site_cycles is passed, so this row gets NULL there and the programmer's
        // chip count stays as it is.
        if (!insertRecord(row, o.series_id, o.serial, error)) {
            rollback();
            return false;
        }
        ++reclaimed;
        m_notices << QStringLiteral("Serial %1 of %2 was reserved by a burn that never ended (station %3, process %4); "
                                    "it is marked uncertain and will not be given out again")
                         .arg(row.roll_data, o.project, o.station)
                         .arg(o.pid);
    }
    return commit(error);
}

// Reads a series into `state`, with the store's definition and the lowest free serial. With
// `create` a missing series is made and its step is brought up to date, which needs a transaction
// around the call; without it nothing is written and id 0 means there is no such series. On
// failure the transaction is left for the caller to roll back.
bool SerialLedger::seriesRow(const SeriesKey& key, bool create, SeriesState* state, QString* error)
{
    QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    QSqlQuery q(db);
    // FOR UPDATE holds the series row until the transaction ends, so two stations cannot read the
    // same next_serial and both use it. SQLite needs no such clause, as BEGIN IMMEDIATE already
    // keeps other writers out.
    const QString select = QStringLiteral("SELECT id, next_serial, step FROM series WHERE product = ? AND chip = ? "
                                          "AND area = ? AND addr = ? AND len = ?") +
                           (m_pg && create ? QStringLiteral(" FOR UPDATE") : QString());
    q.prepare(select);
    bindKey(q, key);
    if (!q.exec())
        return fail(error, q.lastError().text());
    bool found = q.next();
    if (!found) {
        q.finish();
        // A new series must not share words with another series of the product.
        if (!refuseOverlap(key, create, error))
            return false;
        if (create) {
            // Another station may insert the same series between the SELECT and this statement.
            // The conflict is then ignored, and the second SELECT finds the row whoever made it
            // and, on PostgreSQL, locks it.
            q.prepare(QStringLiteral("INSERT INTO series (project, product, chip, area, addr, len, step, unit_bytes) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING"));
            q.addBindValue(key.project);
            bindKey(q, key);
            q.addBindValue(key.step);
            q.addBindValue(key.unit_bytes);
            if (!q.exec())
                return fail(error, q.lastError().text());
            q.finish();
            q.prepare(select);
            bindKey(q, key);
            if (!q.exec())
                return fail(error, q.lastError().text());
            found = q.next();
        }
    }
    *state = SeriesState();
    state->key = key;
    if (!found)
        return true;  // id 0: not there
    state->id = q.value(0).toLongLong();
    const QVariant next = q.value(1);
    const qint64 step = q.value(2).toLongLong();
    q.finish();
    // From here state->key is the caller's key with the store's definition in it. Callers that
    // decide by the definition must use this key and not the one they passed in.
    if (!readDefinition(state->id, &state->key.def, error))
        return false;
    // The step is the series' attribute: the file burning now sets it.
    if (create && step != key.step) {
        q.prepare(QStringLiteral("UPDATE series SET step = ? WHERE id = ?"));
        q.addBindValue(key.step);
        q.addBindValue(state->id);
        if (!q.exec())
            return fail(error, q.lastError().text());
        q.finish();
    }
    if (!next.isNull()) {
        state->started = true;
        // A next_serial that cannot be read is treated like the END mark. The series then stops
        // instead of starting again at a serial that may have been used.
        state->exhausted = next.toString() == EXHAUSTED || !serial_series::fromStoreText(next.toString(), &state->next);
    }
    // The lowest free serial is found by ordering the stored texts, so storeText() must give texts
    // that sort as the numbers do. The queries with serial >= ? and MAX(serial) rest on the same
    // rule.
    QList<QVariantList> free;
    QString what;
    if (!runKept(QStringLiteral("SELECT serial FROM serials WHERE series_id = ? AND state = ? ORDER BY serial LIMIT 1"),
                 {state->id, STATE_FREE}, &free, &what))
        return fail(error, what);
    if (!free.isEmpty())
        state->has_free = serial_series::fromStoreText(free[0].value(0).toString(), &state->lowest_free);
    return true;
}

// On success the transaction is left open with the series present and, on PostgreSQL, its row
// locked; the caller goes on and ends it. On failure nothing is left open.
bool SerialLedger::beginSeries(const SeriesKey& key, SeriesState* state, QString* error)
{
    // Before each reservation: a station never writes on into a store file that is gone.
    if (!storeFileHeld(error))
        return false;
    if (!begin(error))
        return false;
    if (!seriesRow(key, true, state, error)) {
        rollback();
        return false;
    }
    if (state->id == 0)
        return rollbackFail(error, QStringLiteral("cannot create the series"));
    // True when the store has neither a next serial nor a free one for this series, so the
    // reservation to come is its first here. noteFirstInStore() reads it later.
    m_first_in_store = !state->started && !state->has_free;
    return true;
}

bool SerialLedger::setNextSerial(qint64 series_id, const QString& next, QString* error)
{
    QString what;
    // On failure this rolls back by itself, so callers just return. seriesRow(), nextFresh(),
    // firstUntaken() and insertRecord() differ: they leave the rollback to the caller.
    if (!runKept(QStringLiteral("UPDATE series SET next_serial = ? WHERE id = ?"), {next, series_id}, nullptr, &what))
        return rollbackFail(error, what);
    return true;
}

QVariantList SerialLedger::ownerValues(const LedgerOwner& owner, const UnitRecord& burn, bool owned,
                                      const QString& since) const
{
    // The order is fixed by three users: the INSERT in insertSerial(), the UPDATE in reserve() and
    // the last ten arguments of trv_reserve(). A value added or moved here has to be changed in
    // all of them. With `owned` false the pid, its start token and the owner number are 0, so that
    // no process is named as the holder.
    return {text(owner.station),
            text(owner.programmer),
            text(owner.op),
            text(m_host),
            owned ? qint64(platform::currentProcessId()) : qint64(0),
            owned ? m_pid_start : qint64(0),
            owned ? m_owner_token : qint64(0),
            burn.mode,
            qint64(burn.pg_crc),
            since};
}

void SerialLedger::bindOwner(QSqlQuery& q, const LedgerOwner& owner, const UnitRecord& burn, bool owned,
                             const QString& since) const
{
    for (const QVariant& v : ownerValues(owner, burn, owned, since))
        q.addBindValue(v);
}

bool SerialLedger::insertSerial(QSqlQuery& q, qint64 series_id, quint64 value, const QString& serial_state,
                                const LedgerOwner& owner, const UnitRecord& burn, bool owned, const QString& since)
{
    // Three values are bound here and ten by bindOwner(), in the order of the columns. On failure
    // the reason stays in `q`, where the caller reads it.
    q.prepare(QStringLiteral("INSERT INTO serials (series_id, serial, state, station, programmer, operator, host, pid, "
                             "pid_start, owner, mode, pg_crc, since) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    q.addBindValue(series_id);
    q.addBindValue(serial_series::storeText(value));
    q.addBindValue(serial_state);
    bindOwner(q, owner, burn, owned, since);
    return q.exec();
}

bool SerialLedger::settleSerial(QSqlQuery& q, qint64 series_id, const QString& serial, SerialOutcome outcome)
{
    // The result tells whether the statement ran, not whether a row matched; a caller that needs
    // to know asks numRowsAffected(), as reclaimAbandoned() does.
    const Write w = settleWrite(series_id, serial, outcome);
    q.prepare(w.sql);
    for (const QVariant& v : w.binds)
        q.addBindValue(v);
    return q.exec();
}

// Builds the UPDATE that ends a reservation. The condition on the old state keeps a row that was
// settled otherwise from being overwritten. For Released it reads SET state = ?, owner = 0, pid =
// 0 WHERE series_id = ? AND serial = ? AND state = ?, with the values free, the series, the serial
// and reserved.
SerialLedger::Write SerialLedger::settleWrite(qint64 series_id, const QString& serial, SerialOutcome outcome)
{
    QString to = STATE_USED;
    QString also;
    QString from = QStringLiteral("state = ?");
    switch (outcome) {
    case SerialOutcome::Used:
        // Also from uncertain: a connection that broke during the burn may have let another
        // station mark the reservation uncertain; the chip is known to hold it now.
        from = QStringLiteral("state IN (?, ?)");
        break;
    case SerialOutcome::Released:
        to = STATE_FREE;
        also = QStringLiteral(", owner = 0, pid = 0");
        break;
    case SerialOutcome::Uncertain:
        to = STATE_UNCERTAIN;
        break;
    }
    Write w{QStringLiteral("UPDATE serials SET state = ?%1 WHERE series_id = ? AND serial = ? AND %2").arg(also, from),
            {to, series_id, serial, STATE_RESERVED}};
    // This fills the second place of state IN (?, ?), the last placeholder of the statement, so it
    // has to be appended after STATE_RESERVED.
    if (outcome == SerialOutcome::Used)
        w.binds << STATE_UNCERTAIN;
    return w;
}

// Picks the number a fresh serial would start from without looking at single rows; firstUntaken()
// or pastHeldSerials() must still move it past what is taken. It writes nothing to the store and
// leaves an open transaction to the caller.
bool SerialLedger::nextFresh(const SeriesState& state, const SeriesKey& key, quint64 project_value, quint64* value,
                             QString* error)
{
    if (key.def.defined()) {
        // The store's definition decides where the series stands; the project's rolling code
        // only shows it.
        if (state.exhausted)
            return fail(error, noSerialLeft(key));
        *value = state.started ? std::max(state.next, key.lowest()) : key.lowest();
        // An empty list is refused on its own, before its highest value is asked for. For the
        // other series a value above the highest one means that the range is used up.
        if ((key.def.source == SerialSource::List && key.def.list_count <= 0) || *value > key.highest())
            return fail(error, noSerialLeft(key));
        return true;
    }
    if (!state.started) {
        *value = project_value;
        return true;
    }
    if (state.exhausted)
        return fail(error, noSerialLeft(key));
    // With a stored next serial of 105, a project at 100 goes on at 105 and a note is given, while
    // a project at 200 goes on at 200. The series does not go back here.
    if (project_value < state.next) {
        noteBelow(key, project_value, state.next);
        *value = state.next;
    } else {
        *value = project_value;  // a forward jump leaves the serials in between unused
    }
    return true;
}

void SerialLedger::noteBelow(const SeriesKey& key, quint64 project_value, quint64 next)
{
    // The text ends in "below" so that this note has a key apart from other notes on the same
    // series; it is given once for a series, not at each burn.
    noteOnce(keyText(key) + QStringLiteral("\nbelow"),
             QStringLiteral("The project's rolling code %1 is below what the serial store has used for %2; "
                            "serials continue at %3")
                 .arg(key.text(project_value), key.project, key.text(next)));
}

// Shows what reserve() would give out, in the same order: the lowest free serial, then a fresh one
// past the taken ones. Nothing is held by it, so another station may take that serial before this
// one reserves.
bool SerialLedger::peekNext(const SeriesKey& key, quint64 project_value, quint64* next, QString* error)
{
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    SeriesState state;
    if (!seriesRow(key, false, &state, error))
        return false;
    if (state.has_free) {
        *next = state.lowest_free;
        return true;
    }
    quint64 fresh = 0;
    if (state.key.def.defined()) {
        if (!nextFresh(state, state.key, project_value, &fresh, error))
            return false;
        return firstUntaken(state.id, state.key, fresh, next, error);
    }
    if (state.exhausted)
        return fail(error, noSerialLeft(key));
    // The same choice as in nextFresh(), but without its note about a project that is below the
    // store. A series without a row or a next serial starts at the project's value.
    fresh = state.id != 0 && state.started && project_value < state.next ? state.next : project_value;
    // What reserve() passes over is not shown either.
    if (state.id == 0) {
        *next = fresh;
        return true;
    }
    return firstUntaken(state.id, key, fresh, next, error);
}

bool SerialLedger::firstUntaken(qint64 series_id, const SeriesKey& key, quint64 value, quint64* out, QString* error)
{
    // Serials that already have a row (an offline block, an open reservation kept over a
    // reset) are passed over, and so is a serial a programmer holds for its own burns (it has
    // no row of its own).
    for (int skipped = 0;; ++skipped) {
        const QString serial = serial_series::storeText(value);
        QList<QVariantList> rows;
        QString what;
        // A programmer's block runs from first_serial up to but not including end_serial: with 100
        // and 110 it covers 100 to 109, and 110 can be given out. One row from either half of the
        // UNION is enough to call the serial taken.
        if (!runKept(QStringLiteral("SELECT 1 FROM serials WHERE series_id = ? AND serial = ? UNION ALL SELECT 1 FROM "
                                    "programmer_blocks WHERE series_id = ? AND first_serial <= ? AND end_serial > ?"),
                     {series_id, serial, series_id, serial, serial}, &rows, &what))
            return fail(error, what);
        const bool taken = !rows.isEmpty();
        if (!taken) {
            *out = value;
            return true;
        }
        // Ends the search at the end of the series or after MAX_SKIP steps. Each step costs a
        // query inside the caller's transaction, so an endless run of taken serials would keep
        // other stations waiting.
        if (skipped >= MAX_SKIP || !key.next(value, &value))
            return fail(error, noSerialLeft(key));
    }
}

// Takes a serial for one burn and stores it as reserved under this process before the chip is
// touched. A free serial is used first, else a fresh one, and next_serial moves on with it. If the
// process dies after this, the committed row remains and reclaimAbandoned() finds it.
bool SerialLedger::reserve(const SeriesKey& project_key, quint64 project_value, const LedgerOwner& owner,
                           const UnitRecord& burn, Reservation* out, QString* error)
{
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    if (project_value > project_key.maxValue())
        return fail(error, QStringLiteral("the rolling code does not fit its width"));
    // PostgreSQL can do the common case in a single call. When that call reports the series as not
    // its own to handle, nothing has been decided and the general way below runs.
    if (m_pg) {
        bool handled = false;
        const bool reserved = reserveOnServer(project_key, project_value, owner, burn, out, &handled, error);
        if (handled)
            return reserved;
    }
    SeriesState state;
    if (!beginSeries(project_key, &state, error))
        return false;
    const SeriesKey& key = state.key;  // with the store's definition
    QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    QSqlQuery q(db);
    const QString since = timeText(QDateTime::currentDateTimeUtc());
    quint64 value = 0;
    // A given-back serial is reused in its own row, so next_serial is not touched. The row must
    // still be free when it is updated, and exactly one row has to change; otherwise the
    // reservation is refused.
    if (state.has_free) {
        value = state.lowest_free;
        q.prepare(QStringLiteral("UPDATE serials SET state = ?, station = ?, programmer = ?, operator = ?, host = ?, pid = ?, "
                                 "pid_start = ?, owner = ?, mode = ?, pg_crc = ?, since = ? WHERE series_id = ? AND serial = ? "
                                 "AND state = ?"));
        q.addBindValue(STATE_RESERVED);
        bindOwner(q, owner, burn, true, since);
        q.addBindValue(state.id);
        q.addBindValue(serial_series::storeText(value));
        q.addBindValue(STATE_FREE);
        if (!q.exec() || q.numRowsAffected() != 1)
            return rollbackFail(error, QStringLiteral("cannot reserve a given-back serial: %1").arg(q.lastError().text()));
    } else {
        if (!nextFresh(state, key, project_value, &value, error)) {
            rollback();
            return false;
        }
        if (!firstUntaken(state.id, key, value, &value, error)) {
            rollback();
            return false;
        }
        if (!insertSerial(q, state.id, value, STATE_RESERVED, owner, burn, true, since))
            return rollbackFail(error, QStringLiteral("cannot reserve a serial: %1").arg(q.lastError().text()));
        quint64 after = 0;
        // next_serial is set to the value after the one just taken, not the one after the old
        // next_serial, so a forward jump is kept. When next() finds no further value the END mark
        // is stored, and later calls for a fresh serial fail. A failed setNextSerial() has already
        // rolled back.
        if (!setNextSerial(state.id, key.next(value, &after) ? serial_series::storeText(after) : EXHAUSTED, error))
            return false;
    }
    q.finish();
    quint64 serial = value;
    // Asked inside the transaction, so that a failure here also takes back the reservation and no
    // serial stays reserved for a burn that will not start.
    if (!serialOf(state, value, &serial, error)) {
        rollback();
        return false;
    }
    if (!commit(error))
        return false;
    // The result is filled in after the commit: a caller is not given a serial that is not yet
    // stored as reserved.
    out->has_serial = true;
    out->series_id = state.id;
    out->value = value;
    out->serial = serial;
    out->def = key.def;
    noteLowRemaining(state);
    return true;
}

QString SerialLedger::recordTime(const UnitRecord& row)
{
    // Callers take this text once and pass it on, so that the record and its counters carry the
    // same time even when the row has none and the clock is used.
    return timeText(row.time.isValid() ? row.time : QDateTime::currentDateTimeUtc());
}

SerialLedger::Write SerialLedger::recordWrite(const UnitRecord& row, qint64 series_id, const QString& serial,
                                              const QString& time, bool counts_cycle)
{
    // The programmer's count as it stood before this statement, and this chip: in one PostgreSQL
    // statement every part sees the rows as they were before it, and on SQLite this write runs
    // before cycleWrite().
    const QString cycles = counts_cycle ? QStringLiteral("COALESCE((SELECT cycles FROM programmer_cycles WHERE "
                                                         "programmer = ?), 0) + 1")
                                        : QStringLiteral("?");
    // There are 25 columns and 25 values. Both forms of site_cycles hold one placeholder, so the
    // last value is the programmer's name when the chip is counted and NULL when it is not. A
    // programmer at 41 gets 42 in this row, and one without a count gets 1. A series id of 0 and
    // an empty serial are stored as NULL.
    Write w{QStringLiteral("INSERT INTO records (time, station, programmer, programmer_path, operator, project, chip, "
                           "mode, pg_crc, roll_data, series_id, serial, result, reason, seconds, serial_form, tool_version, "
                           "firmware, chip_id, job, work_order, lot, serial_text, data_sha256, site_cycles) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, %1)")
                .arg(cycles),
            {time, text(row.station),
             text(row.programmer), text(row.programmer_path), text(row.op), text(row.project), text(row.chip), row.mode,
             qint64(row.pg_crc), text(row.roll_data), series_id != 0 ? QVariant(series_id) : QVariant(QVariant::LongLong),
             serial.isEmpty() ? QVariant(QVariant::String) : QVariant(serial), unitResultWord(row.result),
             text(row.reason), row.seconds, text(row.serial_form), text(row.tool_version), text(row.firmware), text(row.chip_id), text(row.job),
             text(row.work_order), text(row.lot), text(row.serial_text), text(row.data_sha256),
             counts_cycle ? QVariant(text(row.programmer)) : QVariant(QVariant::LongLong)}};
    // Names the column for the caller to read back; the RETURNING clause itself is added where the
    // statement is run.
    if (counts_cycle)
        w.returning = QStringLiteral("site_cycles");
    return w;
}

// The first chip of a programmer makes the row with 1 and later ones add 1 to it. If this ran
// before the record's INSERT on SQLite, that row would count its chip twice: 43 instead of 42
// after 41.
SerialLedger::Write SerialLedger::cycleWrite(const UnitRecord& row)
{
    return {QStringLiteral("INSERT INTO programmer_cycles (programmer, cycles) VALUES (?, 1) "
                           "ON CONFLICT (programmer) DO UPDATE SET cycles = programmer_cycles.cycles + 1"),
            {text(row.programmer)}};
}

// Writes a record and its counts inside the caller's transaction, which the caller must roll back
// on failure. The pointer `site_cycles` is also the switch: given, the chip is counted for its
// programmer and the new number is handed back; null, it is not counted.
bool SerialLedger::insertRecord(const UnitRecord& row, qint64 series_id, const QString& serial, QString* error,
                                qint64* site_cycles)
{
    const QString time = recordTime(row);
    const bool counts = site_cycles != nullptr;
    const Write w = recordWrite(row, series_id, serial, time, counts);
    QString what;
    QList<QVariantList> rows;
    if (!runKept(counts ? w.sql + QStringLiteral(" RETURNING ") + w.returning : w.sql, w.binds, &rows, &what))
        return fail(error, QStringLiteral("cannot write the record: %1").arg(what));
    if (counts) {
        *site_cycles = rows.value(0).value(0).toLongLong();
        const Write c = cycleWrite(row);
        if (!runKept(c.sql, c.binds, nullptr, &what))
            return fail(error, QStringLiteral("cannot count the programmer's chips: %1").arg(what));
    }
    return countRecord(row, series_id, time, error);
}

// Runs one statement, preparing it the first time and using it again after that. The SQL text is
// the key under which it is kept, so values belong in `binds`: written into the text, each new
// value would leave another prepared statement in m_kept until close().
bool SerialLedger::runKept(const QString& sql, const QVariantList& binds, QList<QVariantList>* rows, QString* what)
{
    if (m_pg_kept)
        return m_pg_kept->run(sql, binds, rows, what);
    auto it = m_kept.find(sql);
    if (it == m_kept.end()) {
        auto q = std::make_unique<QSqlQuery>(QSqlDatabase::database(m_conn, false));
        q->setForwardOnly(true);
        if (!q->prepare(sql)) {
            *what = q->lastError().text();
            return false;
        }
        it = m_kept.emplace(sql, std::move(q)).first;
    }
    QSqlQuery& q = *it->second;
    for (int i = 0; i < binds.size(); ++i)
        q.bindValue(i, binds[i]);
    if (!q.exec()) {
        *what = q.lastError().text();
        // finish() resets the statement here and at the end. A SELECT left unfinished would keep
        // its read lock in SQLite between calls, and the kept statement could not simply be run
        // again.
        q.finish();
        return false;
    }
    // `rows` may be null for a statement whose answer is not wanted. They are copied out, so the
    // result stays usable after the statement is finished and run again.
    if (rows) {
        rows->clear();
        while (q.next()) {
            QVariantList row;
            for (int c = 0; c < q.record().count(); ++c)
                row << q.value(c);
            *rows << row;
        }
    }
    q.finish();
    return true;
}

// Runs the writes so that they take effect together or not at all, and hands back the value of the
// first one that names a returning column. `doing` is put before the reason in the error text. It
// must not be called inside an open transaction, since the SQLite way begins its own.
bool SerialLedger::writeTogether(const QList<Write>& writes, const QString& doing, QString* error, QVariant* returned)
{
    QString what;
    QList<QVariantList> rows;
    // The one write whose value is handed back, and where it is in the result's row.
    int returning = -1;
    for (int i = 0; i < writes.size() && returning < 0; ++i)
        if (!writes[i].returning.isEmpty())
            returning = i;
    if (m_pg) {
        // Each write a part of one statement, which the server commits as a whole: the rows it
        // takes are locked for that one round trip only.
        Write all = writes.value(0);
        // Two writes become WITH w0 AS (UPDATE ... RETURNING 1), w1 AS (INSERT ... RETURNING
        // site_cycles) SELECT (SELECT count(*) FROM w0), (SELECT site_cycles FROM w1). The parts
        // do not see each other's changes, and PostgreSQL does not support changing one row twice
        // in a statement, so the writes have to touch different rows.
        if (writes.size() > 1) {
            QStringList parts, counts;
            all.binds.clear();
            for (int i = 0; i < writes.size(); ++i) {
                const QString name = QStringLiteral("w%1").arg(i);
                const QString back = i == returning ? writes[i].returning : QStringLiteral("1");
                parts << name + QStringLiteral(" AS (") + writes[i].sql + QStringLiteral(" RETURNING ") + back +
                             QLatin1Char(')');
                counts << (i == returning ? QStringLiteral("(SELECT ") + back + QStringLiteral(" FROM ") + name + QLatin1Char(')')
                                          : QStringLiteral("(SELECT count(*) FROM ") + name + QLatin1Char(')'));
                // Placeholders are filled by position over the whole statement, so the values are
                // joined in the same order as the parts.
                all.binds << writes[i].binds;
            }
            all.sql = QStringLiteral("WITH ") + parts.join(QStringLiteral(", ")) + QStringLiteral(" SELECT ") +
                      counts.join(QStringLiteral(", "));
        } else if (returning == 0) {
            all.sql += QStringLiteral(" RETURNING ") + all.returning;
        }
        if (!runKept(all.sql, all.binds, &rows, &what))
            return fail(error, doing + QStringLiteral(": ") + what);
        // The joined statement answers with one row that has a column for each write, so the value
        // stands at the index of its write. A single write with RETURNING has that one column
        // alone.
        if (returned && returning >= 0)
            *returned = rows.value(0).value(writes.size() > 1 ? returning : 0);
        return true;
    }
    // SQLite runs the writes one after the other in a transaction, so here a later write does see
    // the earlier ones. The order in the list matters for this way.
    if (!begin(error))
        return false;
    for (int i = 0; i < writes.size(); ++i) {
        const Write& w = writes[i];
        const bool back = i == returning;
        if (!runKept(back ? w.sql + QStringLiteral(" RETURNING ") + w.returning : w.sql, w.binds, back ? &rows : nullptr,
                     &what))
            return rollbackFail(error, doing + QStringLiteral(": ") + what);
        if (back && returned)
            *returned = rows.value(0).value(0);
    }
    return commit(error);
}

// Lists what one finished burn changes: the reserved row if there is one, the record, the
// programmer's count and the counters. The record has to stand before cycleWrite(), because its
// site_cycles is worked out from the count as it was before this chip.
QList<SerialLedger::Write> SerialLedger::settleWrites(const Reservation& reservation, SerialOutcome outcome,
                                                      const UnitRecord& row) const
{
    QList<Write> writes;
    // Without a reserved serial the text stays empty and the series id is 0, which recordWrite()
    // turns into NULL in both columns.
    const QString serial = reservation.has_serial ? serial_series::storeText(reservation.value) : QString();
    if (reservation.has_serial)
        writes << settleWrite(reservation.series_id, serial, outcome);
    const qint64 series_id = reservation.has_serial ? reservation.series_id : 0;
    const QString time = recordTime(row);
    writes << recordWrite(row, series_id, serial, time, true);
    writes << cycleWrite(row);
    writes << counterWrites(row, series_id, time);
    return writes;
}

// Ends a burn: the serial's outcome and the unit's record are stored together, so a used serial
// does not lack its record after a crash. The chip count is handed back only on success and only
// to a caller that asks for it.
bool SerialLedger::finish(const Reservation& reservation, SerialOutcome outcome, const UnitRecord& row, QString* error,
                          qint64* site_cycles)
{
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    const QString doing = reservation.has_serial ? QStringLiteral("cannot settle serial %1 and write its record").arg(row.roll_data)
                                                 : QStringLiteral("cannot write the record");
    QVariant cycles;
    if (!writeTogether(settleWrites(reservation, outcome, row), doing, error, &cycles))
        return false;
    if (site_cycles)
        *site_cycles = cycles.toLongLong();
    return true;
}

// Tries to reserve through a function in the database, with one round trip instead of a
// transaction of several. `handled` tells the caller whether the answer stands: when it is false
// the general way has to run, and when it is true the return value is the result, be it a success
// or an error.
bool SerialLedger::reserveOnServer(const SeriesKey& key, quint64 project_value, const LedgerOwner& owner,
                                   const UnitRecord& burn, Reservation* out, bool* handled, QString* error)
{
    *handled = false;
    // The function works on signed 64-bit numbers.
    if (key.maxValue() >= (quint64(1) << 63))
        return false;
    // Eight values here and ten from ownerValues() make the 18 arguments of trv_reserve(), in the
    // order of its parameters.
    QVariantList binds{serial_series::productKey(key.project), key.chip, key.area, key.addr, key.len, key.step,
                       serial_series::storeText(project_value), serial_series::storeText(key.maxValue())};
    binds << ownerValues(owner, burn, true, timeText(QDateTime::currentDateTimeUtc()));
    QList<QVariantList> rows;
    QString what;
    // An error of the call counts as handled, so that reserve() reports it, a time-out for
    // instance, instead of trying the general way after it.
    if (!runKept(QStringLiteral("SELECT r_series, r_serial, r_kind FROM trv_reserve(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                                "?, ?, ?, ?, ?, ?)"),
                 binds, &rows, &what)) {
        *handled = true;
        return fail(error, QStringLiteral("cannot reserve a serial: %1").arg(what));
    }
    // An answer of another shape than one row with three columns leaves the kind empty and ends in
    // the error below, instead of being taken for a serial.
    const bool read = !rows.isEmpty() && rows[0].size() == 3;
    const qint64 series_id = read ? rows[0][0].toLongLong() : 0;
    const QString serial = read ? rows[0][1].toString() : QString();
    const QString kind = read ? rows[0][2].toString() : QString();
    if (kind == QLatin1String("general"))
        return false;
    quint64 value = 0;
    *handled = true;
    if (!read || !serial_series::fromStoreText(serial, &value))
        return fail(error, QStringLiteral("cannot reserve a serial: the store answered %1").arg(kind));
    // The function has already passed over the serials used before; the note tells the operator
    // why the number differs from the project's.
    if (kind == QLatin1String("below"))
        noteBelow(key, project_value, value);
    m_first_in_store = kind == QLatin1String("first");
    out->has_serial = true;
    out->series_id = series_id;
    out->value = value;
    out->serial = value;  // a classic series: the function leaves a defined one to the ledger
    out->no_unit_data = true;  // and one with data of single units
    return true;
}

bool SerialLedger::addRecord(const UnitRecord& row, QString* error)
{
    // No serial is reserved here, so the outcome passed has no effect: settleWrites() looks at it
    // only when the reservation has a serial.
    return finish(Reservation(), SerialOutcome::Used, row, error);
}

bool SerialLedger::freshBlockStart(const SeriesState& state, const SeriesKey& key, quint64 project_value,
                                   quint64* start, QString* error)
{
    // A block is consecutive: it starts at the next fresh serial (given-back ones stay for the
    // computer's burns), past any serial that already has a row.
    return nextFresh(state, key, project_value, start, error) && pastHeldSerials(state, key, start, error);
}

// Moves `start` above the highest row and then above the programmers' blocks. Gaps are not looked
// for, since a block needs an unbroken run: with rows at 100 to 104 and at 120, a start at 100
// moves past 120 and not to 105. When neither is found `start` stays as it is.
bool SerialLedger::pastHeldSerials(const SeriesState& state, const SeriesKey& key, quint64* start, QString* error)
{
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    q.prepare(QStringLiteral("SELECT MAX(serial) FROM serials WHERE series_id = ? AND serial >= ?"));
    q.addBindValue(state.id);
    q.addBindValue(serial_series::storeText(*start));
    if (!q.exec())
        return fail(error, q.lastError().text());
    if (q.next() && !q.value(0).isNull()) {
        quint64 highest = 0;
        if (!serial_series::fromStoreText(q.value(0).toString(), &highest) || !key.next(highest, start))
            return fail(error, noSerialLeft(key));
    }
    // and past the blocks programmers hold above it.
    q.prepare(QStringLiteral("SELECT MAX(end_serial) FROM programmer_blocks WHERE series_id = ? AND end_serial > ?"));
    q.addBindValue(state.id);
    q.addBindValue(serial_series::storeText(*start));
    if (!q.exec())
        return fail(error, q.lastError().text());
    // end_serial is the first serial after the block, so it is taken as it is, without next(): a
    // block that ends at 130 lets the new one start at 130.
    if (q.next() && !q.value(0).isNull() && !serial_series::fromStoreText(q.value(0).toString(), start))
        return fail(error, noSerialLeft(key));
    return true;
}

// Lets a series continue from a value the supervisor chooses, moved up past the serials that have
// a row. With rows at 50 to 52 and next() moving by 1, a reset to 50 continues at 53. A series the
// store does not know yet is made by beginSeries(). Free serials are still given out before the
// new position.
bool SerialLedger::resetSeries(const SeriesKey& key, quint64 value, QString* error, quint64* continues)
{
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    if (value > key.maxValue())
        return fail(error, QStringLiteral("the value does not fit the rolling code"));
    SeriesState state;
    if (!beginSeries(key, &state, error))
        return false;
    if (!state.key.def.programmerCounts())
        return rollbackFail(error, notByRollingCode(state.key));
    // Nothing is deleted: what the ledger holds stays held, and the series continues past it.
    quint64 next = 0;
    if (!firstUnheld(state.id, key, value, &next, error)) {
        rollback();
        return false;
    }
    // Both calls roll back by themselves when they fail, so nothing is left open on this return.
    if (!setNextSerial(state.id, serial_series::storeText(next), error) || !commit(error))
        return false;
    if (continues)
        *continues = next;
    return true;
}

// Lifts the statement time-out for as long as the object lives, and the destructor puts the
// ledger's own back on every way out of the reading function. Just PostgreSQL has this setting.
// The lock time-out stays in force, so waiting for a held table still ends.
SerialLedger::LongRead::LongRead(const SerialLedger& ledger) : m_ledger(ledger)
{
    if (m_ledger.m_pg)
        QSqlQuery(QSqlDatabase::database(m_ledger.m_conn, false)).exec(QStringLiteral("SET statement_timeout = 0"));
}

SerialLedger::LongRead::~LongRead()
{
    if (m_ledger.m_pg)
        QSqlQuery(QSqlDatabase::database(m_ledger.m_conn, false))
            .exec(QStringLiteral("SET statement_timeout = %1").arg(m_ledger.m_timeout_ms));
}

namespace {

// The columns of a record row that UnitRecord holds, as recordOfQuery() reads them.
const QString RECORD_COLUMNS = QStringLiteral("time, station, programmer, operator, project, chip, mode, pg_crc, roll_data, "
                                              "result, reason, seconds, programmer_path, serial_form, tool_version, firmware, "
                                              "chip_id, job, work_order, lot, site_cycles, serial_text, data_sha256");

// The positions are those of RECORD_COLUMNS, whose order differs from that of the INSERT in
// recordWrite(). A column put in anywhere but at the end shifts the numbers below.
UnitRecord recordOfQuery(const QSqlQuery& q)
{
    UnitRecord r;
    r.time = timeFromText(q.value(0).toString());
    r.station = q.value(1).toString();
    r.programmer = q.value(2).toString();
    r.op = q.value(3).toString();
    r.project = q.value(4).toString();
    r.chip = q.value(5).toString();
    r.mode = q.value(6).toInt();
    r.pg_crc = quint32(q.value(7).toLongLong());
    r.roll_data = q.value(8).toString();
    // A result word this tool does not know is read as a failure, so that an unreadable row is not
    // counted as a good unit.
    if (!unitResultFromWord(q.value(9).toString(), &r.result))
        r.result = UnitResult::Fail;
    r.reason = q.value(10).toString();
    r.seconds = q.value(11).toDouble();
    r.programmer_path = q.value(12).toString();
    r.serial_form = q.value(13).toString();
    r.tool_version = q.value(14).toString();
    r.firmware = q.value(15).toString();
    r.chip_id = q.value(16).toString();
    r.job = q.value(17).toString();
    r.work_order = q.value(18).toString();
    r.lot = q.value(19).toString();
    // NULL, as stored for a row that was not counted, reads as 0 here, and RecordCsv::cyclesText()
    // writes that as an empty field.
    r.site_cycles = q.value(20).toLongLong();
    r.serial_text = q.value(21).toString();
    r.data_sha256 = q.value(22).toString();
    return r;
}

} // namespace

// Gives the filter as conditions that each start with AND, so the caller's SQL must already have a
// WHERE. The values are added in the order of the placeholders and must be bound after those the
// caller puts before them. `since` is included and `until` is not, so ranges that meet at one time
// share no row.
QString SerialLedger::recordConditions(const RecordFilter& filter, QVariantList* values)
{
    QString sql;
    if (!filter.project.isEmpty()) {
        sql += QStringLiteral(" AND project = ?");
        *values << filter.project;
    }
    if (filter.since.isValid()) {
        sql += QStringLiteral(" AND time >= ?");
        *values << timeText(filter.since);
    }
    if (filter.until.isValid()) {
        sql += QStringLiteral(" AND time < ?");
        *values << timeText(filter.until);
    }
    if (filter.series_id != 0) {
        sql += QStringLiteral(" AND series_id = ?");
        *values << filter.series_id;
    }
    return sql;
}

// Hands the matching rows to `each` in the order they were written, one at a time, without
// gathering them. When `each` returns false the reading stops, and that still counts as success,
// so a caller that stops for an error of its own must remember it.
bool SerialLedger::forEachRecord(const RecordFilter& filter, const std::function<bool(const UnitRecord&)>& each,
                                 QString* error)
{
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    // The rows stream while `each` takes them, which may last longer than the statement time-out
    // on a large record.
    const LongRead lifted(*this);
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    q.setForwardOnly(true);
    QVariantList values;
    q.prepare(QStringLiteral("SELECT %1 FROM records WHERE 1 = 1%2 ORDER BY id")
                  .arg(RECORD_COLUMNS, recordConditions(filter, &values)));
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec())
        return fail(error, QStringLiteral("cannot read the record: %1").arg(q.lastError().text()));
    while (q.next()) {
        if (!each(recordOfQuery(q)))
            break;
    }
    return true;
}

// Gives at most `count` rows, the newest first. Rows with the result offline are left out. A count
// of zero or less gives an empty list and success.
bool SerialLedger::lastUnits(const RecordFilter& filter, int count, QList<UnitRecord>* out, QString* error)
{
    out->clear();
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    if (count <= 0)
        return true;
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    q.setForwardOnly(true);
    QVariantList values;
    // Through an index either way: a series' rows by their order of writing, other rows by their
    // time (the index of project and time, or of time), then their order of writing.
    const QString order = filter.series_id != 0 ? QStringLiteral("id DESC") : QStringLiteral("time DESC, id DESC");
    q.prepare(QStringLiteral("SELECT %1 FROM records WHERE result <> 'offline'%2 ORDER BY %3 LIMIT %4")
                  .arg(RECORD_COLUMNS, recordConditions(filter, &values), order)
                  .arg(count));
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec())
        return fail(error, QStringLiteral("cannot read the record: %1").arg(q.lastError().text()));
    while (q.next())
        *out << recordOfQuery(q);
    return true;
}

// Lists the series of one product, or of the whole store when `project` is empty, with their state
// as seriesRow() reads it. The project is compared through productKey(), as it is when a series is
// made.
bool SerialLedger::seriesOf(const QString& project, QList<SeriesState>* out, QString* error)
{
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    // The keys are gathered and the query is closed before seriesRow() runs its own queries on the
    // same connection.
    QList<SeriesKey> keys;
    {
        QSqlQuery q(QSqlDatabase::database(m_conn, false));
        q.setForwardOnly(true);
        q.prepare(QStringLiteral("SELECT project, chip, area, addr, len, step, unit_bytes FROM series") +
                  (project.isEmpty() ? QString() : QStringLiteral(" WHERE product = ?")) + QStringLiteral(" ORDER BY id"));
        if (!project.isEmpty())
            q.addBindValue(serial_series::productKey(project));
        if (!q.exec())
            return fail(error, q.lastError().text());
        while (q.next())
            keys << keyOfRow(q, 0);
    }
    out->clear();
    for (const SeriesKey& k : keys) {
        SeriesState s;
        if (!seriesRow(k, false, &s, error))
            return false;
        *out << s;
    }
    return true;
}
