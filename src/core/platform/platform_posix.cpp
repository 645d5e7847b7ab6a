// POSIX half of the platform layer: flock claims, detached starts through fork/exec, a shell
// script for the self-deletion. No path or name is ever handed to a shell as command text.
#include "platform/platform.h"
#include "platform/platform_fd_posix.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// Claims names through lock files, starts other programs, opens or shows files on the desktop,
// appends synced data and arranges the deletion of a file or folder after this process ends.
// Programs are started in two ways: spawnDetached leaves them running on their own, while
// runAndWait and runAndRead wait for the result. The desktop functions build on these and pass
// paths as separate arguments. For the deletion, a script is written beside the target and started
// detached with this process's id, so that it can wait for the end.
extern char** environ;

namespace platform {

namespace {

// ---- name claims --------------------------------------------------------------------------

std::uint64_t fnv1a64(const std::string& s)
{
    // Each byte is xored in before the multiplication, which wraps modulo 2^64. The result is the
    // same in every process, as a shared lock name requires.
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// The readable part helps people and the hash tells names apart: "a/b" and "a_b" both read "a_b"
// but hash differently. The readable part stops at 40 characters, while the hash covers the whole
// name.
std::string lockFileName(const std::string& name)
{
    std::string readable;
    for (unsigned char c : name) {
        if (readable.size() >= 40)
            break;
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
        readable += plain ? static_cast<char>(c) : '_';
    }
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a64(name)));
    return "trv470x-claim-" + readable + "-" + hash + ".lock";
}

// ---- starting processes -------------------------------------------------------------------

std::vector<char*> argvPointers(const std::vector<std::string>& argv)
{
    // The pointers borrow from argv, which must stay alive and unchanged until the program has
    // been started. The closing null is what exec uses to find the end.
    std::vector<char*> ptrs;
    ptrs.reserve(argv.size() + 1);
    for (const std::string& a : argv)
        ptrs.push_back(const_cast<char*>(a.c_str()));
    ptrs.push_back(nullptr);
    return ptrs;
}

// Starts argv detached from this process (own session, not our child, stdio on /dev/null).
// True when the program was executed.
bool spawnDetached(const std::vector<std::string>& argv)
{
    if (argv.empty() || argv[0].empty())
        return false;
    // Built before the fork, since allocating memory in the child is not async-signal-safe.
    std::vector<char*> args = argvPointers(argv);
    // Reports whether exec worked. Both ends close on exec, so success reads as end of file, and a
    // failure sends errno through the pipe.
    int err_pipe[2];
    if (::pipe2(err_pipe, O_CLOEXEC) != 0)
        return false;
    const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);

