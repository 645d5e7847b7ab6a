// POSIX: the user's runtime folder and exclusive lock files (flock).
#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <cstdlib>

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
        // O_CLOEXEC matters for the lock too: a program started meanwhile would otherwise inherit
        // the descriptor and keep it held.
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (error)
            *error = "cannot open the lock file " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Saved first, because close may overwrite errno.
        const int e = errno;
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

} // namespace platform
