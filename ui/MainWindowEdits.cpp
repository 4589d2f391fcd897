// The main window's multi-line fields and small helpers around its controls:
// every multi-line field gets a context menu of the program's own strings
// and Ctrl+A, the rich edits their word-break rule; the tooltips of the speed
// control, the buffer label, "Listing" and the pause buttons; and "Listing"'s
// label while Ctrl is held.
#include "ui/MainWindow.h"

#include <commctrl.h>

#include "resources/LangResources.h"
#include "resources/ResourceIds.h"
#include "ui/FieldEdit.h"
#include "ui/RichPane.h"

namespace {

// Commands of the field context menu: the edit messages themselves, and one
// of our own for "Select All".
constexpr UINT SELECT_ALL_COMMAND = 0xFFF0;

} // namespace

BOOL TFieldEdit::EvContextMenu(HWND, POINTS pos)
{
    const bool readOnly = (GetWinLong(GWL_STYLE) & ES_READONLY) != 0;
    const bool canUndo = !readOnly && SendMessageW(EM_CANUNDO);
    const bool canPaste = !readOnly && IsClipboardFormatAvailable(CF_UNICODETEXT);
    HMENU menu = CreatePopupMenu();
    if (!menu)
        return TRUE;
    const struct {
        UINT textId;
        UINT command;
        bool enabled;
    } items[] = {
        {IDS_EDIT_UNDO, WM_UNDO, canUndo},
        {0, 0, true},
        {IDS_EDIT_CUT, WM_CUT, !readOnly},
        {IDS_EDIT_COPY, WM_COPY, true},
        {IDS_EDIT_PASTE, WM_PASTE, canPaste},
        {IDS_EDIT_DELETE, WM_CLEAR, !readOnly},
        {0, 0, true},
        {IDS_EDIT_SELECT_ALL, SELECT_ALL_COMMAND, true},
    };
    for (const auto &item : items) {
        if (!item.textId) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        wchar_t text[64];
        LoadLangString(item.textId, lang, text, 64);
        AppendMenuW(menu, MF_STRING | (item.enabled ? 0 : MF_GRAYED), item.command, text);
    }
    POINT at = {pos.x, pos.y};
    if (pos.x == -1 && pos.y == -1) {
        RECT place;
        GetWindowRect(&place);
        at = {place.left, place.top};
    }
    UINT chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, at.x, at.y, 0, hWnd, nullptr);
    DestroyMenu(menu);
    if (chosen == SELECT_ALL_COMMAND)
        SendMessageW(EM_SETSEL, 0, -1);
    else if (chosen)
        SendMessageW(chosen);
    return TRUE;
}

BOOL TFieldEdit::EvKey(UINT msg, int virtualKey, LPARAM)
{
    if (msg == WM_KEYDOWN && virtualKey == 'A' && KeyHeld(VK_CONTROL)) {
        SendMessageW(EM_SETSEL, 0, -1);
        return TRUE;
    }
    return FALSE;
}

// The Ctrl+A key also arrives as a character, which the edit would beep at.
BOOL TFieldEdit::EvChar(WCHAR ch, LPARAM)
{
    return ch == 1;
}

void TMainWindow::SubclassFields()
{
    const int ids[] = {IDC_SOURCE_EDIT, IDC_STATUS_TEXT, IDC_STATUS_PANE, IDC_ERROR_PANE};
    static_assert(sizeof(ids) / sizeof(ids[0]) <= sizeof(fieldEdits) / sizeof(fieldEdits[0]));
    int slot = 0;
    for (int id : ids) {
        fieldEdits[slot] = std::make_unique<TFieldEdit>(this, uiLang);
        fieldEdits[slot]->AttachWnd(GetDlgItem(id));
        slot++;
    }
    for (int id : {IDC_STATUS_PANE, IDC_ERROR_PANE})
        SetRichPaneWordBreak(GetDlgItem(id));
}

void TMainWindow::CreateTooltips()
{
    HINSTANCE instance = (HINSTANCE)GetWinLong(GWLP_HINSTANCE);
    tipWnd = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, TTS_ALWAYSTIP | TTS_NOPREFIX,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hWnd,
                             nullptr, instance, nullptr);
    if (!tipWnd)
        return;
    ::SendMessageW(tipWnd, TTM_SETMAXTIPWIDTH, 0, 400);
    const struct {
        int id;
        UINT textId;
    } tips[] = {
        {IDC_SPEED_SLIDER, IDS_SPEED_TIP}, {IDC_SPEED_LABEL, IDS_SPEED_TIP},
        {IDC_LISTING, IDS_LISTING_TIP},    {IDC_BUFFER_LABEL, IDS_BUFFER_TIP},
        {IDC_BUFFER_SIZE, IDS_BUFFER_TIP}, {IDC_PAUSE_LISTING, IDS_PAUSE},
        {IDC_PAUSE_EXECUTE, IDS_PAUSE},
    };
    for (const auto &tip : tips)
        SetControlTip(tip.id, tip.textId);
}

void TMainWindow::SetControlTip(int id, UINT textId)
{
    if (!tipWnd)
        return;
    wchar_t text[256];
    if (!LoadLangString(textId, uiLang, text, 256))
        return;
    TOOLINFOW tool = {};
    tool.cbSize = sizeof(tool);
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = hWnd;
    tool.uId = (UINT_PTR)GetDlgItem(id);
    tool.lpszText = text;
    ::SendMessageW(tipWnd, TTM_DELTOOLW, 0, (LPARAM)&tool);
    ::SendMessageW(tipWnd, TTM_ADDTOOLW, 0, (LPARAM)&tool);
}

// While Ctrl is held "Listing" also verifies the candidates: its label gets
// "+V" and its tooltip says so.
void TMainWindow::UpdateListingLabel(bool ctrl)
{
    if (running || waiting || ctrl == listingCtrlShown)
        return;
    listingCtrlShown = ctrl;
    wchar_t label[64];
    LoadLangString(IDS_LISTING, uiLang, label, 64);
    std::wstring text = label;
    if (ctrl)
        text += L"+V";
    SetFieldText(IDC_LISTING, text);
    SetControlTip(IDC_LISTING, ctrl ? IDS_LISTING_VERIFY_TIP : IDS_LISTING_TIP);
}
