// Win32 half of the platform layer: named mutexes, ShellExecute, CreateProcess without a
// console window, and the hidden "tmp.bat" self-deletion batch. Standard C++ and <windows.h> only.
#include "platform/platform.h"

#include "platform/platform_text_win32.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdint>

namespace platform {

namespace {

// The named mutex exists as long as a handle to it is open, so the claim lasts as long as this
// object.
class MutexClaim final : public NameClaim {
public:
    explicit MutexClaim(HANDLE handle) : m_handle(handle) {}
    ~MutexClaim() override { CloseHandle(m_handle); }
    MutexClaim(const MutexClaim&) = delete;
    MutexClaim& operator=(const MutexClaim&) = delete;

private:
    HANDLE m_handle;
};


// UTF-16 to the system code page; false when a character has no exact counterpart there.
bool toCodePage(const std::wstring& text, std::string& out)
{
    out.clear();
    if (text.empty())
        return true;
    // Without best-fit mapping a character is never swapped for a similar one; it becomes the
    // default character and sets used_default, which is treated as failure.
    BOOL used_default = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, &used_default);
    if (n <= 0 || used_default)
        return false;
    out.resize(static_cast<std::size_t>(n));
    used_default = FALSE;
    const int m = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()), &out[0], n,
                                      nullptr, &used_default);
    return m == n && !used_default;
}

std::wstring backslashed(std::wstring path)
{
    for (wchar_t& c : path) {
        if (c == L'/')
            c = L'\\';
    }
    return path;
}

// One argument quoted so that CommandLineToArgvW and the C runtime read it back unchanged.
void appendQuotedArg(std::wstring& cmd, const std::wstring& arg)
{
    // Text without blanks or quotes needs no quoting, and its backslashes are literal. An empty
    // argument must go on to the quoted form, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        cmd += arg;
        return;
    }
    cmd += L'"';
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            // These backslashes stand before the closing quote, so they are doubled to keep it a
            // delimiter: a path ending in one backslash ends in two.
            cmd.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            // Each backslash before a quote is doubled and one more escapes the quote itself: one
            // backslash and a quote become three backslashes and a quote.
            cmd.append(backslashes * 2 + 1, L'\\');
            cmd += L'"';
        } else {
            // Backslashes before any other character are literal and stay single.
            cmd.append(backslashes, L'\\');
            cmd += arg[i];
        }
    }
    cmd += L'"';
}

// Starts the command line without a console window and waits for the process to end.
bool runCommandLine(std::wstring cmd)
{
    STARTUPINFOW si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    ZeroMemory(&pi, sizeof pi);
    if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
        return false;
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

bool existsPath(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool isFolder(const std::wstring& path)
{
    const DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Accepts a drive path such as C:\x or a path with two leading backslashes. C:x and \x depend on
// the current folder or drive and are refused. Slashes must already be backslashes.
bool isAbsolute(const std::wstring& path)
{
    if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\')
        return true;
    return path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\';
}

// Text for a batch file line: a percent sign stays literal only when doubled.
std::wstring batchLiteral(const std::wstring& text)
{
    std::wstring out;
    for (wchar_t c : text) {
        out += c;
        if (c == L'%')
            out += L'%';
    }
    return out;
}

// Replaces an existing file. The handle shares nothing, so it has to be closed before another
// program can open the file.
bool writeFile(const std::wstring& path, const std::string& bytes)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
    return ok && written == bytes.size();
}

} // namespace

std::unique_ptr<NameClaim> claimName(const std::string& name)
{
    if (name.empty())
        return nullptr;
    std::wstring wname;
    if (!widenUtf8(name, wname))
        return nullptr;
    // A backslash in a mutex name separates a namespace prefix from the rest, so it is replaced
    // and the name stays plain text: a\b becomes a/b.
    for (wchar_t& c : wname) {
        if (c == L'\\')
            c = L'/';
    }
    HANDLE h = CreateMutexW(nullptr, TRUE, wname.c_str());
    if (!h)
        return nullptr;
    // CreateMutexW also succeeds when the mutex exists and then returns a handle to it. Only the
    // last error tells the cases apart, so it is read before any other call.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(h);
        return nullptr;
    }
    return std::make_unique<MutexClaim>(h);
}

