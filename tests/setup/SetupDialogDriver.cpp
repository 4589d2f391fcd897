// Drives setup.exe's dialogs as a user does: the main dialog found by process,
// its folder, mode and check boxes set, "Start" pressed, and the message boxes
// and the completion dialog answered. Run by SetupEndToEnd.sh inside the
// installer tests' own prefix with TX_SETUP (the installer) and TX_TARGET (the
// folder) in the environment.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/WaitUntil.h"

namespace {

std::wstring Variable(const wchar_t *name)
{
    wchar_t value[MAX_PATH * 2] = L"";
    GetEnvironmentVariableW(name, value, MAX_PATH * 2);
    return value;
}

std::wstring TextOf(HWND window)
{
    wchar_t text[1024] = L"";
    GetWindowTextW(window, text, 1024);
    return text;
}

class SetupProcess {
public:
    explicit SetupProcess(const std::wstring &program)
    {
        std::wstring line = L"\"" + program + L"\"";
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &startup, &process))
            CloseHandle(process.hThread);
    }
    ~SetupProcess()
    {
        if (process.hProcess) {
            if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT)
                TerminateProcess(process.hProcess, 99);
            CloseHandle(process.hProcess);
        }
    }

    // A top-level dialog of the process whose own or any child's text
    // contains `text`, other than `except`.
    HWND FindDialog(const std::wstring &text, HWND except = nullptr) const
    {
        struct Search {
            DWORD pid;
            const std::wstring *text;
            HWND except;
            HWND found;
        } search = {process.dwProcessId, &text, except, nullptr};
        EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
                Search *s = (Search *)data;
                DWORD pid = 0;
                GetWindowThreadProcessId(window, &pid);
                wchar_t className[64];
                GetClassNameW(window, className, 64);
                if (pid != s->pid || window == s->except || wcscmp(className, L"#32770") != 0)
                    return TRUE;
                bool matches = TextOf(window).find(*s->text) != std::wstring::npos;
                EnumChildWindows(
                    window,
                    [](HWND child, LPARAM inner) -> BOOL {
                        Search *s = (Search *)inner;
                        if (TextOf(child).find(*s->text) != std::wstring::npos)
                            s->found = GetAncestor(child, GA_ROOT);
                        return s->found == nullptr;
                    },
                    data);
                if (matches)
                    s->found = window;
                return s->found == nullptr;
            },
            (LPARAM)&search);
        return search.found;
    }

    HWND WaitForDialog(const std::wstring &text, HWND except = nullptr) const
    {
        // A dialog is listed while it still sets itself up; it is ready once shown.
        HWND found = nullptr;
        WaitUntil([&] {
            found = FindDialog(text, except);
            return found && IsWindowVisible(found);
        });
        return found;
    }

    // The exit code once the process has ended, or -2 on a time-out.
    long ExitCode() const
    {
        if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0)
            return -2;
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        return (long)code;
    }

    PROCESS_INFORMATION process = {};
};

// The child dialog (an option sheet) that holds control `id`.
HWND SheetWith(HWND main, int id)
{
    HWND sheet = nullptr;
    while ((sheet = FindWindowExW(main, sheet, L"#32770", nullptr)) != nullptr) {
        if (GetDlgItem(sheet, id) && IsWindowVisible(sheet))
            return sheet;
    }
    return nullptr;
}

// A click whose handler may open a modal window: posted, so the driver goes on.
void Click(HWND dialog, int id)
{
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(dialog, id));
}

constexpr int TARGET_EDIT = 1135;
constexpr int INSTALL_MODE = 1145;
constexpr int UNINSTALL_MODE = 1146;
constexpr int EXTRACT_BUTTON = 1156;
constexpr int PROGRAM_MENU = 1139;
constexpr int DESKTOP_LINK = 1138;
constexpr int INSTALLED_DIR = 1158;
constexpr int LAUNCH_TEXT = 1134;

} // namespace

namespace {

// Installs into TX_TARGET through the main dialog, without the desktop
// shortcut, and returns the completion dialog's text.
std::wstring InstallThroughTheDialog()
{
    SetupProcess setup(Variable(L"TX_SETUP"));
    HWND main = setup.WaitForDialog(L"Tarvonex Setup");
    if (!main)
        return L"no main dialog";
    EXPECT_NE(TextOf(main).find(L"ver3.80 (x64)"), std::wstring::npos) << TextOf(main).c_str();
    EXPECT_EQ(SendDlgItemMessageW(main, INSTALL_MODE, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(main, EXTRACT_BUTTON)));
    HWND sheet = SheetWith(main, PROGRAM_MENU);
    if (!sheet)
        return L"no option sheet";
    EXPECT_EQ(SendDlgItemMessageW(sheet, PROGRAM_MENU, BM_GETCHECK, 0, 0), BST_CHECKED);
    SendDlgItemMessageW(sheet, DESKTOP_LINK, BM_CLICK, 0, 0);
    EXPECT_EQ(SendDlgItemMessageW(sheet, DESKTOP_LINK, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    SetDlgItemTextW(main, TARGET_EDIT, Variable(L"TX_TARGET").c_str());

    Click(main, IDOK);
    HWND confirm = setup.WaitForDialog(L"Starting", main);
    if (!confirm)
        return L"no question";
    EXPECT_EQ(TextOf(confirm), L"Install");
    Click(confirm, IDOK);
    HWND done = setup.WaitForDialog(L"The setup was completed.", main);
    if (!done)
        return L"no completion dialog";
    std::wstring text = TextOf(GetDlgItem(done, LAUNCH_TEXT));
    Click(done, IDCANCEL);
    EXPECT_EQ(setup.ExitCode(), 0);
    return text;
}

} // namespace

TEST(SetupDialog, InstallsIntoTheFolderTypedWithTheChosenShortcuts)
{
    std::wstring text = InstallThroughTheDialog();
    EXPECT_NE(text.find(L"Is Tarvonex started?"), std::wstring::npos) << text.c_str();
    EXPECT_EQ(text.find(L"re-login"), std::wstring::npos) << text.c_str();
}

// Run while the program of TX_TARGET is running: its file had to be renamed.
TEST(SetupDialog, InstallOverTheRunningProgramAsksForANewLogon)
{
    std::wstring text = InstallThroughTheDialog();
    EXPECT_NE(text.find(L"will update after re-login"), std::wstring::npos) << text.c_str();
}

TEST(SetupDialog, UninstallsTheRecordedFolderAfterTheQuestions)
{
    SetupProcess setup(Variable(L"TX_TARGET") + L"\\setup.exe");
    HWND main = setup.WaitForDialog(L"Tarvonex Setup");
    ASSERT_TRUE(main);
    SendDlgItemMessageW(main, UNINSTALL_MODE, BM_CLICK, 0, 0);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(main, TARGET_EDIT)));
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(main, EXTRACT_BUTTON)));
    HWND sheet = SheetWith(main, INSTALLED_DIR);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(TextOf(GetDlgItem(sheet, INSTALLED_DIR)), Variable(L"TX_TARGET"));

    Click(main, IDOK);
    HWND confirm = setup.WaitForDialog(L"Starting", main);
    ASSERT_TRUE(confirm);
    EXPECT_EQ(TextOf(confirm), L"UnInstall");
    Click(confirm, IDOK);
    HWND done = setup.WaitForDialog(L"Uninstallation was completed.", main);
    ASSERT_TRUE(done);
    EXPECT_EQ(TextOf(done), L"msg");
    Click(done, IDOK);
    EXPECT_EQ(setup.ExitCode(), 0);
}
