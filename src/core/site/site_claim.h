// One process, one site per programmer: a site holds an exclusive lock on a file named after its
// id in the user's runtime folder (<runtime>/trv470x-download-tool/claims/<id>.lock) for as long
// as it runs. Another site of this process, or another process, cannot claim the same id; the
// lock goes with the process when it dies.
#pragma once

#include <QString>

#include <memory>

namespace platform {
class NameClaim;
}

class SiteClaim {
public:
    SiteClaim();
    ~SiteClaim();  // releases
    SiteClaim(const SiteClaim&) = delete;
    SiteClaim& operator=(const SiteClaim&) = delete;

    // False (with the reason in the operator's words) when another site or process holds it,
    // or when the lock file cannot be made. A claim already held is released first.
    bool acquire(const QString& site_id, QString* why);
    void release();
    bool held() const;
    QString siteId() const { return m_id; }

    // Whether some site (of this process or another) holds `site_id` now. Takes the lock for a
    // moment to find out.
    static bool isClaimed(const QString& site_id);
    // The lock file's name for a site id: the id's plain characters, others as '_', with a hash
    // of the whole id when anything was changed or cut, so two ids never share a file.
    static QString lockFileName(const QString& site_id);
    // The folder that holds the lock files ("" when there is no runtime folder).
    static QString claimFolder();

private:
    QString m_id;
    std::unique_ptr<platform::NameClaim> m_lock;
};
