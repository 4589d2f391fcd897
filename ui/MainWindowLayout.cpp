// The main window's layout: the anchors by which every control follows a
// resize, placement from the saved position and size, the saved position,
// size and top-most state, the layout states (the date/size row, "Filter",
// the mode-dependent controls, "Start at once"), the source field that grows
// with its lines and the splitter between the source and destination rows.
#include "ui/MainWindow.h"

#include <algorithm>

#include "foundation/SystemInfo.h"
#include "foundation/Text.h"
#include "resources/ResourceIds.h"

namespace {

// How a control follows a resize.
constexpr DWORD ANCHOR_LEFT = FIT_LEFT | FIT_TOP;
constexpr DWORD ANCHOR_STRETCH = FIT_LEFT | FIT_WIDTH_FULL | FIT_TOP;
constexpr DWORD ANCHOR_RIGHT = FIT_TOP;
constexpr DWORD ANCHOR_BOTTOM = FIT_LEFT;
constexpr DWORD ANCHOR_STRETCH_BOTTOM = FIT_LEFT | FIT_WIDTH_FULL;
constexpr DWORD ANCHOR_FILL = FIT_LEFT | FIT_WIDTH_FULL | FIT_TOP | FIT_HEIGHT_FULL;
// Two fields side by side share the growth: the first keeps its left edge and
// takes half, the second moves by half and takes the other half.
constexpr DWORD ANCHOR_FIRST_HALF = FIT_LEFT | FIT_WIDTH_HALF | FIT_TOP;
constexpr DWORD ANCHOR_SECOND_HALF_LABEL = FIT_LEFT_HALF | FIT_TOP;
constexpr DWORD ANCHOR_SECOND_HALF = FIT_LEFT_HALF | FIT_WIDTH_HALF | FIT_TOP;

// In registration order, which is the order of the fit: the destination
// button carries the source field's growth to everything below it, the status
// pane the date/size row's absence.
const struct {
    int id;
    DWORD flags;
} anchors[] = {
    {IDC_SOURCE_BUTTON, ANCHOR_LEFT},
    {IDC_SOURCE_EDIT, ANCHOR_STRETCH},
    {IDC_SOURCE_HISTORY, ANCHOR_RIGHT},
    {IDC_DEST_BUTTON, ANCHOR_LEFT | FIT_SHIFT_LATER},
    {IDC_DEST_COMBO, ANCHOR_STRETCH},
    {IDC_MODE_COMBO, ANCHOR_RIGHT},
    {IDC_STATUS_TEXT, ANCHOR_STRETCH},
    {IDC_START_NOW, ANCHOR_STRETCH},
    {IDC_BUFFER_LABEL, ANCHOR_RIGHT},
    {IDC_BUFFER_SIZE, ANCHOR_RIGHT},
    {IDC_SPEED_SLIDER, ANCHOR_RIGHT},
    {IDC_SPEED_LABEL, ANCHOR_RIGHT},
    {IDC_NONSTOP, ANCHOR_RIGHT},
    {IDC_VERIFY, ANCHOR_RIGHT},
    {IDC_ESTIMATE, ANCHOR_RIGHT},
    {IDC_ACL, ANCHOR_LEFT},
    {IDC_ALT_STREAM, ANCHOR_LEFT},
    {IDC_WIPE_DELETE, ANCHOR_LEFT},
    {IDC_DRIVE_TEXT, ANCHOR_RIGHT},
    {IDC_ELEVATE, ANCHOR_RIGHT},
    {IDC_LISTING, ANCHOR_RIGHT},
    {IDC_PAUSE_LISTING, ANCHOR_RIGHT},
    {IDC_EXECUTE, ANCHOR_RIGHT},
    {IDC_PAUSE_EXECUTE, ANCHOR_RIGHT},
    {IDC_FILTER, ANCHOR_LEFT},
    {IDC_INCLUDE_LABEL, ANCHOR_LEFT},
    {IDC_INCLUDE_COMBO, ANCHOR_FIRST_HALF},
    {IDC_EXCLUDE_LABEL, ANCHOR_SECOND_HALF_LABEL},
    {IDC_EXCLUDE_COMBO, ANCHOR_SECOND_HALF},
    {IDC_FILTER_HELP, ANCHOR_RIGHT},
    {IDC_FROM_DATE_LABEL, ANCHOR_LEFT},
    {IDC_FROM_DATE_COMBO, ANCHOR_FIRST_HALF},
    {IDC_TO_DATE_LABEL, ANCHOR_SECOND_HALF_LABEL},
    {IDC_TO_DATE_COMBO, ANCHOR_SECOND_HALF},
    {IDC_MIN_SIZE_LABEL, ANCHOR_RIGHT},
    {IDC_MIN_SIZE_COMBO, ANCHOR_RIGHT},
    {IDC_MAX_SIZE_LABEL, ANCHOR_RIGHT},
    {IDC_MAX_SIZE_COMBO, ANCHOR_RIGHT},
    {IDC_STATUS_PANE, ANCHOR_FILL | FIT_SHIFT_LATER},
    {IDC_ERROR_LABEL, ANCHOR_BOTTOM},
    {IDC_ERROR_COUNTS, ANCHOR_BOTTOM},
    {IDC_ERROR_PANE, ANCHOR_STRETCH_BOTTOM},
};

const int dateSizeRow[] = {IDC_FROM_DATE_LABEL, IDC_FROM_DATE_COMBO, IDC_TO_DATE_LABEL,
                           IDC_TO_DATE_COMBO,   IDC_MIN_SIZE_LABEL,  IDC_MIN_SIZE_COMBO,
                           IDC_MAX_SIZE_LABEL,  IDC_MAX_SIZE_COMBO};

const int filterFields[] = {IDC_INCLUDE_LABEL,  IDC_INCLUDE_COMBO,   IDC_EXCLUDE_LABEL,
                            IDC_EXCLUDE_COMBO,  IDC_FROM_DATE_LABEL, IDC_FROM_DATE_COMBO,
                            IDC_TO_DATE_LABEL,  IDC_TO_DATE_COMBO,   IDC_MIN_SIZE_LABEL,
                            IDC_MIN_SIZE_COMBO, IDC_MAX_SIZE_LABEL,  IDC_MAX_SIZE_COMBO};

// The source field shows between 2 and 10 lines.
constexpr int SOURCE_MIN_LINES = 2;
constexpr int SOURCE_MAX_LINES = 10;
// A splitter drag never takes the pointer closer than this to the top.
constexpr int SPLITTER_MIN_Y = 20;

int Width(const RECT &r)
{
    return r.right - r.left;
}

int Height(const RECT &r)
{
    return r.bottom - r.top;
}

RECT ClientRectOf(HWND parent, HWND control)
{
    RECT place = {};
    ::GetWindowRect(control, &place);
    MapWindowPoints(nullptr, parent, (POINT *)&place, 2);
    return place;
}

} // namespace

