// One process, one site per programmer: a site holds an exclusive claim named after its id for
// as long as it runs, seen by every process of every user on the machine whatever its runtime
// folder (POSIX: a lock file <machine lock folder>/<id>.lock, such as
// /run/lock/trv470x-download-tool/VXS12.lock; Win32: a mutex in the Global namespace). Another
// site of this process, or another process of any user, cannot claim the same id; the claim goes
// with the process when it dies. A simulated programmer has no device node; its id (serial or
// path) carries its bus's token, so it is claimed the same way.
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
    // The folder that every user's lock files share ("" when there is none, and on Win32).
    static QString claimFolder();

private:
    QString m_id;
    std::unique_ptr<platform::NameClaim> m_lock;
};
