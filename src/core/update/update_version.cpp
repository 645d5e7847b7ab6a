#include "update/update_version.h"

#include "update/release_manifest.h"
#include "update/version_answer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QUrl>

const QString UpdateVersion::PART_SUFFIX = QStringLiteral(".part");

UpdateVersion::UpdateVersion(const UpdateLimits& limits) : m_limits(limits) {}

QString UpdateVersion::archiveFileName(const QString& dld_url)
{
    // fileName() drops the query and decodes percent escapes, so the checks below see the real
    // characters: "/files/tool.zip?x=1" gives "tool.zip", while "..%5Ctool.zip" becomes
    // "..\tool.zip" and is refused for its backslash.
    const QString name = QUrl(dld_url).fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/'))
        || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)) || !name.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive)
        || !ReleaseManifest::isAcceptableName(name))
        return QString();
    return name;
}

QString UpdateVersion::descriptionUrl(const QString& archive_url)
{
    // Resolving replaces the last path segment and drops the query: "/files/tool.zip?x=1" leads to
    // "/files/desc.md".
    return QUrl(archive_url).resolved(QUrl(QStringLiteral("desc.md"))).toString(QUrl::FullyEncoded);
}

ServerVersion UpdateVersion::getServerVersion(const QString& server_url, const std::atomic<bool>* stop) const
{
    const ServerVersion failed;
    const HttpFetch fetch(HttpLimits{m_timeouts.idle_ms, m_timeouts.query_total_ms});
    const QUrl query(server_url);
    QByteArray body;
    const HttpOutcome answer = fetch.getSmall(query, MAX_ANSWER_BYTES, body, stop);
    if (!answer.completed)
        return failed;
    const VersionAnswer parsed = VersionAnswerParser::parse(VersionAnswerParser::decodeBody(body, answer.content_type));
    if (!parsed.ok)
        return failed;
    // A relative address counts from the address that finally answered, after any redirect:
    // "files/tool.zip" in an answer from "/update/query" becomes "/update/files/tool.zip". An
    // absolute one stays as it is, so its scheme still has to be checked.
    const QUrl archive = answer.final_url.resolved(QUrl(parsed.fileurl));
    if (!HttpFetch::isHttpUrl(archive))
        return failed;

    ServerVersion result;
    // Set before the description is fetched: the outcome of that second request cannot turn a
    // usable version answer into a failure.
    result.ok = true;
    result.version = parsed.version;
    result.url = archive.toString(QUrl::FullyEncoded);
    QByteArray desc;
    const HttpOutcome described = fetch.getSmall(QUrl(descriptionUrl(result.url)), MAX_DESCRIPTION_BYTES, desc, stop);
    if (described.completed)
        result.description = VersionAnswerParser::decodeBody(desc, described.content_type);
    return result;
}

UpdateDownloadResult UpdateVersion::downloadServerVersion(const QString& dld_url, const QString& save_dir,
                                                    const ProgressFn& progress, const std::atomic<bool>* stop) const
{
    UpdateDownloadResult result;
    const QString name = archiveFileName(dld_url);
    if (name.isEmpty()) {
        result.error = QStringLiteral("the address names no file: %1").arg(dld_url);
        return result;
    }
    const QDir dir(save_dir.isEmpty() ? QDir::currentPath() : QDir::current().absoluteFilePath(save_dir));
    const QString path = QDir::cleanPath(dir.absoluteFilePath(name));
    // Beside the final file, so the closing rename stays within one folder.
    const QString part_path = path + PART_SUFFIX;

    QFile part(part_path);
    // Stays -1 until the header is looked at; since `received` starts at 0, a request that never
    // got that far cannot pass for a whole download.
    qint64 size = -1;
    qint64 received = 0;
    // The callbacks can only answer false to stop the transfer, so they leave their reason here.
    QString write_error;
    HttpLimits http;
    http.idle_ms = m_timeouts.idle_ms;
    http.min_rate = m_limits.min_rate_bytes;
    http.rate_window_ms = m_limits.rate_window_ms;
    const HttpFetch fetch(http, CHUNK_BYTES);
    const HttpOutcome outcome = fetch.get(
        QUrl(dld_url),
        [&](const HttpOutcome& head) {
            // No reason is stored for this refusal; the message is worked out below from the
            // status and the missing length.
            if (head.status != 200 || head.content_length < 0)
                return false;
            size = head.content_length;
            if (size > m_limits.max_archive_bytes) {
                write_error = QStringLiteral("the archive's announced size of %1 bytes is more than the limit of %2")
                                  .arg(size)
                                  .arg(m_limits.max_archive_bytes);
                return false;
            }
            const QStorageInfo disk(dir.path());
            // The check is skipped when the volume or its free space is unknown. With a reserve of
            // 10 MB, a 50 MB archive needs 60 MB free.
            if (disk.isValid() && disk.bytesAvailable() >= 0 && disk.bytesAvailable() < size + m_limits.free_space_reserve) {
                write_error = QStringLiteral("the archive needs %1 bytes, %2 has %3 free")
                                  .arg(size)
                                  .arg(dir.path())
                                  .arg(disk.bytesAvailable());
                return false;
            }
            // A new file of our own: whatever stood under the name (a link included) goes first.
            QFile::remove(part_path);
            // NewOnly fails if the name exists again or could not be removed, so nothing is ever
            // written into a file this call did not create.
            if (!part.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                write_error = part.errorString();
                return false;
            }
            return true;
        },
        [&](const char* data, qint64 n) {
            if (part.write(data, n) != n) {
                write_error = part.errorString();
                return false;
            }
            received += n;
            if (progress)
                progress(size, received);
            return true;
        },
        stop);

    const bool opened = part.isOpen();
    // QFile buffers its writes, so a full disk may show only here although each write reported all
    // its bytes.
    const bool flushed = opened && part.flush();
    if (opened)
        part.close();
    // The error is read after close(), so a failure while closing counts too. A body of 900 bytes
    // where 1000 were announced fails on the last condition.
    const bool whole = outcome.completed && flushed && part.error() == QFileDevice::NoError && received == size;
    if (!whole) {
        if (opened)
            QFile::remove(part_path);
        // The most specific reason wins: a callback's own, then a status such as 404, then the
        // missing length, then the transfer's error.
        if (!write_error.isEmpty())
            result.error = write_error;
        else if (outcome.status != 0 && outcome.status != 200)
            result.error = QStringLiteral("status %1").arg(outcome.status);
        else if (outcome.status == 200 && outcome.content_length < 0)
            result.error = QStringLiteral("the answer has no Content-Length");
        else
            result.error = outcome.error.isEmpty() ? QStringLiteral("the download is incomplete") : outcome.error;
        return result;
    }
    // Only a whole archive takes the name; a stale one of the same name goes first.
    if (QFileInfo::exists(path) && !QFile::remove(path)) {
        QFile::remove(part_path);
        result.error = QStringLiteral("cannot replace %1").arg(path);
        return result;
    }
    // QFile::rename does not overwrite, which is why the old archive had to be removed first.
    if (!QFile::rename(part_path, path)) {
        QFile::remove(part_path);
        result.error = QStringLiteral("cannot rename %1").arg(part_path);
        return result;
    }
    result.ok = true;
    result.path = path;
    return result;
}
