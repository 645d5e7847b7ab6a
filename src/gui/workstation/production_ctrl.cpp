#include "workstation/production_ctrl.h"

#include "ui_productionpanel.h"
#include "ui_trv470xdldface.h"

#include "context/app_context.h"
#include "panels/panel_text.h"
#include "production_chart.h"
#include "workstation/dld_project_ctrl.h"

#include "language/reason_text.h"
#include "production/ledger_burn.h"
#include "ledger/serial_ledger.h"
#include "ledger/serial_series.h"
#include "ledger/store_location.h"
#include "project/project_image.h"
#include "site/programmer_scan.h"
#include "vexa/vexa_device.h"
#include "settings/tool_config.h"

#include <QHeaderView>
#include <QLayout>
#include <QMetaObject>
#include <QTableWidgetItem>
#include <QTimer>


namespace {

QString resultText(const LanguageControl& lang, UnitResult result)
{
    const auto str = [&lang](const char* key) { return panel_text::str(lang, key); };
    switch (result) {
    case UnitResult::Ok:
        return str("PROD_PASSED");
    case UnitResult::Fail:
        return str("PROD_FAILED");
    case UnitResult::Uncertain:
        return str("PROD_UNCERTAIN");
    case UnitResult::Stopped:
        return str("PROD_STOPPED");
    case UnitResult::Offline:
        break;
    }
    return unitResultWord(result);
}

QColor resultColor(UnitResult result)
{
    switch (result) {
    case UnitResult::Ok:
        return QColor(0, 150, 0);
    case UnitResult::Fail:
        return QColor(200, 0, 0);
    case UnitResult::Uncertain:
        return QColor(220, 110, 0);
    // Stopped and Offline share the grey: neither is a verdict on the unit.
    default:
        return QColor(100, 100, 100);
    }
}

// The panel's page: while another tab is shown it asks for no height, so the tab area stays as
// small as the other pages make it (a tab widget sizes itself to its largest page).
class ProductionPage : public QWidget {
public:
    void setFolded(bool folded)
    {
        if (folded == m_folded)
            return;
        m_folded = folded;
        updateGeometry();
    }
    // How much taller `tabs` asks to be with this page shown than with it hidden.
    int extraHeightIn(const QTabWidget& tabs)
    {
        const bool folded = m_folded;
        m_folded = false;
        const int shown = tabs.minimumSizeHint().height();
        m_folded = true;
        const int hidden = tabs.minimumSizeHint().height();
        m_folded = folded;
        return shown - hidden;
    }
    QSize sizeHint() const override { return fold(QWidget::sizeHint()); }
    QSize minimumSizeHint() const override { return fold(QWidget::minimumSizeHint()); }

private:
    // Only the height goes: a hint of 400 x 300 becomes 400 x 0 while folded, so the width stays
    // the same when tabs change. Both hints pass through here, as an unfolded minimum would still
    // hold the tab area open.
    QSize fold(QSize size) const
    {
        if (m_folded)
            size.setHeight(0);
        return size;
    }
    bool m_folded = false;
};

// "Demo Lamp / TRV4710-E10 / program memory 0x7FC, 3 words, step 1".
QString seriesText(const LanguageControl& lang, const SeriesKey& key)
{
    const auto str = [&lang](const char* key_name) { return panel_text::str(lang, key_name); };
    const QString area = str(key.area == EEPROM_AREA ? "PROD_AREA_EEPROM" : "PROD_AREA_PROGRAM");
    const QString units = str(key.unit_bytes == 1 ? "PROD_BYTES" : "PROD_WORDS").arg(key.len);
    return str("PROD_SERIES_TEXT")
        .arg(key.project, key.chip, area, QString::number(key.addr, 16).toUpper(), units, QString::number(key.step));
}

} // namespace

ProductionCtrl::ProductionCtrl(DldPage& page_) : DldPageCtrl(page_), m_ui(std::make_unique<Ui::ProductionPanelFace>()) {}

// The join may block until the store answers, but it is needed: the thread uses this object, and
// destroying a joinable std::thread ends the program. A call already queued by the reader is
// dropped by Qt together with its receiver.
ProductionCtrl::~ProductionCtrl()
{
    // A read still running ends with the store's answer; its figures go nowhere.
    if (m_reader.joinable())
        m_reader.join();
}

void ProductionCtrl::initFaceWidget()
{
    if (m_panel)
        return;
    Ui::trv470xDldFace& f = page.face();
    m_panel = new ProductionPage;
    m_ui->setupUi(m_panel);
    m_panel->setObjectName(QStringLiteral("productionTab"));
    QHeaderView* header = m_ui->prodUnitsTable->horizontalHeader();
    for (int c = 0; c < 3; ++c)
        header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    // The reason takes the rest of the table's width (read whole in its tip), with no scroll bar
    // across the table.
    header->setStretchLastSection(true);
    m_ui->prodUnitsTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QTableWidget* table = m_ui->prodUnitsTable;
    table->setWordWrap(false);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 4);
    const int fun = f.tabWidget->indexOf(f.funCtrltab);
    f.tabWidget->insertTab(fun < 0 ? f.tabWidget->count() : fun, m_panel, QStringLiteral("Production"));
    m_wait_timer = new QTimer(this);
    m_wait_timer->setSingleShot(true);
    m_wait_timer->setInterval(WAIT_NOTE_MS);
    connect(m_wait_timer, &QTimer::timeout, this, [this] {
        m_wait_note = m_reading || m_reserving;
        showFigures();
    });
    tabChanged(f.tabWidget->currentIndex());
}

