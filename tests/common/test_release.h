// Release archives for the update tests: a key pair of the test's own, and a zip holding a
// program and further files with the release manifest (every file's name, size and SHA-256, the
// version, the program's name) and its detached Ed25519 signature, written and signed here with
// Qt's JSON and libsodium directly (so the tool's verification is checked against the library,
// not against itself).
#pragma once

#include "test_zip.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

#include <sodium.h>

#include <functional>
#include <string>
#include <vector>

struct TestKeys {
    QByteArray public_key;
    QByteArray secret_key;

    static TestKeys make()
    {
        TestKeys k;
        if (sodium_init() < 0)
            return k;
        k.public_key.resize(crypto_sign_PUBLICKEYBYTES);
        k.secret_key.resize(crypto_sign_SECRETKEYBYTES);
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(k.public_key.data()),
                            reinterpret_cast<unsigned char*>(k.secret_key.data()));
        return k;
    }

    std::string sign(const std::string& data) const
    {
        std::string sig(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                             reinterpret_cast<const unsigned char*>(secret_key.constData()));
        return sig;
    }
};

// A program that records that it ran: it writes its working folder to "<itself>.ran".
inline std::string recorderProgram()
{
    return "#!/bin/sh\npwd > \"$0.ran.part\" && mv \"$0.ran.part\" \"$0.ran\"\n";
}

struct ReleaseSpec {
    enum Signature {
        GOOD,
        MISSING,          // no manifest signature
        OTHER_KEY,        // the manifest signed with another key
        TAMPERED,         // the program changed (same size) after the manifest was signed
        ALTERED_MANIFEST, // the manifest changed after it was signed
        NO_MANIFEST,      // neither manifest nor signature
    };
    std::string program = "TRV470x Download Tool.AppImage";  // entry name, may carry one folder
    std::string data = recorderProgram();
    Signature signature = GOOD;
    int version = 24000;
    std::string name = "TRV470x Download Tool";
    std::vector<ZipEntry> extra;     // further entries, after the program, listed in the manifest
    std::vector<ZipEntry> unlisted;  // further entries the manifest does not list
    // The release folder inside the archive: "" for its contents at the archive's top, "DIR/"
    // for the folder itself as the archive's first level (as `zip -r new.zip DIR` makes it):
    // every entry, the manifest and its signature lie below it, the manifest names the files
    // relative to it.
    std::string folder;
    std::vector<ZipEntry> beside;    // entries at the archive's top whatever `folder` is, not listed
    // Changes the manifest before it is signed (a lying manifest).
    std::function<void(QJsonObject&)> edit_manifest;
};

inline QString sha256Hex(const std::string& data)
{
    unsigned char out[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(out), sizeof out).toHex());
}

// The manifest text of `spec`'s files.
inline QByteArray releaseManifest(const ReleaseSpec& spec)
{
    QJsonArray files;
    auto add = [&files](const ZipEntry& e) {
        if (e.dir || e.symlink)
            return;
        QJsonObject f;
        f.insert(QStringLiteral("name"), QString::fromStdString(e.name));
        f.insert(QStringLiteral("size"), double(e.data.size()));
        f.insert(QStringLiteral("sha256"), sha256Hex(e.data));
        files.append(f);
    };
    add({spec.program, spec.data});
    for (const ZipEntry& e : spec.extra)
        add(e);
    QJsonObject m;
    m.insert(QStringLiteral("format"), 1);
    m.insert(QStringLiteral("name"), QString::fromStdString(spec.name));
    m.insert(QStringLiteral("version"), spec.version);
    m.insert(QStringLiteral("program"), QString::fromStdString(spec.program));
    m.insert(QStringLiteral("files"), files);
    if (spec.edit_manifest)
        spec.edit_manifest(m);
    return QJsonDocument(m).toJson();
}

// Writes the archive of `spec` to `zip_path`, signed with `keys`.
inline bool writeRelease(const QString& zip_path, const TestKeys& keys, const ReleaseSpec& spec)
{
    const QByteArray manifest = releaseManifest(spec);
    std::string manifest_text = manifest.toStdString();
    std::string sig;
    switch (spec.signature) {
    case ReleaseSpec::GOOD:
    case ReleaseSpec::TAMPERED:
        sig = keys.sign(manifest_text);
        break;
    case ReleaseSpec::OTHER_KEY:
        sig = TestKeys::make().sign(manifest_text);
        break;
    case ReleaseSpec::ALTERED_MANIFEST:
        sig = keys.sign(manifest_text);
        manifest_text.insert(manifest_text.size() - 2, " ");
        break;
    case ReleaseSpec::MISSING:
    case ReleaseSpec::NO_MANIFEST:
        break;
    }
    std::string data = spec.data;
    if (spec.signature == ReleaseSpec::TAMPERED && !data.empty())
        data[data.size() - 1] = char(data[data.size() - 1] ^ 1);
    std::vector<ZipEntry> entries;
    entries.push_back({spec.program, data, false, false, 0100755});
    entries.insert(entries.end(), spec.extra.begin(), spec.extra.end());
    entries.insert(entries.end(), spec.unlisted.begin(), spec.unlisted.end());
    if (spec.signature != ReleaseSpec::NO_MANIFEST)
        entries.push_back({"release.manifest", manifest_text});
    if (!sig.empty())
        entries.push_back({"release.manifest.sig", sig});
    for (ZipEntry& e : entries)
        e.name = spec.folder + e.name;
    entries.insert(entries.end(), spec.beside.begin(), spec.beside.end());
    return writeZip(zip_path, entries);
}

// The bytes of the archive of `spec`, as a server would send them.
inline QByteArray releaseArchiveBytes(const TestKeys& keys, const ReleaseSpec& spec)
{
    QTemporaryDir tmp;
    const QString zip = tmp.filePath(QStringLiteral("release.zip"));
    if (!tmp.isValid() || !writeRelease(zip, keys, spec))
        return QByteArray();
    QFile f(zip);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
