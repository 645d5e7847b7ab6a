// The production chart: which clock hours it shows and how it sums the failure causes.
#include "production_chart.h"

#include <gtest/gtest.h>

#include <QtCharts/QAbstractAxis>
#include <QtCharts/QChart>
#include <QtCharts/QLegend>

namespace {

const QDateTime BASE(QDate(2026, 5, 4), QTime(8, 0), Qt::UTC);

QString hourLabel(int hours_after_base)
{
    return BASE.addSecs(3600LL * hours_after_base).toLocalTime().toString(QStringLiteral("HH"));
}

// The twelve hours end at the hour of the last unit, hours without units are drawn empty, and
// units older than the window are left out.
TEST(ProductionChart, HoursUpToTheLastUnit)
{
    ProductionStats s;
    s.first = BASE;
    s.last = BASE.addSecs(14 * 3600 + 1800);  // 22:30
    s.per_hour[BASE] = HourCount{5, 1};                      // outside the window
    s.per_hour[BASE.addSecs(3 * 3600)] = HourCount{2, 0};    // the first hour shown
    s.per_hour[BASE.addSecs(14 * 3600)] = HourCount{7, 2};   // the last
    ProductionChart chart;
    chart.showStats(s);
    ASSERT_EQ(chart.hourLabels().size(), ProductionChart::HOURS);
    EXPECT_EQ(chart.hourLabels().first(), hourLabel(3));
    EXPECT_EQ(chart.hourLabels().last(), hourLabel(14));
    QList<qint64> units;
    for (int i = 0; i < ProductionChart::HOURS; ++i)
        units << 0;
    units[0] = 2;
    units[11] = 9;
    EXPECT_EQ(chart.hourUnits(), units);
}

TEST(ProductionChart, CausesMostFrequentFirst)
{
    const struct {
        const char* name;
        std::vector<std::pair<const char*, qint64>> failures;
        QStringList labels;
        QList<qint64> counts;
    } cases[] = {
        {"none", {}, {}, {}},
        {"an empty cause is named",
         {{"no chip", 2}, {"", 3}},
         {QStringLiteral("(no cause recorded)"), QStringLiteral("no chip")},
         {3, 2}},
        // Six causes fit; a seventh makes the last two share one bar.
        {"six fit", {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}, {"f", 6}},
         {"f", "e", "d", "c", "b", "a"}, {6, 5, 4, 3, 2, 1}},
        {"the rest adds up", {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}, {"f", 6}, {"g", 7}},
         {"g", "f", "e", "d", "c", QStringLiteral("other causes")}, {7, 6, 5, 4, 3, 3}},
    };
    for (const auto& c : cases) {
        ProductionStats s;
        for (const auto& f : c.failures)
            s.failures[QString::fromLatin1(f.first)] = f.second;
        ProductionChart chart;
        chart.showStats(s);
        EXPECT_EQ(chart.reasonLabels(), c.labels) << c.name;
        EXPECT_EQ(chart.reasonCounts(), c.counts) << c.name;
    }
}

// Causes that differ only in their details count as one kind; the labels' words name the kinds,
// and a compact chart's text stays readable.
TEST(ProductionChart, CausesCountByKindInTheLabelsWords)
{
    ProductionStats s;
    s.failures[QStringLiteral("verify mismatch at 0x000C: expected 0x140C, read 0x140D")] = 2;
    s.failures[QStringLiteral("verify mismatch at 0x07FC: expected 0x0001, read 0x0003")] = 1;
    s.failures[QStringLiteral("not blank")] = 2;
    ProductionChart chart;
    chart.showStats(s);
    EXPECT_EQ(chart.reasonLabels(), (QStringList{QStringLiteral("verify mismatch"), QStringLiteral("not blank")}));
    EXPECT_EQ(chart.reasonCounts(), (QList<qint64>{3, 2}));

    ProductionChartLabels labels;
    labels.reason_text = [](const QString& kind) { return QStringLiteral("<%1>").arg(kind); };
    chart.setLabels(labels);
    chart.setCompact(true);
    chart.showStats(s);
    EXPECT_EQ(chart.reasonLabels(), (QStringList{QStringLiteral("<verify mismatch>"), QStringLiteral("<not blank>")}));
    for (QtCharts::QChart* c : {chart.unitsChart(), chart.failuresChart()}) {
        EXPECT_GE(c->titleFont().pointSizeF(), 9);
        for (QtCharts::QAbstractAxis* axis : c->axes())
            EXPECT_GE(axis->labelsFont().pointSizeF(), 9);
    }
    EXPECT_GE(chart.unitsChart()->legend()->font().pointSizeF(), 9);
}

// A picture of the requested size; a chart redrawn with new figures shows only the new ones.
TEST(ProductionChart, RendersAgainAfterNewFigures)
{
    ProductionStats s;
    s.failures[QStringLiteral("no chip")] = 4;
    ProductionChart chart;
    chart.showStats(s);
    EXPECT_EQ(chart.render(QSize(640, 300)).size(), QSize(640, 300));
    s.failures.clear();
    s.failures[QStringLiteral("not blank")] = 1;
    chart.showStats(s);
    EXPECT_EQ(chart.reasonLabels(), QStringList{QStringLiteral("not blank")});
    EXPECT_EQ(chart.failuresChart()->series().size(), 1);
    EXPECT_EQ(chart.unitsChart()->series().size(), 1);
}

} // namespace
