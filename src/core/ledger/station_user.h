// Who is logged in at this station (the window's log-in, the command line's --user): the name
// every record row and reservation of this process carries instead of the login name. Empty
// when nobody is (a store without users). Any thread.
#pragma once

#include "ledger/store_user.h"

#include <QString>

namespace station_user {

struct LoggedIn {
    QString name;  // "" nobody
    UserRole role = UserRole::Operator;
};

void logIn(const QString& name, UserRole role);
void logOut();
LoggedIn current();

} // namespace station_user
