// The named users of a serial store and what their role lets them do. Every store starts without
// users: then the station works as before (the login name in the record, the store's one
// supervisor's password for supervisor actions). Once the store has users, each burn names the
// user logged in, and an action needs a user of its role:
//  - operator: burn, stop, read the record and chips, burn on insertion, the target;
//  - supervisor: all that, and every action the supervisor's password guarded (leaving or
//    changing a locked job, changing the chip, taking a changed file, deleting stored projects,
//    the offline settings, the hidden page, switching checks off, setting a series back, freeing
//    serials, taking a job to another store, starting a series);
//  - engineer: all that, and the users themselves.
#pragma once

#include <QString>

enum class UserRole { Operator = 0, Supervisor = 1, Engineer = 2 };

// The role's word in the store and on the command line ("operator", "supervisor", "engineer").
QString userRoleWord(UserRole role);
// False when `word` names no role.
bool userRoleFromWord(const QString& word, UserRole* role);
// Whether `role` may do what needs `least`.
inline bool roleReaches(UserRole role, UserRole least)
{
    return int(role) >= int(least);
}

// One user as the store keeps it (never the password, only whether the account may log in).
struct StoreUser {
    QString name;
    UserRole role = UserRole::Operator;
    bool disabled = false;
    bool locked = false;     // too many wrong log-ins in a row: an engineer unlocks
    int failed_tries = 0;    // wrong log-ins in a row
    QString created;         // UTC, ISO 8601
};

// What a log-in found.
enum class UserCheck {
    Granted,
    Wrong,     // unknown user or wrong password: the next try waits longer
    Waiting,   // too soon after wrong tries: wait and try again
    Locked,    // locked after too many wrong tries
    Disabled,  // the account is switched off
    Failed,    // the store could not be asked (`error`)
};

namespace store_users {

// Wrong log-ins in a row that lock a user.
constexpr int LOCK_AFTER = 10;
// The wait after `tries` wrong log-ins in a row: the base wait (1 s, or
// TRV_LOGIN_DELAY_MS milliseconds), doubling with each further try, at most 60 s.
qint64 waitAfterMs(int tries);
// A user name: 1 to 64 characters, letters, digits and . _ - @ only.
bool validName(const QString& name);

} // namespace store_users
