// The settings sheet on a hidden main window: the checks of its pages, every
// key written by "Apply" as the settings file then holds it, the special
// controls (English UI, hash mode, update check, minimum sector size), page
// switching behind a refused check, and what the main window takes over.
#include "DialogFixture.h"

#include <commctrl.h>

#include "foundation/Text.h"
#include "ui/SettingsSheet.h"

namespace {

using Driver = DialogDriver;
// The messages CountNotify received, in order. It lives at file level because that callback is a
// plain function, so a test that uses it must clear it first.
std::vector<DWORD> notifyMessages;

// The tests change controls through window handles, apply the sheet, and then compare the settings
// file or the main window with what they expect.
class SettingsSheetTest : public DialogFixture {
protected:
    // A sheet shown modeless, so that the test can work its pages directly.
    std::unique_ptr<TSettingsSheet> OpenSheet(int firstPage = PAGE_DEFAULTS)
    {
        // The sheet works on the fixture's own window, so a test can prepare `window->cfg` before
        // the call and look at the window afterwards. Each caller ends the sheet with EndDialog
        // before its pointer goes out of scope.
        auto sheet = std::make_unique<TSettingsSheet>(*window, firstPage);
        EXPECT_TRUE(sheet->Create(GetModuleHandleW(nullptr)));
        return sheet;
    }
    static HWND Page(TSettingsSheet &sheet, int index) { return sheet.Page(index)->hWnd; }
    // Reads the page's own style bit. IsWindowVisible would also ask the parents, and as the main
    // window is hidden it would answer false for every page.
    static bool Shown(HWND page) { return (GetWindowLongPtrW(page, GWL_STYLE) & WS_VISIBLE) != 0; }
    std::string IniText() const { return dir.ReadFile(L"Tarvonex2.ini"); }
    // `keyValue` is "key=value"; the file quotes the value.
    static bool HasLine(const std::string &ini, const std::string &keyValue)
    {
        // Splits at the first equals sign, which must be present: max_runnum=5 becomes
        // max_runnum="5".
        size_t equals = keyValue.find('=');
        std::string line =
            keyValue.substr(0, equals + 1) + "\"" + keyValue.substr(equals + 1) + "\"";
        // The newline put before the text lets the first line match too. Searching from newline to
        // line end accepts whole lines only, so a key that is merely the tail of a longer key, or
        // a value that is the start of a longer one, does not count.
        return ("\n" + ini).find("\n" + line + "\r\n") != std::string::npos;
    }
};

TEST_F(SettingsSheetTest, PageChecksRefuseWithTheirMessages)
{
    wchar_t minimum[256];
    // 321 comes from the fields of the first row: 8 times 20 is 160, twice that is 320, and the
    // buffer must be larger. The row "I/O values that fit" uses exactly 321 with the same two
    // fields.
    FormatBoundedW(minimum, 256, Lang(IDS_BUFFER_TOO_SMALL).c_str(), 321);
    const struct {
        const char *name;
        int page;
        std::vector<std::pair<int, std::wstring>> fields;
        std::wstring message; // empty: accepted
        int resetControl;     // a field that the refusal sets back, or 0
        // The text expected in `resetControl` afterwards. An accepted row can use it as well: the
        // drive groups "cd,ef" pass the check and the field then reads "CD,EF".
        std::wstring resetTo;
    } cases[] = {
        {"buffer below twice the I/O size",
         PAGE_IO,
         {{IDC_BUFFER_SIZE, L"256"}, {IDC_IO_UNIT, L"8"}, {IDC_OVERLAP_NUM, L"20"}},
         minimum,
         IDC_BUFFER_SIZE,
         L"256"},
        {"I/O unit above 4095",
         PAGE_IO,
         {{IDC_BUFFER_SIZE, L"9000"}, {IDC_IO_UNIT, L"4096"}, {IDC_OVERLAP_NUM, L"1"}},
         Lang(IDS_VALUE_TOO_BIG),
         0,
         L""},
        {"no overlapped requests",
         PAGE_IO,
         {{IDC_BUFFER_SIZE, L"256"}, {IDC_IO_UNIT, L"1"}, {IDC_OVERLAP_NUM, L"0"}},
         Lang(IDS_VALUE_TOO_SMALL),
         0,
         L""},
        {"I/O values that fit",
         PAGE_IO,
         {{IDC_BUFFER_SIZE, L"321"}, {IDC_IO_UNIT, L"8"}, {IDC_OVERLAP_NUM, L"20"}},
         L"",
         0,
         L""},
        {"drive groups in lower case",
         PAGE_DRIVE_GROUP,
         {{IDC_DRIVE_MAP, L"cd,ef"}},
         L"",
         IDC_DRIVE_MAP,
         L"CD,EF"},
        {"a drive in two groups",
         PAGE_DRIVE_GROUP,
         {{IDC_DRIVE_MAP, L"CD,DE"}},
         Lang(IDS_BAD_DRIVE_GROUP),
         0,
         L""},
        {"two commas in a row",
         PAGE_DRIVE_GROUP,
         {{IDC_DRIVE_MAP, L"C,,D"}},
         Lang(IDS_BAD_DRIVE_GROUP),
         0,
         L""},
        {"a digit", PAGE_DRIVE_GROUP, {{IDC_DRIVE_MAP, L"C1"}}, Lang(IDS_BAD_DRIVE_GROUP), 0, L""},
        {"no drive groups", PAGE_DRIVE_GROUP, {{IDC_DRIVE_MAP, L""}}, L"", 0, L""},
        {"no runs at all",
         PAGE_PARALLEL,
         {{IDC_MAX_RUNS, L"0"}},
         Lang(IDS_VALUE_TOO_SMALL),
         0,
         L""},
        {"one run", PAGE_PARALLEL, {{IDC_MAX_RUNS, L"1"}}, L"", 0, L""},
    };
    for (const auto &c : cases) {
        // All rows share one window, and an accepted row applies its own buffer size. Each row
        // therefore starts again from 256, the stored value to which the refused buffer field goes
        // back.
        window->cfg.bufSize = 256;
        auto sheet = OpenSheet(c.page);
        HWND page = Page(*sheet, c.page);
        for (const auto &[control, text] : c.fields)
            SetDlgItemTextW(page, control, text.c_str());
        std::wstring shown, caption;
        std::vector<Driver::Step> steps;
        // A step is added only for a row that expects a refusal. In an accepted row `shown` stays
        // empty and so equals the empty expected message.
        if (!c.message.empty())
            steps.push_back({IDC_MESSAGE_TEXT, [&](HWND dialog) {
                                 // Text and caption are copied before OK is pressed, because the
                                 // press ends the message box.
                                 shown = Driver::Text(dialog, IDC_MESSAGE_TEXT);
                                 caption = Driver::Title(dialog);
                                 Driver::Press(dialog, IDOK);
                             }});
        // Must exist before ApplyAll, which does not return while its message box is open. The
        // steps refer to `shown` and `caption`, so both are declared ahead of it.
        Driver driver(steps);
        EXPECT_EQ(sheet->ApplyAll(), c.message.empty()) << c.name;
        EXPECT_EQ(shown, c.message) << c.name;
        if (!c.message.empty()) {
            EXPECT_EQ(caption, L"msg") << c.name;
        }
        // Read while the sheet is still open, as the page's controls go away with it.
        if (c.resetControl) {
            EXPECT_EQ(Driver::Text(page, c.resetControl), c.resetTo) << c.name;
        }
        sheet->EndDialog(IDCANCEL);
    }
}

TEST_F(SettingsSheetTest, ARefusedPageIsNotLeft)
{
    auto sheet = OpenSheet(PAGE_PARALLEL);
    SetDlgItemTextW(Page(*sheet, PAGE_PARALLEL), IDC_MAX_RUNS, L"0");
    // Answers the message box that the refused switch brings up; without it SelectPage would wait
    // for a user.
    Driver driver({{IDC_MESSAGE_TEXT, [](HWND dialog) { Driver::Press(dialog, IDOK); }}});
    // Zero runs fail the check of the page being left, so the switch must report failure. The page
    // number, the list's selected row and the visible page must then all still agree on the old
    // page.
    EXPECT_FALSE(sheet->SelectPage(PAGE_LOG));
    EXPECT_EQ(sheet->CurrentPage(), PAGE_PARALLEL);
    EXPECT_EQ(sheet->SendDlgItemMessageW(IDC_PAGE_LIST, LB_GETCURSEL), PAGE_PARALLEL);
    EXPECT_TRUE(Shown(Page(*sheet, PAGE_PARALLEL)));
    EXPECT_FALSE(Shown(Page(*sheet, PAGE_LOG)));
    sheet->EndDialog(IDCANCEL);
}

// Every control changed away from its default, applied, and read back from
// the settings file as the store wrote it.
TEST_F(SettingsSheetTest, ApplyWritesEveryKey)
{
    // How a row changes its control: TICK and CLEAR set a check box, TEXT fills an edit field, and
    // ROW selects a combo box entry by its index.
    enum Kind { TICK, CLEAR, TEXT, ROW };
    const struct {
        int page;
        int control;
        Kind kind;
        // Used by TEXT and ROW only, null for check boxes. For ROW it is the index written as a
        // decimal number, which _wtoi turns back.
        const wchar_t *value;
        const char *line;
    } rows[] = {
        {PAGE_DEFAULTS, IDC_ESTIMATE, TICK, nullptr, "estimate_mode=1"},
        {PAGE_DEFAULTS, IDC_NONSTOP, CLEAR, nullptr, "ignore_error=0"},
        {PAGE_DEFAULTS, IDC_VERIFY, TICK, nullptr, "verify=1"},
        {PAGE_DEFAULTS, IDC_ACL, TICK, nullptr, "acl=1"},
        {PAGE_DEFAULTS, IDC_ALT_STREAM, TICK, nullptr, "stream=1"},
        {PAGE_DEFAULTS, IDC_WIPE_DELETE, TICK, nullptr, "overwrite_del=1"},
        {PAGE_DEFAULTS, IDC_EXTEND_FILTER, TICK, nullptr, "extend_filter=1"},
        {PAGE_IO, IDC_BUFFER_SIZE, TEXT, L"1024", "bufsize=1024"},
        {PAGE_IO, IDC_IO_UNIT, TEXT, L"4", "max_ovlsize=4"},
        {PAGE_IO, IDC_OVERLAP_NUM, TEXT, L"8", "max_ovlnum2=8"},
        {PAGE_IO, IDC_MIN_SECTOR_4K, TICK, nullptr, "min_sectorsize=4096"},
        {PAGE_IO, IDC_READ_OS_BUFFER, TICK, nullptr, "is_readosbuf=1"},
        {PAGE_IO, IDC_NONBUF_MIN_NTFS, TEXT, L"96", "nonbuf_minsize_ntfs2=96"},
        {PAGE_IO, IDC_NONBUF_MIN_FAT, TEXT, L"160", "nonbuf_minsize_fat=160"},
        {PAGE_IO, IDC_LARGE_FETCH, CLEAR, nullptr, "large_fetch=0"},
        {PAGE_DRIVE_GROUP, IDC_DRIVE_MAP, TEXT, L"cd,ef", "driveMap=CD,EF"},
        {PAGE_DRIVE_GROUP, IDC_NET_DRIVE_MODE, ROW, L"2", "netdrv_mode=2"},
        {PAGE_PARALLEL, IDC_MAX_RUNS, TEXT, L"5", "max_runnum=5"},
        {PAGE_PARALLEL, IDC_FORCE_START, TICK, nullptr, "force_start=1"},
        {PAGE_COPY_OPTIONS, IDC_SKIP_EMPTY_DIR, CLEAR, nullptr, "skip_empty_dir=0"},
        {PAGE_COPY_OPTIONS, IDC_SAMEDIR_RENAME, CLEAR, nullptr, "is_samedir_rename=0"},
        {PAGE_COPY_OPTIONS, IDC_COPY_REPARSE, CLEAR, nullptr, "reparse2=0"},
        {PAGE_COPY_OPTIONS, IDC_MOVE_ATTR, TICK, nullptr, "move_attr=1"},
        {PAGE_COPY_OPTIONS, IDC_SERIAL_MOVE, CLEAR, nullptr, "serial_move=0"},
        {PAGE_COPY_OPTIONS, IDC_SERIAL_VERIFY_MOVE, CLEAR, nullptr, "serial_verify_move=0"},
        {PAGE_COPY_OPTIONS, IDC_TIME_TOLERANCE, TEXT, L"2000", "timediff_grace=2000"},
        {PAGE_COPY_OPTIONS, IDC_DST_MODE, ROW, L"2", "dlsvt=2"},
        {PAGE_COPY_OPTIONS, IDC_HASH_MODE, ROW, L"1", "hash_mode2=1"},
        {PAGE_COPY_OPTIONS, IDC_VERIFY_REMOVE, TICK, nullptr, "verifyRemove=1"},
        {PAGE_DELETE_OPTIONS, IDC_DELDIR_WITH_FILTER, TICK, nullptr, "deldir_with_filter=1"},
        {PAGE_DELETE_OPTIONS, IDC_NSA_DELETE, TICK, nullptr, "nsa_del=1"},
        {PAGE_LOG, IDC_MAX_HISTORY, TEXT, L"20", "max_history=20"},
        {PAGE_LOG, IDC_ERROR_LOG, CLEAR, nullptr, "is_errlog=0"},
        {PAGE_LOG, IDC_UTF8_LOG, CLEAR, nullptr, "is_utf8log=0"},
        {PAGE_LOG, IDC_FILE_LOG, TICK, nullptr, "filelog_mode=1"},
        {PAGE_LOG, IDC_FILE_LOG_SIZE, TICK, nullptr, "filelog_flags=2"},
        {PAGE_LOG, IDC_ACL_ERROR_LOG, TICK, nullptr, "aclerr_log=1"},
        {PAGE_LOG, IDC_STREAM_ERROR_LOG, TICK, nullptr, "streamerr_log=1"},
        {PAGE_TRAY, IDC_TASKBAR_MODE, TICK, nullptr, "taskbarMode=1"},
        {PAGE_MISC, IDC_UPDATE_CHECK, CLEAR, nullptr, "updCheck=0"},
        {PAGE_MISC, IDC_EXEC_CONFIRM, TICK, nullptr, "exec_confirm=1"},
        {PAGE_MISC, IDC_DIR_SELECT, TICK, nullptr, "dirsel=1"},
        {PAGE_MISC, IDC_INFO_SPAN_1000, CLEAR, nullptr, "infoSpan=0"},
        {PAGE_MISC, IDC_INFO_SPAN_250, TICK, nullptr, "infoSpan=0"},
        {PAGE_MISC, IDC_FINISH_BALLOON, CLEAR, nullptr, "finish_notify=0"},
        {PAGE_MISC, IDC_PREVENT_SLEEP, CLEAR, nullptr, "prevent_sleep=0"},
        {PAGE_MISC, IDC_TEST_MODE, TICK, nullptr, "test_mode=1"},
    };
    // All rows are set on one sheet and applied once, so their values must pass the page checks
    // together. The I/O page holds 4, 8 and 1024: twice 4 times 8 is 64, well below the buffer
    // size.
    auto sheet = OpenSheet();
    // The speed level and the English box are not plain controls.
    HWND defaults = Page(*sheet, PAGE_DEFAULTS);
    // Position 7 on the slider is expected back as speed_level=7 below, outside the table because
    // no Kind covers a slider.
    SendDlgItemMessageW(defaults, IDC_SPEED_SLIDER, TBM_SETPOS, TRUE, 7);
    // Only printed when the lcid check fails. The expected value is -1 whether or not the box can
    // be used.
    const bool englishOffered = IsWindowEnabled(GetDlgItem(defaults, IDC_ENGLISH_UI));
    for (const auto &row : rows) {
        HWND page = Page(*sheet, row.page);
        switch (row.kind) {
        case TICK:
        case CLEAR:
            // Setting a box this way does not act like a click and does not untick its neighbours.
            // That is why the table clears the 1000 span itself before it ticks the 250 one, and
            // both rows expect infoSpan=0.
            CheckDlgButton(page, row.control, row.kind == TICK ? BST_CHECKED : BST_UNCHECKED);
            break;
        case TEXT:
            SetDlgItemTextW(page, row.control, row.value);
            break;
        case ROW:
            SendDlgItemMessageW(page, row.control, CB_SETCURSEL, _wtoi(row.value), 0);
            break;
        }
    }
    // Leaves the first page through its check. The other pages are never brought into view, yet
    // their changed controls must be written as well.
    ASSERT_TRUE(sheet->SelectPage(PAGE_DRIVE_GROUP));
    ASSERT_TRUE(sheet->ApplyAll());
    // Read once after the single apply; every row is then looked up in the same text, and one
    // missing key does not stop the others from being reported.
    const std::string ini = IniText();
    for (const auto &row : rows)
        EXPECT_TRUE(HasLine(ini, row.line)) << row.line;
    EXPECT_TRUE(HasLine(ini, "speed_level=7"));
    // Unticked, or not offered on this system: the stored choice stays -1.
    EXPECT_TRUE(HasLine(ini, "lcid=-1")) << englishOffered;
    sheet->EndDialog(IDCANCEL);
}

TEST_F(SettingsSheetTest, SpecialControlsShowAndStoreTheirKeys)
{
    const struct {
        const char *name;
        int page;
        int control;
        // Each case runs in a fixed order: `before` sets the stored value, the sheet opens,
        // `check` looks at the page as opened, `change` edits it, and `line` must be in the file
        // after applying.
        std::function<void(ConfigStore &)> before;
        std::function<void(HWND page)> check;
        std::function<void(HWND page)> change;
        // Two cases start from 3 and untick their box with different results. The update check
        // drops the whole value to 0, while the balloon box clears only the lowest bit and leaves
        // 2.
        const char *line;
    } cases[] = {
        {"stored hash mode 3 shows xxHash and is stored as 5", PAGE_COPY_OPTIONS, IDC_HASH_MODE,
         [](ConfigStore &cfg) { cfg.hashMode = 3; },
         [](HWND page) {
             // The row shown is 3, but applying writes 5. A row's index and its stored value are
             // different numbers here, so neither may be used for the other.
             EXPECT_EQ(SendDlgItemMessageW(page, IDC_HASH_MODE, CB_GETCURSEL, 0, 0), 3);
         },
         [](HWND) {}, "hash_mode2=5"},
        {"unticked update check clears every bit", PAGE_MISC, IDC_UPDATE_CHECK,
         [](ConfigStore &cfg) { cfg.updCheck = 3; },
         [](HWND page) { EXPECT_TRUE(Driver::Checked(page, IDC_UPDATE_CHECK)); },
         [](HWND page) { CheckDlgButton(page, IDC_UPDATE_CHECK, BST_UNCHECKED); }, "updCheck=0"},
        {"ticked update check keeps the install bit", PAGE_MISC, IDC_UPDATE_CHECK,
         [](ConfigStore &cfg) { cfg.updCheck = 3; }, [](HWND) {}, [](HWND) {}, "updCheck=3"},
        {"balloon box leaves the flash bit", PAGE_MISC, IDC_FINISH_BALLOON,
         [](ConfigStore &cfg) { cfg.finishNotify = 3; },
         [](HWND page) { EXPECT_TRUE(Driver::Checked(page, IDC_FINISH_BALLOON)); },
         [](HWND page) { CheckDlgButton(page, IDC_FINISH_BALLOON, BST_UNCHECKED); },
         "finish_notify=2"},
        {"an odd sector size is kept and not offered", PAGE_IO, IDC_MIN_SECTOR_4K,
         [](ConfigStore &cfg) { cfg.minSectorSize = 2048; },
         [](HWND page) { EXPECT_FALSE(Driver::Enabled(page, IDC_MIN_SECTOR_4K)); }, [](HWND) {},
         "min_sectorsize=2048"},
        {"English UI ticked stores 1033", PAGE_DEFAULTS, IDC_ENGLISH_UI,
         [](ConfigStore &cfg) { cfg.lcid = 1033; },
         [](HWND page) {
             // Holds on any system language: a stored 1033 keeps the box usable even where the
             // system itself is 1033, as the EnglishUiBox table shows.
             EXPECT_TRUE(Driver::Enabled(page, IDC_ENGLISH_UI));
             EXPECT_TRUE(Driver::Checked(page, IDC_ENGLISH_UI));
         },
         [](HWND) {}, "lcid=1033"},
        {"English UI unticked stores -1", PAGE_DEFAULTS, IDC_ENGLISH_UI,
         [](ConfigStore &cfg) { cfg.lcid = 1033; }, [](HWND) {},
         [](HWND page) { CheckDlgButton(page, IDC_ENGLISH_UI, BST_UNCHECKED); }, "lcid=-1"},
        {"the max I/O size follows the fields", PAGE_IO, IDC_MAX_IO_SIZE,
         [](ConfigStore &cfg) {
             // The size shown is the product of the two fields: 2 times 20 gives 40.
             cfg.maxOvlSize = 2;
             cfg.maxOvlNum = 20;
         },
         [](HWND page) {
             EXPECT_EQ(Driver::Text(page, IDC_MAX_IO_SIZE), L"40");
             // A single-line edit control notifies its parent while its text is being set, so the
             // product can be read on the next line without delivering messages. With 3 requests
             // it is 2 times 3, or 6.
             SetDlgItemTextW(page, IDC_OVERLAP_NUM, L"3");
             EXPECT_EQ(Driver::Text(page, IDC_MAX_IO_SIZE), L"6");
         },
         [](HWND) {}, "max_ovlnum2=3"},
    };
    for (const auto &c : cases) {
        // Must come before the sheet opens, because the page shows what was stored at that moment.
        // The settings are not reset between cases, so each one sets the values it depends on.
        c.before(window->cfg);
        auto sheet = OpenSheet(c.page);
        HWND page = Page(*sheet, c.page);
        c.check(page);
        c.change(page);
        // Stops the test if a page refuses, since the file would then still hold the text of an
        // earlier case.
        ASSERT_TRUE(sheet->ApplyAll()) << c.name;
        EXPECT_TRUE(HasLine(IniText(), c.line)) << c.name;
        sheet->EndDialog(IDCANCEL);
    }
}

// Needs no fixture: the state of the box follows from the stored choice and the system locale
// alone, so every pairing can be tried whatever language the tests run under.
TEST(EnglishUiBox, FollowsTheChoiceAndTheSystemLocale)
{
    const struct {
        // The rows fit two rules. The box is ticked exactly when the stored choice is 1033, and
        // enabled when that is so or the system is not 1033. Thus -1 on 1033 is disabled, -1 on
        // 1042 is enabled but not ticked, and 1041 on 1033 is neither.
        int lcid;
        LCID system;
        bool enabled, ticked;
    } cases[] = {
        {-1, 1033, false, false}, {-1, 1042, true, false},   {1033, 1033, true, true},
        {1033, 1042, true, true}, {1042, 1042, true, false}, {1041, 1033, false, false},
    };
    for (const auto &c : cases) {
        EnglishUiBox box = EnglishUiState(c.lcid, c.system);
        EXPECT_EQ(box.enabled, c.enabled) << c.lcid << " on " << c.system;
        EXPECT_EQ(box.ticked, c.ticked) << c.lcid << " on " << c.system;
    }
}

// "OK" writes the settings and the main window takes over what changed: its
// mode list, its run options and the defaults of the first page.
TEST_F(SettingsSheetTest, MainWindowTakesOverTheApplied)
{
    window->SetChecked(IDC_ESTIMATE, false);
    // Ticked in the window only, while the stored default is off and the sheet leaves it alone. If
    // the window took over every default and not just the changed ones, this tick would be lost.
    window->SetChecked(IDC_VERIFY, true);
    window->SetSpeedLevel(SPEED_FULL);
    // Starts at the opposite of what the sheet will set, so the 0 expected at the end can only
    // come from the takeover.
    window->options.errLog = 1;
    // SettingsDialog does not return until the sheet is closed, so all the work on the pages
    // happens inside this step.
    Driver driver({{IDC_PAGE_LIST, [](HWND sheet) {
                        HWND pages[PAGE_COUNT] = {};
                        int found = 0;
                        // The step is given only a window handle, so the pages are found as child
                        // windows. This walk follows the stacking order, which need not be the
                        // page order, so a position in `pages` says nothing about which page it
                        // is.
                        for (HWND child = GetWindow(sheet, GW_CHILD); child;
                             child = GetWindow(child, GW_HWNDNEXT)) {
                            wchar_t className[16];
                            GetClassNameW(child, className, 16);
                            // #32770 is the system's window class for dialogs, which tells the
                            // pages from the sheet's plain controls. The bound keeps the array
                            // from being overrun.
                            if (wcscmp(className, L"#32770") == 0 && found < PAGE_COUNT)
                                pages[found++] = child;
                        }
                        // Ends this step only, not the test function around it; the macro can be
                        // used here because the lambda returns nothing.
                        ASSERT_EQ(found, PAGE_COUNT);
                        // Which page is which: the ones holding the controls.
                        for (HWND page : pages) {
                            // GetDlgItem gives null on a page without the control, so each of
                            // these blocks acts only on the page that holds it.
                            if (GetDlgItem(page, IDC_ENGLISH_UI)) {
                                CheckDlgButton(page, IDC_ESTIMATE, BST_CHECKED);
                                SendDlgItemMessageW(page, IDC_SPEED_SLIDER, TBM_SETPOS, TRUE, 4);
                            }
                            if (GetDlgItem(page, IDC_MOVE_ATTR))
                                CheckDlgButton(page, IDC_MOVE_ATTR, BST_CHECKED);
                            if (GetDlgItem(page, IDC_UTF8_LOG))
                                CheckDlgButton(page, IDC_ERROR_LOG, BST_UNCHECKED);
                        }
                        // Pressed after every page has been changed, because OK applies the sheet
                        // and closes it.
                        Driver::Press(sheet, IDOK);
                    }}});
    EXPECT_EQ(window->SettingsDialog(), IDOK);
    EXPECT_TRUE(window->IsChecked(IDC_ESTIMATE)) << "a changed default reaches the window";
    EXPECT_TRUE(window->IsChecked(IDC_VERIFY)) << "an unchanged one leaves it alone";
    // Given -1, the call serves as a query and is expected to return the level in force, now 4
    // from the slider.
    EXPECT_EQ(window->SetSpeedLevel(-1), 4);
    EXPECT_EQ(window->options.errLog, 0);
    bool moveAttrRow = false;
    // The table ends with a row whose name is null. The row for moving attributes must be there
    // once its option is ticked.
    for (size_t i = 0; window->modeTable[i].modeName; i++)
        moveAttrRow = moveAttrRow || window->modeTable[i].stringId == IDS_MODE_MOVE_ATTR;
    EXPECT_TRUE(moveAttrRow);
    // The combo box lists every row but the closing one, hence the size less one. This shows that
    // the list was refilled along with the table.
    EXPECT_EQ(window->SendDlgItemMessageW(IDC_MODE_COMBO, CB_GETCOUNT),
              (LRESULT)window->modeTable.size() - 1);
    EXPECT_TRUE(HasLine(IniText(), "move_attr=1"));
}

// Has the signature of Shell_NotifyIconW and replaces it in the window, so no real icon appears.
// It keeps the message only and reports success.
BOOL WINAPI CountNotify(DWORD message, NOTIFYICONDATAW *)
{
    notifyMessages.push_back(message);
    return TRUE;
}

// While "At minimized" is in view a temporary icon shows where the window
// goes, and the animation plays; leaving the page removes the icon.
TEST_F(SettingsSheetTest, TrayPageShowsATemporaryIconAndPlays)
{
    notifyMessages.clear();
    // Installed before the sheet opens, so that the first icon message is already caught.
    window->notifyIcon = CountNotify;
    auto sheet = OpenSheet();
    ASSERT_TRUE(sheet->SelectPage(PAGE_TRAY));
    // Stops the test on a wrong count, because the next line indexes the first element.
    ASSERT_EQ(notifyMessages.size(), 1u);
    EXPECT_EQ(notifyMessages[0], (DWORD)NIM_ADD);
    EXPECT_TRUE(window->options.trayState & TRAY_TEMPORARY);
    const TGifWin *animation = sheet->Page(PAGE_TRAY)->Animation();
    ASSERT_NE(animation, nullptr);
    EXPECT_GT(animation->FrameCount(), 1);
    EXPECT_EQ(animation->LoopCount(), 1) << "it plays once, then the button offers it again";
    EXPECT_TRUE(animation->IsPlaying());
    // Checked before this test delivers any messages, so the animation is expected to be still on
    // its first frame.
    EXPECT_EQ(animation->CurrentFrame(), 0);
    EXPECT_EQ(animation->FrameDelay(0), 250u);
    // A zero high word in wParam is the code for a button click, so this equals pressing the
    // button. The message is posted and takes effect only once PumpWhile delivers it.
    PostMessageW(Page(*sheet, PAGE_TRAY), WM_COMMAND, IDC_TRAY_PLAY, 0);
    // Returns as soon as the animation stops, or after five seconds; the result is not needed
    // because the next line checks the state itself.
    PumpWhile([&] { return animation->IsPlaying(); }, 5000);
    EXPECT_FALSE(animation->IsPlaying()) << "\"Play\" pauses it";

    ASSERT_TRUE(sheet->SelectPage(PAGE_MISC));
    // Two in total means one add and one delete: neither playing the animation nor pausing it sent
    // an icon message of its own.
    ASSERT_EQ(notifyMessages.size(), 2u);
    EXPECT_EQ(notifyMessages[1], (DWORD)NIM_DELETE);
    EXPECT_FALSE(window->options.trayState & TRAY_TEMPORARY);
    // The page only shows where the window would go; the window itself must not have been
    // minimised.
    EXPECT_FALSE(IsIconic(window->hWnd));
    sheet->EndDialog(IDCANCEL);
}

TEST_F(SettingsSheetTest, CancelWritesNothing)
{
    // Saves first so that there is a file to compare with, already in the form the store writes.
    window->cfg.Save();
    const std::string before = IniText();
    Driver driver({{IDC_PAGE_LIST, [](HWND sheet) { Driver::Press(sheet, IDCANCEL); }}});
    // The return value is the button that closed the sheet. The file is then compared as a whole,
    // so any rewritten key would show.
    EXPECT_EQ(window->SettingsDialog(PAGE_IO), IDCANCEL);
    EXPECT_EQ(IniText(), before);
}

} // namespace
