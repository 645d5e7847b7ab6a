#include "production_chart.h"

#include "language/reason_text.h"

#include <QCoreApplication>
#include <QGraphicsLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextDocument>
#include <QTextOption>
#include <QSaveFile>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QHorizontalBarSeries>
#include <QtCharts/QStackedBarSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace QtCharts;

namespace {

const QColor PASSED_COLOR(40, 160, 60);
const QColor OTHER_COLOR(210, 60, 50);

QChart* newChart()
{
    // Without animation the bars have their full length at once, so an image rendered right after
    // new data shows the final state.
    auto* chart = new QChart;
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->setBackgroundRoundness(0);
    return chart;
}

// Removing an axis from a chart hands its ownership back to the caller, hence the delete. The loop
// runs over its own copy of the list because removeAxis() changes the chart's.
void clearChart(QChart* chart)
{
    chart->removeAllSeries();
    const QList<QAbstractAxis*> axes = chart->axes();
    for (QAbstractAxis* axis : axes) {
        chart->removeAxis(axis);
        delete axis;
    }
}

// A count axis from 0 with whole-number ticks, at most `most` steps.
QValueAxis* countAxis(qint64 top, qint64 most)
{
    top = std::max<qint64>(top, 1);
    const qint64 steps = std::min<qint64>(top, most);
    const qint64 step = (top + steps - 1) / steps;
    auto* axis = new QValueAxis;
    axis->setRange(0, double(step * steps));
    axis->setTickCount(int(steps) + 1);
    axis->setLabelFormat(QStringLiteral("%d"));
    return axis;
}

} // namespace

ProductionChart::ProductionChart() : m_units(newChart()), m_failures(newChart())
{
    // The scene takes ownership of the charts here, so the destructor has nothing to delete.
    m_scene.addItem(m_units);
    m_scene.addItem(m_failures);
    m_scene.setBackgroundBrush(Qt::white);
    m_failures->legend()->hide();
    m_units->legend()->setAlignment(Qt::AlignBottom);
    layout(QSizeF(800, 320));
}

ProductionChart::~ProductionChart() = default;

void ProductionChart::showStats(const ProductionStats& stats)
{
    showHours(stats);
    showFailures(stats);
}

void ProductionChart::showHours(const ProductionStats& stats)
{
    clearChart(m_units);
    m_units->setTitle(m_labels.units_title);
    m_hour_labels.clear();
    m_hour_units.clear();
    const QDateTime end = production_stats::hourOf(stats.last.isValid() ? stats.last : QDateTime::currentDateTimeUtc());
    auto* passed = new QBarSet(m_labels.passed);
    auto* other = new QBarSet(m_labels.other);
    passed->setColor(PASSED_COLOR);
    other->setColor(OTHER_COLOR);
    qint64 top = 0;
    // A compact chart has room for the hours of a shift: narrower columns lose their labels.
    for (int i = (m_compact ? COMPACT_HOURS : HOURS) - 1; i >= 0; --i) {
        const QDateTime hour = end.addSecs(-3600LL * i);
        const HourCount count = stats.per_hour.value(hour);
        m_hour_labels << hour.toLocalTime().toString(QStringLiteral("HH"));
        m_hour_units << count.units();
        *passed << double(count.passed);
        *other << double(count.other);
        top = std::max(top, count.units());
    }
    auto* series = new QStackedBarSeries;
    series->append(passed);
    series->append(other);
    m_units->addSeries(series);
    auto* x = new QBarCategoryAxis;
    x->append(m_hour_labels);
    x->setTitleText(m_labels.hour);
    m_units->addAxis(x, Qt::AlignBottom);
    series->attachAxis(x);
    QValueAxis* y = countAxis(top, m_compact ? COMPACT_STEPS : STEPS);
    m_units->addAxis(y, Qt::AlignLeft);
    series->attachAxis(y);
    style(m_units);
}

