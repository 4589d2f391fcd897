// The main window's command dispatch: buttons, menu items and accelerators
// all arrive here as WM_COMMAND ids.
#include "ui/MainWindow.h"

#include <commctrl.h>

#include <algorithm>

#include "foundation/Version.h"
#include "resources/LangResources.h"
#include "resources/ResourceIds.h"
#include "ui/SettingsSheet.h"

BOOL TMainWindow::EvCommand(WORD, WORD id, LPARAM)
{
    switch (id) {
    case IDC_EXECUTE:
    case IDC_LISTING:
        if (running || waiting)
            StopRequest(false);
        else
            StartRun(id == IDC_LISTING ? RUN_LISTING : RUN_BY_EXECUTE);
        return TRUE;
    case IDC_START_NOW:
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
    case IDC_MODE_COMBO: {
        LRESULT row = SendDlgItemMessageW(IDC_MODE_COMBO, CB_GETCURSEL);
        if (row >= 0 && row < (LRESULT)modeTable.size() - 1)
            selectedMode = (int)row;
        return TRUE;
    }
    case IDCANCEL:
        EvClose();
        return TRUE;
    case IDM_SETTINGS:
        SettingsDialog(PAGE_DEFAULTS);
        return TRUE;
    case IDC_BUFFER_LABEL:
    case IDC_BUFFER_SIZE:
        SettingsDialog(PAGE_IO);
        return TRUE;
    case IDM_JOB_DIALOG:
        JobDialog();
        return TRUE;
    case IDM_ACTION_DIALOG:
        ActionDialog();
        return TRUE;
    case IDM_ABOUT:
        AboutDialog();
        return TRUE;
    }
    return FALSE;
}
