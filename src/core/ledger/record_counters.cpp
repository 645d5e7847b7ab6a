// The record's counters: every transaction that writes a record row adds it to the totals of its
// series, project, station, programmer, result and reason and to the same counter of its clock
// hour, so that a summary or the production panel reads a few counters instead of every row.
#include "ledger/serial_ledger.h"

#include <QMap>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// Rows counted by one statement when an existing store's counters are filled.
constexpr qint64 FILL_PIECE = 250000;

// Each key text serves as the insert's column list and as its conflict target, and
// verifyCounters() splits it at comma and space for the column names. Order and separator
// therefore have to stay in step with the matching expressions below.
const QString TOTALS_KEY = QStringLiteral("series_id, project, station, programmer, result, reason");
const QString HOURS_KEY = QStringLiteral("series_id, hour, project, station, programmer, result, reason");
// A record row's key in each table, read from the records.
const QString TOTALS_OF_ROWS = QStringLiteral("COALESCE(series_id, 0), project, station, programmer, result, reason");
// The first 13 characters of the time run up to the hour. countRecord() cuts the same 13, so that
// rows counted singly and rows counted in bulk meet in one counter.
const QString HOURS_OF_ROWS =
    QStringLiteral("COALESCE(series_id, 0), substr(time, 1, 13), project, station, programmer, result, reason");

// key_columns has to be the number of names in key: verifyCounters() reads the units and times
// from the columns after it.
struct CounterTable {
    QString name;
    QString key;
    QString of_rows;
    int key_columns;
};

// countRecord() takes the totals by index 0 and the hours by index 1, so the order is fixed.
const CounterTable kTables[] = {
    {QStringLiteral("record_totals"), TOTALS_KEY, TOTALS_OF_ROWS, 6},
    {QStringLiteral("record_hours"), HOURS_KEY, HOURS_OF_ROWS, 7},
};

// Adds `rows` (a VALUES or a SELECT of the key columns, units, first and last time) to `table`.
QString upsert(const CounterTable& table, const QString& rows, bool postgres)
{
    // In PostgreSQL min and max are aggregates only; the forms that compare two values are LEAST
    // and GREATEST.
    const QString lower = postgres ? QStringLiteral("LEAST") : QStringLiteral("min");
    const QString upper = postgres ? QStringLiteral("GREATEST") : QStringLiteral("max");
    // excluded is the row that could not be inserted because its key exists. A counter of 5 units
    // that meets a row of 1 becomes 6, and its time span widens only if the new times lie outside
    // it.
    return QStringLiteral("INSERT INTO %1 (%2, units, first_time, last_time) %3 ON CONFLICT (%2) DO UPDATE SET "
                          "units = %1.units + excluded.units, first_time = %4(%1.first_time, excluded.first_time), "
                          "last_time = %5(%1.last_time, excluded.last_time)")
        .arg(table.name, table.key, rows, lower, upper);
}

QVariant notNull(const QString& s)
{
    // Qt binds a null QString as SQL NULL, and NULL equals nothing in a key comparison, so an
    // empty text is bound instead to let equal rows meet in one counter.
    return QVariant(s.isNull() ? QString(QLatin1String("")) : s);
}

// The filter's project and series as conditions on a counter table.
QString counterConditions(const RecordFilter& filter, QVariantList* values)
{
    // Each condition starts with AND, so the query must already have a WHERE. The values are
    // appended in the order of their placeholders, and an empty project or a series of 0 adds no
    // condition.
    QString sql;
    if (!filter.project.isEmpty()) {
        sql += QStringLiteral(" AND project = ?");
        *values << filter.project;
    }
    if (filter.series_id != 0) {
        sql += QStringLiteral(" AND series_id = ?");
        *values << filter.series_id;
    }
    return sql;
}

} // namespace

