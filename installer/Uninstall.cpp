// Removing a recorded installation: shortcuts, the shell extension's
// registration, the registry entries, the known files, the user data of a
// protected installation, and last the folder itself through a batch file
// that keeps trying until setup has exited and let go of its own file.
#include "installer/SetupFlow.h"

#include "installer/SetupMessages.h"
#include "installer/SetupResourceIds.h"
#include "installer/Shortcuts.h"
#include "installer/TargetFiles.h"

#include "foundation/Handle.h"
#include "foundation/Paths.h"
#include "foundation/Registry.h"
#include "foundation/Rights.h"
#include "foundation/Shell.h"
#include "foundation/SystemInfo.h"
#include "foundation/Text.h"
#include "foundation/Window.h"
#include "shellext/ShellExtLibrary.h"

#include <shlobj.h>

#include <cwchar>
#include <cwctype>
#include <string>

namespace {

// Every name an installation may leave in its folder (table of installed
// files, the settings, the shortcut to the program folder, the help folder);
// only the last component counts.
const wchar_t *const KNOWN_NAMES[] = {
    L"Tarvonex.exe",  L"setup.exe",          L"TarvEx64.dll", L"TarvExt1.dll",
    L"Tarvonex.chm",  L"xxhash-LICENSE.txt", L"readme.txt",   L"readme_eng.txt",
    L"Tarvonex2.ini", L"to_ExeDir.lnk",      L"Doc",
};
constexpr wchar_t BATCH_NAME[] = L"txuninst.bat";
// The batch file's tries, each after a short pause.
constexpr int BATCH_TRIES = 10;

// The installation's 64-bit shell-extension library, of which the uninstall
// needs three exports; the current user's unregistration is used where the
// library has it.
class InstalledShellExt {
public:
    explicit InstalledShellExt(const std::wstring &folder)
    {
        std::wstring path = InFolder(folder, shellExtLibrary);
        library.Take(PathExists(path) ? LoadLibraryKeepLang(path.c_str()) : nullptr);
    }

