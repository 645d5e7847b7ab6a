// The serial ledger: the one authority over rolling codes. Every burn takes its serial from
// here: reserve() before the chip is written (the lowest serial given back earlier, else the next
// one of the series), then finish() with what became of the chip: used for ever, free again (the
// chip was certainly not written) or uncertain (never given out again). Each finish also writes
// the burn's row of the production record, in the same transaction.
//
// A reservation belongs to one burn: the station, the programmer and the process (and, on
// PostgreSQL, the process's database session). A reservation left open by a process that has
// gone is marked uncertain, with a record row, when a ledger is next opened:
//  - SQLite (one machine): the owner's process id is no longer alive on this host, or belongs to
//    a process that started later (the start token kept with the reservation differs);
//  - PostgreSQL (a line of machines): every opened ledger holds a session-level advisory lock on
//    a random owner number stored with its reservations. The server drops the lock when the
//    session ends, whichever way the process ended, so a lock that can be taken marks an owner
//    that is gone. A station whose connection broke (server restart) loses its lock too: its
//    open reservation then turns uncertain, which is the safe side; its commit still turns an
//    uncertain serial into a used one.
//
// One object holds one database connection and is used on one thread (Qt SQL's rule); open one
// per thread. Nothing here throws.
#pragma once

#include "ledger/audit_entry.h"
#include "ledger/job_approval.h"
#include "ledger/serial_series.h"
#include "ledger/store_location.h"
#include "ledger/store_user.h"
#include "ledger/unit_data.h"
#include "ledger/unit_record.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

class PgKept;
class QSqlQuery;

// What a check of the supervisor's password found.
enum class SupervisorCheck {
    Granted,
    Wrong,       // not the password; the next try waits longer
    Waiting,     // a try comes too soon after wrong ones: wait and try again
    NoPassword,  // the store has no supervisor's password yet
    Failed,      // the store could not be asked (`error`)
};

// A serial the ledger holds as used or uncertain, as a supervisor is shown it before freeing it.
struct HeldSerial {
    quint64 value = 0;
    QString state;  // "used", "uncertain"
    QString station;
    QString since;
};

// Who burns: the station's name and the programmer (the process is added by the ledger).
struct LedgerOwner {
    QString station;
    QString programmer;       // the programmer's site id (its USB serial number, or its path without one)
    QString op;               // operator's login name
    QString programmer_path = QString();  // its USB path (the record's own column)
    // What the record names of the run: the tool's version, the programmer's versions, the
    // approval the job burns under, and the work order and lot entered when the job started.
    QString tool_version = QString();
    QString firmware = QString();
    QString job = QString();
    QString work_order = QString();
    QString lot = QString();
};

// A serial handed to one burn.
struct Reservation {
    bool has_serial = false;
    qint64 series_id = 0;
    quint64 value = 0;   // what the ledger counts (the serial itself for a counter)
    quint64 serial = 0;  // the serial: for a list its value, for a pseudo-random series P(value)
    SeriesDefinition def = SeriesDefinition();
    // The store's own reservation found the series without data of single units: none to read.
    bool no_unit_data = false;
};

// How far a series is used, as `serials show` and the production summary tell it.
struct SeriesUsage {
    bool known = false;     // the store has the series
    quint64 total = 0;      // serials the series holds (0: its width; a classic series)
    quint64 used = 0;
    quint64 uncertain = 0;
    quint64 reserved = 0;
    quint64 free = 0;       // given back, waiting for the next burn
    quint64 remaining = 0;  // fresh ones and given-back ones
    bool low = false;       // no more than the definition's warning share left
};

// What one line of a list import was refused for.
struct ListRefusal {
    int line = 0;
    QString text;
    QString why;
};

enum class SerialOutcome {
    Used,       // the chip holds the serial
    Released,   // the chip was certainly not written: the serial is free again
    Uncertain,  // the chip may hold it: never handed out again
};

struct RecordFilter {
    QString project;   // "" for every project
    QDateTime since;   // invalid for no limit
    QDateTime until;   // rows before it; invalid for no limit
    qint64 series_id = 0;  // 0 for rows of every series (and rows without a serial)
};

