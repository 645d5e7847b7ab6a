// Whose authority a command acts on. One rule for every command that needs it: once the serial
// store has users, --user NAME names who acts and that user's password is the first line of
// --password-file FILE, else of standard input; an operator's supervisor action also names a
// supervisor (or engineer) with --supervisor NAME, whose password is the next line of standard
// input. A command that sets a password reads the new one after those. A store without users
// keeps the store's supervisor's password (supervisor_auth). Passwords never come from the
// command line.
#pragma once

#include "ledger/audit_entry.h"
#include "ledger/store_user.h"

#include <QString>

class CliOutput;
class SerialLedger;

struct CliWho {
    QString user;           // --user
    QString supervisor;     // --supervisor
    QString password_file;  // --password-file
};

struct CliAuthority {
    bool named = false;  // the store has users: the action writes its audit row
    QString user;        // whose authority the action took
};

// Lets `action` (such as "the set-back"), which needs `least`, go ahead on `ledger`. A try that
// comes too soon after wrong ones waits (saying so) before it is checked. The user named by
// --user is the station's user for the rest of the run. False with the refusal reported and
// `rc` set.
bool authoriseAction(SerialLedger& ledger, const CliWho& who, UserRole least, const QString& action, CliOutput& out,
                     int* rc, CliAuthority* authority);

// The audit row of an action authorised by `authority`, at this station.
AuditEntry cliAudit(const CliAuthority& authority, const QString& action, const QString& object,
                    const QString& old_value = QString(), const QString& new_value = QString(),
                    const QString& reason = QString());

// Whether the store has users; false with the failure reported and `rc` set.
bool storeHasUsers(SerialLedger& ledger, bool* any, CliOutput& out, int* rc);

// A password read for `what`: the first line of `file`, else the next line of standard input.
// False with the refusal reported and `rc` set.
bool readPassword(const QString& file, const QString& what, QByteArray* password, CliOutput& out, int* rc);
