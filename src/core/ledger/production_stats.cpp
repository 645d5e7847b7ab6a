#include "ledger/production_stats.h"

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
    const qint64 judged = passed + failed + uncertain;
    return judged > 0 ? double(passed) / double(judged) : 0.0;
}

double ProductionStats::unitsPerHour() const
{
    const qint64 units = total();
    if (units <= 0 || !first.isValid() || !last.isValid())
        return 0.0;
    const double hours = std::max(double(first.msecsTo(last)) / 3.6e6, 1.0 / 60.0);
    return double(units) / hours;
}

ProductionTally::ProductionTally(int last_count) : m_last_count(std::max(0, last_count)) {}

void ProductionTally::add(const UnitRecord& row)
{
    ProductionStats& s = m_stats;
    switch (row.result) {
    case UnitResult::Ok:
        ++s.passed;
        break;
    case UnitResult::Fail:
        ++s.failed;
        break;
    case UnitResult::Uncertain:
        ++s.uncertain;
        break;
    case UnitResult::Stopped:
        ++s.stopped;
        break;
    case UnitResult::Offline:
        ++s.offline;
        return;
    }
    const QDateTime time = row.time.toUTC();
    if (time.isValid()) {
        if (!s.first.isValid() || time < s.first)
            s.first = time;
        if (!s.last.isValid() || time > s.last)
            s.last = time;
        HourCount& hour = s.per_hour[production_stats::hourOf(time)];
        if (row.result == UnitResult::Ok)
            ++hour.passed;
        else
            ++hour.other;
    }
    if (row.result == UnitResult::Fail || row.result == UnitResult::Uncertain)
        ++s.failures[row.reason];
    if (m_last_count > 0) {
        s.last_units.prepend(UnitLine{time, row.roll_data, row.result, row.reason});
        if (s.last_units.size() > m_last_count)
            s.last_units.removeLast();
    }
}

ProductionStats ProductionTally::take()
{
    ProductionStats out = std::move(m_stats);
    m_stats = ProductionStats();
    return out;
}

namespace production_stats {

QDateTime hourOf(const QDateTime& time)
{
    const QDateTime utc = time.toUTC();
    return QDateTime(utc.date(), QTime(utc.time().hour(), 0), Qt::UTC);
}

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
    ProductionTally tally(query.last_count);
    // A series the store has never seen has no rows yet.
    if (!query.has_series || known) {
        if (known) {
            filter.series_id = state.id;
            filter.project.clear();  // the series' rows, under any spelling of its name
        }
        if (!ledger.forEachRecord(filter, [&tally](const UnitRecord& r) {
                tally.add(r);
                return true;
            }, error))
            return false;
    }
    ProductionStats stats = tally.take();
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
