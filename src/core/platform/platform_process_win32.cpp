// Win32 half of the process queries and the append-only record file.
#include "platform/platform.h"

#include "platform/platform_text_win32.h"

#include <windows.h>

namespace platform {

namespace {


// Owns the handle it is given and closes it in the destructor; copying is deleted so that two
// objects never close the same handle.
class WinAppendFile final : public AppendFile {
public:
    explicit WinAppendFile(HANDLE h) : m_h(h) {}
    ~WinAppendFile() override { CloseHandle(m_h); }
    WinAppendFile(const WinAppendFile&) = delete;
    WinAppendFile& operator=(const WinAppendFile&) = delete;

    // Gives -1 on failure, which keeps it apart from the 0 of an empty file.
    long long size() override
    {
        LARGE_INTEGER s;
        return GetFileSizeEx(m_h, &s) ? static_cast<long long>(s.QuadPart) : -1;
    }

    // The result is shorter than count when the file ends first, and empty when the read fails.
    std::string readAt(long long offset, std::size_t count) override
    {
        std::string out(count, '\0');
        OVERLAPPED ov = {};
        // The 64-bit offset travels in two halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
        ov.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
        ov.OffsetHigh = static_cast<DWORD>((offset >> 32) & 0xFFFFFFFF);
        DWORD got = 0;
        if (count == 0 || !ReadFile(m_h, &out[0], static_cast<DWORD>(count), &got, &ov))
            got = 0;
        out.resize(got);
        return out;
    }

    bool append(const std::string& bytes) override
    {
        LARGE_INTEGER zero = {};
        // readAt moves the position of this synchronous handle although it passes its own offset,
        // so go back to the end first.
        if (!SetFilePointerEx(m_h, zero, nullptr, FILE_END))
            return false;
        DWORD written = 0;
        const BOOL wrote = WriteFile(m_h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        return wrote && written == bytes.size() && FlushFileBuffers(m_h);
    }

private:
    HANDLE m_h;
};

} // namespace

long long currentProcessId()
{
    return static_cast<long long>(GetCurrentProcessId());
}

bool processAlive(long long pid)
{
    if (pid <= 0)
        return false;
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    // Being refused access still proves that a process with this id exists.
    if (!h)
        return GetLastError() == ERROR_ACCESS_DENIED;
    // A process handle becomes signalled when the process ends, so a zero wait that times out
    // means it is still running.
    const bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return alive;
}

// The creation time tells two processes apart when the system reuses an id; 0 means it could not
// be read.
unsigned long long processStartToken(long long pid)
{
    if (pid <= 0)
        return 0;
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h)
        return 0;
    FILETIME created, exited, kernel, user;
    unsigned long long token = 0;
    if (GetProcessTimes(h, &created, &exited, &kernel, &user))
        token = (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    CloseHandle(h);
    return token;
}

std::string loginName()
{
    wchar_t name[257];
    DWORD n = 257;
    if (!GetUserNameW(name, &n) || n == 0)
        return std::string();
    // On success n counts the terminator: "alice" gives 6, and 5 characters are converted.
    return narrowUtf16(name, static_cast<int>(n - 1));
}

std::unique_ptr<AppendFile> openAppendFile(const std::string& path, std::string* error)
{
    std::wstring wpath;
    if (!widenPath(path, wpath)) {
        *error = "not a usable file name";
        return nullptr;
    }
    HANDLE h = CreateFileW(wpath.c_str(), GENERIC_READ | FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = "cannot open the file";
        return nullptr;
    }
    // CreateFileW also opens pipes and devices, which have no stable size or offsets to read back.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        *error = "not a regular file";
        return nullptr;
    }
    return std::make_unique<WinAppendFile>(h);
}

} // namespace platform
