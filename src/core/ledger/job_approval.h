// An engineer's approval of a job, once the store has users: a job (a product and chip) burns
// only with the configuration file, the tool's version and the programmer firmware it was
// approved with. A station where one of them differs refuses to start it and says which; an
// engineer approves the new combination (the latest approval of a job decides).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class ProjectImage;

struct JobFingerprint {
    QString id;           // of an approval: its row in the store
    QString job;          // the product key and the chip
    QString file_sha256;  // of the configuration file's bytes, hexadecimal
    QString series;       // the series it burns ("" without one)
    QString tool_version;
    QString firmware;     // the programmer's versions
    QString engineer;     // of an approval
    QString time;         // of an approval (UTC)
};

namespace job_approval {

// This tool's version: the build's, or TRV_TOOL_VERSION where set (for tests).
QString toolVersion();
// The job as it stands here: `file_bytes` of the configuration file loaded as `project`, burned
// with `firmware` on the programmer.
JobFingerprint fingerprint(const ProjectImage& project, const QByteArray& file_bytes, const QString& firmware);
// What differs between `approved` and `now`, a line each ("" none).
QStringList differences(const JobFingerprint& approved, const JobFingerprint& now);
// An approval in a few words: "file 0123456789abcdef, tool 0.0.23, hardware 2, firmware 26".
QString summary(const JobFingerprint& job);

} // namespace job_approval
