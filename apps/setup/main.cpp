// Entry point of setup.exe: safe library loading, the relaunch from a
// temporary copy where the system cannot restrict library loading, the
// low-integrity refusal, the options and the main dialog; the process ends
// with 0 after success and -1 after an error.
#include <windows.h>

#include <shellapi.h>

#include "installer/Payload.h"
#include "installer/SetupDialogs.h"
#include "installer/SetupMessages.h"
#include "installer/SetupResourceIds.h"
#include "installer/TargetFiles.h"

#include "foundation/Digest.h"
#include "foundation/Paths.h"
#include "foundation/Rights.h"
#include "foundation/Shell.h"
#include "foundation/SystemInfo.h"
#include "foundation/Text.h"

#include <cwchar>
#include <random>
#include <string>
#include <vector>

namespace {

std::wstring OwnPath()
{
    std::vector<wchar_t> path(LONG_PATH_SIZE, L'\0');
    DWORD len = GetModuleFileNameW(nullptr, path.data(), LONG_PATH_SIZE);
    return len && len < LONG_PATH_SIZE ? path.data() : L"";
}

std::wstring FolderOf(const std::wstring &path)
{
    size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

bool ContainsOption(const wchar_t *commandLine, const wchar_t *option)
{
    std::wstring line = commandLine;
    std::wstring wanted = option;
    for (wchar_t &c : line)
        c = (wchar_t)towlower(c);
    for (wchar_t &c : wanted)
        c = (wchar_t)towlower(c);
    return line.find(wanted) != std::wstring::npos;
}

// Runs the arguments again from a copy of setup in a new temporary folder,
// so that no library of the download folder is loaded beside it; returns the
// copy's exit code.
int RunFromTemporaryCopy(const std::wstring &ownPath, int argc, wchar_t **argv)
{
    wchar_t temp[MAX_PATH];
    DWORD len = GetTempPathW(MAX_PATH, temp);
    if (!len || len >= MAX_PATH)
        return -1;
    uint64_t seed = 0;
    if (!GenRandom(&seed, sizeof(seed)))
        seed = GetTickCount64();
    std::mt19937_64 random(seed);
    std::wstring folder;
    do {
        folder = FormatTmpW(L"%stxinst-%llx", temp, (unsigned long long)random());
    } while (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() == ERROR_ALREADY_EXISTS);
    std::wstring copy = folder + L"\\setup.exe";
    if (!CopyFileW(ownPath.c_str(), copy.c_str(), TRUE)) {
        MessageBoxW(nullptr, copy.c_str(), SetupText(IDS_CANT_COPY_FILE), MB_OK);
        return -1;
    }
    // Each argument goes on with quotes, so that a folder with blanks stays one.
    std::wstring line = L"\"" + copy + L"\" ";
    for (int i = 1; i < argc; ++i)
        line += L"\"" + std::wstring(argv[i]) + L"\" ";
    line += L"/TEMPDIR";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    DWORD code = (DWORD)-1;
    if (CreateProcessW(copy.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       folder.c_str(), &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    // The copy's file stays busy for a moment after its process has ended.
    for (int attempt = 0; attempt < 100; ++attempt) {
        DeleteFileW(copy.c_str());
        if (RemoveDirectoryW(folder.c_str()) ||
            GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES)
            break;
        Sleep(500);
    }
    return (int)code;
}

class TInstApp : public TApp {
public:
    TInstApp(HINSTANCE instance, wchar_t *commandLine, int cmdShow, SetupContext &context)
        : TApp(instance, commandLine, cmdShow), context(context), dialog(context)
    {
    }

    bool InitWindow() override
    {
        mainWnd = &dialog;
        return dialog.Create(hInst);
    }

    // The dialog belongs to this object, not to the framework's destructor.
    ~TInstApp() override { mainWnd = nullptr; }

private:
    SetupContext &context;
    TInstDlg dialog;
};

// The usage text (with a subject when there is one) where the run shows texts.
int ShowUsage(const InstallOptions &options, const ParsedCommandLine &parsed)
{
    const wchar_t *text = SETUP_USAGE_TEXT;
    if (parsed.result == ParseResult::Unrecognized) {
        std::wstring subject = FormatTmpW(SetupText(IDS_UNRECOGNIZED), parsed.subject.c_str());
        text = CombinedReport(subject.c_str(), SETUP_USAGE_TEXT);
    }
    ShowText(nullptr, options.silent, text, SETUP_CAPTION);
    return -1;
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, wchar_t *commandLine, int cmdShow)
{
    SetDllDirectoryW(L"");
    std::wstring ownPath = OwnPath();
    SetCurrentDirectoryW(FolderOf(ownPath).c_str());
    ChooseSetupLanguage();

    std::wstring line = GetCommandLineW();
    int argc = 0;
    wchar_t **argv = SplitArgs(line.data(), &argc);
    if (!RestrictDllSearch()) {
        for (const wchar_t *name :
             {L"iertutil.dll", L"cryptbase.dll", L"urlmon.dll", L"cscapi.dll"})
            LoadSystemLibrary(name, LIB_SYSTEM_DIR);
        const wchar_t *full = GetCommandLineW();
        PacketDict probe;
        if (!ContainsOption(full, L"/TEMPDIR") && !ContainsOption(full, L"/runas=") &&
            !ContainsOption(full, L"/UPDATE") && !ContainsOption(full, L"/r") &&
            LoadPayload(probe)) {
            int code = RunFromTemporaryCopy(ownPath, argc, argv);
            delete[] argv;
            return code;
        }
    }

    SetupContext context;
    context.ownPath = ownPath;
    context.ownFolder = FolderOf(ownPath);
    AttachParentConsole();
    context.payloadBroken = OpenPayload(ownPath.c_str(), context.payload) == PayloadState::Damaged;
    std::wstring runasList = RawRunasList(GetCommandLineW());
    ParsedCommandLine parsed =
        ParseSetupArgs(argv + 1, argc > 0 ? argc - 1 : 0, IsAdministrator(), context.options,
                       runasList.empty() ? nullptr : runasList.c_str());
    delete[] argv;
    if (parsed.result == ParseResult::RunasFormat) {
        WriteConsoleText(SetupText(IDS_RUNAS_FORMAT));
        return -1;
    }
    if (parsed.result != ParseResult::Ok)
        return ShowUsage(context.options, parsed);
    context.uninstallWithDir = parsed.uninstallWithDir;

    TInstApp app(instance, commandLine, cmdShow, context);
    // The application object sets the user's default language; setup's own
    // choice (English for every user who is not Korean) goes over it.
    ChooseSetupLanguage();
    if (IsLowIntegrity()) {
        ShowText(nullptr, context.options.silent, SetupText(IDS_LOW_INTEGRITY), SETUP_CAPTION);
        ShowInExplorer(ownPath.c_str());
        return -1;
    }
    return app.Run();
}
