// The main window driven as a user drives it: the real program on a display,
// acted on through its window and judged by what it shows and what it did.
#include <gtest/gtest.h>

#include "GuiDriver.h"
#include "resources/ResourceIds.h"

namespace {

// Passed as a settings line, it gives a case the English texts it compares with; cases that leave
// it out expect or photograph the Korean ones.
const std::string english = "lcid=1033";

// Splits at CRLF and drops empty pieces, so a trailing break or a blank line adds nothing to the
// counts the tests compare. For "a\r\n\r\nb" it takes "a" (0 to 1), skips the empty piece at 3,
// takes "b" (5 to 6) and ends with start at 8, past the size of 6.
std::vector<std::wstring> Lines(const std::wstring &text)
{
    std::vector<std::wstring> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(L"\r\n", start);
        // The last line has no break after it, so its end is the end of the text. The step of 2
        // below then carries start beyond the size, which is why the loop tests with < and not for
        // equality.
        if (end == std::wstring::npos)
            end = text.size();
        if (end > start)
            lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// A RECT's bottom lies one past its last row, so the plain difference is the height.
int Height(const RECT &r)
{
    return r.bottom - r.top;
}

// The menu bar's submenus, opened by a click on the first and the right
// arrow key for each next one, as a user walks through them.
const char *const menus[] = {"file", "jobs", "option", "help"};

// Walks the whole menu bar by keyboard from one click and leaves the menus closed. Its ASSERTs
// return from this helper only: the calling test is marked as failed but carries on after the
// call.
void ShootMenus(const Program &program, const std::string &language)
{
    program.ClickMenuBar(12);
    for (const char *menu : menus) {
        // #32768 is the system's window class for popup menus. The menu's name is streamed so that
        // a failure tells which step of the walk it was.
        ASSERT_TRUE(WaitUntil([&] { return program.OtherWindow(L"#32768") != nullptr; })) << menu;
        Screenshot("menu-" + language + "-" + menu);
        program.PressKey(VK_RIGHT);
    }
    // The first Escape closes the open popup, the second leaves the menu bar, which would
    // otherwise go on taking the keyboard input.
    program.PressKey(VK_ESCAPE);
    program.PressKey(VK_ESCAPE);
    ASSERT_TRUE(WaitUntil([&] { return program.OtherWindow(L"#32768") == nullptr; }));
}

} // namespace

TEST(MainWindowGui, StartsWithItsMenuAndLayoutInEitherLanguage)
{
    for (const char *language : {"en", "ko"}) {
        // The literals are compared through std::string because == on two const char pointers
        // would compare addresses, not text.
        Program program(language == std::string("en") ? std::vector<std::string>{english}
                                                      : std::vector<std::string>{});
        ASSERT_TRUE(program.Started()) << language;
        const bool en = language == std::string("en");
        EXPECT_EQ(program.Text(IDC_SOURCE_BUTTON), en ? L"Source" : L"원본");
        EXPECT_EQ(program.Text(IDC_DEST_BUTTON), en ? L"DestDir" : L"대상");
        // rfind with position 0 can match only at the very start, so a result of 0 means "begins
        // with" and leaves the rest of the title open.
        EXPECT_EQ(program.Title().rfind(L"Tarvonex", 0), 0u);
        EXPECT_NE(GetMenu(program.Main()), nullptr);
        // Without the extended filter the date/size row is hidden; with the
        // filter off its fields are disabled and "?" is hidden.
        EXPECT_FALSE(program.Visible(IDC_FROM_DATE_COMBO));
        EXPECT_FALSE(program.Enabled(IDC_INCLUDE_COMBO));
        EXPECT_FALSE(program.Visible(IDC_FILTER_HELP));
        EXPECT_FALSE(program.MenuState(IDM_EXTEND_FILTER) & MF_CHECKED);
        EXPECT_TRUE(program.MenuState(IDM_OPEN_LAST_FILE_LOG) & MF_GRAYED);
        EXPECT_TRUE(program.MenuState(IDM_DRIVE_AUTO) & MF_CHECKED);
        Screenshot(std::string("main-") + language + "-start");
        ShootMenus(program, language);
    }
}

TEST(MainWindowGui, DroppedFoldersBecomeSourcesAndCtrlAddsWithoutDuplicates)
{
    // Declared before the program, the folder is destroyed after it, so the sources exist for as
    // long as the Program object does.
    Scratch data;
    // Made in the order c, a, b on purpose: the drop below must list them sorted as a, b, c, which
    // are the indexes 1, 2, 0 here.
    std::vector<std::wstring> folders = {data.Make(L"c", true), data.Make(L"a", true),
                                         data.Make(L"b", true)};
    Program program({english});
    ASSERT_TRUE(program.Started());
    RECT pane = program.ItemRect(IDC_STATUS_PANE);
    // Twenty pixels inside the pane, in client coordinates as Drop expects them, so the point is
    // clear of the pane's border.
    POINT onPane = {pane.left + 20, pane.top + 20};
    program.Drop(folders, onPane, false);
    std::vector<std::wstring> lines = Lines(program.Text(IDC_SOURCE_EDIT));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], folders[1] + L"\\");
    EXPECT_EQ(lines[1], folders[2] + L"\\");
    EXPECT_EQ(lines[2], folders[0] + L"\\");
    // The same three folders again with Ctrl: adding must leave the list exactly as it was, in
    // order as well as in number.
    program.Drop(folders, onPane, true);
    EXPECT_EQ(Lines(program.Text(IDC_SOURCE_EDIT)), lines);
    std::wstring more = data.Make(L"d", true);
    program.Drop({more}, onPane, true);
    EXPECT_EQ(Lines(program.Text(IDC_SOURCE_EDIT)).size(), 4u);
    // Without Ctrl a drop replaces, so the four sources give way to this one, which also gets its
    // closing backslash.
    program.Drop({more}, onPane, false);
    EXPECT_EQ(Lines(program.Text(IDC_SOURCE_EDIT)), std::vector<std::wstring>{more + L"\\"});

    std::wstring file = data.Make(L"one.txt", false, 10);
    RECT dest = program.ItemRect(IDC_DEST_COMBO);
    // The same kind of drop, but over the destination field: the path goes there instead, without
    // a backslash since it is a file, and the single source stays as it was.
    program.Drop({file}, {dest.left + 10, dest.top + 5}, false);
    EXPECT_EQ(program.Text(IDC_DEST_COMBO), file);
    EXPECT_EQ(Lines(program.Text(IDC_SOURCE_EDIT)).size(), 1u);
}

