// Password hashes as the tool keeps them: libsodium's crypto_pwhash_str (Argon2id with the
// interactive limits), a self-describing text such as "$argon2id$v=19$m=65536,t=2,p=1$...".
// The password itself is never kept. Any thread.
#pragma once

#include <QByteArray>

namespace password_hash {

// Longest password accepted, in UTF-8 bytes.
constexpr int MAX_LEN = 256;

// Whether `hash` reads as such a hash text.
bool isHashText(const QByteArray& hash);
// The hash of `password` (1 to MAX_LEN bytes); false with `error` (when given) saying why.
bool make(const QByteArray& password, QByteArray* hash, QString* error);
// Whether `password` is the one of `hash` (exact comparison through the hash).
bool matches(const QByteArray& hash, const QByteArray& password);

} // namespace password_hash
