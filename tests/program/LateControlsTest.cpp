// A main window built for a run without a window ("/no_ui") makes its
// controls only when it is first shown. Until then its fields are held in
// memory; they must read as the controls would, and once shown the window
// must look and behave as one that had its controls from the start.
#include "DialogFixture.h"

#include <richedit.h>

#include "foundation/Version.h"

namespace {

std::string Narrow(const std::wstring &text)
{
    std::string out;
    for (wchar_t c : text)
        out += c < 128 ? (char)c : '?';
    return out;
}

std::wstring ControlText(HWND control)
{
    int length = GetWindowTextLengthW(control);
    // The extra place is for the terminating null that GetWindowTextW writes. Its result does not
    // count that null, so the resize cuts it off again, along with any length announced but not
    // filled.
    std::wstring text(length + 1, L'\0');
    text.resize(GetWindowTextW(control, text.data(), length + 1));
    return text;
}

std::wstring ClassOf(HWND control)
{
    // Starts empty, so a failed call yields an empty name.
    wchar_t name[64] = L"";
    GetClassNameW(control, name, 64);
    return name;
}

// What a user sees of a control, and what its owner reads back from it.
struct ControlState {
    int id;
    std::wstring className;
    std::wstring text;
    LONG_PTR style;
    LONG_PTR exStyle;
    bool visible;
    bool enabled;
    LRESULT value; // check state, selected row or slider position
    // In the client coordinates of the parent window, so that two windows at different places on
    // the screen can be compared.
    RECT place;
};

// Lists the direct children from the top of the Z order down, which is also the order the Tab key
// follows. Comparing two lists index by index therefore checks the order as well.
std::vector<ControlState> States(HWND window)
{
    std::vector<ControlState> states;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        // Zeroed first, so classes without a number of their own, such as edit fields, compare
        // with value 0.
        ControlState state = {};
        state.id = GetDlgCtrlID(child);
        state.className = ClassOf(child);
        state.text = ControlText(child);
        state.style = GetWindowLongPtrW(child, GWL_STYLE);
        state.exStyle = GetWindowLongPtrW(child, GWL_EXSTYLE);
        // Read from the control's own style bit, since IsWindowVisible would say no for every
        // child while the parent is still hidden.
        state.visible = (state.style & WS_VISIBLE) != 0;
        state.enabled = IsWindowEnabled(child) != FALSE;
        if (_wcsicmp(state.className.c_str(), L"Button") == 0)
            state.value = SendMessageW(child, BM_GETCHECK, 0, 0);
        else if (_wcsicmp(state.className.c_str(), L"ComboBox") == 0)
            state.value = SendMessageW(child, CB_GETCURSEL, 0, 0);
        else if (state.className == TRACKBAR_CLASSW)
            state.value = SendMessageW(child, TBM_GETPOS, 0, 0);
        GetWindowRect(child, &state.place);
        // A RECT is laid out as two points, so both corners are converted from screen to client
        // coordinates in one call.
        MapWindowPoints(nullptr, window, (POINT *)&state.place, 2);
        states.push_back(state);
    }
    return states;
}

class LateControlsTest : public MainWindowFixture {
protected:
    // A window made as usual and one as a windowless run builds it, with its
    // controls still to come, both from the same settings: other tests write
    // the histories of the shared settings file meanwhile.
    void MakeWindows()
    {
        early = std::make_unique<TMainWindow>(std::vector<std::wstring>{L"Tarvonex.exe"});
        late = std::make_unique<TMainWindow>(std::vector<std::wstring>{L"Tarvonex.exe", L"/no_ui"});
        // The cast copies only the MainSettings part of the configuration; histories, jobs and
        // actions are therefore copied one by one below.
        static_cast<MainSettings &>(late->cfg) = early->cfg;
        for (int i = 0; i < HISTORY_COUNT; i++)
            late->cfg.histories[i] = early->cfg.histories[i];
        late->cfg.jobs = early->cfg.jobs;
        late->cfg.actions = early->cfg.actions;
        // The options record is copied whole, and noUi with it. The late window's own value is
        // saved and put back, or it would no longer be a windowless one.
        const int32_t noUi = late->options.noUi;
        late->options = early->options;
        late->options.noUi = noUi;
        ASSERT_TRUE(early->Create(GetModuleHandleW(nullptr)));
        ASSERT_TRUE(late->Create(GetModuleHandleW(nullptr)));
        ASSERT_TRUE(early->HasControls());
        ASSERT_FALSE(late->HasControls());
    }
    void TearDown() override
    {
        // A pointer is null when a test stopped before its window was made. Windows that a test
        // has already destroyed come through here again.
        for (auto *window : {early.get(), late.get()}) {
            if (window)
                window->Destroy();
        }
        MainWindowFixture::TearDown();
    }
    std::unique_ptr<TMainWindow> early, late;
};

