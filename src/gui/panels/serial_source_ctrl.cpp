#include "panels/serial_source_ctrl.h"

#include "context/app_context.h"
#include "panels/panel_text.h"

#include "fun/desktop.h"
#include "workstation/dld_page.h"
#include "workstation/supervisor_prompt.h"

#include "fun/regular_file.h"
#include "language/language_control.h"
#include "ledger/audit_entry.h"
#include "ledger/serial_ledger.h"
#include "ledger/unit_data.h"
#include "project/project_image.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <iterator>

namespace {

// The source box's rows, in order.
const SerialSource SOURCES[] = {SerialSource::Classic, SerialSource::Counter, SerialSource::List, SerialSource::Random};
const char* const SOURCE_KEYS[] = {"SERIAL_SRC_CLASSIC", "SERIAL_SRC_COUNTER", "SERIAL_SRC_LIST", "SERIAL_SRC_RANDOM"};
const SerialFormat FORMATS[] = {SerialFormat::Binary, SerialFormat::Bcd, SerialFormat::AsciiDec, SerialFormat::AsciiHex};
const char* const FORMAT_KEYS[] = {"SERIAL_FMT_BINARY", "SERIAL_FMT_BCD", "SERIAL_FMT_ASCII_DEC", "SERIAL_FMT_ASCII_HEX"};
// Lines of a refused import shown in its box.
constexpr int REFUSED_SHOWN = 12;

// Decimal digits as decimal numbers, other formats in hexadecimal.
QString valueText(quint64 v, SerialFormat format)
{
    if (format == SerialFormat::AsciiDec || format == SerialFormat::Bcd)
        return QString::number(v);
    return QStringLiteral("0x") + QString::number(v, 16).toUpper();
}

} // namespace

SerialSourceCtrl::SerialSourceCtrl(DldPage& page_, QWidget* parent_widget)
    : QObject(parent_widget), page(page_), app(page_.context())
{
    // Three rows, as the rolling code's fields beside it, so that the page keeps its height; long
    // texts do not widen it (the remaining count is cut, whole in its tool tip).
    m_box = new QWidget(parent_widget);
    m_box->setObjectName(QStringLiteral("serialSourceBox"));
    auto* grid = new QGridLayout(m_box);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(3);
    grid->setContentsMargins(6, 0, 0, 0);
    auto add = [this](QWidget* w, const char* name) {
        w->setParent(m_box);
        w->setObjectName(QLatin1String(name));
        return w;
    };
    m_source_label = new QLabel;
    m_source = new QComboBox;
    m_format_label = new QLabel;
    m_format = new QComboBox;
    m_lsb = new QCheckBox;
    m_first_label = new QLabel;
    m_first = new QLineEdit;
    m_last_label = new QLabel;
    m_last = new QLineEdit;
    m_import = new QPushButton;
    m_import_data = new QPushButton;
    m_define = new QPushButton;
    m_remaining = new QLabel;
    for (QComboBox* cbx : {m_source, m_format}) {
        cbx->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        cbx->setMinimumContentsLength(6);
        cbx->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    m_remaining->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_remaining->installEventFilter(this);
    grid->addWidget(add(m_source_label, "serialSourceLabel"), 0, 0);
    grid->addWidget(add(m_source, "serialSourceComboBox"), 0, 1);
    grid->addWidget(add(m_format, "serialFormatComboBox"), 0, 2);
    grid->addWidget(add(m_first_label, "serialFirstLabel"), 1, 0);
    grid->addWidget(add(m_first, "serialFirstLineEdit"), 1, 1);
    grid->addWidget(add(m_last, "serialLastLineEdit"), 1, 2);
    add(m_format_label, "serialFormatLabel")->hide();  // the combo boxes' own texts say it
    add(m_last_label, "serialLastLabel")->hide();
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    buttons->addWidget(add(m_lsb, "serialLsbCheckBox"));
    buttons->addWidget(add(m_import, "serialImportButton"));
    buttons->addWidget(add(m_import_data, "serialDataImportButton"));
    buttons->addWidget(add(m_define, "serialDefineButton"));
    buttons->addWidget(add(m_remaining, "serialRemainingLabel"), 1);
    grid->addLayout(buttons, 2, 0, 1, 3);
    // The buttons no taller than a field: the rows are those of the rolling code's group.
    for (QWidget* w : {static_cast<QWidget*>(m_import), static_cast<QWidget*>(m_import_data), static_cast<QWidget*>(m_define)})
        w->setMaximumHeight(m_first->sizeHint().height());
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
    // The group takes the width the rolling code's group leaves: it never widens the page.
    m_box->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    retranslate();
    connect(m_source, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &SerialSourceCtrl::sourceChanged);
    connect(m_define, &QPushButton::clicked, this, &SerialSourceCtrl::defineClicked);
    connect(m_import, &QPushButton::clicked, this, &SerialSourceCtrl::importClicked);
    connect(m_import_data, &QPushButton::clicked, this, &SerialSourceCtrl::importDataClicked);
    enableFields();
}

void SerialSourceCtrl::setRemaining(const QString& text)
{
    m_remaining_text = text;
    m_remaining->setToolTip(text);
    elideRemaining();
}

void SerialSourceCtrl::elideRemaining()
{
    // Cut where the label ends, with an ellipsis that says so.
    m_remaining->setText(m_remaining->fontMetrics().elidedText(m_remaining_text, Qt::ElideRight, m_remaining->width()));
}

bool SerialSourceCtrl::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_remaining && event->type() == QEvent::Resize)
        elideRemaining();
    return QObject::eventFilter(watched, event);
}

