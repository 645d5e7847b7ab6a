/*
 * Opens and reads input files through a descriptor that the platform layer hands out only for a
 * regular file. openRegularFile passes that descriptor to the caller's QFile, and readRegularFile
 * builds on it to load a whole file under a size limit. Failures come back as false, with a
 * readable reason when the caller supplies an error string.
 */
#include "fun/regular_file.h"

#include "platform/platform.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// The name as the platform layer takes it: UTF-8 on Windows, the file system's bytes elsewhere.
std::string nativeName(const QString& path)
{
#ifdef Q_OS_WIN
    return QDir::toNativeSeparators(path).toStdString();
#else
    return QFile::encodeName(path).toStdString();
#endif
}

void closeDescriptor(int fd)
{
#ifdef Q_OS_WIN
    ::_close(fd);
#else
    ::close(fd);
#endif
}

} // namespace

bool openRegularFile(QFile& file, QString* error)
{
    const QString path = file.fileName();
    bool not_regular = false;
    // Cleared so that an old error is not reported for this call; if it is still 0 after a
    // failure, the general text is used.
    errno = 0;
    const int fd = path.isEmpty() ? -1 : platform::openRegularFileForReading(nativeName(path), &not_regular);
    if (fd < 0) {
        if (error) {
            if (path.isEmpty())
                *error = QStringLiteral("no file named");
            else if (not_regular)
                *error = QStringLiteral("%1 is not a regular file (a folder, pipe or device is not read)").arg(path);
            else
                *error = QStringLiteral("cannot read %1: %2")
                             .arg(path, errno ? QString::fromLocal8Bit(std::strerror(errno)) : QStringLiteral("cannot open it"));
        }
        return false;
    }
    // AutoCloseHandle makes the QFile close the descriptor later. Unbuffered keeps it from reading
    // ahead, which the byte limit in readRegularFile relies on.
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        closeDescriptor(fd);
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

bool readRegularFile(const QString& path, qint64 max, QByteArray* out, QString* error)
{
    QFile file(path);
    if (!openRegularFile(file, error))
        return false;
    // Read in pieces up to one byte past the limit, so a large file costs no more than the limit.
    QByteArray data;
    for (;;) {
        // With max 10 the first request is for 11 bytes. A 10-byte file then leaves a request for
        // 1, which returns nothing and ends the loop; an 11th byte ends it as too large.
        const QByteArray piece = file.read(qMin<qint64>(max + 1 - data.size(), 1024 * 1024));
        // Tested before isEmpty, since a failed read also returns an empty array and would pass
        // for the end of the file.
        if (file.error() != QFileDevice::NoError) {
            if (error)
                *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
            return false;
        }
        if (piece.isEmpty())
            break;
        data += piece;
        if (data.size() > max)
            break;
    }
    // Runs before out is assigned, so a failed call leaves the caller's array as it was.
    if (data.size() > max) {
        if (error)
            *error = QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(max);
        return false;
    }
    *out = data;
    return true;
}
