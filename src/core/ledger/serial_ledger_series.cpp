// The serial ledger's series identity: a series is its product, chip and rolling-code area. Here:
// joining the series an older store kept apart for the same serials (another step, another case
// or spacing of the name), refusing a new series that shares words with another series of the
// product, and the supervisor's explicit start of such a series.
#include "ledger/serial_ledger.h"

#include "ledger/ledger_schema.h"

#include <QMap>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace {

// A key of the transaction-scoped advisory lock under which PostgreSQL sessions create series.
constexpr qint64 PG_SERIES_LOCK = 0x5452563437305345LL;

const QString STATE_FREE = QStringLiteral("free");
const QString STATE_UNCERTAIN = QStringLiteral("uncertain");
const QString EXHAUSTED = QStringLiteral("END");

// What one series of a group has handed out, gathered before any row of the group is changed.
// `next` counts only while `started` is set and `exhausted` is not, and `lowest` counts only with
// `has_rows`.
struct Member {
    qint64 id = 0;
    QString project;
    bool started = false;
    bool exhausted = false;
    quint64 next = 0;
    bool has_rows = false;
    quint64 lowest = 0;       // the lowest serial with a row
    QList<quint64> free;      // serials given back
};

// Whether `value` may have been handed out by the series `m`: between its first serial and its
// next one, and not given back.
bool mayHold(const Member& m, quint64 value)
{
    // With lowest 5, next 9 and 7 given back, the values 5, 6 and 8 may be held, while 4, 7 and 9
    // are not. A series that never started or has no rows holds nothing.
    if (!m.started || !m.has_rows || value < m.lowest)
        return false;
    // An exhausted series has no usable `next`, so everything from its lowest serial upward counts
    // as handed out unless it was given back.
    if (!m.exhausted && value >= m.next)
        return false;
    return !m.free.contains(value);
}

} // namespace

// The seven columns from `first_column` on must come in the order project, chip, area, addr, len,
// step, unit_bytes, because they are read by position. The series definition and the byte order
// are not filled in here.
SeriesKey SerialLedger::keyOfRow(const QSqlQuery& q, int first_column)
{
    SeriesKey k;
    k.project = q.value(first_column).toString();
    k.chip = q.value(first_column + 1).toString();
    k.area = q.value(first_column + 2).toInt();
    k.addr = q.value(first_column + 3).toLongLong();
    k.len = q.value(first_column + 4).toLongLong();
    k.step = q.value(first_column + 5).toLongLong();
    k.unit_bytes = q.value(first_column + 6).toInt();
    // The width is derived, not stored: two units of 2 bytes give 32 bits.
    k.bits = int(8 * k.unit_bytes * k.len);
    return k;
}

