// The main window's dialogs as a user reaches them: the settings sheet from
// the menu and from the buffer label, the job dialog from the job menu and
// the tray icon from the minimise box, on the real program under Xvfb.
#include <gtest/gtest.h>

#include "GuiDriver.h"
#include "resources/ResourceIds.h"

#include <string>

namespace {

// 1033 is the Windows language id of US English. The tests compare message texts, so the language
// must not depend on the machine.
const std::string english = "lcid=1033";

// What EnumWindows carries to its callback and back. The marker is a control id that tells the
// wanted dialog from the program's other ones, since they share one window class.
struct DialogSearch {
    DWORD pid;
    int marker;
    HWND found;
};

BOOL CALLBACK FindDialogWith(HWND window, LPARAM param)
{
    auto *search = (DialogSearch *)param;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t className[16];
    // "#32770" is the system's class for dialogs. A longer class name arrives cut to 15 characters
    // and simply fails to match.
    if (pid == search->pid && IsWindowVisible(window) && GetClassNameW(window, className, 16) &&
        wcscmp(className, L"#32770") == 0 && GetDlgItem(window, search->marker)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// The program's dialog that holds control `marker`, once it is up.
HWND WaitForDialog(const Program &program, int marker)
{
    DialogSearch search = {0, marker, nullptr};
    GetWindowThreadProcessId(program.Main(), &search.pid);
    // The result is cleared on each round, so a window seen earlier and since gone is not
    // returned. The main window is passed over because it is of the dialog class as well.
    WaitUntil([&] {
        search.found = nullptr;
        EnumWindows(FindDialogWith, (LPARAM)&search);
        return search.found != nullptr && search.found != program.Main();
    });
    return search.found;
}

// The sheet's page in view.
HWND VisiblePage(HWND sheet)
{
    // The pages are child dialogs of the sheet, so the first visible child of the dialog class is
    // the current one. Null comes back while no page shows.
    for (HWND child = GetWindow(sheet, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t className[16];
        GetClassNameW(child, className, 16);
        if (wcscmp(className, L"#32770") == 0 && IsWindowVisible(child))
            return child;
    }
    return nullptr;
}

void Press(HWND dialog, int id)
{
    // Posted, not sent: a handler that opens a modal dialog, as OK does for a refused value, would
    // keep a sent message from returning until that dialog closed.
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(dialog, id));
}

void ShowPage(HWND sheet, int index)
{
    // LB_SETCURSEL does not make a list box notify its parent, so the selection change is
    // announced by hand. The selection is sent first and is in place when the posted notification
    // is handled.
    SendDlgItemMessageW(sheet, IDC_PAGE_LIST, LB_SETCURSEL, index, 0);
    PostMessageW(sheet, WM_COMMAND, MAKEWPARAM(IDC_PAGE_LIST, LBN_SELCHANGE),
                 (LPARAM)GetDlgItem(sheet, IDC_PAGE_LIST));
}

std::string SettingsFile(const Program &program)
{
    std::string text;
    // Sharing for writing lets the file be opened while the program still holds it. If it cannot
    // be opened the text is empty, and a test's search in it then fails as an ordinary
    // expectation.
    HANDLE file =
        CreateFileW((program.Folder() + L"\\Tarvonex2.ini").c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return text;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got)
        text.append(buffer, got);
    CloseHandle(file);
    return text;
}

} // namespace

TEST(DialogsGui, SettingsSheetFromTheMenuRefusesThenStores)
{
    Program program({english});
    ASSERT_TRUE(program.Started());
    program.PostCommand(IDM_SETTINGS);
    HWND sheet = WaitForDialog(program, IDC_PAGE_LIST);
    ASSERT_NE(sheet, nullptr);
    ShowPage(sheet, 2);
    // ShowPage only posts the change, so the page is taken once the one holding the drive map is
    // in view.
    ASSERT_TRUE(WaitUntil([&] {
        HWND page = VisiblePage(sheet);
        return page && GetDlgItem(page, IDC_DRIVE_MAP);
    }));
    HWND page = VisiblePage(sheet);
    // Drive D stands in both groups, which the program refuses.
    SetDlgItemTextW(page, IDC_DRIVE_MAP, L"CD,DE");
    Press(sheet, IDOK);
    HWND refusal = WaitForDialog(program, IDC_MESSAGE_TEXT);
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(Program::MessageText(refusal), L"Drive group format is illegal.");
    Screenshot("dialogs-en-settings-refused");
    Press(refusal, IDOK);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(refusal); }));
    EXPECT_TRUE(IsWindow(sheet)) << "the sheet stays after a refusal";
    // The page handle is still good because the sheet stayed open. The entry is in lower case on
    // purpose: the file must hold it as "CD,EF".
    SetDlgItemTextW(page, IDC_DRIVE_MAP, L"cd,ef");
    Press(sheet, IDOK);
    // The file is read only after the sheet has gone.
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(sheet); }));
    EXPECT_NE(SettingsFile(program).find("driveMap=\"CD,EF\""), std::string::npos);
    EXPECT_TRUE(program.Close());
}

