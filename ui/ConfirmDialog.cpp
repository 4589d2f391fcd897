// The run confirmations: 2361 for the copy-like modes (sources and
// destination) and 2373 for delete (sources and the "Wipe && Delete" choice,
// which follows through to the main window and the run's flag word).
#include "ui/Dialogs.h"

#include <commctrl.h>

#include "foundation/Rights.h"
#include "foundation/SystemInfo.h"
#include "resources/ResourceIds.h"
#include "ui/MainWindow.h"

namespace {
// Asks the user to confirm a run before it starts. TMainWindow::Confirm decides whether to offer
// elevation, builds the dialog for the given kind and returns the result of Exec to its caller.
// Init fills in the texts and sets up the controls that the kind's template has. The wipe choice
// does not travel in that result: EvCommand writes it straight into the owner's state. Each kind
// has its own place record, so copy and delete dialogs don't share a position.
DialogPlace confirmCopyPlace{30, 30};
DialogPlace confirmDeletePlace{30, 30};
} // namespace

TConfirmDlg::TConfirmDlg(TMainWindow &owner, ConfirmKind kind, const std::wstring &sources,
                         const std::wstring &destination, const std::wstring &title,
                         bool showElevate)
    : TTxDialog(kind == CONFIRM_DELETE ? IDD_CONFIRM_DELETE : IDD_CONFIRM_COPY, owner,
                kind == CONFIRM_DELETE ? confirmDeletePlace : confirmCopyPlace),
      kind(kind), sources(sources), destination(destination), title(title), showElevate(showElevate)
{
}

void TConfirmDlg::Init()
{
    SetDlgItem(IDC_SOURCE_EDIT, FIT_LEFT | FIT_WIDTH_FULL | FIT_TOP | FIT_HEIGHT_FULL);
    // The destination fields belong to the copy template and the wipe box to the delete template,
    // so each branch touches only its own controls.
    if (kind == CONFIRM_COPY) {
        SetDlgItem(IDC_DEST_LABEL, FIT_LEFT);
        SetDlgItem(IDC_DEST_EDIT, FIT_LEFT | FIT_WIDTH_FULL);
        SetDlgItem(IDC_CONFIRM_HELP, FIT_LEFT | FIT_HIDE);
        SetDlgItemTextW(IDC_DEST_EDIT, destination.c_str());
    } else {
        SetDlgItem(IDC_WIPE_DELETE, FIT_LEFT);
        // Any bit of the mask counts as checked, whichever kind of wipe it stands for.
        CheckDlgButton(IDC_WIPE_DELETE,
                       (owner.copyInfo.flags & WIPE_DELETE_FLAGS) ? BST_CHECKED : BST_UNCHECKED);
    }
    SetDlgItem(IDC_ELEVATE, showElevate ? (DWORD)FIT_LEFT : (DWORD)(FIT_LEFT | FIT_HIDE));
    SetDlgItem(IDOK);
    SetDlgItem(IDCANCEL);
    if (!title.empty())
        SetWindowTextW(title.c_str());
    SetDlgItemTextW(IDC_SOURCE_EDIT, sources.c_str());
    initialFocus = GetDlgItem(IDOK);
    if (showElevate) {
        HWND shield = GetDlgItem(IDC_ELEVATE);
        ::SendMessageW(shield, BCM_SETSHIELD, 0, TRUE);
        ::ShowWindow(shield, SW_SHOWNA);
    }
}

BOOL TConfirmDlg::EvCommand(WORD, WORD id, LPARAM)
{
    switch (id) {
    case IDOK:
    case IDCANCEL:
    case IDC_ELEVATE:
        // The button's id is the dialog's result, which lets the caller tell a plain OK from a
        // request to elevate.
        EndDialog(id);
        return TRUE;
    case IDC_CONFIRM_HELP:
        ShowHelpTopic(L"#shellcancel");
        return TRUE;
    case IDC_WIPE_DELETE: {
        bool wipe = IsDlgButtonChecked(IDC_WIPE_DELETE) == BST_CHECKED;
        owner.SetChecked(IDC_WIPE_DELETE, wipe);
        // The whole mask is cleared first, so an earlier wipe flag can't remain beside the one
        // WipeDeleteFlag picks from cfg.nsaDel. This happens at the click, not at OK.
        owner.copyInfo.flags &= ~WIPE_DELETE_FLAGS;
        if (wipe)
            owner.copyInfo.flags |= WipeDeleteFlag(owner.cfg.nsaDel != 0);
        return TRUE;
    }
    }
    return FALSE;
}

int TMainWindow::Confirm(ConfirmKind kind, const std::wstring &sources,
                         const std::wstring &destination, const std::wstring &title,
                         bool showElevate)
{
    // The shield is offered only where elevation can help.
    showElevate = showElevate && IsWindowsAtLeast(6, 0) && !IsAdministrator();
    TConfirmDlg dialog(*this, kind, sources, destination, title, showElevate);
    return dialog.Exec();
}
