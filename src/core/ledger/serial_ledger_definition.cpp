// What a series is made of: its definition in the store (source, format, range, the key of its
// permutation), the values of a list series, and how far a series is used.
#include "ledger/serial_ledger.h"

#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace {

// State word of a row in serials whose value was given back. The narrow query in usageOfState
// spells the same word out in its SQL text, so the two must change together.
const QString STATE_FREE = QStringLiteral("free");
const QString EXHAUSTED = QStringLiteral("END");
// Rows of one INSERT of a list import.
constexpr int LIST_BATCH = 400;

// UTC with milliseconds in a fixed width, so stored times compare as text in the order they
// happened.
QString nowText()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

} // namespace

// Resets the definition first. A series without a definition row is no error: the call returns
// true and leaves the default-constructed definition in place.
bool SerialLedger::readDefinition(qint64 series_id, SeriesDefinition* def, QString* error)
{
    *def = SeriesDefinition();
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    q.prepare(QStringLiteral("SELECT source, format, byte_order, first_serial, last_serial, warn_percent, list_count, "
                             "secret FROM series_definitions WHERE series_id = ?"));
    q.addBindValue(series_id);
    if (!q.exec())
        return fail(error, QStringLiteral("cannot read the series' definition: %1").arg(q.lastError().text()));
    if (!q.next())
        return true;
    // A word or number that cannot be read fails the whole call instead of falling back to a
    // default, since a guessed source or range would turn the same stored counter into other
    // serials.
    if (!series_definition::sourceFromWord(q.value(0).toString(), &def->source) ||
        !series_definition::formatFromWord(q.value(1).toString(), &def->format) ||
        !serial_series::fromStoreText(q.value(3).toString(), &def->first) ||
        !serial_series::fromStoreText(q.value(4).toString(), &def->last))
        return fail(error, QStringLiteral("the series' definition cannot be read (a newer tool's?)"));
    // Every stored word other than "lsb" reads as most significant byte first.
    def->lsb_first = q.value(2).toString() == QLatin1String("lsb");
    def->warn_percent = q.value(5).toInt();
    def->list_count = q.value(6).toLongLong();
    def->secret = QByteArray::fromHex(q.value(7).toString().toLatin1());
    return true;
}

bool SerialLedger::definitionOf(const SeriesKey& key, SeriesDefinition* def, QString* error)
{
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    SeriesState state;
    if (!seriesRow(key, false, &state, error))
        return false;
    *def = state.key.def;
    return true;
}

// Turns a position of the series' counter into the serial that goes out. For Classic and Counter
// the two are the same; for Random the position goes through the permutation, and for List it is
// the zero-based index of a stored value.
bool SerialLedger::serialOf(const SeriesState& state, quint64 value, quint64* serial, QString* error)
{
    const SeriesDefinition& def = state.key.def;
    switch (def.source) {
    case SerialSource::Classic:
    case SerialSource::Counter:
        *serial = value;
        return true;
    // The permutation works on places within the range, which are then scaled by the step and
    // moved up to the first serial. With first 100 and step 2, a position that permutes to 5 gives
    // 100 + 2 * 5 = 110. The result depends on the secret, the range and the step together, so a
    // change to one of them remaps every position.
    case SerialSource::Random:
        *serial = def.first + quint64(state.key.step) *
                                  series_definition::permute(def.secret, series_definition::rangeCount(def, state.key.step), value);
        return true;
    case SerialSource::List: {
        QSqlQuery q(QSqlDatabase::database(m_conn, false));
        q.prepare(QStringLiteral("SELECT value FROM series_list WHERE series_id = ? AND idx = ?"));
        q.addBindValue(state.id);
        q.addBindValue(qint64(value));
        if (!q.exec())
            return fail(error, q.lastError().text());
        // An absent row and an unreadable value end in the same error. The index counts from 0
        // while the message counts from 1, so index 0 is reported as value 1.
        if (!q.next() || !serial_series::fromStoreText(q.value(0).toString(), serial))
            return fail(error, QStringLiteral("value %1 of the list of %2 is missing").arg(value + 1).arg(state.key.project));
        return true;
    }
    }
    return false;
}

