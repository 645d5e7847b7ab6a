// The one gate of every action that needs a named user's authority, once the serial store has
// users: a log-in (any role), and a supervisor's or engineer's action, with its audit row. A
// store without users keeps the supervisor's password (supervisor_gate) and writes no audit row
// for the old gate; the window and the command line ask which of the two applies (hasUsers).
#pragma once

#include "ledger/serial_ledger.h"

#include <QByteArray>
#include <QString>

namespace user_gate {

struct Verdict {
    bool granted = false;
    UserCheck check = UserCheck::Failed;
    StoreUser user;       // Granted: who
    qint64 wait_ms = 0;   // Wrong, Waiting: how long the next try waits
    QString message;      // why not, for the operator
};

// A log-in of `name` with `password`, whatever the role.
Verdict logIn(SerialLedger& ledger, const QString& name, const QByteArray& password);
// `name`'s authority for `action` (such as "the set-back"), which needs `least`.
Verdict authorise(SerialLedger& ledger, const QString& name, const QByteArray& password, UserRole least,
                  const QString& action);

// The audit row of an action done on `by`'s authority at `station`; the user logged in at the
// station becomes the acting-for user when that is someone else.
AuditEntry entry(const QString& station, const QString& by, const QString& action, const QString& object,
                 const QString& old_value = QString(), const QString& new_value = QString(),
                 const QString& reason = QString());

} // namespace user_gate
