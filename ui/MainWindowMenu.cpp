// Menu 9000 of the main window: attaching it in the interface language (with
// the "&Elevate" item where it belongs), the saved jobs and post-process
// actions as items, the checks and states refreshed after every run, job or
// action change and when a menu opens, and the commands of its items.
#include "ui/MainWindow.h"

#include "foundation/Rights.h"
#include "foundation/SystemInfo.h"
#include "foundation/Text.h"
#include "resources/LangResources.h"
#include "resources/ResourceIds.h"

#include <cwchar>

namespace {

// Positions of the menu bar's submenus and of the items inside them.
constexpr int FILE_MENU = 0;
constexpr int JOB_MENU = 1;
constexpr int OPTION_MENU = 2;
constexpr int HELP_MENU = 3;
// The job items follow the job-dialog item and its separator.
constexpr int FIRST_JOB_POSITION = 2;

// The post-process submenu inside "&Option".
HMENU ActionMenu(HMENU bar, int *position = nullptr)
{
    HMENU option = GetSubMenu(bar, OPTION_MENU);
    int count = GetMenuItemCount(option);
    for (int i = 0; i < count; i++) {
        HMENU sub = GetSubMenu(option, i);
        if (sub && GetMenuState(sub, IDM_ACTION_DIALOG, MF_BYCOMMAND) != (UINT)-1) {
            if (position)
                *position = i;
            return sub;
        }
    }
    return nullptr;
}

void CheckItem(HMENU menu, UINT id, bool on)
{
    CheckMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

void EnableItem(HMENU menu, UINT id, bool on)
{
    EnableMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
}

// A menu item's text is cut at its first tab so that "&" mnemonics of
// titles with tabs cannot break the menu; the rest of the title stays.
std::wstring MenuText(const std::wstring &title)
{
    return title.substr(0, title.find(L'\t'));
}

} // namespace

void TMainWindow::AttachMenu()
{
    OwnedMenu menu(LoadLangMenu(IDR_MAIN_MENU, uiLang));
    if (!menu.Get())
        return;
    if (IsWindowsAtLeast(6, 0) && !IsAdministrator() && !cfg.isRunasButton) {
        // The translated menus carry their mnemonic in brackets; with one
        // more item on the bar the help menu's title is cut before them.
        wchar_t title[128];
        if (GetMenuStringW(menu.Get(), HELP_MENU, title, 128, MF_BYPOSITION)) {
            if (wchar_t *bracket = wcschr(title, L'('))
                *bracket = 0;
            ModifyMenuW(menu.Get(), HELP_MENU, MF_BYPOSITION | MF_STRING | MF_POPUP,
                        (UINT_PTR)GetSubMenu(menu.Get(), HELP_MENU), title);
        }
        wchar_t elevate[128];
        LoadLangString(IDS_ELEVATE, uiLang, elevate, 128);
        AppendMenuW(menu.Get(), MF_STRING | MF_RIGHTJUSTIFY, IDM_ELEVATE, elevate);
    }
    int position = 0;
    wchar_t title[128];
    if (ActionMenu(menu.Get(), &position) &&
        GetMenuStringW(GetSubMenu(menu.Get(), OPTION_MENU), position, title, 128, MF_BYPOSITION))
        actionMenuTitle = title;
    RECT before;
    ::GetClientRect(hWnd, &before);
    if (!SetMenu(hWnd, menu.Get()))
        return;
    menuBar = menu.Release();
    // The bar takes its height from the client area: the window grows by it,
    // and the grown window is the designed size that the anchors start from.
    RECT after;
    ::GetClientRect(hWnd, &after);
    ResizeHeightBy(before.bottom - after.bottom);
    GetWindowRect(&orgRect);
}

void TMainWindow::RebuildJobItems(HMENU jobs)
{
    while (GetMenuItemCount(jobs) > FIRST_JOB_POSITION)
        DeleteMenu(jobs, FIRST_JOB_POSITION, MF_BYPOSITION);
    std::wstring selected = FieldText(IDC_JOB_NAME);
    for (size_t i = 0; i < cfg.jobs.size(); i++) {
        UINT flags = MF_STRING | (cfg.jobs[i].title == selected ? MF_CHECKED : 0);
        AppendMenuW(jobs, flags, IDM_JOB_FIRST + i, MenuText(cfg.jobs[i].title).c_str());
    }
}

void TMainWindow::RebuildActionItems(HMENU actions)
{
    // Every item before the separator and the dialog item is an action.
    while (GetMenuItemCount(actions) > 2)
        DeleteMenu(actions, 0, MF_BYPOSITION);
    for (size_t i = 0; i < cfg.actions.size(); i++) {
        UINT flags = MF_STRING | ((int)i == selectedAction ? MF_CHECKED : 0);
        InsertMenuW(actions, (UINT)i, MF_BYPOSITION | flags, IDM_ACTION_FIRST + i,
                    MenuText(cfg.actions[i].title).c_str());
    }
}

void TMainWindow::RefreshMenu()
{
    if (menuBar) {
        RebuildJobItems(GetSubMenu(menuBar, JOB_MENU));
        int position = 0;
        if (HMENU actions = ActionMenu(menuBar, &position)) {
            RebuildActionItems(actions);
            std::wstring title = actionMenuTitle;
            if (selectedAction >= 0 && selectedAction < (int)cfg.actions.size()) {
                wchar_t format[128], text[256];
                LoadLangString(IDS_POST_PROCESS_MENU, uiLang, format, 128);
                // The resource's "%s" is a wide string only by the Windows
                // runtime's convention, which the bounded formatter keeps.
                FormatBoundedW(text, 256, format,
                               MenuText(cfg.actions[selectedAction].title).c_str());
                title = text;
            }
            ModifyMenuW(GetSubMenu(menuBar, OPTION_MENU), position,
                        MF_BYPOSITION | MF_STRING | MF_POPUP, (UINT_PTR)actions, title.c_str());
        }
        for (int mode = 0; mode < 3; mode++)
            CheckItem(menuBar, IDM_DRIVE_AUTO + mode, options.diskMode == mode);
        CheckItem(menuBar, IDM_EXTEND_FILTER, options.extendFilter != 0);
        EnableItem(menuBar, IDM_OPEN_LAST_FILE_LOG, options.lastFileLogPath[0] != 0);
        EnableItem(menuBar, IDM_ELEVATE, !running);
        DrawMenuBar(hWnd);
    }
    if (!running && !waiting) {
        UINT driveText = options.diskMode == 1   ? IDS_FIX_SAME_HDD
                         : options.diskMode == 2 ? IDS_FIX_DIFF_HDD
                                                 : 0;
        wchar_t text[64] = L"";
        if (driveText)
            LoadLangString(driveText, uiLang, text, 64);
        SetFieldText(IDC_DRIVE_TEXT, text);
    }
    RefreshTitle(running && Percent() >= 0);
}

void TMainWindow::RunStateChanged()
{
    ShowStartNow(waiting);
    RefreshMenu();
}

void TMainWindow::RefreshOpeningMenu(HMENU menu)
{
    CheckItem(menu, IDM_SAVE_INIT_POS, cfg.winPos[0] != winPosUnset);
    CheckItem(menu, IDM_SAVE_INIT_SIZE, cfg.winPos[2] != winPosUnset);
    CheckItem(menu, IDM_TOP_MOST, cfg.isTopLevel != 0);
    EnableItem(menu, IDM_SWAP, SwapPossible());
}

BOOL TMainWindow::EvInitMenu(UINT msg, HMENU menu, UINT, BOOL systemMenu)
{
    if (msg != WM_INITMENUPOPUP || systemMenu || !menuBar)
        return FALSE;
    RefreshOpeningMenu(menu);
    return TRUE;
}

LRESULT TMainWindow::MenuItemState(UINT id)
{
    if (!menuBar)
        return -1;
    RefreshOpeningMenu(menuBar);
    return (LRESULT)GetMenuState(menuBar, id, MF_BYCOMMAND);
}

void TMainWindow::SelectAction(int index)
{
    selectedAction = index == selectedAction ? -1 : index;
    RefreshMenu();
}

void TMainWindow::SetDriveMode(int mode)
{
    options.diskMode = mode;
    RefreshMenu();
}

void TMainWindow::OpenLastFileLog()
{
    OpenLogInShell(options.lastFileLogPath);
}

bool TMainWindow::OnMenuCommand(WORD id)
{
    if (id >= IDM_JOB_FIRST && id < IDM_JOB_FIRST + cfg.jobs.size()) {
        if (!running && !waiting) {
            ApplyJob(id - IDM_JOB_FIRST);
            ApplyModeState();
            ShowExtendedFilter(options.extendFilter != 0);
            ApplyFilterState();
            RefreshMenu();
        }
        return TRUE;
    }
    if (id >= IDM_ACTION_FIRST && id < IDM_ACTION_FIRST + cfg.actions.size()) {
        SelectAction(id - IDM_ACTION_FIRST);
        return TRUE;
    }
    switch (id) {
    case IDM_OPEN_LOG:
        OpenLogInShell(options.errLogPath);
        return TRUE;
    case IDM_OPEN_LAST_FILE_LOG:
        OpenLastFileLog();
        return TRUE;
    case IDM_OPEN_SETTINGS_DIR:
        ShellExecuteW(hWnd, L"open", cfg.userDir, nullptr, nullptr, SW_SHOWNORMAL);
        return TRUE;
    case IDM_SAVE_INIT_POS:
        ToggleSavedPosition();
        return TRUE;
    case IDM_SAVE_INIT_SIZE:
        ToggleSavedSize();
        return TRUE;
    case IDM_TOP_MOST:
        ToggleTopMost();
        return TRUE;
    case IDM_CLOSE:
        PostMessageW(WM_CLOSE);
        return TRUE;
    case IDM_JOB_DIALOG:
        OpenJobDialog();
        return TRUE;
    case IDM_SETTINGS:
        OpenSettingsSheet(-1);
        return TRUE;
    case IDM_CHANGE_FONT:
        ChangeMainFont();
        return TRUE;
    case IDM_RESET_FONT:
        ResetMainFont();
        return TRUE;
    case IDM_DRIVE_AUTO:
    case IDM_DRIVE_SAME:
    case IDM_DRIVE_DIFF:
        SetDriveMode(id - IDM_DRIVE_AUTO);
        return TRUE;
    case IDM_CYCLE_DRIVE_MODE:
        SetDriveMode((options.diskMode + 1) % 3);
        return TRUE;
    case IDM_ACTION_DIALOG:
        OpenActionDialog();
        return TRUE;
    case IDM_EXTEND_FILTER:
        ShowExtendedFilter(!options.extendFilter);
        return TRUE;
    case IDM_SWAP:
    case IDM_SWAP_KEY:
        Swap();
        return TRUE;
    case IDM_HELP:
        ShowHelpTopic(L"#usage");
        return TRUE;
    case IDM_CHECK_UPDATE:
        CheckForUpdate();
        return TRUE;
    case IDM_SUPPORT_FORUM:
    case IDM_LATEST_VERSION: {
        wchar_t address[512];
        if (LoadLangString(id == IDM_SUPPORT_FORUM ? IDS_SUPPORT_URL : IDS_HOMEPAGE_URL, uiLang,
                           address, 512))
            ShellExecuteW(hWnd, L"open", address, nullptr, nullptr, SW_SHOWNORMAL);
        return TRUE;
    }
    case IDM_ABOUT:
        ShowAbout();
        return TRUE;
    }
    return FALSE;
}
