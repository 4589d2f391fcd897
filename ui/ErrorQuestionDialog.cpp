// The engine's error question (2360): go on with this error, go on with every
// further one, or stop the run.
#include "ui/Dialogs.h"

#include "resources/ResourceIds.h"
#include "ui/MainWindow.h"

namespace {
DialogPlace errorQuestionPlace{30, 30};
} // namespace

TErrorQuestionDlg::TErrorQuestionDlg(TMainWindow &owner, const std::wstring &text, bool canContinue)
    : TTxDialog(IDD_ERROR_QUESTION, owner, errorQuestionPlace), text(text), canContinue(canContinue)
{
}

void TErrorQuestionDlg::Init()
{
    SetDlgItem(IDC_MESSAGE_TEXT, FIT_LEFT | FIT_WIDTH_FULL | FIT_TOP | FIT_HEIGHT_FULL);
    for (int id : {IDOK, IDC_ALWAYS_CONTINUE, IDCANCEL})
        SetDlgItem(id);
    SetDlgItemTextW(IDC_MESSAGE_TEXT, text.c_str());
    initialFocus = GetDlgItem(IDOK);
    // When the run cannot go on, stopping is the only answer left: the caption says so, both
    // continue buttons are greyed, and the starting focus set above moves off the now disabled
    // IDOK.
    if (!canContinue) {
        SetWindowTextW(Text(IDS_CANNOT_CONTINUE).c_str());
        ::EnableWindow(GetDlgItem(IDOK), FALSE);
        ::EnableWindow(GetDlgItem(IDC_ALWAYS_CONTINUE), FALSE);
        initialFocus = GetDlgItem(IDCANCEL);
        // Enter presses the dialog's default button, so the default has to move to Cancel together
        // with the focus.
        SendMessageW(DM_SETDEFID, IDCANCEL);
    }
}

BOOL TErrorQuestionDlg::EvCommand(WORD, WORD id, LPARAM)
{
    switch (id) {
    case IDOK:
    case IDC_ALWAYS_CONTINUE:
        // Greying a button does not keep its command from being sent by other means, so the flag
        // is tested again; a refused command still counts as handled.
        if (canContinue)
            EndDialog(id);
        return TRUE;
    case IDCANCEL:
        EndDialog(IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

int TMainWindow::ErrorQuestionDialog(const std::wstring &text, bool canContinue)
{
    TErrorQuestionDlg dialog(*this, text, canContinue);
    return dialog.Exec();
}
