/*
 * Keeps one process-wide name and role behind a mutex, so that a reader gets a copy in which both
 * come from the same update.
 */
#include "ledger/station_user.h"

#include <mutex>

namespace {

std::mutex g_mutex;
station_user::LoggedIn g_user;

} // namespace

namespace station_user {

void logIn(const QString& name, UserRole role)
{
    std::lock_guard<std::mutex> hold(g_mutex);
    g_user.name = name;
    g_user.role = role;
}

void logOut()
{
    std::lock_guard<std::mutex> hold(g_mutex);
    g_user = LoggedIn();
}

LoggedIn current()
{
    std::lock_guard<std::mutex> hold(g_mutex);
    return g_user;
}

} // namespace station_user