    bool Usable() const
    {
        return library.isRegistServer && library.setAdminMode && library.unregisterAll;
    }
    bool IsRegistered(bool forAllUsers) const
    {
        return Usable() && library.isRegistServer(forAllUsers);
    }
    bool Unregister(bool forAllUsers) const
    {
        if (!Usable())
            return false;
        library.setAdminMode(forAllUsers);
        // "DllUnregisterServer" removes the all-users registration only; the
        // current user's has an export of its own where the library has it.
        RegistrationFunc unregister =
            !forAllUsers && library.unregisterUser ? library.unregisterUser : library.unregisterAll;
        return SUCCEEDED(unregister());
    }

private:
    ShellExtLibrary library;
};

bool StartHidden(const std::wstring &commandLine)
{
    std::wstring line = commandLine;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

void UnregisterShellExtensions(const std::wstring &folder)
{
    {
        InstalledShellExt library(folder);
        library.Unregister(false);
        if (IsAdministrator())
            library.Unregister(true);
    }
    // The 32-bit companion cannot be loaded here; its own exports are reached
    // through rundll32. Without the file there is nothing to undo.
    if (!PathExists(InFolder(folder, companionLibrary)))
        return;
    struct Entry {
        const wchar_t *name;
        int scope;
    };
    const Entry entries[] = {{L"DllUnregisterServerUser", SCOPE_CURRENT_USER},
                             {L"DllUnregisterServer", SCOPE_ALL_USERS}};
    bool admin = IsAdministrator();
    std::wstring parameters(folder.size() + 100, L'\0');
    for (const Entry &entry : entries) {
        if ((entry.scope != SCOPE_ALL_USERS || admin) &&
            CompanionParameters(folder.c_str(), entry.name, entry.scope, parameters.data(),
                                (int)parameters.size()))
            StartRundll32(parameters.c_str());
    }
}

void RemoveShortcuts()
{
    InstallOptions folders;
    ReadShellFolders(folders);
    if (!folders.programsFolder.empty())
        DeleteShortcutsTo(folders.programsFolder.c_str(), L"Tarvonex.exe");
    for (const std::wstring &folder : {folders.programsFolder, folders.desktopFolder}) {
        if (folder.empty())
            continue;
        DeleteFileW(InFolder(folder, L"Tarvonex.lnk").c_str());
        SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHW, folder.c_str(), nullptr);
    }
}

void RemoveRegistryEntries()
{
    // The application key holds more than "Path" (the shell extension keeps
    // its menu options below it): it goes with everything in it. The
    // company's key stays for its other programs.
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Kelmora\\Tarvonex");
    RegDeleteTreeW(HKEY_CURRENT_USER,
                   L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tarvonex");
}

// The batch file's lines: a pause, then the removal, up to ten times over. Windows'
// cmd reads a batch file line by line, so the removal may take the batch file
// with it; Wine's cmd keeps it open to the end, so a last line hands the
// batch file's own removal to a detached cmd that starts once this one ends.
std::string BatchText(const std::wstring &folder, bool clean)
{
    std::wstring batch = InFolder(folder, BATCH_NAME);
    std::wstring removal, last;
    if (clean) {
        removal = FormatTmpW(L"rd /s /q \"%s\"\r\n", folder.c_str());
        last = FormatTmpW(L"rd /s /q \"%s\"", folder.c_str());
    } else {
        // Without /s: the help folder goes only when CleanFolder emptied it.
        removal = FormatTmpW(L"rd /q \"%s\"\r\ndel /q \"%s\" \"%s\"\r\n",
                             InFolder(folder, L"Doc").c_str(),
                             InFolder(folder, L"setup.exe").c_str(), batch.c_str());
        last = FormatTmpW(L"del /q \"%s\"", batch.c_str());
    }
    // Once setup's own file is gone the removal has worked: no more tries.
    removal +=
        FormatTmpW(L"if not exist \"%s\" goto removed\r\n", InFolder(folder, L"setup.exe").c_str());
    std::wstring text;
    for (int i = 0; i < BATCH_TRIES; ++i)
        text += L"ping 127.0.0.1 -w 1\r\n" + removal;
    text += L":removed\r\n";
    // Escaped rather than quoted: the folder's own quotes inside a quoted
    // command line reach Wine's rd split at the blank.
    text += FormatTmpW(L"start \"\" /b cmd /c ping 127.0.0.1 -n 3 ^>nul ^& %s\r\n", last.c_str());
    return Utf16ToAnsiTmp(text.c_str());
}

bool WriteAndStartBatch(const std::wstring &folder, bool clean)
{
    std::wstring batch = InFolder(folder, BATCH_NAME);
    std::string text = BatchText(folder, clean);
    OwnedHandle file(CreateFileW(LongName(batch.c_str()).c_str(), GENERIC_WRITE, 0, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (!file || !WriteFile(file.Get(), text.data(), (DWORD)text.size(), &written, nullptr) ||
        written != text.size())
        return false;
    file.Reset();
    return StartHidden(FormatTmpW(L"cmd.exe /c \"%s\"", batch.c_str()));
}

std::wstring UserDataFolder(const std::wstring &installed)
{
    wchar_t appData[MAX_PATH];
    if (!KnownFolderPath(FOLDERID_RoamingAppData, appData, MAX_PATH))
        return {};
    size_t slash = installed.find_last_of(L'\\');
    return InFolder(appData, installed.c_str() + (slash == std::wstring::npos ? 0 : slash + 1));
}

void OpenInExplorer(const std::wstring &folder)
{
    ShellExecuteW(nullptr, L"open", L"explorer", FormatTmpW(L"\"%s\"", folder.c_str()), nullptr,
                  SW_SHOWNORMAL);
}

} // namespace

bool MatchesKnownName(const wchar_t *entry, const wchar_t *name)
{
    size_t len = wcslen(name);
    if (wcslen(entry) < len)
        return false;
    for (size_t i = 0; i < len; ++i) {
        if (name[i] != L'.' && towlower(entry[i]) != towlower(name[i]))
            return false;
    }
    const wchar_t *rest = entry + len;
    return rest[0] == 0 || (rest[0] == L'.' && rest[1] != 0);
}

bool CleanFolder(const wchar_t *folder)
{
    std::wstring pattern = LongName(InFolder(folder, L"*").c_str());
    WIN32_FIND_DATAW entry;
    OwnedFind find(FindFirstFileW(pattern.c_str(), &entry));
    if (!find.Valid())
        return false;
    bool clean = true;
    do {
        if (wcscmp(entry.cFileName, L".") == 0 || wcscmp(entry.cFileName, L"..") == 0)
            continue;
        const wchar_t *known = nullptr;
        for (const wchar_t *name : KNOWN_NAMES) {
            if (MatchesKnownName(entry.cFileName, name)) {
                known = name;
                break;
            }
        }
        if (!known) {
            clean = false;
            continue;
        }
        std::wstring path = InFolder(folder, entry.cFileName);
        // The help folder is removed whole by the batch file, so it must hold
        // nothing but ours: a user's own "doc" folder keeps its other files.
        if (wcscmp(known, L"Doc") == 0 && (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            clean = CleanFolder(path.c_str()) && clean;
            continue;
        }
        // The running setup is left to the batch file.
        if (!DeleteFileW(LongName(path.c_str()).c_str()) && wcscmp(known, L"setup.exe") != 0)
            clean = false;
    } while (FindNextFileW(find.Get(), &entry));
    return clean;
}

FlowEnd Uninstall(SetupContext &context)
{
    InstallOptions &options = context.options;
    HWND owner = context.dialog->hWnd;
    const std::wstring folder = context.installedDir;
    if (folder.empty()) {
        context.failed = true;
        ReportError(owner, options.silent, SETUP_CAPTION, SetupText(IDS_PATH_NOT_FOUND));
        return FlowEnd::Failed;
    }
    bool forAllUsers = InstalledShellExt(folder).IsRegistered(true);
    bool protectedFolder = IsWindowsAtLeast(6, 0) && IsProtectedPath(folder.c_str());
    if ((forAllUsers || protectedFolder) && IsWindowsAtLeast(6, 0) && !IsAdministrator()) {
        if (Elevate(context, folder))
            return FlowEnd::Elevated;
        context.failed = true;
        ReportError(owner, options.silent, SETUP_CAPTION, SetupText(IDS_FAILED_ELEVATE));
        return FlowEnd::Failed;
    }
    if (!options.silent &&
        !AskOkCancel(owner, SetupText(IDS_START), SetupText(IDS_UNINSTALL_CAPTION)))
        return FlowEnd::Cancelled;

    RemoveShortcuts();
    UnregisterShellExtensions(folder);
    RemoveRegistryEntries();

    // Leaving the folder lets the batch file remove it; the pause lets the
    // shell and the unregistration let go of the libraries.
    std::wstring parent(LONG_PATH_SIZE, L'\0');
    if (ParentDirOf(folder.c_str(), parent.data(), LONG_PATH_SIZE))
        SetCurrentDirectoryW(parent.c_str());
    context.dialog->WaitPumping(1000);

    bool clean = CleanFolder(folder.c_str());
    std::wstring userData = protectedFolder ? UserDataFolder(folder) : L"";
    bool userDataClean = true;
    if (!userData.empty() && PathExists(userData)) {
        userDataClean = CleanFolder(userData.c_str());
        if (userDataClean)
            RemoveDirectoryW(LongName(userData.c_str()).c_str());
    }

    if (!options.silent) {
        UINT text =
            !forAllUsers && clean && userDataClean ? IDS_UNINSTALL_DONE : IDS_UNINSTALL_DONE_REBOOT;
        MessageBoxW(owner, SetupText(text), L"msg", MB_OK);
        if (!clean && PathExists(folder))
            OpenInExplorer(folder);
        if (!userData.empty() && PathExists(userData))
            OpenInExplorer(userData);
    }
    WriteAndStartBatch(folder, clean);
    return FlowEnd::Done;
}