// Adds one row to both tables. It opens no transaction, so the counters agree with the records
// only if the caller writes the record in the same one.
bool SerialLedger::countRecord(const UnitRecord& row, qint64 series_id, const QString& time, QString* error)
{
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    const QString totals = upsert(kTables[0], QStringLiteral("VALUES (?, ?, ?, ?, ?, ?, 1, ?, ?)"), m_pg);
    const QString hours = upsert(kTables[1], QStringLiteral("VALUES (?, ?, ?, ?, ?, ?, ?, 1, ?, ?)"), m_pg);
    // The values follow the order of the key columns, with the hour in second place. The time is
    // bound twice, as the first and the last of this single row.
    const auto bind = [&](bool with_hour) {
        q.addBindValue(series_id);
        if (with_hour)
            q.addBindValue(time.left(13));
        q.addBindValue(notNull(row.project));
        q.addBindValue(notNull(row.station));
        q.addBindValue(notNull(row.programmer));
        q.addBindValue(unitResultWord(row.result));
        q.addBindValue(notNull(row.reason));
        q.addBindValue(time);
        q.addBindValue(time);
    };
    // PostgreSQL takes both in one statement: one round trip.
    const QStringList statements =
        m_pg ? QStringList{QStringLiteral("WITH totals AS (%1 RETURNING 1) %2").arg(totals, hours)} : QStringList{totals, hours};
    // PostgreSQL runs one pass with both sets of values, 8 and then 9. Otherwise the first pass
    // binds the 8 of the totals and the second the 9 of the hours.
    for (int i = 0; i < statements.size(); ++i) {
        q.prepare(statements[i]);
        if (m_pg || i == 0)
            bind(false);
        if (m_pg || i == 1)
            bind(true);
        if (!q.exec())
            return fail(error, QStringLiteral("cannot count the record: %1").arg(q.lastError().text()));
    }
    return true;
}

// Adds the counts to whatever the tables hold, so they must be empty before; fillCounters() clears
// them first. A second run on filled tables would double the units.
bool SerialLedger::countAllRows(QString* error)
{
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    if (!q.exec(QStringLiteral("SELECT MIN(id), MAX(id) FROM records")) || !q.next())
        return fail(error, QStringLiteral("cannot count the record: %1").arg(q.lastError().text()));
    // MIN gives NULL for a table without rows: there is nothing to count.
    if (q.value(0).isNull())
        return true;
    const qint64 low = q.value(0).toLongLong();
    const qint64 high = q.value(1).toLongLong();
    q.finish();
    // The span of ids, used for progress only; gaps left by missing ids are included.
    const qint64 total = high - low + 1;
    const LongRead lifted(*this);
    QStringList statements;
    for (const CounterTable& t : kTables) {
        // A key whose rows fall into several pieces is counted once in each, and the upsert adds
        // the parts together.
        statements << upsert(t, QStringLiteral("SELECT %1, COUNT(*), MIN(time), MAX(time) FROM records "
                                               "WHERE id >= ? AND id < ? GROUP BY %1")
                                    .arg(t.of_rows),
                             m_pg);
    }
    // The pieces are half-open, so no row is counted twice: ids 1 to 600000 are read from 1,
    // 250001 and 500001, with progress at 0, 250000 and 500000 of 600000.
    for (qint64 from = low; from <= high; from += FILL_PIECE) {
        if (m_progress)
            m_progress(from - low, total);
        for (const QString& st : statements) {
            q.prepare(st);
            q.addBindValue(from);
            q.addBindValue(from + FILL_PIECE);
            if (!q.exec())
                return fail(error, QStringLiteral("cannot count the record: %1").arg(q.lastError().text()));
        }
    }
    if (m_progress)
        m_progress(total, total);
    return true;
}

// Clears and recounts in one transaction, so a failure half-way brings the former counters back.
bool SerialLedger::fillCounters(QString* error)
{
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    if (!begin(error))
        return false;
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    for (const CounterTable& t : kTables) {
        if (!q.exec(QStringLiteral("DELETE FROM %1").arg(t.name)))
            return rollbackFail(error, QStringLiteral("cannot count the record: %1").arg(q.lastError().text()));
    }
    if (!countAllRows(error)) {
        rollback();
        return false;
    }
    return commit(error);
}

bool SerialLedger::recordTotals(const RecordFilter& filter, QList<RecordCount>* out, QString* error)
{
    return readCounts(filter, nullptr, out, error);
}

