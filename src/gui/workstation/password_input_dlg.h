// PasswordInputDlg: a small generic modal dialog that asks for a password and calls back on
// success. Shown without waiting (show()); the caller usually sets Qt::WA_DeleteOnClose.
//
// The entered text is checked by the verifier when one is given, else compared with `key`
// (exactly, or both lowered when `same` is false); without a verifier and a non-empty key
// nothing matches. A match calls `call` with true and closes
// the dialog; a mismatch empties the field, shows the error box and the dialog stays for another try. Cancel (or
// Escape) closes it without a callback. Enter in the line edit, leaving it, and the OK button
// run the check, except while the error box is open. The buttons take no keyboard focus, so a
// click on OK never also ends the editing and checks twice; Enter and Escape serve the keyboard.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class passwordInputFace;
}

// Parameters of PasswordInputDlg; only those that are set change the dialog.
struct PasswordInputParams {
    std::optional<int> language;                     // 1 English, anything else Chinese (default 0)
    std::optional<QString> key;                      // the expected password
    std::optional<bool> same;                        // true: exact comparison (default)
    std::function<bool(const QString&)> verifier;    // when set, decides instead of `key`
    std::function<void(bool)> call;                  // called with true on a match
    std::function<QString()> refusal;                // why the last try was refused ("": the usual text)
    // Which password and what it guards: the window title ("Supervisor password") and a line
    // above the field naming the action. Without them the title is the generic question.
    std::optional<QString> title;
    std::optional<QString> prompt;
};

class PasswordInputDlg : public QDialog {
    Q_OBJECT
public:
    explicit PasswordInputDlg(QWidget* parent = nullptr, const PasswordInputParams& params = PasswordInputParams());
    ~PasswordInputDlg() override;

    void setParam(const PasswordInputParams& params);

    // The check that Enter, leaving the line edit and OK run.
    void checkPassword();
    bool isErrorBoxOpen() const { return error_open; }

    // Closing (a match, Cancel, Escape) ends the checking: the focus change of the closing
    // dialog must not start another check.
    void done(int r) override;

    // The dialog's texts in `language` (1 English, else Chinese).
    struct Texts {
        QString title, label, ok, cancel, error_title, error_text;
    };
    static Texts texts(int language);

private:
    void applyTexts();
    bool matches(const QString& text) const;
    void showErrorBox();

    std::unique_ptr<Ui::passwordInputFace> ui;
    int language = 0;
    std::optional<QString> key;
    bool same = true;
    std::function<bool(const QString&)> verifier;
    std::function<void(bool)> call;
    std::function<QString()> refusal;
    QString title;
    QString prompt;
    bool error_open = false;  // the error box is open: its own focus change must not check again
    bool closing = false;     // closed or closing: no more checks
};
