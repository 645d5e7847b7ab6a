// The users of a serial store: their rows, and the log-in that counts wrong tries. Only the hash
// of a password is kept (password_hash: Argon2id). A log-in runs in a write transaction, so tries
// are checked one after the other whichever station makes them.
#include "ledger/serial_ledger.h"

#include "ledger/record_csv.h"
#include "unlock/password_hash.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

const QString USER_COLUMNS = QStringLiteral("name, role, disabled, locked, failed_tries, created");

StoreUser userOfRow(const QSqlQuery& q)
{
    StoreUser u;
    u.name = q.value(0).toString();
    if (!userRoleFromWord(q.value(1).toString(), &u.role))
        u.role = UserRole::Operator;  // an unknown word grants the least
    u.disabled = q.value(2).toInt() != 0;
    u.locked = q.value(3).toInt() != 0;
    u.failed_tries = q.value(4).toInt();
    u.created = q.value(5).toString();
    return u;
}

} // namespace

bool SerialLedger::hasUsers(bool* any, QString* error)
{
    *any = false;
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    if (!q.exec(QStringLiteral("SELECT 1 FROM users LIMIT 1")))
        return fail(error, QStringLiteral("cannot read the users: %1").arg(q.lastError().text()));
    *any = q.next();
    return true;
}

bool SerialLedger::users(QList<StoreUser>* out, QString* error)
{
    out->clear();
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    if (!q.exec(QStringLiteral("SELECT %1 FROM users ORDER BY name").arg(USER_COLUMNS)))
        return fail(error, QStringLiteral("cannot read the users: %1").arg(q.lastError().text()));
    while (q.next())
        *out << userOfRow(q);
    return true;
}

bool SerialLedger::findUser(const QString& name, StoreUser* out, bool* found, QString* error)
{
    *found = false;
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    q.prepare(QStringLiteral("SELECT %1 FROM users WHERE name = ?").arg(USER_COLUMNS));
    q.addBindValue(name);
    if (!q.exec())
        return fail(error, QStringLiteral("cannot read the users: %1").arg(q.lastError().text()));
    if (q.next()) {
        *out = userOfRow(q);
        *found = true;
    }
    return true;
}

bool SerialLedger::addUser(const QString& name, UserRole role, const QByteArray& password, bool only_first,
                           QString* error)
{
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    if (!store_users::validName(name))
        return fail(error, QStringLiteral("\"%1\" is not a user name (1 to 64 letters, digits, . _ - @)").arg(name));
    QByteArray hash;
    if (!password_hash::make(password, &hash, error))
        return false;
    if (!begin(error))
        return false;
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    // PostgreSQL: two first engineers at once must not both find the table empty (SQLite's
    // write transaction already excludes the other process).
    if (m_pg && !q.exec(QStringLiteral("LOCK TABLE users IN SHARE ROW EXCLUSIVE MODE")))
        return rollbackFail(error, QStringLiteral("cannot take the users: %1").arg(q.lastError().text()));
    if (!q.exec(QStringLiteral("SELECT name FROM users")))
        return rollbackFail(error, QStringLiteral("cannot read the users: %1").arg(q.lastError().text()));
    bool any = false, taken = false;
    while (q.next()) {
        any = true;
        taken = taken || q.value(0).toString() == name;
    }
    q.finish();
    if (only_first && any)
        return rollbackFail(error, QStringLiteral("the store has users already (another process added one)"));
    if (taken)
        return rollbackFail(error, QStringLiteral("the user %1 exists already").arg(name));
    q.prepare(QStringLiteral("INSERT INTO users (name, role, password_hash, created) VALUES (?, ?, ?, ?)"));
    q.addBindValue(name);
    q.addBindValue(userRoleWord(role));
    q.addBindValue(QString::fromLatin1(hash));
    q.addBindValue(RecordCsv::timeText(QDateTime::currentDateTimeUtc()));
    if (!q.exec())
        return rollbackFail(error, QStringLiteral("cannot add the user %1: %2").arg(name, q.lastError().text()));
    q.finish();
    return commit(error);
}