void SerialSourceCtrl::retranslate()
{
    // Inside the rolling code's group, without a frame or title of its own: the first label
    // names it.
    m_source_label->setText(str("SERIAL_SOURCE"));
    m_format_label->setText(str("SERIAL_FORMAT_LABEL"));
    m_lsb->setText(str("SERIAL_LSB_FIRST"));
    m_first_label->setText(str("SERIAL_FIRST"));
    m_last_label->setText(str("SERIAL_LAST"));
    m_first->setPlaceholderText(str("SERIAL_FIRST"));
    m_last->setPlaceholderText(str("SERIAL_LAST"));
    m_source->setToolTip(str("SERIAL_SOURCE"));
    m_format->setToolTip(str("SERIAL_FORMAT_LABEL"));
    m_last->setToolTip(str("SERIAL_LAST"));
    m_import->setText(str("SERIAL_IMPORT"));
    m_import_data->setText(str("SERIAL_IMPORT_DATA"));
    m_import_data->setToolTip(str("PWD_FOR_IMPORT_DATA"));
    m_define->setText(str("SERIAL_DEFINE"));
    const QSignalBlocker hold_source(m_source);
    const QSignalBlocker hold_format(m_format);
    const int source = m_source->currentIndex();
    const int format = m_format->currentIndex();
    m_source->clear();
    for (const char* key : SOURCE_KEYS)
        m_source->addItem(str(key));
    m_format->clear();
    for (const char* key : FORMAT_KEYS)
        m_format->addItem(str(key));
    m_source->setCurrentIndex(std::max(0, source));
    m_format->setCurrentIndex(std::max(0, format));
}

QString SerialSourceCtrl::remainingText() const
{
    return m_remaining_text;
}

void SerialSourceCtrl::enableFields()
{
    const int source = m_source->currentIndex();
    const bool defined = m_has_series && source > 0;
    const bool ranged = defined && SOURCES[source] != SerialSource::List;
    m_source->setEnabled(m_has_series);
    m_format->setEnabled(defined);
    m_lsb->setEnabled(defined);
    m_first->setEnabled(ranged);
    m_last->setEnabled(ranged);
    // The import button only where a list is the source: the remaining count gets its room.
    m_import->setVisible(defined && SOURCES[source] == SerialSource::List);
    m_define->setEnabled(defined);
    // Data of single units goes with any series, classic or defined.
    m_import_data->setEnabled(m_has_series);
}

void SerialSourceCtrl::sourceChanged(int)
{
    enableFields();
}

