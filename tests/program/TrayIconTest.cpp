// The tray icon of a hidden main window, through the seam that records what
// the notification area is told: going into the tray by minimising and
// coming back by a click, the taskbar mode, a restarted shell, the tip's
// length, the tips and the end balloon of real runs, and a windowless run
// that the tray brings back into view.
#include "DialogFixture.h"

#include "coordination/RunTable.h"
#include "foundation/Shell.h"
#include "foundation/Version.h"
#include "ui/SettingsSheet.h"

namespace {

struct NotifyCall {
    DWORD message;
    UINT id;
    UINT flags;
    UINT callback;
    std::wstring tip;
    std::wstring info;
    UINT timeout;
    DWORD infoFlags;
};
std::vector<NotifyCall> notifyCalls;

BOOL WINAPI RecordNotify(DWORD message, NOTIFYICONDATAW *data)
{
    notifyCalls.push_back({message, data->uID, data->uFlags, data->uCallbackMessage,
                           (data->uFlags & NIF_TIP) ? data->szTip : L"",
                           (data->uFlags & NIF_INFO) ? data->szInfo : L"", data->uTimeout,
                           data->dwInfoFlags});
    return TRUE;
}

class TrayIconTest : public DialogFixture {
protected:
    void SetUp() override
    {
        DialogFixture::SetUp();
        notifyCalls.clear();
        window->notifyIcon = RecordNotify;
        window->cfg.taskbarMode = 0;
        // The window's start step shows it; it must not come in between later.
        Deliver();
        window->ShowWindow(SW_SHOWNORMAL);
    }
    // Delivers what the window has posted to itself.
    static void Deliver()
    {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // Out of sight: hidden, or minimised where the shell may hide the icon.
    bool OutOfSight() const
    {
        if (window->options.trayState & TRAY_KEEP_ON_TASKBAR)
            return IsIconic(window->hWnd) != FALSE;
        return IsWindowVisible(window->hWnd) == FALSE;
    }
    void Minimise()
    {
        window->SendMessageW(WM_SYSCOMMAND, SC_MINIMIZE);
        Deliver();
    }
};

TEST_F(TrayIconTest, MinimisingGoesIntoTheTrayAndAClickComesBack)
{
    Minimise();
    ASSERT_EQ(notifyCalls.size(), 1u);
    const NotifyCall &add = notifyCalls[0];
    EXPECT_EQ(add.message, (DWORD)NIM_ADD);
    EXPECT_EQ(add.id, 100u);
    EXPECT_EQ(add.callback, 0x8065u);
    EXPECT_EQ(add.flags & (NIF_MESSAGE | NIF_ICON | NIF_TIP),
              (UINT)(NIF_MESSAGE | NIF_ICON | NIF_TIP));
    EXPECT_EQ(add.tip, L"Tarvonex");
    EXPECT_TRUE(window->options.trayState & TRAY_ICON_SHOWN);
    EXPECT_TRUE(OutOfSight());

    window->SendMessageW(WM_TX_TRAY_NOTIFY, 100, WM_LBUTTONUP);
    EXPECT_TRUE(IsWindowVisible(window->hWnd));
    EXPECT_FALSE(IsIconic(window->hWnd));
    ASSERT_EQ(notifyCalls.size(), 2u);
    EXPECT_EQ(notifyCalls[1].message, (DWORD)NIM_DELETE);
    EXPECT_FALSE(window->options.trayState & TRAY_ICON_SHOWN);
}

TEST_F(TrayIconTest, TaskbarModeMinimisesWithoutAnIcon)
{
    window->cfg.taskbarMode = 1;
    Minimise();
    EXPECT_TRUE(notifyCalls.empty());
    EXPECT_EQ(window->options.trayState, TRAY_KEEP_ON_TASKBAR);
    EXPECT_TRUE(IsIconic(window->hWnd));
    EXPECT_FALSE(window->TrayIcon(TRAY_MODIFY, ICON_DONE, L"tip", true) && !notifyCalls.empty());
}

TEST_F(TrayIconTest, ARestartedShellGetsTheIconAgain)
{
    const UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    window->SendMessageW(taskbarCreated);
    EXPECT_TRUE(notifyCalls.empty()) << "no icon, nothing to add again";
    Minimise();
    window->SendMessageW(taskbarCreated);
    ASSERT_EQ(notifyCalls.size(), 2u);
    EXPECT_EQ(notifyCalls[1].message, (DWORD)NIM_ADD);
    EXPECT_EQ(notifyCalls[1].tip, L"Tarvonex");
}

TEST_F(TrayIconTest, TipsAreCutAt127Characters)
{
    Minimise();
    const std::wstring longTip(300, L'x');
    window->TrayIcon(TRAY_MODIFY, ICON_RUN_FIRST, longTip.c_str(), true);
    ASSERT_EQ(notifyCalls.size(), 2u);
    EXPECT_EQ(notifyCalls[1].tip, std::wstring(127, L'x'));
    EXPECT_EQ(notifyCalls[1].info, std::wstring(255, L'x'));
    EXPECT_EQ(notifyCalls[1].infoFlags, (DWORD)(NIIF_INFO | NIIF_NOSOUND));
    EXPECT_EQ(notifyCalls[1].timeout, (UINT)window->cfg.finishNotifyTimeout * 1000);
}

TEST_F(TrayIconTest, TemporaryIconLeavesTheWindowAndIgnoresClicks)
{
    window->ShowTemporaryTrayIcon(true);
    EXPECT_TRUE(IsWindowVisible(window->hWnd));
    window->SendMessageW(WM_TX_TRAY_NOTIFY, 100, WM_LBUTTONUP);
    ASSERT_EQ(notifyCalls.size(), 1u) << "a click on the temporary icon does nothing";
    window->ShowTemporaryTrayIcon(false);
    ASSERT_EQ(notifyCalls.size(), 2u);
    EXPECT_EQ(notifyCalls[1].message, (DWORD)NIM_DELETE);
    EXPECT_EQ(window->options.trayState & (TRAY_TEMPORARY | TRAY_ICON_SHOWN), 0);
}

// After "/install": a temporary icon asks the shell whether it would be in
// sight; where it may be hidden, the "At minimized" page explains why.
TEST_F(TrayIconTest, InstallCheckOpensTheTrayPageWhereTheIconMayBeHidden)
{
    int openedOn = -1;
    auto driver = std::make_unique<DialogDriver>(std::vector<DialogDriver::Step>{
        {IDC_PAGE_LIST, [&](HWND sheet) {
             openedOn = (int)SendDlgItemMessageW(sheet, IDC_PAGE_LIST, LB_GETCURSEL, 0, 0);
             DialogDriver::Press(sheet, IDCANCEL);
         }}});
    window->CheckTrayVisibility();
    if (driver->StepsDone() == 0)
        driver->Skip();
    const bool mayBeHidden = TrayIconVisibility() == 1;
    EXPECT_EQ(openedOn, mayBeHidden ? PAGE_TRAY : -1);
    ASSERT_GE(notifyCalls.size(), 2u);
    EXPECT_EQ(notifyCalls[0].message, (DWORD)NIM_ADD);
    EXPECT_EQ(notifyCalls[1].message, (DWORD)NIM_DELETE);
    EXPECT_EQ(window->options.trayState & (TRAY_TEMPORARY | TRAY_ICON_SHOWN), 0);
    EXPECT_TRUE(IsWindowVisible(window->hWnd)) << "the check leaves the window where it is";
}

// A run that waits for another instance shows the wait in the tray; once the
// other run has ended it starts, and its tips follow.
TEST_F(TrayIconTest, AWaitingRunShowsTheWaitInTheTray)
{
    ASSERT_TRUE(dir.WriteFile(L"src\\a.txt", "alpha"));
    RunTable other;
    ASSERT_TRUE(other.Open(nullptr, TableNames()));
    RunStats stats{};
    ASSERT_TRUE(other.Register(0x4, 8, REGISTER_FORCE, &stats));
    window->cfg.maxRunNum = 1;
    window->options.forceStart = REGISTER_NORMAL;
    window->cfg.execConfirm = 0;
    window->SetChecked(IDC_ESTIMATE, false);
    window->SetChecked(IDC_FILTER, false);
    SelectMode(*window, L"force_copy");
    window->SetFieldText(IDC_SOURCE_EDIT, dir / L"src\\");
    window->SetFieldText(IDC_DEST_COMBO, dir / L"dst\\");
    Minimise();
    ASSERT_TRUE(window->StartRun(RUN_BY_EXECUTE));
    ASSERT_TRUE(window->waiting);
    ASSERT_GE(notifyCalls.size(), 2u);
    EXPECT_EQ(notifyCalls.back().message, (DWORD)NIM_MODIFY);
    EXPECT_EQ(notifyCalls.back().tip, L"Tarvonex");
    EXPECT_EQ(window->WindowIcon(), ICON_WAITING);
    other.Unregister();
    ASSERT_TRUE(PumpWhile([&] { return window->running || window->waiting; }, 60000));
    EXPECT_NE(notifyCalls.back().tip.find(L" 완료    "), std::wstring::npos)
        << "the run went ahead";
}

// Runs started in the tray: every progress update changes the tip, the last
// one says the run is done and carries the balloon when the settings ask.
TEST_F(TrayIconTest, RunsInTheTrayShowTheirTipsAndTheEndBalloon)
{
    ASSERT_TRUE(dir.WriteFile(L"src\\a.txt", "alpha"));
    ASSERT_TRUE(dir.WriteFile(L"src\\sub\\b.txt", "beta"));
    const struct {
        const char *name;
        const wchar_t *mode;
        int how;
        int finishNotify;
        const wchar_t *tipStart;
    } cases[] = {
        {"copy with the balloon", L"force_copy", RUN_BY_EXECUTE, 1, L"Tarvonex ("},
        {"copy without it", L"force_copy", RUN_BY_EXECUTE, 0, L"Tarvonex ("},
        {"listing", L"force_copy", RUN_LISTING, 1, L"Tarvonex ("},
        {"delete", L"delete", RUN_BY_EXECUTE, 1, L"Tarvonex ("},
    };
    for (const auto &c : cases) {
        notifyCalls.clear();
        window->ShowWindow(SW_SHOWNORMAL);
        window->options.trayState = 0;
        window->options.notifyFlags = c.finishNotify;
        window->options.forceStart = REGISTER_FORCE;
        window->options.noConfirmDel = 1;
        window->cfg.execConfirm = 0;
        window->SetChecked(IDC_ESTIMATE, false);
        window->SetChecked(IDC_FILTER, false);
        SelectMode(*window, c.mode);
        window->SetFieldText(IDC_SOURCE_EDIT, dir / L"src\\");
        window->SetFieldText(IDC_DEST_COMBO, dir / L"dst\\");
        Minimise();
        ASSERT_TRUE(window->StartRun(c.how)) << c.name;
        ASSERT_TRUE(PumpWhile([&] { return window->running || window->waiting; }, 60000)) << c.name;
        ASSERT_GE(notifyCalls.size(), 2u) << c.name;
        const NotifyCall &last = notifyCalls.back();
        EXPECT_EQ(last.message, (DWORD)NIM_MODIFY) << c.name;
        EXPECT_EQ(last.tip.find(c.tipStart), 0u) << c.name;
        EXPECT_LE(last.tip.size(), 127u) << c.name;
        EXPECT_NE(last.tip.find(L" 완료    "), std::wstring::npos) << c.name;
        EXPECT_EQ((last.flags & NIF_INFO) != 0, c.finishNotify == 1) << c.name;
        for (size_t i = 1; i + 1 < notifyCalls.size(); i++)
            EXPECT_FALSE(notifyCalls[i].flags & NIF_INFO) << c.name << ": a balloon before the end";
        // Back from the tray for the next run.
        window->SendMessageW(WM_TX_TRAY_NOTIFY, 100, WM_LBUTTONUP);
        if (c.how == RUN_BY_EXECUTE && wcscmp(c.mode, L"delete") != 0) {
            EXPECT_NE(GetFileAttributesW((dir / L"dst\\src\\a.txt").c_str()),
                      INVALID_FILE_ATTRIBUTES)
                << c.name;
        }
    }
}

// A run without a window ("/no_ui") that waits in the tray: once the icon
// brings the window into view, its user reads the window, so the run ends
// with the window open instead of closing it as a windowless run does.
class WindowlessRunTest : public TrayIconTest {
protected:
    void SetUp() override
    {
        TrayIconTest::SetUp();
        // A windowless run is hidden and goes into the tray, as the command
        // line does.
        window->ShowWindow(SW_HIDE);
        PrepareQuietRun(*window);
        window->options.noUi = 1;
        SetVersionSuffix(false, true);
        window->TrayIcon(TRAY_ADD, window->WindowIcon(), L"Tarvonex", false);
        ASSERT_TRUE(dir.WriteFile(L"src\\a.txt", "alpha"));
        window->SetFieldText(IDC_SOURCE_EDIT, dir / L"src\\");
        window->SetFieldText(IDC_DEST_COMBO, dir / L"dst\\");
    }
    std::wstring Title() const
    {
        wchar_t text[256] = L"";
        GetWindowTextW(window->hWnd, text, 256);
        return text;
    }
};

TEST_F(WindowlessRunTest, StaysWindowlessAndClosesAtTheEndWhileNobodyLooks)
{
    ASSERT_FALSE(IsWindowVisible(window->hWnd));
    HWND shown = window->hWnd;
    ASSERT_TRUE(window->StartRun(RUN_BY_EXECUTE));
    ASSERT_TRUE(PumpWhile([&] { return IsWindow(shown) != FALSE; }, 60000))
        << "a windowless run closes its window at the end";
    EXPECT_NE(GetFileAttributesW((dir / L"dst\\src\\a.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(WindowlessRunTest, LeavesNoWindowModeWhenTheTrayShowsTheWindow)
{
    ASSERT_TRUE(window->StartRun(RUN_BY_EXECUTE));
    // The click comes while the engine still has its end notice to deliver.
    window->SendMessageW(WM_TX_TRAY_NOTIFY, 100, WM_LBUTTONUP);
    EXPECT_TRUE(IsWindowVisible(window->hWnd));
    EXPECT_EQ(window->options.noUi, 0) << "messages are boxes again";
    EXPECT_EQ(std::wstring(VersionSuffix()).find(L"NoUI"), std::wstring::npos);
    EXPECT_EQ(Title().find(L"NoUI"), std::wstring::npos) << Title();
    ASSERT_TRUE(PumpWhile([&] { return window->running || window->waiting; }, 60000));
    // Whatever the end posted is delivered before the window is judged.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
    EXPECT_TRUE(IsWindow(window->hWnd)) << "the window stays open after the run";
    EXPECT_NE(GetFileAttributesW((dir / L"dst\\src\\a.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

} // namespace