TEST(MainWindowGui, SwapTurnsACopiedFolderBackAndTheKeysDoTheSame)
{
    // The result is not checked, as a folder that is already there serves as well.
    // RemoveDirectoryW at the end removes it only if it is empty.
    CreateDirectoryW(L"C:\\data", nullptr);
    Program program({english});
    ASSERT_TRUE(program.Started());
    // Both passes set the two fields anew, because the first leaves them swapped and the second
    // must start from the same state.
    for (bool byKeys : {false, true}) {
        program.SetText(IDC_SOURCE_EDIT, L"C:\\data");
        program.SetText(IDC_DEST_COMBO, L"D:\\backup\\");
        EXPECT_FALSE(program.MenuState(IDM_SWAP) & MF_GRAYED);
        if (byKeys)
            program.PressKeys({VK_CONTROL, VK_MENU}, 'S');
        else
            program.Command(IDM_SWAP);
        // The keys go through the input queue, so their effect comes some time after PressKeys
        // returns. The destination is polled for it, and the source is then read once.
        EXPECT_TRUE(WaitUntil([&] { return program.Text(IDC_DEST_COMBO) == L"C:\\"; }, 5000));
        EXPECT_EQ(program.Text(IDC_SOURCE_EDIT), L"D:\\backup\\data");
    }
    // Two sources have no single folder to turn back, so the menu item must be grayed.
    program.SetText(IDC_SOURCE_EDIT, L"C:\\data\r\nC:\\other");
    EXPECT_TRUE(program.MenuState(IDM_SWAP) & MF_GRAYED);
    RemoveDirectoryW(L"C:\\data");
}

// One command toggles the row. Every size is taken relative to the start, so the test does not
// depend on fonts or on the designed height.
TEST(MainWindowGui, ExtendedFilterRowGrowsAndShrinksTheWindow)
{
    Program program({english});
    ASSERT_TRUE(program.Started());
    int before = Height(program.WindowRect());
    RECT status = program.ItemRect(IDC_STATUS_PANE);
    program.Command(IDM_EXTEND_FILTER);
    EXPECT_TRUE(program.MenuState(IDM_EXTEND_FILTER) & MF_CHECKED);
    EXPECT_TRUE(program.Visible(IDC_MAX_SIZE_COMBO));
    int grown = Height(program.WindowRect());
    EXPECT_GT(grown, before);
    // The row pushes the status pane down by its own height; the pane keeps its size.
    RECT moved = program.ItemRect(IDC_STATUS_PANE);
    // If the window grows from 400 to 430, the pane's top must lie exactly 30 lower, and its own
    // height must not have taken up any of the change.
    EXPECT_EQ(moved.top - status.top, grown - before);
    EXPECT_EQ(Height(moved), Height(status));
    // The combo's bottom is exclusive, so the pane may start right at it; subtracting 1 turns the
    // "greater than" into "at or below".
    EXPECT_GT(moved.top, program.ItemRect(IDC_FROM_DATE_COMBO).bottom - 1);
    Screenshot("main-en-extended-filter");
    // The second toggle must give back exactly the first height, so that repeated toggling cannot
    // make the window creep.
    program.Command(IDM_EXTEND_FILTER);
    EXPECT_EQ(Height(program.WindowRect()), before);
    EXPECT_FALSE(program.Visible(IDC_MAX_SIZE_COMBO));
}