// The same steps on both windows; then every control of the late one must
// match its counterpart.
TEST_F(LateControlsTest, FirstShowGivesTheControlsWhatTheFieldsHeld)
{
    const struct {
        const char *name;
        std::function<void(TMainWindow &)> steps;
    } cases[] = {
        {"the settings' first values", [](TMainWindow &) {}},
        {"a run's fields, filters, collapsed error pane",
         [](TMainWindow &w) {
             // Four lines of source, so line breaks have to survive being held in memory and put
             // into the control later.
             w.SetFieldText(IDC_SOURCE_EDIT, L"C:\\a\r\nC:\\b\r\nC:\\c\r\nC:\\d\\");
             w.SetFieldText(IDC_DEST_COMBO, L"D:\\backup\\");
             w.SetChecked(IDC_FILTER, true);
             w.SetFieldText(IDC_INCLUDE_COMBO, L"*.txt;*.doc");
             w.SetFieldText(IDC_MIN_SIZE_COMBO, L"1K");
             w.ApplyFilterState();
             w.ShowExtendedFilter(true);
             w.SetChecked(IDC_VERIFY, true);
             w.SetChecked(IDC_NONSTOP, false);
             w.SetSpeedLevel(5);
             w.SetFieldText(IDC_STATUS_TEXT, L"status line");
             w.SetFieldText(IDC_JOB_NAME, L"nightly");
             // Appended in two steps, so the held field has to add to its text as the control
             // does, not replace it.
             w.AppendFieldText(IDC_STATUS_PANE, L"C:\\a\\file.txt\r\n");
             w.AppendFieldText(IDC_STATUS_PANE, L"완료\r\n");
             w.AppendFieldText(IDC_ERROR_PANE, L"CreateFile : C:\\a\\x\r\n");
             w.SetFieldText(IDC_ERROR_COUNTS, L"(ErrFiles : 1 / ErrDirs : 0)");
             w.CollapseErrorPane();
         }},
        {"delete mode without the date/size row",
         [](TMainWindow &w) {
             // The table ends with an entry whose modeName is null. The mode is looked up by name,
             // so the test does not depend on its position.
             for (size_t i = 0; w.modeTable[i].modeName; i++) {
                 if (wcscmp(w.modeTable[i].modeName, L"delete") == 0)
                     w.selectedMode = (int)i;
             }
             // The mode must be selected first, as its index is passed on here.
             w.ShowModeRow(w.selectedMode);
             w.ApplyModeState();
             w.ShowExtendedFilter(false);
             w.SetChecked(IDC_WIPE_DELETE, true);
             w.SetFieldText(IDC_SOURCE_EDIT, L"C:\\old\\");
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A failed ASSERT inside MakeWindows leaves only that function; this check also ends the
        // test, before the steps could use a missing window.
        ASSERT_NO_FATAL_FAILURE(MakeWindows());
        c.steps(*early);
        c.steps(*late);
        // Before the show the held fields read as the controls do.
        for (const ControlState &state : States(early->hWnd)) {
            // The late window has no children to list yet, so the early one's controls supply the
            // ids and the late one is asked for each field by number.
            SCOPED_TRACE("held field " + std::to_string(state.id));
            EXPECT_EQ(Narrow(late->FieldText(state.id)), Narrow(early->FieldText(state.id)));
            if (state.className == L"Button") {
                EXPECT_EQ(late->IsChecked(state.id), early->IsChecked(state.id));
            }
        }
        // Both are shown the same way, so the only difference left is when their controls were
        // made.
        early->ShowWindow(SW_SHOWNORMAL);
        late->ShowWindow(SW_SHOWNORMAL);
        ASSERT_TRUE(late->HasControls());

        RECT earlyRect, lateRect;
        GetWindowRect(early->hWnd, &earlyRect);
        GetWindowRect(late->hWnd, &lateRect);
        // Only the sizes are compared, because two top-level windows may well open at different
        // positions.
        EXPECT_EQ(lateRect.right - lateRect.left, earlyRect.right - earlyRect.left);
        EXPECT_EQ(lateRect.bottom - lateRect.top, earlyRect.bottom - earlyRect.top);
        std::vector<ControlState> want = States(early->hWnd);
        std::vector<ControlState> have = States(late->hWnd);
        // Must stop the test on a mismatch, since the loop indexes both lists by the length of
        // one.
        ASSERT_EQ(have.size(), want.size());
        for (size_t i = 0; i < want.size(); i++) {
            SCOPED_TRACE("control " + std::to_string(want[i].id) + " " + Narrow(want[i].className));
            EXPECT_EQ(have[i].id, want[i].id) << "the same tab order";
            EXPECT_EQ(Narrow(have[i].text), Narrow(want[i].text));
            EXPECT_EQ(have[i].style, want[i].style);
            EXPECT_EQ(have[i].exStyle, want[i].exStyle);
            EXPECT_EQ(have[i].visible, want[i].visible);
            EXPECT_EQ(have[i].enabled, want[i].enabled);
            EXPECT_EQ(have[i].value, want[i].value);
            EXPECT_EQ(have[i].place.left, want[i].place.left);
            EXPECT_EQ(have[i].place.top, want[i].place.top);
            EXPECT_EQ(have[i].place.right, want[i].place.right);
            EXPECT_EQ(have[i].place.bottom, want[i].place.bottom);
        }
        // Destroyed in every round, because the next MakeWindows replaces both objects.
        early->Destroy();
        late->Destroy();
    }
}

TEST_F(LateControlsTest, AHeldFieldReadsAsTheControlsNumber)
{
    ASSERT_NO_FATAL_FAILURE(MakeWindows());
    // No expected numbers are given: whatever the early window's real control yields is the
    // standard. The last three texts are the largest 32-bit unsigned value, one more than that,
    // and one far beyond.
    for (const wchar_t *text : {L"256", L"  64", L"64 ", L"12a", L"", L" ", L"-5", L"+5", L"007",
                                L"4294967295", L"4294967296", L"99999999999"}) {
        // The added quotes make leading and trailing blanks visible in a failure message.
        SCOPED_TRACE(Narrow(std::wstring(L"\"") + text + L"\""));
        early->SetFieldText(IDC_BUFFER_SIZE, text);
        late->SetFieldText(IDC_BUFFER_SIZE, text);
        EXPECT_EQ(late->FieldNumber(IDC_BUFFER_SIZE), early->FieldNumber(IDC_BUFFER_SIZE));
    }
}

TEST_F(LateControlsTest, EveryWayOfShowingMakesTheControls)
{
    const struct {
        const char *name;
        // Takes the bare handle and calls the system directly, going round the window class's own
        // ShowWindow. The controls must appear however the window is shown.
        std::function<void(HWND)> show;
    } ways[] = {
        {"ShowWindow", [](HWND window) { ShowWindow(window, SW_SHOWNORMAL); }},
        {"ShowWindow minimised", [](HWND window) { ShowWindow(window, SW_SHOWMINNOACTIVE); }},
        {"SetWindowPos",
         [](HWND window) {
             // The flags make the call ignore the zero position, size and order, so showing the
             // window is all it does.
             SetWindowPos(window, nullptr, 0, 0, 0, 0,
                          SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
         }},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        ASSERT_NO_FATAL_FAILURE(MakeWindows());
        // Set while there is no control, so finding it in the control below proves that the held
        // text was carried over.
        late->SetFieldText(IDC_SOURCE_EDIT, L"C:\\data\\");
        way.show(late->hWnd);
        ASSERT_TRUE(late->HasControls());
        EXPECT_EQ(ControlText(late->GetDlgItem(IDC_SOURCE_EDIT)), L"C:\\data\\");
        // IsWindowVisible also needs every parent to be visible. A minimised window still counts
        // as such, so the check holds for all three ways.
        EXPECT_TRUE(IsWindowVisible(late->GetDlgItem(IDC_EXECUTE)));
        early->Destroy();
        late->Destroy();
    }
}

// A windowless run that the tray brings into view while its engine works:
// the window shows the run's fields and its running layout, and stays open
// after the end as a window in view does.
class LateWindowlessRunTest : public DialogFixture {
protected:
    // The argument makes the fixture's window a windowless one, so the test begins without
    // controls.
    std::vector<std::wstring> WindowArguments() const override
    {
        return {L"Tarvonex.exe", L"/no_ui"};
    }
    // Reports success without touching the taskbar, so the test leaves no icon there. It has to be
    // in place before TrayIcon is called below.
    static BOOL WINAPI IgnoreNotify(DWORD, NOTIFYICONDATAW *) { return TRUE; }
    void SetUp() override
    {
        DialogFixture::SetUp();
        window->notifyIcon = IgnoreNotify;
        window->cfg.taskbarMode = 0;
        PrepareQuietRun(*window);
        // Set to 1 here so that the 0 expected after the tray click is a real change.
        window->options.noUi = 1;
        SetVersionSuffix(false, true);
        window->TrayIcon(TRAY_ADD, window->WindowIcon(), L"Tarvonex", false);
        ASSERT_TRUE(dir.WriteFile(L"src\\a.txt", "alpha"));
        window->SetFieldText(IDC_SOURCE_EDIT, dir / L"src\\");
        // The closing backslash matters: the source folder itself is created below dst, so a.txt
        // is expected as dst\src\a.txt.
        window->SetFieldText(IDC_DEST_COMBO, dir / L"dst\\");
    }
};

TEST_F(LateWindowlessRunTest, TheTrayShowsTheRunInControlsMadeThen)
{
    ASSERT_FALSE(window->HasControls());
    ASSERT_TRUE(window->StartRun(RUN_BY_EXECUTE));
    ASSERT_TRUE(window->running) << "the end notice waits for this thread's messages";
    // Acts as a left click on the tray icon, with the mouse message in lParam. The window belongs
    // to this thread, so its procedure runs at once and the controls exist when the call returns.
    // Nothing pumps messages before the wait below, so the checks up to there see the run as still
    // going.
    window->SendMessageW(WM_TX_TRAY_NOTIFY, 100, WM_LBUTTONUP);
    ASSERT_TRUE(IsWindowVisible(window->hWnd));
    ASSERT_TRUE(window->HasControls());
    EXPECT_EQ(window->options.noUi, 0);
    EXPECT_EQ(ControlText(window->GetDlgItem(IDC_SOURCE_EDIT)), dir / L"src\\");
    EXPECT_EQ(ControlText(window->GetDlgItem(IDC_DEST_COMBO)), dir / L"dst\\");
    // The execute button serves as the cancel button during a run, and controls made in the middle
    // of one must start with that caption.
    EXPECT_EQ(ControlText(window->GetDlgItem(IDC_EXECUTE)), Lang(IDS_CANCEL_RUN));
    EXPECT_TRUE(IsWindowVisible(window->GetDlgItem(IDC_PAUSE_LISTING)))
        << "the pause button stands in for \"Listing\" during the copy";
    EXPECT_FALSE(IsWindowVisible(window->GetDlgItem(IDC_LISTING)));
    EXPECT_FALSE(IsWindowEnabled(window->GetDlgItem(IDC_VERIFY))) << "options locked while running";

    // Handling messages here lets the end notice through. Both flags must be clear, as the run may
    // be waiting rather than running.
    ASSERT_TRUE(PumpWhile([&] { return window->running || window->waiting; }, 60000));
    MSG msg;
    // Empties the queue before the window is checked, so a close request posted at the end of the
    // run would have taken effect by then.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
    EXPECT_TRUE(IsWindow(window->hWnd)) << "the window stays open after the run";
    EXPECT_EQ(ControlText(window->GetDlgItem(IDC_EXECUTE)), Lang(IDS_EXECUTE));
    EXPECT_TRUE(IsWindowEnabled(window->GetDlgItem(IDC_VERIFY)));
    // Shows that the copy itself finished, not only that the window went back to its idle layout.
    EXPECT_NE(GetFileAttributesW((dir / L"dst\\src\\a.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

} // namespace
