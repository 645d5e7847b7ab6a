// Win32: opening input files that must be regular (disk) files, and owner-only access lists.
// Standard C++, the C runtime and <windows.h> only.
#include "platform/platform.h"

#include "platform/platform_text_win32.h"

#include <windows.h>
#include <aclapi.h>

#include <fcntl.h>
#include <io.h>

#include <vector>

namespace platform {

namespace {


} // namespace

// Opens disk files for reading and cuts the access list of an open file down to one user. Both
// functions deal in C runtime descriptors: the opener returns one that the caller must close, or
// -1, and the restriction borrows the Windows handle behind a descriptor without closing it. They
// share no state and can be called in any order.
int openRegularFileForReading(const std::string& path, bool* not_regular)
{
    if (not_regular)
        *not_regular = false;
    std::wstring wpath;
    if (!widenPath(path, wpath))
        return -1;
    // A folder is caught here because _wopen just fails on one, and that failure would leave
    // not_regular false.
    const DWORD attributes = GetFileAttributesW(wpath.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (not_regular)
            *not_regular = true;
        return -1;
    }
    // Binary mode keeps CR LF pairs and Ctrl-Z bytes as they are in the file.
    const int fd = _wopen(wpath.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0)
        return -1;
    // Console, NUL, serial ports and named pipes are not disk files.
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK) {
        if (not_regular)
            *not_regular = true;
        // This also closes h, which belongs to the descriptor.
        _close(fd);
        return -1;
    }
    return fd;
}

bool restrictToOwner(int fd)
{
    const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (file == INVALID_HANDLE_VALUE)
        return false;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    DWORD size = 0;
    // The call without a buffer only fetches the size, as a SID varies in length.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size ? size : 1);
    const BOOL have_user = size && GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    if (!have_user)
        return false;
    // The SID lies inside `user`, so that buffer must outlive the building of the list.
    const PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    EXPLICIT_ACCESSW access = {};
    access.grfAccessPermissions = GENERIC_ALL;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid);
    PACL acl = nullptr;
    if (SetEntriesInAclW(1, &access, nullptr, &acl) != ERROR_SUCCESS)
        return false;
    // Protected: the folder's inherited entries no longer apply.
    const DWORD rc = SetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                     nullptr, nullptr, acl, nullptr);
    LocalFree(acl);
    return rc == ERROR_SUCCESS;
}

bool fileIdentity(const std::string& path, FileIdentity* out)
{
    std::wstring wpath;
    if (path.empty() || !widenPath(path, wpath))
        return false;
    // Opened for no access at all: only the file's identity is asked, and any other process may
    // go on reading, writing or deleting it meanwhile.
    const HANDLE h = CreateFileW(wpath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!ok)
        return false;
    out->device = info.dwVolumeSerialNumber;
    out->inode = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool userMayAccess(const std::string& path, bool write)
{
    std::wstring wpath;
    return !path.empty() && widenPath(path, wpath) && _waccess(wpath.c_str(), write ? 06 : 04) == 0;
}

bool sharingModes(const std::string&, SharingModes* out)
{
    *out = SharingModes();
    return false;
}

} // namespace platform
