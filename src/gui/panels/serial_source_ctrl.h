// SerialSourceCtrl: the "Serial source" fields of the rolling-code page, beside the rolling code's
// own in their group. It shows what the serial
// store defines the current project's series as (source, format, byte order, range) with the
// remaining count, and lets a supervisor define it or import a customer's list into it. The
// definition lives in the store, bound to the series, not in the project: every station of a line
// sees the same one.
//
// Interface thread only: the store is opened for each look and each change (as the supervisor's
// other actions in the window do). refresh() runs when the rolling-code tab is shown, after a
// change and, while the tab is shown, after each burn (queued from the download worker).
#pragma once

#include "workstation/supervisor_prompt.h"

#include <optional>

#include <QObject>
#include <QString>

#include <memory>

class DldPage;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class SerialLedger;

class AppContext;

class SerialSourceCtrl : public QObject {
    Q_OBJECT
public:
    SerialSourceCtrl(DldPage& page, QWidget* parent_widget);

    QWidget* box() const { return m_box; }
    // Captions in the operator's language.
    void retranslate();
    // Reads the definition and the usage of the current project's series from the store.
    Q_INVOKABLE void refresh();
    // The remaining count as shown ("" before a refresh).
    QString remainingText() const;

    // ---- handlers ----
    void sourceChanged(int index);
    void defineClicked();
    void importClicked();
    void importDataClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The remaining count as wide as its label.
    void elideRemaining();
    // The store the station uses, opened; null with the failure shown in the group.
    std::shared_ptr<SerialLedger> openStore();
    bool supervisorGrants(const std::shared_ptr<SerialLedger>& ledger, const QString& action, const char* what_key);
    // Loads a file into the store for the current series: a customer's list, or (`unit_data`) data
    // of single units; a supervisor's action, its audit row with its change.
    void importFile(bool unit_data);
    void showFailure(const QString& text);
    void setRemaining(const QString& text);
    void enableFields();

    // Captions and messages in the operator's language.
    QString str(const char* key) const;

    DldPage& page;
    AppContext& app;
    // The supervisor a store with users named for the action in progress: its audit row.
    std::optional<supervisor_prompt::NamedAuthority> m_named;
    QWidget* m_box = nullptr;
    QLabel* m_source_label = nullptr;
    QComboBox* m_source = nullptr;
    QLabel* m_format_label = nullptr;
    QComboBox* m_format = nullptr;
    QCheckBox* m_lsb = nullptr;
    QLabel* m_first_label = nullptr;
    QLineEdit* m_first = nullptr;
    QLabel* m_last_label = nullptr;
    QLineEdit* m_last = nullptr;
    QPushButton* m_import = nullptr;
    QPushButton* m_import_data = nullptr;
    QPushButton* m_define = nullptr;
    QLabel* m_remaining = nullptr;
    QString m_remaining_text;
    bool m_has_series = false;
};