void ProductionCtrl::reflashFaceView()
{
    if (!m_panel)
        return;
    Ui::trv470xDldFace& f = page.face();
    Ui::ProductionPanelFace& u = *m_ui;
    f.tabWidget->setTabText(f.tabWidget->indexOf(m_panel), str("PROD_TAB"));
    u.prodFiguresGroupBox->setTitle(str("PROD_SERIES"));
    u.prodPassedNLabel->setText(str("PROD_PASSED") + QLatin1Char(':'));
    u.prodFailedNLabel->setText(str("PROD_FAILED") + QLatin1Char(':'));
    u.prodUncertainNLabel->setText(str("PROD_UNCERTAIN") + QLatin1Char(':'));
    u.prodStoppedNLabel->setText(str("PROD_STOPPED") + QLatin1Char(':'));
    u.prodTotalNLabel->setText(str("PROD_TOTAL") + QLatin1Char(':'));
    u.prodYieldNLabel->setText(str("PROD_YIELD") + QLatin1Char(':'));
    u.prodNextNLabel->setText(str("PROD_NEXT") + QLatin1Char(':'));
    u.prodUnitsGroupBox->setTitle(str("PROD_LAST_UNITS"));
    u.prodUnitsTable->setHorizontalHeaderLabels(
        {str("PROD_TIME"), str("PROD_SERIAL"), str("PROD_RESULT"), str("PROD_REASON")});
    ProductionChartLabels labels;
    labels.units_title = str("PROD_UNITS_HOUR");
    labels.hour = str("PROD_HOUR");
    labels.passed = str("PROD_PASSED");
    labels.other = str("PROD_NOT_PASSED");
    labels.failures_title = str("PROD_FAIL_REASONS");
    labels.failures = str("PROD_FAILED");
    labels.no_reason = str("PROD_NO_REASON");
    labels.others = str("PROD_OTHER_REASONS");
    labels.reason_text = [lang = app.language](const QString& kind) { return reason_text::inLanguage(*lang, kind); };
    u.prodChartView->chart().setLabels(labels);
    showFigures();
}