void TMainWindow::RegisterAnchors()
{
    for (const auto &anchor : anchors) {
        HWND control = GetDlgItem(anchor.id);
        bool visible = control && (GetWindowLongPtrW(control, GWL_STYLE) & WS_VISIBLE);
        SetDlgItem(anchor.id, anchor.flags | (visible ? 0u : (DWORD)FIT_HIDE));
    }
    RECT row = ClientRectOf(hWnd, GetDlgItem(IDC_FROM_DATE_COMBO));
    RECT pane = ClientRectOf(hWnd, GetDlgItem(IDC_STATUS_PANE));
    rowHeight = std::max<int>(pane.top - row.top, 0);
}

void TMainWindow::FitLayout()
{
    if (!IsWindowVisible()) {
        layoutDue = true;
        return;
    }
    FitDlgItems();
    // Moved labels keep the picture of where they were until all is redrawn.
    RedrawWindow(hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

BOOL TMainWindow::EvSize(UINT kind, WORD, WORD)
{
    if (kind == SIZE_MINIMIZED)
        return TRUE;
    FitLayout();
    // Restored or maximised in view: the window is out of the tray again.
    if ((kind == SIZE_RESTORED || kind == SIZE_MAXIMIZED) && IsWindowVisible() &&
        (options.trayState & TRAY_ICON_SHOWN) && !(options.trayState & TRAY_TEMPORARY))
        TrayIcon(TRAY_DELETE, WindowIcon(), nullptr, false);
    return TRUE;
}

// Sent before the window becomes visible, so it appears in its place and
// layout at once.
BOOL TMainWindow::EvShowWindow(BOOL show, int)
{
    if (show)
        GetReadyToShow();
    return FALSE;
}

void TMainWindow::GetReadyToShow()
{
    if (!shownBefore) {
        if (!HasControls())
            MakeLateControls();
        PrepareFirstShow();
    }
    if (layoutDue) {
        layoutDue = false;
        FitDlgItems();
    }
}

void TMainWindow::PrepareFirstShow()
{
    shownBefore = true;
    PlaceWindow();
    if (cfg.isTopLevel)
        SetWindowPos(HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    CreateTooltips();
    if (!taskbar && IsWindowsAtLeast(6, 1))
        taskbar = CreateTaskbarProgress(hWnd);
    RefreshTitle(running);
}

// Shown other than minimised, by whatever asked for it (the tray icon,
// "/open_window", another program), a windowless run has a user again.
BOOL TMainWindow::EvWindowPosChanged(WINDOWPOS *)
{
    // A window shown by SetWindowPos alone hears of it only here.
    if (!shownBefore && IsWindowVisible())
        GetReadyToShow();
    if (options.noUi && IsWindowVisible() && !IsIconic(hWnd))
        LeaveNoWindowMode();
    return FALSE;
}

void TMainWindow::ShowControl(int id, bool shown)
{
    for (int i = 0; i < itemCount; i++) {
        if (dlgItems[i].id == id) {
            dlgItems[i].flags =
                shown ? dlgItems[i].flags & ~FIT_HIDE : dlgItems[i].flags | FIT_HIDE;
            break;
        }
    }
    ::ShowWindow(GetDlgItem(id), shown ? SW_SHOWNA : SW_HIDE);
}

void TMainWindow::SetItemAdjust(int id, int dy, int dheight)
{
    for (int i = 0; i < itemCount; i++) {
        if (dlgItems[i].id == id) {
            dlgItems[i].dy = dy;
            dlgItems[i].dheight = dheight;
            return;
        }
    }
}

// The status pane takes the date/size row's place while the row is hidden,
// and the error pane's while that is collapsed.
void TMainWindow::FitStatusPane()
{
    SetItemAdjust(IDC_STATUS_PANE, rowShown ? 0 : -rowHeight,
                  errorPaneCollapsed ? errorPaneHeight : 0);
}

int TMainWindow::BaseHeight()
{
    return Height(orgRect) - (errorPaneCollapsed ? errorPaneHeight : 0) -
           (rowShown ? 0 : rowHeight) + sourceGrowth;
}

void TMainWindow::PlaceWindow()
{
    RECT now;
    GetWindowRect(&now);
    int cx = Width(now);
    int cy = Height(now);
    if (cfg.winPos[2] != winPosUnset && cfg.winPos[3] != winPosUnset) {
        cx = std::max<int>(Width(orgRect) + cfg.winPos[2], 100);
        cy = std::max<int>(BaseHeight() + cfg.winPos[3], 100);
    }
    if (cfg.winPos[0] != winPosUnset && cfg.winPos[1] != winPosUnset) {
        POINT probe = {cfg.winPos[0] + cx / 2, cfg.winPos[1] + 10};
        if (MonitorFromPoint(probe, MONITOR_DEFAULTTONULL)) {
            SetWindowPos(nullptr, cfg.winPos[0], cfg.winPos[1], cx, cy,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return;
        }
    }
    SetWindowPos(nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    CenterOnScreen(true);
}

void TMainWindow::ToggleSavedPosition()
{
    RECT now;
    GetWindowRect(&now);
    bool saved = cfg.winPos[0] != winPosUnset;
    cfg.winPos[0] = saved ? winPosUnset : now.left;
    cfg.winPos[1] = saved ? winPosUnset : now.top;
    cfg.Save();
}

void TMainWindow::ToggleSavedSize()
{
    RECT now;
    GetWindowRect(&now);
    bool saved = cfg.winPos[2] != winPosUnset;
    cfg.winPos[2] = saved ? winPosUnset : Width(now) - Width(orgRect);
    cfg.winPos[3] = saved ? winPosUnset : Height(now) - BaseHeight();
    cfg.Save();
}

void TMainWindow::ToggleTopMost()
{
    cfg.isTopLevel = !cfg.isTopLevel;
    SetWindowPos(cfg.isTopLevel ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    cfg.Save();
}

void TMainWindow::ShowExtendedFilter(bool shown)
{
    options.extendFilter = shown;
    if (shown != rowShown) {
        rowShown = shown;
        for (int id : dateSizeRow)
            ShowControl(id, shown);
        FitStatusPane();
        ResizeHeightBy(shown ? rowHeight : -rowHeight);
    }
    RefreshMenu();
}

// "Start at once" shows only while a run waits; otherwise the statistics
// text takes its place.
void TMainWindow::ShowStartNow(bool shown)
{
    RECT button = ClientRectOf(hWnd, GetDlgItem(IDC_START_NOW));
    RECT text = ClientRectOf(hWnd, GetDlgItem(IDC_STATUS_TEXT));
    int overlap = std::max<int>(text.bottom - button.top, 0);
    if (shown == startNowShown)
        return;
    startNowShown = shown;
    SetItemAdjust(IDC_STATUS_TEXT, 0, shown ? -overlap : 0);
    ShowControl(IDC_START_NOW, shown);
    FitLayout();
}

void TMainWindow::ApplyFilterState()
{
    bool on = IsChecked(IDC_FILTER);
    for (int id : filterFields)
        ::EnableWindow(GetDlgItem(id), on);
    ShowControl(IDC_FILTER_HELP, on);
}

void TMainWindow::ApplyModeState()
{
    uint32_t mode = SelectedMode().mode;
    bool deleting = mode == MODE_DELETE;
    bool testing = mode == MODE_TEST;
    for (int id : {IDC_DEST_BUTTON, IDC_DEST_COMBO})
        ::EnableWindow(GetDlgItem(id), !deleting && !testing);
    ShowControl(IDC_WIPE_DELETE, deleting);
    ::EnableWindow(GetDlgItem(IDC_WIPE_DELETE), deleting && !running);
    for (int id : {IDC_ESTIMATE, IDC_VERIFY, IDC_ACL, IDC_ALT_STREAM})
        ShowControl(id, !deleting && !testing);
}

void TMainWindow::OnModeChanged()
{
    LRESULT row = SendDlgItemMessageW(IDC_MODE_COMBO, CB_GETCURSEL);
    if (row < 0 || row >= (LRESULT)modeTable.size() - 1)
        return;
    uint32_t before = SelectedMode().mode;
    selectedMode = (int)row;
    uint32_t after = SelectedMode().mode;
    if (after == MODE_DELETE && before != MODE_DELETE && options.srcFromShortcut) {
        SetFieldText(IDC_SOURCE_EDIT, L"");
        options.srcFromShortcut = 0;
    }
    if (after == MODE_TEST && before != MODE_TEST)
        SetFieldText(IDC_SOURCE_EDIT, L"");
    if (before == MODE_TEST && after != MODE_TEST &&
        FieldText(IDC_SOURCE_EDIT).compare(0, 2, L"w=") == 0)
        SetFieldText(IDC_SOURCE_EDIT, L"");
    ApplyModeState();
}

void TMainWindow::FitSourceField()
{
    HWND edit = GetDlgItem(IDC_SOURCE_EDIT);
    if (!edit || !itemCount)
        return;
    int lines = (int)::SendMessageW(edit, EM_GETLINECOUNT, 0, 0);
    lines = std::clamp(lines, SOURCE_MIN_LINES, SOURCE_MAX_LINES);
    HDC dc = ::GetDC(edit);
    HGDIOBJ old = SelectObject(dc, (HFONT)::SendMessageW(edit, WM_GETFONT, 0, 0));
    TEXTMETRICW metrics = {};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ::ReleaseDC(edit, dc);
    int lineHeight = metrics.tmHeight == 11 ? 13 : metrics.tmHeight;
    int growth = (lines - SOURCE_MIN_LINES) * lineHeight;
    if (growth == sourceGrowth)
        return;
    int delta = growth - sourceGrowth;
    sourceGrowth = growth;
    SetItemAdjust(IDC_SOURCE_EDIT, 0, growth);
    for (int i = 0; i < itemCount; i++) {
        if (dlgItems[i].id == IDC_DEST_BUTTON)
            dlgItems[i].dy = growth;
    }
    ResizeHeightBy(delta);
}

// The splitter is the gap between the source field and the destination row.
bool TMainWindow::OverSplitter(int y)
{
    RECT source = ClientRectOf(hWnd, GetDlgItem(IDC_SOURCE_EDIT));
    RECT dest = ClientRectOf(hWnd, GetDlgItem(IDC_DEST_BUTTON));
    return y >= source.bottom && y < dest.top;
}

BOOL TMainWindow::EvSetCursor(HWND cursorWnd, WORD hitTest, WORD)
{
    if (cursorWnd != hWnd || hitTest != HTCLIENT)
        return FALSE;
    POINT at;
    GetCursorPos(&at);
    ScreenToClient(hWnd, &at);
    if (!splitterDrag && !OverSplitter(at.y))
        return FALSE;
    HINSTANCE instance = (HINSTANCE)GetWinLong(GWLP_HINSTANCE);
    SetCursor(LoadCursorW(instance, MAKEINTRESOURCEW(IDC_SPLITTER_CURSOR)));
    return TRUE;
}

BOOL TMainWindow::EvButton(UINT msg, WPARAM, POINTS pos)
{
    if (msg == WM_LBUTTONDOWN && OverSplitter(pos.y)) {
        splitterDrag = true;
        splitterY = std::max<int>(pos.y, SPLITTER_MIN_Y);
        SetCapture(hWnd);
        return TRUE;
    }
    if (msg == WM_LBUTTONUP && splitterDrag) {
        splitterDrag = false;
        ReleaseCapture();
        return TRUE;
    }
    return FALSE;
}

BOOL TMainWindow::EvMouseMove(UINT, POINTS pos)
{
    if (!splitterDrag)
        return FALSE;
    int y = std::max<int>(pos.y, SPLITTER_MIN_Y);
    if (y != splitterY) {
        ResizeHeightBy(y - splitterY);
        splitterY = y;
    }
    return TRUE;
}
