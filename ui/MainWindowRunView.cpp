// What the run session sees of the main window: its fields, icons, title and
// taskbar progress, the running layout and the error pane.
#include "ui/MainWindow.h"

#include <commctrl.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "foundation/DialogTemplate.h"
#include "foundation/Version.h"
#include "resources/LangResources.h"
#include "resources/ResourceIds.h"
#include "ui/RichPane.h"

namespace {

// These two panes are written through WriteRichPane, while the other fields take plain window text
// or edit messages.
bool IsRichPane(int id)
{
    return id == IDC_STATUS_PANE || id == IDC_ERROR_PANE;
}

} // namespace

// The foreground window can be null while activation passes from one window to another, so null
// counts as not in front.
bool TMainWindow::WindowInFront()
{
    HWND front = GetForegroundWindow();
    return front && (front == hWnd || IsChild(hWnd, front));
}

// Callers may read a field before the controls exist. The answer then comes from the text held for
// it, else from the selected mode's row or the dialog template.
std::wstring TMainWindow::FieldText(int id)
{
    if (!HasControls()) {
        auto held = heldTexts.find(id);
        if (held != heldTexts.end())
            return held->second;
        // A drop-down list reads as its selected row.
        return id == IDC_MODE_COMBO ? ModeRowText(selectedMode) : TemplateText(id);
    }
    return GetDlgItemString(id);
}

// Without controls the text is kept in heldTexts, replacing what was held for that id, until
// HandHeldFieldsToControls writes it out.
void TMainWindow::SetFieldText(int id, const std::wstring &text)
{
    if (!HasControls()) {
        heldTexts[id] = text;
        return;
    }
    if (IsRichPane(id)) {
        WriteRichPane(GetDlgItem(id), text.c_str(), false);
        return;
    }
    SetDlgItemTextW(id, text.c_str());
    // A multi-line edit reports no change for text set this way.
    if (id == IDC_SOURCE_EDIT)
        FitSourceField();
}

// Without controls, a box that SetChecked has not touched reads as unchecked.
bool TMainWindow::IsChecked(int id)
{
    if (!HasControls()) {
        auto held = heldChecks.find(id);
        return held != heldChecks.end() && held->second;
    }
    return IsDlgButtonChecked(id) == BST_CHECKED;
}

void TMainWindow::SetChecked(int id, bool on)
{
    if (!HasControls()) {
        heldChecks[id] = on;
        return;
    }
    CheckDlgButton(id, on ? BST_CHECKED : BST_UNCHECKED);
}

UINT TMainWindow::FieldNumber(int id)
{
    if (!HasControls())
        return HeldNumber(id);
    return GetDlgItemInt(id, nullptr, FALSE);
}

// Walks the whole dialog template, so a later item with the same id would win. An unknown id, or
// an item without a title, gives an empty string.
std::wstring TMainWindow::TemplateText(int id)
{
    std::wstring text;
    ForEachDialogItem(OwnTemplate(), [&](const DialogItem &item) {
        if (item.id == id && item.title)
            text = item.title;
    });
    return text;
}

// A field's text read as the system reads a control's number: blanks before
// it are skipped, a sign is taken, the digits are read up to the first other
// character; no digits, or a value beyond 32 bits, make it no number (0).
UINT TMainWindow::HeldNumber(int id)
{
    std::wstring text = FieldText(id);
    size_t at = text.find_first_not_of(L' ');
    if (at == std::wstring::npos)
        return 0;
    const bool negative = text[at] == L'-';
    if (text[at] == L'-' || text[at] == L'+')
        at++;
    uint64_t value = 0;
    size_t digits = 0;
    for (; at < text.size() && text[at] >= L'0' && text[at] <= L'9'; at++, digits++) {
        value = value * 10 + (text[at] - L'0');
        // Testing after each digit keeps the 64-bit value from overflowing: "4294967296" passes
        // the limit at its tenth digit and gives 0, however many digits follow.
        if (value > UINT_MAX)
            return 0;
    }
    if (!digits)
        return 0;
    // A negative number wraps into the unsigned result: "-5" becomes 4294967291, which a cast to
    // int turns back into -5.
    return negative ? (UINT)(0 - value) : (UINT)value;
}

