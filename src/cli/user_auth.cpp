/*
 * Decides whether a command may act on a serial store and under whose name. authoriseAction asks
 * storeHasUsers first: without users the needed role alone settles it, or the store's supervisor
 * password does; with users each name given has its password read and put through checked, which
 * repeats until the gate answers something other than Waiting. Standard input is consumed in call
 * order, the acting user's line before the supervisor's. On refusal the message is already
 * reported and rc set, so callers just return; after success cliAudit turns the authority into an
 * audit row.
 */
#include "user_auth.h"

#include "cli_command.h"
#include "supervisor_auth.h"

#include "ledger/serial_ledger.h"
#include "ledger/station_user.h"
#include "ledger/user_gate.h"
#include "production/ledger_burn.h"
#include "unlock/password_hash.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

void note(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

// One user's check, waiting out a try that comes too soon after wrong ones.
user_gate::Verdict checked(SerialLedger& ledger, const QString& name, const QByteArray& password, UserRole least,
                           const QString& action)
{
    // Only Waiting is retried, with the delay the gate itself gave; a refusal of another kind goes
    // back to the caller, which words the error.
    for (;;) {
        const user_gate::Verdict v = user_gate::authorise(ledger, name, password, least, action);
        if (v.check != UserCheck::Waiting)
            return v;
        note(QStringLiteral("waiting %1 ms before the password of %2 is checked (wrong log-ins before)")
                 .arg(v.wait_ms)
                 .arg(name));
        std::this_thread::sleep_for(std::chrono::milliseconds(v.wait_ms));
    }
}

} // namespace

// The return value says whether the store could be asked, not whether it has users; that answer is
// in *any. rc is left alone on success.
bool storeHasUsers(SerialLedger& ledger, bool* any, CliOutput& out, int* rc)
{
    QString error;
    if (ledger.hasUsers(any, &error))
        return true;
    *rc = cliFailed(out, error);
    return false;
}

bool readPassword(const QString& file, const QString& what, QByteArray* password, CliOutput& out, int* rc)
{
    SecretLine line;
    if (file.isEmpty())
        line = readSecretLine(what, password_hash::MAX_LEN);
    else
        line = supervisorPassword(file);
    // An unreadable password counts as bad usage, and *password keeps its old content.
    if (!line.ok) {
        *rc = cliBadUsage(out, line.error);
        return false;
    }
    *password = QByteArray::fromStdString(line.text);
    return true;
}

bool authoriseAction(SerialLedger& ledger, const CliWho& who, UserRole least, const QString& action, CliOutput& out,
                     int* rc, CliAuthority* authority)
{
    *authority = CliAuthority();
    bool any = false;
    if (!storeHasUsers(ledger, &any, out, rc))
        return false;
    if (!any) {
        if (!who.user.isEmpty() || !who.supervisor.isEmpty()) {
            *rc = cliBadUsage(out, QStringLiteral("the serial store %1 has no users: --user and --supervisor do not "
                                                  "apply (users add makes the first one)")
                                       .arg(ledger.location().display()));
            return false;
        }
        // Without users nobody can prove to be an engineer, so such actions stop here. Operator
        // actions pass with authority->named still false, and supervisor actions fall to the
        // store's own password.
        if (least == UserRole::Engineer) {
            *rc = cliFailed(out, QStringLiteral("the serial store %1 has no users; %2 is not done")
                                     .arg(ledger.location().display(), action));
            return false;
        }
        if (least == UserRole::Operator)
            return true;
        return authoriseSupervisor(ledger, who.password_file, action, out, rc);
    }
    if (who.user.isEmpty()) {
        *rc = cliBadUsage(out, QStringLiteral("the serial store %1 has users: name who acts with --user NAME (the "
                                              "password on standard input or in --password-file)")
                                   .arg(ledger.location().display()));
        return false;
    }
    QByteArray password;
    if (!readPassword(who.password_file, QStringLiteral("the password of %1").arg(who.user), &password, out, rc))
        return false;
    // With a supervisor named, the first user only has to be an operator. For a supervisor action,
    // the --user name is checked against Operator and the --supervisor name against Supervisor.
    const UserRole first_least = who.supervisor.isEmpty() ? least : UserRole::Operator;
    const user_gate::Verdict v = checked(ledger, who.user, password, first_least, action);
    if (!v.granted) {
        QString message = v.message;
        // Granted with v.granted false means the password was right and only the role fell short.
        if (v.check == UserCheck::Granted)  // known, but below the action's role
            message += QStringLiteral("; a %1 gives their name with --supervisor NAME and their password on the next "
                                      "line of standard input")
                           .arg(userRoleWord(least));
        *rc = cliFailed(out, message);
        return false;
    }
    // Done before the supervisor is asked, so the first user remains the station's user even
    // though the supervisor's name replaces theirs in authority. If the second check fails,
    // authority is already partly filled: go by the return value.
    station_user::logIn(v.user.name, v.user.role);
    authority->named = true;
    authority->user = v.user.name;
    if (who.supervisor.isEmpty())
        return true;
    QByteArray second;
    // The empty file name forces standard input, even when the first password came from
    // --password-file.
    if (!readPassword(QString(), QStringLiteral("the password of %1").arg(who.supervisor), &second, out, rc))
        return false;
    const user_gate::Verdict s = checked(ledger, who.supervisor, second, least, action);
    if (!s.granted) {
        *rc = cliFailed(out, s.message);
        return false;
    }
    authority->user = s.user.name;
    return true;
}

AuditEntry cliAudit(const CliAuthority& authority, const QString& action, const QString& object,
                    const QString& old_value, const QString& new_value, const QString& reason)
{
    const QString station = ledgerOwner(QString(), cliToolConfig(), QString()).station;
    return user_gate::entry(station, authority.user, action, object, old_value, new_value, reason);
}
