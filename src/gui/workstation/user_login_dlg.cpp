#include "workstation/user_login_dlg.h"

#include "fun/dialog_fit.h"
#include "panels/panel_text.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

UserLoginDlg::UserLoginDlg(QWidget* parent, const LanguageControl& lang, const Params& params)
    : QDialog(parent), m_lang(lang), m_params(params)
{
    setObjectName(QStringLiteral("userLoginDlg"));
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(params.title.isEmpty() ? panel_text::str(m_lang, "USER_LOGIN") : params.title);
    auto* layout = new QVBoxLayout(this);
    m_prompt = new QLabel(params.prompt.isEmpty() ? panel_text::str(m_lang, "USER_LOGIN_ASK") : params.prompt, this);
    m_prompt->setWordWrap(true);
    m_prompt->setMinimumWidth(320);
    layout->addWidget(m_prompt);
    auto* form = new QFormLayout;
    m_name = new QLineEdit(params.name, this);
    m_name->setObjectName(QStringLiteral("userNameEdit"));
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("userPasswordEdit"));
    m_password->setEchoMode(QLineEdit::Password);
    form->addRow(panel_text::str(m_lang, "USER_NAME"), m_name);
    form->addRow(panel_text::str(m_lang, "USER_PASSWORD"), m_password);
    if (params.ask_reason) {
        m_reason = new QLineEdit(this);
        m_reason->setObjectName(QStringLiteral("userReasonEdit"));
        m_reason->setMaxLength(200);
        form->addRow(panel_text::str(m_lang, "USER_REASON"), m_reason);
    }
    layout->addLayout(form);
    m_refusal = new QLabel(this);
    m_refusal->setObjectName(QStringLiteral("userRefusalLabel"));
    m_refusal->setWordWrap(true);
    m_refusal->setStyleSheet(QStringLiteral("color: rgb(200, 0, 0)"));
    m_refusal->hide();
    layout->addWidget(m_refusal);
    auto* buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(panel_text::str(m_lang, "OK"), QDialogButtonBox::AcceptRole);
    m_ok->setObjectName(QStringLiteral("userLoginOk"));
    QPushButton* cancel = buttons->addButton(panel_text::str(m_lang, "CANCEL"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("userLoginCancel"));
    // OK runs the check; the dialog closes only when it grants.
    connect(m_ok, &QPushButton::clicked, this, &UserLoginDlg::tryLogIn);
    connect(cancel, &QPushButton::clicked, this, &UserLoginDlg::reject);
    m_ok->setDefault(true);
    layout->addWidget(buttons);
    (params.name.isEmpty() ? m_name : m_password)->setFocus();
    dialog_fit::fitToContentAndTitle(*this);
}

void UserLoginDlg::tryLogIn()
{
    QString why;
    if (m_reason && m_reason->text().trimmed().isEmpty())
        why = panel_text::str(m_lang, "USER_REASON_NEEDED");
    else if (m_params.verifier)
        why = m_params.verifier(m_name->text().trimmed(), m_password->text());
    if (why.isEmpty()) {
        m_refusal->clear();
        accept();
        return;
    }
    m_password->clear();
    m_refusal->setText(why);
    m_refusal->show();
    m_password->setFocus();
}

QString UserLoginDlg::userName() const
{
    return m_name->text().trimmed();
}

QString UserLoginDlg::reason() const
{
    return m_reason ? m_reason->text().trimmed() : QString();
}

QString UserLoginDlg::refusal() const
{
    return m_refusal->text();
}
