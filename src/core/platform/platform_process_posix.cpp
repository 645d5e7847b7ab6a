// POSIX half of the process queries and the append-only record file.
#include "platform/platform.h"
#include "platform/platform_fd_posix.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

// Answers questions about processes and the current user, and keeps a record file that is only
// added to at its end. A process id can be reused, so the start token helps to tell a process from
// a later one with the same id. openAppendFile checks the file and hands its descriptor to an
// object that reads, appends and closes it.
long long currentProcessId()
{
    return static_cast<long long>(::getpid());
}

bool processAlive(long long pid)
{
    // Zero and negative ids address process groups in kill. The round trip rejects ids too large
    // for pid_t: with 32 bits, 4294967297 would turn into 1.
    if (pid <= 0 || pid != static_cast<long long>(static_cast<pid_t>(pid)))
        return false;
    if (::kill(static_cast<pid_t>(pid), 0) == 0)
        return true;
    return errno == EPERM;  // it exists, but belongs to someone else
}

unsigned long long processStartToken(long long pid)
{
    if (pid <= 0)
        return 0;
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f)
        return 0;
    char buf[1024];
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    // The command name in parentheses may hold spaces: the fields follow the last ')'.
    const char* p = std::strrchr(buf, ')');
    if (!p)
        return 0;
    // Field 22 (starttime) is the 20th after the name.
    unsigned long long start = 0;
    // The name is field 2, so the first space after it leads to field 3 and the twentieth to field
    // 22.
    int field = 2;
    for (const char* q = p + 1; *q && field < 22; ++q) {
        if (*q == ' ') {
            ++field;
            if (field == 22)
                start = std::strtoull(q + 1, nullptr, 10);
        }
    }
    if (start == 0)
        return 0;
    // Ticks since boot repeat after a restart of the machine: mix in the boot's id.
    unsigned long long boot = 0;
    if (std::FILE* b = std::fopen("/proc/sys/kernel/random/boot_id", "r")) {
        int c;
        while ((c = std::fgetc(b)) != EOF)
            boot = boot * 131 + static_cast<unsigned long long>(c);
        std::fclose(b);
    }
    // The last bit is always set, which keeps 0 free to mean that no token could be had.
    return (start ^ (boot << 20) ^ (boot >> 44)) | 1;
}

std::string loginName()
{
    struct passwd pw;
    struct passwd* found = nullptr;
    char buf[4096];
    // A user without an entry gives success with `found` null. The name points into buf, so it is
    // returned as a copy.
    if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return std::string();
}

namespace {

class PosixAppendFile final : public AppendFile {
public:
    explicit PosixAppendFile(int fd) : m_fd(fd) {}
    ~PosixAppendFile() override { ::close(m_fd); }
    PosixAppendFile(const PosixAppendFile&) = delete;
    PosixAppendFile& operator=(const PosixAppendFile&) = delete;

    long long size() override
    {
        struct stat st;
        return ::fstat(m_fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    }

    std::string readAt(long long offset, std::size_t count) override
    {
        std::string out(count, '\0');
        std::size_t done = 0;
        while (done < count) {
            // pread takes its own offset and leaves the file position alone. At the end of the
            // file the result is shorter than count.
            const ssize_t n = ::pread(m_fd, &out[done], count - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        out.resize(done);
        return out;
    }

    bool append(const std::string& bytes) override
    {
        // True only once the data is synced; after a failure part of the bytes may already be in
        // the file.
        return writeAll(m_fd, bytes.data(), bytes.size()) && ::fsync(m_fd) == 0;
    }

private:
    int m_fd;
};

} // namespace

// `error` must not be null, as the failure paths write to it directly.
std::unique_ptr<AppendFile> openAppendFile(const std::string& path, std::string* error)
{
    if (path.empty()) {
        *error = "no file name";
        return nullptr;
    }
    // O_NONBLOCK: a FIFO without a writer would otherwise hold the open for ever.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = std::strerror(errno);
        return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = "not a regular file";
        return nullptr;
    }
    // Nonblocking mode was only needed for the open, so it is cleared again.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return std::make_unique<PosixAppendFile>(fd);
}

} // namespace platform
