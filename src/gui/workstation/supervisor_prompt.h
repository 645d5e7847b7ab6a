// The password dialog as the supervisor's gate: what the window asks before a supervisor action
// (leaving or changing a locked job, a set-back, freeing serials) and before the hidden page
// opens. The decision is supervisor_gate's, against the serial store the station uses.
// Interface thread only (the ledger is used on it).
#pragma once

#include "workstation/password_input_dlg.h"

#include <QString>
#include <QStringList>

#include <memory>

class LanguageControl;
class SerialLedger;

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

// The configured store opened for a supervisor's check; null with `error` when it cannot be.
std::shared_ptr<SerialLedger> openStationStore(QString* error);

} // namespace supervisor_prompt
