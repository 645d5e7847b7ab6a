/*
 * Logs store users in, checks their role for an action and fills audit entries. authorise builds
 * on logIn: the ledger judges name and password, then the role is compared with the least one
 * needed. Both return a Verdict whose message explains a refusal to the operator. entry takes the
 * person answering for an action from its caller and compares that name with the station's
 * logged-in user.
 */
#include "ledger/user_gate.h"

#include "ledger/station_user.h"

namespace user_gate {

namespace {

QString waitText(qint64 ms)
{
    // Seconds are rounded up so that nobody is told to come back too early: 1500 ms reads "2 s",
    // 999 ms stays "999 ms".
    return ms >= 1000 ? QStringLiteral("%1 s").arg((ms + 999) / 1000) : QStringLiteral("%1 ms").arg(ms);
}

QString withArticle(UserRole role)
{
    return (role == UserRole::Supervisor ? QStringLiteral("a ") : QStringLiteral("an ")) + userRoleWord(role);
}

} // namespace

Verdict logIn(SerialLedger& ledger, const QString& name, const QByteArray& password)
{
    Verdict v;
    QString error;
    v.check = ledger.checkUser(name, password, &v.user, &v.wait_ms, &error);
    switch (v.check) {
    case UserCheck::Granted:
        v.granted = true;
        return v;
    case UserCheck::Wrong:
        // One text for both causes, so the answer does not tell whether the user exists.
        v.message = QStringLiteral("unknown user or wrong password");
        if (v.wait_ms > 0)
            v.message += QStringLiteral(" (the next try must wait %1)").arg(waitText(v.wait_ms));
        return v;
    case UserCheck::Waiting:
        v.message = QStringLiteral("too soon after wrong log-ins of %1: try again in %2").arg(name, waitText(v.wait_ms));
        return v;
    case UserCheck::Locked:
        v.message = QStringLiteral("the user %1 is locked after %2 wrong log-ins in a row; an engineer unlocks it "
                                   "(users unlock %1)")
                        .arg(name)
                        .arg(store_users::LOCK_AFTER);
        return v;
    case UserCheck::Disabled:
        v.message = QStringLiteral("the user %1 is disabled").arg(name);
        return v;
    case UserCheck::Failed:
        break;
    }
    v.message = error;
    return v;
}

Verdict authorise(SerialLedger& ledger, const QString& name, const QByteArray& password, UserRole least,
                  const QString& action)
{
    Verdict v = logIn(ledger, name, password);
    // The password was right but the role is too low: `check` stays Granted here, so callers must
    // go by `granted`.
    if (v.granted && !roleReaches(v.user.role, least)) {
        v.granted = false;
        v.message = QStringLiteral("%1 is %2: %3 needs %4 (or a user above)")
                        .arg(name, withArticle(v.user.role), action, withArticle(least));
        return v;
    }
    // logIn's message gives only the cause; the action that was refused is added here.
    if (!v.granted)
        v.message = QStringLiteral("%1; %2 is not done").arg(v.message, action);
    return v;
}

AuditEntry entry(const QString& station, const QString& by, const QString& action, const QString& object,
                 const QString& old_value, const QString& new_value, const QString& reason)
{
    AuditEntry e;
    e.station = station;
    e.user = by;
    const QString logged_in = station_user::current().name;
    // Set only when two people are involved: with op1 logged in and eng1 approving, `user` is eng1
    // and `acting_for` is op1.
    if (logged_in != by)
        e.acting_for = logged_in;
    e.action = action;
    e.object = object;
    e.old_value = old_value;
    e.new_value = new_value;
    e.reason = reason;
    return e;
}

} // namespace user_gate
