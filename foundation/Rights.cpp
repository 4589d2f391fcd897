// Privileges, the UAC state, the folders that Windows protects from unelevated
// writes, their virtual-store counterparts and the integrity level.
#include "foundation/Rights.h"

#include "foundation/Handle.h"
#include "foundation/SystemInfo.h"

#include <cwchar>
#include <knownfolders.h>
#include <mutex>
#include <shlobj.h>

namespace {
// The process token opened for `access`; null when it cannot be opened.
HANDLE OpenOwnToken(DWORD access)
{
    HANDLE token = nullptr;
    return OpenProcessToken(GetCurrentProcess(), access, &token) ? token : nullptr;
}

constexpr int protectedFolderCount = 4;
constexpr int folderUnits = MAX_PATH + 1;
wchar_t protectedFolders[protectedFolderCount][folderUnits];
wchar_t localAppData[folderUnits];
std::once_flag foldersOnce;

void ReadFolders()
{
    // Runs once per process, so a folder moved later is not noticed. A folder that cannot be read,
    // or does not fit, stays an empty string, which StartsWithFolder never matches.
    std::call_once(foldersOnce, [] {
        const KNOWNFOLDERID *ids[protectedFolderCount] = {&FOLDERID_Windows, &FOLDERID_ProgramFiles,
                                                          &FOLDERID_ProgramFilesX86,
                                                          &FOLDERID_ProgramData};
        for (int i = 0; i < protectedFolderCount; i++)
            KnownFolderPath(*ids[i], protectedFolders[i], folderUnits);
        KnownFolderPath(FOLDERID_LocalAppData, localAppData, folderUnits);
    });
}

// Protected folders are local, so a "\\?\" prefix says nothing about them.
const wchar_t *WithoutLongPathPrefix(const wchar_t *path)
{
    // Only the drive form is shortened: "\\?\C:\x" becomes "C:\x", while "\\?\UNC\..." has 'N' at
    // index 5 and is kept. Testing path[4] first keeps the read of path[5] inside the string.
    if (wcsncmp(path, L"\\\\?\\", 4) == 0 && path[4] && path[5] == L':')
        return path + 4;
    return path;
}

bool StartsWithFolder(const wchar_t *path, const wchar_t *folder)
{
    int folderLength = (int)wcslen(folder);
    // An empty folder would otherwise be a prefix of every path.
    if (folderLength == 0 || (int)wcslen(path) < folderLength)
        return false;
    // Ordinal and case-blind, as file names compare, whatever the user's locale.
    if (CompareStringOrdinal(path, folderLength, folder, folderLength, TRUE) != CSTR_EQUAL)
        return false;
    // The match must end at a component boundary: "C:\Windows" covers itself and "C:\Windows\a",
    // but not "C:\Windows2".
    wchar_t next = path[folderLength];
    return next == 0 || next == L'\\' || next == L'/';
}

void CopyBounded(wchar_t *out, int outSize, const wchar_t *text)
{
    if (outSize <= 0)
        return;
    int units = (int)wcslen(text);
    // One unit is kept for the terminator: with outSize 4, "abcdef" is cut to "abc".
    if (units >= outSize) {
        units = outSize - 1;
        // Never leave the first half of a surrogate pair at the end.
        if (units > 0 && IS_HIGH_SURROGATE(text[units - 1]))
            units--;
    }
    wmemcpy(out, text, units);
    out[units] = 0;
}

bool ReadUacState()
{
    if (!IsWindowsAtLeast(6, 0))
        return false;
    DWORD value = 0;
    DWORD size = sizeof(value);
    LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE,
                                  L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System",
                                  L"EnableLUA", RRF_RT_REG_DWORD, nullptr, &value, &size);
    // A missing, unreadable or non-DWORD value counts as enabled; only a stored 0 means off.
    return status != ERROR_SUCCESS || value != 0;
}
} // namespace

