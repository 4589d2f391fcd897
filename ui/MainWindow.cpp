// The main window object: filling dialog 2331 from the settings, the start
// step, the window's messages, closing and the window's images.
#include "ui/MainWindow.h"

#include <commctrl.h>
#include <richedit.h>

#include <algorithm>

#include "foundation/Debug.h"
#include "foundation/Rights.h"
#include "foundation/SystemInfo.h"
#include "foundation/Text.h"
#include "foundation/Version.h"
#include "resources/LangResources.h"
#include "resources/ResourceIds.h"
#include "run/ConsoleOutput.h"

namespace {

// The rich-edit classes of the status and error panes, from the system folder.
void LoadRichEditLibraries()
{
    LoadSystemLibrary(L"riched20.dll", 0);
    LoadSystemLibrary(L"msftedit.dll", 0);
}

// Without the administrators' rights, the shield button offers to take the
// window over elevated (where the settings ask for it).
bool ShieldShown(const ConfigStore &cfg)
{
    return IsWindowsAtLeast(6, 0) && !IsAdministrator() && cfg.isRunasButton;
}

} // namespace

TMainWindow::TMainWindow(const std::vector<std::wstring> &args) : TDlg(IDD_MAIN), TRunSession(args)
{
    // A window that is not to be seen makes its about seventy controls (and
    // loads the rich edits) only if it is shown after all: under Wine every
    // control's creation and destruction is a round of server requests.
    lateControls = NoUiAsked(args, options.noUi) != 0;
}

TMainWindow::~TMainWindow()
{
    // A window still open here goes right after, unpainted.
    FreeWindowImages();
    if (mainFont)
        DeleteObject(mainFont);
}

bool TMainWindow::Create(HINSTANCE instance)
{
    if (!lateControls)
        LoadRichEditLibraries();
    return TDlg::Create(instance);
}

BOOL TMainWindow::EvCreate(LPARAM)
{
    SetVersionSuffix(IsWindowsAtLeast(6, 0) && IsAdministrator() && IsUacEnabled(),
                     options.noUi != 0);
    InstallCrashReport();
    SetWindowIcon(ICON_RUN_FIRST);
    if (IsWindowsAtLeast(6, 1))
        SetTaskbarId(hWnd);
    AttachMenu();
    DragAcceptFiles(hWnd, TRUE);
    hAccel =
        LoadAcceleratorsW((HINSTANCE)GetWinLong(GWLP_HINSTANCE), MAKEINTRESOURCEW(IDR_MAIN_ACCEL));
    if (HasControls())
        PrepareControls();
    FillFields();
    if (HasControls())
        LayOutControls();
    RefreshMenu();
    // Twice, so that creation has wholly finished before the start step runs.
    PostMessageW(WM_TX_START_STEP, 2);
    return TRUE;
}

void TMainWindow::FillFields()
{
    wchar_t text[1024];
    LoadLangString(IDS_DEST_SLASH_NOTE, uiLang, text, 1024);
    SetFieldText(IDC_STATUS_TEXT, text);
    SetFieldText(IDC_BUFFER_SIZE, std::to_wstring(cfg.bufSize));
    FillModeCombo(nullptr);
    SetChecked(IDC_NONSTOP, cfg.ignoreError);
    SetChecked(IDC_ESTIMATE, cfg.estimateMode);
    SetChecked(IDC_VERIFY, cfg.verify);
    SetChecked(IDC_WIPE_DELETE, cfg.overwriteDel);
    SetChecked(IDC_ACL, cfg.acl);
    SetChecked(IDC_ALT_STREAM, cfg.stream);
    SetSpeedLevel(options.speedLevel);
    if (!cfg.histories[DST_HISTORY].empty())
        SetFieldText(IDC_DEST_COMBO, cfg.histories[DST_HISTORY][0]);
    if (cfg.maxHistory > 0 && !cfg.histories[SRC_HISTORY].empty())
        ShowSourceEntry(cfg.histories[SRC_HISTORY][0], false);
}

void TMainWindow::PrepareControls()
{
    SendDlgItemMessageW(IDC_SPEED_SLIDER, TBM_SETRANGE, FALSE,
                        MAKELPARAM(SPEED_SUSPEND, SPEED_FULL));
    LoadWindowImages();
    SubclassFields();
    // The rich edits show on the button face and take any amount of text.
    for (int id : {IDC_STATUS_PANE, IDC_ERROR_PANE}) {
        SendDlgItemMessageW(id, EM_SETBKGNDCOLOR, 0, GetSysColor(COLOR_BTNFACE));
        SendDlgItemMessageW(id, EM_EXLIMITTEXT, 0, -1);
    }
    SendDlgItemMessageW(IDC_SOURCE_HISTORY, BM_SETIMAGE, IMAGE_BITMAP, (LPARAM)historyImage);
    if (ShieldShown(cfg))
        SendDlgItemMessageW(IDC_ELEVATE, BCM_SETSHIELD, 0, TRUE);
}

