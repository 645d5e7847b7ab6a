#include "ledger/production_stats.h"

#include <QDate>
#include <QTime>

#include <algorithm>

namespace {

bool sameSeries(const SeriesKey& a, const SeriesKey& b)
{
    return serial_series::productKey(a.project) == serial_series::productKey(b.project) && a.chip == b.chip &&
           a.area == b.area && a.addr == b.addr && a.len == b.len;
}

} // namespace

double ProductionStats::yield() const
{
    // Stopped units are left out of the divisor: 95 passed, 4 failed, 1 uncertain and 3 stopped
    // give 95 / 100 = 0.95.
    const qint64 judged = passed + failed + uncertain;
    return judged > 0 ? double(passed) / double(judged) : 0.0;
}

double ProductionStats::unitsPerHour() const
{
    const qint64 units = total();
    if (units <= 0 || !first.isValid() || !last.isValid())
        return 0.0;
    // Milliseconds become hours, with a floor of one minute so that a single unit does not divide
    // by zero: it gives 1 / (1/60) = 60 units per hour.
    const double hours = std::max(double(first.msecsTo(last)) / 3.6e6, 1.0 / 60.0);
    return double(units) / hours;
}

// A negative count becomes 0, which turns the list of last units off.
ProductionTally::ProductionTally(int last_count) : m_last_count(std::max(0, last_count)) {}

void ProductionTally::add(const UnitRecord& row)
{
    const QDateTime time = row.time.toUTC();
    addCount(row.result, row.reason, 1, time, time);
    if (row.result == UnitResult::Offline)
        return;
    if (time.isValid())
        addHour(production_stats::hourOf(time), row.result, 1);
    if (m_last_count > 0) {
        m_stats.last_units.prepend(UnitLine{time, row.roll_data, row.result, row.reason});
        if (m_stats.last_units.size() > m_last_count)
            m_stats.last_units.removeLast();
    }
}

void ProductionTally::addCount(UnitResult result, const QString& reason, qint64 units, const QDateTime& first,
                               const QDateTime& last)
{
    ProductionStats& s = m_stats;
    switch (result) {
    case UnitResult::Ok:
        s.passed += units;
        break;
    case UnitResult::Fail:
        s.failed += units;
        break;
    case UnitResult::Uncertain:
        s.uncertain += units;
        break;
    case UnitResult::Stopped:
        s.stopped += units;
        break;
    case UnitResult::Offline:
        s.offline += units;
        return;
    }
    if (first.isValid() && (!s.first.isValid() || first < s.first))
        s.first = first;
    if (last.isValid() && (!s.last.isValid() || last > s.last))
        s.last = last;
    if (result == UnitResult::Fail || result == UnitResult::Uncertain)
        s.failures[reason] += units;
}

void ProductionTally::addHour(const QDateTime& hour, UnitResult result, qint64 units)
{
    if (result == UnitResult::Offline || !hour.isValid())
        return;
    HourCount& count = m_stats.per_hour[hour];
    if (result == UnitResult::Ok)
        count.passed += units;
    else
        count.other += units;
}

void ProductionTally::keepHours(int hours)
{
    if (hours <= 0 || !m_stats.last.isValid())
        return;
    const QDateTime from = production_stats::hourOf(m_stats.last).addSecs(-3600LL * (hours - 1));
    auto& per_hour = m_stats.per_hour;
    while (!per_hour.isEmpty() && per_hour.firstKey() < from)
        per_hour.erase(per_hour.begin());
}

ProductionStats ProductionTally::take()
{
    ProductionStats out = std::move(m_stats);
    // A moved-from object holds unspecified values, so the tally is reset and can start again from
    // zero.
    m_stats = ProductionStats();
    return out;
}

