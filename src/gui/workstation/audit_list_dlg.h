// The audit trail in the window: a read-only list of the store's audit rows, newest last.
#pragma once

#include <QDialog>

class LanguageControl;
class QTableWidget;
class SerialLedger;

class AuditListDlg : public QDialog {
    Q_OBJECT
public:
    // Fills the list from `ledger`; a store that cannot be read shows its error in the list's place.
    AuditListDlg(QWidget* parent, const LanguageControl& lang, SerialLedger& ledger);
    QTableWidget* table() const { return m_table; }

private:
    QTableWidget* m_table = nullptr;
};