bool appendSynced(const std::string& path, const std::string& bytes)
{
    std::wstring wpath;
    if (!widenUtf8(path, wpath))
        return false;
    // With append access alone, each write lands at the end of the file. Other programs may read
    // meanwhile, but a second writer cannot open it.
    HANDLE h = CreateFileW(wpath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const BOOL wrote = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    const BOOL flushed = FlushFileBuffers(h);
    CloseHandle(h);
    return wrote && flushed && written == bytes.size();
}

bool shellOpen(const std::string& path)
{
    std::wstring wpath;
    if (path.empty() || !widenUtf8(path, wpath))
        return false;
    const HINSTANCE rc = ShellExecuteW(nullptr, L"open", wpath.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecuteW returns a number dressed as a handle; values up to 32 are errors.
    return reinterpret_cast<INT_PTR>(rc) > 32;
}

bool hasDocumentOpener(const std::string&)
{
    return true;
}

bool runProcessNoWindow(const std::vector<std::string>& argv)
{
    if (argv.empty() || argv[0].empty())
        return false;
    std::wstring cmd;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        std::wstring warg;
        // An argument that is not valid UTF-8 stops the call before anything is started.
        if (!widenUtf8(argv[i], warg))
            return false;
        if (i > 0)
            cmd += L' ';
        appendQuotedArg(cmd, warg);
    }
    return runCommandLine(cmd);
}

bool showInFileManager(const std::string& path)
{
    std::wstring wpath;
    if (path.empty() || !widenUtf8(path, wpath))
        return false;
    wpath = backslashed(wpath);
    // Explorer reads its switch itself: /select,"<path>". A Windows path cannot hold a quote,
    // so refusing one keeps the path a single, closed argument.
    if (wpath.find(L'"') != std::wstring::npos)
        return false;
    return runCommandLine(L"explorer.exe /select,\"" + wpath + L"\"");
}

// Checks the target, writes a batch file beside it and starts that hidden. True means only that
// the batch was started; the deletion goes on after this call returns.
bool startSelfDeletion(const std::string& target, bool folder_mode, const std::vector<std::string>& folder_markers)
{
    std::wstring t;
    if (!widenUtf8(target, t))
        return false;
    t = backslashed(t);
    while (t.size() > 3 && t.back() == L'\\')
        t.pop_back();
    if (!isAbsolute(t) || t.find(L'"') != std::wstring::npos || !existsPath(t))
        return false;
    if (folder_mode) {
        if (!isFolder(t))
            return false;
        bool marked = false;
        for (const std::string& m : folder_markers) {
            std::wstring wm;
            // A folder is deleted only if it holds at least one marker, so an empty list refuses
            // it. An empty marker is skipped because it would test the folder itself and match
            // every time.
            if (!m.empty() && widenUtf8(m, wm) && existsPath(t + L"\\" + backslashed(wm)))
                marked = true;
        }
        if (!marked)
            return false;
    } else if (isFolder(t)) {
        return false;
    }

    const std::size_t slash = t.rfind(L'\\');
    if (slash == std::wstring::npos)
        return false;
    // The batch lies in the parent folder, so removing the target does not remove the running
    // script: C:\app\tool gives C:\app\tmp.bat.
    const std::wstring bat = t.substr(0, slash) + L"\\tmp.bat";

    const wchar_t* const nl = L"\r\n";
    std::wstring text;
    text += L"@echo off";
    text += nl;
    // The quotes belong to the value, so each %path% below expands to one quoted argument even
    // with spaces. It is set before the loop because cmd expands the whole bracketed block when it
    // reads it.
    text += L"set path=\"" + batchLiteral(t) + L"\"";
    text += nl;
    text += L"echo Wscript.sleep 100 > t.vbs";
    text += nl;
    // A running program's file cannot be deleted, so the batch tries up to 200 times, with a 100
    // ms script pause after a failed try.
    text += L"for /l %%i in (1,1,200) do (";
    text += nl;
    text += L"    if exist %path% (";
    text += nl;
    text += folder_mode ? L"        rmdir /S /Q %path%" : L"        del %path%";
    text += nl;
    text += L"        if exist %path% call t.vbs";
    text += nl;
    text += L"    )";
    text += nl;
    text += L")";
    text += nl;
    text += L"del t.vbs";
    text += nl;
    text += L"del \"" + batchLiteral(bat) + L"\"";
    text += nl;
    text += L"exit";
    text += nl;

    std::string bytes;
    // A path the code page cannot hold exactly ends here, before any file is written; otherwise
    // the batch could name a different target.
    if (!toCodePage(text, bytes) || !writeFile(bat, bytes))
        return false;
    const HINSTANCE rc = ShellExecuteW(nullptr, L"open", bat.c_str(), nullptr, nullptr, SW_HIDE);
    if (reinterpret_cast<INT_PTR>(rc) <= 32) {
        // The batch normally deletes itself at its end; as it never ran, it is removed here.
        DeleteFileW(bat.c_str());
        return false;
    }
    return true;
}

} // namespace platform
