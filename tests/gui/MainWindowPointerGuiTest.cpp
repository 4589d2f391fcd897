// The main window under the mouse pointer: the tooltips over their controls
// and the splitter between the source field and the destination row.
#include <gtest/gtest.h>

#include "GuiDriver.h"
#include "resources/ResourceIds.h"

namespace {

const std::string english = "lcid=1033";

struct TipSearch {
    DWORD process;
    std::wstring text;
};

BOOL CALLBACK FindShownTip(HWND window, LPARAM param)
{
    auto *search = reinterpret_cast<TipSearch *>(param);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t className[64] = L"";
    GetClassNameW(window, className, 64);
    if (process != search->process || _wcsicmp(className, L"tooltips_class32") != 0 ||
        !IsWindowVisible(window))
        return TRUE;
    // Sent, not GetWindowTextW: for another process's window that reads the
    // stored caption, and a tooltip has none; it answers with its tool's text.
    wchar_t text[512] = L"";
    SendMessageW(window, WM_GETTEXT, 512, (LPARAM)text);
    search->text = text;
    return FALSE;
}

// The text of the program's tooltip that shows now; empty when none shows.
std::wstring ShownTip(const Program &program)
{
    TipSearch search = {0, L""};
    GetWindowThreadProcessId(program.Main(), &search.process);
    EnumWindows(FindShownTip, (LPARAM)&search);
    return search.text;
}

POINT Centre(const RECT &r)
{
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

int Height(const RECT &r)
{
    return r.bottom - r.top;
}

} // namespace

TEST(MainWindowGui, TooltipsShowTheirTextsOverTheirControls)
{
    Program program({english});
    ASSERT_TRUE(program.Started());
    program.BringToFront();
    const wchar_t *speed = L"Speed Control (the left end is suspend)";
    const wchar_t *buffer = L"Click to display the I/O settings.";
    const wchar_t *listing = L"List what would be done, without copying.\r\nCtrl: also verify "
                             L"the candidates / Shift: also write the file log";
    const wchar_t *listingVerify =
        L"List what would be done and verify the candidates, without copying.";
    const struct {
        int id;
        bool ctrl;
        const wchar_t *text;
        const char *shot;
    } tips[] = {
        {IDC_SPEED_SLIDER, false, speed, "tip-en-speed"},
        {IDC_SPEED_LABEL, false, speed, nullptr},
        {IDC_BUFFER_LABEL, false, buffer, "tip-en-buffer"},
        {IDC_BUFFER_SIZE, false, buffer, nullptr},
        {IDC_LISTING, false, listing, "tip-en-listing"},
        {IDC_LISTING, true, listingVerify, "tip-en-listing-ctrl"},
    };
    const POINT away = program.ScreenPoint(Centre(program.ItemRect(IDC_SOURCE_BUTTON)));
    for (const auto &tip : tips) {
        program.MoveMouse(away);
        EXPECT_TRUE(WaitUntil([&] { return ShownTip(program).empty(); }, 10000)) << tip.id;
        if (tip.ctrl) {
            program.HoldKey(VK_CONTROL, true);
            EXPECT_TRUE(WaitUntil([&] { return program.Text(IDC_LISTING) == L"Listing+V"; }, 5000));
        }
        RECT control = {};
        GetWindowRect(program.Item(tip.id), &control);
        program.MoveMouse(Centre(control));
        EXPECT_TRUE(WaitUntil([&] { return ShownTip(program) == tip.text; }, 10000))
            << "control " << tip.id << " shows \"" << ShownTip(program).c_str() << "\"";
        if (tip.shot)
            Screenshot(tip.shot);
        if (tip.ctrl)
            program.HoldKey(VK_CONTROL, false);
    }
    program.MoveMouse(away);
}

TEST(MainWindowGui, TheSplitterShowsItsCursorAndADragResizesWithinItsLimit)
{
    Program program({english});
    ASSERT_TRUE(program.Started());
    program.BringToFront();
    RECT source = program.ItemRect(IDC_SOURCE_EDIT);
    RECT dest = program.ItemRect(IDC_DEST_BUTTON);
    ASSERT_LT(source.bottom, dest.top);
    const POINT splitter = program.ScreenPoint({source.left + 40, (source.bottom + dest.top) / 2});
    const POINT button = program.ScreenPoint(Centre(program.ItemRect(IDC_SOURCE_BUTTON)));
    auto cursor = [] {
        CURSORINFO info = {};
        info.cbSize = sizeof(info);
        GetCursorInfo(&info);
        return info.hCursor;
    };
    // The pointer's cursor once the program has answered the last move: the
    // same for 200 ms.
    auto settled = [&] {
        HCURSOR last = cursor();
        int same = 0;
        WaitUntil(
            [&] {
                HCURSOR now = cursor();
                same = now == last ? same + 1 : 0;
                last = now;
                return same >= 10;
            },
            5000);
        return last;
    };
    // The splitter has a cursor of its own: not the button's, and the same
    // whenever the pointer comes back.
    program.MoveMouse(button);
    HCURSOR buttonCursor = settled();
    program.MoveMouse(splitter);
    HCURSOR splitterCursor = settled();
    EXPECT_NE(splitterCursor, buttonCursor);
    EXPECT_NE(splitterCursor, nullptr);
    program.MoveMouse(button);
    EXPECT_EQ(settled(), buttonCursor);
    program.MoveMouse(splitter);
    EXPECT_EQ(settled(), splitterCursor);

    // A drag down grows the window by the distance, and the panes follow
    // its bottom edge.
    const int window = Height(program.WindowRect());
    const int pane = program.ItemRect(IDC_ERROR_PANE).bottom;
    program.MoveMouse(splitter);
    program.LeftButton(splitter, true);
    program.MoveMouse({splitter.x, splitter.y + 40});
    EXPECT_TRUE(WaitUntil([&] { return Height(program.WindowRect()) == window + 40; }, 5000))
        << Height(program.WindowRect()) - window;
    program.LeftButton({splitter.x, splitter.y + 40}, false);
    EXPECT_TRUE(
        WaitUntil([&] { return program.ItemRect(IDC_ERROR_PANE).bottom == pane + 40; }, 5000))
        << program.ItemRect(IDC_ERROR_PANE).bottom - pane;
    Screenshot("main-en-splitter-dragged");

    // Dragged up past the top, the pointer counts as 20 pixels below it. The
    // press is away from the last one, so that it is no double click.
    const int splitterY = (source.bottom + dest.top) / 2;
    const POINT press = {splitter.x + 40, splitter.y};
    program.MoveMouse(press);
    program.LeftButton(press, true);
    program.MoveMouse(program.ScreenPoint({source.left + 40, 2}));
    EXPECT_TRUE(WaitUntil(
        [&] { return Height(program.WindowRect()) == window + 40 - (splitterY - 20); }, 5000))
        << Height(program.WindowRect()) - window;
    program.LeftButton(program.ScreenPoint({source.left + 40, 2}), false);
    EXPECT_TRUE(WaitUntil(
        [&] { return program.ItemRect(IDC_ERROR_PANE).bottom == pane + 40 - (splitterY - 20); },
        5000))
        << program.ItemRect(IDC_ERROR_PANE).bottom - pane;
}