void ProductionChart::showFailures(const ProductionStats& stats)
{
    clearChart(m_failures);
    m_failures->setTitle(m_labels.failures_title);
    // One bar per kind, in the order of the kinds' English words; the words shown are the labels'.
    QMap<QString, qint64> kinds;
    for (auto it = stats.failures.cbegin(); it != stats.failures.cend(); ++it)
        kinds[reason_text::kind(it.key())] += it.value();
    std::vector<std::pair<QString, qint64>> causes;
    for (auto it = kinds.cbegin(); it != kinds.cend(); ++it) {
        const QString name = it.key().isEmpty() ? m_labels.no_reason
                             : m_labels.reason_text ? m_labels.reason_text(it.key())
                                                    : it.key();
        causes.emplace_back(name, it.value());
    }
    std::stable_sort(causes.begin(), causes.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (int(causes.size()) > REASONS) {
        qint64 rest = 0;
        for (std::size_t i = REASONS - 1; i < causes.size(); ++i)
            rest += causes[i].second;
        causes.resize(REASONS - 1);
        causes.emplace_back(m_labels.others, rest);
    }
    m_reason_labels.clear();
    m_reason_counts.clear();
    for (const auto& c : causes) {
        m_reason_labels << c.first;
        m_reason_counts << c.second;
    }
    // Horizontal bars stack from the bottom: the most frequent cause goes in last, at the top.
    auto* set = new QBarSet(m_labels.failures);
    set->setColor(OTHER_COLOR);
    QStringList categories;
    qint64 top = 0;
    for (auto it = causes.crbegin(); it != causes.crend(); ++it) {
        categories << it->first;
        *set << double(it->second);
        top = std::max(top, it->second);
    }
    auto* series = new QHorizontalBarSeries;
    series->append(set);
    m_failures->addSeries(series);
    auto* y = new QBarCategoryAxis;
    y->append(categories);
    // Qt Charts cuts a category label wider than its axis ("verify mismatch at 0x0..."): the
    // chart writes the causes itself, whole, in a left margin of their own (placeReasons).
    y->setLabelsVisible(false);
    m_failures->addAxis(y, Qt::AlignLeft);
    series->attachAxis(y);
    QValueAxis* x = countAxis(top, m_compact ? COMPACT_STEPS : STEPS);
    m_failures->addAxis(x, Qt::AlignBottom);
    series->attachAxis(x);
    style(m_failures);
    placeReasons();
}

void ProductionChart::placeReasons()
{
    qDeleteAll(m_reason_items);
    m_reason_items.clear();
    const QRectF plot = m_failures->plotArea();
    const int n = m_reason_labels.size();
    if (n == 0 || plot.height() <= 0)
        return;
    const QFont font = m_failures->axes(Qt::Horizontal).isEmpty() ? QFont()
                                                                   : m_failures->axes(Qt::Horizontal).first()->labelsFont();
    const qreal width = std::max<qreal>(plot.left() - 8, 20);
    const qreal row = plot.height() / n;
    for (int i = 0; i < n; ++i) {
        auto* item = new QGraphicsTextItem(m_failures);
        item->setFont(font);
        QTextOption option(Qt::AlignRight | Qt::AlignVCenter);
        option.setWrapMode(QTextOption::WordWrap);
        item->document()->setDefaultTextOption(option);
        item->document()->setDocumentMargin(0);
        item->setTextWidth(width);
        item->setPlainText(m_reason_labels[i]);
        item->setToolTip(m_reason_labels[i]);
        // Too little room for the wrapped words: one line, cut, the whole cause in the tip.
        if (item->boundingRect().height() > row) {
            option.setWrapMode(QTextOption::NoWrap);
            item->document()->setDefaultTextOption(option);
            item->setPlainText(QFontMetricsF(font).elidedText(m_reason_labels[i], Qt::ElideRight, width));
        }
        // The most frequent cause is the top row.
        const qreal top = plot.top() + row * i;
        item->setPos(2, top + (row - item->boundingRect().height()) / 2);
        m_reason_items << item;
    }
}

QStringList ProductionChart::reasonTexts() const
{
    QStringList texts;
    for (const QGraphicsTextItem* item : m_reason_items)
        texts << item->toPlainText();
    return texts;
}

void ProductionChart::style(QChart* chart) const
{
    if (!m_compact)
        return;
    const auto sized = [](QFont font, qreal points) {
        font.setPointSizeF(points);
        return font;
    };
    chart->setMargins(QMargins(2, 2, 2, 2));
    chart->setTitleFont(sized(chart->titleFont(), TEXT_POINTS));
    chart->legend()->setFont(sized(chart->legend()->font(), TEXT_POINTS));
    // The bars' colours are those of the results in the table beside: the room of the legend
    // goes to the bars and their labels.
    chart->legend()->setVisible(false);
    const QList<QAbstractAxis*> axes = chart->axes();
    for (QAbstractAxis* axis : axes) {
        axis->setLabelsFont(sized(axis->labelsFont(), TEXT_POINTS));
        // The hours and counts speak for themselves.
        axis->setTitleVisible(false);
    }
}

void ProductionChart::layout(const QSizeF& size)
{
    const qreal half = std::floor(size.width() / 2);
    m_units->setGeometry(QRectF(0, 0, half, size.height()));
    m_failures->setGeometry(QRectF(half, 0, size.width() - half, size.height()));
    m_scene.setSceneRect(QRectF(QPointF(0, 0), size));
    // The causes take the left part of their chart, the bars the rest.
    const QMargins m = m_failures->margins();
    m_failures->setMargins(QMargins(int((size.width() - half) * 0.45), m.top(), m.right(), m.bottom()));
    // The charts place their axes and labels in a layout pass, normally on a later event.
    m_units->layout()->activate();
    m_failures->layout()->activate();
    placeReasons();
}

// Resizes the shared scene and leaves it that way, so a view showing it needs layout() again for
// its own size.
QImage ProductionChart::render(const QSize& size)
{
    layout(QSizeF(size));
    // Delivers layout events still queued, which would otherwise run only after the painting.
    QCoreApplication::sendPostedEvents();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF area(QPointF(0, 0), QSizeF(size));
    m_scene.render(&painter, area, area);
    painter.end();
    return image;
}

bool ProductionChart::writePng(const QString& path, const QSize& size, QString* error)
{
    const QImage image = render(size);
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    // QSaveFile replaces the target only in commit(). When encoding fails, commit() is skipped and
    // an existing file at `path` stays as it was.
    if (!image.save(&f, "PNG") || !f.commit()) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}