void ProductionCtrl::initFaceView()
{
    if (!m_panel)
        return;
    Ui::trv470xDldFace& f = page.face();
    connect(f.tabWidget, &QTabWidget::currentChanged, this, &ProductionCtrl::tabChanged, Qt::UniqueConnection);
    // The project's name and chip belong to its series; both can change while the tab is shown.
    connect(f.projectNameLineEdit, &QLineEdit::editingFinished, this, &ProductionCtrl::refresh, Qt::UniqueConnection);
    if (auto* dld = page.ctrlAs<DldProjectCtrl>(DldPage::DLD_PJ)) {
        connect(dld, &DldProjectCtrl::unit_settled, this, &ProductionCtrl::refresh,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
        connect(dld, &DldProjectCtrl::store_waiting, this, &ProductionCtrl::reservationWaiting,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
        connect(dld, &DldProjectCtrl::store_refused, this, &ProductionCtrl::reservationRefused,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    }
    refresh();
}

int ProductionCtrl::tabExtraHeight()
{
    return m_panel ? static_cast<ProductionPage*>(m_panel)->extraHeightIn(*page.face().tabWidget) : 0;
}

bool ProductionCtrl::tabShown() const
{
    return m_panel && page.face().tabWidget->currentWidget() == m_panel;
}

void ProductionCtrl::tabChanged(int index)
{
    if (!m_panel)
        return;
    QTabWidget* tabs = page.face().tabWidget;
    const bool shown = tabs->widget(index) == m_panel;
    // The cast holds because initFaceWidget is the only place that sets m_panel, with a
    // ProductionPage.
    static_cast<ProductionPage*>(m_panel)->setFolded(!shown);
    tabs->updateGeometry();
    // Coming back to the tab with nothing marked stale costs no read.
    if (shown && m_stale)
        refresh();
}

void ProductionCtrl::refresh()
{
    // Marked before the test of the tab, so a request made while it is hidden is remembered for
    // tabChanged.
    m_stale = true;
    if (!tabShown())
        return;
    m_stale = false;
    // Requests during a read share one flag: three burns in that time lead to at most one further
    // read, not three.
    if (m_reading) {
        m_again = true;
        return;
    }
    startRead();
}

void ProductionCtrl::reservationWaiting(bool waiting)
{
    m_reserving = waiting;
    if (waiting)
        m_refusal.clear();
    followWait();
}

void ProductionCtrl::reservationRefused(bool busy, const QString& error)
{
    if (busy)
        m_refusal = error;
    showFigures();
}

void ProductionCtrl::followWait()
{
    if (!m_wait_timer)
        return;
    const bool waiting = m_reading || m_reserving;
    if (!waiting) {
        m_wait_timer->stop();
        m_wait_note = false;
    } else if (!m_wait_note && !m_wait_timer->isActive()) {
        m_wait_timer->start();
    }
    showFigures();
}

QString ProductionCtrl::storeLine() const
{
    if (!m_error.isEmpty())
        return m_error;
    if (!m_refusal.isEmpty())
        return m_refusal;
    return m_wait_note ? str("PROD_STORE_WAIT") : QString();
}

void ProductionCtrl::startRead()
{
    ++m_reads;
    m_again = false;
    const QString series_before = m_series_text;
    ProductionQuery query;
    query.last_count = LAST_UNITS;
    query.hours = ProductionChart::HOURS;
    SeriesKey key;
    quint64 own = 0;
    const ProjectImage* project = app.cur_project;
    m_has_series = project && serial_series::fromProject(*project, &key, &own);
    if (m_has_series) {
        query.has_series = true;
        query.series = key;
        query.project_value = own;
        query.programmer_block = burnsFromProgrammerBlock(*project);
        if (app.vexa)
            query.programmer = siteIdOfPath(app.vexa->devicePath());
        m_series = key;
        m_series_text.clear();
    } else {
        query.filter.project = project ? project->project_name : QString();
        m_series_text = query.filter.project;
        // Without a name there is no project to look up.
        if (query.filter.project.isEmpty()) {
            readDone(ProductionStats(), QString());
            return;
        }
    }
    // Figures of another series say nothing of this one while it is read.
    if (m_series_text != series_before) {
        m_stats = ProductionStats();
        m_have_figures = false;
    }
    // The previous reader has handed over its figures: it has ended or is about to.
    if (m_reader.joinable())
        m_reader.join();
    m_reading = true;
    followWait();
    const ToolConfig config = ToolConfig::read();
    m_reader = std::thread([this, query, config] {
        ProductionStats stats;
        SerialLedger ledger;
        StoreLocation where;
        QString error;
        if (!store_location::choose(QString(), config, &where, &error) || !ledger.open(where, &error) ||
            !production_stats::collect(ledger, query, &stats, &error))
            stats = ProductionStats();
        ledger.close();
        QMetaObject::invokeMethod(this, [this, stats, error] { readDone(stats, error); }, Qt::QueuedConnection);
    });
}

void ProductionCtrl::readDone(const ProductionStats& stats, const QString& error)
{
    m_reading = false;
    m_stats = stats;
    m_error = error;
    m_have_figures = error.isEmpty();
    if (m_have_figures)
        m_refusal.clear();
    followWait();
    if (m_again && tabShown())
        startRead();
}

void ProductionCtrl::showFigures()
{
    if (!m_panel)
        return;
    Ui::ProductionPanelFace& u = *m_ui;
    const ProductionStats& s = m_stats;
    const QString series = m_has_series ? seriesText(*app.language, m_series) : m_series_text;
    u.prodSeriesLabel->setText(series.isEmpty() ? QStringLiteral("-") : series);
    // Figures the store has not given (not read yet, or it could not be read) are no zeros.
    const auto count = [this](qint64 n) { return m_have_figures ? QString::number(n) : QStringLiteral("-"); };
    u.prodPassedLabel->setText(count(s.passed));
    u.prodFailedLabel->setText(count(s.failed));
    u.prodUncertainLabel->setText(count(s.uncertain));
    u.prodStoppedLabel->setText(count(s.stopped));
    u.prodTotalLabel->setText(count(s.total()));
    const bool judged = s.passed + s.failed + s.uncertain > 0;
    u.prodYieldLabel->setText(judged ? QStringLiteral("%1 %").arg(s.yield() * 100.0, 0, 'f', 1) : QStringLiteral("-"));
    if (s.has_next)
        u.prodNextLabel->setText(s.next_text);
    else if (!m_have_figures)
        u.prodNextLabel->setText(QStringLiteral("-"));
    else
        u.prodNextLabel->setText(m_has_series ? str("PROD_NONE_LEFT") : str("PROD_NO_SERIES"));
    const QString line = storeLine();
    u.prodStoreLabel->setText(line);
    u.prodStoreLabel->setVisible(!line.isEmpty());

    QTableWidget* table = u.prodUnitsTable;
    table->setRowCount(s.last_units.size());
    for (int row = 0; row < s.last_units.size(); ++row) {
        const UnitLine& unit = s.last_units[row];
        const QString cells[] = {unit.time.toLocalTime().toString(QStringLiteral("MM-dd HH:mm:ss")), unit.serial,
                                 resultText(*app.language, unit.result), reason_text::inLanguage(*app.language, unit.reason)};
        for (int c = 0; c < 4; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            // A reason wider than its column is read whole in the tip.
            if (c == 3)
                item->setToolTip(cells[c]);
            if (c == 2)
                item->setForeground(resultColor(unit.result));
            table->setItem(row, c, item);
        }
    }
    u.prodChartView->showStats(s);
}
