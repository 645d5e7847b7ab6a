// ProductionCtrl: the production panel, a tab of the download dialog (form
// "productionpanel.ui"). It shows what the serial store records for the current project's series:
// passed, failed, uncertain, stopped and total units, the yield, the next serial, the last units
// and the chart of units per hour and failures by reason. A project without a rolling code shows
// the rows of its name.
//
// The figures are read only while the tab is shown: when the tab comes up, after each burn (the
// download controller's unit_settled, queued), after a project is loaded or the configuration
// mode changes, and after the project's name or chip changed; otherwise they are marked stale and read when the tab is shown next. A read goes
// through every row of the series, so it runs on a thread of its own with its own connection to
// the store (a read asked for meanwhile follows it), and its figures reach the widgets queued.
// A store that cannot be read is named in the panel, and its figures show "-" (no "0 passed"
// for a store that said nothing). While a read or the download's reservation has waited for the
// store longer than WAIT_NOTE_MS, the panel says it waits for the serial store; a reservation the
// store refused as busy is said until the next read succeeds.
//
// The tab takes room from the log pane only while it is shown: hidden, it does not count in the
// tab area's height.
#pragma once

#include "workstation/dld_page_ctrl.h"

#include "ledger/production_stats.h"

#include <memory>
#include <thread>

namespace Ui {
class ProductionPanelFace;
}
class QTimer;
class QWidget;

class ProductionCtrl : public DldPageCtrl {
    Q_OBJECT
public:
    // Units listed in the panel.
    static constexpr int LAST_UNITS = 10;
    // A wait for the store shorter than this is not worth a word.
    static constexpr int WAIT_NOTE_MS = 700;

    explicit ProductionCtrl(DldPage& page);
    ~ProductionCtrl() override;

    // Adds the tab (before the hidden chip-function page).
    void initFaceWidget() override;
    // Captions, table headers and the chart's words in the current language.
    void reflashFaceView() override;
    // Follows the tab, the project's name and the downloads; reads the figures when the tab is shown.
    void initFaceView() override;
    // Another chip: another series.
    void reflashChipChange() override { refresh(); }
    // Another project: its series.
    void reflashProjectChange() override { refresh(); }

    // Reads the figures now when the tab is shown, else when it is shown next.
    void refresh();

    QWidget* panel() const { return m_panel; }
    // How much more height the tabs need while the panel shows than while another tab does.
    int tabExtraHeight();
    Ui::ProductionPanelFace& form() { return *m_ui; }
    // The figures shown; the store's failure ("" when read).
    const ProductionStats& stats() const { return m_stats; }
    const QString& storeError() const { return m_error; }
    // How many reads were started, and whether one runs (tests).
    int reads() const { return m_reads; }
    bool reading() const { return m_reading; }
    // The panel says it waits for the store (a read or a reservation that has not been answered).
    bool waitNoteShown() const { return m_wait_note; }

private:
    bool tabShown() const;
    void tabChanged(int index);
    void startRead();
    // Interface thread: the figures of a read that ended.
    void readDone(const ProductionStats& stats, const QString& error);
    void showFigures();
    // The download's reservation: asked (true) or answered (false); refused by the store.
    void reservationWaiting(bool waiting);
    void reservationRefused(bool busy, const QString& error);
    // Starts or ends the wait before the note, after a change of what waits.
    void followWait();
    // The line under the figures: the store's failure, a refusal, the wait, or nothing.
    QString storeLine() const;

    QWidget* m_panel = nullptr;  // owned by the tab widget
    std::unique_ptr<Ui::ProductionPanelFace> m_ui;
    ProductionStats m_stats;
    bool m_has_series = false;
    SeriesKey m_series;           // with m_has_series
    bool m_have_figures = false;  // the figures shown were read from the store
    QString m_series_text;        // without a series: the project's name
    QString m_error;
    bool m_stale = true;
    int m_reads = 0;
    bool m_reading = false;  // interface thread only
    bool m_again = false;    // a read was asked for while one ran
    bool m_reserving = false;  // the download waits for its reservation
    bool m_wait_note = false;  // the wait has lasted WAIT_NOTE_MS
    QString m_refusal;         // the store refused a reservation as busy
    QTimer* m_wait_timer = nullptr;
    std::thread m_reader;
};
