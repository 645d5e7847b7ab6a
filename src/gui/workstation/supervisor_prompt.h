// The password dialog as the supervisor's gate: what the window asks before a supervisor action
// (leaving or changing a locked job, a set-back, freeing serials) and before the hidden page
// opens. The decision is supervisor_gate's, against the serial store the station uses.
// Interface thread only (the ledger is used on it).
#pragma once

#include "workstation/password_input_dlg.h"

#include "ledger/store_user.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class LanguageControl;
class QWidget;
class SerialLedger;
struct AuditEntry;

namespace supervisor_prompt {

// Sets the verifier and the refusal text of `params` for `action` (such as "leaving the job")
// on `ledger` (the store the station uses, opened; null when it could not be: nothing is
// authorised, `store_error` says why). `notices` receives what preparing said (an older
// .unlock file taken into the store; the store has no password yet and the one typed becomes it).
// The dialog's own prompt is in the language of `lang`.
void forAction(const std::shared_ptr<SerialLedger>& ledger, const QString& store_error, const QString& action,
               const LanguageControl& lang, PasswordInputParams* params, QStringList* notices);

// The hidden page's check (the store's supervisor's password, else the hidden page's own).
void forHiddenPage(const std::shared_ptr<SerialLedger>& ledger, PasswordInputParams* params);

// A store with users: a supervisor's or engineer's name and password for `action`, asked in a
// modal dialog under `prompt` (with a short reason when `ask_reason`). The user logged in is
// filled in when they may do it themselves.
struct NamedAuthority {
    bool granted = false;
    QString user;    // whose authority
    QString reason;
};
// True when the store has users and the dialog was shown (`out` says what came of it); false
// when the store has none (or is null): the caller asks the supervisor's password as before.
// `least`: the role the action needs (an engineer's for approving a job).
bool askNamed(QWidget* parent, const LanguageControl& lang, SerialLedger* ledger, const QString& action, const QString& prompt, bool ask_reason,
              NamedAuthority* out, UserRole least = UserRole::Supervisor);
// A supervisor's consent to `action` (such as "the set-back"), asked in a modal dialog over
// `parent` and named by the text key `what_key` (a PWD_FOR_... key): on a store with users a
// supervisor's (or engineer's) name and password, `named` receiving whose (with a short reason when
// `ask_reason`); else the store's supervisor's password (askNamed(), then forAction()), `named`
// left empty. `notices` gets what preparing the password said, before the dialog opens; `open`
// (when given) points at the password dialog while it is shown.
bool grant(QWidget* parent, const LanguageControl& lang, const std::shared_ptr<SerialLedger>& ledger,
           const QString& store_error, const QString& action, const char* what_key, bool ask_reason,
           std::optional<NamedAuthority>* named, const std::function<void(const QStringList&)>& notices = nullptr,
           PasswordInputDlg** open = nullptr);
// The audit row of an action done on `authority` at this station.
AuditEntry auditOf(const NamedAuthority& authority, const QString& action, const QString& object,
                   const QString& old_value = QString(), const QString& new_value = QString());

// The configured store opened for a supervisor's check; null with `error` when it cannot be.
std::shared_ptr<SerialLedger> openStationStore(QString* error);

} // namespace supervisor_prompt