// One of the record's counters as read: the rows of one result and reason (and, of the hours, one
// clock hour), summed over what the read does not tell apart.
struct RecordCount {
    QString result;  // the record's result word
    QString reason;
    QString hour;    // "yyyy-MM-ddTHH" (UTC) of an hour's counter; "" of a total
    qint64 units = 0;
    QString first;   // the time texts of the first and the last of those rows
    QString last;
};

// A counter that differs from the rows it counts (SerialLedger::verifyCounters).
struct CounterDifference {
    QString table;     // "record_totals" or "record_hours"
    QString key;       // the counter's key columns, as "name=value" joined by spaces
    QString counted;   // what the rows give: "units first last", or "" without rows
    QString kept;      // what the counter holds, or "" without one
};

// A series as the ledger knows it.
struct SeriesState {
    qint64 id = 0;
    SeriesKey key;
    bool exhausted = false;  // no serial left in the rolling code's width
    bool started = false;    // a serial was handed out
    quint64 next = 0;        // the next fresh serial (when started and not exhausted)
    quint64 lowest_free = 0;
    bool has_free = false;   // a serial given back waits for the next burn
};

// What a programmer's copy of the project holds, read back from it before the tool overwrites it.
struct ProgrammerCopy {
    bool read = false;  // its current project has the series' rolling code, and it answered
    quint64 code = 0;   // the rolling code it burns next
    qint64 used = -1;   // its offline limits' used count (-1: not read)
    qint64 total = -1;  // and their total
};

// The serials the store holds for a programmer's own burns: first, first + step, ... (count).
struct ProgrammerBlock {
    bool held = false;
    QString programmer;
    quint64 first = 0;  // what the programmer burns next
    qint64 count = 0;
    qint64 step = 1;
    quint64 end() const { return first + quint64(count) * quint64(step); }
};

// Serials a programmer held and did not burn when its block moved to fresh serials: kept from use
// until its copy is known to be overwritten, then given back.
struct LeftBehind {
    qint64 series_id = 0;
    quint64 first = 0;
    qint64 count = 0;
    qint64 step = 1;
};

class SerialLedger {
public:
    // The schema this tool writes; older stores are brought forward when opened.
    static constexpr int SCHEMA_VERSION = 11;

    SerialLedger();
    ~SerialLedger();
    SerialLedger(const SerialLedger&) = delete;
    SerialLedger& operator=(const SerialLedger&) = delete;

    // Connects, brings the schema forward (a newer one is refused), checks the store can be
    // written and marks the open reservations of owners that are gone as uncertain. False with
    // `error` (naming the store) when the store cannot be used.
    bool open(const StoreLocation& location, QString* error);
    // How long one operation may wait for a lock another station or program holds (and, on
    // PostgreSQL, run at all) before it is refused as busy; set before open(). 0, the default,
    // takes the time-out of the location opened (StoreLocation::timeout_ms).
    void setTimeoutMs(int ms) { m_timeout_set_ms = ms; }
    int timeoutMs() const { return m_timeout_ms; }
    // The last refusal was the store being busy (the time-out ran out): another station or
    // program held it, and nothing was changed.
    bool lastFailureBusy() const { return m_busy; }
    void close();
    bool isOpen() const { return m_open; }
    // The open connection still answers (a connection kept open between burns may have broken
    // meanwhile: a server restarted). One trivial query.
    bool answers();
    const StoreLocation& location() const { return m_location; }
    // Messages for the log from open() (reservations found abandoned) and reserve() (the
    // ledger's serial wins over the project's, once per series and ledger); cleared by the call.
    QStringList takeNotices();
    // The series notices already given, shared by the ledgers of one run on several programmers
    // (one connection each), so that the run says each of them once.
    struct SharedNotes {
        std::mutex mutex;
        QSet<QString> said;
    };
    void shareNotes(std::shared_ptr<SharedNotes> notes) { m_shared_notes = std::move(notes); }