void SerialSourceCtrl::showFailure(const QString& text)
{
    setRemaining(text);
}

std::shared_ptr<SerialLedger> SerialSourceCtrl::openStore()
{
    QString error;
    std::shared_ptr<SerialLedger> ledger = supervisor_prompt::openStationStore(&error);
    if (!ledger)
        showFailure(error);
    return ledger;
}

void SerialSourceCtrl::refresh()
{
    SeriesKey key;
    quint64 own = 0;
    m_has_series = app.cur_project && serial_series::fromProject(*app.cur_project, &key, &own);
    if (!m_has_series) {
        enableFields();
        showFailure(str("SERIAL_NO_SERIES"));
        return;
    }
    const std::shared_ptr<SerialLedger> ledger = openStore();
    SeriesUsage usage;
    QString error;
    if (!ledger || !ledger->definitionOf(key, &key.def, &error) || !ledger->usageOf(key, &usage, &error)) {
        if (ledger)
            showFailure(error);
        enableFields();
        return;
    }
    const SeriesDefinition& d = key.def;
    {
        const QSignalBlocker hold(m_source);
        m_source->setCurrentIndex(int(std::find(std::begin(SOURCES), std::end(SOURCES), d.source) - std::begin(SOURCES)));
    }
    m_format->setCurrentIndex(int(std::find(std::begin(FORMATS), std::end(FORMATS), d.format) - std::begin(FORMATS)));
    m_lsb->setChecked(d.lsb_first);
    m_first->setText(d.defined() && d.source != SerialSource::List ? valueText(d.first, d.format) : QString());
    m_last->setText(d.defined() && d.source != SerialSource::List ? valueText(d.last, d.format) : QString());
    enableFields();
    if (!d.defined()) {
        setRemaining(str("SERIAL_CLASSIC_NOTE"));
        return;
    }
    QString text = str(usage.low ? "SERIAL_LEFT_LOW" : "SERIAL_LEFT")
                       .arg(usage.remaining)
                       .arg(usage.total)
                       .arg(usage.used)
                       .arg(usage.uncertain);
    quint64 count = 0, serial = 0;
    if (ledger->peekNextSerial(key, own, &count, &serial, &error))
        text += QStringLiteral("; %1: %2").arg(str("SERIAL_FORM"), series_definition::formOf(d, serial, key.bytes()));
    else
        text += QStringLiteral("; ") + error;
    setRemaining(text);
}

QString SerialSourceCtrl::str(const char* key) const
{
    return panel_text::str(*app.language, key);
}

bool SerialSourceCtrl::supervisorGrants(const std::shared_ptr<SerialLedger>& ledger, const QString& action,
                                        const char* what_key)
{
    // A store with users: a supervisor's name and password, whose audit row goes with the change.
    return supervisor_prompt::grant(page.pageWidget(), *app.language, ledger, QString(), action, what_key, false, &m_named);
}

void SerialSourceCtrl::defineClicked()
{
    SeriesKey key;
    quint64 own = 0;
    const int source = m_source->currentIndex();
    if (!app.cur_project || !serial_series::fromProject(*app.cur_project, &key, &own) || source <= 0)
        return;
    SeriesDefinition def;
    def.source = SOURCES[source];
    def.format = FORMATS[std::max(0, m_format->currentIndex())];
    def.lsb_first = m_lsb->isChecked();
    def.first = 0;
    def.last = std::min(key.maxValue(), series_definition::formatMax(def.format, key.bytes()));
    if (def.source != SerialSource::List) {
        for (QLineEdit* field : {m_first, m_last}) {
            quint64 v = 0;
            if (field->text().trimmed().isEmpty())
                continue;
            if (!series_definition::parseNumber(field->text(), &v)) {
                page.showMessage(str("SERIAL_SOURCE"), 0, 3, str("SERIAL_BAD_VALUE").arg(field->text()));
                return;
            }
            (field == m_first ? def.first : def.last) = v;
        }
    }
    QString why;
    if (!series_definition::check(def, key.bytes(), key.step, &why)) {
        page.showMessage(str("SERIAL_SOURCE"), 0, 3, why);
        return;
    }
    const std::shared_ptr<SerialLedger> ledger = openStore();
    if (!ledger || !supervisorGrants(ledger, QStringLiteral("defining the series"), "PWD_FOR_DEFINE"))
        return;
    // What the store keeps beside it (the warning share) stays as it is.
    SeriesDefinition was;
    QString error;
    if (ledger->definitionOf(key, &was, &error) && was.defined())
        def.warn_percent = was.warn_percent;
    if (m_named)
        ledger->auditNextCommit(supervisor_prompt::auditOf(*m_named, QStringLiteral("serials define"), key.describe(),
                                                           series_definition::auditText(was),
                                                           series_definition::auditText(def)));
    const bool defined = ledger->defineSeries(key, def, &error);
    ledger->dropAudit();
    if (!defined)
        page.showMessage(str("SERIAL_SOURCE"), 0, 3, error);
    refresh();
}

