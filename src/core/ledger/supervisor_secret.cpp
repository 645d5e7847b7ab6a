// The supervisor's password, kept in the serial store it guards (one per store: every station of
// a line on one PostgreSQL store shares it). Only its hash is kept. Each check runs in a write
// transaction, so checks are made one after the other, whichever process makes them; after a
// wrong try the next one must wait (1 s after the second wrong try, doubling up to 5 min), and
// the earliest time of the next try is kept in the store, so starting another process does not
// start afresh. A right password clears the count.
#include "ledger/serial_ledger.h"

#include "unlock/password_hash.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

constexpr qint64 MAX_WAIT_S = 300;

// The wait after `tries` wrong tries in a row.
qint64 waitAfter(int tries)
{
    if (tries < 2)
        return 0;
    const int doublings = tries - 2;
    return doublings >= 9 ? MAX_WAIT_S : std::min<qint64>(qint64(1) << doublings, MAX_WAIT_S);
}

QString timeText(const QDateTime& t)
{
    return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

} // namespace

bool SerialLedger::supervisorPasswordSet(bool* set, QString* error)
{
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    if (!q.exec(QStringLiteral("SELECT supervisor_hash FROM store_info")) || !q.next())
        return fail(error, QStringLiteral("cannot read the supervisor's password: %1").arg(q.lastError().text()));
    *set = !q.value(0).toString().isEmpty();
    return true;
}

SupervisorCheck SerialLedger::checkSupervisor(const QByteArray& password, qint64* wait_seconds, QString* error)
{
    if (wait_seconds)
        *wait_seconds = 0;
    if (!m_open) {
        fail(error, QStringLiteral("not open"));
        return SupervisorCheck::Failed;
    }
    if (!begin(error))
        return SupervisorCheck::Failed;
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    if (!q.exec(QStringLiteral("SELECT supervisor_hash, failed_tries, next_try FROM store_info") +
                (m_pg ? QStringLiteral(" FOR UPDATE") : QString())) ||
        !q.next()) {
        rollbackFail(error, QStringLiteral("cannot read the supervisor's password: %1").arg(q.lastError().text()));
        return SupervisorCheck::Failed;
    }
    const QByteArray hash = q.value(0).toString().toLatin1();
    const int tries = q.value(1).toInt();
    const QDateTime next_try = QDateTime::fromString(q.value(2).toString(), Qt::ISODateWithMs);
    q.finish();
    if (hash.isEmpty()) {
        rollback();
        return SupervisorCheck::NoPassword;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (next_try.isValid() && now < next_try) {
        rollback();
        if (wait_seconds)
            *wait_seconds = std::max<qint64>(1, (now.msecsTo(next_try) + 999) / 1000);
        return SupervisorCheck::Waiting;
    }
    const bool right = password_hash::matches(hash, password);
    if (right && tries == 0) {
        rollback();
        return SupervisorCheck::Granted;
    }
    const int now_tries = right ? 0 : tries + 1;
    const qint64 wait = waitAfter(now_tries);
    q.prepare(QStringLiteral("UPDATE store_info SET failed_tries = ?, next_try = ?"));
    q.addBindValue(now_tries);
    q.addBindValue(wait > 0 ? timeText(now.addSecs(wait)) : QString(QLatin1String("")));
    if (!q.exec()) {
        rollbackFail(error, QStringLiteral("cannot count the try: %1").arg(q.lastError().text()));
        return SupervisorCheck::Failed;
    }
    q.finish();
    // A wrong try that cannot be counted does not count as checked either.
    if (!commit(error))
        return SupervisorCheck::Failed;
    if (right)
        return SupervisorCheck::Granted;
    if (wait_seconds)
        *wait_seconds = wait;
    return SupervisorCheck::Wrong;
}

SupervisorCheck SerialLedger::setSupervisorPassword(const QByteArray& old_password, const QByteArray& password,
                                                    qint64* wait_seconds, QString* error)
{
    QByteArray hash;
    if (!password_hash::make(password, &hash, error))
        return SupervisorCheck::Failed;
    bool set = false;
    if (!supervisorPasswordSet(&set, error))
        return SupervisorCheck::Failed;
    if (set) {
        const SupervisorCheck old = checkSupervisor(old_password, wait_seconds, error);
        if (old != SupervisorCheck::Granted)
            return old;
    }
    if (!begin(error))
        return SupervisorCheck::Failed;
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    // Without a password before, only a store that still has none takes it (another process may
    // have set one meanwhile).
    q.prepare(QStringLiteral("UPDATE store_info SET supervisor_hash = ?, failed_tries = 0, next_try = ''") +
              (set ? QString() : QStringLiteral(" WHERE supervisor_hash = ''")));
    q.addBindValue(QString::fromLatin1(hash));
    if (!q.exec()) {
        rollbackFail(error, QStringLiteral("cannot store the password: %1").arg(q.lastError().text()));
        return SupervisorCheck::Failed;
    }
    const bool changed = q.numRowsAffected() == 1;
    q.finish();
    if (!commit(error))
        return SupervisorCheck::Failed;
    if (!changed) {
        fail(error, QStringLiteral("another process set the supervisor's password meanwhile"));
        return SupervisorCheck::Failed;
    }
    return SupervisorCheck::Granted;
}

bool SerialLedger::adoptSupervisorHash(const QByteArray& hash, bool* adopted, QString* error)
{
    *adopted = false;
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    if (!password_hash::isHashText(hash))
        return fail(error, QStringLiteral("not a password hash"));
    if (!begin(error))
        return false;
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    q.prepare(QStringLiteral("UPDATE store_info SET supervisor_hash = ?, failed_tries = 0, next_try = '' "
                             "WHERE supervisor_hash = ''"));
    q.addBindValue(QString::fromLatin1(hash));
    if (!q.exec())
        return rollbackFail(error, QStringLiteral("cannot store the password: %1").arg(q.lastError().text()));
    *adopted = q.numRowsAffected() == 1;
    q.finish();
    return commit(error);
}