TEST(MainWindowGui, WithoutHistoryTheSourceIsEmptyAndTheHistoryMenuSaysSo)
{
    Program program({"max_history=0"});
    ASSERT_TRUE(program.Started());
    EXPECT_EQ(program.Text(IDC_SOURCE_EDIT), L"");
    // Posted, because a popup menu runs its own message loop: a command that waits for its handler
    // would not return until the menu closed, and nothing could then press Escape.
    program.PostCommand(IDC_SOURCE_HISTORY, BN_CLICKED);
    ASSERT_TRUE(WaitUntil([&] { return program.OtherWindow(L"#32768") != nullptr; }));
    Screenshot("history-menu-empty");
    program.PressKey(VK_ESCAPE);
    EXPECT_TRUE(WaitUntil([&] { return program.OtherWindow(L"#32768") == nullptr; }));
    // The fields' own context menu, of the program's strings.
    RECT edit = program.ItemRect(IDC_SOURCE_EDIT);
    // WM_CONTEXTMENU carries screen coordinates, while ItemRect gives client ones, so the point is
    // converted before it is packed into the message.
    POINT at = {edit.left + 30, edit.top + 10};
    ClientToScreen(program.Main(), &at);
    PostMessageW(program.Item(IDC_SOURCE_EDIT), WM_CONTEXTMENU,
                 (WPARAM)program.Item(IDC_SOURCE_EDIT), MAKELPARAM(at.x, at.y));
    ASSERT_TRUE(WaitUntil([&] { return program.OtherWindow(L"#32768") != nullptr; }));
    Screenshot("context-menu-ko-source");
    program.PressKey(VK_ESCAPE);
    EXPECT_TRUE(WaitUntil([&] { return program.OtherWindow(L"#32768") == nullptr; }));
}

TEST(MainWindowGui, TheHistoryMenuOffersTheSourceHistoryAndReplacesTheSources)
{
    std::string many = "1=";
    // The separator goes before each entry but the first, giving one history entry of twenty
    // folders: "1=C:\some\longer\folder0; C:\some\longer\folder1; ..." up to folder19.
    for (int i = 0; i < 20; i++)
        many += (i ? "; " : "") + std::string("C:\\some\\longer\\folder") + std::to_string(i);
    // The bracketed line opens a section of its own in the settings file, so the two numbered
    // lines after it belong to the source history and not to "main".
    Program program({english, "[src_history]", "0=C:\\a; C:\\b", many});
    ASSERT_TRUE(program.Started());
    // The newest source history entry is the starting source.
    EXPECT_EQ(program.Text(IDC_SOURCE_EDIT), L"C:\\a\r\nC:\\b");
    // Emptied first, as the field already holds the very text the menu choice is to put there;
    // otherwise the last check would pass without any choice.
    program.SetText(IDC_SOURCE_EDIT, L"");
    program.BringToFront();
    program.PostCommand(IDC_SOURCE_HISTORY, BN_CLICKED);
    ASSERT_TRUE(WaitUntil([&] { return program.OtherWindow(L"#32768") != nullptr; }));
    Screenshot("history-menu-en");
    // A freshly opened popup has no item selected, so one Down lands on the first, which must be
    // entry 0 of the history.
    program.PressKey(VK_DOWN);
    program.PressKey(VK_RETURN);
    EXPECT_TRUE(WaitUntil([&] { return program.Text(IDC_SOURCE_EDIT) == L"C:\\a\r\nC:\\b"; }));
}

TEST(MainWindowGui, DeleteAndTestModesShowOnlyTheirOptions)
{
    Program program({english, "test_mode=1"});
    ASSERT_TRUE(program.Started());
    LRESULT rows = SendMessageW(program.Item(IDC_MODE_COMBO), CB_GETCOUNT, 0, 0);
    // The cases below count back from the end, so fewer than two rows would give a negative index.
    // With eight rows, delete is row 6 and test is row 7.
    ASSERT_GE(rows, 2);
    // Delete is the row before the test row, which comes last.
    const struct {
        int row;
        bool wipe;
    } cases[] = {{(int)rows - 2, true}, {(int)rows - 1, false}};
    for (const auto &mode : cases) {
        program.SelectModeRow(mode.row);
        EXPECT_FALSE(program.Enabled(IDC_DEST_COMBO)) << mode.row;
        EXPECT_FALSE(program.Enabled(IDC_DEST_BUTTON));
        // The wipe option must be both in view and usable in delete mode, and neither in test
        // mode.
        EXPECT_EQ(program.Visible(IDC_WIPE_DELETE), mode.wipe);
        EXPECT_EQ(program.Enabled(IDC_WIPE_DELETE), mode.wipe);
        for (int id : {IDC_ESTIMATE, IDC_VERIFY, IDC_ACL, IDC_ALT_STREAM})
            EXPECT_FALSE(program.Visible(id)) << id;
        EXPECT_TRUE(program.Visible(IDC_NONSTOP));
        Screenshot(mode.wipe ? "main-en-delete-mode" : "main-en-test-mode");
    }
    // Going back to the first mode must undo all of it: the destination is usable again, the wipe
    // option is gone and the copy options are back.
    program.SelectModeRow(0);
    EXPECT_TRUE(program.Enabled(IDC_DEST_COMBO));
    EXPECT_FALSE(program.Visible(IDC_WIPE_DELETE));
    for (int id : {IDC_ESTIMATE, IDC_VERIFY, IDC_ACL, IDC_ALT_STREAM})
        EXPECT_TRUE(program.Visible(id)) << id;
}