void SerialSourceCtrl::importClicked()
{
    importFile(false);
}

void SerialSourceCtrl::importDataClicked()
{
    importFile(true);
}

void SerialSourceCtrl::importFile(bool unit_data)
{
    SeriesKey key;
    quint64 own = 0;
    if (!app.cur_project || !serial_series::fromProject(*app.cur_project, &key, &own))
        return;
    const char* title = unit_data ? "SERIAL_IMPORT_DATA" : "SERIAL_IMPORT";
    const QStringList filters = unit_data ? QStringList{QStringLiteral("*.csv"), QStringLiteral("*")}
                                          : QStringList{QStringLiteral("*.txt"), QStringLiteral("*")};
    const QString file = Desktop::current().openFileName(str(title), filters, page.getTempDir(), page.pageWidget());
    if (file.isEmpty())
        return;
    QByteArray bytes;
    QString error;
    if (!readRegularFile(file, qint64(1) << 30, &bytes, &error)) {
        page.showMessage(str("SERIAL_SOURCE"), 0, 3, error);
        return;
    }
    const std::shared_ptr<SerialLedger> ledger = openStore();
    if (!ledger ||
        !supervisorGrants(ledger,
                          unit_data ? QStringLiteral("importing data of single units")
                                    : QStringLiteral("importing a list of serials"),
                          unit_data ? "PWD_FOR_IMPORT_DATA" : "PWD_FOR_IMPORT"))
        return;
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    qint64 imported = 0;
    QList<ListRefusal> refused;
    bool took = false;
    if (unit_data) {
        qint64 before = 0;
        if (!ledger->unitDataCount(key, &before, &error)) {
            page.showMessage(str("SERIAL_SOURCE"), 0, 3, error);
            return;
        }
        if (m_named)
            ledger->auditNextCommit(supervisor_prompt::auditOf(*m_named, QStringLiteral("serials data-import"),
                                                               key.describe(),
                                                               QStringLiteral("%1 serial(s) with data").arg(before),
                                                               QFileInfo(file).fileName()));
        took = ledger->importUnitData(key, unit_data::areaOf(*app.cur_project), lines, &imported, &refused, &error);
    } else {
        if (m_named)
            ledger->auditNextCommit(supervisor_prompt::auditOf(*m_named, QStringLiteral("serials import"),
                                                               key.describe(), QString(), QFileInfo(file).fileName()));
        took = ledger->importList(key, lines, &imported, &refused, &error);
    }
    ledger->dropAudit();
    if (!took) {
        QStringList shown{error};
        for (int i = 0; i < refused.size() && i < REFUSED_SHOWN; ++i)
            shown << QStringLiteral("%1: %2: %3").arg(refused[i].line).arg(refused[i].text, refused[i].why);
        page.showMessage(str("SERIAL_SOURCE"), 0, 3, shown.join(QLatin1Char('\n')));
    } else if (unit_data) {
        page.showMessage(str("SERIAL_SOURCE"), 0, 1, str("SERIAL_DATA_IMPORTED").arg(imported).arg(QFileInfo(file).fileName()));
    }
    refresh();
}
