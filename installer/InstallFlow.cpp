// Installing and updating: the target folder, the files of the package in
// their order, the retired names, the shortcuts, the registry entries, the
// user data of a protected installation, and the elevation that a protected
// folder needs.
#include "installer/SetupFlow.h"

#include "installer/Payload.h"
#include "installer/SetupDialogs.h"
#include "installer/SetupMessages.h"
#include "installer/SetupResourceIds.h"
#include "installer/Shortcuts.h"
#include "installer/TargetFiles.h"

#include "foundation/Paths.h"
#include "foundation/Registry.h"
#include "foundation/Rights.h"
#include "foundation/Shell.h"
#include "foundation/SystemInfo.h"
#include "foundation/Version.h"
#include "foundation/Window.h"

#include <shellapi.h>
#include <shlobj.h>

#include <cwchar>

namespace {

// Names earlier versions installed that this one keeps elsewhere or dropped.
const wchar_t *const RETIRED_FILES[] = {
    L"Tarvonex.chm", L"xxhash-LICENSE.txt", L"license-gpl3.txt",
    L"readme.txt",   L"readme_eng.txt",     L"doc\\license-gpl3.txt",
};

constexpr char UNINSTALL_KEY[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tarvonex";
constexpr char SHELL_FOLDERS_KEY[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr wchar_t PROGRAM_FILE[] = L"Tarvonex.exe";
constexpr wchar_t OLD_SETTINGS_FILE[] = L"Tarvonex.ini";
constexpr wchar_t PUBLISHER[] = L"Kelmora";
constexpr wchar_t CONTACT[] = L"support@kelmora.example";
// Kilobytes, as the uninstall list shows it.
constexpr DWORD ESTIMATED_SIZE = 1500;

std::wstring LastComponent(const std::wstring &folder)
{
    // "C:\Apps\Tarvonex" gives "Tarvonex", and a name without a separator comes back whole. A
    // trailing separator would give an empty string, which is why Install trims the target first.
    size_t slash = folder.find_last_of(L"\\/");
    return slash == std::wstring::npos ? folder : folder.substr(slash + 1);
}

// A missing key and a missing value both give an empty string, which the callers take as "not
// recorded".
std::wstring ReadValue(const char *key, const wchar_t *name, HKEY root = HKEY_CURRENT_USER)
{
    RegKeyStack registry(root);
    wchar_t value[MAX_PATH * 2] = L"";
    if (!registry.OpenKey(key) || !registry.GetStrW(name, value, MAX_PATH * 2))
        return {};
    return value;
}

std::wstring Known(REFKNOWNFOLDERID id)
{
    wchar_t path[MAX_PATH];
    return KnownFolderPath(id, path, MAX_PATH) ? path : L"";
}

// The 32-bit program-files form of a path below the 64-bit one: where a
// 32-bit predecessor kept its files and where Windows virtualised them.
std::wstring ThirtyTwoBitForm(const std::wstring &path)
{
    // "C:\Program Files\Tarvonex" becomes "C:\Program Files (x86)\Tarvonex". The prefix is
    // compared without regard to case and must end at a separator: in "C:\Program Files
    // (x86)\Tarvonex" the character at index 16 is a space, so that path comes back unchanged.
    std::wstring programFiles = Known(FOLDERID_ProgramFiles);
    std::wstring programFilesX86 = Known(FOLDERID_ProgramFilesX86);
    size_t len = programFiles.size();
    if (len == 0 || programFilesX86.empty() || path.size() < len ||
        _wcsnicmp(path.c_str(), programFiles.c_str(), len) != 0 ||
        (path.size() > len && path[len] != L'\\'))
        return path;
    return programFilesX86 + path.substr(len);
}

std::wstring VirtualStoreFor(const std::wstring &folder)
{
    wchar_t store[MAX_PATH * 2];
    VirtualStorePath(ThirtyTwoBitForm(folder).c_str(), store, MAX_PATH * 2);
    return store;
}

// Only empty entries are filled, so folders already given in the options stay. For a target ending
// in "Tarvonex", the user-data folder is the "Tarvonex" folder in roaming application data.
void FillUserDataFolders(InstallOptions &options, const std::wstring &target)
{
    if (options.userDataDir.empty())
        options.userDataDir =
            InFolder(Known(FOLDERID_RoamingAppData), LastComponent(target).c_str());
    if (options.virtualStoreDir.empty())
        options.virtualStoreDir = VirtualStoreFor(target);
}

// Copies an old settings file into the user-data folder (never over one that
// is there) and retires it: renamed with ".obsolete", or deleted when that fails.
bool TakeOverSettings(const std::wstring &from, const std::wstring &to, bool retire)
{
    // TRUE makes the copy fail when the destination exists, so false can also mean that newer
    // settings were already there.
    bool copied = CopyFileW(LongName(from.c_str()).c_str(), LongName(to.c_str()).c_str(), TRUE);
    if (retire) {
        std::wstring obsolete = from + L".obsolete";
        // Replacing is allowed so that an ".obsolete" file from an earlier run does not block the
        // rename.
        if (!MoveFileExW(LongName(from.c_str()).c_str(), LongName(obsolete.c_str()).c_str(),
                         MOVEFILE_REPLACE_EXISTING))
            DeleteFileW(LongName(from.c_str()).c_str());
    }
    return copied;
}

// A protected installation keeps its settings in the user's application data:
// what an older version left in the virtualised folder or beside the program
// moves there, with shortcuts back to both folders.
void MoveUserData(const InstallOptions &options, const std::wstring &target)
{
    const std::wstring &userDir = options.userDataDir;
    std::wstring newIni = InFolder(userDir, OLD_SETTINGS_FILE);
    // When the settings file is there, its folder is too, and nothing needs creating.
    if (!PathExists(newIni))
        CreateFolderPath(userDir.c_str());
    bool copied = false;
    std::wstring storeIni = InFolder(options.virtualStoreDir, OLD_SETTINGS_FILE);
    // The virtualised copy goes first because a 32-bit program without rights wrote its changes
    // there, which makes it the one the user last worked with.
    if (!options.virtualStoreDir.empty() && PathExists(storeIni)) {
        copied = TakeOverSettings(storeIni, newIni, true);
        CreateShortcut(options.virtualStoreDir.c_str(),
                       InFolder(userDir, L"to_OldDir(VirtualStore).lnk").c_str());
    }
    bool admin = IsAdministrator();
    std::wstring exeIni = InFolder(ThirtyTwoBitForm(target), OLD_SETTINGS_FILE);
    // The file beside the program supplies the settings only if the store did not. An
    // administrator goes in regardless, to retire it: with `copied` true, the copy fails on the
    // existing file and the old one still becomes "Tarvonex.ini.obsolete". Without those rights it
    // is left in place.
    if ((admin || !copied) && PathExists(exeIni))
        TakeOverSettings(exeIni, newIni, admin);
    CreateShortcut(target.c_str(), InFolder(userDir, L"to_ExeDir.lnk").c_str());
}

bool StartProgram(const std::wstring &folder, const wchar_t *parameters)
{
    std::wstring program = InFolder(folder, PROGRAM_FILE);
    // ShellExecuteW reports success as a value above 32; the handle type is only historical. The
    // program's folder is also its working directory.
    return (INT_PTR)ShellExecuteW(nullptr, L"open", program.c_str(), parameters, folder.c_str(),
                                  SW_SHOWNORMAL) > 32;
}

void CreateProgramShortcuts(const InstallOptions &options, const std::wstring &target)
{
    std::wstring program = InFolder(target, PROGRAM_FILE);
    if (!options.programsFolder.empty()) {
        // An earlier shortcut's name (perhaps renamed by the user) is reused.
        std::wstring link = DeleteShortcutsTo(options.programsFolder.c_str(), PROGRAM_FILE);
        // Empty means that no earlier shortcut turned up, so the default name is used.
        if (link.empty())
            link = InFolder(options.programsFolder, L"Tarvonex.lnk");
        // Tested only after the old shortcuts have been removed, so installing with the box
        // cleared also takes away an existing menu entry.
        if (options.programMenu)
            CreateShortcut(program.c_str(), link.c_str());
    }
    if (options.desktopLink && !options.desktopFolder.empty())
        CreateShortcut(program.c_str(), InFolder(options.desktopFolder, L"Tarvonex.lnk").c_str());
}

// Compares the DisplayIcon value that WriteRegistry stores with the program path in `target`. With
// no entry the value is empty and cannot match, so an update does not take over the entry of a
// copy in another folder.
bool RecordedForThisFolder(const std::wstring &target)
{
    std::wstring icon = ReadValue(UNINSTALL_KEY, L"DisplayIcon");
    return _wcsicmp(icon.c_str(), InFolder(target, PROGRAM_FILE).c_str()) == 0;
}

bool WriteRegistry(const std::wstring &target)
{
    RegKeyStack registry(HKEY_CURRENT_USER);
    // The path is quoted because it may contain spaces: "C:\My Apps\Tarvonex\setup.exe" must reach
    // Windows as one program name, followed by /r.
    std::wstring uninstall = L"\"" + InFolder(target, L"setup.exe") + L"\" /r";
    // The values go into the key that CreateKey has just opened, and the chain stops at the first
    // failure.
    bool written = registry.CreateKey(UNINSTALL_KEY) &&
                   registry.SetStr("DisplayName", L"Tarvonex") &&
                   registry.SetStr("UninstallString", uninstall.c_str()) &&
                   registry.SetStr("DisplayIcon", InFolder(target, PROGRAM_FILE).c_str()) &&
                   registry.SetStr("DisplayVersion", VersionText(true)) &&
                   registry.SetStr("Publisher", PUBLISHER) &&
                   registry.SetDword("EstimatedSize", ESTIMATED_SIZE) &&
                   registry.SetStr("HelpLink", SetupText(IDS_HELP_PAGE)) &&
                   registry.SetStr("URLUpdateInfo", SetupText(IDS_DOWNLOAD_PAGE)) &&
                   registry.SetStr("URLInfoAbout", SetupText(IDS_SUPPORT_PAGE)) &&
                   registry.SetStr("Comments", CONTACT);
    // `written` stands last so that Path is still stored when the uninstall entry failed;
    // ReadInstalledDir finds the installation by that value.
    return registry.OpenAppKey("Kelmora", "Tarvonex") && registry.SetStr("Path", target.c_str()) &&
           written;
}

// Places every file of the package; false with `failedPath` naming the file
// that could not be written.
bool PlaceFiles(SetupContext &context, const std::wstring &target, bool &needsReboot,
                std::wstring &failedPath)
{
    // The first failure stops the loop; files placed before it stay in the folder.
    for (int i = 0; i < INSTALLED_FILE_COUNT; ++i) {
        if (!PlaceInstalledFile(context.payload, INSTALLED_FILES[i], context.options.x64,
                                target.c_str(), context.ownFolder.c_str(), needsReboot)) {
            failedPath = InFolder(target, INSTALLED_FILES[i]);
            return false;
        }
    }
    // Reached only when every file is in place, so a failed run keeps the retired ones. Most will
    // not exist, and a failed deletion does not matter to the result.
    for (const wchar_t *retired : RETIRED_FILES)
        DeleteFileW(LongName(InFolder(target, retired).c_str()).c_str());
    return true;
}

FlowEnd Fail(SetupContext &context, UINT textId, const std::wstring &path)
{
    // The flag makes Finish report -1; the text serves as the heading and the path as the detail.
    context.failed = true;
    ReportError(context.dialog->hWnd, context.options.silent, SetupText(textId), path.c_str());
    return FlowEnd::Failed;
}

} // namespace

// An empty result means that no installation is recorded for the current user.
std::wstring ReadInstalledDir()
{
    return ReadValue("Software\\Kelmora\\Tarvonex", L"Path");
}

std::wstring DefaultInstallDir()
{
    // A profile of "C:\Users\me" gives "C:\Users\me\Tarvonex". The machine's program folder is
    // used only when the profile cannot be found.
    std::wstring profile = Known(FOLDERID_Profile);
    if (profile.empty())
        profile = ReadValue("Software\\Microsoft\\Windows\\CurrentVersion", L"ProgramFilesDir",
                            HKEY_LOCAL_MACHINE);
    return InFolder(profile, L"Tarvonex");
}

// Folders already set in the options are kept; only the missing ones come from the current user's
// registry.
void ReadShellFolders(InstallOptions &options)
{
    if (options.programsFolder.empty())
        options.programsFolder = ReadValue(SHELL_FOLDERS_KEY, L"Programs");
    if (options.desktopFolder.empty())
        options.desktopFolder = ReadValue(SHELL_FOLDERS_KEY, L"Desktop");
}

bool NeedsElevation(const std::wstring &folder)
{
    // Version 6.0 is Windows Vista, the first with User Account Control; before it there is
    // nothing to elevate to.
    return IsWindowsAtLeast(6, 0) && IsProtectedPath(folder.c_str()) && !IsAdministrator();
}

bool Elevate(SetupContext &context, const std::wstring &target)
{
    // Done before the arguments are built from the options: the elevated copy may run under
    // another account, whose application data is not this user's.
    if (context.options.mode == MODE_INSTALL)
        FillUserDataFolders(context.options, target);
    std::wstring arguments = BuildRunasArgument(context.options, context.dialog->hWnd, target);
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    info.hwnd = context.dialog->hWnd;
    // This verb brings up the system's elevation prompt; if the user declines, ShellExecuteExW
    // returns false.
    info.lpVerb = L"runas";
    info.lpFile = context.ownPath.c_str();
    info.lpParameters = arguments.c_str();
    info.lpDirectory = context.ownFolder.c_str();
    info.nShow = SW_SHOWNORMAL;
    // Keeps the user from pressing Start again while the prompt is open. It is enabled again
    // either way, since after a refusal the dialog stays in use.
    context.dialog->EnableWindow(FALSE);
    bool started = ShellExecuteExW(&info);
    context.dialog->EnableWindow(TRUE);
    return started;
}

FlowEnd Install(SetupContext &context, std::wstring target)
{
    InstallOptions &options = context.options;
    // "C:\Apps\Tarvonex\" becomes "C:\Apps\Tarvonex", so that LastComponent finds a name. The size
    // check keeps a lone "\".
    while (target.size() > 1 && target.back() == L'\\')
        target.pop_back();
    // Updates skip this, as EvCreate has already dropped the update option for a folder that needs
    // elevation.
    if (!options.update && NeedsElevation(target)) {
        // The elevated copy carries out the whole installation, so nothing may be written here
        // after it has started.
        if (Elevate(context, target))
            return FlowEnd::Elevated;
        // A refused elevation ends a silent run as failed; a user returns to the dialog and can
        // choose another folder.
        if (options.silent) {
            context.failed = true;
            ReportError(nullptr, true, SETUP_CAPTION, SetupText(IDS_FAILED_ELEVATE));
            return FlowEnd::Failed;
        }
        return FlowEnd::Cancelled;
    }
    // Comes before the question, so a folder that cannot be created is reported without asking for
    // confirmation first.
    if (!CreateFolderPath(target.c_str()))
        return Fail(context, IDS_CANT_CREATE_DIR, target);
    if (!options.update && !options.silent &&
        !AskOkCancel(context.dialog->hWnd, SetupText(IDS_START), SetupText(IDS_INSTALL_CAPTION)))
        return FlowEnd::Cancelled;

    bool needsReboot = false;
    std::wstring failedPath;
    if (!PlaceFiles(context, target, needsReboot, failedPath)) {
        if (options.update) {
            // The program closed itself for the update: it must come back.
            StartProgram(target, nullptr);
            context.failed = true;
            return FlowEnd::Failed;
        }
        return Fail(context, IDS_CANT_COPY_FILE, failedPath);
    }
    // An update leaves the shortcuts as the user has them.
    if (!options.update)
        CreateProgramShortcuts(options, target);
    // An entry that names this folder is written again so that its version matches the new files;
    // otherwise the option stays as it was given.
    if (options.update && RecordedForThisFolder(target))
        options.registerApp = true;
    // The result is not used: once the files are in place, the installation counts as done.
    if (options.registerApp)
        WriteRegistry(target);

    // An update ends here, without the settings move or the closing dialog; the parameter tells
    // the program why it was started.
    if (options.update) {
        StartProgram(target, L"/UPDATED");
        return FlowEnd::Done;
    }
    // Without administrator rights a protected folder has already returned at the elevation check,
    // so here the old settings beside the program can be retired as well.
    if (IsWindowsAtLeast(6, 0) && IsProtectedPath(target.c_str())) {
        FillUserDataFolders(options, target);
        MoveUserData(options, target);
    }
    // A silent run neither asks nor starts the program. The relogon text is chosen when a busy
    // file had to be renamed out of the way.
    if (!options.silent &&
        RunLaunchDialog(context.dialog,
                        SetupText(needsReboot ? IDS_SETUP_DONE_RELOGON : IDS_SETUP_DONE)))
        StartProgram(target, nullptr);
    return FlowEnd::Done;
}