bool SerialLedger::updateUser(const QString& name, const QString& set, const QVariantList& values, QString* error)
{
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    if (!begin(error))
        return false;
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    q.prepare(QStringLiteral("UPDATE users SET %1 WHERE name = ?").arg(set));
    for (const QVariant& v : values)
        q.addBindValue(v);
    q.addBindValue(name);
    if (!q.exec())
        return rollbackFail(error, QStringLiteral("cannot change the user %1: %2").arg(name, q.lastError().text()));
    const bool changed = q.numRowsAffected() == 1;
    q.finish();
    if (!changed)
        return rollbackFail(error, QStringLiteral("the store has no user %1").arg(name));
    return commit(error);
}

bool SerialLedger::setUserPassword(const QString& name, const QByteArray& password, QString* error)
{
    QByteArray hash;
    if (!password_hash::make(password, &hash, error))
        return false;
    return updateUser(name, QStringLiteral("password_hash = ?, failed_tries = 0, next_try = '', locked = 0"),
                      {QString::fromLatin1(hash)}, error);
}

bool SerialLedger::setUserDisabled(const QString& name, bool disabled, QString* error)
{
    return updateUser(name, QStringLiteral("disabled = ?"), {disabled ? 1 : 0}, error);
}

bool SerialLedger::unlockUser(const QString& name, QString* error)
{
    return updateUser(name, QStringLiteral("failed_tries = 0, next_try = '', locked = 0"), {}, error);
}

UserCheck SerialLedger::checkUser(const QString& name, const QByteArray& password, StoreUser* user, qint64* wait_ms,
                                  QString* error)
{
    if (wait_ms)
        *wait_ms = 0;
    if (!m_open) {
        fail(error, QStringLiteral("not open"));
        return UserCheck::Failed;
    }
    if (!begin(error))
        return UserCheck::Failed;
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    q.prepare(QStringLiteral("SELECT %1, password_hash, next_try FROM users WHERE name = ?").arg(USER_COLUMNS) +
              (m_pg ? QStringLiteral(" FOR UPDATE") : QString()));
    q.addBindValue(name);
    if (!q.exec()) {
        rollbackFail(error, QStringLiteral("cannot read the users: %1").arg(q.lastError().text()));
        return UserCheck::Failed;
    }
    if (!q.next()) {
        // An unknown name costs the time of a check too, and says no more than a wrong password.
        rollback();
        static const QByteArray stand_in = [] {
            QByteArray h;
            password_hash::make(QByteArrayLiteral("-"), &h, nullptr);
            return h;
        }();
        password_hash::matches(stand_in, password);
        return UserCheck::Wrong;
    }
    const StoreUser found = userOfRow(q);
    const QByteArray hash = q.value(6).toString().toLatin1();
    const QDateTime next_try = QDateTime::fromString(q.value(7).toString(), Qt::ISODateWithMs);
    q.finish();
    if (found.disabled) {
        rollback();
        return UserCheck::Disabled;
    }
    if (found.locked) {
        rollback();
        return UserCheck::Locked;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (next_try.isValid() && now < next_try) {
        rollback();
        if (wait_ms)
            *wait_ms = std::max<qint64>(1, now.msecsTo(next_try));
        return UserCheck::Waiting;
    }
    const bool right = password_hash::matches(hash, password);
    if (right && found.failed_tries == 0) {
        rollback();
        *user = found;
        return UserCheck::Granted;
    }
    const int tries = right ? 0 : found.failed_tries + 1;
    const bool lock = tries >= store_users::LOCK_AFTER;
    const qint64 wait = store_users::waitAfterMs(tries);
    q.prepare(QStringLiteral("UPDATE users SET failed_tries = ?, next_try = ?, locked = ? WHERE name = ?"));
    q.addBindValue(tries);
    q.addBindValue(wait > 0 ? RecordCsv::timeText(now.addMSecs(wait)) : QString(QLatin1String("")));
    q.addBindValue(lock ? 1 : 0);
    q.addBindValue(name);
    if (!q.exec()) {
        rollbackFail(error, QStringLiteral("cannot count the try: %1").arg(q.lastError().text()));
        return UserCheck::Failed;
    }
    q.finish();
    // A wrong try that cannot be counted does not count as checked either.
    if (!commit(error))
        return UserCheck::Failed;
    if (right) {
        *user = found;
        user->failed_tries = 0;
        return UserCheck::Granted;
    }
    if (wait_ms)
        *wait_ms = wait;
    return lock ? UserCheck::Locked : UserCheck::Wrong;
}
