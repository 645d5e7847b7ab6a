// ProductionCtrl: the production panel, a tab of the download dialog (form
// "productionpanel.ui"). It shows what the serial store records for the current project's series:
// passed, failed, uncertain, stopped and total units, the yield, the next serial, the last units
// and the chart of units per hour and failures by reason. A project without a rolling code shows
// the rows of its name.
//
// The figures are read on the interface thread, and only while the tab is shown: when the tab
// comes up, after each burn (the download controller's unit_settled, queued) and after a project
// is loaded or the configuration mode changes. Otherwise they are marked stale and read when the
// tab is shown next. A store that cannot be read is named in the panel.
//
// The tab takes room from the log pane only while it is shown: hidden, it does not count in the
// tab area's height.
#pragma once

#include "workstation/dld_page_ctrl.h"

#include "ledger/production_stats.h"

#include <memory>

namespace Ui {
class ProductionPanelFace;
}
class QWidget;

class ProductionCtrl : public DldPageCtrl {
    Q_OBJECT
public:
    // Units listed in the panel.
    static constexpr int LAST_UNITS = 10;

    explicit ProductionCtrl(DldPage& page);
    ~ProductionCtrl() override;

    // Adds the tab (before the hidden chip-function page).
    void initFaceWidget() override;
    // Captions, table headers and the chart's words in the current language.
    void reflashFaceView() override;
    // Follows the tab and the downloads; reads the figures when the tab is shown.
    void initFaceView() override;

    // Reads the figures now when the tab is shown, else when it is shown next.
    void refresh();

    QWidget* panel() const { return m_panel; }
    Ui::ProductionPanelFace& form() { return *m_ui; }
    // The figures shown; the store's failure ("" when read).
    const ProductionStats& stats() const { return m_stats; }
    const QString& storeError() const { return m_error; }
    // How many times the figures were read (tests).
    int reads() const { return m_reads; }

private:
    bool tabShown() const;
    void tabChanged(int index);
    void readFigures();
    void showFigures();

    QWidget* m_panel = nullptr;  // owned by the tab widget
    std::unique_ptr<Ui::ProductionPanelFace> m_ui;
    ProductionStats m_stats;
    bool m_has_series = false;
    QString m_series_text;
    QString m_error;
    bool m_stale = true;
    int m_reads = 0;
};
