/*
 * Reduces a loaded project, the raw bytes of its file and a firmware text to one fingerprint, and
 * compares two fingerprints string by string. Nothing here reads or writes the store: the caller
 * fetches the approved fingerprint and passes it in with the current one.
 */
#include "ledger/job_approval.h"

#include "ledger/serial_series.h"
#include "project/project_image.h"

#include <QCryptographicHash>

namespace job_approval {

QString toolVersion()
{
    const QString set = qEnvironmentVariable("TRV_TOOL_VERSION");
    return set.isEmpty() ? QStringLiteral(TRV_VERSION) : set;
}

JobFingerprint fingerprint(const ProjectImage& project, const QByteArray& file_bytes, const QString& firmware)
{
    // The fields `id`, `engineer` and `time` stay empty here, since they belong to a recorded
    // approval.
    JobFingerprint f;
    f.job = serial_series::productKey(project.project_name) + QLatin1Char('/') + project.chip_ctrl.getName();
    f.file_sha256 = QString::fromLatin1(QCryptographicHash::hash(file_bytes, QCryptographicHash::Sha256).toHex());
    SeriesKey key;
    quint64 value = 0;
    if (serial_series::fromProject(project, &key, &value))
        f.series = key.describe();
    f.tool_version = toolVersion();
    f.firmware = firmware;
    return f;
}

// Neither `job` nor `series` is compared: the job is the key by which the approval was looked up,
// and a changed series alone gives no line. Hashes are cut to 16 digits for the message only.
QStringList differences(const JobFingerprint& approved, const JobFingerprint& now)
{
    QStringList out;
    if (approved.file_sha256 != now.file_sha256)
        out << QStringLiteral("the configuration file differs from the one approved (SHA-256 %1, this file %2)")
                   .arg(approved.file_sha256.left(16), now.file_sha256.left(16));
    if (approved.tool_version != now.tool_version)
        out << QStringLiteral("the tool's version differs (approved with %1, this tool is %2)")
                   .arg(approved.tool_version, now.tool_version);
    if (approved.firmware != now.firmware)
        out << QStringLiteral("the programmer firmware differs (approved with %1, this programmer has %2)")
                   .arg(approved.firmware, now.firmware);
    return out;
}

QString summary(const JobFingerprint& job)
{
    return QStringLiteral("file %1, tool %2, %3").arg(job.file_sha256.left(16), job.tool_version, job.firmware);
}

} // namespace job_approval