TEST(MainWindowGui, FilterTickEnablesTheFilterFieldsAndShowsHelp)
{
    Program program({english, "extend_filter=1"});
    ASSERT_TRUE(program.Started());
    for (bool on : {true, false}) {
        // BM_SETCHECK changes the tick without telling the parent window. The click notification
        // sent after it is what makes the window look at the tick and update the fields.
        SendMessageW(program.Item(IDC_FILTER), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
        program.Command(IDC_FILTER, BN_CLICKED);
        for (int id :
             {IDC_INCLUDE_COMBO, IDC_EXCLUDE_COMBO, IDC_FROM_DATE_COMBO, IDC_MAX_SIZE_COMBO})
            EXPECT_EQ(program.Enabled(id), on) << id;
        EXPECT_EQ(program.Visible(IDC_FILTER_HELP), on);
    }
}

// Measures the pixels per line from a first drop and uses them to predict the height at the limit,
// so no font size is assumed.
TEST(MainWindowGui, TheSourceFieldGrowsWithItsLinesUpToTenAndTheWindowWithIt)
{
    Scratch data;
    std::vector<std::wstring> folders;
    // Twelve folders, two more than the field may show, so that the second drop runs into the
    // limit.
    for (int i = 0; i < 12; i++)
        folders.push_back(data.Make(L"f" + std::to_wstring(i), true));
    Program program({english});
    ASSERT_TRUE(program.Started());
    int window = Height(program.WindowRect());
    int field = Height(program.ItemRect(IDC_SOURCE_EDIT));
    int dest = program.ItemRect(IDC_DEST_BUTTON).top;
    RECT pane = program.ItemRect(IDC_STATUS_PANE);
    POINT onPane = {pane.left + 20, pane.top + 20};
    // Five sources are three lines more than the two the field starts with, so growth is the
    // height of three lines. The window must grow, and the controls below must move down, by that
    // same amount.
    program.Drop(std::vector<std::wstring>(folders.begin(), folders.begin() + 5), onPane, false);
    int growth = Height(program.ItemRect(IDC_SOURCE_EDIT)) - field;
    EXPECT_GT(growth, 0);
    EXPECT_EQ(Height(program.WindowRect()) - window, growth);
    EXPECT_EQ(program.ItemRect(IDC_DEST_BUTTON).top - dest, growth);
    // Ten lines at most: eight more than the two it starts with.
    program.Drop(folders, onPane, false);
    // With 16 pixels a line, growth is 48, and 48 / 3 * 8 gives 128 for the eight extra lines.
    // Dividing first loses nothing, since growth is three whole lines.
    EXPECT_EQ(Height(program.ItemRect(IDC_SOURCE_EDIT)) - field, growth / 3 * 8);
    Screenshot("main-en-source-grown");
    // A single source shrinks the field to its starting two lines, and the window must follow back
    // to its first height.
    program.Drop({folders[0]}, onPane, false);
    EXPECT_EQ(Height(program.WindowRect()), window);
}

TEST(MainWindowGui, AResizeKeepsRightAnchoredControlsAtTheRightEdge)
{
    Program program({english});
    ASSERT_TRUE(program.Started());
    // The distance from a control's right edge to the client area's right edge. It reads the
    // window anew at each call, so the same lambda serves before and after the resize.
    auto gap = [&](int id) { return program.ClientWidth() - program.ItemRect(id).right; };
    const int rightIds[] = {IDC_EXECUTE, IDC_MODE_COMBO, IDC_SPEED_LABEL, IDC_SOURCE_HISTORY};
    std::vector<int> gaps;
    for (int id : rightIds)
        gaps.push_back(gap(id));
    int sourceWidth =
        program.ItemRect(IDC_SOURCE_EDIT).right - program.ItemRect(IDC_SOURCE_EDIT).left;
    RECT window = program.WindowRect();
    // SWP_NOMOVE makes the call ignore the two zeros for the position; only the size changes, by
    // 200 across and 100 down.
    SetWindowPos(program.Main(), nullptr, 0, 0, window.right - window.left + 200,
                 Height(window) + 100, SWP_NOMOVE | SWP_NOZORDER);
    for (size_t i = 0; i < gaps.size(); i++)
        EXPECT_EQ(gap(rightIds[i]), gaps[i]) << rightIds[i];
    RECT source = program.ItemRect(IDC_SOURCE_EDIT);
    // The source field is held at both sides, so it takes up the whole 200 pixels of new width,
    // while the buttons on the left keep to their common left edge.
    EXPECT_EQ(source.right - source.left, sourceWidth + 200);
    EXPECT_EQ(program.ItemRect(IDC_SOURCE_BUTTON).left, program.ItemRect(IDC_DEST_BUTTON).left);
    Screenshot("main-en-resized");
}

TEST(MainWindowGui, SavedPositionIsRestoredAndAPlaceOffEveryMonitorIsCentred)
{
    {
        // This program lives only to the end of the inner block, so it is gone before the second
        // one starts with the other position.
        Program program({english, "win_pos=100,120,-10000,-10000"});
        ASSERT_TRUE(program.Started());
        RECT window = program.WindowRect();
        EXPECT_EQ(window.left, 100);
        EXPECT_EQ(window.top, 120);
    }
    Program program({english, "win_pos=5000,5000,-10000,-10000"});
    ASSERT_TRUE(program.Started());
    RECT window = program.WindowRect();
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof(monitor);
    POINT cursor;
    GetCursorPos(&cursor);
    // The centre is expected on the monitor that holds the pointer, or on the primary one if none
    // does, and within its work area, which leaves out the taskbar.
    GetMonitorInfoW(MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT &work = monitor.rcWork;
    // The halves are integer divisions and odd sizes round, so the centres may differ by up to two
    // pixels.
    EXPECT_NEAR((window.left + window.right) / 2, (work.left + work.right) / 2, 2);
    EXPECT_NEAR((window.top + window.bottom) / 2, (work.top + work.bottom) / 2, 2);
}

// Starts from the automatic mode and goes once round: same, different, automatic again, the last
// with an empty text. Each press builds on the one before, so the order of the steps matters.
TEST(MainWindowGui, CtrlKCyclesTheDriveMode)
{
    Program program({english});
    ASSERT_TRUE(program.Started());
    const struct {
        int item;
        const wchar_t *text;
    } steps[] = {{IDM_DRIVE_SAME, L"Fix Same HDD"},
                 {IDM_DRIVE_DIFF, L"Fix Diff HDD"},
                 {IDM_DRIVE_AUTO, L""}};
    for (const auto &step : steps) {
        program.PressKeys({VK_CONTROL}, 'K');
        EXPECT_TRUE(WaitUntil([&] { return program.Text(IDC_DRIVE_TEXT) == step.text; }, 5000))
            << step.item;
        // Checked after the wait for the text, which shows that the key press has been handled.
        EXPECT_TRUE(program.MenuState(step.item) & MF_CHECKED);
    }
}

TEST(MainWindowGui, ListingShowsItAlsoVerifiesWhileCtrlIsHeld)
{
    Program program({english});
    ASSERT_TRUE(program.Started());
    EXPECT_EQ(program.Text(IDC_LISTING), L"Listing");
    // Held keys go to whichever window has the keyboard, so the window must be in front before
    // Ctrl goes down.
    program.BringToFront();
    program.HoldKey(VK_CONTROL, true);
    EXPECT_TRUE(WaitUntil([&] { return program.Text(IDC_LISTING) == L"Listing+V"; }, 5000));
    // The release is part of the check, and it also matters afterwards: a Ctrl key left down would
    // change later clicks, drops and key presses.
    program.HoldKey(VK_CONTROL, false);
    EXPECT_TRUE(WaitUntil([&] { return program.Text(IDC_LISTING) == L"Listing"; }, 5000));
}

namespace {

// How much of a file is on disk. The writer gives a new file its full length
// before writing it, so the length says nothing of the progress; Wine reports
// the host's allocated blocks, which grow with every write.
LONGLONG AllocatedSize(const std::wstring &path)
{
    // Asks only for attributes and shares everything, so that the file can be opened while the
    // program is still writing it and the look does not get in the writer's way.
    HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    // Returns -1 for a file that cannot be opened, for example one not created yet. That is below
    // any real size, so waits for growth treat it as no progress.
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    FILE_STANDARD_INFO info = {};
    bool known = GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof(info));
    CloseHandle(file);
    return known ? info.AllocationSize.QuadPart : -1;
}

// Answers the program's message box with `button` once it shows; its text.
std::wstring AnswerMessageBox(const Program &program, int button)
{
    // The wait's lambda stores the window it finds, so box is valid once the wait succeeds. #32770
    // is the system's dialog class, which message boxes share with the file dialogs.
    HWND box = nullptr;
    if (!WaitUntil([&] { return (box = program.OtherWindow(L"#32770")) != nullptr; }))
        return L"(no message box)";
    // Read before the answer is posted, because the text goes away with the box.
    std::wstring text = Program::MessageText(box);
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), (LPARAM)GetDlgItem(box, button));
    // Waits until the box is gone, so that a following search for a dialog cannot find this one
    // again.
    WaitUntil([&] { return !IsWindow(box); });
    return text;
}

