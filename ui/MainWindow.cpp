// The main window object: building it (settings, language, options, the
// process's start conditions), filling dialog 2331 from the settings, the
// window's messages and the field helpers that the command line and the run
// controller use.
#include "ui/MainWindow.h"

#include <commctrl.h>

#include <algorithm>

#include "foundation/Rights.h"
#include "foundation/SystemInfo.h"
#include "foundation/Text.h"
#include "foundation/Version.h"
#include "run/ConsoleOutput.h"
#include "ui/LangResources.h"
#include "ui/ResourceIds.h"

namespace {

// Windows that run as services live in session 0; nobody can see a window there.
bool InServicesSession()
{
    DWORD session = 0;
    return ProcessIdToSessionId(GetCurrentProcessId(), &session) && session == 0;
}

bool IsSoleInstallArgument(const std::vector<std::wstring> &args)
{
    return args.size() == 2 && _wcsicmp(args[1].c_str(), L"/install") == 0;
}

// The "/runas=" option among the leading options names the parent's settings
// directories in its third and fourth (double-quoted) fields.
bool FindParentSettingsDirs(const std::vector<std::wstring> &args, std::wstring &iniDir,
                            std::wstring &oldDir)
{
    static const wchar_t prefix[] = L"/runas=";
    for (size_t i = 1; i < args.size() && args[i][0] == L'/'; i++) {
        if (_wcsnicmp(args[i].c_str(), prefix, wcslen(prefix)) != 0)
            continue;
        const std::wstring &arg = args[i];
        std::vector<std::wstring> quoted;
        for (size_t pos = arg.find(L'"'); pos != std::wstring::npos;) {
            size_t end = arg.find(L'"', pos + 1);
            if (end == std::wstring::npos)
                break;
            quoted.push_back(arg.substr(pos + 1, end - pos - 1));
            pos = arg.find(L'"', end + 1);
        }
        if (quoted.size() < 2)
            return false;
        iniDir = quoted[0];
        oldDir = quoted[1];
        return true;
    }
    return false;
}

} // namespace

TMainWindow::TMainWindow(const std::vector<std::wstring> &args) : TDlg(IDD_MAIN)
{
    startArgs = args;
    if (IsSoleInstallArgument(args)) {
        options.installRun = 1;
        startArgs.resize(1);
    }
    if (IsWindowsAtLeast(6, 0) && InServicesSession()) {
        options.noUi = 1;
        options.noConfirmStop = 1;
        options.noConfirmDel = 1;
    }
    std::wstring iniDir, oldDir;
    bool fromParent = IsWindowsAtLeast(6, 0) && IsAdministrator() && IsUacEnabled() &&
                      FindParentSettingsDirs(startArgs, iniDir, oldDir);
    if (fromParent) {
        cfg.Load(iniDir.c_str(), oldDir.c_str());
        // A non-elevated Explorer must still be able to drop files on us.
        AllowWindowMessage(WM_DROPFILES);
        AllowWindowMessage(WM_COPYDATA);
        AllowWindowMessage(0x0049);
    } else {
        cfg.Load();
    }
    uiLang = cfg.lcid == 1033 ? englishResources : koreanResources;
    SetUiLanguage(MAKELCID(uiLang, SORT_DEFAULT));
    cfg.SetBuiltinActionTitles();
    modeTable = FilterModeTable(cfg.moveAttr != 0, cfg.testMode != 0);

    options.speedLevel = cfg.speedLevel;
    options.notifyFlags = cfg.finishNotify;
    options.diskMode = cfg.diskMode;
    options.skipEmptyDir = cfg.skipEmptyDir;
    options.forceStart = cfg.forceStart;
    WStrCopyN(options.errLogPath, cfg.errLogPath, RUN_OPTION_PATH_SIZE);
    options.errLog = cfg.isErrLog;
    options.utf8Log = cfg.isUtf8Log;
    options.fileLog = cfg.fileLogMode;
    options.reparse = cfg.reparse;
    options.linkDest = cfg.linkDest;
    options.linkHashSize = cfg.maxLinkHash;
    options.recreate = cfg.recreate;
    options.extendFilter = cfg.extendFilter;
    options.success = 1;
    options.dstGrace = cfg.dlsvt;
    GetLocalTime(&runStart);
}