bool EnablePrivilege(const wchar_t *name)
{
    OwnedHandle token(OpenOwnToken(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY));
    TOKEN_PRIVILEGES privileges = {};
    if (!token.Valid() || !LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid))
        return false;
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // The call succeeds also when the token lacks the privilege; only the
    // error code tells.
    if (!AdjustTokenPrivileges(token.Get(), FALSE, &privileges, 0, nullptr, nullptr))
        return false;
    return GetLastError() == ERROR_SUCCESS;
}

bool IsUacEnabled()
{
    static bool enabled;
    static std::once_flag once;
    std::call_once(once, [] { enabled = ReadUacState(); });
    return enabled;
}

bool IsProtectedPath(const wchar_t *path)
{
    if (!IsWindowsAtLeast(6, 0))
        return false;
    ReadFolders();
    path = WithoutLongPathPrefix(path);
    for (const wchar_t *folder : protectedFolders)
        if (StartsWithFolder(path, folder))
            return true;
    return false;
}

bool VirtualStorePath(const wchar_t *path, wchar_t *out, int outSize)
{
    const wchar_t *plain = WithoutLongPathPrefix(path);
    // Each test guards the next index, so short paths are not read past their end. "C:/Windows"
    // fails here and is returned as a copy.
    bool driveForm = plain[0] && plain[1] == L':' && plain[2] == L'\\';
    // IsProtectedPath must come before the localAppData test, because it is what fills that buffer
    // through ReadFolders.
    if (driveForm && IsProtectedPath(plain) && localAppData[0]) {
        // Skipping two units drops the drive: "C:\Windows\a.ini" gives
        // "\VirtualStore\Windows\a.ini" below the local application data folder.
        int units = swprintf(out, outSize, L"%ls\\VirtualStore%ls", localAppData, plain + 2);
        if (units >= 0 && units < outSize)
            return true;
    }
    // Also reached when the redirected path did not fit; the copy then overwrites what swprintf
    // left. It takes the caller's path, long-path prefix included.
    CopyBounded(out, outSize, path);
    return false;
}

bool IsLowIntegrity()
{
    OwnedHandle token(OpenOwnToken(TOKEN_QUERY));
    // The label holds a pointer to a SID that the system writes behind it in the same buffer, so
    // the union adds room for the largest SID and keeps the label aligned.
    union {
        TOKEN_MANDATORY_LABEL label;
        BYTE bytes[sizeof(TOKEN_MANDATORY_LABEL) + SECURITY_MAX_SID_SIZE];
    } info;
    DWORD size = 0;
    if (!token.Valid() ||
        !GetTokenInformation(token.Get(), TokenIntegrityLevel, &info, sizeof(info), &size))
        return false;
    PSID sid = info.label.Label.Sid;
    DWORD count = *GetSidSubAuthorityCount(sid);
    if (count == 0)
        return false;
    // The last sub-authority of an integrity SID is its level; the test is for exactly low, not
    // for low or below.
    return *GetSidSubAuthority(sid, count - 1) == SECURITY_MANDATORY_LOW_RID;
}

bool KnownFolderPath(REFKNOWNFOLDERID id, wchar_t *out, int size)
{
    PWSTR folder = nullptr;
    // The strict comparison leaves room for the terminator: size 261 takes at most 260 units.
    bool fits = SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &folder)) &&
                (int)wcslen(folder) < size;
    if (size > 0)
        wcscpy(out, fits ? folder : L"");
    // Needed on failure too; CoTaskMemFree ignores null.
    CoTaskMemFree(folder);
    return fits;
}

bool IsAdministrator()
{
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                  DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators))
        return false;
    BOOL isMember = FALSE;
    // A null token means the caller's own: the thread's impersonation token if it has one, else
    // the process's identity. A failed check counts as not a member.
    if (!CheckTokenMembership(nullptr, administrators, &isMember))
        isMember = FALSE;
    FreeSid(administrators);
    return isMember != FALSE;
}