// Starts a copy of a large file and pauses it as soon as it runs.
void StartPausedRun(const Program &program, const std::wstring &source, const std::wstring &dest)
{
    program.SetText(IDC_SOURCE_EDIT, source);
    program.SetText(IDC_DEST_COMBO, dest);
    // Posted, since Execute may put up its confirmation and would then not return. The call comes
    // back before the run has begun: callers wait for IDC_PAUSE_LISTING to show and click it
    // themselves.
    program.PostCommand(IDC_EXECUTE, BN_CLICKED);
}

} // namespace

TEST(MainWindowGui, ARunFromExecuteConfirmsPausesResumesAndStopsOnRequest)
{
    Scratch data;
    std::wstring source = data.Make(L"src", true);
    // One gibibyte, so that the copy is still under way when the test pauses it and when it asks
    // for the stop.
    data.Make(L"src\\big.bin", false, 1024LL * 1024 * 1024);
    std::wstring dest = data.Path() + L"\\dst\\";
    std::wstring copied = dest + L"src\\big.bin";
    Program program({english, "exec_confirm=1"});
    ASSERT_TRUE(program.Started());
    StartPausedRun(program, source, dest);
    std::wstring question = AnswerMessageBox(program, IDOK);
    EXPECT_NE(question.find(source), std::wstring::npos) << question;
    // The pause button takes the place of the Listing button during a run, so its appearance tells
    // that the copy has started.
    ASSERT_TRUE(WaitUntil([&] { return program.Visible(IDC_PAUSE_LISTING); }));
    program.Command(IDC_PAUSE_LISTING, BN_CLICKED);
    // The state stays 1 while the run is paused; it goes to 0 only when the run has ended.
    EXPECT_EQ(program.RunState(), 1);
    EXPECT_FALSE(program.Visible(IDC_LISTING));
    EXPECT_FALSE(program.Enabled(IDC_VERIFY));
    // GetMenuState answers -1 for an item that is not in the menu. Either outcome will do here:
    // the item is absent, or it is there and grayed.
    EXPECT_TRUE(program.MenuState(IDM_ELEVATE) == (UINT)-1 ||
                (program.MenuState(IDM_ELEVATE) & MF_GRAYED));
    Screenshot("main-en-running-paused");
    // Paused, the copy does not grow; resumed, it does.
    Sleep(500);
    // The half second before this sample lets writes already under way reach the disk. The next
    // sample, as long after it, must then be exactly equal.
    LONGLONG paused = AllocatedSize(copied);
    Sleep(500);
    EXPECT_EQ(AllocatedSize(copied), paused);
    program.Command(IDC_PAUSE_LISTING, BN_CLICKED);
    EXPECT_TRUE(WaitUntil([&] { return AllocatedSize(copied) > paused; }));
    // Paused again so that the copy cannot finish by itself before the stop is asked for.
    program.Command(IDC_PAUSE_LISTING, BN_CLICKED);
    Screenshot("main-en-running");
    // Stop asks first; the run then ends and the window is idle again.
    program.PostCommand(IDC_EXECUTE, BN_CLICKED);
    std::wstring stop = AnswerMessageBox(program, IDOK);
    EXPECT_NE(stop, L"(no message box)");
    EXPECT_TRUE(WaitUntil([&] { return program.RunState() == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return program.Visible(IDC_LISTING); }));
    // Less than the whole file is on disk, so the run was cut short. The check also holds if the
    // stop removed the file, since the size is then -1.
    EXPECT_LT(AllocatedSize(copied), 1024LL * 1024 * 1024);
    Screenshot("main-en-end");
    EXPECT_TRUE(program.Close());
}