TMainWindow::~TMainWindow()
{
    // A window still open here goes right after, unpainted.
    FreeWindowImages();
}

BOOL TMainWindow::EvCreate(LPARAM)
{
    SetVersionSuffix(IsWindowsAtLeast(6, 0) && IsAdministrator() && IsUacEnabled(),
                     options.noUi != 0);
    wchar_t text[1024];
    LoadLangString(IDS_DEST_SLASH_NOTE, uiLang, text, 1024);
    SetFieldText(IDC_STATUS_TEXT, text);
    SetDlgItemInt(IDC_BUFFER_SIZE, cfg.bufSize);
    for (size_t i = 0; modeTable[i].text; i++) {
        if (!LoadLangString(modeTable[i].stringId, uiLang, text, 1024))
            WStrCopyN(text, modeTable[i].text, 1024);
        SendDlgItemMessageW(IDC_MODE_COMBO, CB_ADDSTRING, 0, (LPARAM)text);
    }
    int rows = (int)modeTable.size() - 1;
    selectedMode = cfg.defaultCopyMode >= 0 && cfg.defaultCopyMode < rows ? cfg.defaultCopyMode : 0;
    SendDlgItemMessageW(IDC_MODE_COMBO, CB_SETCURSEL, selectedMode);
    SetChecked(IDC_NONSTOP, cfg.ignoreError);
    SetChecked(IDC_ESTIMATE, cfg.estimateMode);
    SetChecked(IDC_VERIFY, cfg.verify);
    SetChecked(IDC_WIPE_DELETE, cfg.overwriteDel);
    SetChecked(IDC_ACL, cfg.acl);
    SetChecked(IDC_ALT_STREAM, cfg.stream);
    SendDlgItemMessageW(IDC_SPEED_SLIDER, TBM_SETRANGE, FALSE,
                        MAKELPARAM(SPEED_SUSPEND, SPEED_FULL));
    SetSpeedLevel(options.speedLevel);
    LoadWindowImages();
    SetWindowIcon(ICON_RUN_FIRST);
    if (IsWindowsAtLeast(6, 1)) {
        SetTaskbarId(hWnd);
        taskbar = CreateTaskbarProgress(hWnd);
    }
    MeasureErrorPane();
    RefreshTitle();
    // Without the administrators' rights, the shield button offers to take
    // the window over elevated (where the settings ask for it).
    if (IsWindowsAtLeast(6, 0) && !IsAdministrator() && cfg.isRunasButton) {
        HWND shield = GetDlgItem(IDC_ELEVATE);
        ::SendMessageW(shield, BCM_SETSHIELD, 0, TRUE);
        ::ShowWindow(shield, SW_SHOWNA);
    }
    if (!cfg.histories[DST_HISTORY].empty())
        SetFieldText(IDC_DEST_COMBO, cfg.histories[DST_HISTORY][0]);
    if (cfg.maxHistory > 0 && !cfg.histories[SRC_HISTORY].empty())
        SetFieldText(IDC_SOURCE_EDIT, cfg.histories[SRC_HISTORY][0]);
    // Twice, so that creation has wholly finished before the start step runs.
    PostMessageW(WM_TX_START_STEP, 2);
    return TRUE;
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
        ShowWindow(SW_SHOWNORMAL);
        options.noUi = 0;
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
    case WM_TX_KEY_STATE:
        return TRUE;
    }
    return FALSE;
}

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
    }
    return FALSE;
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
                terminate = MessageBoxW(text, L"Tarvonex", MB_OKCANCEL) == IDOK;
            }
            if (terminate)
                Destroy();
            return TRUE;
        }
        closeRequested = true;
        StopRequest(true);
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

