// POSIX console functions of the platform layer: the terminal's echo of standard input and
// broken pipes. Standard C++ and POSIX only.
#include "platform/platform.h"

#include <csignal>

#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace {

// The terminal settings to put back, shared with the signal handler.
struct termios g_saved_termios;
volatile std::sig_atomic_t g_echo_hidden = 0;

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_old_actions[sizeof(kEndSignals) / sizeof(kEndSignals[0])];

// Puts the terminal back, then lets the signal end the process as it would have.
extern "C" void restoreEchoAndReraise(int sig)
{
    if (g_echo_hidden)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    ::sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
}

void restoreSignalActions()
{
    for (std::size_t i = 0; i < sizeof(kEndSignals) / sizeof(kEndSignals[0]); ++i)
        ::sigaction(kEndSignals[i], &g_old_actions[i], nullptr);
}

class TerminalEchoOff final : public HiddenInput {
public:
    TerminalEchoOff() = default;
    ~TerminalEchoOff() override
    {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
        g_echo_hidden = 0;
        restoreSignalActions();
    }
    TerminalEchoOff(const TerminalEchoOff&) = delete;
    TerminalEchoOff& operator=(const TerminalEchoOff&) = delete;
};

} // namespace

bool stdinIsTerminal()
{
    return ::isatty(STDIN_FILENO) == 1;
}

bool stderrIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

std::unique_ptr<HiddenInput> hideStdinEcho()
{
    if (g_echo_hidden || !stdinIsTerminal())
        return nullptr;
    struct termios t;
    if (::tcgetattr(STDIN_FILENO, &t) != 0)
        return nullptr;
    g_saved_termios = t;
    struct sigaction act = {};
    act.sa_handler = restoreEchoAndReraise;
    ::sigemptyset(&act.sa_mask);
    for (std::size_t i = 0; i < sizeof(kEndSignals) / sizeof(kEndSignals[0]); ++i)
        ::sigaction(kEndSignals[i], &act, &g_old_actions[i]);
    g_echo_hidden = 1;
    t.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK | ECHONL);
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &t) != 0) {
        g_echo_hidden = 0;
        restoreSignalActions();
        return nullptr;
    }
    return std::make_unique<TerminalEchoOff>();
}

void ignoreBrokenPipe()
{
    struct sigaction act = {};
    act.sa_handler = SIG_IGN;
    ::sigemptyset(&act.sa_mask);
    ::sigaction(SIGPIPE, &act, nullptr);
}

bool stdoutReaderGone()
{
    struct stat st = {};
    if (::fstat(STDOUT_FILENO, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
        return false;
    // The write end of a pipe without a reader polls as an error.
    struct pollfd p = {STDOUT_FILENO, POLLOUT, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLERR) != 0;
}

} // namespace platform