TEST(MainWindowGui, ClosingWhileRunningAsksAndClosesAfterTheEnd)
{
    Scratch data;
    std::wstring source = data.Make(L"src", true);
    data.Make(L"src\\big.bin", false, 1024LL * 1024 * 1024);
    // Started without the confirmation setting, so the run begins at once and the first box to
    // appear is the question about closing.
    Program program;
    ASSERT_TRUE(program.Started());
    StartPausedRun(program, source, data.Path() + L"\\dst\\");
    ASSERT_TRUE(WaitUntil([&] { return program.Visible(IDC_PAUSE_LISTING); }));
    program.Command(IDC_PAUSE_LISTING, BN_CLICKED);
    Screenshot("main-ko-running-paused");
    // Posted, so the test is free to answer the question that handling the close brings up. The
    // window goes only after the run has ended, hence the wait for the process and not just for
    // the box.
    PostMessageW(program.Main(), WM_CLOSE, 0, 0);
    std::wstring question = AnswerMessageBox(program, IDOK);
    EXPECT_NE(question, L"(no message box)");
    EXPECT_TRUE(program.WaitForExit());
}

// A windowless run ("/no_ui") that the tray icon brings into view: the window
// shows in its layout, its title loses " (NoUI)", a stop asks its question in
// a box again, and the run's end leaves the window open.
TEST(MainWindowGui, AWindowlessRunShownFromTheTrayBecomesAWindowedOne)
{
    Scratch data;
    std::wstring source = data.Make(L"src", true);
    data.Make(L"src\\big.bin", false, 1024LL * 1024 * 1024);
    std::wstring dest = data.Path() + L"\\dst\\";
    // The last argument tells the driver to accept a main window that merely exists, as this start
    // keeps it out of sight.
    Program program({english}, L"/no_ui /cmd=force_copy \"" + source + L"\" \"/to=" + dest + L"\"",
                    true);
    ASSERT_TRUE(program.Started());
    // Waits for the run first, so that the window is shown in the middle of it and not before or
    // after.
    ASSERT_TRUE(WaitUntil([&] { return program.RunState() == 1; }));
    EXPECT_FALSE(IsWindowVisible(program.Main()));
    EXPECT_NE(program.Title().find(L"(NoUI)"), std::wstring::npos) << program.Title();
    // What the notification area sends for a click on the icon.
    PostMessageW(program.Main(), 0x8065, 100, WM_LBUTTONUP);
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(program.Main()) != FALSE; }));
    EXPECT_TRUE(WaitUntil([&] { return program.Title().find(L"(NoUI)") == std::wstring::npos; }))
        << program.Title();
    EXPECT_TRUE(program.Visible(IDC_PAUSE_LISTING)) << "the running layout";
    // Laid out on the first show: the status pane fills the room of the
    // hidden date/size row and of the error pane, collapsed while the run has
    // no errors, down to the window's foot.
    RECT client = {};
    GetClientRect(program.Main(), &client);
    EXPECT_NEAR(program.ItemRect(IDC_STATUS_PANE).bottom, client.bottom, 12);
    EXPECT_FALSE(program.Visible(IDC_ERROR_PANE));
    Screenshot("main-en-windowless-shown");
    // During a run the Execute button means stop, so this click must bring the stop question and
    // not start a second copy.
    program.PostCommand(IDC_EXECUTE, BN_CLICKED);
    std::wstring stop = AnswerMessageBox(program, IDOK);
    EXPECT_NE(stop, L"(no message box)") << "the stop asks again";
    EXPECT_TRUE(WaitUntil([&] { return program.RunState() == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return program.Visible(IDC_LISTING); }));
    EXPECT_TRUE(IsWindow(program.Main())) << "the end leaves the window open";
    EXPECT_TRUE(program.Close());
}

