// A file a production job took its image from (the configuration file, a program file), kept as
// it was when the job loaded it: before each burn the job asks whether the file on disk is still
// the same, and a changed file stops the job instead of burning an image nobody approved.
#pragma once

#include <QByteArray>
#include <QString>

class FrozenFile {
public:
    static constexpr qint64 MAX_BYTES = 300 * 1024 * 1024;

    // Reads the file and keeps its checksum; false (with the reason) when it cannot be read.
    bool freeze(const QString& path, QString* error = nullptr);
    // The same, from the bytes the job loaded (read once: what was checked is what is kept).
    void freezeBytes(const QString& path, const QByteArray& content);
    bool isFrozen() const { return !m_path.isEmpty(); }
    const QString& path() const { return m_path; }
    // The checksum kept (16 hexadecimal digits: the start of the file's SHA-256).
    const QString& checksum() const { return m_checksum; }

    // True when the file on disk still has the checksum kept. Otherwise false, with `why` naming
    // the file and the old and new checksums ("unreadable" when it cannot be read) and
    // `new_checksum` set.
    bool unchanged(QString* why = nullptr, QString* new_checksum = nullptr) const;

    static QString checksumOf(const QByteArray& content);

private:
    QString m_path;
    QString m_checksum;
};
