/*
 * Decides whether a password allows a supervisor action, with the serial store as the judge.
 * prepare comes first: it finds out whether the store has a password and, if not, moves the hash
 * from the working folder's file into it. authorise then checks the typed password, or makes it
 * the store's when there is still none. The count of wrong tries lives in the store, so the hidden
 * page and the supervisor actions share it.
 */
#include "ledger/supervisor_gate.h"

#include "unlock/password_hash.h"
#include "unlock/unlock_password.h"

namespace supervisor_gate {

bool prepare(SerialLedger& ledger, const QString& folder, Prepared* out, QString* error)
{
    *out = Prepared();
    if (!ledger.supervisorPasswordSet(&out->has_password, error))
        return false;
    if (out->has_password)
        return true;
    const UnlockPassword file(folder);
    // Only a hash that really came from a file is moved; with any other source the store stays
    // without a password and the first action sets it.
    if (file.source() != UnlockPassword::Source::File)
        return true;
    bool adopted = false;
    if (!ledger.adoptSupervisorHash(file.hash(), &adopted, error))
        return false;
    out->has_password = true;  // adopted here, or set by another process meanwhile
    if (adopted)
        out->notices << QStringLiteral("The supervisor's password of %1 was taken from %2; that file is not read again "
                                       "for the serials and may be deleted")
                            .arg(ledger.location().display(), UnlockPassword::filePath(folder));
    return true;
}

Verdict authorise(SerialLedger& ledger, const QByteArray& password, const QString& action)
{
    Verdict v;
    // This must come before the store is asked: a store without a password would otherwise take
    // the built-in one as its own in the NoPassword case below.
    if (isBuiltIn(password)) {
        v.message = QStringLiteral("the hidden page's built-in password is not a supervisor's password; %1 is not done")
                        .arg(action);
        return v;
    }
    QString error;
    const SupervisorCheck check = ledger.checkSupervisor(password, &v.wait_seconds, &error);
    v.check = check;
    switch (check) {
    case SupervisorCheck::Granted:
        v.granted = true;
        return v;
    case SupervisorCheck::NoPassword: {
        qint64 unused = 0;
        // The old password is empty because the store has none. `check` stays NoPassword even when
        // this succeeds, so callers must go by `granted`.
        if (ledger.setSupervisorPassword(QByteArray(), password, &unused, &error) != SupervisorCheck::Granted) {
            v.message = QStringLiteral("%1; %2 is not done").arg(error, action);
            return v;
        }
        v.granted = true;
        v.set_now = true;
        v.message = QStringLiteral("the serial store %1 had no supervisor's password: the password given is its "
                                   "password from now on")
                        .arg(ledger.location().display());
        return v;
    }
    case SupervisorCheck::Wrong:
        v.message = QStringLiteral("the supervisor's password is wrong; %1 is not done").arg(action);
        // The first wrong try in a row brings no wait, so nothing is added; the second gives 1 s,
        // the third 2 s.
        if (v.wait_seconds > 0)
            v.message += QStringLiteral(" (the next try must wait %1 s)").arg(v.wait_seconds);
        return v;
    case SupervisorCheck::Waiting:
        v.message = QStringLiteral("too soon after wrong tries of the supervisor's password: try again in %1 s; %2 "
                                   "is not done")
                        .arg(v.wait_seconds)
                        .arg(action);
        return v;
    case SupervisorCheck::Failed:
        break;
    }
    v.message = QStringLiteral("%1; %2 is not done").arg(error, action);
    return v;
}

bool isBuiltIn(const QByteArray& password)
{
    return password_hash::matches(QByteArray(UnlockPassword::DEFAULT_HASH), password);
}

bool unlocksHiddenPage(SerialLedger* ledger, const QString& folder, const QString& password)
{
    bool set = false;
    QString error;
    // Once the store has a password its answer is final, and the folder's file is not tried after
    // a wrong one. A wrong try here also delays the next supervisor action.
    if (ledger && ledger->isOpen() && ledger->supervisorPasswordSet(&set, &error) && set)
        return ledger->checkSupervisor(password.toUtf8(), nullptr, &error) == SupervisorCheck::Granted;
    return UnlockPassword(folder).verify(password);
}

} // namespace supervisor_gate