// A windowless start that shows its window at once, through "/open_window"
// or because it has nothing to run, shows it made and filled as any window.
TEST(MainWindowGui, AWindowlessStartThatShowsItsWindowShowsItWhole)
{
    Scratch data;
    std::wstring source = data.Make(L"src", true);
    data.Make(L"src\\a.bin", false, 4096);
    std::wstring dest = data.Path() + L"\\dst\\";
    // An empty copied means that the case runs nothing, so there is no file to wait for. The last
    // case is an ordinary start, held to the same checks as the windowless ones.
    const struct {
        const char *name;
        std::wstring arguments;
        std::wstring sourceShown;
        std::wstring copied;
        const char *shot;
    } cases[] = {
        {"/open_window",
         L"/no_ui /open_window /cmd=force_copy \"" + source + L"\" \"/to=" + dest + L"\"", source,
         dest + L"src\\a.bin", "main-en-windowless-open-window"},
        {"nothing to run", L"/no_ui", L"", L"", "main-en-windowless-nothing-to-run"},
        {"a start with a window", L"", L"", L"", "main-en-start-again"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // With no history kept, the source field can hold only what the command line gave, which
        // is why the two cases without a source expect it empty.
        Program program({english, "max_history=0"}, c.arguments);
        ASSERT_TRUE(program.Started());
        ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(program.Main()) != FALSE; }));
        // The copied file is waited for before the idle state, because state 0 also holds before
        // the run starts and would prove nothing alone.
        if (!c.copied.empty()) {
            EXPECT_TRUE(WaitUntil(
                [&] { return GetFileAttributesW(c.copied.c_str()) != INVALID_FILE_ATTRIBUTES; }));
        }
        ASSERT_TRUE(
            WaitUntil([&] { return program.RunState() == 0 && program.Visible(IDC_LISTING); }));
        EXPECT_EQ(program.Text(IDC_SOURCE_EDIT), c.sourceShown);
        EXPECT_TRUE(WaitUntil([&] { return GetForegroundWindow() == program.Main(); }))
            << "shown active";
        EXPECT_TRUE(program.Visible(IDC_EXECUTE));
        EXPECT_TRUE(program.Visible(IDC_STATUS_PANE));
        EXPECT_EQ(program.Title().find(L"(NoUI)"), std::wstring::npos) << program.Title();
        RECT client = {};
        GetClientRect(program.Main(), &client);
        // Only a rough bound: a pane reaching into the lower half of the client area shows that
        // the layout was done, whatever the font or window size.
        EXPECT_GT(program.ItemRect(IDC_STATUS_PANE).bottom, client.bottom / 2)
            << "the panes are laid out in the window";
        Screenshot(c.shot);
        EXPECT_TRUE(IsWindow(program.Main())) << "a window in view stays open";
        EXPECT_TRUE(program.Close());
    }
}

namespace {

// Called for each child window in turn. Returning FALSE ends the enumeration, so it stops at the
// first match. The text must be equal in full, so a longer caption that merely contains the word
// does not count.
BOOL CALLBACK FindButtonText(HWND child, LPARAM param)
{
    auto *found = reinterpret_cast<std::pair<const wchar_t *, bool> *>(param);
    wchar_t text[128] = L"";
    GetWindowTextW(child, text, 128);
    if (wcscmp(text, found->first) == 0)
        found->second = true;
    return !found->second;
}

} // namespace

TEST(MainWindowGui, SelectorsOpenTheSystemDialogWithTheirTitlesAndTheSelectButton)
{
    Program program({english});
    ASSERT_TRUE(program.Started());
    const struct {
        int button;
        const wchar_t *title;
        bool selectButton;
    } selectors[] = {{IDC_SOURCE_BUTTON, L"Select source directory", true},
                     {IDC_DEST_BUTTON, L"Select destination directory", false}};
    for (const auto &selector : selectors) {
        // The dialog is modal, so the click is posted; otherwise the test would wait for a dialog
        // that only the test itself can close.
        program.PostCommand(selector.button, BN_CLICKED);
        HWND dialog = nullptr;
        ASSERT_TRUE(WaitUntil([&] { return (dialog = program.OtherWindow(L"#32770")) != nullptr; }))
            << selector.button;
        wchar_t title[256] = L"";
        GetWindowTextW(dialog, title, 256);
        EXPECT_EQ(std::wstring(title).rfind(selector.title, 0), 0u) << title;
        // The text to look for and the answer travel in one pair. A pointer to this local is fine,
        // as EnumChildWindows returns only when the enumeration is over.
        std::pair<const wchar_t *, bool> select = {L"Select", false};
        EnumChildWindows(dialog, FindButtonText, (LPARAM)&select);
        EXPECT_EQ(select.second, selector.selectButton);
        Screenshot(selector.selectButton ? "selector-en-source" : "selector-en-dest");
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        // The next selector's dialog has the same class, so this one must be gone before the loop
        // looks again.
        EXPECT_TRUE(WaitUntil([&] { return !IsWindow(dialog); }));
    }
}

