// Unpacking a downloaded update archive, with the program's signature checked before anything
// of the archive reaches the folder.
//
// The archive is refused outright when an entry name tries to leave the folder (a "..", "."
// or empty step, an absolute path, a drive letter) or is a symbolic link. Otherwise it is
// unpacked into a private staging folder beside the archive, the program found there (top level
// or one folder down, see Function::unzipAppFile) must carry "<program>.sig" verifying under
// the publisher key, and only then are the unpacked files moved into the archive's folder and
// the archive deleted. On any failure the staging folder goes, the folder and the archive stay
// as they were.
#pragma once

#include <QByteArray>
#include <QString>

// `program` (the unpacked program in the archive's folder) only when `ok`.
struct UnpackResult {
    bool ok = false;
    QString program;
    QString error;
};

class UpdatePackage {
public:
    static UnpackResult unpackAndVerify(const QString& archive, const QByteArray& public_key);

    // The first entry name of `archive` that is a link or would leave the unpacking folder;
    // empty when there is none. `readable` is false when the file is no readable zip archive.
    static QString hostileEntry(const QString& archive, bool* readable = nullptr);
};
