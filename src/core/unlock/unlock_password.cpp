/*
 * Loads the one password hash that applies to a folder and checks typed passwords against it, or
 * writes a new hash in its place. The constructor settles the source once, and verify works only
 * from what it loaded, so a hash stored by setPassword is seen only by objects built afterwards.
 * Both hashing paths start libsodium through sodiumReady and fail when it cannot start.
 */
#include "unlock/unlock_password.h"

#include "fun/atomic_file.h"
#include "fun/regular_file.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <sodium.h>

namespace {

const QString KEY = QStringLiteral("fun_password");
// A store is one short JSON object; anything much larger is not one.
constexpr qint64 MAX_FILE_SIZE = 4096;

// sodium_init returns 0 on the first start, 1 when already started and -1 on failure, hence the
// test for at least 0. The static makes one call serve all threads, and a failure is remembered
// for the life of the process.
bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Checks only length and prefix. crypto_pwhash_STRBYTES counts the terminating zero, so the text
// itself must be shorter.
bool isHashString(const QByteArray& hash)
{
    return !hash.isEmpty() && hash.size() < static_cast<int>(crypto_pwhash_STRBYTES)
           && hash.startsWith(crypto_pwhash_STRPREFIX);
}

} // namespace

const QString UnlockPassword::FILE_NAME = QStringLiteral("TRV470x Download Tool.unlock");
const char UnlockPassword::DEFAULT_HASH[] =
    "$argon2id$v=19$m=65536,t=2,p=1$OcQ80FNMSmU/lB/jaxNnPQ$GBuBob3Ek2ieluXWkingxQUfJU//6IRV0URODy3QkK0";

QString UnlockPassword::filePath(const QString& folder)
{
    return QDir(folder).absoluteFilePath(FILE_NAME);
}

UnlockPassword::UnlockPassword(const QString& folder)
{
    QFile file(filePath(folder));
    if (!file.exists()) {
        m_source = Source::Default;
        m_hash = QByteArray(DEFAULT_HASH);
        return;
    }
    // Set before the checks, so each early return below leaves the object Damaged with an empty
    // hash.
    m_source = Source::Damaged;
    // A pipe or device at the name is refused, never read.
    if (!openRegularFile(file, &m_error))
        return;
    if (file.size() > MAX_FILE_SIZE) {
        m_error = QStringLiteral("%1 is too large").arg(file.fileName());
        return;
    }
    QJsonParseError parse_error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parse_error);
    // After a parse failure the document is null and this yields an empty hash, so one condition
    // below covers every case.
    const QByteArray hash = doc.object().value(KEY).toString().toLatin1();
    if (parse_error.error != QJsonParseError::NoError || !doc.isObject() || !isHashString(hash)) {
        m_error = QStringLiteral("%1 holds no password hash").arg(file.fileName());
        return;
    }
    m_source = Source::File;
    m_hash = hash;
}

bool UnlockPassword::verify(const QString& password) const
{
    if (m_source == Source::Damaged || !sodiumReady())
        return false;
    // Hashed as UTF-8, so the bytes given to setPassword must be UTF-8 too for a non-ASCII
    // password to match.
    const QByteArray pw = password.toUtf8();
    return crypto_pwhash_str_verify(m_hash.constData(), pw.constData(), static_cast<unsigned long long>(pw.size())) == 0;
}

bool UnlockPassword::setPassword(const QString& folder, const QByteArray& password, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    if (password.isEmpty())
        return fail(QStringLiteral("the password is empty"));
    if (password.size() > MAX_LEN)
        return fail(QStringLiteral("the password is longer than %1 bytes").arg(MAX_LEN));
    if (!sodiumReady())
        return fail(QStringLiteral("the password library cannot start"));

    // Receives a zero-terminated string that carries its own random salt and limits. Verifying
    // needs nothing else, and storing the same password twice gives different text.
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.constData(), static_cast<unsigned long long>(password.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        return fail(QStringLiteral("not enough memory to hash the password"));

    QJsonObject obj;
    obj.insert(KEY, QString::fromLatin1(hash));
    // Owner-only before the hash is written; a pipe or device at the name is refused.
    QString why;
    if (!writeFileAtomically(filePath(folder), QJsonDocument(obj).toJson(QJsonDocument::Indented), &why,
                             FileAccess::OwnerOnly))
        return fail(why);
    return true;
}