// Groups the series rows by identity, folds each group into its row with the lowest id, then runs
// the index statement. It opens no transaction and returns at the first failed statement with the
// earlier ones already executed, so undoing them is up to the caller.
bool SerialLedger::joinSeriesOfOneIdentity(QString* error)
{
    QSqlDatabase db = QSqlDatabase::database(m_conn, false);
    QSqlQuery q(db);
    struct Row {
        qint64 id;
        QString project, identity;
        QVariant next;
    };
    // The whole result is copied into memory first, because the same query object is prepared
    // again for the updates below.
    QList<Row> rows;
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT id, project, chip, area, addr, len, next_serial FROM series ORDER BY id")))
        return fail(error, q.lastError().text());
    while (q.next()) {
        // The step is not part of the identity, so series that differ only in step or in the case
        // or outer spaces of the name fall into one group: "Pump" and " pump " both give "pump".
        // The line breaks keep neighbouring numbers apart, such as area 1, address 23 and area 12,
        // address 3.
        const QString product = serial_series::productKey(q.value(1).toString());
        rows << Row{q.value(0).toLongLong(), q.value(1).toString(),
                    QStringLiteral("%1\n%2\n%3\n%4\n%5")
                        .arg(product, q.value(2).toString(), q.value(3).toString(), q.value(4).toString(),
                             q.value(5).toString()),
                    q.value(6)};
    }
    q.finish();
    QMap<QString, QList<Row>> groups;
    // Each row gets its product key, including those with nothing to join, because findOverlap
    // selects series by that column.
    for (const Row& r : rows) {
        q.prepare(QStringLiteral("UPDATE series SET product = ? WHERE id = ?"));
        q.addBindValue(serial_series::productKey(r.project));
        q.addBindValue(r.id);
        if (!q.exec())
            return fail(error, q.lastError().text());
        groups[r.identity] << r;
    }
    for (const QList<Row>& group : groups) {
        if (group.size() < 2)
            continue;
        // What each series of the group handed out.
        QList<Member> members;
        // Rows were read by ascending id, so the first member is the oldest id of the group and
        // becomes the one that is kept.
        for (const Row& r : group) {
            Member m;
            m.id = r.id;
            m.project = r.project;
            if (!r.next.isNull()) {
                m.started = true;
                // A position that cannot be read counts as exhausted: the joined series then stops
                // instead of starting again at a guessed number.
                m.exhausted = r.next.toString() == EXHAUSTED || !serial_series::fromStoreText(r.next.toString(), &m.next);
            }
            // MIN compares text here. It finds the smallest number because storeText writes 16
            // hexadecimal digits with leading zeros.
            q.prepare(QStringLiteral("SELECT MIN(serial) FROM serials WHERE series_id = ?"));
            q.addBindValue(r.id);
            if (!q.exec())
                return fail(error, q.lastError().text());
            if (q.next() && !q.value(0).isNull())
                m.has_rows = serial_series::fromStoreText(q.value(0).toString(), &m.lowest);
            q.prepare(QStringLiteral("SELECT serial FROM serials WHERE series_id = ? AND state = ?"));
            q.addBindValue(r.id);
            q.addBindValue(STATE_FREE);
            if (!q.exec())
                return fail(error, q.lastError().text());
            while (q.next()) {
                quint64 v = 0;
                if (serial_series::fromStoreText(q.value(0).toString(), &v))
                    m.free << v;
            }
            members << m;
        }
        // A serial one series gave back that another may have burned is never given out again.
        for (const Member& m : members) {
            // If one series has 4 free and another runs from 3 to a next of 6 without having 4
            // free, then 4 becomes uncertain, even when the other has no row for it. If both gave
            // 4 back, it stays free. The test reads only the lists in memory, so the order of the
            // members does not change the outcome.
            for (const quint64 v : m.free) {
                const bool held_elsewhere = std::any_of(members.cbegin(), members.cend(), [&](const Member& o) {
                    return o.id != m.id && mayHold(o, v);
                });
                if (!held_elsewhere)
                    continue;
                q.prepare(QStringLiteral("UPDATE serials SET state = ? WHERE series_id = ? AND serial = ?"));
                q.addBindValue(STATE_UNCERTAIN);
                q.addBindValue(m.id);
                q.addBindValue(serial_series::storeText(v));
                if (!q.exec())
                    return fail(error, q.lastError().text());
            }
        }
        // The first series keeps its row; the others' serials and records move to it. A serial in
        // both keeps the state that gives it out least (a free one takes the other's).
        const Member& keep = members.first();
        // These three values are folded over the group and written to the kept row only after all
        // the others have been merged into it.
        bool exhausted = keep.exhausted;
        bool started = keep.started;
        quint64 next = keep.next;
        QStringList names{keep.project};
        for (int i = 1; i < members.size(); ++i) {
            const Member& m = members[i];
            names << m.project;
            started = started || m.started;
            // One exhausted member ends the joined series, whatever position the others had
            // reached.
            exhausted = exhausted || m.exhausted;
            // The highest position wins: with 20 and 35 the joined series goes on at 35, past what
            // either counter gave out. Members without a usable position are left out of the
            // comparison.
            if (m.started && !m.exhausted)
                next = std::max(next, m.next);
            // The order matters. A free row of the kept series first takes the other's state, then
            // the other's duplicates are deleted, and only then can its remaining rows change
            // series without meeting a serial that is already there. For serial 7, free in KEEP
            // and uncertain in OTHER, one uncertain row remains. The series row goes last, after
            // its serials and records have moved.
            const QStringList moves{
                QStringLiteral("UPDATE serials SET state = (SELECT o.state FROM serials o WHERE o.series_id = OTHER AND "
                               "o.serial = serials.serial) WHERE series_id = KEEP AND state = 'free' AND serial IN "
                               "(SELECT serial FROM serials WHERE series_id = OTHER AND state <> 'free')"),
                QStringLiteral("DELETE FROM serials WHERE series_id = OTHER AND serial IN (SELECT serial FROM serials "
                               "WHERE series_id = KEEP)"),
                QStringLiteral("UPDATE serials SET series_id = KEEP WHERE series_id = OTHER"),
                QStringLiteral("UPDATE records SET series_id = KEEP WHERE series_id = OTHER"),
                QStringLiteral("DELETE FROM series WHERE id = OTHER"),
            };
            for (const QString& move : moves) {
                QString statement = move;
                // Both replacements are integer ids, so they need no quoting and cannot bring in
                // the other placeholder.
                statement.replace(QLatin1String("KEEP"), QString::number(keep.id))
                    .replace(QLatin1String("OTHER"), QString::number(m.id));
                if (!q.exec(statement))
                    return fail(error, QStringLiteral("cannot join the series of %1: %2").arg(keep.project, q.lastError().text()));
            }
        }
        q.prepare(QStringLiteral("UPDATE series SET next_serial = ? WHERE id = ?"));
        // The null string is stored as NULL and means that no member had started. Otherwise
        // exhaustion takes precedence over the number, and a next of 35 is stored as
        // 0000000000000023.
        q.addBindValue(!started ? QVariant(QVariant::String)
                                : QVariant(exhausted ? EXHAUSTED : serial_series::storeText(next)));
        q.addBindValue(keep.id);
        if (!q.exec())
            return fail(error, q.lastError().text());
        m_notices << QStringLiteral("The series of \"%1\" are one series now (the same product, chip and rolling-code "
                                    "area; another step or spelling of the name): they continue as \"%2\" above "
                                    "every serial any of them handed out")
                         .arg(names.join(QStringLiteral("\", \"")), keep.project);
    }
    // This runs even when nothing was joined, and only after the product column is filled and rows
    // of one identity have been merged.
    if (!q.exec(ledger_schema::identityIndex()))
        return fail(error, q.lastError().text());
    return true;
}

