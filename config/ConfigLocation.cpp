// Where the settings file lives: beside a portable program, or in the user's
// roaming application data when the program lies in a folder that Windows
// protects; and the move of settings left by older versions in the virtual
// store or the program folder.
#include "config/ConfigStore.h"

#include "config/StoreHelpers.h"
#include "foundation/Paths.h"
#include "foundation/Rights.h"
#include "foundation/Shell.h"
#include "foundation/Text.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <cwchar>
#include <string>

namespace {
constexpr const wchar_t *exeDirLinkName = L"to_ExeDir.lnk";
constexpr const wchar_t *oldDirLinkName = L"to_OldDir(VirtualStore).lnk";

std::wstring KnownFolder(REFKNOWNFOLDERID id)
{
    wchar_t path[MAX_PATH + 1];
    KnownFolderPath(id, path, MAX_PATH + 1);
    return path;
}

// Older versions were 32-bit programs, so their files and their virtual-store
// image lie under the 32-bit program-files folder even when this 64-bit
// program is installed under the 64-bit one.
void To32BitProgramFiles(const wchar_t *path, wchar_t *out)
{
    std::wstring native = KnownFolder(FOLDERID_ProgramFiles);
    std::wstring wow = KnownFolder(FOLDERID_ProgramFilesX86);
    int length = (int)native.size();
    bool below = length > 0 && !wow.empty() && (int)wcslen(path) >= length &&
                 CompareStringOrdinal(path, length, native.c_str(), length, TRUE) == CSTR_EQUAL &&
                 (path[length] == 0 || path[length] == L'\\');
    if (below && wow.size() + wcslen(path + length) < MAX_PATH) {
        WStrCopyN(out, wow.c_str(), MAX_PATH);
        wcscat(out, path + length);
    } else {
        WStrCopyN(out, path, MAX_PATH);
    }
}

const wchar_t *LastComponent(const wchar_t *path)
{
    const wchar_t *slash = wcsrchr(path, L'\\');
    return slash ? slash + 1 : path;
}

// A settings file that has been carried over is kept under another name, so
// that it is never carried over again; when that fails it must go.
void RetireFile(const wchar_t *path)
{
    std::wstring retired = std::wstring(path) + L".obsolete";
    if (!MoveFileExW(path, retired.c_str(), MOVEFILE_REPLACE_EXISTING))
        DeleteFileW(path);
}
} // namespace

bool ConfigStore::SetProgramPath(const wchar_t *programPath)
{
    DWORD length = GetFullPathNameW(programPath, MAX_PATH, exePath, nullptr);
    if (length == 0 || length >= MAX_PATH) {
        exePath[0] = 0;
        return false;
    }
    return ParentDirOf(exePath, exeDir, MAX_PATH);
}

bool ConfigStore::LocateSettingsDir(const wchar_t *iniDir, const wchar_t *oldDir)
{
    oldUserDir[0] = 0;
    if (!IsProtectedPath(exeDir)) {
        WStrCopyN(userDir, exeDir, MAX_PATH);
        return false;
    }
    if (iniDir && iniDir[0]) {
        WStrCopyN(userDir, iniDir, MAX_PATH);
        if (oldDir)
            WStrCopyN(oldUserDir, oldDir, MAX_PATH);
        return true;
    }
    JoinPath(userDir, KnownFolder(FOLDERID_RoamingAppData).c_str(), LastComponent(exeDir));
    wchar_t storedDir[MAX_PATH];
    To32BitProgramFiles(exeDir, storedDir);
    if (!VirtualStorePath(storedDir, oldUserDir, MAX_PATH))
        oldUserDir[0] = 0;
    return true;
}

void ConfigStore::MoveSettingsOver(bool isAdmin)
{
    wchar_t newIni[MAX_PATH];
    wchar_t exeIni[MAX_PATH];
    wchar_t linkPath[MAX_PATH];
    JoinPath(newIni, userDir, settingsFileName);
    To32BitProgramFiles(exeDir, exeIni);
    JoinPath(exeIni, exeIni, settingsFileName);
    if (!FileExists(newIni))
        SHCreateDirectoryExW(nullptr, userDir, nullptr);

    if (oldUserDir[0]) {
        wchar_t oldIni[MAX_PATH];
        JoinPath(oldIni, oldUserDir, settingsFileName);
        if (FileExists(oldIni)) {
            if (!FileExists(newIni))
                CopyFileW(oldIni, newIni, TRUE);
            JoinPath(linkPath, userDir, oldDirLinkName);
            CreateShortcut(oldUserDir, linkPath);
            RetireFile(oldIni);
        }
    }
    // Only an administrator may clear the program folder; anyone may take
    // its file as a start.
    if ((isAdmin || !FileExists(newIni)) && FileExists(exeIni)) {
        if (!FileExists(newIni))
            CopyFileW(exeIni, newIni, TRUE);
        if (isAdmin)
            RetireFile(exeIni);
    }
    JoinPath(linkPath, userDir, exeDirLinkName);
    if (!FileExists(linkPath))
        CreateShortcut(exeDir, linkPath);
}

