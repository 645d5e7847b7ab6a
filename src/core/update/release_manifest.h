// The manifest of a release: every file the release installs (its name inside the release
// folder, its size and SHA-256), the version and the program's name, and which file is the
// program. It lies at the top of the release folder as "release.manifest", with one Ed25519
// signature of its exact bytes beside it in "release.manifest.sig" (64 raw bytes); the archive
// holds the release folder's contents at its top, or the release folder itself as its one
// first-level folder (`zip -r new.zip tool/`). Names in the manifest are relative to the release
// folder. Only what the manifest lists is ever installed.
//
// The manifest is JSON:
//   {"format": 1, "name": "TRV470x Download Tool", "version": 24000,
//    "program": "TRV470x Download Tool.AppImage",
//    "files": [{"name": "TRV470x Download Tool.AppImage", "size": 1234, "sha256": "<64 hex digits>"}]}
#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

struct ManifestFile {
    QString name;        // relative, '/' between folders
    qint64 size = 0;
    QByteArray sha256;   // 32 raw bytes
};

struct ReleaseManifest {
    static const QString FILE_NAME;        // "release.manifest"
    static const QString SIGNATURE_NAME;   // "release.manifest.sig"
    static constexpr int FORMAT = 1;
    static constexpr qint64 MAX_BYTES = 1024 * 1024;

    QString name;      // the program's name: the tool's name
    int version = -1;
    QString program;   // the program among `files`
    std::vector<ManifestFile> files;

    // The manifest's text.
    QByteArray toJson() const;
    // The manifest of `bytes`; on failure `error` says why and the result is empty.
    static ReleaseManifest parse(const QByteArray& bytes, QString* error);

    const ManifestFile* find(const QString& name) const;
    qint64 totalSize() const;

    // A file name a release may carry: relative, no empty step and none that starts with a dot
    // (so no ".", ".." and no hidden file or folder), no desktop entry (*.desktop), no
    // backslash, no control character, and not a file the tool keeps for itself.
    static bool isAcceptableName(const QString& name);
    // A file an update never writes: the tool's settings files (and configuration files), the
    // supervisor's password hash, a release signing key (release.key), the record of the highest version installed, the serial store
    // with its journals (*.sqlite3, *.db, -wal, -shm, -journal) and records, whatever folder they
    // are in.
    static bool isProtectedName(const QString& name);
};

// The result of signing a release folder.
struct SignedRelease {
    bool ok = false;
    QString manifest_path;
    QString signature_path;
    ReleaseManifest manifest;
    QString error;
};

class ReleaseSigner {
public:
    // Lists every regular file below `dir` (the folder that becomes the archive's top level),
    // finds the one program in it, and writes the manifest for `version` and its signature
    // with `secret_key` into `dir`. Refuses links, special files, names a release may not
    // carry, and a folder without exactly one program.
    static SignedRelease signFolder(const QString& dir, int version, const QByteArray& secret_key);
};
