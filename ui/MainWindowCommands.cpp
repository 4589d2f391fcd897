// The main window's command dispatch: buttons, field notifications, menu
// items and accelerators all arrive here as WM_COMMAND ids and go on to the
// member of the concern that handles them.
#include "ui/MainWindow.h"

#include "resources/ResourceIds.h"
#include "ui/SettingsSheet.h"

namespace {

// The seven ids here are the same ones HistoryOfCombo maps to a history. An id added only here
// would have its list emptied on close but never filled.
bool IsHistoryCombo(WORD id)
{
    switch (id) {
    case IDC_DEST_COMBO:
    case IDC_INCLUDE_COMBO:
    case IDC_EXCLUDE_COMBO:
    case IDC_FROM_DATE_COMBO:
    case IDC_TO_DATE_COMBO:
    case IDC_MIN_SIZE_COMBO:
    case IDC_MAX_SIZE_COMBO:
        return true;
    }
    return false;
}

} // namespace

BOOL TMainWindow::EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl)
{
    // Menu items and accelerators carry no control handle. Other notifications from these combos,
    // such as typing, end here too and do nothing.
    if (hwndCtl && IsHistoryCombo(id)) {
        if (notifyCode == CBN_DROPDOWN)
            FillHistoryList(id);
        else if (notifyCode == CBN_CLOSEUP)
            EmptyHistoryList(id);
        return TRUE;
    }
    switch (id) {
    case IDC_EXECUTE:
    case IDC_LISTING:
        // The button that starts a run also stops it, and a run that is still waiting counts as
        // started.
        if (running || waiting)
            StopRequest(false);
        else
            StartRun(id == IDC_LISTING ? RUN_LISTING : RUN_BY_EXECUTE);
        RunStateChanged();
        return TRUE;
    case IDC_START_NOW:
        // A click with nothing waiting is ignored. The flag and the timer are cleared before the
        // engine starts.
        if (waiting) {
            waiting = false;
            KillTimer(PROGRESS_TIMER_ID);
            TryAdmission(REGISTER_FORCE);
            StartEngine();
        }
        return TRUE;
    case IDC_PAUSE_LISTING:
    case IDC_PAUSE_EXECUTE:
        TogglePause();
        return TRUE;
    case IDC_ELEVATE:
    case IDM_ELEVATE:
        RunElevated(0);
        return TRUE;
    case IDC_MODE_COMBO:
        if (notifyCode == CBN_SELCHANGE)
            OnModeChanged();
        return TRUE;
    case IDC_SOURCE_BUTTON:
        SelectSources();
        return TRUE;
    case IDC_DEST_BUTTON:
        SelectDestination();
        return TRUE;
    case IDC_SOURCE_HISTORY:
        // ShowSourceHistoryMenu looks at Ctrl again once an entry is chosen, so holding it at
        // either moment adds instead of replacing.
        ShowSourceHistoryMenu(KeyHeld(VK_CONTROL));
        return TRUE;
    case IDC_SOURCE_EDIT:
        if (notifyCode == EN_CHANGE)
            FitSourceField();
        return TRUE;
    case IDC_FILTER:
        ApplyFilterState();
        return TRUE;
    case IDC_FILTER_HELP:
        ShowHelpTopic(L"#filter");
        return TRUE;
    case IDC_BUFFER_LABEL:
    case IDC_BUFFER_SIZE:
        if (notifyCode == STN_CLICKED)
            OpenSettingsSheet(PAGE_IO);
        return TRUE;
    // The dialog manager also sends this id for Esc, so that key closes like the title bar.
    case IDCANCEL:
        EvClose();
        return TRUE;
    }
    return OnMenuCommand(id);
}
