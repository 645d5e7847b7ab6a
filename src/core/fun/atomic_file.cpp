/*
 * Writes a whole file through a temporary one, so that the target is replaced at the very end or
 * not at all. The target is checked first, then the temporary file is opened, narrowed if asked,
 * filled and flushed, and renamed over the target by commit. A failed step skips the later ones
 * and ends in one shared cleanup.
 */
#include "fun/atomic_file.h"

#include "platform/platform.h"

#include <QFileInfo>
#include <QSaveFile>

bool isWritableFileTarget(const QString& path, QString* error)
{
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("no file named");
        return false;
    }
    const QFileInfo target(path);
    // exists() follows links, so a link whose target is missing counts as a new name.
    if (!target.exists() || target.isFile())
        return true;
    if (error) {
        *error = target.isDir() ? QStringLiteral("%1 is a folder").arg(path)
                                : QStringLiteral("%1 is not a regular file (a pipe or device is not replaced)").arg(path);
    }
    return false;
}

bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error, FileAccess access)
{
    if (!isWritableFileTarget(path, error))
        return false;
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok && access == FileAccess::OwnerOnly && !platform::restrictToOwner(file.handle())) {
        ok = false;
        if (error)
            *error = QStringLiteral("cannot make %1 readable by its owner only").arg(path);
        error = nullptr;  // keep this reason
    }
    ok = ok && file.write(data) == data.size();
    // Every buffered byte must reach the file before it may replace the old one.
    ok = ok && file.flush();
    if (!ok) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        // After cancelWriting, commit discards the temporary file instead of renaming it.
        file.cancelWriting();
        file.commit();  // removes the temporary file
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
