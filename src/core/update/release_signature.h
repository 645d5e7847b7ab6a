// Release signatures: Ed25519 detached signatures (libsodium). The maker signs a release's
// manifest with the secret key (see release_manifest.h); the tool verifies it with the
// publisher's public key before anything of a downloaded release is unpacked.
//
// Key files are one line of text: release.key holds the 64-byte secret key and release.pub the
// 32-byte public key, both in base64. A public key may also be given in hexadecimal.
// A signature is the 64 signature bytes as they are.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Result of writeKeyPair: the two files written, or `error`.
struct KeyPairFiles {
    bool ok = false;
    QString secret_path;
    QString public_path;
    QString error;
};

class ReleaseSignature {
public:
    static constexpr int PUBLIC_KEY_BYTES = 32;
    static constexpr int SECRET_KEY_BYTES = 64;
    static constexpr int SIGNATURE_BYTES = 64;
    static const QString SECRET_KEY_FILE;    // "release.key"
    static const QString PUBLIC_KEY_FILE;    // "release.pub"

    // A new key pair in `dir` (created when missing): release.key readable by its owner only,
    // and release.pub. Refuses to replace an existing release.key.
    static KeyPairFiles writeKeyPair(const QString& dir);

    // The key of a key file's text (base64, or hexadecimal), when it has `bytes` bytes.
    static std::optional<QByteArray> parseKey(const QByteArray& text, int bytes);
    static std::optional<QByteArray> readKeyFile(const QString& path, int bytes);

    // The signature of `data`, and whether `signature` is one of `data` under `public_key`.
    static QByteArray signBytes(const QByteArray& data, const QByteArray& secret_key);
    static bool verifyBytes(const QByteArray& data, const QByteArray& signature, const QByteArray& public_key);

private:
    static bool ready();
};
