/*
 * Starts a program with fork and execve on prepared streams and gathers what it writes until it
 * ends. The constructor sets up pipes and, if asked, a pseudo-terminal; the child then applies the
 * limits and becomes the program. Both waiting methods, waitForError and finish, go through pump,
 * which appends what arrives to one shared m_result. A descriptor of -1 means closed or not in
 * use, and an m_pid that is not positive means nothing to signal or reap.
 */
#include "cli_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace clitest {

std::string cliPath()
{
    return TRV_BINARY_DIR "/src/cli/trv470x-cli";
}

std::string simPath()
{
    return TRV_BINARY_DIR "/sim/libvexasim.so";
}

namespace {

// Takes fd by reference, so the member itself becomes -1 at end of input and pump leaves that
// stream out from then on. EINTR and EAGAIN keep it open for the next round.
void readSome(int& fd, QByteArray& into)
{
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
        into.append(buf, int(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace

Process::Process(const Spawn& spawn)
{
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    // Close-on-exec keeps the pipe ends out of the new program; the copies dup2 makes on 1 and 2
    // lose the flag and stay open.
    if (::pipe2(err_pipe, O_CLOEXEC) != 0)
        return;
    if ((spawn.stdout_path.empty() || spawn.stdout_reader_gone) && ::pipe2(out_pipe, O_CLOEXEC) != 0)
        return;
    std::string tty_name;
    if (spawn.stdin_terminal) {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        tty_name = ::ptsname(m_master);
        // The parent keeps the slave side open too, so terminalEchoes can still ask for the
        // settings after the program has ended.
        m_slave = ::open(tty_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    if (spawn.stdout_reader_gone) {
        ::close(out_pipe[0]);
        out_pipe[0] = -1;
    }

    std::vector<std::string> argv_s{cliPath()};
    argv_s.insert(argv_s.end(), spawn.args.begin(), spawn.args.end());
    // These pointers lead into argv_s, which must not grow or go away before execve.
    std::vector<char*> argv;
    for (std::string& a : argv_s)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e)
        env_s.emplace_back(*e);
    env_s.insert(env_s.end(), spawn.env.begin(), spawn.env.end());
    std::vector<char*> envp;
    for (std::string& e : env_s)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    m_pid = ::fork();
    if (m_pid == 0) {
        if (spawn.stdin_terminal) {
            ::setsid();
            const int tty = ::open(tty_name.c_str(), O_RDWR);  // becomes the controlling terminal
            ::dup2(tty, 0);
        } else {
            const int in = ::open(spawn.stdin_path.c_str(), O_RDONLY);
            ::dup2(in, 0);
        }
        if (!spawn.stdout_path.empty() && !spawn.stdout_reader_gone)
            ::dup2(::open(spawn.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        else
            ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        if (!spawn.cwd.empty() && ::chdir(spawn.cwd.c_str()) != 0)
            ::_exit(125);
        if (spawn.address_space) {
            const struct rlimit rl = {spawn.address_space, spawn.address_space};
            ::setrlimit(RLIMIT_AS, &rl);
        }
        // With the signal ignored, which execve preserves, a write past the limit fails with an
        // error instead of ending the program.
        if (spawn.file_size) {
            ::signal(SIGXFSZ, SIG_IGN);
            const struct rlimit rl = {spawn.file_size, spawn.file_size};
            ::setrlimit(RLIMIT_FSIZE, &rl);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(err_pipe[1]);
    m_err = err_pipe[0];
    if (out_pipe[1] >= 0)
        ::close(out_pipe[1]);
    m_out = out_pipe[0];
}

Process::~Process()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    for (int fd : {m_out, m_err, m_master, m_slave}) {
        if (fd >= 0)
            ::close(fd);
    }
}

void Process::pump(int timeout_ms)
{
    struct pollfd fds[3];
    int* owners[3];
    QByteArray* sinks[3];
    int n = 0;
    auto add = [&](int& fd, QByteArray& sink) {
        if (fd < 0)
            return;
        fds[n] = {fd, POLLIN, 0};
        owners[n] = &fd;
        sinks[n] = &sink;
        ++n;
    };
    add(m_out, m_result.out);
    add(m_err, m_result.err);
    add(m_master, m_result.terminal);
    if (n == 0 || ::poll(fds, nfds_t(n), timeout_ms) <= 0)
        return;
    for (int i = 0; i < n; ++i) {
        // A hang-up counts as well, since only the read that then returns 0 closes the stream.
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
            readSome(*owners[i], *sinks[i]);
    }
}

bool Process::waitForError(const QByteArray& text, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!m_result.err.contains(text)) {
        if (std::chrono::steady_clock::now() > end || m_err < 0)
            return false;
        pump(50);
    }
    return true;
}

void Process::type(const QByteArray& text)
{
    if (m_master >= 0)
        (void)!::write(m_master, text.constData(), size_t(text.size()));
}

void Process::signal(int sig)
{
    if (m_pid > 0)
        ::kill(m_pid, sig);
}

bool Process::terminalEchoes() const
{
    struct termios t;
    return m_slave >= 0 && ::tcgetattr(m_slave, &t) == 0 && (t.c_lflag & ECHO) != 0;
}

Result Process::finish(int seconds)
{
    if (m_pid <= 0)
        return m_result;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int wstatus = 0;
    for (;;) {
        // Reading between the checks keeps a program with much output from blocking on a full pipe
        // and never ending.
        pump(20);
        const pid_t r = ::waitpid(m_pid, &wstatus, WNOHANG);
        if (r == m_pid)
            break;
        if (std::chrono::steady_clock::now() > end) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &wstatus, 0);
            break;
        }
    }
    // The process is reaped, so its number may be reused; -1 keeps the destructor and signal away
    // from it.
    m_pid = -1;
    // What is still in the pipes (the terminal is read while it has something).
    for (int i = 0; i < 20 && (m_out >= 0 || m_err >= 0); ++i)
        pump(50);
    if (m_master >= 0)
        pump(50);
    m_result.exited = WIFEXITED(wstatus);
    // Exit status 2 gives exited true and 2; an end by SIGINT gives exited false and also 2, so
    // read both fields.
    m_result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : WTERMSIG(wstatus);
    return m_result;
}

Result run(const Spawn& spawn)
{
    Process p(spawn);
    return p.finish();
}

} // namespace clitest
