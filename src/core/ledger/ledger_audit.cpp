// The audit trail and the approvals of jobs: rows are only ever added, either with the transaction of the action they
// describe (auditNextCommit, written by commit()) or on their own (appendAudit). The store's
// triggers refuse UPDATE and DELETE on the table.
#include "ledger/serial_ledger.h"

#include "ledger/record_csv.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

// The columns stand in the order in which line() joins its fields; change both together.
const QString audit_csv::HEADER =
    QStringLiteral("time,station,user,acting_for,action,object,old_value,new_value,reason");

QString audit_csv::line(const AuditEntry& e)
{
    QStringList fields{RecordCsv::timeText(e.time)};
    for (const QString* f : {&e.station, &e.user, &e.acting_for, &e.action, &e.object, &e.old_value, &e.new_value,
                             &e.reason})
        fields << RecordCsv::csvField(*f);
    return fields.join(QLatin1Char(','));
}

// Only holds the entry in memory, and only one: a second call before the commit replaces the
// first.
void SerialLedger::auditNextCommit(const AuditEntry& entry)
{
    m_audit = entry;
    m_audit_pending = true;
}

// The flag alone decides whether an entry is pending; the old contents of `m_audit` stay until the
// next auditNextCommit().
void SerialLedger::dropAudit()
{
    m_audit_pending = false;
}

bool SerialLedger::insertAudit(const AuditEntry& e, QString* error)
{
    // The `false` keeps Qt from opening the connection here if it is closed.
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    q.prepare(QStringLiteral("INSERT INTO audit (time, station, user_name, acting_for, action, object, old_value, "
                             "new_value, reason) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    q.addBindValue(RecordCsv::timeText(e.time.isValid() ? e.time : QDateTime::currentDateTimeUtc()));
    // A null QString would be bound as SQL NULL, which the NOT NULL columns refuse even where they
    // have a default, so it is bound as an empty text. The list follows the column order of the
    // INSERT, after the time.
    for (const QString* f : {&e.station, &e.user, &e.acting_for, &e.action, &e.object, &e.old_value, &e.new_value,
                             &e.reason})
        q.addBindValue(f->isNull() ? QString(QLatin1String("")) : *f);
    if (!q.exec())
        return fail(error, QStringLiteral("cannot write the audit trail: %1").arg(q.lastError().text()));
    return true;
}

// Opens a transaction that holds nothing but the audit row, which commit() writes. It goes through
// the same single pending entry, so it replaces one that still waits for another action.
bool SerialLedger::appendAudit(const AuditEntry& entry, QString* error)
{
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    if (!begin(error))
        return false;
    auditNextCommit(entry);
    return commit(error);
}

bool SerialLedger::forEachAudit(const QDateTime& since, const std::function<bool(const AuditEntry&)>& each,
                                QString* error)
{
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    // Rows are read once, front to back, so the driver need not keep a long trail in memory.
    q.setForwardOnly(true);
    // `since` is inclusive and compared as text, so it relies on timeText() giving texts that sort
    // by time. Rows come in the order they were added, which can differ from the order of their
    // times when station clocks disagree.
    q.prepare(QStringLiteral("SELECT time, station, user_name, acting_for, action, object, old_value, new_value, reason "
                             "FROM audit") +
              (since.isValid() ? QStringLiteral(" WHERE time >= ?") : QString()) + QStringLiteral(" ORDER BY id"));
    if (since.isValid())
        q.addBindValue(RecordCsv::timeText(since));
    if (!q.exec())
        return fail(error, QStringLiteral("cannot read the audit trail: %1").arg(q.lastError().text()));
    while (q.next()) {
        AuditEntry e;
        e.time = QDateTime::fromString(q.value(0).toString(), Qt::ISODateWithMs).toUTC();
        QString* fields[] = {&e.station, &e.user, &e.acting_for, &e.action, &e.object, &e.old_value, &e.new_value,
                             &e.reason};
        // Column 0 is the time, so field `i` comes from column `i + 1`: `station` from 1, `reason`
        // from 8. The array must keep the order of the SELECT.
        for (int i = 0; i < 8; ++i)
            *fields[i] = q.value(i + 1).toString();
        // A callback that returns false ends the reading early; that still counts as success.
        if (!each(e))
            break;
    }
    return true;
}

// Adds a new row and leaves earlier approvals of the job as they are. The row takes the current
// time, so `job.id` and `job.time` are ignored.
bool SerialLedger::approveJob(const JobFingerprint& job, const QString& station, QString* error)
{
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    if (!begin(error))
        return false;
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    q.prepare(QStringLiteral("INSERT INTO job_approvals (time, job, file_sha256, series, tool_version, firmware, "
                             "engineer, station) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    q.addBindValue(RecordCsv::timeText(QDateTime::currentDateTimeUtc()));
    for (const QString* f : {&job.job, &job.file_sha256, &job.series, &job.tool_version, &job.firmware, &job.engineer,
                             &station})
        q.addBindValue(f->isNull() ? QString(QLatin1String("")) : *f);
    // The transaction is open by now, so a failure must roll it back, not just report.
    if (!q.exec())
        return rollbackFail(error, QStringLiteral("cannot record the approval: %1").arg(q.lastError().text()));
    // Releases the statement before the transaction is committed.
    q.finish();
    return commit(error);
}

// A job without approval is no error: the result is true with `found` false, and `out` is left
// untouched. Callers must look at both.
bool SerialLedger::latestApproval(const QString& job, JobFingerprint* out, bool* found, QString* error)
{
    *found = false;
    if (!m_open)
        return fail(error, QStringLiteral("not open"));
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    // The highest row id decides, not the time, so a station with a wrong clock cannot make an
    // older approval count as the latest.
    q.prepare(QStringLiteral("SELECT job, file_sha256, series, tool_version, firmware, engineer, time, id FROM job_approvals "
                             "WHERE job = ? ORDER BY id DESC LIMIT 1"));
    q.addBindValue(job);
    if (!q.exec())
        return fail(error, QStringLiteral("cannot read the approvals: %1").arg(q.lastError().text()));
    if (!q.next())
        return true;
    QString* fields[] = {&out->job, &out->file_sha256, &out->series, &out->tool_version, &out->firmware,
                         &out->engineer, &out->time, &out->id};
    for (int i = 0; i < 8; ++i)
        *fields[i] = q.value(i).toString();
    *found = true;
    return true;
}
