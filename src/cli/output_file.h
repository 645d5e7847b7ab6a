// Output files of trv470x-cli.
#pragma once

#include "fun/atomic_file.h"

#include <QByteArray>
#include <QString>

// Writes `data` to the file `path`, which must be a regular file or a new name: a folder, pipe
// or device is refused and left as it is. The file is written beside its place and renamed over
// it only when every byte is on disk, so a full disk or any other failure leaves an existing
// file as it was. False on any failure, with the reason in `error`.
bool writeOutputFile(const QString& path, const QByteArray& data, QString* error,
                     FileAccess access = FileAccess::Default);
