// Output files of trv470x-cli.
#pragma once

#include <QByteArray>
#include <QString>

// Writes `data` to the file `path`. A regular file (or a new one) is written beside its place
// and renamed over it only when every byte is on disk, so a full disk or any other failure
// leaves an existing file as it was. A pipe or device (such as /dev/stdout) is written directly.
// False on any failure, with the reason in `error`.
bool writeOutputFile(const QString& path, const QByteArray& data, QString* error);