bool SerialLedger::recordHours(const RecordFilter& filter, const QString& from_hour, QList<RecordCount>* out,
                               QString* error)
{
    return readCounts(filter, &from_hour, out, error);
}

// Reads the totals when from_hour is null, otherwise the hours from that one on, itself included.
// Counters that differ only in series, project, station or programmer are summed into one entry
// per result and reason, and per hour where hours are read.
bool SerialLedger::readCounts(const RecordFilter& filter, const QString* from_hour, QList<RecordCount>* out,
                              QString* error)
{
    out->clear();
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    q.setForwardOnly(true);
    QVariantList values;
    // Bound first, because its placeholder stands before those of the filter.
    if (from_hour)
        values << notNull(*from_hour);
    const QString conditions = counterConditions(filter, &values);
    // The totals query returns an empty text as its sixth column, so that the loop below can read
    // both results by the same positions.
    q.prepare(from_hour ? QStringLiteral("SELECT result, reason, SUM(units), MIN(first_time), MAX(last_time), hour "
                                         "FROM record_hours WHERE hour >= ?%1 GROUP BY hour, result, reason ORDER BY hour")
                              .arg(conditions)
                        : QStringLiteral("SELECT result, reason, SUM(units), MIN(first_time), MAX(last_time), '' "
                                         "FROM record_totals WHERE 1 = 1%1 GROUP BY result, reason")
                              .arg(conditions));
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec())
        return fail(error, QStringLiteral("cannot read the record's counters: %1").arg(q.lastError().text()));
    while (q.next())
        *out << RecordCount{q.value(0).toString(), q.value(1).toString(), q.value(5).toString(), q.value(2).toLongLong(),
                            q.value(3).toString(), q.value(4).toString()};
    return true;
}

// Recounts all records and compares them with both tables. Differences do not make it fail: the
// result is true with the list filled, and false only when a query fails.
bool SerialLedger::verifyCounters(QList<CounterDifference>* out, QString* error)
{
    out->clear();
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    const LongRead lifted(*this);
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    q.setForwardOnly(true);
    for (const CounterTable& t : kTables) {
        const QStringList names = t.key.split(QStringLiteral(", "));
        // Key text -> figures, from the rows and from the counters (one entry per counter, not per row).
        QMap<QString, QString> counted, kept;
        // Units, first and last time are joined into one text per key, so a difference in any of
        // the three shows up as one unequal string.
        const auto read = [&](const QString& sql, QMap<QString, QString>* into) {
            if (!q.exec(sql))
                return fail(error, QStringLiteral("cannot check the record's counters: %1").arg(q.lastError().text()));
            while (q.next()) {
                QStringList key;
                for (int i = 0; i < t.key_columns; ++i)
                    key << QStringLiteral("%1=%2").arg(names[i], q.value(i).toString());
                into->insert(key.join(QLatin1Char(' ')), QStringLiteral("%1 %2 %3")
                                                             .arg(q.value(t.key_columns).toLongLong())
                                                             .arg(q.value(t.key_columns + 1).toString(),
                                                                  q.value(t.key_columns + 2).toString()));
            }
            q.finish();
            return true;
        };
        if (!read(QStringLiteral("SELECT %1, COUNT(*), MIN(time), MAX(time) FROM records GROUP BY %1").arg(t.of_rows),
                  &counted) ||
            !read(QStringLiteral("SELECT %1, units, first_time, last_time FROM %2").arg(t.key, t.name), &kept))
            return false;
        // Finds counters with wrong figures and rows without a counter; for the latter, the kept
        // figures are an empty text.
        for (auto it = counted.cbegin(); it != counted.cend(); ++it) {
            const QString have = kept.value(it.key());
            if (have != it.value())
                *out << CounterDifference{t.name, it.key(), it.value(), have};
        }
        // The other direction: counters for which no record row exists, listed with empty counted
        // figures. Keys found on both sides were compared above.
        for (auto it = kept.cbegin(); it != kept.cend(); ++it) {
            if (!counted.contains(it.key()))
                *out << CounterDifference{t.name, it.key(), QString(), it.value()};
        }
    }
    return true;
}
