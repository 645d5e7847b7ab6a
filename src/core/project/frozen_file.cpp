/*
 * Ties a path to a short checksum of its content and later reads the file again to compare. freeze
 * or freezeBytes must come before unchanged, which has nothing to compare with until then.
 */
#include "project/frozen_file.h"

#include "fun/regular_file.h"

#include <QCryptographicHash>

QString FrozenFile::checksumOf(const QByteArray& content)
{
    // Sixteen hexadecimal digits are the first 8 bytes of the hash.
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex().left(16))
        .toUpper();
}

bool FrozenFile::freeze(const QString& path, QString* error)
{
    QByteArray content;
    if (!readRegularFile(path, MAX_BYTES, &content, error))
        return false;
    freezeBytes(path, content);
    return true;
}

void FrozenFile::freezeBytes(const QString& path, const QByteArray& content)
{
    m_path = path;
    m_checksum = checksumOf(content);
}

bool FrozenFile::unchanged(QString* why, QString* new_checksum) const
{
    QByteArray content;
    // "unreadable" can never equal a hexadecimal checksum, so a missing or oversized file counts
    // as changed.
    const QString now = readRegularFile(m_path, MAX_BYTES, &content) ? checksumOf(content) : QStringLiteral("unreadable");
    if (now == m_checksum)
        return true;
    if (new_checksum)
        *new_checksum = now;
    if (why)
        *why = QStringLiteral("%1 changed since the job loaded it (checksum %2, now %3): the job stops")
                   .arg(m_path, m_checksum, now);
    return false;
}
