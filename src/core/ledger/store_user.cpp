/*
 * Maps roles to words and back, times the wait after wrong log-ins and checks user names; it keeps
 * no state.
 */
#include "ledger/store_user.h"

#include <QRegularExpression>

#include <algorithm>

QString userRoleWord(UserRole role)
{
    switch (role) {
    case UserRole::Supervisor:
        return QStringLiteral("supervisor");
    case UserRole::Engineer:
        return QStringLiteral("engineer");
    case UserRole::Operator:
        break;
    }
    return QStringLiteral("operator");
}

// Asks userRoleWord for each role, so both directions share one set of words; `*role` is untouched
// without a match.
bool userRoleFromWord(const QString& word, UserRole* role)
{
    for (UserRole r : {UserRole::Operator, UserRole::Supervisor, UserRole::Engineer}) {
        if (word == userRoleWord(r)) {
            *role = r;
            return true;
        }
    }
    return false;
}

namespace store_users {

qint64 waitAfterMs(int tries)
{
    if (tries < 1)
        return 0;
    bool set = false;
    const qint64 base_env = qEnvironmentVariableIntValue("TRV_LOGIN_DELAY_MS", &set);
    const qint64 base = set && base_env >= 0 ? base_env : 1000;
    constexpr qint64 MAX_MS = 60000;
    // With a base of 1000 ms, tries 1, 2 and 3 wait 1, 2 and 4 s; try 7 would give 64 s and is cut
    // to 60 s. The cap of 16 keeps the shift from overflowing.
    const int doublings = std::min(tries - 1, 16);
    return std::min<qint64>(base << doublings, MAX_MS);
}

bool validName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._@-]{1,64}$"));
    return pattern.match(name).hasMatch();
}

} // namespace store_users
