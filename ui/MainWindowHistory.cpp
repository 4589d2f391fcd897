// The main window's histories and selectors: the history drop-downs, filled
// only while they are open; the source history menu of the history button;
// the source and destination selectors (the system's file-open dialog); and
// the source field's lines, kept unique and sorted.
#include "ui/MainWindow.h"

#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "foundation/WindowFileDialog.h"
#include "resources/LangResources.h"
#include "resources/ResourceIds.h"
#include "ui/FieldPaths.h"

namespace {

int HistoryOfCombo(int comboId)
{
    switch (comboId) {
    case IDC_DEST_COMBO:
        return DST_HISTORY;
    case IDC_INCLUDE_COMBO:
        return INCLUDE_HISTORY;
    case IDC_EXCLUDE_COMBO:
        return EXCLUDE_HISTORY;
    case IDC_FROM_DATE_COMBO:
        return FROMDATE_HISTORY;
    case IDC_TO_DATE_COMBO:
        return TODATE_HISTORY;
    case IDC_MIN_SIZE_COMBO:
        return MINSIZE_HISTORY;
    case IDC_MAX_SIZE_COMBO:
        return MAXSIZE_HISTORY;
    }
    return -1;
}

// A history entry of the history menu, shortened where it would make the
// menu too wide.
constexpr size_t HISTORY_MENU_TEXT_MAX = 160;
// The ids of the history menu's entries; far from every other command.
constexpr UINT HISTORY_MENU_FIRST = 1;

std::wstring HistoryMenuText(const std::wstring &entry)
{
    if (entry.size() <= HISTORY_MENU_TEXT_MAX)
        return entry;
    wchar_t text[256];
    swprintf(text, 256, L"%.150ls ... (%d files)", entry.c_str(),
             (int)SplitEntry(entry, L';').size());
    return text;
}

// A chosen path as the fields show it: no long-path prefix, long names, and
// a trailing backslash on a directory.
std::wstring ChosenPath(const std::wstring &chosen)
{
    std::wstring path(chosen.size() + 1, L'\0');
    StripLongPathPrefix(chosen.c_str(), path.data());
    path.resize(wcslen(path.c_str()));
    std::wstring longName(LONG_PATH_SIZE, L'\0');
    DWORD units = GetLongPathNameW(path.c_str(), longName.data(), LONG_PATH_SIZE);
    if (units > 0 && units < (DWORD)LONG_PATH_SIZE)
        path = longName.substr(0, units);
    return IsDirectory(path) ? WithBackslash(path) : path;
}

// Where a selector starts: the field's first path, its parent when that is
// no directory, "C:\" when the field is empty.
std::wstring SelectorStart(const std::wstring &first)
{
    if (first.empty())
        return L"C:\\";
    if (IsDirectory(first))
        return first;
    size_t slash = first.find_last_of(L'\\', first.size() - 1);
    return slash == std::wstring::npos ? L"C:\\" : first.substr(0, slash + 1);
}

} // namespace

void TMainWindow::FillHistoryList(int comboId)
{
    int history = HistoryOfCombo(comboId);
    if (history < 0)
        return;
    std::wstring typed = FieldText(comboId);
    SendDlgItemMessageW(comboId, CB_RESETCONTENT);
    for (const std::wstring &entry : cfg.histories[history])
        if (!entry.empty())
            SendDlgItemMessageW(comboId, CB_ADDSTRING, 0, (LPARAM)entry.c_str());
    SetFieldText(comboId, typed);
}

void TMainWindow::EmptyHistoryList(int comboId)
{
    std::wstring kept = FieldText(comboId);
    LRESULT chosen = SendDlgItemMessageW(comboId, CB_GETCURSEL);
    if (chosen >= 0) {
        LRESULT length = SendDlgItemMessageW(comboId, CB_GETLBTEXTLEN, chosen);
        if (length > 0) {
            std::wstring text(length + 1, L'\0');
            SendDlgItemMessageW(comboId, CB_GETLBTEXT, chosen, (LPARAM)text.data());
            text.resize(length);
            kept = text;
        }
    }
    SendDlgItemMessageW(comboId, CB_RESETCONTENT);
    SetFieldText(comboId, kept);
}