    // The serial the next reserve() of the series would give.
    bool peekNext(const SeriesKey& key, quint64 project_value, quint64* next, QString* error);
    // Reserves the serial for one burn. `project_value` is the project's own rolling code: the
    // first serial of a new series, and a forward jump when it lies beyond the ledger's next.
    bool reserve(const SeriesKey& key, quint64 project_value, const LedgerOwner& owner, const UnitRecord& burn,
                 Reservation* out, QString* error);
    // Settles a reservation and writes the burn's record row (`row`, with the serial's text); the
    // chip is added to its programmer's count, which `site_cycles` (when given) receives.
    bool finish(const Reservation& reservation, SerialOutcome outcome, const UnitRecord& row, QString* error,
                qint64* site_cycles = nullptr);
    // A record row of a burn without a serial.
    bool addRecord(const UnitRecord& row, QString* error);
    // The programmer's copy as a holder of serials (before the copy is overwritten). The block the
    // store holds for `owner.programmer` is settled first by what the programmer read back:
    // serials below its code are used (it burned them), the rest stays its own; a block that
    // cannot be read back is kept from use for ever (uncertain). Then the programmer is to hold
    // `count` serials for its own burns, and with `burn` (mode 0) this chip's serial before them:
    // the block continues where the programmer stands when the serials after it are free, else
    // (with `may_move`) it starts at the next fresh serial. `first` receives the rolling code that
    // goes into the programmer. Without `may_move` (the copy's code stays as it is) a block that
    // cannot continue is refused. A block that moves leaves what the programmer did not burn in
    // `left` (kept from use until giveBack()).
    bool handToProgrammer(const SeriesKey& key, quint64 project_value, const ProgrammerCopy& copy, qint64 count,
                          bool may_move, const LedgerOwner& owner, const UnitRecord& row, quint64* first,
                          Reservation* burn, QString* error, LeftBehind* left = nullptr);
    // Why a series the programmer cannot count (another source or format) is not burned offline.
    static QString offlineRefusal(const SeriesKey& key);
    // Why a series whose serials are not rolling-code values (another source or format) is not
    // set back or freed by values of its rolling code.
    static QString notByRollingCode(const SeriesKey& key);
    // The programmer's copy was overwritten: what it held and did not burn is free again.
    bool giveBack(const LeftBehind& left, QString* error);
    // A mode-0 chip the programmer did not write: its serial stays the programmer's next code, so
    // it goes back into the programmer's block (not to the free serials); the record row is written.
    bool returnToProgrammer(const Reservation& chip, const LedgerOwner& owner, const UnitRecord& row, QString* error,
                            qint64* site_cycles = nullptr);
    // The blocks one programmer holds, with their series.
    bool blocksOfProgrammer(const QString& programmer, QList<QPair<SeriesKey, ProgrammerBlock>>* out, QString* error);
    // The blocks programmers hold in the series.
    bool programmerBlocks(const SeriesKey& key, QList<ProgrammerBlock>* out, QString* error);
    // The serial a programmer burns next for the project in modes 0 and 1 with offline limits:
    // its block's first serial, else the first of a fresh block.
    bool peekProgrammerNext(const SeriesKey& key, quint64 project_value, const QString& programmer, quint64* next,
                            QString* error);

    // The supervisor's set-back (or forward): the series continues at `value`. A serial the
    // ledger holds (used, uncertain, reserved, offline) is never handed out again by a set-back:
    // the series continues at the first serial from `value` on that it does not hold
    // (`continues`, when given), and only freeSerials() gives a held serial back.
    bool resetSeries(const SeriesKey& key, quint64 value, QString* error, quint64* continues = nullptr);

    // ---- the supervisor's serials (serial_freeing.cpp) ----
    // The serials from `from` to `to` (both included) that the ledger holds as used or
    // uncertain, lowest first; `limit` rows at most (0: all).
    bool heldSerials(const SeriesKey& key, quint64 from, quint64 to, QList<HeldSerial>* out, QString* error,
                     int limit = 0);
    // Gives the used and uncertain serials from `from` to `to` back (the chips that held them
    // are scrapped), with one record row naming them and `reason`. `freed` receives how many.
    bool freeSerials(const SeriesKey& key, quint64 from, quint64 to, const QString& reason, const LedgerOwner& who,
                     qint64* freed, QString* error);

