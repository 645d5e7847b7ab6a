// Approved jobs in the store: the verdict on a job before its first burn, and an engineer's
// approval with its audit row. The window and the command line both ask these.
#pragma once

#include "ledger/job_approval.h"

#include <QString>
#include <QStringList>

class SerialLedger;
struct AuditEntry;

namespace job_approval {

// What the store says of the job `now` before its first burn. Free: the store has no users, any
// job burns; Approved; NotApproved: it has no approval; Differs: `differs` says what (see
// differences()); Failed: the store could not tell (`error`).
enum class Verdict { Free, Approved, NotApproved, Differs, Failed };
// `approval` (when given) receives the id of the approval the job burns under.
Verdict check(SerialLedger& ledger, const JobFingerprint& now, QStringList* differs, QString* error,
              QString* approval = nullptr);
// Records `job` as approved by `job.engineer` at `station`, with `audit` (its old and new values
// filled in here: the approval before, if any, and this one) in the same transaction.
bool approve(SerialLedger& ledger, const JobFingerprint& job, AuditEntry audit, const QString& station, QString* error);

} // namespace job_approval