std::vector<std::wstring> TMainWindow::SourceLines()
{
    return SplitEntry(FieldText(IDC_SOURCE_EDIT), L'\n');
}

void TMainWindow::SetSources(const std::vector<std::wstring> &paths, bool add)
{
    std::vector<std::wstring> lines = add ? SourceLines() : std::vector<std::wstring>{};
    lines.insert(lines.end(), paths.begin(), paths.end());
    std::wstring text;
    for (const std::wstring &line : SortedUniqueSources(lines)) {
        if (!text.empty())
            text += L"\r\n";
        text += line;
    }
    SetFieldText(IDC_SOURCE_EDIT, text);
}

void TMainWindow::ShowSourceEntry(const std::wstring &entry, bool add)
{
    SetSources(SplitEntry(entry, L';'), add);
}

void TMainWindow::ShowSourceHistoryMenu(bool add)
{
    const bool deleting = SelectedMode().mode == MODE_DELETE;
    const std::vector<std::wstring> &history = cfg.histories[deleting ? DEL_HISTORY : SRC_HISTORY];
    HMENU menu = CreatePopupMenu();
    if (!menu)
        return;
    UINT id = HISTORY_MENU_FIRST;
    for (const std::wstring &entry : history)
        if (!entry.empty())
            AppendMenuW(menu, MF_STRING, id++, HistoryMenuText(entry).c_str());
    if (id == HISTORY_MENU_FIRST)
        AppendMenuW(menu, MF_STRING | MF_GRAYED, HISTORY_MENU_FIRST, L"(없음)");
    RECT button;
    ::GetWindowRect(GetDlgItem(IDC_SOURCE_HISTORY), &button);
    UINT chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTALIGN | TPM_NONOTIFY, button.right,
                                 button.bottom, 0, hWnd, nullptr);
    DestroyMenu(menu);
    if (chosen < HISTORY_MENU_FIRST)
        return;
    UINT index = HISTORY_MENU_FIRST;
    for (const std::wstring &entry : history) {
        if (entry.empty())
            continue;
        if (index++ == chosen) {
            ShowSourceEntry(entry, add || KeyHeld(VK_CONTROL));
            return;
        }
    }
}

void TMainWindow::SelectSources()
{
    std::vector<std::wstring> lines = SourceLines();
    std::wstring start = SelectorStart(lines.empty() ? L"" : lines[0]);
    wchar_t title[256], select[64];
    LoadLangString(IDS_SELECT_SOURCE_TITLE, uiLang, title, 256);
    LoadLangString(IDS_SELECT_BUTTON, uiLang, select, 64);
    // The text breaks its line for a label; a title bar has one line.
    std::wstring oneLine = title;
    for (size_t at; (at = oneLine.find(L"\r\n")) != std::wstring::npos;)
        oneLine.erase(at, 2);
    std::vector<std::wstring> chosen;
    if (!FileDialog(this, &chosen, start.c_str(), FDLG_MULTI_SELECT, oneLine.c_str(), select))
        return;
    bool add = KeyHeld(VK_CONTROL);
    for (std::wstring &path : chosen)
        path = ChosenPath(path);
    SetSources(chosen, add);
}

void TMainWindow::SelectDestination()
{
    std::wstring start = SelectorStart(Trimmed(FieldText(IDC_DEST_COMBO)));
    wchar_t title[256];
    LoadLangString(IDS_SELECT_DEST_TITLE, uiLang, title, 256);
    std::vector<std::wstring> chosen;
    if (!FileDialog(this, &chosen, start.c_str(), FDLG_PICK_FOLDERS, title, nullptr))
        return;
    SetFieldText(IDC_DEST_COMBO, ChosenPath(chosen[0]));
}
