// The production chart: units per clock hour as stacked bars (passed, and failed or stopped) beside
// the failures by reason as horizontal bars. Both charts live in one graphics scene, which the
// window's production panel shows (ProductionChartView) and the command line renders into a PNG.
// Needs a QApplication (Qt Charts draws with widgets' styles); the offscreen platform will do.
#pragma once

#include "ledger/production_stats.h"

#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QImage>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>

namespace QtCharts {
class QChart;
}

// The chart's words, English unless the caller gives its own.
struct ProductionChartLabels {
    QString units_title = QStringLiteral("Units per hour");
    QString hour = QStringLiteral("Hour (local time)");
    QString passed = QStringLiteral("Passed");
    QString other = QStringLiteral("Failed or stopped");
    QString failures_title = QStringLiteral("Failures by reason");
    QString failures = QStringLiteral("Failures");
    QString no_reason = QStringLiteral("(no cause recorded)");
    QString others = QStringLiteral("other causes");
    // A kind of failure (reason_text::kind, English) as the chart names it; unset: as it is.
    std::function<QString(const QString&)> reason_text;
};

class ProductionChart {
public:
    // Clock hours shown, those up to the hour of the last unit (a compact chart: a shift).
    static constexpr int HOURS = 12;
    static constexpr int COMPACT_HOURS = 8;
    // Kinds of failure shown one by one (a cause with its details, such as the address of a
    // verify mismatch, counts under its kind); the rest add up under "other causes".
    static constexpr int REASONS = 6;
    // Steps of a count axis, and of a compact chart's (a low chart has room for few labels).
    static constexpr int STEPS = 5;
    static constexpr int COMPACT_STEPS = 2;
    // The type of a compact chart, in points.
    static constexpr qreal TEXT_POINTS = 9;

    ProductionChart();
    ~ProductionChart();
    ProductionChart(const ProductionChart&) = delete;
    ProductionChart& operator=(const ProductionChart&) = delete;

    void setLabels(const ProductionChartLabels& labels) { m_labels = labels; }
    // Narrow margins and no axis titles, for a chart in a panel (its type stays readable, 9 pt);
    // applied by the next showStats().
    void setCompact(bool compact) { m_compact = compact; }
    // Draws `stats`; hours are labelled by their local clock hour ("08" for 08:00 to 09:00).
    void showStats(const ProductionStats& stats);

    // Lays the two charts out side by side in `size` (scene coordinates from 0, 0).
    void layout(const QSizeF& size);
    QGraphicsScene* scene() { return &m_scene; }
    QtCharts::QChart* unitsChart() const { return m_units; }
    QtCharts::QChart* failuresChart() const { return m_failures; }

    // The two charts in an image of `size` on white.
    QImage render(const QSize& size);
    // That image as a PNG file, written whole or not at all. False with `error` set.
    bool writePng(const QString& path, const QSize& size, QString* error);

    // What showStats() drew last, for tests: the hour labels and their bars, the causes and theirs.
    QStringList hourLabels() const { return m_hour_labels; }
    QList<qint64> hourUnits() const { return m_hour_units; }
    QStringList reasonLabels() const { return m_reason_labels; }
    QList<qint64> reasonCounts() const { return m_reason_counts; }
    // The causes as written beside the bars, top to bottom (after layout()).
    QStringList reasonTexts() const;

private:
    void showHours(const ProductionStats& stats);
    void showFailures(const ProductionStats& stats);
    // Writes the causes beside their bars (see the .cpp).
    void placeReasons();
    void style(QtCharts::QChart* chart) const;

    QGraphicsScene m_scene;
    QtCharts::QChart* m_units = nullptr;     // owned by the scene
    QtCharts::QChart* m_failures = nullptr;  // owned by the scene
    ProductionChartLabels m_labels;
    bool m_compact = false;
    QStringList m_hour_labels;
    QList<qint64> m_hour_units;
    QStringList m_reason_labels;
    QList<QGraphicsTextItem*> m_reason_items;  // children of m_failures
    QList<qint64> m_reason_counts;
};
