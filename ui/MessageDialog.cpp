// The program's own message box (2379) and its countdown form, which stands
// before a power action and waits while other instances still run.
#include "ui/Dialogs.h"

#include "foundation/Text.h"
#include "resources/ResourceIds.h"
#include "ui/MainWindow.h"

namespace {
DialogPlace messagePlace{30, 50};
// The distance "OK" moves into the place of a hidden "Cancel".
constexpr int OK_SHIFT_WITHOUT_CANCEL = 50;
} // namespace

TMessageDlg::TMessageDlg(TMainWindow &owner, const std::wstring &text, const std::wstring &caption,
                         bool withCancel)
    : TTxDialog(IDD_MESSAGE, owner, messagePlace), text(text), caption(caption),
      withCancel(withCancel)
{
}

// A nonzero `messageId` is what marks the countdown form. Init then starts the timer, and the text
// is built afresh at each tick instead of being taken from `text`.
TMessageDlg::TMessageDlg(TMainWindow &owner, int seconds, UINT messageId)
    : TTxDialog(IDD_MESSAGE, owner, messagePlace), seconds(seconds), remaining(seconds),
      messageId(messageId)
{
}

void TMessageDlg::Init()
{
    SetDlgItem(IDC_MESSAGE_TEXT, FIT_LEFT | FIT_WIDTH_FULL | FIT_TOP | FIT_HEIGHT_FULL);
    // The item's index is kept because the item may have to be shifted below.
    int okItem = SetDlgItem(IDOK);
    SetDlgItem(IDCANCEL);
    if (!caption.empty())
        SetWindowTextW(caption.c_str());
    if (!withCancel) {
        ::ShowWindow(GetDlgItem(IDCANCEL), SW_HIDE);
        SetDlgItem(IDCANCEL, FIT_HIDE);
        if (okItem >= 0) {
            dlgItems[okItem].dx = OK_SHIFT_WITHOUT_CANCEL;
            FitDlgItems();
        }
    }
    initialFocus = GetDlgItem(IDOK);
    if (messageId) {
        SetWindowPos(HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        // The timer first fires after a full second, so the first text is written by a direct
        // call.
        CountdownTick();
        SetTimer(COUNTDOWN_TIMER_ID, 1000);
    } else {
        SetDlgItemTextW(IDC_MESSAGE_TEXT, text.c_str());
    }
}

// Shows the current count, then lowers it. With `seconds` at 5 the box opens with 5, the next four
// ticks show 4 to 1, and the fifth finds 0 and answers IDOK, as if the user had pressed the
// button.
void TMessageDlg::CountdownTick()
{
    if (remaining <= 0) {
        KillTimer(COUNTDOWN_TIMER_ID);
        EndDialog(IDOK);
        return;
    }
    RunStats stats{};
    bool othersBusy = false;
    if (owner.engine.Runs().IsOpen() && owner.engine.Runs().GetStats(&stats)) {
        // This instance must not wait for itself. With one run going, one waiting and a valid
        // `myIndex`, 1 + 1 - 1 leaves one other; alone, the sum is 0.
        int mine = stats.myIndex >= 0 ? 1 : 0;
        othersBusy = stats.runningCount + stats.waitingCount - mine > 0;
    }
    std::wstring line = Text(messageId);
    if (othersBusy) {
        line += Text(IDS_WAITING_OTHER_RUN);
        // The count goes back to its start, so the user gets the full time again once the others
        // have finished.
        remaining = seconds;
    } else {
        wchar_t counter[128];
        FormatBoundedW(counter, 128, Text(IDS_AUTO_EXECUTE_IN).c_str(), remaining);
        line += counter;
        remaining--;
    }
    SetDlgItemTextW(IDC_MESSAGE_TEXT, line.c_str());
}

BOOL TMessageDlg::EvTimer(WPARAM timerId, TIMERPROC)
{
    if (timerId == COUNTDOWN_TIMER_ID)
        CountdownTick();
    return TRUE;
}

BOOL TMessageDlg::EvCommand(WORD, WORD id, LPARAM)
{
    if (id == IDOK || id == IDCANCEL) {
        KillTimer(COUNTDOWN_TIMER_ID);
        EndDialog(id);
        return TRUE;
    }
    return FALSE;
}

int TMainWindow::MessageDialog(const std::wstring &text, const std::wstring &caption,
                               bool withCancel)
{
    TMessageDlg dialog(*this, text, caption, withCancel);
    return dialog.Exec();
}

int TMainWindow::CountdownDialog(int seconds, UINT messageId)
{
    TMessageDlg dialog(*this, seconds, messageId);
    return dialog.Exec();
}
