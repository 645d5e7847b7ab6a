// The production chart on screen: a view of its scene that lays the charts out to fill it.
#pragma once

#include "production_chart.h"

#include <QGraphicsView>

class ProductionChartView : public QGraphicsView {
    Q_OBJECT
public:
    explicit ProductionChartView(QWidget* parent = nullptr);

    ProductionChart& chart() { return m_chart; }
    void showStats(const ProductionStats& stats);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    ProductionChart m_chart;
};