// Puts an exhausted series back to work after its range or list has grown, by storing the position
// that follows the highest one in serials. A series that isn't exhausted keeps its next position
// untouched. It neither commits nor rolls back: the caller holds the transaction and must roll
// back when this returns false.
bool SerialLedger::reviveExhausted(const SeriesState& state, const SeriesKey& wider, QString* error)
{
    if (!state.exhausted)
        return true;
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    // This takes the highest position handed out, not the highest finished serial: Random and List
    // series keep counter positions in this column. It relies on the stored form sorting the way
    // the numbers do.
    q.prepare(QStringLiteral("SELECT MAX(serial) FROM serials WHERE series_id = ?"));
    q.addBindValue(state.id);
    if (!q.exec())
        return fail(error, q.lastError().text());
    quint64 highest = 0;
    quint64 next = 0;
    // The wider key decides whether a position follows the highest one. If none does, or no
    // readable row exists, the series stays exhausted and the call still succeeds.
    if (!q.next() || q.value(0).isNull() || !serial_series::fromStoreText(q.value(0).toString(), &highest) ||
        !wider.next(highest, &next))
        return true;  // still nothing left
    q.finish();
    q.prepare(QStringLiteral("UPDATE series SET next_serial = ? WHERE id = ?"));
    q.addBindValue(serial_series::storeText(next));
    q.addBindValue(state.id);
    if (!q.exec())
        return fail(error, q.lastError().text());
    return true;
}

