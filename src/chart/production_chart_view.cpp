#include "production_chart_view.h"

#include <QResizeEvent>

ProductionChartView::ProductionChartView(QWidget* parent) : QGraphicsView(parent)
{
    m_chart.setCompact(true);
    setScene(m_chart.scene());
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setRenderHint(QPainter::Antialiasing);
    setMinimumSize(400, 136);
}

void ProductionChartView::showStats(const ProductionStats& stats)
{
    m_chart.showStats(stats);
    // Laid out here as well, since new statistics need not bring a resize event.
    m_chart.layout(QSizeF(viewport()->size()));
}

void ProductionChartView::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
    m_chart.layout(QSizeF(viewport()->size()));
}