namespace production_stats {

QDateTime hourOf(const QDateTime& time)
{
    const QDateTime utc = time.toUTC();
    // Cuts minutes and below: 14:37:05 becomes 14:00:00, so units of one hour share a key in
    // per_hour.
    return QDateTime(utc.date(), QTime(utc.time().hour(), 0), Qt::UTC);
}

namespace {

UnitResult resultOf(const QString& word)
{
    UnitResult r = UnitResult::Fail;
    return unitResultFromWord(word, &r) ? r : UnitResult::Fail;
}

QDateTime timeOf(const QString& text)
{
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    return t.isValid() ? t.toUTC() : QDateTime::fromString(text, Qt::ISODate).toUTC();
}

// "yyyy-MM-ddTHH", an hour's key in the store's counters.
QString hourKey(const QDateTime& hour)
{
    return hour.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH"));
}

QDateTime hourOfKey(const QString& key)
{
    return QDateTime(QDate::fromString(key.left(10), QStringLiteral("yyyy-MM-dd")), QTime(key.midRef(11, 2).toInt(), 0),
                     Qt::UTC);
}

// The units of `filter` from the store's counters: the totals, or from a time on the rows of the
// time's own hour and the counters of the hours after it.
bool countUnits(SerialLedger& ledger, const RecordFilter& filter, int hours, ProductionTally* tally, QString* error)
{
    RecordFilter counters = filter;
    counters.since = counters.until = QDateTime();
    QList<RecordCount> cells;
    if (filter.since.isValid()) {
        RecordFilter first_hour = filter;
        first_hour.until = hourOf(filter.since).addSecs(3600);
        if (!ledger.forEachRecord(first_hour, [tally](const UnitRecord& r) {
                tally->add(r);
                return true;
            }, error) ||
            !ledger.recordHours(counters, hourKey(first_hour.until), &cells, error))
            return false;
        for (const RecordCount& c : cells) {
            tally->addCount(resultOf(c.result), c.reason, c.units, timeOf(c.first), timeOf(c.last));
            tally->addHour(hourOfKey(c.hour), resultOf(c.result), c.units);
        }
        return true;
    }
    if (!ledger.recordTotals(counters, &cells, error))
        return false;
    for (const RecordCount& c : cells)
        tally->addCount(resultOf(c.result), c.reason, c.units, timeOf(c.first), timeOf(c.last));
    const QDateTime last = tally->stats().last;
    const QString from = hours > 0 && last.isValid() ? hourKey(hourOf(last).addSecs(-3600LL * (hours - 1))) : QString();
    if (!ledger.recordHours(counters, from, &cells, error))
        return false;
    for (const RecordCount& c : cells)
        tally->addHour(hourOfKey(c.hour), resultOf(c.result), c.units);
    return true;
}

} // namespace

bool collect(SerialLedger& ledger, const ProductionQuery& query, ProductionStats* out, QString* error)
{
    RecordFilter filter = query.filter;
    SeriesState state;
    bool known = false;
    if (query.has_series) {
        filter.project = query.series.project;
        QList<SeriesState> all;
        if (!ledger.seriesOf(query.series.project, &all, error))
            return false;
        for (const SeriesState& s : all) {
            if (sameSeries(s.key, query.series)) {
                state = s;
                known = true;
                break;
            }
        }
    }
    ProductionTally tally(0);
    QList<UnitRecord> last_units;
    // A series the store has never seen has no rows yet.
    if (!query.has_series || known) {
        if (known) {
            filter.series_id = state.id;
            filter.project.clear();  // the series' rows, under any spelling of its name
        }
        if (!countUnits(ledger, filter, query.hours, &tally, error) ||
            !ledger.lastUnits(filter, query.last_count, &last_units, error))
            return false;
    }
    tally.keepHours(query.hours);
    ProductionStats stats = tally.take();
    for (const UnitRecord& r : last_units)
        stats.last_units << UnitLine{r.time.toUTC(), r.roll_data, r.result, r.reason};
    if (query.has_series && !(known && state.exhausted && !state.has_free)) {
        const bool peeked = query.programmer_block
                                ? ledger.peekProgrammerNext(query.series, query.project_value, query.programmer,
                                                            &stats.next, error)
                                : ledger.peekNext(query.series, query.project_value, &stats.next, error);
        if (!peeked)
            return false;
        stats.has_next = true;
        stats.next_text = query.series.text(stats.next);
    }
    *out = std::move(stats);
    return true;
}

} // namespace production_stats
