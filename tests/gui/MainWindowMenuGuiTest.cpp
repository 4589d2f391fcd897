// Menu items of the main window that act on saved settings: a saved job
// applied from "JobMng" and run, a post-process action chosen and done at the
// end of the run, and the main font changed through the font chooser and
// reset.
#include <gtest/gtest.h>

#include "GuiDriver.h"
#include "resources/ResourceIds.h"

namespace {

// Each test starts its own Program from settings lines, works it through menu commands and window
// messages, and reads the outcome from window texts, check marks, files on disk or the saved
// settings. What the program finishes in its own time is polled with WaitUntil, while the checks
// right after Command expect the effect to be there already. The font test never looks at a font
// itself: it compares line heights measured in the status text.
const std::string english = "lcid=1033";

// Cuts each wide character down to one char, so only ASCII text comes through unchanged; the
// scratch paths put into the settings rely on that.
std::string Narrow(const std::wstring &text)
{
    return std::string(text.begin(), text.end());
}

// True for folders as well as files.
bool Exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The font chooser's face and size boxes.
constexpr int FONT_FACE_BOX = 1136;
constexpr int FONT_SIZE_BOX = 1138;

// How far apart the status text's first two lines are drawn: its font's
// line height.
int StatusLineHeight(const Program &program)
{
    HWND text = program.Item(IDC_STATUS_TEXT);
    LRESULT second = SendMessageW(text, EM_LINEINDEX, 1, 0);
    LRESULT first = SendMessageW(text, EM_POSFROMCHAR, 0, 0);
    LRESULT next = SendMessageW(text, EM_POSFROMCHAR, second, 0);
    // HIWORD is unsigned; the cast to short keeps a line scrolled above the top edge negative, so
    // 0xFFF0 counts as -16.
    return (short)HIWORD(next) - (short)HIWORD(first);
}

} // namespace

TEST(MainWindowGui, ASavedJobAndAPostProcessActionRunFromTheMenu)
{
    Scratch data;
    std::wstring source = data.Make(L"src", true);
    data.Make(L"src\\one.txt", false, 4096);
    // The file is later expected at dst\src\one.txt: the source folder itself is copied under this
    // path, not just its contents.
    std::wstring dest = data.Path() + L"\\dst\\";
    std::wstring marker = data.Path() + L"\\action-done.txt";
    // The section numbers match the menu offsets used below: job_0 is IDM_JOB_FIRST and
    // finaction_1 is IDM_ACTION_FIRST + 1. The marker is written by a redirection, which needs cmd
    // to carry it out.
    Program program({english, "[job_0]", "title=Nightly", "src=" + Narrow(source),
                     "dst=" + Narrow(dest), "cmd=diff", "[finaction_0]", "title=Normal", "flags=1",
                     "[finaction_1]", "title=Marker", "cmd=cmd /c echo done>" + Narrow(marker),
                     "flags=16"});
    ASSERT_TRUE(program.Started());
    // Unchecked before the command, so the check mark seen afterwards must come from applying the
    // job.
    EXPECT_EQ(program.MenuState(IDM_JOB_FIRST) & MF_CHECKED, 0u);
    program.Command(IDM_JOB_FIRST);
    EXPECT_EQ(program.Text(IDC_SOURCE_EDIT), source);
    EXPECT_EQ(program.Text(IDC_DEST_COMBO), dest);
    EXPECT_TRUE(program.MenuState(IDM_JOB_FIRST) & MF_CHECKED);
    EXPECT_NE(program.Title().find(L" [Nightly]"), std::wstring::npos) << program.Title();

    program.Command(IDM_ACTION_FIRST + 1);
    EXPECT_TRUE(program.MenuState(IDM_ACTION_FIRST + 1) & MF_CHECKED);
    EXPECT_FALSE(program.MenuState(IDM_ACTION_FIRST) & MF_CHECKED);
    EXPECT_NE(program.Title().find(L" -Marker"), std::wstring::npos) << program.Title();
    program.ClickMenuBar(12);
    // #32768 is the window class of popup menus. The keys go out only once one is open, and the
    // run starts only after the last one has closed.
    ASSERT_TRUE(WaitUntil([&] { return program.OtherWindow(L"#32768") != nullptr; }));
    program.PressKey(VK_RIGHT);
    program.PressKey(VK_RIGHT);
    Screenshot("menu-en-option-with-action");
    program.PressKey(VK_ESCAPE);
    program.PressKey(VK_ESCAPE);
    ASSERT_TRUE(WaitUntil([&] { return program.OtherWindow(L"#32768") == nullptr; }));

    program.PostCommand(IDC_EXECUTE, BN_CLICKED);
    // The waits follow the order of the run: the copied file, then the marker left by the action,
    // then the idle state.
    EXPECT_TRUE(WaitUntil([&] { return Exists(dest + L"src\\one.txt"); }));
    EXPECT_TRUE(WaitUntil([&] { return Exists(marker); })) << "the action's command ran";
    EXPECT_TRUE(WaitUntil([&] { return program.RunState() == 0; }));
}

