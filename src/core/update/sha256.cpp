/*
 * Computes SHA-256 with libsodium, either from pieces passed to add() and closed by result(), or
 * for a whole file in 64 KiB reads. The library's state type stays in this source, behind a
 * pointer.
 */
#include "update/sha256.h"

#include <QFile>

#include <sodium.h>

struct Sha256::State {
    crypto_hash_sha256_state s;
};

Sha256::Sha256() : m_state(std::make_unique<State>())
{
    crypto_hash_sha256_init(&m_state->s);
}

Sha256::~Sha256() = default;

void Sha256::add(const char* data, qint64 size)
{
    crypto_hash_sha256_update(&m_state->s, reinterpret_cast<const unsigned char*>(data), static_cast<unsigned long long>(size));
}

QByteArray Sha256::result()
{
    QByteArray out(crypto_hash_sha256_BYTES, Qt::Uninitialized);
    crypto_hash_sha256_final(&m_state->s, reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

QByteArray Sha256::ofFile(const QString& path, qint64* size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    Sha256 hash;
    QByteArray buf(64 * 1024, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 n = file.read(buf.data(), buf.size());
        // A read error after some good pieces gives an empty result, not the hash of a partial
        // file, and leaves *size untouched.
        if (n < 0)
            return QByteArray();
        if (n == 0)
            break;
        hash.add(buf.constData(), n);
        total += n;
    }
    if (size)
        *size = total;
    return hash.result();
}