    // ---- the store's identity (store_identity.cpp) ----
    // The identity the store keeps: a UUID made when the store was created (or brought to the
    // schema that keeps one).
    QString storeId() const { return m_store_id; }
    // SQLite: whether the file at the store's path is still the file this ledger opened. A file
    // deleted or replaced under a running station would take rows that nobody reads again: the
    // station stops instead. Always true on PostgreSQL.
    bool storeFileHeld(QString* error) const;
    // True when no reservation of the series was ever made in this store before the current
    // one: reserve() sets it for the reservation it just made, handToProgrammer() too.
    bool firstInStore() const { return m_first_in_store; }
    // The loud notice of a series burned for the first time in this store, starting at `value`
    // (once per series and ledger); its text begins with FIRST_IN_STORE.
    void noteFirstInStore(const SeriesKey& key, quint64 value);
    static const QString FIRST_IN_STORE;
    // What the modes of an SQLite store's folder and file mean for the other users of the
    // station: a line for each setting that would lock them out ("" lines none).
    static QStringList sharingNotices(const StoreLocation& location);

    // ---- the supervisor's password (supervisor_secret.cpp) ----
    // One password per store, kept as a password hash; wrong tries make the next one wait, and
    // the wait is kept in the store, so another process cannot start afresh.
    bool supervisorPasswordSet(bool* set, QString* error);
    // Checks `password`. `wait_seconds` (when given) receives how long the next try must wait
    // (Wrong, Waiting).
    SupervisorCheck checkSupervisor(const QByteArray& password, qint64* wait_seconds, QString* error);
    // Stores `password` as the supervisor's. When the store has one already, `old_password`
    // must be it (checked as by checkSupervisor, with its waits); Granted when the new one is
    // stored.
    SupervisorCheck setSupervisorPassword(const QByteArray& old_password, const QByteArray& password,
                                          qint64* wait_seconds, QString* error);
    // Takes `hash` (a password hash made elsewhere, such as an older tool's file) as the
    // supervisor's password, only when the store has none. `adopted` says whether it did.
    bool adoptSupervisorHash(const QByteArray& hash, bool* adopted, QString* error);

    // ---- the users (ledger_users.cpp) ----
    // Whether the store has any user (without users the station works with the supervisor's
    // password alone).
    bool hasUsers(bool* any, QString* error);
    bool users(QList<StoreUser>* out, QString* error);
    bool findUser(const QString& name, StoreUser* out, bool* found, QString* error);
    // Adds a user with the hash of `password`. `only_first`: only into a store without users
    // (the store's first engineer; another process may have added one meanwhile).
    bool addUser(const QString& name, UserRole role, const QByteArray& password, bool only_first, QString* error);
    bool setUserPassword(const QString& name, const QByteArray& password, QString* error);
    bool setUserDisabled(const QString& name, bool disabled, QString* error);
    // Clears the wrong log-ins and the lock.
    bool unlockUser(const QString& name, QString* error);
    // A log-in. Each check runs in a write transaction; a wrong one is counted and makes the next
    // wait longer (the earliest next try kept in the store, so another process does not start
    // afresh), and store_users::LOCK_AFTER in a row lock the user. `user` receives the user on
    // Granted; `wait_ms` how long the next try must wait (Wrong, Waiting).
    UserCheck checkUser(const QString& name, const QByteArray& password, StoreUser* user, qint64* wait_ms,
                        QString* error);

    // ---- the audit trail (ledger_audit.cpp) ----
    // `entry` is written by the next commit of this ledger, in the transaction of the action it
    // describes; a rollback drops it, so a failed action leaves no row.
    void auditNextCommit(const AuditEntry& entry);
    // Drops an entry that no transaction took (the action changed nothing).
    void dropAudit();
    // A row on its own, for an action whose effect is outside the store.
    bool appendAudit(const AuditEntry& entry, QString* error);
    // The rows from `since` on (invalid: all) in the order they were written.
    bool forEachAudit(const QDateTime& since, const std::function<bool(const AuditEntry&)>& each, QString* error);

