// Win32 console functions of the platform layer: the console's echo of standard input.
// Standard C++ and <windows.h> only.
#include "platform/platform.h"

#include <windows.h>

namespace platform {

namespace {

class ConsoleEchoOff final : public HiddenInput {
public:
    ConsoleEchoOff(HANDLE input, DWORD mode) : m_input(input), m_mode(mode) {}
    ~ConsoleEchoOff() override { SetConsoleMode(m_input, m_mode); }
    ConsoleEchoOff(const ConsoleEchoOff&) = delete;
    ConsoleEchoOff& operator=(const ConsoleEchoOff&) = delete;

private:
    HANDLE m_input;
    DWORD m_mode;
};

} // namespace

bool stdinIsTerminal()
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool stderrIsTerminal()
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::unique_ptr<HiddenInput> hideStdinEcho()
{
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(input, &mode))
        return nullptr;
    if (!SetConsoleMode(input, mode & ~DWORD(ENABLE_ECHO_INPUT)))
        return nullptr;
    return std::make_unique<ConsoleEchoOff>(input, mode);
}

void ignoreBrokenPipe() {}

bool stdoutReaderGone()
{
    // A write to a pipe whose reader has closed it fails with ERROR_NO_DATA.
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == INVALID_HANDLE_VALUE || GetFileType(out) != FILE_TYPE_PIPE)
        return false;
    DWORD written = 0;
    return !WriteFile(out, "", 0, &written, nullptr) && GetLastError() == ERROR_NO_DATA;
}

} // namespace platform