TEST(DialogsGui, BufferLabelOpensTheIoPage)
{
    Program program({english});
    ASSERT_TRUE(program.Started());
    program.PostCommand(IDC_BUFFER_LABEL, STN_CLICKED);
    HWND sheet = WaitForDialog(program, IDC_PAGE_LIST);
    ASSERT_NE(sheet, nullptr);
    // Rows count from 0, so this is the second page; the I/O unit control below confirms which
    // page that is.
    EXPECT_EQ(SendDlgItemMessageW(sheet, IDC_PAGE_LIST, LB_GETCURSEL, 0, 0), 1);
    HWND page = VisiblePage(sheet);
    ASSERT_NE(page, nullptr);
    EXPECT_NE(GetDlgItem(page, IDC_IO_UNIT), nullptr);
    Screenshot("dialogs-en-settings-io-from-label");
    Press(sheet, IDCANCEL);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(sheet); }));
    EXPECT_TRUE(program.Close());
}

TEST(DialogsGui, JobRegisteredFromTheMenuIsSaved)
{
    // Declared before the program, and so destroyed after it: the process has ended by the time
    // its source folder is deleted.
    Scratch data;
    std::wstring source = data.Make(L"src", true);
    Program program({english});
    ASSERT_TRUE(program.Started());
    program.SetText(IDC_SOURCE_EDIT, source);
    program.SetText(IDC_DEST_COMBO, data.Path() + L"\\dst\\");
    program.PostCommand(IDM_JOB_DIALOG);
    HWND jobs = WaitForDialog(program, IDC_JOB_DELETE);
    ASSERT_NE(jobs, nullptr);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(jobs, IDC_JOB_DELETE))) << "no job to delete yet";
    SetDlgItemTextW(jobs, IDC_NAME_COMBO, L"nightly");
    Screenshot("dialogs-en-job");
    Press(jobs, IDOK);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(jobs); }));
    EXPECT_EQ(program.Text(IDC_JOB_NAME), L"nightly");
    const std::string ini = SettingsFile(program);
    EXPECT_NE(ini.find("[job_0]"), std::string::npos) << ini;
    EXPECT_NE(ini.find("title=\"nightly\""), std::string::npos);
    EXPECT_TRUE(program.Close());
}

TEST(DialogsGui, MinimisingGoesToTheTrayAndAClickBringsItBack)
{
    Program program({english});
    ASSERT_TRUE(program.Started());
    PostMessageW(program.Main(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
    // Either outcome counts as minimised, a hidden window or an iconic one. Coming back below
    // demands both visible and not iconic.
    ASSERT_TRUE(
        WaitUntil([&] { return !IsWindowVisible(program.Main()) || IsIconic(program.Main()); }));
    Screenshot("dialogs-en-in-tray");
    // What the notification area sends for a click on the icon.
    PostMessageW(program.Main(), 0x8065, 100, WM_LBUTTONUP);
    EXPECT_TRUE(
        WaitUntil([&] { return IsWindowVisible(program.Main()) && !IsIconic(program.Main()); }));
    EXPECT_TRUE(program.Close());
}

TEST(DialogsGui, AboutBoxFromTheMenuAndTheProgramEndsCleanly)
{
    Program program({english});
    ASSERT_TRUE(program.Started());
    program.PostCommand(IDM_ABOUT);
    HWND about = WaitForDialog(program, IDC_ABOUT_TEXT);
    ASSERT_NE(about, nullptr);
    wchar_t text[512] = L"";
    GetDlgItemTextW(about, IDC_ABOUT_TEXT, text, 512);
    // Position 0 means the text starts with this; what follows it is left open.
    EXPECT_EQ(std::wstring(text).find(L"Tarvonex(64bit) "), 0u) << text;
    Screenshot("dialogs-en-about-from-menu");
    Press(about, IDOK);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(about); }));
    // Close is true only when the process has really ended in time, so a program that hangs on
    // exit fails here.
    EXPECT_TRUE(program.Close());
}