// Call this once HasControls() is true; earlier, the setters would just put the values back into
// the held maps.
void TMainWindow::HandHeldFieldsToControls()
{
    std::map<int, std::wstring> texts;
    std::map<int, bool> checks;
    // The maps are emptied before the loops, so the setters run on local copies and nothing stale
    // stays held.
    texts.swap(heldTexts);
    checks.swap(heldChecks);
    for (const auto &[id, text] : texts)
        SetFieldText(id, text);
    for (const auto &[id, on] : checks)
        SetChecked(id, on);
}

void TMainWindow::AppendFieldText(int id, const wchar_t *text)
{
    if (!HasControls()) {
        auto held = heldTexts.find(id);
        // The first append starts from the template's text, so the held result matches what
        // appending to the real control would give.
        if (held == heldTexts.end())
            held = heldTexts.emplace(id, TemplateText(id)).first;
        held->second += text;
        return;
    }
    HWND edit = GetDlgItem(id);
    if (IsRichPane(id)) {
        WriteRichPane(edit, text, true);
        return;
    }
    // An empty selection at the end of the text makes EM_REPLACESEL insert there instead of
    // overwriting; FALSE keeps the insertion out of the undo buffer.
    int length = ::GetWindowTextLengthW(edit);
    ::SendMessageW(edit, EM_SETSEL, length, length);
    ::SendMessageW(edit, EM_REPLACESEL, FALSE, (LPARAM)text);
}

// CB_SETCURSEL sends no selection-change notice, so selectedMode and the mode-dependent controls
// stay as they are.
void TMainWindow::ShowModeRow(int row)
{
    SendDlgItemMessageW(IDC_MODE_COMBO, CB_SETCURSEL, row);
}

int TMainWindow::AskUser(const wchar_t *text, const wchar_t *caption, UINT style)
{
    // The mask drops icon and default-button bits: MB_OK | MB_ICONSTOP passes false, MB_OKCANCEL
    // passes true.
    return MessageDialog(text ? text : L"", caption ? caption : L"",
                         (style & MB_TYPEMASK) != MB_OK);
}

void TMainWindow::ShowMainWindow(int cmdShow)
{
    ShowWindow(cmdShow);
}

void TMainWindow::EnableInput(bool on)
{
    EnableWindow(on);
}

void TMainWindow::RequestClose()
{
    // Posted rather than sent, so the caller returns before the close is handled.
    PostMessageW(WM_CLOSE);
}

void TMainWindow::StartRunTimer(UINT ms)
{
    SetTimer(PROGRESS_TIMER_ID, ms);
}

void TMainWindow::StopRunTimer()
{
    KillTimer(PROGRESS_TIMER_ID);
}

bool TMainWindow::DeliverOneMessage()
{
    return PumpOne();
}

bool TMainWindow::WaitAnswering(UINT ms)
{
    return WaitPumping(ms);
}

std::wstring TMainWindow::SpeedLabelText(int level) const
{
    SpeedLabelTexts texts;
    wchar_t full[64], autoSlow[64], suspend[64], percent[64];
    // A text is replaced only when its resource loads; otherwise the default in SpeedLabelTexts
    // stands.
    if (LoadLangString(IDS_SPEED_FULL, uiLang, full, 64))
        texts.full = full;
    if (LoadLangString(IDS_SPEED_AUTO_SLOW, uiLang, autoSlow, 64))
        texts.autoSlow = autoSlow;
    if (LoadLangString(IDS_SPEED_SUSPENDED, uiLang, suspend, 64))
        texts.suspend = suspend;
    if (LoadLangString(IDS_SPEED_PERCENT, uiLang, percent, 64))
        texts.percentFormat = percent;
    return SpeedLabel(level, texts);
}

// A negative level means "take the current one", from the slider or, without controls, from the
// options. The level put in force is stored, shown and returned.
int TMainWindow::SetSpeedLevel(int level)
{
    if (level < 0)
        level = HasControls() ? (int)SendDlgItemMessageW(IDC_SPEED_SLIDER, TBM_GETPOS)
                              : options.speedLevel;
    // A level outside the range on either side becomes full speed; it is not clamped to the nearer
    // end.
    if (level < SPEED_SUSPEND || level > SPEED_FULL)
        level = SPEED_FULL;
    options.speedLevel = level;
    SendDlgItemMessageW(IDC_SPEED_SLIDER, TBM_SETPOS, TRUE, level);
    SetFieldText(IDC_SPEED_LABEL, SpeedLabelText(level));
    return level;
}