TEST(MainWindowGui, TheMainFontIsChosenSavedAppliedAndReset)
{
    Program program({english});
    ASSERT_TRUE(program.Started());
    // Measured before anything changes, as the reset at the end must lead back to this height.
    const int standard = StatusLineHeight(program);
    ASSERT_GT(standard, 0);
    const struct {
        const wchar_t *face;
        const wchar_t *size;
        const char *saved;
    } choices[] = {{L"Tahoma", L"14", "status_font=\"Tahoma\""},
                   {L"Tahoma", L"8", "status_fontsize=\"80\""}};
    // Starts as the standard height, so 14 is compared with the standard font and 8 with 14.
    int previous = standard;
    for (const auto &choice : choices) {
        // Posted, because the chooser is modal: a sent command would not return until the dialog
        // had closed, and the loop could not fill it in.
        program.PostCommand(IDM_CHANGE_FONT);
        HWND chooser = nullptr;
        ASSERT_TRUE(
            WaitUntil([&] { return (chooser = program.OtherWindow(L"#32770")) != nullptr; }));
        // Selecting by message raises no CBN_SELCHANGE, so the notification is sent by hand
        // afterwards; without it the dialog would not learn of the new face. The size box below
        // gets its CBN_EDITCHANGE for the same reason.
        SendDlgItemMessageW(chooser, FONT_FACE_BOX, CB_SELECTSTRING, (WPARAM)-1,
                            (LPARAM)choice.face);
        SendMessageW(chooser, WM_COMMAND, MAKEWPARAM(FONT_FACE_BOX, CBN_SELCHANGE),
                     (LPARAM)GetDlgItem(chooser, FONT_FACE_BOX));
        SetDlgItemTextW(chooser, FONT_SIZE_BOX, choice.size);
        SendMessageW(chooser, WM_COMMAND, MAKEWPARAM(FONT_SIZE_BOX, CBN_EDITCHANGE),
                     (LPARAM)GetDlgItem(chooser, FONT_SIZE_BOX));
        if (choice.size == std::wstring(L"14"))
            Screenshot("font-chooser-en");
        PostMessageW(chooser, WM_COMMAND, IDOK, (LPARAM)GetDlgItem(chooser, IDOK));
        ASSERT_TRUE(WaitUntil([&] { return !IsWindow(chooser); }));
        // The chooser is gone before the program has saved what it chose.
        EXPECT_TRUE(WaitUntil([&] {
            return program.Settings().find(choice.saved) != std::string::npos;
        })) << program.Settings();
        // Size 8 is saved as 80, in tenths of a point; this check shows that the choice also
        // reached the window.
        EXPECT_NE(StatusLineHeight(program), previous) << Narrow(choice.size);
        previous = StatusLineHeight(program);
    }
    Screenshot("main-en-small-font");
    program.Command(IDM_RESET_FONT);
    EXPECT_EQ(StatusLineHeight(program), standard);
    EXPECT_NE(program.Settings().find("status_font=\"\""), std::string::npos) << program.Settings();
    EXPECT_NE(program.Settings().find("status_fontsize=\"0\""), std::string::npos);
}
