// The status and error panes as rich edits of their own: their word-break
// rule (lines end after blanks and path separators) and Hangul written in a
// face that holds it while the rest keeps the pane's font.
#include <gtest/gtest.h>

#include <richedit.h>

#include <string>

#include "ui/RichPane.h"

namespace {

// A read-only, word-wrapping rich edit like the main window's panes, in a
// dialog font that has no Hangul.
class Pane {
public:
    explicit Pane(int width)
    {
        LoadLibraryW(L"riched20.dll");
        wnd = CreateWindowExW(0, L"RichEdit20W", L"",
                              WS_POPUP | WS_VSCROLL | ES_MULTILINE | ES_READONLY, 0, 0, width, 200,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        font =
            CreateFontW(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma");
        SendMessageW(wnd, WM_SETFONT, (WPARAM)font, TRUE);
        SetRichPaneWordBreak(wnd);
    }
    ~Pane()
    {
        DestroyWindow(wnd);
        DeleteObject(font);
    }
    HWND Wnd() const { return wnd; }

    std::wstring Face(LONG position) const
    {
        CHARRANGE range = {position, position + 1};
        SendMessageW(wnd, EM_EXSETSEL, 0, (LPARAM)&range);
        CHARFORMAT2W format = {};
        format.cbSize = sizeof(format);
        SendMessageW(wnd, EM_GETCHARFORMAT, SCF_SELECTION, (LPARAM)&format);
        return format.szFaceName;
    }
    LONG Caret() const
    {
        CHARRANGE range = {};
        SendMessageW(wnd, EM_EXGETSEL, 0, (LPARAM)&range);
        return range.cpMax;
    }
    std::wstring Text() const
    {
        int length = GetWindowTextLengthW(wnd);
        std::wstring text(length + 1, L'\0');
        text.resize(GetWindowTextW(wnd, text.data(), length + 1));
        return text;
    }

private:
    HWND wnd = nullptr;
    HFONT font = nullptr;
};

} // namespace

// The rule as the rich edit asks it: where a line may break and where the
// word moves of the keyboard stop. Under Wine the panes keep the built-in
// rule (Wine's rich edit does not ask it), so the procedure is asked here.
TEST(RichPane, WordsEndAfterBlanksAndPathSeparators)
{
    wchar_t text[] = L"copy C:\\data\\a.txt  ok/x";
    const int bytes = (int)(wcslen(text) * sizeof(wchar_t));
    const struct {
        int code;
        int from;
        int expected;
    } cases[] = {
        {WB_MOVEWORDRIGHT, 0, 5},  // "copy " -> "C:\"
        {WB_MOVEWORDRIGHT, 5, 8},  // "C:\" -> "data\"
        {WB_MOVEWORDRIGHT, 8, 13}, // "data\" -> "a.txt"
        {WB_RIGHTBREAK, 13, 20},   // "a.txt  " -> "ok/"
        {WB_RIGHT, 20, 23},        // "ok/" -> "x"
        {WB_RIGHT, 23, 24},        // "x" -> the end
        {WB_RIGHT, 24, 24},        // nothing beyond the end
        {WB_MOVEWORDLEFT, 24, 23}, // back to "x"
        {WB_MOVEWORDLEFT, 23, 20}, // over "ok/"
        {WB_LEFTBREAK, 20, 13},    // over the blanks to "a.txt"
        {WB_LEFT, 10, 8},          // inside "data\" to its start
        {WB_LEFT, 5, 0},           // before the start of the text
        {WB_LEFT, 0, 0},
        {WB_ISDELIMITER, 4, TRUE},  // blank
        {WB_ISDELIMITER, 7, FALSE}, // a separator breaks after, but is no blank
        {WB_ISDELIMITER, 24, FALSE},
        {WB_CLASSIFY, 4, WBF_ISWHITE | WBF_BREAKLINE},
        {WB_CLASSIFY, 7, WBF_BREAKAFTER},
        {WB_CLASSIFY, 22, WBF_BREAKAFTER},
        {WB_CLASSIFY, 9, 0},
        {WB_CLASSIFY, 24, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RichPaneWordBreak(text, c.from, bytes, c.code), c.expected)
            << "code " << c.code << " from " << c.from;
}

TEST(RichPane, HangulTakesAFaceThatHoldsItAndTheRestKeepsThePaneFont)
{
    ASSERT_NE(HangulFace()[0], 0) << "no face with Hangul glyphs on this system";
    Pane pane(400);
    const std::wstring base = pane.Face(0);
    WriteRichPane(pane.Wnd(), L"C:\\\xC0AC\xC9C4\\a.txt", false);
    WriteRichPane(pane.Wnd(), L"\r\n\xC644\xB8CC \xB428 (x)", true);
    EXPECT_EQ(pane.Caret(), 20) << "an append is followed to the end";
    const std::wstring text = pane.Text();
    // Text read back has CR LF; positions in the pane count one per line end.
    const struct {
        LONG position;
        bool hangul;
    } cases[] = {{0, false}, {2, false}, {3, true},   {4, true},  {5, false},
                 {12, true}, {13, true}, {14, false}, {15, true}, {16, false}};
    for (const auto &c : cases)
        EXPECT_EQ(pane.Face(c.position), c.hangul ? std::wstring(HangulFace()) : base)
            << "position " << c.position;
    EXPECT_EQ(text, L"C:\\\xC0AC\xC9C4\\a.txt\r\n\xC644\xB8CC \xB428 (x)");
    // Replacing the text starts again in the pane's own font.
    WriteRichPane(pane.Wnd(), L"abc", false);
    EXPECT_EQ(pane.Caret(), 0) << "new text is shown from the top";
    EXPECT_EQ(pane.Face(0), base);
    EXPECT_EQ(pane.Text(), L"abc");
}