    // ---- approved jobs (ledger_audit.cpp) ----
    // Records an engineer's approval of `job` (its audit row handed over by auditNextCommit goes
    // with it).
    bool approveJob(const JobFingerprint& job, const QString& station, QString* error);
    // The latest approval of `job`; `found` false when it has none.
    bool latestApproval(const QString& job, JobFingerprint* out, bool* found, QString* error);

    // Whether the project's series would share rolling-code words with another series of the same
    // product and chip (then reserving refuses, naming `other`); false only when the store
    // cannot tell.
    bool overlapOf(const SeriesKey& key, bool* overlaps, SeriesKey* other, QString* error);
    // The supervisor's explicit start of the file's series beside series it overlaps: it begins
    // at the file's rolling code. `started` false: the series existed already.
    bool startSeries(const SeriesKey& key, bool* started, QString* error);

    // ---- what a series is made of (serial_ledger_definition.cpp) ----
    // The store's definition of the file's series (classic when there is none).
    bool definitionOf(const SeriesKey& key, SeriesDefinition* def, QString* error);
    // Defines the series (created when new). Refused when the definition does not fit the
    // rolling code, when a series that has handed out serials would change its source, or a
    // started pseudo-random series its range. A pseudo-random series gets its key here, once.
    bool defineSeries(const SeriesKey& key, const SeriesDefinition& def, QString* error);
    // Appends the values of a list file (its lines, numbered from 1) to the list series in one
    // transaction. A value that is no serial of the format, that comes twice in the list or that the
    // list holds already refuses the whole import: `refused` names the lines.
    bool importList(const SeriesKey& key, const QStringList& lines, qint64* imported, QList<ListRefusal>* refused,
                    QString* error);
    // ---- data of single units (serial_ledger_unit_data.cpp) ----
    // Imports a data file (its lines, numbered from 1) of "serial,address,bytes" rows, or
    // "index,address,bytes" rows after an "index,..." heading (the series' n-th serial, from 1), in
    // one transaction. A row that is no such row, whose block does not fit `area` (the chip's
    // program memory, clear of the program and the rolling code), overlaps another block of its
    // serial, or whose serial has data in the store already refuses the whole import: `refused`
    // names the lines (never their bytes).
    bool importUnitData(const SeriesKey& key, const UnitDataArea& area, const QStringList& lines, qint64* imported,
                        QList<ListRefusal>* refused, QString* error);
    // The data the unit with `serial` (the serial itself, as Reservation::serial) gets; none is empty.
    bool unitDataOf(qint64 series_id, quint64 serial, QList<UnitDataBlock>* out, QString* error);
    // Serials of the series that have data of their own.
    bool unitDataCount(const SeriesKey& key, qint64* serials, QString* error);
    // Why a series with data of its own per unit is not burned by the programmer on its own.
    static QString unitDataRefusal(const SeriesKey& key);

    // A list series' values that no burn has taken yet, in the order they are burned.
    bool unusedValues(const SeriesKey& key, QList<quint64>* out, QString* error);
    // Used, uncertain and remaining serials of the series.
    bool usageOf(const SeriesKey& key, SeriesUsage* out, QString* error);
    // The next serial of the series as peekNext() finds it, both as the ledger counts it and as
    // the serial itself.
    bool peekNextSerial(const SeriesKey& key, quint64 project_value, quint64* count, quint64* serial, QString* error);

    // Record rows in the order they were written; `each` returns false to stop.
    bool forEachRecord(const RecordFilter& filter, const std::function<bool(const UnitRecord&)>& each, QString* error);