void TMainWindow::ShowRunLayout(bool active)
{
    // During a listing the pause button stands in for "Execute", else for "Listing".
    const int pauseId = isListing ? IDC_PAUSE_EXECUTE : IDC_PAUSE_LISTING;
    const int replacedId = isListing ? IDC_EXECUTE : IDC_LISTING;
    for (int id : {IDC_PAUSE_EXECUTE, IDC_PAUSE_LISTING})
        ShowControl(id, active && id == pauseId);
    // With active false both buttons come back and both pause buttons go, whatever isListing says
    // by then.
    for (int id : {IDC_EXECUTE, IDC_LISTING})
        ShowControl(id, !(active && id == replacedId));
    for (int id : {IDC_ESTIMATE, IDC_VERIFY, IDC_NONSTOP, IDC_WIPE_DELETE, IDC_ACL, IDC_ALT_STREAM})
        ::EnableWindow(GetDlgItem(id), !active);
    if (active)
        ShowPauseImage();
}

void TMainWindow::ShowPauseImage()
{
    // The picture shows what a click will do, resume while suspended and pause otherwise. Both
    // buttons get it, so it is right for whichever is visible.
    HBITMAP image = options.suspended ? resumeImage : pauseImage;
    for (int id : {IDC_PAUSE_EXECUTE, IDC_PAUSE_LISTING})
        SendDlgItemMessageW(id, BM_SETIMAGE, IMAGE_BITMAP, (LPARAM)image);
}

void TMainWindow::SetWindowIcon(int index)
{
    if (index < 0 || index >= ICON_COUNT)
        return;
    iconIndex = index;
    // The pair is loaded before its handles are read from the arrays below.
    LoadIconPair(index);
    SendMessageW(WM_SETICON, ICON_BIG, (LPARAM)bigIcons[index]);
    SendMessageW(WM_SETICON, ICON_SMALL, (LPARAM)smallIcons[index]);
}

void TMainWindow::RefreshTitle(bool withProgress)
{
    std::wstring job = FieldText(IDC_JOB_NAME);
    const wchar_t *action = nullptr;
    // Action 0 is left out of the title, as is -1, which stands for no selection.
    if (selectedAction >= 1 && selectedAction < (int)cfg.actions.size())
        action = cfg.actions[selectedAction].title.c_str();
    SetWindowTextW(WindowTitle(job.c_str(), action, VersionText(true), VersionSuffix(),
                               withProgress ? percent : -1)
                       .c_str());
    if (!taskbar)
        return;
    if (withProgress) {
        taskbar->SetState(TBPF_NORMAL);
        // The percentage can still be negative here, since PrepareFirstShow asks for progress
        // whenever a run is on; the bar then starts at 0.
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
    // The distance between the two bottom edges covers the error pane, its labels and the gaps:
    // bottoms at 480 and 400 give 80. If either rectangle can't be read, the former height stays.
    errorPaneHeight = std::max<int>(pane.bottom - status.bottom, 0);
}

// The size change reaches EvSize, which refits the controls, so callers set their item adjustments
// first.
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
        ShowControl(id, false);
    // FitStatusPane reads this flag, so it is set first. The resize comes last and lays out with
    // the new adjustment: with a height of 80 the window loses 80 and the status pane is given 80
    // back, keeping its size.
    errorPaneCollapsed = true;
    FitStatusPane();
    ResizeHeightBy(-errorPaneHeight);
}

void TMainWindow::OpenErrorPane()
{
    if (!errorPaneCollapsed)
        return;
    // Mirrors CollapseErrorPane: the status pane gives up its extra height before the window grows
    // by the same amount. The check above keeps a second call from growing the window again.
    errorPaneCollapsed = false;
    FitStatusPane();
    for (int id : errorPaneControls)
        ShowControl(id, true);
    ResizeHeightBy(errorPaneHeight);
}
