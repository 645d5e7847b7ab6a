// What the production record says about a line's work: counts by result, yield, the pace (over the
// whole span and per clock hour), failures by reason, the last units burned and the next serial of
// the series. Built from the store's counters of the record (ProductionTally takes counts as well
// as rows), so that reading a store of ten million rows costs what reading one of ten does;
// collect() reads one project or one series from a ledger.
#pragma once

#include "ledger/serial_ledger.h"
#include "ledger/serial_series.h"
#include "ledger/unit_record.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

// One unit as the production panel lists it.
struct UnitLine {
    QDateTime time;  // UTC
    QString serial;  // as the log shows it; "" without a rolling code
    UnitResult result = UnitResult::Fail;
    QString reason;
};

// The units burned in one clock hour.
struct HourCount {
    qint64 passed = 0;
    qint64 other = 0;  // failed, uncertain or stopped
    qint64 units() const { return passed + other; }
};

struct ProductionStats {
    qint64 passed = 0;
    qint64 failed = 0;
    qint64 uncertain = 0;
    qint64 stopped = 0;
    qint64 offline = 0;  // blocks of serials handed to a programmer: no units

    // Every attempt on a chip: passed, failed, uncertain and stopped.
    qint64 total() const { return passed + failed + uncertain + stopped; }
    // Chips that passed among the chips burned or failed (a stop says nothing of the line's
    // quality); 0 before the first such chip.
    double yield() const;
    // Units over the time from the first to the last, at least one minute; 0 without units.
    double unitsPerHour() const;

    QDateTime first;  // the first and the last unit (UTC); invalid without units
    QDateTime last;
    // Units per clock hour (UTC, the hour's start), hours without units left out.
    QMap<QDateTime, HourCount> per_hour;
    // Failed and uncertain units by their failure cause ("" when none was recorded).
    QMap<QString, qint64> failures;
    // The last units, newest first.
    QList<UnitLine> last_units;

    // The serial the series gives next (collect() with a series).
    bool has_next = false;
    quint64 next = 0;
    QString next_text;
};

// Adds record rows one at a time, or counts of rows.
class ProductionTally {
public:
    // Keeps the last `last_count` units.
    explicit ProductionTally(int last_count = 10);
    void add(const UnitRecord& row);
    // `units` rows of one result and reason, the first and the last of them at those times.
    void addCount(UnitResult result, const QString& reason, qint64 units, const QDateTime& first, const QDateTime& last);
    // `units` rows of one result in the clock hour `hour` (its per_hour only).
    void addHour(const QDateTime& hour, UnitResult result, qint64 units);
    // per_hour keeps the `hours` clock hours up to the last unit's.
    void keepHours(int hours);
    const ProductionStats& stats() const { return m_stats; }
    ProductionStats take();

private:
    int m_last_count;
    ProductionStats m_stats;
};

// What collect() reads.
struct ProductionQuery {
    // Rows of one project ("" for all), from a time on. With a series, only its rows.
    RecordFilter filter;
    bool has_series = false;
    SeriesKey series;
    quint64 project_value = 0;  // the project's own rolling code (the first serial of a new series)
    // The burns take their serials from the programmer's block (modes 0 and 1 with offline
    // limits): the next serial is the block's of `programmer`.
    bool programmer_block = false;
    QString programmer;
    int last_count = 10;
    // per_hour holds this many clock hours, up to the last unit's (0: every hour).
    int hours = 0;
};

namespace production_stats {

// The clock hour (UTC) that holds `time`.
QDateTime hourOf(const QDateTime& time);
// Reads the query's rows from an open ledger; with a series also its next serial. False with
// `error` when the store cannot be read.
bool collect(SerialLedger& ledger, const ProductionQuery& query, ProductionStats* out, QString* error);

} // namespace production_stats
