// The password that unlocks the hidden chip-function page of the download dialog.
//
// It is never kept in the clear: the store holds one libsodium password hash
// (crypto_pwhash_str, Argon2id with the interactive limits) in a small JSON file of its own,
// "TRV470x Download Tool.unlock", beside the settings file in the working folder:
//
//     {"fun_password": "$argon2id$v=19$m=65536,t=2,p=1$..."}
//
// Without that file the built-in default applies; the program carries only its hash
// (DEFAULT_HASH), never its text. A file that exists but cannot be read as such a store
// unlocks nothing, so a damaged store never falls back to the default.
// `trv470x-cli unlock-password set` writes the store. Any thread.
#pragma once

#include <QByteArray>
#include <QString>

#include "unlock/password_hash.h"

class UnlockPassword {
public:
    static const QString FILE_NAME;
    // The hash of the default password.
    static const char DEFAULT_HASH[];
    // Longest password accepted by setPassword, in UTF-8 bytes.
    static constexpr int MAX_LEN = password_hash::MAX_LEN;

    enum class Source {
        Default,  // no store: the default password
        File,     // the hash of the store
        Damaged,  // a store that cannot be used: nothing unlocks
    };

    // Reads the store in `folder`.
    explicit UnlockPassword(const QString& folder);

    Source source() const { return m_source; }
    // Why the store is damaged (empty otherwise).
    QString error() const { return m_error; }
    // The hash in use (the file's, or the default's).
    QByteArray hash() const { return m_hash; }
    // Whether `password` is the unlock password (exact comparison through the hash).
    bool verify(const QString& password) const;

    // Replaces the store in `folder` by the hash of `password` (1 to MAX_LEN bytes), atomically.
    static bool setPassword(const QString& folder, const QByteArray& password, QString* error = nullptr);
    static QString filePath(const QString& folder);

private:
    Source m_source = Source::Default;
    QByteArray m_hash;
    QString m_error;
};
