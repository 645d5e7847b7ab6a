#include "job_check.h"

#include "cli_command.h"
#include "user_auth.h"

#include "ledger/job_approval_store.h"
#include "ledger/serial_ledger.h"
#include "site/programmer_scan.h"
#include "version/version.h"
#include "vexa/vexa_results.h"

QString firmwareOf(const CheckVexaResult& check)
{
    return programmerFirmwareText(check.hard_v, check.soft_v);
}

bool jobApproved(SerialLedger& ledger, const ProjectImage& project, const QByteArray& file_bytes,
                 const QString& firmware, CliOutput& out, int* rc, QString* approval)
{
    const JobFingerprint now = job_approval::fingerprint(project, file_bytes, firmware);
    QStringList differs;
    QString error;
    switch (job_approval::check(ledger, now, &differs, &error, approval)) {
    case job_approval::Verdict::Free:
    case job_approval::Verdict::Approved:
        return true;
    case job_approval::Verdict::Failed:
        *rc = cliFailed(out, error);
        return false;
    case job_approval::Verdict::NotApproved:
        *rc = cliFailed(out, QStringLiteral("the job %1 is not approved; an engineer approves it with: trv470x-cli job "
                                            "approve FILE.ini --user NAME")
                                 .arg(now.job));
        return false;
    case job_approval::Verdict::Differs:
        break;
    }
    *rc = cliFailed(out, QStringLiteral("the job %1 is refused: %2; an engineer approves the new combination with "
                                        "trv470x-cli job approve")
                             .arg(now.job, differs.join(QStringLiteral("; "))));
    return false;
}

bool gangJobApproved(SerialLedger& ledger, const ProjectImage& project, const QByteArray& file_bytes,
                     const QString& device, CliOutput& out, int* rc, QString* approval)
{
    bool any = false;
    if (!storeHasUsers(ledger, &any, out, rc))
        return false;
    if (!any)
        return true;
    for (const ProgrammerInfo& p : scanProgrammers(true)) {
        if (p.kind != ProgrammerKind::Application || p.versions.size() < 2 || (!device.isEmpty() && p.identity.id != device))
            continue;
        if (!jobApproved(ledger, project, file_bytes, programmerFirmwareText(p.versions[0], p.versions[1]), out, rc, approval))
            return false;
    }
    return true;
}
