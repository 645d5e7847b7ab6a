// The supervisor's side of the serials: where a set-back lets a series continue (past every
// serial the ledger holds), the serials a supervisor is shown before freeing them, and freeing
// them (their chips scrapped) so that they may be burned again.
#include "ledger/serial_ledger.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

const QString STATE_FREE = QStringLiteral("free");
const QString STATE_USED = QStringLiteral("used");
const QString STATE_UNCERTAIN = QStringLiteral("uncertain");

// Binds what names the held serials of a range: the series, the range, the states that hold.
void bindHeldRange(QSqlQuery& q, qint64 series_id, quint64 from, quint64 to)
{
    // The order is that of the placeholders in both callers' SQL: series_id, lower end, upper end
    // (both included), then the two states.
    q.addBindValue(series_id);
    q.addBindValue(serial_series::storeText(from));
    q.addBindValue(serial_series::storeText(to));
    q.addBindValue(STATE_USED);
    q.addBindValue(STATE_UNCERTAIN);
}

} // namespace

const QString SerialLedger::FIRST_IN_STORE = QStringLiteral("First burn of this series in this serial store: ");

void SerialLedger::noteFirstInStore(const SeriesKey& key, quint64 value)
{
    // beginSeries() and reserveOnServer() set this flag for the series they handled last, so the
    // note belongs right after a reservation, before another series is begun.
    if (!m_first_in_store)
        return;
    noteOnce(QStringLiteral("first\n%1\n%2\n%3").arg(key.project, key.chip).arg(key.addr),
             FIRST_IN_STORE + QStringLiteral("%1 starts at %2 in %3 (store %4). If this series was burned before "
                                             "in another store, stop and use that store")
                                  .arg(key.describe(), key.text(value), m_location.display(), m_store_id));
}

// Walks the stored serials upwards from `value` next to a candidate and stops at the first gap.
// Rows of every state count, free ones included, as the query has no condition on the state. The
// walk relies on the stored text sorting as the numbers do.
bool SerialLedger::firstUnheld(qint64 series_id, const SeriesKey& key, quint64 value, quint64* out, QString* error)
{
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT serial FROM serials WHERE series_id = ? AND serial >= ? ORDER BY serial"));
    q.addBindValue(series_id);
    q.addBindValue(serial_series::storeText(value));
    if (!q.exec())
        return fail(error, q.lastError().text());
    quint64 candidate = value;
    while (q.next()) {
        quint64 held = 0;
        // A row the candidate has already stepped over is ignored. Where next() moves by 2 and the
        // rows are 10, 11 and 12, a start at 10 moves to 12, passes over 11, and then moves to 14.
        if (!serial_series::fromStoreText(q.value(0).toString(), &held) || held < candidate)
            continue;
        if (held > candidate)
            break;  // a gap: the candidate is not held
        if (!key.next(candidate, &candidate))
            return fail(error, QStringLiteral("the series %1 has no serial left in its rolling code").arg(key.describe()));
    }
    *out = candidate;
    return true;
}

bool SerialLedger::heldSerials(const SeriesKey& key, quint64 from, quint64 to, QList<HeldSerial>* out, QString* error,
                               int limit)
{
    out->clear();
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    SeriesState state;
    if (!seriesRow(key, false, &state, error))
        return false;
    // A series the store does not know holds nothing: the list stays empty and the call succeeds.
    if (state.id == 0)
        return true;
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT serial, state, station, since FROM serials WHERE series_id = ? AND serial >= ? "
                             "AND serial <= ? AND state IN (?, ?) ORDER BY serial") +
              (limit > 0 ? QStringLiteral(" LIMIT %1").arg(limit) : QString()));
    bindHeldRange(q, state.id, from, to);
    if (!q.exec())
        return fail(error, q.lastError().text());
    while (q.next()) {
        HeldSerial h;
        if (!serial_series::fromStoreText(q.value(0).toString(), &h.value))
            continue;
        h.state = q.value(1).toString();
        h.station = q.value(2).toString();
        h.since = q.value(3).toString();
        *out << h;
    }
    return true;
}

// Sets the used and uncertain serials of the range, both ends included, to free and logs it in the
// same transaction, so neither is kept without the other. Reserved and offline rows are left as
// they are, since the UPDATE does not match their states. reserve() gives free serials out before
// fresh ones.
bool SerialLedger::freeSerials(const SeriesKey& key, quint64 from, quint64 to, const QString& reason,
                               const LedgerOwner& who, qint64* freed, QString* error)
{
    *freed = 0;
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    if (from > to || to > key.maxValue())
        return fail(error, QStringLiteral("not a range of the rolling code"));
    if (reason.trimmed().isEmpty())
        return fail(error, QStringLiteral("freeing serials needs a reason"));
    if (!begin(error))
        return false;
    SeriesState state;
    if (!seriesRow(key, false, &state, error)) {
        rollback();
        return false;
    }
    // An unknown series has nothing to free: success with a count of 0 and no log entry.
    if (state.id == 0) {
        rollback();
        return true;
    }
    // The definition comes from the state seriesRow() filled in from the store, not from the
    // caller's key.
    if (!state.key.def.programmerCounts())
        return rollbackFail(error, notByRollingCode(state.key));
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    // The owner and pid are cleared with the state, so a free row names no process as its holder.
    q.prepare(QStringLiteral("UPDATE serials SET state = ?, owner = 0, pid = 0 WHERE series_id = ? AND serial >= ? "
                             "AND serial <= ? AND state IN (?, ?)"));
    q.addBindValue(STATE_FREE);
    bindHeldRange(q, state.id, from, to);
    if (!q.exec())
        return rollbackFail(error, QStringLiteral("cannot free the serials: %1").arg(q.lastError().text()));
    *freed = q.numRowsAffected();
    q.finish();
    q.prepare(QStringLiteral("INSERT INTO supervisor_log (time, action, series_id, detail, station, operator) "
                             "VALUES (?, ?, ?, ?, ?, ?)"));
    q.addBindValue(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    q.addBindValue(QStringLiteral("free"));
    q.addBindValue(state.id);
    q.addBindValue(QStringLiteral("%1 serial(s) from %2 to %3 freed: %4")
                       .arg(*freed)
                       .arg(key.text(from), key.text(to), reason.trimmed()));
    // A null QString would be bound as SQL NULL, so an empty text takes its place here and for the
    // operator.
    q.addBindValue(who.station.isNull() ? QString(QLatin1String("")) : who.station);
    q.addBindValue(who.op.isNull() ? QString(QLatin1String("")) : who.op);
    if (!q.exec())
        return rollbackFail(error, QStringLiteral("cannot log the freeing: %1").arg(q.lastError().text()));
    q.finish();
    if (!commit(error)) {
        *freed = 0;
        return false;
    }
    return true;
}