    // ---- the record's counters (record_counters.cpp) ----
    // Told how far a long step of open() has come: counting the rows of a store brought to the
    // schema that keeps counters (`done` of `total` rows).
    void setProgress(std::function<void(qint64 done, qint64 total)> progress) { m_progress = std::move(progress); }
    // The totals of the filter's project and series by result and reason (its times must be unset).
    bool recordTotals(const RecordFilter& filter, QList<RecordCount>* out, QString* error);
    // The hours of the filter's project and series from `from_hour` on ("" for all; its times
    // must be unset), by hour, result and reason.
    bool recordHours(const RecordFilter& filter, const QString& from_hour, QList<RecordCount>* out, QString* error);
    // The last `count` rows of burned units (offline blocks left out) of the filter, newest first:
    // a series' in the order they were written, other rows by their time.
    bool lastUnits(const RecordFilter& filter, int count, QList<UnitRecord>* out, QString* error);
    // Counts every record row again into empty counters, in one pass (told along to setProgress()).
    bool fillCounters(QString* error);
    // Counts the rows again and compares with the counters; `out` receives every difference.
    bool verifyCounters(QList<CounterDifference>* out, QString* error);
    // The record as CSV lines (RecordCsv::csvLine, in the order the rows were written), streamed
    // from the store in pieces to `write` (false stops the rows; the call still succeeds); `rows`
    // receives how many were made. False with `error` only when the store could not be read.
    bool exportRecords(const RecordFilter& filter, const std::function<bool(const QByteArray&)>& write, qint64* rows,
                       QString* error);
    // The series of a project ("" for all).
    bool seriesOf(const QString& project, QList<SeriesState>* out, QString* error);

private:
    // One write of a transaction: a statement with '?' placeholders and their values.
    struct Write {
        QString sql;
        QVariantList binds;
        // An INSERT's column whose value the write hands back (writeTogether's `returned`).
        QString returning = QString();
    };

