// Replacing a file only when its new content is completely written.
#pragma once

#include <QByteArray>
#include <QString>

// Who may read the file written.
enum class FileAccess {
    Default,   // as a new file is usually created (the user's umask decides)
    OwnerOnly, // the owner only (0600), for files that hold a password or a key
};

// Writes `data` beside `path` and renames it over `path` once every byte is on disk; on any
// failure (a full disk, a file size limit, a missing folder) the file at `path` stays as it was
// and nothing is left behind. False on failure, with the reason (naming `path`) in `error` when
// given.
// Only a regular file (links followed) or a new name is written: a folder, pipe, device or
// socket at `path` is refused and left as it is, never replaced by a file.
// With FileAccess::OwnerOnly the new file is narrowed to its owner before anything is written
// into it, and an existing file it replaces gets the same narrow permissions.
// QSaveFile alone is not enough: with Qt 5 a write that fails only when the buffered data is
// flushed at commit still renames the cut file into place.
bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr,
                         FileAccess access = FileAccess::Default);

// Whether `path` may be written as an output file: a regular file (links followed) or a name
// that does not exist yet. False with the reason in `error` (when given) otherwise.
bool isWritableFileTarget(const QString& path, QString* error = nullptr);
