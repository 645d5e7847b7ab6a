/*
 * Makes Ed25519 key pairs, reads key files back, and signs and verifies byte strings through
 * libsodium. The key pair, signing and verifying paths first ask ready(), since the library has to
 * be initialised before use. Keys go out as one base64 line and come back through readKeyFile and
 * parseKey as raw bytes of the length the caller names. Buffers that hold secret text are wiped by
 * a scope guard. Failures come back as values: an unset optional, an empty array, false, or an
 * error text.
 */
#include "update/release_signature.h"

#include "fun/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>


const QString ReleaseSignature::SECRET_KEY_FILE = QStringLiteral("release.key");
const QString ReleaseSignature::PUBLIC_KEY_FILE = QStringLiteral("release.pub");

// The buffers below are sized by the class's own constants while libsodium writes its own lengths
// into them, so a mismatch has to stop the build.
static_assert(crypto_sign_PUBLICKEYBYTES == ReleaseSignature::PUBLIC_KEY_BYTES, "Ed25519 public key size");
static_assert(crypto_sign_SECRETKEYBYTES == ReleaseSignature::SECRET_KEY_BYTES, "Ed25519 secret key size");
static_assert(crypto_sign_BYTES == ReleaseSignature::SIGNATURE_BYTES, "Ed25519 signature size");

namespace {

// Wipes a buffer that held secret material.
class Wiped {
public:
    // Keeps a reference, so the guard is declared after its buffer and is destroyed before it.
    explicit Wiped(QByteArray& bytes) : m_bytes(bytes) {}
    ~Wiped()
    {
        // The buffer must be unshared at this point: data() on a shared QByteArray detaches first,
        // and the zeros would go to the new copy.
        if (!m_bytes.isEmpty())
            sodium_memzero(m_bytes.data(), static_cast<size_t>(m_bytes.size()));
    }
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;

private:
    QByteArray& m_bytes;
};

// The permissions are narrowed before anything secret is written; a pipe or device at `path`
// is refused.
bool writeOneLine(const QString& path, const QByteArray& line, bool owner_only, QString& error)
{
    // Adding the newline makes a second copy of the key text, which needs its own wipe besides the
    // caller's.
    QByteArray content = line + '\n';
    Wiped wipe(content);
    return writeFileAtomically(path, content, &error, owner_only ? FileAccess::OwnerOnly : FileAccess::Default);
}

} // namespace

bool ReleaseSignature::ready()
{
    // sodium_init returns 0 the first time, 1 when already initialised and -1 on failure, hence
    // the >= 0. The static runs it once and keeps the answer for later calls.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

std::optional<QByteArray> ReleaseSignature::parseKey(const QByteArray& text, int bytes)
{
    const QByteArray t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    static const QByteArray hex_digits("0123456789abcdefABCDEF");
    // Length tells the two encodings apart: a 32-byte key is 64 hex digits but 44 base64
    // characters, so a base64 key cannot be taken for hexadecimal.
    bool all_hex = t.size() == 2 * bytes;
    for (char c : t)
        all_hex = all_hex && hex_digits.contains(c);
    if (all_hex)
        return QByteArray::fromHex(t);
    // Without the abort flag Qt skips characters that are not base64, and a damaged key could
    // still decode to something.
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(t, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != bytes)
        return std::nullopt;
    return decoded.decoded;
}

std::optional<QByteArray> ReleaseSignature::readKeyFile(const QString& path, int bytes)
{
    QFile file(path);
    // The longest key text is 128 hex digits, so 4096 bytes leaves ample room for blanks while a
    // large file given by mistake is not read into memory.
    if (!QFileInfo(path).isFile() || file.size() > 4096 || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray text = file.readAll();
    Wiped wipe(text);
    return parseKey(text, bytes);
}

KeyPairFiles ReleaseSignature::writeKeyPair(const QString& dir)
{
    KeyPairFiles out;
    if (!ready()) {
        out.error = QStringLiteral("the signature library cannot start");
        return out;
    }
    const QDir d(QDir::current().absoluteFilePath(dir));
    if (!QDir().mkpath(d.path())) {
        out.error = QStringLiteral("cannot create %1").arg(d.path());
        return out;
    }
    const QString secret_path = d.filePath(SECRET_KEY_FILE);
    const QString public_path = d.filePath(PUBLIC_KEY_FILE);
    if (QFileInfo::exists(secret_path)) {
        out.error = QStringLiteral("%1 exists already; it is not replaced").arg(secret_path);
        return out;
    }
    // Both names must take a file before the first is written.
    if (!isWritableFileTarget(secret_path, &out.error) || !isWritableFileTarget(public_path, &out.error))
        return out;
    QByteArray pk(PUBLIC_KEY_BYTES, Qt::Uninitialized);
    QByteArray sk(SECRET_KEY_BYTES, Qt::Uninitialized);
    // The guard is in place before the key is generated, so each return from here on wipes it.
    Wiped wipe_sk(sk);
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(pk.data()), reinterpret_cast<unsigned char*>(sk.data()));
    QByteArray sk_text = sk.toBase64();
    Wiped wipe_text(sk_text);
    // The secret key goes first; when that write fails, no public key is written for it.
    if (!writeOneLine(secret_path, sk_text, true, out.error) || !writeOneLine(public_path, pk.toBase64(), false, out.error))
        return out;
    out.ok = true;
    out.secret_path = secret_path;
    out.public_path = public_path;
    return out;
}

QByteArray ReleaseSignature::signBytes(const QByteArray& data, const QByteArray& secret_key)
{
    // An empty array means no signature was made; a real one has 64 bytes.
    if (!ready() || secret_key.size() != SECRET_KEY_BYTES)
        return QByteArray();
    QByteArray sig(SIGNATURE_BYTES, Qt::Uninitialized);
    if (crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(data.constData()), static_cast<unsigned long long>(data.size()),
                             reinterpret_cast<const unsigned char*>(secret_key.constData()))
        != 0)
        return QByteArray();
    return sig;
}

bool ReleaseSignature::verifyBytes(const QByteArray& data, const QByteArray& signature, const QByteArray& public_key)
{
    // libsodium takes the signature and key as bare pointers without lengths, so short arrays must
    // be refused before the call or it would read past their end.
    if (!ready() || signature.size() != SIGNATURE_BYTES || public_key.size() != PUBLIC_KEY_BYTES)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                       reinterpret_cast<const unsigned char*>(data.constData()),
                                       static_cast<unsigned long long>(data.size()),
                                       reinterpret_cast<const unsigned char*>(public_key.constData()))
        == 0;
}
