// POSIX: opening input files that must be regular files, and owner-only permissions.
#include "platform/platform.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

int openRegularFileForReading(const std::string& path, bool* not_regular)
{
    if (not_regular)
        *not_regular = false;
    if (path.empty())
        return -1;
    // A name that is not a regular file is not even opened: opening a device can have effects
    // of its own, and opening a pipe waits for a writer.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    if (!S_ISREG(st.st_mode)) {
        if (not_regular)
            *not_regular = true;
        return -1;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    // The name may have been replaced by a pipe or device since the stat above.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (not_regular)
            *not_regular = true;
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool restrictToOwner(int fd)
{
    return fd >= 0 && ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
}

bool fileIdentity(const std::string& path, FileIdentity* out)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return false;
    out->device = static_cast<unsigned long long>(st.st_dev);
    out->inode = static_cast<unsigned long long>(st.st_ino);
    return true;
}

bool userMayAccess(const std::string& path, bool write)
{
    return !path.empty() && ::access(path.c_str(), write ? (R_OK | W_OK) : R_OK) == 0;
}

bool sharingModes(const std::string& path, SharingModes* out)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return false;
    out->known = true;
    out->mode = static_cast<unsigned>(st.st_mode & 07777);
    out->group_writable = (st.st_mode & S_IWGRP) != 0;
    out->setgid = (st.st_mode & S_ISGID) != 0;
    out->owner = static_cast<unsigned long long>(st.st_uid);
    out->group = static_cast<unsigned long long>(st.st_gid);
    return true;
}

} // namespace platform
