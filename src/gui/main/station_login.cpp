#include "main/station_login.h"

#include "ledger/serial_ledger.h"
#include "ledger/station_user.h"
#include "ledger/user_gate.h"
#include "panels/panel_text.h"
#include "workstation/audit_list_dlg.h"
#include "workstation/supervisor_prompt.h"
#include "workstation/user_login_dlg.h"

#include <QFileInfo>
#include <QLabel>
#include <QStatusBar>

namespace {

QString roleText(const LanguageControl& m_lang, UserRole role)
{
    switch (role) {
    case UserRole::Supervisor:
        return panel_text::str(m_lang, "USER_ROLE_SUPERVISOR");
    case UserRole::Engineer:
        return panel_text::str(m_lang, "USER_ROLE_ENGINEER");
    case UserRole::Operator:
        break;
    }
    return panel_text::str(m_lang, "USER_ROLE_OPERATOR");
}

// The station's store when it is there (a store file not made yet has no users: nothing is
// made at start).
std::shared_ptr<SerialLedger> existingStore()
{
    StoreLocation where;
    QString error;
    if (!store_location::choose(QString(), ToolConfig::read(), &where, &error))
        return nullptr;
    if (where.kind == StoreLocation::Kind::Sqlite && !QFileInfo(where.path).isFile())
        return nullptr;
    return supervisor_prompt::openStationStore(&error);
}

} // namespace

StationLogin::StationLogin(QWidget* window, QStatusBar* bar, const LanguageControl& lang)
    : QObject(window), m_window(window), m_lang(lang)
{
    m_label = new QLabel(window);
    m_label->setObjectName(QStringLiteral("userStatusLabel"));
    bar->addPermanentWidget(m_label);
}

bool StationLogin::askLogIn(bool* granted, bool* store_there)
{
    *granted = false;
    const std::shared_ptr<SerialLedger> ledger = existingStore();
    if (store_there)
        *store_there = bool(ledger);
    bool any = false;
    QString error;
    if (!ledger || !ledger->hasUsers(&any, &error) || !any)
        return false;
    UserLoginDlg::Params params;
    params.verifier = [ledger](const QString& name, const QString& password) {
        const user_gate::Verdict v = user_gate::logIn(*ledger, name, password.toUtf8());
        if (v.granted)
            station_user::logIn(v.user.name, v.user.role);
        return v.granted ? QString() : v.message;
    };
    UserLoginDlg dlg(m_window, m_lang, params);
    *granted = dlg.exec() == QDialog::Accepted;
    return true;
}

void StationLogin::start()
{
    bool granted = false;
    bool store_there = false;
    m_has_users = askLogIn(&granted, &store_there);
    refresh();
    if (m_has_users && !granted && quit)
        quit();
    if (!m_has_users && store_there && !m_noted && note) {
        m_noted = true;
        note(panel_text::str(m_lang, "USER_NO_USERS"));
    }
}

void StationLogin::switchUser()
{
    bool granted = false;
    m_has_users = askLogIn(&granted);
    refresh();
}

void StationLogin::logOut()
{
    station_user::logOut();
    start();
}

void StationLogin::showAudit()
{
    QString error;
    const std::shared_ptr<SerialLedger> ledger = supervisor_prompt::openStationStore(&error);
    if (!ledger)
        return;
    // A supervisor or engineer reads the trail; an operator is asked for one.
    const station_user::LoggedIn me = station_user::current();
    if (m_has_users && !roleReaches(me.role, UserRole::Supervisor)) {
        supervisor_prompt::NamedAuthority named;
        if (supervisor_prompt::askNamed(m_window, m_lang, ledger.get(), QStringLiteral("reading the audit trail"),
                                        panel_text::str(m_lang, "USER_SUPERVISOR_TO").arg(panel_text::str(m_lang, "AUDIT_FOR")), false,
                                        &named) &&
            !named.granted)
            return;
    }
    AuditListDlg dlg(m_window, m_lang, *ledger);
    dlg.exec();
}

void StationLogin::refresh()
{
    const station_user::LoggedIn me = station_user::current();
    if (!m_has_users)
        m_label->clear();
    else if (me.name.isEmpty())
        m_label->setText(panel_text::str(m_lang, "USER_NOBODY"));
    else
        m_label->setText(panel_text::str(m_lang, "USER_LOGGED_IN").arg(me.name, roleText(m_lang, me.role)));
}
