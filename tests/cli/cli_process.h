// Runs trv470x-cli as a whole program with chosen standard streams, environment and limits, as a
// shell, a pipe, a full disk or a terminal would run it.
#pragma once

#include <QByteArray>

#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

namespace clitest {

// Path of the built program and of the simulated programmer.
std::string cliPath();
std::string simPath();

struct Spawn {
    std::vector<std::string> args;   // after the program name; bytes as they are
    std::vector<std::string> env;    // "NAME=value" added to the test's environment
    std::string cwd;                 // empty: the test's
    std::string stdin_path = "/dev/null";
    bool stdin_terminal = false;     // standard input is a new terminal (pseudo-terminal)
    std::string stdout_path;         // empty: captured through a pipe
    bool stdout_reader_gone = false; // standard output is a pipe nobody reads any more
    rlim_t address_space = 0;        // RLIMIT_AS in bytes, 0: none
    rlim_t file_size = 0;            // RLIMIT_FSIZE in bytes, 0: none (SIGXFSZ is ignored)
};

struct Result {
    bool exited = false;  // false: ended by a signal (or killed after the time limit)
    int status = -1;      // exit status, or the signal number
    QByteArray out;       // standard output (when captured)
    QByteArray err;       // standard error
    QByteArray terminal;  // what the terminal showed (echo), with stdin_terminal
};

// One running program. With stdin_terminal the test can answer on the terminal.
class Process {
public:
    explicit Process(const Spawn& spawn);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Reads standard error until it holds `text`; false when it does not within `seconds`.
    bool waitForError(const QByteArray& text, int seconds = 20);
    // Types `text` on the terminal.
    void type(const QByteArray& text);
    void signal(int sig);
    // Whether the terminal echoes typed text now (only with stdin_terminal).
    bool terminalEchoes() const;
    // Waits for the end (killing the program after `seconds`) and collects the output.
    Result finish(int seconds = 30);

private:
    void pump(int timeout_ms);

    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    int m_master = -1;
    int m_slave = -1;
    Result m_result;
};

// Runs to the end without interaction.
Result run(const Spawn& spawn);

} // namespace clitest
