// Release archives for the update tests: a key pair of the test's own, and a zip holding a
// program with its detached Ed25519 signature "<program>.sig", signed here with libsodium
// directly (so the tool's verification is checked against the library, not against itself).
#pragma once

#include "test_zip.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <sodium.h>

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
    enum Signature { GOOD, MISSING, OTHER_KEY, TAMPERED };
    std::string program = "TRV470x Download Tool.AppImage";  // entry name, may carry one folder
    std::string data = recorderProgram();
    Signature signature = GOOD;
    std::vector<ZipEntry> extra;  // further entries, after the program
};

// Writes the archive of `spec` to `zip_path`, signed with `keys`.
inline bool writeRelease(const QString& zip_path, const TestKeys& keys, const ReleaseSpec& spec)
{
    std::vector<ZipEntry> entries;
    entries.push_back({spec.program, spec.data, false, false, 0100755});
    std::string sig;
    switch (spec.signature) {
    case ReleaseSpec::GOOD:
        sig = keys.sign(spec.data);
        break;
    case ReleaseSpec::OTHER_KEY:
        sig = TestKeys::make().sign(spec.data);
        break;
    case ReleaseSpec::TAMPERED:
        sig = keys.sign(spec.data + "# signed before a change\n");
        break;
    case ReleaseSpec::MISSING:
        break;
    }
    if (!sig.empty())
        entries.push_back({spec.program + ".sig", sig});
    entries.insert(entries.end(), spec.extra.begin(), spec.extra.end());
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