bool TMainWindow::WindowInFront()
{
    HWND front = GetForegroundWindow();
    return front && (front == hWnd || IsChild(hWnd, front));
}

LRESULT TMainWindow::RunState() const
{
    if (waiting)
        return STATE_WAITING;
    return running ? STATE_RUNNING : STATE_IDLE;
}

std::wstring TMainWindow::FieldText(int id)
{
    HWND item = GetDlgItem(id);
    int length = item ? ::GetWindowTextLengthW(item) : 0;
    std::wstring text(length + 1, L'\0');
    if (item)
        text.resize(::GetWindowTextW(item, text.data(), length + 1));
    else
        text.clear();
    return text;
}

void TMainWindow::SetFieldText(int id, const std::wstring &text)
{
    SetDlgItemTextW(id, text.c_str());
}

bool TMainWindow::IsChecked(int id)
{
    return IsDlgButtonChecked(id) == BST_CHECKED;
}

void TMainWindow::SetChecked(int id, bool on)
{
    CheckDlgButton(id, on ? BST_CHECKED : BST_UNCHECKED);
}

int TMainWindow::SetSpeedLevel(int level)
{
    if (level < 0)
        level = (int)SendDlgItemMessageW(IDC_SPEED_SLIDER, TBM_GETPOS);
    if (level < SPEED_SUSPEND || level > SPEED_FULL)
        level = SPEED_FULL;
    options.speedLevel = level;
    SendDlgItemMessageW(IDC_SPEED_SLIDER, TBM_SETPOS, TRUE, level);
    SpeedLabelTexts texts;
    wchar_t full[64], autoSlow[64], suspend[64], percent[64];
    if (LoadLangString(IDS_SPEED_FULL, uiLang, full, 64))
        texts.full = full;
    if (LoadLangString(IDS_SPEED_AUTO_SLOW, uiLang, autoSlow, 64))
        texts.autoSlow = autoSlow;
    if (LoadLangString(IDS_SPEED_SUSPENDED, uiLang, suspend, 64))
        texts.suspend = suspend;
    if (LoadLangString(IDS_SPEED_PERCENT, uiLang, percent, 64))
        texts.percentFormat = percent;
    SetFieldText(IDC_SPEED_LABEL, SpeedLabel(level, texts));
    return level;
}

void TMainWindow::LoadWindowImages()
{
    HINSTANCE instance = (HINSTANCE)GetWinLong(GWLP_HINSTANCE);
    const int big = GetSystemMetrics(SM_CXICON);
    const int small = GetSystemMetrics(SM_CXSMICON);
    // Shared icons belong to the module; nobody destroys them.
    for (int i = 0; i < ICON_COUNT; i++) {
        bigIcons[i] = (HICON)LoadImageW(instance, MAKEINTRESOURCEW(IDI_RUN_FIRST + i), IMAGE_ICON,
                                        big, big, LR_SHARED);
        smallIcons[i] = (HICON)LoadImageW(instance, MAKEINTRESOURCEW(IDI_RUN_FIRST + i), IMAGE_ICON,
                                          small, small, LR_SHARED);
    }
    // Bitmaps are never shared: these belong to the window. Their light grey
    // becomes the button face of the running system.
    pauseImage = (HBITMAP)LoadImageW(instance, MAKEINTRESOURCEW(IDB_PAUSE), IMAGE_BITMAP, 0, 0,
                                     LR_LOADMAP3DCOLORS);
    resumeImage = (HBITMAP)LoadImageW(instance, MAKEINTRESOURCEW(IDB_RESUME), IMAGE_BITMAP, 0, 0,
                                      LR_LOADMAP3DCOLORS);
}

void TMainWindow::FreeWindowImages()
{
    for (HBITMAP *image : {&pauseImage, &resumeImage}) {
        if (*image)
            DeleteObject(*image);
        *image = nullptr;
    }
}

