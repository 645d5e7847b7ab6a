#include "workstation/password_input_dlg.h"

#include "ui_passwordinputface.h"

#include "fun/dialog_fit.h"

#include <QMessageBox>
#include <QPushButton>

PasswordInputDlg::PasswordInputDlg(QWidget* parent, const PasswordInputParams& params)
    : QDialog(parent), ui(std::make_unique<Ui::passwordInputFace>())
{
    ui->setupUi(this);
    setWindowModality(Qt::ApplicationModal);
    connect(ui->passwordLineEdit, &QLineEdit::editingFinished, this, &PasswordInputDlg::checkPassword);
    connect(ui->okButton, &QPushButton::clicked, this, &PasswordInputDlg::checkPassword);
    connect(ui->cancelButton, &QPushButton::clicked, this, &PasswordInputDlg::reject);
    // setParam writes the captions only when a language is given; the applyTexts after it covers
    // parameters without one, which keep language 0.
    setParam(params);
    applyTexts();
    ui->passwordLineEdit->setFocus();
}

PasswordInputDlg::~PasswordInputDlg() = default;

void PasswordInputDlg::setParam(const PasswordInputParams& params)
{
    if (params.language) {
        language = *params.language;
        applyTexts();
    }
    if (params.key)
        key = *params.key;
    if (params.same)
        same = *params.same;
    if (params.verifier)
        verifier = params.verifier;
    if (params.refusal)
        refusal = params.refusal;
    if (params.call)
        call = params.call;
    if (params.title || params.prompt) {
        if (params.title)
            title = *params.title;
        if (params.prompt)
            prompt = *params.prompt;
        applyTexts();
    }
}

PasswordInputDlg::Texts PasswordInputDlg::texts(int language)
{
    if (language == 1)
        return {QStringLiteral("Please enter password"), QStringLiteral("Password"), QStringLiteral("OK"),
                QStringLiteral("Cancel"), QStringLiteral("Error"),
                QStringLiteral("Password error, please re-enter and try again!")};
    return {QStringLiteral(u"请输入密码"), QStringLiteral(u"密码"), QStringLiteral(u"确定"), QStringLiteral(u"取消"),
            QStringLiteral(u"错误"), QStringLiteral(u"密码错误，请重新输入再试！")};
}

void PasswordInputDlg::applyTexts()
{
    const Texts t = texts(language);
    setWindowTitle(title.isEmpty() ? t.title : title);
    ui->promptLabel->setText(prompt);
    ui->promptLabel->setVisible(!prompt.isEmpty());
    // A wrapped line needs a width to wrap in; the generic dialog stays as small as before.
    ui->promptLabel->setMinimumWidth(prompt.isEmpty() ? 0 : 320);
    ui->passwordLabel->setText(t.label);
    ui->okButton->setText(t.ok);
    ui->cancelButton->setText(t.cancel);
    dialog_fit::fitToContentAndTitle(*this);
}

bool PasswordInputDlg::matches(const QString& text) const
{
    if (verifier)
        return verifier(text);
    // Without this an empty key would match an empty field.
    if (!key || key->isEmpty())
        return false;
    if (same)
        return text == *key;
    return text.toLower() == key->toLower();
}

void PasswordInputDlg::checkPassword()
{
    if (error_open || closing)
        return;
    if (!matches(ui->passwordLineEdit->text())) {
        // The next try starts in an empty field, not after the wrong text.
        ui->passwordLineEdit->clear();
        showErrorBox();
        return;
    }
    // Set before the callback runs: a window opened there takes the focus, and the resulting
    // editingFinished would check again.
    closing = true;
    if (call) {
        try {
            call(true);
        } catch (...) {
            // A failing callback must not keep the dialog open or reach the event loop.
        }
    }
    accept();
}

void PasswordInputDlg::done(int r)
{
    // Set before the base call, because hiding the dialog can take the focus from the line edit.
    closing = true;
    QDialog::done(r);
}

void PasswordInputDlg::showErrorBox()
{
    const Texts t = texts(language);
    error_open = true;
    const QString why = refusal ? refusal() : QString();
    QMessageBox box(QMessageBox::Critical, t.error_title, why.isEmpty() ? t.error_text : why, QMessageBox::NoButton,
                    this);
    box.addButton(t.ok, QMessageBox::AcceptRole);
    box.exec();
    error_open = false;
    ui->passwordLineEdit->setFocus();
}
