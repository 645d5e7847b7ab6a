// The state file shared by every process that runs on the simulator with the same
// VEXASIM_STATE. A change is made under an exclusive lock on "<state file>.lock", on the newest
// state, and the file is written before the lock is released, so several processes behave as
// one device. The lock file holds a generation number that every write of the state file
// advances: a process reads the state file again only when the number moved since it last read
// or wrote it (file times are too coarse to tell two quick writes apart).
#include "sim_state.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vexasim::detail {

namespace {

uint64_t readGeneration(int fd)
{
    uint64_t gen = 0;
    if (fd < 0 || ::pread(fd, &gen, sizeof gen, 0) != static_cast<ssize_t>(sizeof gen))
        return 0;
    return gen;
}

// The file's absolute path with links and "." / ".." resolved; a file that does not exist yet
// is named by its resolved folder.
std::string canonicalPath(const std::string& path)
{
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf))
        return buf;
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (::realpath(dir.c_str(), buf))
        return std::string(buf) + "/" + name;
    if (!path.empty() && path[0] == '/')
        return path;
    if (::getcwd(buf, sizeof buf))
        return std::string(buf) + "/" + path;
    return path;
}

} // namespace

std::string stateFileToken(const std::string& path)
{
    uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
    for (const char c : canonicalPath(path)) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    char out[9];
    std::snprintf(out, sizeof out, "%08x", static_cast<unsigned>((h >> 32) ^ h));
    return out;
}

void Sim::openStateLock()
{
    // A lock belongs to an open file description, which a forked child shares with its parent:
    // each process opens the lock file itself.
    const std::string lock_path = state_file + ".lock";
    if (state_lock_fd >= 0 && state_lock_path == lock_path && state_lock_pid == ::getpid())
        return;
    if (state_lock_fd >= 0)
        ::close(state_lock_fd);
    state_lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    state_lock_path = lock_path;
    state_lock_pid = ::getpid();
}

void Sim::syncStateFile()
{
    if (state_file.empty())
        return;
    openStateLock();
    const uint64_t gen = readGeneration(state_lock_fd);
    if (state_synced && gen == state_generation)
        return;
    std::ifstream f(state_file, std::ios::binary);
    if (f) {
        std::stringstream ss;
        ss << f.rdbuf();
        if (!applyJson(*this, ss.str(), true, true))
            std::fprintf(stderr, "vexasim: cannot load state %s\n", state_file.c_str());
    }
    state_generation = gen;
    state_synced = true;
}

void Sim::noteStateWritten(const std::string& path)
{
    if (path != state_file || state_lock_fd < 0)
        return;
    const uint64_t gen = readGeneration(state_lock_fd) + 1;
    if (::pwrite(state_lock_fd, &gen, sizeof gen, 0) == static_cast<ssize_t>(sizeof gen)) {
        state_generation = gen;
        state_synced = true;
    }
}

// The lock belongs to the process (one open file description for all its threads): it is
// taken by the first operation that starts and let go by the last one that ends, so that a
// thread writing the file outside the mutex still holds it for the process.
bool Sim::beginTxn()
{
    ensureInit();
    if (state_file.empty())
        return false;
    if (txn_depth++ == 0) {
        openStateLock();
        state_flocked = false;
        if (state_lock_fd >= 0) {
            int rc;
            do {
                rc = ::flock(state_lock_fd, LOCK_EX);
            } while (rc != 0 && errno == EINTR);
            state_flocked = rc == 0;
        }
    }
    syncStateFile();
    return true;
}

void Sim::endTxn()
{
    if (--txn_depth == 0 && state_flocked) {
        ::flock(state_lock_fd, LOCK_UN);
        state_flocked = false;
    }
}

StateFileTxn::StateFileTxn(Sim& s) : m_sim(s)
{
    m_open = s.beginTxn();
}

StateFileTxn::~StateFileTxn()
{
    if (m_open)
        m_sim.endTxn();
}

} // namespace vexasim::detail
