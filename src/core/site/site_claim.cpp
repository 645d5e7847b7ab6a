#include "site/site_claim.h"

#include "platform/platform.h"

#include <QCryptographicHash>

#include <chrono>
#include <thread>

namespace {

// Tries of a claim that finds the lock taken, and the pause between them.
constexpr int CLAIM_TRIES = 5;
constexpr int CLAIM_RETRY_MS = 20;

constexpr int READABLE_MAX = 64;

bool plainChar(QChar c)
{
    const ushort u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '-' || u == '_' ||
           u == '.';
}

} // namespace

SiteClaim::SiteClaim() = default;

SiteClaim::~SiteClaim()
{
    release();
}

QString SiteClaim::claimFolder()
{
    return QString::fromStdString(platform::machineLockFolder(nullptr));
}

QString SiteClaim::lockFileName(const QString& site_id)
{
    QString readable;
    bool changed = false;
    for (const QChar c : site_id) {
        if (readable.size() >= READABLE_MAX) {
            changed = true;
            break;
        }
        // A leading dot would make a hidden file, or "." and "..".
        const bool keep = plainChar(c) && !(readable.isEmpty() && c == QLatin1Char('.'));
        readable += keep ? c : QLatin1Char('_');
        changed = changed || !keep;
    }
    if (changed || readable.isEmpty()) {
        const QByteArray hash = QCryptographicHash::hash(site_id.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
        readable += QLatin1Char('-') + QString::fromLatin1(hash);
    }
    return readable + QStringLiteral(".lock");
}

bool SiteClaim::acquire(const QString& site_id, QString* why)
{
    release();
    auto fail = [why](const QString& text) {
        if (why)
            *why = text;
        return false;
    };
    if (site_id.isEmpty())
        return fail(QStringLiteral("no programmer named"));
    bool elsewhere = false;
    std::string error;
    const std::string key = lockFileName(site_id).toStdString();
    // Another process's scan looks at a claim by taking the lock for an instant: a few short
    // tries tell that from a site that holds the programmer.
    for (int attempt = 0; attempt < CLAIM_TRIES; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(CLAIM_RETRY_MS));
        m_lock = platform::claimMachineWide(key, &elsewhere, &error);
        if (m_lock || !elsewhere)
            break;
    }
    if (!m_lock) {
        if (elsewhere)
            return fail(QStringLiteral("programmer %1 is in use by another site or program").arg(site_id));
        return fail(QStringLiteral("programmer %1 cannot be claimed: %2").arg(site_id, QString::fromStdString(error)));
    }
    m_id = site_id;
    return true;
}

void SiteClaim::release()
{
    m_lock.reset();
    m_id.clear();
}

bool SiteClaim::held() const
{
    return m_lock != nullptr;
}

bool SiteClaim::isClaimed(const QString& site_id)
{
    if (site_id.isEmpty())
        return false;
    bool elsewhere = false;
    // (A scan of another process looking at the same instant makes it look held: callers see it
    // free again at their next look.)
    const auto probe = platform::claimMachineWide(lockFileName(site_id).toStdString(), &elsewhere, nullptr);
    return !probe && elsewhere;
}
