// Win32: the user's runtime folder, exclusive lock files (LockFileEx), and claims every user sees
// (mutexes in the Global namespace).
// Standard C++ and <windows.h> only.
#include "platform/platform.h"

#include "platform/platform_text_win32.h"

#include <windows.h>

namespace platform {

namespace {

// Supplies the user's temporary folder, creates folder chains and holds exclusive locks on files
// without waiting for them. Paths come in as narrow strings and are widened before any system
// call. A successful lock passes its handle to an object that keeps the lock until it is
// destroyed, and the file stays on disk afterwards.
class LockedFile final : public NameClaim {
public:
    explicit LockedFile(HANDLE handle) : m_handle(handle) {}
    ~LockedFile() override { CloseHandle(m_handle); }  // closing the handle drops the lock
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

private:
    HANDLE m_handle;
};


class GlobalMutex final : public NameClaim {
public:
    explicit GlobalMutex(HANDLE handle) : m_handle(handle) {}
    ~GlobalMutex() override { CloseHandle(m_handle); }  // the mutex goes with its last handle
    GlobalMutex(const GlobalMutex&) = delete;
    GlobalMutex& operator=(const GlobalMutex&) = delete;

private:
    HANDLE m_handle;
};

bool isFolder(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

} // namespace

std::string userRuntimeFolder()
{
    wchar_t buffer[MAX_PATH + 2];
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    // With too small a buffer the call returns the size it needs, so a larger n means the buffer
    // holds no path.
    if (n == 0 || n > MAX_PATH + 1)
        return {};
    std::wstring folder(buffer, n);
    // The system's answer ends in a backslash; without it callers can add their own separator.
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    return narrowUtf16(folder.data(), static_cast<int>(folder.size()));
}

bool makeUserFolders(const std::string& path)
{
    std::wstring wpath;
    if (!widenPath(path, wpath))
        return false;
    // "C:\a\b" yields "C:" at 2, which is skipped, then "C:\a" at 4 and the whole path at 6.
    for (std::size_t at = 1; at <= wpath.size(); ++at) {
        if (at < wpath.size() && wpath[at] != L'\\' && wpath[at] != L'/')
            continue;
        const std::wstring part = wpath.substr(0, at);
        if (part.size() <= 3 && part.find(L':') != std::wstring::npos)
            continue;  // a drive ("C:" or "C:\")
        // ERROR_ALREADY_EXISTS covers a folder that another process made after the isFolder test.
        if (!isFolder(part) && !CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    // That error also arises for a plain file of the same name, hence the last test.
    return isFolder(wpath);
}

std::unique_ptr<NameClaim> lockFileExclusive(const std::string& path, bool* held_elsewhere, std::string* error)
{
    if (held_elsewhere)
        *held_elsewhere = false;
    std::wstring wpath;
    if (!widenPath(path, wpath)) {
        if (error)
            *error = "no lock file name";
        return nullptr;
    }
    // Sharing reads and writes lets a second process get past the open, so that a conflict shows
    // up at LockFileEx as "held elsewhere".
    HANDLE h = CreateFileW(wpath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (error)
            *error = "cannot open the lock file " + path;
        return nullptr;
    }
    // Offset zero with both length halves at their maximum covers any content, and an empty file
    // can be locked as well.
    OVERLAPPED whole{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
        // Read before CloseHandle, which may replace the error code.
        const DWORD e = GetLastError();
        CloseHandle(h);
        if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING) {
            if (held_elsewhere)
                *held_elsewhere = true;
            if (error)
                *error = "held elsewhere";
        } else if (error) {
            *error = "cannot lock " + path;
        }
        return nullptr;
    }
    return std::make_unique<LockedFile>(h);
}

std::string machineLockFolder(std::string* error)
{
    if (error)
        *error = "claims are named mutexes here, not files";
    return {};
}

std::unique_ptr<NameClaim> claimMachineWide(const std::string& key, bool* held_elsewhere, std::string* error)
{
    if (held_elsewhere)
        *held_elsewhere = false;
    std::wstring wkey;
    if (key.empty() || key.find_first_of("/\\") != std::string::npos || !widenPath(key, wkey)) {
        if (error)
            *error = "no plain name for the claim";
        return nullptr;
    }
    // Seen from every session of every user; the claim is the mutex's existence, not its
    // ownership, so that a second claim in this process (even on the same thread) is refused.
    const std::wstring name = L"Global\\trv470x-download-tool/" + wkey;
    HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
    const DWORD e = GetLastError();
    if (h && e != ERROR_ALREADY_EXISTS)
        return std::make_unique<GlobalMutex>(h);
    if (h)
        CloseHandle(h);
    if (h || e == ERROR_ACCESS_DENIED) {
        // Made by another process; one of another user's may not even be opened.
        if (held_elsewhere)
            *held_elsewhere = true;
        if (error)
            *error = "held elsewhere";
    } else if (error) {
        *error = "cannot make the mutex for " + key;
    }
    return nullptr;
}

} // namespace platform
