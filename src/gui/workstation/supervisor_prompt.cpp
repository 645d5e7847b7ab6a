/*
 * Gets a supervisor's consent for an action, by one of two routes. grant() first tries askNamed(),
 * which asks for a name and password on a store with users; when that returns false, it lets
 * forAction() fill the parameters of a plain password dialog. The checks themselves are made by
 * user_gate and supervisor_gate, called from verifier lambdas that the dialogs run. The ledger
 * from openStationStore() is shared, so a verifier can keep it open after the function that set it
 * has returned.
 */
#include "workstation/supervisor_prompt.h"

#include "language/language_control.h"
#include "ledger/serial_ledger.h"
#include "ledger/store_location.h"
#include "ledger/station_user.h"
#include "ledger/supervisor_gate.h"
#include "ledger/user_gate.h"
#include "panels/panel_text.h"
#include "production/ledger_burn.h"
#include "settings/tool_config.h"
#include "workstation/user_login_dlg.h"

#include <QDir>

namespace supervisor_prompt {

std::shared_ptr<SerialLedger> openStationStore(QString* error)
{
    auto ledger = std::make_shared<SerialLedger>();
    StoreLocation where;
    // The place is chosen before it is opened, and the first step that fails ends the attempt, so
    // `error` belongs to that step.
    if (!store_location::choose(QString(), ToolConfig::read(), &where, error) || !ledger->open(where, error))
        return nullptr;
    return ledger;
}

void forAction(const std::shared_ptr<SerialLedger>& ledger, const QString& store_error, const QString& action,
               const LanguageControl& lang, PasswordInputParams* params, QStringList* notices)
{
    // Shared by the two lambdas, which run after this function has returned: the verifier writes
    // the reason and `refusal` reads it, so it must be read after the check it explains.
    auto why = std::make_shared<QString>();
    params->refusal = [why] { return *why; };
    // Every password is refused here, with a reason such as "<store_error>; the set-back is not
    // done" for the action "the set-back".
    if (!ledger) {
        *why = QStringLiteral("%1; %2 is not done").arg(store_error, action);
        params->verifier = [](const QString&) { return false; };
        return;
    }
    supervisor_gate::Prepared prepared;
    QString error;
    if (!supervisor_gate::prepare(*ledger, QDir::currentPath(), &prepared, &error)) {
        *why = QStringLiteral("%1; %2 is not done").arg(error, action);
        params->verifier = [](const QString&) { return false; };
        return;
    }
    if (notices) {
        *notices << prepared.notices;
        if (!prepared.has_password)
            *notices << QStringLiteral("The serial store %1 has no supervisor's password yet: the password typed now "
                                       "becomes its password.")
                            .arg(ledger->location().display());
    }
    // Said in the dialog too, where the supervisor types it.
    if (!prepared.has_password)
        params->prompt = panel_text::str(lang, "PWD_STORE_FIRST");
    // Captures copies, as the locals are gone when the dialog calls it. A grant clears the reason
    // left by an earlier wrong password.
    params->verifier = [ledger, action, why](const QString& password) {
        const supervisor_gate::Verdict v = supervisor_gate::authorise(*ledger, password.toUtf8(), action);
        *why = v.granted ? QString() : v.message;
        return v.granted;
    };
}

bool askNamed(QWidget* parent, const LanguageControl& lang, SerialLedger* ledger, const QString& action, const QString& prompt, bool ask_reason,
              NamedAuthority* out, UserRole least)
{
    *out = NamedAuthority();
    bool any = false;
    QString error;
    if (!ledger || !ledger->hasUsers(&any, &error) || !any)
        return false;
    const station_user::LoggedIn me = station_user::current();
    UserLoginDlg::Params params;
    params.title = panel_text::str(lang, "PWD_SUPERVISOR");
    params.prompt = prompt;
    params.ask_reason = ask_reason;
    if (roleReaches(me.role, least))
        params.name = me.name;
    // An empty string means accepted here, unlike the bool of forAction()'s verifier. The raw
    // ledger pointer is enough because the dialog ends inside this call.
    params.verifier = [ledger, action, least](const QString& name, const QString& password) {
        const user_gate::Verdict v = user_gate::authorise(*ledger, name, password.toUtf8(), least, action);
        return v.granted ? QString() : v.message;
    };
    UserLoginDlg dlg(parent, lang, params);
    // A cancelled dialog still returns true, with `granted` false; returning false would make
    // grant() go on to ask for the store's password.
    if (dlg.exec() != QDialog::Accepted)
        return true;
    out->granted = true;
    out->user = dlg.userName();
    out->reason = dlg.reason();
    return true;
}

bool grant(QWidget* parent, const LanguageControl& lang, const std::shared_ptr<SerialLedger>& ledger,
           const QString& store_error, const QString& action, const char* what_key, bool ask_reason,
           std::optional<NamedAuthority>* named, const std::function<void(const QStringList&)>& notices,
           PasswordInputDlg** open)
{
    // Cleared first, so a name from an earlier call is not taken for this action's authority when
    // the password route is used or the dialog is cancelled.
    named->reset();
    const QString what = panel_text::str(lang, what_key);
    NamedAuthority by;
    if (askNamed(parent, lang, ledger.get(), action, panel_text::str(lang, "USER_SUPERVISOR_TO").arg(what), ask_reason,
                 &by)) {
        if (by.granted)
            *named = by;
        return by.granted;
    }
    bool supervisor = false;
    PasswordInputParams params;
    params.language = lang.languageMode();
    params.same = true;
    QStringList said;
    // Must come before the prompt is put together: it may set params.prompt, which is then shown
    // on a line below the action's own.
    forAction(ledger, store_error, action, lang, &params, &said);
    // Which password, and what it is asked for.
    const QString prompt = panel_text::str(lang, "PWD_SUPERVISOR_TO").arg(what);
    params.title = panel_text::str(lang, "PWD_SUPERVISOR");
    params.prompt = params.prompt ? prompt + QLatin1Char('\n') + *params.prompt : prompt;
    if (notices)
        notices(said);
    // Consent stays false unless the dialog reports true. Capturing the local by reference works
    // because exec() returns before it goes out of scope.
    params.call = [&supervisor](bool ok) { supervisor = ok; };
    PasswordInputDlg dlg(parent, params);
    if (open)
        *open = &dlg;
    dlg.exec();
    // The dialog is a local, so the caller's pointer is cleared before it is destroyed.
    if (open)
        *open = nullptr;
    return supervisor;
}

// Only builds the row; the caller appends it to the ledger. The station is worked out from the
// settings as they are at this call.
AuditEntry auditOf(const NamedAuthority& authority, const QString& action, const QString& object,
                   const QString& old_value, const QString& new_value)
{
    const QString station = ledgerOwner(QString(), ToolConfig::read(), QString()).station;
    return user_gate::entry(station, authority.user, action, object, old_value, new_value, authority.reason);
}

void forHiddenPage(const std::shared_ptr<SerialLedger>& ledger, PasswordInputParams* params)
{
    // Taken now, so a change of working directory while the dialog is open does not move the check
    // to another folder.
    const QString folder = QDir::currentPath();
    params->verifier = [ledger, folder](const QString& password) {
        return supervisor_gate::unlocksHiddenPage(ledger.get(), folder, password);
    };
}

} // namespace supervisor_prompt