void TMainWindow::LayOutControls()
{
    RegisterAnchors();
    MeasureErrorPane();
    ShowControl(IDC_ELEVATE, ShieldShown(cfg));
    ShowExtendedFilter(options.extendFilter != 0);
    ApplyFilterState();
    ApplyModeState();
    ApplyMainFont();
    FitSourceField();
}

void TMainWindow::MakeLateControls()
{
    LoadRichEditLibraries();
    if (!CreateLateControls())
        DebugA("*** the main window's controls could not all be made ***\n");
    // The controls come as the template lays them out: the date/size row
    // shown, the error pane open, the source field two lines high, no run.
    const bool collapsed = errorPaneCollapsed;
    errorPaneCollapsed = false;
    rowShown = true;
    sourceGrowth = 0;
    startNowShown = false;
    PrepareControls();
    FillModeCombo(SelectedMode().modeName);
    SetSpeedLevel(options.speedLevel);
    HandHeldFieldsToControls();
    // Before the anchors are registered, which take each control's state.
    ShowRunLayout(running);
    LayOutControls();
    if (collapsed)
        CollapseErrorPane();
    ShowStartNow(waiting);
    // As the dialog manager does when it makes a dialog with its controls.
    if (HWND first = GetNextDlgTabItem(hWnd, nullptr, FALSE))
        ::SetFocus(first);
}

std::wstring TMainWindow::ModeRowText(int row) const
{
    wchar_t text[1024];
    if (!LoadLangString(modeTable[row].stringId, uiLang, text, 1024))
        WStrCopyN(text, modeTable[row].text, 1024);
    return text;
}

void TMainWindow::FillModeCombo(const wchar_t *selectName)
{
    SendDlgItemMessageW(IDC_MODE_COMBO, CB_RESETCONTENT);
    int rows = (int)modeTable.size() - 1;
    selectedMode = cfg.defaultCopyMode >= 0 && cfg.defaultCopyMode < rows ? cfg.defaultCopyMode : 0;
    for (int i = 0; i < rows; i++) {
        SendDlgItemMessageW(IDC_MODE_COMBO, CB_ADDSTRING, 0, (LPARAM)ModeRowText(i).c_str());
        if (selectName && wcscmp(modeTable[i].modeName, selectName) == 0)
            selectedMode = i;
    }
    SendDlgItemMessageW(IDC_MODE_COMBO, CB_SETCURSEL, selectedMode);
}

void TMainWindow::StartStep()
{
    if (startArgs.size() < 2) {
        if (noScreen) {
            ShowMessage(NoScreenText(NoScreenReason::NoArguments, uiLang == englishResources,
                                     UsageText(true))
                            .c_str(),
                        L"");
            options.success = 0;
            PostMessageW(WM_CLOSE);
            return;
        }
        LeaveNoWindowMode();
        ShowWindow(SW_SHOWNORMAL);
        if (options.installRun)
            CheckTrayVisibility();
        AutoUpdateCheck();
        return;
    }
    if (!ParseCommandLine(startArgs) && !elevationStarted &&
        (options.shellExtMode == 0 || options.autoClose > 0)) {
        if (WindowInFront() && (GetKeyState(VK_SHIFT) & 0x8000)) {
            options.autoClose = 0;
        } else {
            options.success = 0;
            PostMessageW(WM_CLOSE);
            return;
        }
    }
    if (cfg.taskbarMode)
        EnableWindow(TRUE);
    // The command line may have chosen a mode, a job, filters or the
    // date/size row: the layout follows.
    ShowExtendedFilter(options.extendFilter != 0);
    ApplyFilterState();
    ApplyModeState();
    RefreshMenu();
}

BOOL TMainWindow::EvAppMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT *result)
{
    switch (msg) {
    case WM_TX_START_STEP:
        if (wParam == 2)
            PostMessageW(WM_TX_START_STEP, 1);
        else
            StartStep();
        return TRUE;
    case WM_TX_ENGINE_NOTICE:
        OnEngineNotice(wParam, lParam);
        return TRUE;
    case WM_TX_SEND_OPTIONS:
        // Only the copy this window started may ask; any other sender would
        // have us write into, and close, a handle of its choosing.
        if (elevationStarted)
            SendOptionsToChild((HANDLE)lParam);
        return TRUE;
    case WM_TX_STATE_QUERY:
        *result = RunState();
        return TRUE;
    case WM_TX_MENU_STATE:
        *result = MenuItemState((UINT)wParam);
        return TRUE;
    case WM_TX_KEY_STATE:
        UpdateListingLabel(KeyHeld(VK_CONTROL));
        return TRUE;
    case WM_TX_SETTINGS_APPLIED:
        TakeOverSettings();
        return TRUE;
    case WM_TX_TRAY_NOTIFY:
        OnTrayNotify(lParam);
        return TRUE;
    case WM_TX_TO_TRAY:
        TrayIcon(TRAY_ADD, WindowIcon(), L"Tarvonex", false);
        return TRUE;
    case WM_TX_UPDATE_INFO:
    case WM_TX_UPDATE_DOWNLOAD:
        OnUpdateReply(msg, lParam);
        return TRUE;
    }
    return FALSE;
}