void TMainWindow::ShowRunLayout(bool active)
{
    // During a listing the pause button stands in for "Execute", else for "Listing".
    const int pauseId = isListing ? IDC_PAUSE_EXECUTE : IDC_PAUSE_LISTING;
    const int replacedId = isListing ? IDC_EXECUTE : IDC_LISTING;
    for (int id : {IDC_PAUSE_EXECUTE, IDC_PAUSE_LISTING})
        ::ShowWindow(GetDlgItem(id), active && id == pauseId ? SW_SHOWNA : SW_HIDE);
    for (int id : {IDC_EXECUTE, IDC_LISTING})
        ::ShowWindow(GetDlgItem(id), active && id == replacedId ? SW_HIDE : SW_SHOWNA);
    for (int id : {IDC_ESTIMATE, IDC_VERIFY, IDC_NONSTOP, IDC_WIPE_DELETE, IDC_ACL, IDC_ALT_STREAM})
        ::EnableWindow(GetDlgItem(id), !active);
    if (active)
        ShowPauseImage();
}

void TMainWindow::ShowPauseImage()
{
    HBITMAP image = options.suspended ? resumeImage : pauseImage;
    for (int id : {IDC_PAUSE_EXECUTE, IDC_PAUSE_LISTING})
        SendDlgItemMessageW(id, BM_SETIMAGE, IMAGE_BITMAP, (LPARAM)image);
}

void TMainWindow::SetWindowIcon(int index)
{
    if (index < 0 || index >= ICON_COUNT)
        return;
    iconIndex = index;
    SendMessageW(WM_SETICON, ICON_BIG, (LPARAM)bigIcons[index]);
    SendMessageW(WM_SETICON, ICON_SMALL, (LPARAM)smallIcons[index]);
}

void TMainWindow::RefreshTitle(bool withProgress)
{
    std::wstring job = FieldText(IDC_JOB_NAME);
    const wchar_t *action = nullptr;
    if (selectedAction >= 1 && selectedAction < (int)cfg.actions.size())
        action = cfg.actions[selectedAction].title.c_str();
    SetWindowTextW(WindowTitle(job.c_str(), action, VersionText(true), VersionSuffix(),
                               withProgress ? percent : -1)
                       .c_str());
    if (!taskbar)
        return;
    if (withProgress) {
        taskbar->SetState(TBPF_NORMAL);
        taskbar->SetValue(std::max(percent, 0), 100);
    } else {
        taskbar->SetState(TBPF_NOPROGRESS);
    }
}

namespace {
// The controls of the error pane, below the status pane at the window's foot.
const int errorPaneControls[] = {IDC_ERROR_LABEL, IDC_ERROR_COUNTS, IDC_ERROR_PANE};
} // namespace

void TMainWindow::MeasureErrorPane()
{
    RECT pane, status;
    if (!::GetWindowRect(GetDlgItem(IDC_ERROR_PANE), &pane) ||
        !::GetWindowRect(GetDlgItem(IDC_STATUS_PANE), &status))
        return;
    errorPaneHeight = std::max<int>(pane.bottom - status.bottom, 0);
}

void TMainWindow::ResizeHeightBy(int delta)
{
    RECT now;
    if (!GetWindowRect(&now))
        return;
    SetWindowPos(nullptr, 0, 0, now.right - now.left, now.bottom - now.top + delta,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TMainWindow::CollapseErrorPane()
{
    if (errorPaneCollapsed)
        return;
    for (int id : errorPaneControls)
        ::ShowWindow(GetDlgItem(id), SW_HIDE);
    ResizeHeightBy(-errorPaneHeight);
    errorPaneCollapsed = true;
}

void TMainWindow::OpenErrorPane()
{
    if (!errorPaneCollapsed)
        return;
    ResizeHeightBy(errorPaneHeight);
    for (int id : errorPaneControls)
        ::ShowWindow(GetDlgItem(id), SW_SHOWNA);
    errorPaneCollapsed = false;
}
