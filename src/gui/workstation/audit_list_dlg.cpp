/*
 * Builds the whole dialog in its constructor: the table gets its columns from the translated
 * captions and its rows from one pass over the ledger, with the error text below if that pass
 * fails. The window's width is worked out last, from columns already fitted to their contents. The
 * ledger is not kept, so the rows are a snapshot.
 */
#include "workstation/audit_list_dlg.h"

#include "ledger/record_csv.h"
#include "ledger/serial_ledger.h"
#include "panels/panel_text.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>

AuditListDlg::AuditListDlg(QWidget* parent, const LanguageControl& lang, SerialLedger& ledger) : QDialog(parent)
{
    setObjectName(QStringLiteral("auditListDlg"));
    setWindowTitle(panel_text::str(lang, "AUDIT_TITLE"));
    auto* layout = new QVBoxLayout(this);
    // The captions fix the column count, so each language's text needs nine parts, in the order of
    // `cells` below.
    const QStringList columns = panel_text::str(lang, "AUDIT_COLUMNS").split(QLatin1Char('|'));
    m_table = new QTableWidget(0, columns.size(), this);
    m_table->setObjectName(QStringLiteral("auditTable"));
    m_table->setHorizontalHeaderLabels(columns);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    QString error;
    const bool read = ledger.forEachAudit(QDateTime(), [this](const AuditEntry& e) {
        const int row = m_table->rowCount();
        m_table->insertRow(row);
        const QStringList cells{RecordCsv::timeText(e.time), e.station, e.user, e.acting_for, e.action, e.object,
                                e.old_value, e.new_value, e.reason};
        for (int c = 0; c < cells.size(); ++c)
            m_table->setItem(row, c, new QTableWidgetItem(cells[c]));
        return true;
    }, &error);
    layout->addWidget(m_table);
    // Rows added before a failure stay in the table; the error goes beneath them.
    if (!read)
        layout->addWidget(new QLabel(error, this));
    m_table->resizeColumnsToContents();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(panel_text::str(lang, "AUDIT_CLOSE"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Wide enough for every column (the reason last) where the screen has the room.
    int width = 2 * m_table->frameWidth() + layout->contentsMargins().left() + layout->contentsMargins().right();
    for (int c = 0; c < m_table->columnCount(); ++c)
        width += m_table->columnWidth(c);
    const QRect screen = parent ? parent->screen()->availableGeometry() : QRect(0, 0, 1200, 800);
    // At least 900 pixels, at most nine tenths of the screen: on the 1200-pixel fallback, 1100 +
    // 24 = 1124 is cut to 1080.
    resize(qBound(900, width + 24, screen.width() * 9 / 10), 400);
}