BOOL TMainWindow::EvUserMsg(UINT msg, WPARAM, LPARAM, LRESULT *)
{
    // A restarted shell has forgotten the icon.
    if (msg == taskbarCreatedMessage && (options.trayState & TRAY_ICON_SHOWN))
        TrayIcon(TRAY_ADD, WindowIcon(), L"Tarvonex", false);
    return FALSE;
}

BOOL TMainWindow::EvSysCommand(WPARAM cmd, LPARAM)
{
    if ((cmd & 0xFFF0) != SC_MINIMIZE)
        return FALSE;
    PostMessageW(WM_TX_TO_TRAY);
    // Minimising to the taskbar stays the system's work.
    return !cfg.taskbarMode;
}

BOOL TMainWindow::EvClose()
{
    if (running) {
        if (closeRequested) {
            // A second close while the engine still ends its run.
            bool terminate = true;
            if (options.noUi) {
                runLog.LogMessage(MakeLogContext(), "force terminated");
            } else {
                wchar_t text[256];
                LoadLangString(IDS_FORCE_TERMINATE, uiLang, text, 256);
                terminate = MessageDialog(text, L"Tarvonex", true) == IDOK;
            }
            if (terminate)
                Destroy();
            return TRUE;
        }
        // Answered with "cancel", the run goes on and the window stays.
        closeRequested = StopRequest(true);
        return TRUE;
    }
    if (waiting) {
        waiting = false;
        KillTimer(PROGRESS_TIMER_ID);
        engine.End();
    }
    Destroy();
    return TRUE;
}

BOOL TMainWindow::EvNcDestroy()
{
    FreeWindowImages();
    PostQuitMessage(ExitCode());
    return TRUE;
}

BOOL TMainWindow::EvTimer(WPARAM timerId, TIMERPROC)
{
    if (timerId == PROGRESS_TIMER_ID)
        OnProgressTimer();
    else
        KillTimer(timerId);
    return TRUE;
}

BOOL TMainWindow::EvScroll(UINT msg, int code, int position, HWND scrollBar)
{
    if (scrollBar && scrollBar == GetDlgItem(IDC_SPEED_SLIDER)) {
        options.speedLevel = SetSpeedLevel(-1);
        UpdateSpeed(false);
        return TRUE;
    }
    return TDlg::EvScroll(msg, code, position, scrollBar);
}

void TMainWindow::LoadWindowImages()
{
    HINSTANCE instance = (HINSTANCE)GetWinLong(GWLP_HINSTANCE);
    // Bitmaps are never shared: these belong to the window. Their light grey
    // becomes the button face of the running system.
    pauseImage = (HBITMAP)LoadImageW(instance, MAKEINTRESOURCEW(IDB_PAUSE), IMAGE_BITMAP, 0, 0,
                                     LR_LOADMAP3DCOLORS);
    resumeImage = (HBITMAP)LoadImageW(instance, MAKEINTRESOURCEW(IDB_RESUME), IMAGE_BITMAP, 0, 0,
                                      LR_LOADMAP3DCOLORS);
    historyImage = (HBITMAP)LoadImageW(instance, MAKEINTRESOURCEW(IDB_HISTORY), IMAGE_BITMAP, 0, 0,
                                       LR_LOADMAP3DCOLORS);
}

// An icon pair is loaded when the window first shows it: a short run shows
// one or two of the seven.
void TMainWindow::LoadIconPair(int index)
{
    if (bigIcons[index])
        return;
    HINSTANCE instance = (HINSTANCE)GetWinLong(GWLP_HINSTANCE);
    const int big = GetSystemMetrics(SM_CXICON);
    const int small = GetSystemMetrics(SM_CXSMICON);
    // Shared icons belong to the module; nobody destroys them.
    bigIcons[index] = (HICON)LoadImageW(instance, MAKEINTRESOURCEW(IDI_RUN_FIRST + index),
                                        IMAGE_ICON, big, big, LR_SHARED);
    smallIcons[index] = (HICON)LoadImageW(instance, MAKEINTRESOURCEW(IDI_RUN_FIRST + index),
                                          IMAGE_ICON, small, small, LR_SHARED);
}

void TMainWindow::FreeWindowImages()
{
    for (HBITMAP *image : {&pauseImage, &resumeImage, &historyImage}) {
        if (*image)
            DeleteObject(*image);
        *image = nullptr;
    }
}
