// Privileges, the UAC state, the folders that Windows protects from unelevated
// writes, their virtual-store counterparts and the integrity level.
#include "foundation/Rights.h"

#include "foundation/SystemInfo.h"

#include <cwchar>
#include <knownfolders.h>
#include <mutex>
#include <shlobj.h>

namespace {
// Owns the process token for the span of one query or change.
class ProcessToken {
public:
    explicit ProcessToken(DWORD access)
    {
        if (!OpenProcessToken(GetCurrentProcess(), access, &handle))
            handle = nullptr;
    }
    ~ProcessToken()
    {
        if (handle)
            CloseHandle(handle);
    }
    ProcessToken(const ProcessToken &) = delete;
    ProcessToken &operator=(const ProcessToken &) = delete;
    HANDLE Get() const { return handle; }

private:
    HANDLE handle = nullptr;
};

constexpr int protectedFolderCount = 4;
constexpr int folderUnits = MAX_PATH + 1;
wchar_t protectedFolders[protectedFolderCount][folderUnits];
wchar_t localAppData[folderUnits];
std::once_flag foldersOnce;

void CopyKnownFolder(REFKNOWNFOLDERID id, wchar_t *out)
{
    PWSTR folder = nullptr;
    out[0] = 0;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &folder)) && wcslen(folder) < folderUnits)
        wcscpy(out, folder);
    CoTaskMemFree(folder);
}

void ReadFolders()
{
    std::call_once(foldersOnce, [] {
        const KNOWNFOLDERID *ids[protectedFolderCount] = {&FOLDERID_Windows, &FOLDERID_ProgramFiles,
                                                          &FOLDERID_ProgramFilesX86,
                                                          &FOLDERID_ProgramData};
        for (int i = 0; i < protectedFolderCount; i++)
            CopyKnownFolder(*ids[i], protectedFolders[i]);
        CopyKnownFolder(FOLDERID_LocalAppData, localAppData);
    });
}

// Protected folders are local, so a "\\?\" prefix says nothing about them.
const wchar_t *WithoutLongPathPrefix(const wchar_t *path)
{
    if (wcsncmp(path, L"\\\\?\\", 4) == 0 && path[4] && path[5] == L':')
        return path + 4;
    return path;
}

bool StartsWithFolder(const wchar_t *path, const wchar_t *folder)
{
    int folderLength = (int)wcslen(folder);
    if (folderLength == 0 || (int)wcslen(path) < folderLength)
        return false;
    if (CompareStringOrdinal(path, folderLength, folder, folderLength, TRUE) != CSTR_EQUAL)
        return false;
    wchar_t next = path[folderLength];
    return next == 0 || next == L'\\' || next == L'/';
}

void CopyBounded(wchar_t *out, int outSize, const wchar_t *text)
{
    if (outSize <= 0)
        return;
    int units = (int)wcslen(text);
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
    return status != ERROR_SUCCESS || value != 0;
}
} // namespace

bool EnablePrivilege(const wchar_t *name)
{
    ProcessToken token(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY);
    TOKEN_PRIVILEGES privileges = {};
    if (!token.Get() || !LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid))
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
    bool driveForm = plain[0] && plain[1] == L':' && plain[2] == L'\\';
    if (driveForm && IsProtectedPath(plain) && localAppData[0]) {
        int units = swprintf(out, outSize, L"%ls\\VirtualStore%ls", localAppData, plain + 2);
        if (units >= 0 && units < outSize)
            return true;
    }
    CopyBounded(out, outSize, path);
    return false;
}

bool IsLowIntegrity()
{
    ProcessToken token(TOKEN_QUERY);
    union {
        TOKEN_MANDATORY_LABEL label;
        BYTE bytes[sizeof(TOKEN_MANDATORY_LABEL) + SECURITY_MAX_SID_SIZE];
    } info;
    DWORD size = 0;
    if (!token.Get() ||
        !GetTokenInformation(token.Get(), TokenIntegrityLevel, &info, sizeof(info), &size))
        return false;
    PSID sid = info.label.Label.Sid;
    DWORD count = *GetSidSubAuthorityCount(sid);
    if (count == 0)
        return false;
    return *GetSidSubAuthority(sid, count - 1) == SECURITY_MANDATORY_LOW_RID;
}
