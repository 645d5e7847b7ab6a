/*
 * Joins the pure comparison of fingerprints to the store. check() asks from the general to the
 * particular (users, an approval, differences) and stops at the first answer, so `differs` is
 * written only once an approval was found. approve() reads the previous approval first, because
 * its summary becomes the audit row's old value.
 */
#include "ledger/job_approval_store.h"

#include "ledger/audit_entry.h"
#include "ledger/serial_ledger.h"

namespace job_approval {

Verdict check(SerialLedger& ledger, const JobFingerprint& now, QStringList* differs, QString* error, QString* approval)
{
    bool any = false;
    if (!ledger.hasUsers(&any, error))
        return Verdict::Failed;
    if (!any)
        return Verdict::Free;
    JobFingerprint approved;
    bool found = false;
    if (!ledger.latestApproval(now.job, &approved, &found, error))
        return Verdict::Failed;
    if (!found)
        return Verdict::NotApproved;
    *differs = differences(approved, now);
    if (!differs->isEmpty())
        return Verdict::Differs;
    if (approval)
        *approval = approved.id;
    return Verdict::Approved;
}

bool approve(SerialLedger& ledger, const JobFingerprint& job, AuditEntry audit, const QString& station, QString* error)
{
    JobFingerprint before;
    bool found = false;
    if (!ledger.latestApproval(job.job, &before, &found, error))
        return false;
    audit.old_value = found ? summary(before) : QString();
    audit.new_value = summary(job);
    ledger.auditNextCommit(audit);
    const bool done = ledger.approveJob(job, station, error);
    // Clears an entry that a failed approveJob() left pending, which a later commit would
    // otherwise write.
    ledger.dropAudit();
    return done;
}

} // namespace job_approval