// Stores or replaces the definition of a series in one transaction. The wanted definition is
// checked on its own before the transaction starts; what depends on the series' past is checked
// inside it, so that the answer still holds when the new row is written. After beginSeries
// succeeds, each failing path has to roll back.
bool SerialLedger::defineSeries(const SeriesKey& key, const SeriesDefinition& wanted, QString* error)
{
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    QString why;
    if (!series_definition::check(wanted, key.bytes(), key.step, &why))
        return fail(error, QStringLiteral("the series %1 cannot be defined so: %2").arg(key.project, why));
    SeriesState state;
    if (!beginSeries(key, &state, error))
        return false;
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    // Rows in any state count here, given-back ones too, because their positions were already
    // turned into serials under the old definition.
    q.prepare(QStringLiteral("SELECT COUNT(*) FROM serials WHERE series_id = ?"));
    q.addBindValue(state.id);
    if (!q.exec() || !q.next())
        return rollbackFail(error, q.lastError().text());
    const bool handed_out = state.started || q.value(0).toLongLong() > 0;
    q.finish();
    const SeriesDefinition& old = state.key.def;
    SeriesDefinition def = wanted;
    // The list's length and the secret come from the store, whatever the caller put into the
    // wanted definition. Keeping the old secret matters most: a new one would reshuffle a Random
    // series and could bring back serials already handed out.
    def.list_count = old.source == SerialSource::List ? old.list_count : 0;
    def.secret = old.source == SerialSource::Random ? old.secret : QByteArray();
    // Classic to Counter is the one change of source allowed after use, because serialOf gives the
    // position itself as the serial for both. Between other sources the stored positions would
    // come to mean different serials.
    if (handed_out && def.source != old.source &&
        !(old.source == SerialSource::Classic && def.source == SerialSource::Counter))
        return rollbackFail(error, QStringLiteral("the series %1 has handed out serials as a %2 series: its source cannot "
                                                  "change (a new series takes another project name)")
                                       .arg(key.project, series_definition::sourceWord(old.source)));
    // The permutation is taken over the size of the range and shifted by its first serial. Growing
    // 0 to 9 into 0 to 19 would send the positions still to come through another permutation,
    // which may land on serials the old one has given out.
    if (handed_out && def.source == SerialSource::Random && (def.first != old.first || def.last != old.last))
        return rollbackFail(error, QStringLiteral("the pseudo-random series %1 has handed out serials: its range cannot "
                                                  "change, or serials would repeat")
                                       .arg(key.project));
    // The secret is made once, when the series first becomes Random. Later definitions arrive here
    // with the old secret already copied in and skip this.
    if (def.source == SerialSource::Random && def.secret.isEmpty()) {
        def.secret = series_definition::newSecret();
        if (def.secret.isEmpty())
            return rollbackFail(error, QStringLiteral("no random key could be made"));
    }
    if (def.source == SerialSource::List) {
        // The values already listed must still fit the format.
        q.prepare(QStringLiteral("SELECT MAX(value) FROM series_list WHERE series_id = ?"));
        q.addBindValue(state.id);
        quint64 top = 0;
        if (!q.exec())
            return rollbackFail(error, q.lastError().text());
        // MAX over no rows still yields one row, holding NULL, so an empty list passes this test.
        if (q.next() && !q.value(0).isNull() && serial_series::fromStoreText(q.value(0).toString(), &top) &&
            top > series_definition::formatMax(def.format, key.bytes()))
            return rollbackFail(error, QStringLiteral("the list of %1 holds %2, which does not fit %3 in %4 byte(s)")
                                           .arg(key.project)
                                           .arg(top)
                                           .arg(series_definition::formatWord(def.format))
                                           .arg(key.bytes()));
        q.finish();
    }
    // The old row is deleted and a new one inserted within the same transaction, so a failed
    // insert brings the old definition back on rollback.
    q.prepare(QStringLiteral("DELETE FROM series_definitions WHERE series_id = ?"));
    q.addBindValue(state.id);
    if (!q.exec())
        return rollbackFail(error, q.lastError().text());
    q.prepare(QStringLiteral("INSERT INTO series_definitions (series_id, source, format, byte_order, first_serial, "
                             "last_serial, warn_percent, list_count, secret, defined) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    q.addBindValue(state.id);
    q.addBindValue(series_definition::sourceWord(def.source));
    q.addBindValue(series_definition::formatWord(def.format));
    q.addBindValue(def.lsb_first ? QStringLiteral("lsb") : QStringLiteral("msb"));
    q.addBindValue(serial_series::storeText(def.first));
    q.addBindValue(serial_series::storeText(def.last));
    q.addBindValue(def.warn_percent);
    q.addBindValue(def.list_count);
    // The secret is stored as hex text, which readDefinition decodes again. The literal for a
    // series without one is there because a null QString would be bound as SQL NULL.
    q.addBindValue(QVariant(def.secret.isEmpty() ? QStringLiteral("") : QString::fromLatin1(def.secret.toHex())));
    q.addBindValue(nowText());
    if (!q.exec())
        return rollbackFail(error, QStringLiteral("cannot store the definition: %1").arg(q.lastError().text()));
    q.finish();
    // The state still carries the old definition, so the revival gets a copy of the key with the
    // new one; otherwise it would look for the next position in the old range.
    SeriesKey defined = state.key;
    defined.def = def;
    if (!reviveExhausted(state, defined, error)) {
        rollback();
        return false;
    }
    return commit(error);
}

// Appends values to a list series, all or nothing. Every line is checked first and the refusals
// are gathered, so the caller sees all the bad lines at once; a single refusal stops the import
// before anything is written. Line numbers in refusals count from 1 and include blank and comment
// lines.
bool SerialLedger::importList(const SeriesKey& key, const QStringList& lines, qint64* imported,
                              QList<ListRefusal>* refused, QString* error)
{
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    refused->clear();
    *imported = 0;
    SeriesState state;
    if (!seriesRow(key, false, &state, error))
        return false;
    const SeriesDefinition& def = state.key.def;
    if (state.id == 0 || def.source != SerialSource::List)
        return fail(error, QStringLiteral("the series %1 is no list series (serials define --source list first)").arg(key.project));
    const quint64 top = series_definition::formatMax(def.format, key.bytes());
    QList<quint64> values;
    QList<int> line_of;
    // Maps each accepted value to the line it came from. It finds repeats within the import and
    // later ties a clash with the stored list back to its line.
    QHash<quint64, int> first_line;
    values.reserve(lines.size());
    for (int i = 0; i < lines.size(); ++i) {
        const QString t = lines[i].trimmed();
        if (t.isEmpty() || t.startsWith(QLatin1Char('#')))
            continue;
        quint64 v = 0;
        if (!series_definition::parseSerial(def, t, &v)) {
            *refused << ListRefusal{i + 1, t, QStringLiteral("not a %1 serial").arg(series_definition::formatWord(def.format))};
            continue;
        }
        if (v > top) {
            *refused << ListRefusal{i + 1, t,
                                    QStringLiteral("does not fit %1 in %2 byte(s)").arg(series_definition::formatWord(def.format)).arg(key.bytes())};
            continue;
        }
        const auto seen = first_line.constFind(v);
        if (seen != first_line.constEnd()) {
            *refused << ListRefusal{i + 1, t, QStringLiteral("repeats line %1").arg(seen.value())};
            continue;
        }
        first_line.insert(v, i + 1);
        values << v;
        line_of << i + 1;
    }
    // The comparison with the stored list and the inserts share this transaction. It is opened
    // even when lines were refused already, so that clashes with the store are reported in the
    // same run.
    if (!begin(error))
        return false;
    // Against what the list holds already (used or not): each value is burned once.
    {
        QSqlQuery q(QSqlDatabase::database(m_conn, false));
        // The stored list is walked once against the hash instead of being queried for each new
        // value; forward-only spares Qt from caching rows that are not visited again.
        q.setForwardOnly(true);
        q.prepare(QStringLiteral("SELECT value, idx FROM series_list WHERE series_id = ?"));
        q.addBindValue(state.id);
        if (!q.exec())
            return rollbackFail(error, q.lastError().text());
        const bool any = !first_line.isEmpty();
        while (any && q.next()) {
            quint64 v = 0;
            if (!serial_series::fromStoreText(q.value(0).toString(), &v))
                continue;
            const auto hit = first_line.constFind(v);
            if (hit == first_line.constEnd())
                continue;
            const qint64 idx = q.value(1).toLongLong();
            // Positions below the next one are used, and in an exhausted series all are. With next
            // at 5, index 4 is reported as used and index 5 as held, under the one-based number 6.
            const bool used = state.started && (state.exhausted || quint64(idx) < state.next);
            *refused << ListRefusal{hit.value(), series_definition::formOf(def, v, key.bytes()),
                                    used ? QStringLiteral("the series has used it already")
                                         : QStringLiteral("the series' list holds it already (value %1)").arg(idx + 1)};
        }
    }
    if (!refused->isEmpty()) {
        rollback();
        // Clashes with the store were appended after the refusals from parsing, in the order of
        // the stored rows; sorting puts them all back into the order of the lines.
        std::sort(refused->begin(), refused->end(),
                  [](const ListRefusal& a, const ListRefusal& b) { return a.line < b.line; });
        return fail(error, QStringLiteral("the list was not imported: %1 line(s) refused").arg(refused->size()));
    }
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    // For 1000 values the batches hold 400, 400 and 200 rows: at 800 the minimum of 400 and 1000 -
    // 800 gives the last size.
    for (int at = 0; at < values.size(); at += LIST_BATCH) {
        const int n = std::min(LIST_BATCH, int(values.size()) - at);
        QString sql = QStringLiteral("INSERT INTO series_list (series_id, idx, value) VALUES ");
        for (int i = 0; i < n; ++i) {
            // New indexes carry on from the old length: with 50 values listed, the first new one
            // gets index 50. This keeps the indexes without gaps, which serialOf needs, as it
            // looks up each position as an index.
            sql += QStringLiteral("%1(%2, %3, '%4')")
                       .arg(i == 0 ? QString() : QStringLiteral(", "))
                       .arg(state.id)
                       .arg(def.list_count + at + i)
                       .arg(serial_series::storeText(values[at + i]));
        }
        if (!q.exec(sql))
            return rollbackFail(error, QStringLiteral("cannot store the list: %1").arg(q.lastError().text()));
    }
    // The length moves in the same transaction as the rows. The next import numbers its values
    // from it and usageOfState takes the total from it, so the two must not drift apart.
    q.prepare(QStringLiteral("UPDATE series_definitions SET list_count = ? WHERE series_id = ?"));
    q.addBindValue(def.list_count + values.size());
    q.addBindValue(state.id);
    if (!q.exec())
        return rollbackFail(error, q.lastError().text());
    q.finish();
    // As in defineSeries, the revival needs a key that knows the new length, while the state keeps
    // the old one.
    SeriesKey longer = state.key;
    longer.def.list_count += values.size();
    if (!reviveExhausted(state, longer, error)) {
        rollback();
        return false;
    }
    if (!commit(error))
        return false;
    *imported = values.size();
    return true;
}

// Lists the values a list series can still hand out, in the order they will be burned. Take ten
// values with next at 4, index 1 given back and index 5 reserved: the result holds the values at
// 1, then 4, 6, 7, 8 and 9.
bool SerialLedger::unusedValues(const SeriesKey& key, QList<quint64>* out, QString* error)
{
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    out->clear();
    SeriesState state;
    if (!seriesRow(key, false, &state, error))
        return false;
    if (state.id == 0 || state.key.def.source != SerialSource::List)
        return fail(error, QStringLiteral("the series %1 is no list series").arg(key.project));
    // Given back first (they are burned first), then the fresh ones from the next on, passing
    // over any that has a row of its own.
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    q.setForwardOnly(true);
    // Both hold indexes into the list, not values, since that is what the serials rows of a list
    // series store.
    QSet<qint64> held;
    QList<qint64> freed;
    q.prepare(QStringLiteral("SELECT serial, state FROM serials WHERE series_id = ?"));
    q.addBindValue(state.id);
    if (!q.exec())
        return fail(error, q.lastError().text());
    while (q.next()) {
        quint64 k = 0;
        if (!serial_series::fromStoreText(q.value(0).toString(), &k))
            continue;
        if (q.value(1).toString() == STATE_FREE)
            freed << qint64(k);
        else
            held.insert(qint64(k));
    }
    std::sort(freed.begin(), freed.end());
    // Fresh values start at 0 for a series not yet started and at the next position otherwise. For
    // an exhausted one the start lies past the last index, which leaves only the given-back
    // values.
    const qint64 from = !state.started ? 0 : state.exhausted ? state.key.def.list_count : qint64(state.next);
    q.prepare(QStringLiteral("SELECT idx, value FROM series_list WHERE series_id = ? ORDER BY idx"));
    q.addBindValue(state.id);
    if (!q.exec())
        return fail(error, q.lastError().text());
    // Given-back values are collected apart because they must all come before the fresh ones,
    // although the walk by index meets the two mixed.
    QHash<qint64, quint64> freed_values;
    QList<quint64> fresh;
    const QSet<qint64> freed_set(freed.cbegin(), freed.cend());
    while (q.next()) {
        const qint64 idx = q.value(0).toLongLong();
        quint64 v = 0;
        if (!serial_series::fromStoreText(q.value(1).toString(), &v))
            continue;
        if (freed_set.contains(idx))
            freed_values.insert(idx, v);
        else if (idx >= from && !held.contains(idx))
            fresh << v;
    }
    // A given-back index whose list row is absent or unreadable is left out rather than reported
    // as an error.
    for (const qint64 idx : freed)
        if (freed_values.contains(idx))
            *out << freed_values.value(idx);
    *out << fresh;
    return true;
}

// Counts how far a series is used and whether it runs low. Without all_states only the given-back
// rows are counted, so used, reserved and uncertain stay at their reset values; remaining and low
// come out the same, as they need only the free count. A state without an id succeeds with known
// not set.
bool SerialLedger::usageOfState(const SeriesState& state, bool all_states, SeriesUsage* out, QString* error)
{
    *out = SeriesUsage();
    if (state.id == 0)
        return true;
    out->known = true;
    const SeriesKey& key = state.key;
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    // The given-back ones alone are counted through the index of states.
    q.prepare(all_states ? QStringLiteral("SELECT state, COUNT(*) FROM serials WHERE series_id = ? GROUP BY state")
                         : QStringLiteral("SELECT state, COUNT(*) FROM serials WHERE state = 'free' AND series_id = ? "
                                          "GROUP BY state"));
    q.addBindValue(state.id);
    if (!q.exec())
        return fail(error, q.lastError().text());
    while (q.next()) {
        const QString s = q.value(0).toString();
        const quint64 n = quint64(q.value(1).toLongLong());
        if (s == QLatin1String("uncertain"))
            out->uncertain += n;
        else if (s == QLatin1String("reserved"))
            out->reserved += n;
        else if (s == STATE_FREE)
            out->free += n;
        else
            out->used += n;
    }
    switch (key.def.source) {
    case SerialSource::Classic:
        // A total of 0 stands for a series without a defined size; the test for low below then
        // never holds.
        out->total = 0;
        break;
    case SerialSource::Counter:
    case SerialSource::Random:
        out->total = series_definition::rangeCount(key.def, key.step);
        break;
    case SerialSource::List:
        out->total = quint64(std::max<qint64>(0, key.def.list_count));
        break;
    }
    quint64 fresh = 0;
    // A redefinition can raise the start of the range above the stored next position, so the count
    // begins at the higher of the two.
    const quint64 at = state.started ? std::max(state.next, key.lowest()) : key.lowest();
    const bool empty_list = key.def.source == SerialSource::List && key.def.list_count <= 0;
    if (!state.exhausted && !empty_list && at <= key.highest()) {
        // Both ends count: from 10 to 20 in steps of 5 there are 2 spans but 3 serials. A range
        // over all 64-bit values would overflow on the added one, so it stays at the maximum.
        const quint64 spans = (key.highest() - at) / quint64(key.countStep());
        fresh = spans == ~quint64(0) ? spans : spans + 1;
    }
    out->remaining = fresh + out->free;
    // Multiplying both sides avoids the rounding of a division. With a total of 1000 and a warning
    // at 10 percent, 100 left gives 10000 <= 10000 and is low, while 101 left is not.
    out->low = out->total > 0 && out->remaining * 100 <= out->total * quint64(std::max(0, key.def.warn_percent));
    return true;
}

bool SerialLedger::usageOf(const SeriesKey& key, SeriesUsage* out, QString* error)
{
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    SeriesState state;
    return seriesRow(key, false, &state, error) && usageOfState(state, true, out, error);
}

// Gives a notice when a reservation has brought the series near its end. It returns nothing and
// drops read errors, so a failure here does not reach the caller.
void SerialLedger::noteLowRemaining(const SeriesState& state)
{
    if (!state.key.def.defined() || state.key.def.warn_percent <= 0)
        return;
    // What the reservation left: the state read before it.
    SeriesState after;
    SeriesUsage usage;
    if (!seriesRow(state.key, false, &after, nullptr) || !usageOfState(after, false, &usage, nullptr) || !usage.low)
        return;
    // The series id in the key keeps the notices of different series apart.
    noteOnce(QStringLiteral("low\n%1").arg(state.id),
             QStringLiteral("Series %1 comes near its end: %2 of %3 serials left (a warning at %4 %)")
                 .arg(state.key.project)
                 .arg(usage.remaining)
                 .arg(usage.total)
                 .arg(state.key.def.warn_percent));
}

// Gives the next position and the serial it would become, which differ for Random and List series.
// The position comes from peekNext; the series is then read for the definition that serialOf
// needs.
bool SerialLedger::peekNextSerial(const SeriesKey& key, quint64 project_value, quint64* count, quint64* serial,
                                  QString* error)
{
    if (!peekNext(key, project_value, count, error))
        return false;
    SeriesState state;
    if (!seriesRow(key, false, &state, error))
        return false;
    // A series without a row has no stored secret or list to go through, so the position itself is
    // given as the serial.
    if (state.id == 0) {
        *serial = *count;
        return true;
    }
    return serialOf(state, *count, serial, error);
}