// A true return means only that the search worked; `found` carries the answer. When several series
// overlap, the one with the lowest id is reported.
bool SerialLedger::findOverlap(const SeriesKey& key, SeriesKey* other, bool* found, QString* error)
{
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    // Both ranges exclude their end: for address 100 and length 4, a series at 102 overlaps and
    // one at 104 does not. The same address and length is the series itself, whatever its step,
    // and is not reported.
    q.prepare(QStringLiteral("SELECT project, chip, area, addr, len, step, unit_bytes FROM series WHERE product = ? AND "
                             "chip = ? AND area = ? AND addr < ? AND addr + len > ? AND NOT (addr = ? AND len = ?) "
                             "ORDER BY id"));
    q.addBindValue(serial_series::productKey(key.project));
    q.addBindValue(key.chip);
    q.addBindValue(key.area);
    // The values are bound by position, so the end of the range comes before its start, as in the
    // statement.
    q.addBindValue(key.addr + key.len);
    q.addBindValue(key.addr);
    q.addBindValue(key.addr);
    q.addBindValue(key.len);
    if (!q.exec())
        return fail(error, q.lastError().text());
    *found = q.next();
    if (*found)
        *other = keyOfRow(q, 0);
    return true;
}

bool SerialLedger::refuseOverlap(const SeriesKey& key, bool create, QString* error)
{
    // The lock comes before the early return below, so an explicit start waits for it as well.
    // PostgreSQL holds it until the transaction ends, so the caller must already be in the
    // transaction that creates the series.
    if (create && m_pg) {
        // Two sessions creating series of one product at once see each other's.
        QSqlQuery lock(QSqlDatabase::database(m_conn, false));
        lock.prepare(QStringLiteral("SELECT pg_advisory_xact_lock(?)"));
        lock.addBindValue(PG_SERIES_LOCK);
        if (!lock.exec())
            return fail(error, lock.lastError().text());
    }
    // Set by startSeries and overlapOf around their calls of seriesRow, so that an overlap does
    // not stop them.
    if (m_starting_series)
        return true;
    SeriesKey other;
    bool found = false;
    if (!findOverlap(key, &other, &found, error))
        return false;
    if (found) {
        return fail(error, QStringLiteral("the rolling code of %1 shares words with the series %2; nothing is burned "
                                          "(a supervisor starts a new series for this file with \"serials new\", or "
                                          "in the window's set-back dialog)")
                               .arg(key.describe(), other.describe()));
    }
    return true;
}

// Tells whether a series for this key would be refused, without creating one.
bool SerialLedger::overlapOf(const SeriesKey& key, bool* overlaps, SeriesKey* other, QString* error)
{
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    *overlaps = false;
    SeriesState state;
    m_starting_series = true;  // asks, refuses nothing
    const bool read = seriesRow(key, false, &state, error);
    // Cleared before the result is looked at, so a failed read cannot leave the refusal switched
    // off for later calls.
    m_starting_series = false;
    if (!read)
        return false;
    // A series that exists already is not searched for overlaps: `overlaps` stays false and the
    // call succeeds.
    return state.id != 0 || findOverlap(key, other, overlaps, error);
}

// Creates the series even if it shares words with another one. A true return with `started` false
// means that it existed before.
bool SerialLedger::startSeries(const SeriesKey& key, bool* started, QString* error)
{
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    *started = false;
    if (!begin(error))
        return false;
    SeriesState state;
    m_starting_series = true;
    // The first call only looks, the second creates. Without the separate look an existing series
    // could not be told from a new one.
    bool ok = seriesRow(key, false, &state, error);
    const bool exists = ok && state.id != 0;
    if (ok && !exists)
        ok = seriesRow(key, true, &state, error);
    m_starting_series = false;
    if (!ok) {
        rollback();
        return false;
    }
    if (exists) {
        // Only a lookup has run so far, so rolling back just ends the transaction.
        rollback();
        return true;  // the series is there already: nothing new
    }
    if (state.id == 0)
        return rollbackFail(error, QStringLiteral("cannot create the series"));
    *started = true;
    // `started` is already true here, so it has a meaning only when this call returns true.
    return commit(error);
}
