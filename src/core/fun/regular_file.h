// Input files that must be regular files: a pipe or a device named where a file is expected is
// refused at once with a clear reason, instead of blocking the reader or feeding it without end.
#pragma once

#include <QByteArray>
#include <QString>

class QFile;

// Opens `file` (its name set) read-only when it names a regular file (links followed). A pipe,
// device, socket or folder is refused without being opened for reading. False with the reason
// in `error` (when given).
bool openRegularFile(QFile& file, QString* error = nullptr);

// Reads the whole regular file at `path` when it holds at most `max` bytes. False, with the
// reason in `error` (when given), for a missing or unreadable file, one that is not a regular
// file, and one larger than `max` (of which no more than `max` + 1 bytes are read).
bool readRegularFile(const QString& path, qint64 max, QByteArray* out, QString* error = nullptr);