    bool fail(QString* error, const QString& what) const;
    // Runs `sql` with `binds` on this connection's kept statement of that text, prepared the first
    // time it runs (PostgreSQL: one prepare per connection, then one round trip per run, the
    // values sent as parameters). `rows` (when given) receives the result's rows; `what` the failure.
    bool runKept(const QString& sql, const QVariantList& binds, QList<QVariantList>* rows, QString* what);
    // The writes of one transaction, all or none. PostgreSQL: one statement of its own (each
    // write a part of a WITH), so the transaction is one round trip and holds no lock while the
    // network carries anything; SQLite: BEGIN IMMEDIATE, each write, COMMIT. `doing` begins the
    // message of a failure. `returned` (when given) receives the value of the write that names a
    // `returning` column.
    bool writeTogether(const QList<Write>& writes, const QString& doing, QString* error, QVariant* returned = nullptr);
    // The settle of a burn: the serial's new state (when it has one) and the burn's record row.
    // Whatever else belongs in the same transaction is another write appended here.
    QList<Write> settleWrites(const Reservation& reservation, SerialOutcome outcome, const UnitRecord& row) const;
    // What settleSerial() and insertRecord() run.
    static Write settleWrite(qint64 series_id, const QString& serial, SerialOutcome outcome);
    // With `counts_cycle` the row is a chip of its programmer: its site_cycles column is the
    // programmer's count with this chip (handed back), and cycleWrite() adds the chip to it.
    static Write recordWrite(const UnitRecord& row, qint64 series_id, const QString& serial, const QString& time,
                             bool counts_cycle = false);
    static Write cycleWrite(const UnitRecord& row);
    // The time a record row is stored with: its own, else now.
    static QString recordTime(const UnitRecord& row);
    // What adds a record row (stored with `time`) to the counters: one write per counter table.
    QList<Write> counterWrites(const UnitRecord& row, qint64 series_id, const QString& time) const;
    // PostgreSQL: the reservation by the store's own function (one round trip). False with
    // `handled` false when the case is one the function leaves to the ledger's own path.
    bool reserveOnServer(const SeriesKey& key, quint64 project_value, const LedgerOwner& owner, const UnitRecord& burn,
                         Reservation* out, bool* handled, QString* error);
    // The owner columns bindOwner() binds, in its order.
    QVariantList ownerValues(const LedgerOwner& owner, const UnitRecord& burn, bool owned, const QString& since) const;
    // The notice of a project value below what the series has used (once per series and ledger).
    void noteBelow(const SeriesKey& key, quint64 project_value, quint64 next);
    bool connectAndCheck(QString* error);
    // Every transaction commits durably: a reservation is on disk before its chip is touched,
    // and a settle the tool reports as recorded is there after a crash or a power cut.
    bool begin(QString* error);
    bool commit(QString* error);
    void rollback();
    bool migrate(QString* error);
    bool reclaimAbandoned(QString* error);
    // The series of `key` (its identity: product, chip, area), created when `create` and new;
    // a new series overlapping another one of the product is refused.
    bool seriesRow(const SeriesKey& key, bool create, SeriesState* state, QString* error);
    // Bringing version 2 forward: fills the product key and joins the series of one identity.
    bool joinSeriesOfOneIdentity(QString* error);
    // A series' key from a row of: project, chip, area, addr, len, step, unit_bytes.
    static SeriesKey keyOfRow(const QSqlQuery& q, int first_column);
    bool findOverlap(const SeriesKey& key, SeriesKey* other, bool* found, QString* error);
    bool refuseOverlap(const SeriesKey& key, bool create, QString* error);
    bool insertRecord(const UnitRecord& row, qint64 series_id, const QString& serial, QString* error,
                      qint64* site_cycles = nullptr);
    // Adds a record row just written (its time as stored) to the counters, in the same transaction.
    bool countRecord(const UnitRecord& row, qint64 series_id, const QString& time, QString* error);
    // The totals, or with `from_hour` the hours from it on (recordTotals(), recordHours()).
    bool readCounts(const RecordFilter& filter, const QString* from_hour, QList<RecordCount>* out, QString* error);
    // Inside the migration's transaction: the counters of every row, in pieces of ids.
    bool countAllRows(QString* error);
    // The filter as conditions on the records (" AND ..."), and their values in order.
    static QString recordConditions(const RecordFilter& filter, QVariantList* values);
    bool exportSqlite(const QString& sql, const QVariantList& values, const std::function<bool(const QByteArray&)>& write,
                      qint64* rows, QString* error);
    bool exportPostgres(const QString& sql, const QVariantList& values, const std::function<bool(const QByteArray&)>& write,
                        qint64* rows, QString* error);
    // While it lives, a long read runs without PostgreSQL's statement time-out (a held lock still
    // ends it); put back when it goes.
    class LongRead {
    public:
        explicit LongRead(const SerialLedger& ledger);
        ~LongRead();
        LongRead(const LongRead&) = delete;
        LongRead& operator=(const LongRead&) = delete;