TEST(MainWindowGui, SavedPositionSizeAndTopMostAreTogglesSavedAtOnce)
{
    Program program({english});
    ASSERT_TRUE(program.Started());
    RECT window = program.WindowRect();
    program.Command(IDM_SAVE_INIT_POS);
    EXPECT_TRUE(program.MenuState(IDM_SAVE_INIT_POS) & MF_CHECKED);
    const std::string top = std::to_string(window.top);
    // With the window at 100,120 this searches for win_pos="100,120,-10000,-10000". The last two
    // fields must still be untouched, as only the position has been saved so far.
    std::string position = "win_pos=\"" + std::to_string(window.left) + ",";
    position += top + ",-10000,-10000\"";
    EXPECT_NE(program.Settings().find(position), std::string::npos) << program.Settings();
    // The size is saved as the growth over the designed size.
    SetWindowPos(program.Main(), nullptr, 0, 0, window.right - window.left + 40,
                 window.bottom - window.top + 30, SWP_NOMOVE | SWP_NOZORDER);
    program.Command(IDM_SAVE_INIT_SIZE);
    EXPECT_TRUE(program.MenuState(IDM_SAVE_INIT_SIZE) & MF_CHECKED);
    std::string sized = "," + top;
    // For a top of 120 the text is ,120,40,30" with the closing quote, so the size fields must be
    // exactly the 40 and 30 just added, and the saved position must have survived the second
    // toggle.
    sized += ",40,30\"";
    EXPECT_NE(program.Settings().find(sized), std::string::npos) << program.Settings();
    program.Command(IDM_SAVE_INIT_POS);
    program.Command(IDM_SAVE_INIT_SIZE);
    EXPECT_FALSE(program.MenuState(IDM_SAVE_INIT_POS) & MF_CHECKED);
    // With both toggles off, all four fields are back at -10000, so nothing of the earlier place
    // or size stays in the file.
    EXPECT_NE(program.Settings().find("win_pos=\"-10000,-10000,-10000,-10000\""),
              std::string::npos);

    // The toggle is saved and checked in the menu. Under Wine 8 a window
    // that has been shown keeps WS_EX_TOPMOST clear whatever SetWindowPos is
    // told (measured, also from another process), so the window's own state
    // is checked where it can change: at the start, and when it is dropped.
    auto topMost = [](const Program &shown) {
        return (GetWindowLongW(shown.Main(), GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    };
    EXPECT_FALSE(topMost(program));
    program.Command(IDM_TOP_MOST);
    EXPECT_TRUE(program.MenuState(IDM_TOP_MOST) & MF_CHECKED);
    EXPECT_NE(program.Settings().find("is_toplevel=\"1\""), std::string::npos);
    program.Command(IDM_TOP_MOST);
    EXPECT_FALSE(program.MenuState(IDM_TOP_MOST) & MF_CHECKED);
    EXPECT_NE(program.Settings().find("is_toplevel=\"0\""), std::string::npos);
    // A start with the setting on opens the window top-most; the menu item
    // takes it back.
    Program restarted({english, "is_toplevel=1"});
    ASSERT_TRUE(restarted.Started());
    EXPECT_TRUE(topMost(restarted));
    EXPECT_TRUE(restarted.MenuState(IDM_TOP_MOST) & MF_CHECKED);
    restarted.Command(IDM_TOP_MOST);
    EXPECT_FALSE(topMost(restarted));
    EXPECT_NE(restarted.Settings().find("is_toplevel=\"0\""), std::string::npos);
}

TEST(MainWindowGui, TheKoreanPanesShowHangulNamesAndTheResultAtTheEnd)
{
    Scratch data;
    std::wstring source = data.Make(L"사진", true);
    data.Make(L"사진\\바다.txt", false, 4096);
    std::wstring locked = data.Make(L"사진\\잠긴 파일.txt", false, 4096);
    // Held open without sharing, the file cannot be read: an error that names it.
    HANDLE holder =
        CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    Program program;
    ASSERT_TRUE(program.Started());
    program.SetText(IDC_SOURCE_EDIT, source);
    program.SetText(IDC_DEST_COMBO, data.Path() + L"\\대상\\");
    program.PostCommand(IDC_EXECUTE, BN_CLICKED);
    const std::wstring done = L"완료 됨";
    std::wstring status;
    // Each try reads the pane anew into status, so a failure prints the last text seen. Only the
    // beginning is compared, as the result may be followed by more.
    EXPECT_TRUE(WaitUntil([&] {
        status = program.Text(IDC_STATUS_PANE);
        return status.compare(0, done.size(), done) == 0;
    })) << status.c_str();
    EXPECT_NE(program.Text(IDC_ERROR_PANE).find(L"잠긴 파일.txt"), std::wstring::npos)
        << program.Text(IDC_ERROR_PANE).c_str();
    EXPECT_TRUE(program.Visible(IDC_ERROR_PANE));
    Screenshot("main-ko-end");
    // Closed before the scratch folder goes at the end of the test, since the open handle would
    // keep this file from being deleted.
    CloseHandle(holder);
}