    const pid_t child = ::fork();
    if (child < 0) {
        ::close(err_pipe[0]);
        ::close(err_pipe[1]);
        if (devnull >= 0)
            ::close(devnull);
        return false;
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        ::setsid();
        // The second fork lets the middle process exit at once, which leaves the program to be
        // adopted by the system. As it does not lead the session, it cannot pick up a controlling
        // terminal by opening one.
        const pid_t grandchild = ::fork();
        if (grandchild != 0) {
            if (grandchild < 0) {
                const int e = errno;
                (void)!::write(err_pipe[1], &e, sizeof e);
            }
            ::_exit(0);
        }
        // The copies made by dup2 lack the close-on-exec flag, so they survive into the program.
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        // A blocked signal mask is inherited through exec; clearing it lets the program receive
        // its signals normally.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execvp(args[0], args.data());
        const int e = errno;
        (void)!::write(err_pipe[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(err_pipe[1]);
    if (devnull >= 0)
        ::close(devnull);
    // Collects the middle process, which would otherwise stay as a zombie. It exits right after
    // its fork, so this wait is short.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int e = 0;
    // Blocks until exec has succeeded or failed. The parent closed its own write end above; with
    // that open, end of file would never come.
    ssize_t n;
    do {
        n = ::read(err_pipe[0], &e, sizeof e);
    } while (n < 0 && errno == EINTR);
    ::close(err_pipe[0]);
    return n == 0;
}

// Runs argv as our child with stdin on /dev/null (with `quiet` also stdout and stderr) and waits. Returns the exit status (128 + the
// signal number for a process killed by a signal), or -1 when it could not be started.
int runAndWait(const std::vector<std::string>& argv, bool quiet = false)
{
    if (argv.empty() || argv[0].empty())
        return -1;
    std::vector<char*> args = argvPointers(argv);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // A process killed by SIGKILL (9) gives 137. Both forms are non-negative, so -1 stays free for
    // a failed start.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// Runs argv as our child (stdin and stderr on /dev/null) and returns what it wrote to standard
// output (at most `limit` bytes), or nothing when it could not be started or did not exit 0.
std::optional<std::string> runAndRead(const std::vector<std::string>& argv, std::size_t limit = 4096)
{
    if (argv.empty() || argv[0].empty())
        return std::nullopt;
    std::vector<char*> args = argvPointers(argv);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return std::nullopt;
    }
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copy on descriptor 1 stays open across exec, while both original pipe ends close there.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    std::string text;
    char buf[512];
    // Reads to the end even when the limit is reached, because a child facing a full pipe would
    // block and the wait below would never finish.
    for (;;) {
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // With 4000 bytes held and a limit of 4096, a block of 512 adds only 96.
        if (text.size() < limit)
            text.append(buf, std::min<std::size_t>(std::size_t(n), limit - text.size()));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

std::string trimmed(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

bool exists(const std::string& path)
{
    // lstat also counts a symbolic link whose target is gone.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool isExecutableFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A path that execvp/xdg-open cannot mistake for a PATH lookup or an option.
std::string explicitPath(const std::string& path)
{
    // "-x" becomes "./-x", and "tool" becomes "./tool". Absolute and empty paths stay as they are.
    if (path.empty() || path[0] == '/')
        return path;
    return "./" + path;
}

std::string parentFolder(const std::string& path)
{
    // "/a/b/" gives "/a", "/b" gives "/" and a bare "b" gives ".".
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const std::size_t slash = p.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return p.substr(0, slash);
}

std::string percentEncode(const std::string& path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Works on bytes, so a space becomes %20 and a two-byte UTF-8 letter becomes two escapes.
    // Slashes stay, which keeps the path's structure. The unsigned type keeps the table index
    // below 16.
    for (unsigned char c : path) {
        const bool keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Single-quoted shell word: the text stays literal whatever it holds.
std::string shellQuote(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        // A quote cannot be escaped inside single quotes, so the word is closed, an escaped quote
        // added and the word reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += "'";
    return out;
}

std::string deletionScript(const std::string& target, bool folder_mode, const std::vector<std::string>& markers)
{
    // Two markers give "[ -e 't/a' ] || [ -e 't/b' ]". In folder mode the list must not be empty,
    // or the braces below would hold no command; startSelfDeletion refuses that case first.
    std::string marker_test;
    for (const std::string& m : markers) {
        if (!marker_test.empty())
            marker_test += " || ";
        marker_test += "[ -e " + shellQuote(target + "/" + m) + " ]";
    }
    std::string s;
    s += "#!/bin/sh\n";
    s += "# Removes the previous version of the download tool once it has ended, then itself.\n";
    s += "target=" + shellQuote(target) + "\n";
    s += "tool_pid=\"$1\"\n";
    s += "i=0\n";
    // At most 200 rounds with a pause of 0.1 seconds, so the script gives up after roughly 20
    // seconds.
    s += "while [ \"$i\" -lt 200 ]; do\n";
    // -e follows links and is false for a dangling one, so -L is needed to notice it.
    s += "    if [ ! -e \"$target\" ] && [ ! -L \"$target\" ]; then\n";
    s += "        break\n";
    s += "    fi\n";
    // Signal 0 only tests whether the process exists; nothing is deleted while the tool still
    // runs.
    s += "    if ! kill -0 \"$tool_pid\" 2>/dev/null; then\n";
    if (folder_mode) {
        // The markers are tested again right before deleting, as the folder may have been replaced
        // since the start. A link or an unmarked folder ends the loop untouched.
        s += "        if [ ! -L \"$target\" ] && { " + marker_test + "; }; then\n";
        s += "            rm -rf -- \"$target\"\n";
        s += "        else\n";
        s += "            break\n";
        s += "        fi\n";
    } else {
        s += "        rm -f -- \"$target\"\n";
    }
    s += "    fi\n";
    s += "    if [ -e \"$target\" ] || [ -L \"$target\" ]; then\n";
    s += "        sleep 0.1\n";
    s += "    fi\n";
    s += "    i=$((i + 1))\n";
    s += "done\n";
    s += "rm -f -- \"$0\"\n";
    return s;
}

} // namespace

std::unique_ptr<NameClaim> claimName(const std::string& name)
{
    if (name.empty())
        return nullptr;
    const std::string folder = userRuntimeFolder();
    if (folder.empty())
        return nullptr;
    // With no outputs passed, the caller gets null both for a name held elsewhere and for a failed
    // lock.
    return lockFileExclusive(folder + "/" + lockFileName(name), nullptr, nullptr);
}

bool shellOpen(const std::string& path)
{
    if (path.empty())
        return false;
    const std::string p = explicitPath(path);
    // Executable files run directly and the rest go to xdg-open, where true means that the opener
    // started, not that it could show the document.
    if (isExecutableFile(p))
        return spawnDetached({p});
    if (!exists(p))
        return false;
    return spawnDetached({"xdg-open", p});
}

bool hasDocumentOpener(const std::string& path)
{
    if (path.empty() || !exists(explicitPath(path)))
        return false;
    // The file is first mapped to a type such as text/plain, then the type to its default
    // application. An empty answer at either step means no opener.
    const std::optional<std::string> type = runAndRead({"xdg-mime", "query", "filetype", explicitPath(path)});
    if (!type || trimmed(*type).empty())
        return false;
    const std::optional<std::string> app = runAndRead({"xdg-mime", "query", "default", trimmed(*type)});
    return app && !trimmed(*app).empty();
}

bool runProcessNoWindow(const std::vector<std::string>& argv)
{
    // Only the start counts: a program that exits with 3 still gives true.
    return runAndWait(argv) >= 0;
}

bool appendSynced(const std::string& path, const std::string& bytes)
{
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    const bool ok = writeAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    // close stands first so that the descriptor is released even when the write or sync failed.
    return ::close(fd) == 0 && ok;
}

bool showInFileManager(const std::string& path)
{
    if (path.empty())
        return false;
    const std::string p = explicitPath(path);
    std::string abs = p;
    if (abs[0] != '/') {
        char cwd[4096];
        if (!::getcwd(cwd, sizeof cwd))
            return false;
        // Drops the "./" that explicitPath added: "a.txt" in "/w" becomes "/w/a.txt".
        abs = std::string(cwd) + "/" + p.substr(2);
    }
    // Waiting for the reply, for at most 2000 ms, makes a missing file manager show as a nonzero
    // status. The encoding also turns commas into %2C, which matters because dbus-send splits
    // arrays at commas.
    const int rc = runAndWait({"dbus-send", "--session", "--print-reply", "--reply-timeout=2000",
                               "--dest=org.freedesktop.FileManager1", "--type=method_call",
                               "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                               "array:string:file://" + percentEncode(abs), "string:"},
                              true);
    if (rc == 0)
        return true;
    return spawnDetached({"xdg-open", parentFolder(abs)});
}

bool startSelfDeletion(const std::string& target, bool folder_mode, const std::vector<std::string>& folder_markers)
{
    if (target.size() < 2 || target[0] != '/')
        return false;
    // With a trailing slash lstat would follow a symbolic link instead of looking at the link
    // itself.
    std::string t = target;
    while (t.size() > 1 && t.back() == '/')
        t.pop_back();
    struct stat st {};
    if (::lstat(t.c_str(), &st) != 0)
        return false;
    if (folder_mode) {
        if (!S_ISDIR(st.st_mode))
            return false;
        // One marker present in the folder is enough; without any the deletion is refused.
        bool marked = false;
        for (const std::string& m : folder_markers)
            marked = marked || (!m.empty() && exists(t + "/" + m));
        if (!marked)
            return false;
    } else if (S_ISDIR(st.st_mode)) {
        return false;
    }

    // Placed beside the target, so that removing a target folder does not take the script with it.
    std::string script_path = parentFolder(t) + "/tmp_XXXXXX.sh";
    std::vector<char> templ(script_path.begin(), script_path.end());
    templ.push_back('\0');
    // 3 is the length of ".sh", which must stay behind the replaced X characters. The call writes
    // the final name into the buffer.
    const int fd = ::mkostemps(templ.data(), 3, O_CLOEXEC);
    if (fd < 0)
        return false;
    script_path = templ.data();
    const std::string text = deletionScript(t, folder_mode, folder_markers);
    const bool written = writeAll(fd, text.data(), text.size());
    ::close(fd);
    // The process id becomes the script's $1. If the start fails, no script will run to remove
    // itself, so it is unlinked here.
    if (!written || !spawnDetached({"/bin/sh", script_path, std::to_string(::getpid())})) {
        ::unlink(script_path.c_str());
        return false;
    }
    return true;
}

} // namespace platform
