// Command-line tests of the main window: option values, the mode table,
// argument splitting, source-list files, and what each option does to a
// hidden main window that is filled but never runs.
#include "MainWindowFixture.h"

#include <functional>

#include "foundation/Shell.h"

namespace {

// The text under test is what follows the option name, with or without its equals sign. An empty
// value gives the default, TRUE and FALSE are matched whole and in either case, and otherwise the
// value must begin with a digit or the default comes back.
TEST(ParseOptValueTest, ReadsBooleansNumbersAndDefaults)
{
    // Numbers follow C prefixes: "=0x10" is hexadecimal and gives 16, "=010" is octal and gives 8.
    // Reading stops at the first character that is no digit, so "=12abc" gives 12, and 99999999999
    // is held at 2147483647. In the fallback rows the default is 7, a value the text could not
    // yield by itself: a sign is refused, so "=-1" gives 7 and not -1.
    const struct {
        const wchar_t *text;
        int defaultValue;
        int expected;
    } cases[] = {
        {L"", 1, 1},
        {L"=", 1, 1},
        {L"=TRUE", 0, 1},
        {L"=true", 0, 1},
        {L"TRUE", 0, 1},
        {L"=FALSE", 1, 0},
        {L"=false", 1, 0},
        {L"=0", 1, 0},
        {L"=1", 0, 1},
        {L"=0x10", 1, 16},
        {L"=010", 1, 8},
        {L"=12abc", 1, 12},
        {L"=99999999999", 1, 2147483647},
        {L"=-1", 7, 7},
        {L"=+1", 7, 7},
        {L"=abc", 7, 7},
        {L"=TRUEX", 7, 7},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ParseOptValue(c.text, c.defaultValue), c.expected) << "text \"" << c.text << "\"";
}

// The filter picks one of two move rows, so the dialog never offers both, and lets the test row
// through only in test mode.
TEST(ModeTableTest, OffersOneMoveRowAndTestOnlyInTestMode)
{
    const struct {
        bool moveAttr;
        bool testMode;
        UINT moveRow;
        bool hasTest;
    } cases[] = {
        {false, false, IDS_MODE_MOVE, false},
        {true, false, IDS_MODE_MOVE_ATTR, false},
        {false, true, IDS_MODE_MOVE, true},
    };
    for (const auto &c : cases) {
        std::vector<CopyModeEntry> rows = FilterModeTable(c.moveAttr, c.testMode);
        ASSERT_FALSE(rows.empty());
        // Code that walks the table stops at a null modeName, so the filter must keep this closing
        // row whatever else it drops.
        EXPECT_EQ(rows.back().modeName, nullptr) << "the table ends with an all-zero row";
        int moves = 0;
        bool hasTest = false;
        for (const CopyModeEntry &row : rows) {
            // Both move variants carry the same engine mode and differ in their string id, so the
            // id tells which of them survived.
            if (row.mode == MODE_MOVE) {
                moves++;
                EXPECT_EQ(row.stringId, c.moveRow) << "moveAttr " << c.moveAttr;
            }
            // The name check keeps the closing all-zero row from being taken for a test row.
            hasTest |= row.mode == MODE_TEST && row.modeName != nullptr;
        }
        EXPECT_EQ(moves, 1) << "moveAttr " << c.moveAttr;
        EXPECT_EQ(hasTest, c.hasTest) << "testMode " << c.testMode;
        // The size includes the closing row: 8 means seven usable modes, and test mode adds a
        // ninth row.
        EXPECT_EQ(rows.size(), size_t(c.hasTest ? 9 : 8));
    }
}

// Quotes group blanks into one argument and are themselves dropped, even in the middle of a word:
// a"b c"d becomes the single argument "ab cd". An empty line gives no arguments at all, not one
// empty argument.
TEST(SplitCommandLineTest, BlanksSeparateAndQuotesGroup)
{
    // A backslash before a closing quote stays a plain character, unlike in CommandLineToArgvW,
    // where it would escape the quote. That lets a quoted folder end in a backslash without
    // swallowing the /to= after it. The row with "a " shows that a blank just inside the closing
    // quote is trimmed.
    const struct {
        const wchar_t *line;
        std::vector<std::wstring> expected;
    } cases[] = {
        {L"prog a b", {L"prog", L"a", L"b"}},
        {L"prog \"C:\\my dir\\\" /to=x", {L"prog", L"C:\\my dir\\", L"/to=x"}},
        {L"  prog\t\ta  ", {L"prog", L"a"}},
        {L"prog /to=\"D:\\a b\"", {L"prog", L"/to=D:\\a b"}},
        {L"prog \"a \" b", {L"prog", L"a", L"b"}},
        {L"a\"b c\"d", {L"ab cd"}},
        {L"", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SplitCommandLine(c.line), c.expected) << "line \"" << c.line << "\"";
}

TEST(UsageTextTest, LeadingLineOnlyWhenAsked)
{
    std::wstring with = UsageText(true);
    std::wstring without = UsageText(false);
    // Searching backwards from position 0 can only match at the very start, which makes rfind a
    // test for a prefix.
    EXPECT_EQ(with.rfind(L"\r\nUsage: tarvonex.exe\r\n", 0), 0u);
    EXPECT_EQ(without.rfind(L"Usage: tarvonex.exe\r\n", 0), 0u);
    // The flag may change nothing but the leading line break; the rest of both texts has to be
    // identical.
    EXPECT_EQ(with, L"\r\n" + without);
    const std::wstring tail = L"\r\n\r\n from_file_or_dir  [/to=dest_dir]";
    // Compares the last characters only, so nothing may follow the closing line of the usage text,
    // not even a line break.
    EXPECT_EQ(without.substr(without.size() - tail.size()), tail);
}

// The caller states the encoding through the last argument. A byte-order mark is optional in both
// encodings and must not end up in the first path, blank lines add no entry, and the last line
// needs no line break.
TEST(ReadSrcFileTest, ListsOfBothEncodings)
{
    TempDir dir;
    const std::string wideBom = "\xFF\xFE";
    // Copies the characters as raw bytes without the terminator. On Windows wchar_t is a two-byte
    // little-endian unit, which matches the FF FE mark put in front of it.
    auto wide = [](const wchar_t *text) {
        return std::string((const char *)text, wcslen(text) * sizeof(wchar_t));
    };
    // The UTF-8 mark stands in a literal of its own because a hex escape takes in every hex digit
    // that follows; joined to the path, it would swallow the C of the drive letter.
    const struct {
        const char *name;
        std::string content;
        bool wide;
        std::vector<std::wstring> expected;
    } cases[] = {
        {"utf8_bom",
         "\xEF\xBB\xBF"
         "C:\\a\r\nC:\\b\xC3\xA9\r\n",
         false,
         {L"C:\\a", L"C:\\b\u00e9"}},
        {"utf8_plain", "C:\\one", false, {L"C:\\one"}},
        {"only_bom", "\xEF\xBB\xBF", false, {}},
        {"empty", "", false, {}},
        {"blank_lines", "\r\n\r\n", false, {}},
        {"wide_bom", wideBom + wide(L"C:\\w1\r\nC:\\\u4e2d"), true, {L"C:\\w1", L"C:\\\u4e2d"}},
        {"wide_only_bom", wideBom, true, {}},
        {"wide_plain", wide(L"C:\\x"), true, {L"C:\\x"}},
    };
    for (const auto &c : cases) {
        // Widening byte by byte is enough here since the case names are plain ASCII.
        std::wstring name(c.name, c.name + strlen(c.name));
        ASSERT_TRUE(dir.WriteFile(name, c.content)) << c.name;
        // A new list for each case, so that the count below covers this file alone.
        PathList list(0);
        // The result says whether at least one path was read, not whether the file could be
        // opened: a file holding only a mark opens well and still gives false.
        EXPECT_EQ(ReadSrcFile((dir / name).c_str(), list, c.wide), !c.expected.empty()) << c.name;
        // Must stop the test on a mismatch, as the loop below indexes the list by the expected
        // count.
        ASSERT_EQ(list.Count(), (int)c.expected.size()) << c.name;
        for (size_t i = 0; i < c.expected.size(); i++)
            EXPECT_EQ(std::wstring(list.Get((int)i)), c.expected[i]) << c.name << " line " << i;
    }
    PathList list(0);
    // A file that cannot be opened gives the same false as an empty one.
    EXPECT_FALSE(ReadSrcFile((dir / L"missing").c_str(), list, false));
}

// Wine keeps no read-only attribute on folders, so a folder shortcut cannot be
// built here; the refusals and the link resolution are tested apart.
TEST(ResolveFolderShortcutTest, RefusesOrdinaryFoldersAndResolvesLinks)
{
    // The program's application object initialises COM; this test has none.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    TempDir dir;
    ASSERT_TRUE(dir.MakeDir(L"target"));
    ASSERT_TRUE(dir.MakeDir(L"unmarked"));
    ASSERT_TRUE(dir.MakeDir(L"plain"));
    ASSERT_TRUE(dir.WriteFile(L"file.txt", "x"));
    // This folder holds a valid target.lnk but lacks the attribute that marks a folder shortcut,
    // so the link file alone must not be enough for it to resolve.
    ASSERT_TRUE(CreateShortcut((dir / L"target").c_str(), (dir / L"unmarked\\target.lnk").c_str()));
    // Covers a folder with a link but no mark, an empty folder, a file, and a name that does not
    // exist.
    for (const wchar_t *name : {L"unmarked", L"plain", L"file.txt", L"missing"}) {
        std::wstring target;
        EXPECT_FALSE(ResolveFolderShortcut((dir / name).c_str(), target))
            << std::string(name, name + wcslen(name));
    }
    // Here the link file itself is passed, so no folder mark is involved. file.txt exists but has
    // no shortcut content, while missing.lnk has the right extension and no file behind it.
    const struct {
        const wchar_t *link;
        bool resolves;
    } links[] = {{L"unmarked\\target.lnk", true}, {L"file.txt", false}, {L"missing.lnk", false}};
    for (const auto &c : links) {
        std::wstring target;
        EXPECT_EQ(ResolveLinkTarget((dir / c.link).c_str(), target), c.resolves)
            << std::string(c.link, c.link + wcslen(c.link));
        if (c.resolves) {
            // Windows paths ignore case, and the shell may hand the path back in a different case
            // from the one stored.
            EXPECT_EQ(_wcsicmp(target.c_str(), (dir / L"target").c_str()), 0)
                << std::string(target.begin(), target.end());
        }
    }
    // Only a successful CoInitializeEx may be balanced. S_FALSE, meaning COM was already
    // initialised on this thread, counts as success and needs its own CoUninitialize too.
    if (SUCCEEDED(com))
        CoUninitialize();
}

// One hidden main window per case, built from the program's own resources.
class MainWindowParse : public MainWindowFixture {
protected:
    // Builds the window and parses `args` (after the program path) with a
    // run log in the test's folder and no window shown.
    std::unique_ptr<TMainWindow> Parse(const std::vector<std::wstring> &args, bool *result)
    {
        // The program path comes first because the parser expects the whole line. With /no_ui a
        // rejection is written to the log instead of waiting in a message box that no one would
        // close.
        std::vector<std::wstring> line = {L"Tarvonex.exe", L"/no_ui",
                                          L"/logfile=" + (dir / L"run.log")};
        line.insert(line.end(), args.begin(), args.end());
        // The window gets the same line twice on purpose: the constructor already looks at it, as
        // the /install test shows, and ParseCommandLine then applies the options.
        auto window = MakeWindow(line);
        *result = window->ParseCommandLine(line);
        // The caller owns the window and has to call Destroy when it is done with it.
        return window;
    }

    std::string RunLogText() { return dir.ReadFile(L"run.log"); }
};

// Each row is parsed into a fresh window and then inspected through its options and controls.
// Every row carries /no_exec, so an accepted line fills the window and starts no job.
TEST_F(MainWindowParse, OptionsReachTheWindow)
{
    using Check = std::function<bool(TMainWindow &)>;
    // Options apply from left to right, and several rows use a first option to make the second one
    // visible. After /speed=0, the value abc must actively set 11; after /postproc=Shutdown, an
    // unknown name must leave 3 in place, while false resets it to -1. Without the first option, a
    // value that was ignored could not be told from one that was applied.
    const struct {
        const char *name;
        std::vector<std::wstring> args;
        Check check;
    } cases[] = {
        {"ACL=false",
         {L"/acl", L"/ACL=false", L"/no_exec"},
         [](TMainWindow &w) { return !w.IsChecked(IDC_ACL); }},
        {"acl= alone",
         {L"/acl=", L"/no_exec"},
         [](TMainWindow &w) { return w.IsChecked(IDC_ACL); }},
        {"speed=15",
         {L"/speed=15", L"/no_exec"},
         [](TMainWindow &w) { return w.options.speedLevel == 11; }},
        {"speed=abc",
         {L"/speed=0", L"/speed=abc", L"/no_exec"},
         [](TMainWindow &w) { return w.options.speedLevel == 11; }},
        {"speed=0",
         {L"/speed=0", L"/no_exec"},
         [](TMainWindow &w) { return w.options.speedLevel == 0; }},
        {"speed=suspend",
         {L"/speed=suspend", L"/no_exec"},
         [](TMainWindow &w) { return w.options.speedLevel == 0; }},
        {"speed=3",
         {L"/speed=3", L"/no_exec"},
         [](TMainWindow &w) {
             // The slider is checked along with the option because both must hold the same level.
             return w.options.speedLevel == 3 &&
                    w.SendDlgItemMessageW(IDC_SPEED_SLIDER, TBM_GETPOS) == 3;
         }},
        {"auto_slow",
         {L"/auto_slow", L"/no_exec"},
         [](TMainWindow &w) { return w.options.speedLevel == 10; }},
        {"force_start=3",
         {L"/force_start=3", L"/no_exec"},
         [](TMainWindow &w) {
             // A number switches to mode 2 and becomes the limit; the bare option in the next row
             // gives mode 1 and limit 0.
             return w.options.forceStart == 2 && w.options.forceStartLimit == 3;
         }},
        {"force_start",
         {L"/force_start", L"/no_exec"},
         [](TMainWindow &w) {
             return w.options.forceStart == 1 && w.options.forceStartLimit == 0;
         }},
        {"linkdest=300000",
         {L"/linkdest=300000", L"/no_exec"},
         [](TMainWindow &w) {
             // One option sets two fields: linking is turned on and the number becomes the table
             // size. 300000 is the smallest size accepted; 299999 stands among the rejected lines
             // below.
             return w.options.linkDest == 1 && w.options.linkHashSize == 300000;
         }},
        {"linkdest huge",
         {L"/linkdest=99999999999", L"/no_exec"},
         [](TMainWindow &w) { return w.options.linkHashSize == 2147483647; }},
        {"linkdest=0",
         {L"/linkdest", L"/linkdest=0", L"/no_exec"},
         [](TMainWindow &w) { return w.options.linkDest == 0; }},
        {"auto_close after force_close",
         {L"/force_close", L"/auto_close=1", L"/no_exec"},
         [](TMainWindow &w) { return w.options.autoClose == 2; }},
        {"auto_close",
         {L"/auto_close=1", L"/no_exec"},
         [](TMainWindow &w) { return w.options.autoClose == 1; }},
        {"postproc=Shutdown",
         {L"/postproc=Shutdown", L"/no_exec"},
         [](TMainWindow &w) { return w.selectedAction == 3; }},
        {"postproc unknown",
         {L"/postproc=Shutdown", L"/postproc=nothing-like-it", L"/no_exec"},
         [](TMainWindow &w) { return w.selectedAction == 3; }},
        {"postproc=FALSE",
         {L"/postproc=Shutdown", L"/postproc=false", L"/no_exec"},
         [](TMainWindow &w) { return w.selectedAction == -1; }},
        {"disk_mode=same",
         {L"/disk_mode=same", L"/no_exec"},
         [](TMainWindow &w) { return w.options.diskMode == 1; }},
        {"disk_mode=DIFF",
         {L"/disk_mode=DIFF", L"/no_exec"},
         [](TMainWindow &w) { return w.options.diskMode == 2; }},
        {"disk_mode other",
         {L"/disk_mode=same", L"/disk_mode=auto", L"/no_exec"},
         [](TMainWindow &w) { return w.options.diskMode == 0; }},
        {"dlsvt",
         {L"/dlsvt=always", L"/dlsvt=bogus", L"/no_exec"},
         [](TMainWindow &w) { return w.options.dstGrace == 2; }},
        {"cmd=sync",
         {L"/cmd=SYNC", L"/no_exec"},
         [](TMainWindow &w) { return w.SelectedMode().mode == MODE_SYNC; }},
        {"filelog",
         {L"/filelog", L"/no_exec"},
         [](TMainWindow &w) { return w.options.fileLog == FILELOG_GENERATED; }},
        {"filelog=FALSE",
         {L"/filelog", L"/filelog=FALSE", L"/no_exec"},
         [](TMainWindow &w) { return w.options.fileLog == FILELOG_NONE; }},
        {"filelog=path",
         {L"/filelog=C:\\logs\\f.log", L"/no_exec"},
         [](TMainWindow &w) {
             return w.options.fileLog == FILELOG_NAMED &&
                    std::wstring(w.options.fileLogPath) == L"C:\\logs\\f.log";
         }},
        {"include",
         {L"/include=\" *.txt;*.doc \"", L"/no_exec"},
         [](TMainWindow &w) {
             // Quotes and outer blanks are stripped from the pattern, and giving a pattern also
             // ticks the filter box, which the line never names.
             return w.FieldText(IDC_INCLUDE_COMBO) == L"*.txt;*.doc" && w.IsChecked(IDC_FILTER);
         }},
        {"from_date shows the row",
         {L"/from_date=20240101", L"/no_exec"},
         [](TMainWindow &w) { return w.options.extendFilter == 1 && w.IsChecked(IDC_FILTER); }},
        {"error_stop",
         {L"/error_stop", L"/no_exec"},
         [](TMainWindow &w) { return !w.IsChecked(IDC_NONSTOP); }},
        {"sources after to",
         {L"/no_exec", L"/to=C:\\dst\\", L"C:\\s1", L"C:\\s2"},
         [](TMainWindow &w) {
             // After /to= several sources may follow, joined one per line in the edit field, and
             // the backslash at the end of the destination is kept.
             return w.FieldText(IDC_DEST_COMBO) == L"C:\\dst\\" &&
                    w.FieldText(IDC_SOURCE_EDIT) == L"C:\\s1\r\nC:\\s2";
         }},
        {"to after sources",
         {L"/no_exec", L"C:\\s1", L"/to=C:\\d"},
         [](TMainWindow &w) { return w.FieldText(IDC_DEST_COMBO) == L"C:\\d"; }},
        {"no_ui implies no confirmations",
         {L"/no_exec"},
         [](TMainWindow &w) { return w.options.noConfirmDel && w.options.noConfirmStop; }},
    };
    for (const auto &c : cases) {
        // Starts at the opposite of the expected value, so the check below can pass only if the
        // parser's answer arrived.
        bool result = false;
        auto window = Parse(c.args, &result);
        EXPECT_TRUE(result) << c.name;
        EXPECT_TRUE(c.check(*window)) << c.name;
        EXPECT_EQ(window->ExitCode(), 0) << c.name << ": filling the window is no failure";
        window->Destroy();
    }
}

// A rejected line makes the parser return false, and its message goes to the run log because Parse
// always adds /no_ui.
TEST_F(MainWindowParse, RejectedLinesLeaveTheirMessageInTheRunLog)
{
    // The expected text is a fragment of the log, so other log content does not matter. /verify is
    // a known option refused here for its place after a source, whereas /to= may follow one source
    // but not be followed by another.
    const struct {
        const char *name;
        std::vector<std::wstring> args;
        const char *logged;
        bool withUsage; // only the argument-count box carries the usage text
    } cases[] = {
        {"unknown option",
         {L"/bogus"},
         "Illegal Command: /bogus is not recognized.\r\n\r\n",
         false},
        {"install with a source",
         {L"/install", L"C:\\src"},
         "Illegal Command: /install is not recognized.",
         false},
        {"unknown mode",
         {L"/cmd=shuffle"},
         "Illegal Command: /cmd=shuffle is not recognized.",
         false},
        {"test without test mode",
         {L"/cmd=test"},
         "Illegal Command: /cmd=test is not recognized.",
         false},
        {"small link table",
         {L"/linkdest=299999"},
         "Illegal Command: Too small(<300000) hashtable for linkdest",
         false},
        {"buffer size not a number",
         {L"/bufsize=abc"},
         "Illegal Command: Not a number(MB) for bufsize: abc",
         false},
        {"buffer size without a number", {L"/bufsize="}, "Not a number(MB) for bufsize: ", false},
        {"missing job", {L"/job=NoSuchJob"}, ": NoSuchJob", false},
        {"extra argument",
         {L"C:\\src", L"/to=C:\\dst", L"C:\\more"},
         "Too few/many argument: Usage: tarvonex.exe\r\n",
         true},
        {"option after sources", {L"C:\\src", L"/verify"}, "Too few/many argument: Usage:", true},
        {"missing source file",
         {L"/srcfile=C:\\no\\such\\list.txt"},
         "Option error: Can't open: C:\\no\\such\\list.txt",
         false},
    };
    for (const auto &c : cases) {
        // Removes the previous case's log, or its message could satisfy the search or trip the
        // usage check.
        DeleteFileW((dir / L"run.log").c_str());
        bool result = true;
        auto window = Parse(c.args, &result);
        EXPECT_FALSE(result) << c.name;
        std::string log = RunLogText();
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.name << ": " << log;
        // Compares in both directions: the usage text has to appear in the argument-count rows and
        // must be absent from the others.
        EXPECT_EQ(log.find("Usage:") != std::string::npos, c.withUsage) << c.name;
        window->Destroy();
    }
}

TEST_F(MainWindowParse, InstallAloneIsNeverParsed)
{
    // The constructor alone sets installRun, before any ParseCommandLine call, and it matches the
    // option in either case.
    TMainWindow window({L"Tarvonex.exe", L"/INSTALL"});
    EXPECT_EQ(window.options.installRun, 1);
    // With a source added the constructor leaves installRun at 0, so the line goes on to the
    // parser, which refuses /install as unknown.
    TMainWindow withSource({L"Tarvonex.exe", L"/install", L"C:\\src"});
    EXPECT_EQ(withSource.options.installRun, 0);
}

// A windowless run with nothing to copy would leave the user with no sign of the program, so
// parsing succeeds but clears noUi and shows the window.
TEST_F(MainWindowParse, NoUiWithoutSourcesShowsTheWindow)
{
    bool result = false;
    auto window = Parse({}, &result);
    EXPECT_TRUE(result);
    EXPECT_EQ(window->options.noUi, 0);
    EXPECT_TRUE(window->IsWindowVisible());
    window->Destroy();
}

} // namespace
