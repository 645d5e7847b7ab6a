#include "unlock/unlock_password.h"

#include "fun/atomic_file.h"
#include "fun/regular_file.h"
#include "unlock/password_hash.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString KEY = QStringLiteral("fun_password");
// A store is one short JSON object; anything much larger is not one.
constexpr qint64 MAX_FILE_SIZE = 4096;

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
    const QByteArray hash = doc.object().value(KEY).toString().toLatin1();
    if (parse_error.error != QJsonParseError::NoError || !doc.isObject() || !password_hash::isHashText(hash)) {
        m_error = QStringLiteral("%1 holds no password hash").arg(file.fileName());
        return;
    }
    m_source = Source::File;
    m_hash = hash;
}

bool UnlockPassword::verify(const QString& password) const
{
    return m_source != Source::Damaged && password_hash::matches(m_hash, password.toUtf8());
}

bool UnlockPassword::setPassword(const QString& folder, const QByteArray& password, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    QByteArray hash;
    QString why;
    if (!password_hash::make(password, &hash, &why))
        return fail(why);
    QJsonObject obj;
    obj.insert(KEY, QString::fromLatin1(hash));
    // Owner-only before the hash is written; a pipe or device at the name is refused.
    if (!writeFileAtomically(filePath(folder), QJsonDocument(obj).toJson(QJsonDocument::Indented), &why,
                             FileAccess::OwnerOnly))
        return fail(why);
    return true;
}
