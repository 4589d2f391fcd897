// Writing into the main window's read-only rich edits and their word-break
// rule.
//
// The rich edit shapes a paragraph that holds Hangul through the script
// processor with the glyphs of the run's own font. The dialog font (Tahoma,
// or the Latin face that stands in for it) has no Hangul, and the system's
// font link, which fills the gaps of plain text output, does not reach
// glyphs chosen that way: Wine's rich edit then draws boxes. So every run of
// Hangul gets a face that holds it, picked once per process; the other text
// keeps the pane's font, where "\" stays a backslash.
#include "ui/RichPane.h"

#include <richedit.h>

#include <string>
#include <vector>

#include "foundation/SystemInfo.h"
#include "foundation/Text.h"

namespace {

bool IsHangul(wchar_t ch)
{
    return (ch >= 0x1100 && ch <= 0x11FF) || (ch >= 0x3130 && ch <= 0x318F) ||
           (ch >= 0xA960 && ch <= 0xA97F) || (ch >= 0xAC00 && ch <= 0xD7FF);
}

bool IsBlank(wchar_t ch)
{
    return ch == L' ' || ch == L'\t' || ch == L'\r' || ch == L'\n';
}

bool IsPathSeparator(wchar_t ch)
{
    return ch == L'\\' || ch == L'/';
}

// A line may end after these.
bool BreaksAfter(wchar_t ch)
{
    return IsBlank(ch) || IsPathSeparator(ch);
}

} // namespace

// The rich edit hands its word-break procedure the text's length in bytes,
// not in characters as the plain edit control does.
int CALLBACK RichPaneWordBreak(LPWSTR text, int current, int lengthBytes, int code)
{
    const int length = lengthBytes / (int)sizeof(wchar_t);
    if (current < 0)
        current = 0;
    if (current > length)
        current = length;
    switch (code) {
    case WB_ISDELIMITER:
        return current < length && IsBlank(text[current]);
    case WB_CLASSIFY:
        if (current >= length)
            return 0;
        if (IsBlank(text[current]))
            return WBF_ISWHITE | WBF_BREAKLINE;
        return IsPathSeparator(text[current]) ? WBF_BREAKAFTER : 0;
    case WB_LEFT:
    case WB_MOVEWORDLEFT:
    case WB_LEFTBREAK:
        while (current > 0 && BreaksAfter(text[current - 1]))
            current--;
        while (current > 0 && !BreaksAfter(text[current - 1]))
            current--;
        return current;
    default: // WB_RIGHT, WB_MOVEWORDRIGHT, WB_RIGHTBREAK
        while (current < length && !BreaksAfter(text[current]))
            current++;
        while (current < length && BreaksAfter(text[current]))
            current++;
        return current;
    }
}

namespace {

// The face that the font mapper gives `face` with the Hangul character set,
// when that face has a glyph for a Hangul syllable; empty otherwise.
std::wstring MappedHangulFace(const wchar_t *face)
{
    LOGFONTW wanted = {};
    wanted.lfHeight = -12;
    wanted.lfCharSet = HANGEUL_CHARSET;
    WStrCopyN(wanted.lfFaceName, face, LF_FACESIZE);
    HFONT font = CreateFontIndirectW(&wanted);
    HDC dc = CreateCompatibleDC(nullptr);
    std::wstring found;
    if (font && dc) {
        HGDIOBJ old = SelectObject(dc, font);
        WORD glyph = 0xFFFF;
        wchar_t actual[LF_FACESIZE] = L"";
        if (GetGlyphIndicesW(dc, L"\xD55C", 1, &glyph, GGI_MARK_NONEXISTING_GLYPHS) == 1 &&
            glyph != 0xFFFF && GetTextFaceW(dc, LF_FACESIZE, actual) > 0)
            found = actual;
        SelectObject(dc, old);
    }
    if (dc)
        DeleteDC(dc);
    if (font)
        DeleteObject(font);
    return found;
}

// The Korean interface faces of Windows first; where neither exists the
// mapper's choice for the Hangul character set stands in.
std::wstring PickHangulFace()
{
    for (const wchar_t *face : {L"Malgun Gothic", L"Gulim", L""}) {
        std::wstring found = MappedHangulFace(face);
        if (!found.empty())
            return found;
    }
    return std::wstring();
}

void SetSelectionFace(HWND pane, const wchar_t *face, BYTE charset)
{
    CHARFORMAT2W format = {};
    format.cbSize = sizeof(format);
    format.dwMask = CFM_FACE | CFM_CHARSET;
    format.bCharSet = charset;
    WStrCopyN(format.szFaceName, face, LF_FACESIZE);
    SendMessageW(pane, EM_SETCHARFORMAT, SCF_SELECTION, (LPARAM)&format);
}

void Select(HWND pane, LONG from, LONG to)
{
    CHARRANGE range = {from, to};
    SendMessageW(pane, EM_EXSETSEL, 0, (LPARAM)&range);
}

CHARRANGE Selection(HWND pane)
{
    CHARRANGE range = {};
    SendMessageW(pane, EM_EXGETSEL, 0, (LPARAM)&range);
    return range;
}

// Gives each run of Hangul between `from` and `to` the Hangul face.
void FormatHangulRuns(HWND pane, LONG from, LONG to)
{
    const wchar_t *face = HangulFace();
    if (!face[0] || to <= from)
        return;
    std::vector<wchar_t> text(to - from + 1);
    TEXTRANGEW range = {{from, to}, text.data()};
    LONG length = (LONG)SendMessageW(pane, EM_GETTEXTRANGE, 0, (LPARAM)&range);
    for (LONG i = 0; i < length;) {
        if (!IsHangul(text[i])) {
            i++;
            continue;
        }
        LONG start = i;
        while (i < length && IsHangul(text[i]))
            i++;
        Select(pane, from + start, from + i);
        SetSelectionFace(pane, face, HANGEUL_CHARSET);
    }
}

} // namespace

const wchar_t *HangulFace()
{
    static const std::wstring face = PickHangulFace();
    return face.c_str();
}

// Wine 8's rich edit wraps lines without asking the procedure, and its word
// moves (Ctrl+arrow keys) with one read past the end of the text and crash
// the process (measured): there the pane keeps its built-in rule.
void SetRichPaneWordBreak(HWND pane)
{
    if (RunsUnderWine())
        return;
    SendMessageW(pane, EM_SETWORDBREAKPROC, 0, (LPARAM)RichPaneWordBreak);
}

void WriteRichPane(HWND pane, const wchar_t *text, bool append)
{
    GETTEXTLENGTHEX count = {GTL_NUMCHARS | GTL_PRECISE, 1200};
    LONG end = (LONG)SendMessageW(pane, EM_GETTEXTLENGTHEX, (WPARAM)&count, 0);
    LONG from = append ? end : 0;
    Select(pane, from, end);
    // New text would take the format of the character before it, which may
    // be the Hangul face: it starts in the pane's own.
    CHARFORMAT2W base = {};
    base.cbSize = sizeof(base);
    SendMessageW(pane, EM_GETCHARFORMAT, SCF_DEFAULT, (LPARAM)&base);
    SetSelectionFace(pane, base.szFaceName, base.bCharSet);
    SendMessageW(pane, EM_REPLACESEL, FALSE, (LPARAM)text);
    LONG to = Selection(pane).cpMax;
    FormatHangulRuns(pane, from, to);
    // Appended text is followed to the end; new text is read from the top.
    const LONG caret = append ? to : 0;
    Select(pane, caret, caret);
    SendMessageW(pane, EM_SCROLLCARET, 0, 0);
}
