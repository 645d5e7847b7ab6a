// POSIX: the user's runtime folder, exclusive lock files (flock), and lock files every user shares.
#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Finds or makes folders for the user and holds exclusive locks on files without waiting for them.
// A successful lock hands its descriptor to an object, and destroying that object releases the
// lock. The lock file itself stays on disk, so its presence alone says nothing about whether it is
// held.
class FlockFile final : public NameClaim {
public:
    explicit FlockFile(int fd) : m_fd(fd) {}
    ~FlockFile() override { ::close(m_fd); }  // closing the only descriptor drops the lock
    FlockFile(const FlockFile&) = delete;
    FlockFile& operator=(const FlockFile&) = delete;

private:
    int m_fd;
};

// A lock file in the folder every user shares. The holder that lets go removes the file while it
// still holds the lock, when the name still leads to it (and the sticky folder lets it): whoever opened the old file
// meanwhile sees after its own lock that the name no longer leads to it and opens it again.
class SharedLockFile final : public NameClaim {
public:
    SharedLockFile(int fd, std::string path, dev_t dev, ino_t ino) : m_fd(fd), m_path(std::move(path)), m_dev(dev), m_ino(ino) {}
    ~SharedLockFile() override
    {
        struct stat st {};
        if (::lstat(m_path.c_str(), &st) == 0 && st.st_dev == m_dev && st.st_ino == m_ino)
            ::unlink(m_path.c_str());
        ::close(m_fd);
    }
    SharedLockFile(const SharedLockFile&) = delete;
    SharedLockFile& operator=(const SharedLockFile&) = delete;

private:
    int m_fd;
    std::string m_path;
    dev_t m_dev;
    ino_t m_ino;
};

constexpr mode_t OPEN_TO_ALL = S_ISVTX | 0777;

// A real folder (not a link) that everyone may write into and only an entry's owner may remove.
bool isSharedStickyDir(const std::string& dir)
{
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & OPEN_TO_ALL) == OPEN_TO_ALL;
}

// Takes the exclusive lock on `fd` without waiting: 0, or the errno of the failure (EWOULDBLOCK
// when another descriptor holds it).
int lockNow(int fd)
{
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

// lstat makes a symbolic link fail the folder test. Mode 0755 passes, while 0775 fails because
// 0775 & 0022 leaves 0020.
bool isPrivateDir(const std::string& dir)
{
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 0022) == 0;
}

} // namespace

std::string userRuntimeFolder()
{
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && xdg[0] == '/' && isPrivateDir(xdg))
        return xdg;
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = (tmp && tmp[0] == '/') ? tmp : "/tmp";
    const std::string dir = base + "/trv470x-" + std::to_string(static_cast<unsigned long>(::getuid()));
    // An existing folder is accepted here; the check that follows decides whether it belongs to
    // this user.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    if (!isPrivateDir(dir))
        return {};
    return dir;
}

bool makeUserFolders(const std::string& path)
{
    if (path.empty())
        return false;
    // Starting at 1 skips the root slash: "/a/b" makes "/a" at 2 and "/a/b" at 4.
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/')
            continue;
        const std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST is also reported for a plain file, so the end result is checked.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::unique_ptr<NameClaim> lockFileExclusive(const std::string& path, bool* held_elsewhere, std::string* error)
{
    if (held_elsewhere)
        *held_elsewhere = false;
    if (path.empty()) {
        if (error)
            *error = "no lock file name";
        return nullptr;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (error)
            *error = "cannot open the lock file " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (const int e = lockNow(fd)) {
        ::close(fd);
        if (e == EWOULDBLOCK) {
            if (held_elsewhere)
                *held_elsewhere = true;
            if (error)
                *error = "held elsewhere";
        } else if (error) {
            *error = "cannot lock " + path + ": " + std::strerror(e);
        }
        return nullptr;
    }
    return std::make_unique<FlockFile>(fd);
}

std::string machineLockFolder(std::string* error)
{
    const char* const bases[] = {"/run/lock", "/var/lock", "/tmp"};
    std::string base;
    for (const char* b : bases) {
        if (isSharedStickyDir(b)) {
            base = b;
            break;
        }
    }
    if (base.empty()) {
        if (error)
            *error = "no folder that every user may write into (/run/lock, /var/lock or /tmp with mode 1777)";
        return {};
    }
    const std::string folder = base + "/trv470x-download-tool";
    if (::mkdir(folder.c_str(), 0700) == 0) {
        // Made here: opened to everyone only now, past the umask. Nobody else can remove or
        // replace it in a sticky folder meanwhile.
        if (::chmod(folder.c_str(), OPEN_TO_ALL) != 0) {
            if (error)
                *error = "cannot open " + folder + " to every user: " + std::strerror(errno);
            return {};
        }
    } else if (errno != EEXIST) {
        if (error)
            *error = "cannot make " + folder + ": " + std::strerror(errno);
        return {};
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (error)
            *error = folder + " is not a folder (a link or a file is never followed)";
        return {};
    }
    if ((st.st_mode & OPEN_TO_ALL) != OPEN_TO_ALL) {
        // One of ours that lost its mode is mended; another user's is refused.
        if (st.st_uid != ::geteuid() || ::chmod(folder.c_str(), OPEN_TO_ALL) != 0) {
            if (error)
                *error = folder + " is not open to every user (mode 1777)";
            return {};
        }
    }
    return folder;
}

std::unique_ptr<NameClaim> claimMachineWide(const std::string& key, bool* held_elsewhere, std::string* error)
{
    if (held_elsewhere)
        *held_elsewhere = false;
    auto fail = [error](const std::string& text) -> std::unique_ptr<NameClaim> {
        if (error)
            *error = text;
        return nullptr;
    };
    if (key.empty() || key.find('/') != std::string::npos || key == "." || key == "..")
        return fail("no plain name for the claim");
    const std::string folder = machineLockFolder(error);
    if (folder.empty())
        return nullptr;
    const std::string path = folder + "/" + key;
    constexpr int OPEN_FLAGS = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    // A few rounds: the file may be removed or made by another process between two steps.
    for (int round = 0; round < 16; ++round) {
        int fd;
        do {
            fd = ::open(path.c_str(), OPEN_FLAGS);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0 && errno == ENOENT) {
            do {
                fd = ::open(path.c_str(), OPEN_FLAGS | O_CREAT | O_EXCL, 0644);
            } while (fd < 0 && errno == EINTR);
            if (fd < 0 && errno == EEXIST)
                continue;
            if (fd >= 0)
                (void)::fchmod(fd, 0644);  // past the umask: another user must be able to open it
        }
        if (fd < 0)
            return fail("cannot open the lock file " + path + ": " + std::strerror(errno));
        struct stat mine {};
        if (::fstat(fd, &mine) != 0 || !S_ISREG(mine.st_mode)) {
            ::close(fd);
            return fail(path + " is not a plain file");
        }
        if (const int e = lockNow(fd)) {
            ::close(fd);
            if (e != EWOULDBLOCK)
                return fail("cannot lock " + path + ": " + std::strerror(e));
            if (held_elsewhere)
                *held_elsewhere = true;
            return fail("held elsewhere");
        }
        struct stat named {};
        if (::lstat(path.c_str(), &named) == 0 && named.st_dev == mine.st_dev && named.st_ino == mine.st_ino)
            return std::make_unique<SharedLockFile>(fd, path, mine.st_dev, mine.st_ino);
        ::close(fd);  // its holder let go and removed it meanwhile: open the name again
    }
    return fail("the lock file " + path + " keeps changing");
}

} // namespace platform
