// The one gate of every supervisor action on the serials (setting a series back, freeing
// serials, leaving a locked job, taking a job to another store, starting a new series): the
// supervisor's password of the serial store the action changes. The window and the command line
// only ask for the password; what it is compared with, and what a store without one does, is
// decided here.
//  - A store with a password: the password typed must be it (wrong tries wait, see
//    SerialLedger::checkSupervisor).
//  - A store without one: the first supervisor action sets it; the password typed becomes the
//    store's. An older tool's "TRV470x Download Tool.unlock" in the working folder is taken
//    into such a store once (its hash, as it is); once the store has a password, that file is
//    not read again for a supervisor action.
//  - The hidden page's built-in password never authorises anything here.
#pragma once

#include "ledger/serial_ledger.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace supervisor_gate {

struct Prepared {
    bool has_password = false;  // false: the password asked now becomes the store's
    QStringList notices;        // the .unlock file taken in
};

// Before the password is asked. False with `error` when the store cannot tell.
bool prepare(SerialLedger& ledger, const QString& folder, Prepared* out, QString* error);

struct Verdict {
    bool granted = false;
    SupervisorCheck check = SupervisorCheck::Failed;
    bool set_now = false;     // the store had no password: this one was stored
    qint64 wait_seconds = 0;  // Wrong, Waiting: how long the next try waits
    QString message;          // why not (for the operator), or what was done
};

// The decision on `password` (the action is named in the messages, such as "the set-back").
Verdict authorise(SerialLedger& ledger, const QByteArray& password, const QString& action);

// Whether `password` is the hidden page's built-in one (never a supervisor's).
bool isBuiltIn(const QByteArray& password);

// The hidden chip-function page: the store's supervisor's password when the store has one,
// else the hidden page's own (the working folder's .unlock file, or the built-in one). The
// store may be null (it could not be opened).
bool unlocksHiddenPage(SerialLedger* ledger, const QString& folder, const QString& password);

} // namespace supervisor_gate
