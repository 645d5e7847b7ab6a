// Unpacking a downloaded update archive, with the whole release checked before anything of the
// archive is unpacked.
//
// Refused outright, before anything is written: an archive with more entries than the limit, an
// entry name that tries to leave the folder (a "..", "." or empty step, an absolute path, a
// drive letter) or a symbolic link; a manifest ("release.manifest", at the archive's top or in
// its one first-level folder, with the files it lists named relative to that folder) whose
// signature ("release.manifest.sig" beside it) does not verify under the publisher key; a
// manifest for another program, for another version than the server announced, for an update a
// version not newer than the running one, or a version below the highest this tool has installed
// (unless a downgrade is asked for); a manifest that lists a hidden file, a desktop entry or one
// of the tool's own files (ReleaseManifest::isAcceptableName); an entry the manifest does not
// list or beside the manifest's folder (or a listed file the archive lacks, or of another size);
// when the archive is unpacked beside the tool's own folder, a file outside one first-level
// folder; a total size beyond the limit or beyond the free space. Then the listed files are unpacked into a private staging folder beside the archive,
// each checked against its size and SHA-256 as it is written, and only when every one matches
// do they move into the archive's folder and the archive is deleted. On any failure the
// staging folder goes, the folder and the archive stay as they were. The manifest never lists
// the tool's settings files, the serial store, records or configuration files.
#pragma once

#include "update/update_config.h"

#include <QByteArray>
#include <QString>

// What a release must be to be installed.
struct ReleaseExpectation {
    int version = -1;      // the version the server announced; the manifest must carry exactly it
    int newer_than = -1;   // for an update: the running version, which the release must exceed
    // The highest version this tool has installed (InstalledVersion::highest): a release below it
    // is an old one replayed. -1 for an explicit downgrade.
    int at_least = -1;
    // The archive is unpacked in the folder above the tool's own (a tool that is a folder): every
    // file must lie in one first-level folder, so that nothing is written beside it.
    bool within_one_folder = false;
    UpdateLimits limits;
};

// `program` (the unpacked program in the archive's folder) only when `ok`.
struct UnpackResult {
    bool ok = false;
    QString program;
    int version = -1;
    QString error;
};

class UpdatePackage {
public:
    static UnpackResult unpackAndVerify(const QString& archive, const QByteArray& public_key,
                                        const ReleaseExpectation& expect);

    // The first entry name of `archive` that is a link or would leave the unpacking folder;
    // empty when there is none. `readable` is false when the file is no readable zip archive.
    static QString hostileEntry(const QString& archive, bool* readable = nullptr);
};
