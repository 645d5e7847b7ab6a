// UserLoginDlg: a user's name and password, for the station's log-in and for a supervisor's
// authority over one action (then, where a value is set back or a check switched off, also a
// short reason). The verifier decides; a refusal is shown in the dialog, the password field is
// emptied and the dialog stays for another try. Cancel (or Escape) closes it without success.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class LanguageControl;
class QLabel;
class QLineEdit;
class QPushButton;

class UserLoginDlg : public QDialog {
    Q_OBJECT
public:
    struct Params {
        QString title;
        QString prompt;
        QString name;             // filled in beforehand ("" empty)
        bool ask_reason = false;
        // "" grants; anything else is the refusal shown.
        std::function<QString(const QString& name, const QString& password)> verifier;
    };

    UserLoginDlg(QWidget* parent, const LanguageControl& lang, const Params& params);

    // The check OK and Enter run.
    void tryLogIn();
    QString userName() const;
    QString reason() const;
    // The last refusal shown ("" none).
    QString refusal() const;

private:
    const LanguageControl& m_lang;
    Params m_params;
    QLabel* m_prompt = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_reason = nullptr;
    QLabel* m_refusal = nullptr;
    QPushButton* m_ok = nullptr;
};
