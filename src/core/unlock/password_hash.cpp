#include "unlock/password_hash.h"

#include <QString>

#include <sodium.h>

namespace password_hash {

namespace {

bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

bool isHashText(const QByteArray& hash)
{
    return !hash.isEmpty() && hash.size() < static_cast<int>(crypto_pwhash_STRBYTES)
           && hash.startsWith(crypto_pwhash_STRPREFIX);
}

bool make(const QByteArray& password, QByteArray* hash, QString* error)
{
    if (password.isEmpty())
        return fail(error, QStringLiteral("the password is empty"));
    if (password.size() > MAX_LEN)
        return fail(error, QStringLiteral("the password is longer than %1 bytes").arg(MAX_LEN));
    if (!sodiumReady())
        return fail(error, QStringLiteral("the password library cannot start"));
    char text[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(text, password.constData(), static_cast<unsigned long long>(password.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        return fail(error, QStringLiteral("not enough memory to hash the password"));
    *hash = QByteArray(text);
    return true;
}

bool matches(const QByteArray& hash, const QByteArray& password)
{
    if (!isHashText(hash) || !sodiumReady())
        return false;
    return crypto_pwhash_str_verify(hash.constData(), password.constData(),
                                    static_cast<unsigned long long>(password.size()))
           == 0;
}

} // namespace password_hash
