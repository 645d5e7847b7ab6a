// Replacing a file only when its new content is completely written.
#pragma once

#include <QByteArray>
#include <QString>

// Writes `data` beside `path` and renames it over `path` once every byte is on disk; on any
// failure (a full disk, a file size limit, a missing folder) the file at `path` stays as it was
// and nothing is left behind. False on failure, with the reason in `error` when given.
// QSaveFile alone is not enough: with Qt 5 a write that fails only when the buffered data is
// flushed at commit still renames the cut file into place.
bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr);