    private:
        const SerialLedger& m_ledger;
    };
    bool insertAudit(const AuditEntry& entry, QString* error);
    // A user's row changed by `set` (an UPDATE ... WHERE name = ?); a user not there fails.
    bool updateUser(const QString& name, const QString& set, const QVariantList& values, QString* error);
    // rollback() and fail(): the transaction is abandoned with `what`.
    bool rollbackFail(QString* error, const QString& what);
    // begin() and the series' row, created when new and locked on PostgreSQL; rolled back on failure.
    bool beginSeries(const SeriesKey& key, SeriesState* state, QString* error);
    bool setNextSerial(qint64 series_id, const QString& next, QString* error);
    // Binds a serial's owner: station, programmer, operator, host, pid, pid_start, owner, mode, pg_crc,
    // since. `owned` false leaves the process and the owner 0 (an offline block).
    void bindOwner(QSqlQuery& q, const LedgerOwner& owner, const UnitRecord& burn, bool owned, const QString& since) const;
    bool insertSerial(QSqlQuery& q, qint64 series_id, quint64 value, const QString& serial_state, const LedgerOwner& owner,
                      const UnitRecord& burn, bool owned, const QString& since);
    // Moves a reserved serial to what `outcome` makes of it (Used also from uncertain).
    bool settleSerial(QSqlQuery& q, qint64 series_id, const QString& serial, SerialOutcome outcome);
    // The first serial from `value` on that reserve() may hand out fresh: no row of its own and
    // in no programmer's block. False when the series has none left.
    bool firstUntaken(qint64 series_id, const SeriesKey& key, quint64 value, quint64* out, QString* error);
    bool nextFresh(const SeriesState& state, const SeriesKey& key, quint64 project_value, quint64* value, QString* error);
    // The start of a consecutive block: the next fresh serial, past any serial that has a row.
    bool freshBlockStart(const SeriesState& state, const SeriesKey& key, quint64 project_value, quint64* start,
                         QString* error);
    // The record row of a block handed to a programmer (rolled back on failure).
    bool recordBlock(const UnitRecord& row, qint64 series_id, const SeriesKey& key, quint64 first, qint64 count,
                     quint64 last, QString* error);
    // Commits a hand-out: `first` receives `value`, and `burn` (when given) the chip's reservation.
    bool commitHandOut(qint64 series_id, quint64 value, quint64* first, Reservation* burn, QString* error);
    // Moves `start` past every serial from it on that has a row or that a programmer holds.
    bool pastHeldSerials(const SeriesState& state, const SeriesKey& key, quint64* start, QString* error);
    bool readBlock(qint64 series_id, const QString& programmer, ProgrammerBlock* block, QString* error);
    // Rows of `state` for count serials from `first` on (those that have none).
    bool markSerials(qint64 series_id, quint64 first, qint64 count, qint64 step, const QString& serial_state,
                     const LedgerOwner& owner, const UnitRecord& burn, QString* error);
    void noteOnce(const QString& key, const QString& text);
    // After the schema: the store's identity and, on SQLite, which file the path leads to.
    bool readStoreInfo(QString* error);
    // SQLite, before connecting: a store file this user cannot read and write is refused
    // before anything (a -wal or -shm file of this user's) is made beside it.
    bool checkFileAccess(QString* error);
    // The first serial from `value` on that has no row in the series (passing over held
    // serials); false when the rolling code has none left.
    bool firstUnheld(qint64 series_id, const SeriesKey& key, quint64 value, quint64* out, QString* error);

    bool readDefinition(qint64 series_id, SeriesDefinition* def, QString* error);
    // The serial counted `value` in the series of `state`.
    bool serialOf(const SeriesState& state, quint64 value, quint64* serial, QString* error);
    bool usageOfState(const SeriesState& state, bool all_states, SeriesUsage* out, QString* error);
    // A warning, once per series and ledger, when the series comes near its end.
    void noteLowRemaining(const SeriesState& state);
    // A series that was used up goes on where a wider range or a longer list lets it.
    bool reviveExhausted(const SeriesState& state, const SeriesKey& wider, QString* error);

    QString m_conn;
    // The statements kept prepared on this connection, by their text (see runKept()).
    std::map<QString, std::unique_ptr<QSqlQuery>> m_kept;
    std::unique_ptr<PgKept> m_pg_kept;  // PostgreSQL: the same, through libpq
    StoreLocation m_location;
    bool m_open = false;
    bool m_pg = false;
    int m_timeout_set_ms = 0;
    int m_timeout_ms = 0;   // the time-out of this connection
    mutable bool m_busy = false;
    bool m_migrated = false;  // the schema is there: transactions take its tables
    qint64 m_owner_token = 0;
    QString m_owner_store;  // the store the owner number was taken in
    qint64 m_pid_start = 0;  // this process's start token
    QString m_host;
    QStringList m_notices;
    QSet<QString> m_noted;  // series whose notice was given by this ledger
    std::shared_ptr<SharedNotes> m_shared_notes;
    bool m_starting_series = false;  // startSeries(): an overlap is the supervisor's choice
    QString m_store_id;
    bool m_has_file_id = false;
    unsigned long long m_file_device = 0, m_file_inode = 0;
    bool m_first_in_store = false;
    std::function<void(qint64, qint64)> m_progress;
    bool m_audit_pending = false;
    AuditEntry m_audit;
};
