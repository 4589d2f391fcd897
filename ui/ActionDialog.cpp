// The post-process dialog (2380): shows, registers and deletes the actions
// that run when a run ends.
#include "ui/Dialogs.h"

#include <algorithm>
#include <vector>

#include "foundation/Shell.h"
#include "foundation/Text.h"
#include "foundation/WindowFileDialog.h"
#include "resources/ResourceIds.h"
#include "ui/MainWindow.h"

namespace {
// Edits the owner's list of post-run actions in a dialog. ShowAction copies one action from the
// configuration into the controls, and Register reads the controls back into a new PostAction,
// which it adds and saves. Delete removes the named action after a confirmation. The name list is
// filled in the order of cfg.actions, so a row number serves directly as an index there, and both
// changes have to keep the two in step. EvCommand routes the clicks to these methods and keeps at
// most one power box checked.
DialogPlace actionPlace{30, 50};

// The power boxes, which exclude each other, with their flag bits.
struct PowerBox {
    int control;
    int flag;
};
// Register turns these rows into flag bits, and EvCommand uses them to clear the other boxes when
// one is checked.
const PowerBox powerBoxes[] = {{IDC_POWER_STANDBY, ACTION_STANDBY},
                               {IDC_POWER_HIBERNATE, ACTION_HIBERNATE},
                               {IDC_POWER_SHUTDOWN, ACTION_SHUTDOWN}};

// Rows of the "Execute at" list: always, with no error, with an error.
enum { WHEN_ALWAYS, WHEN_NO_ERROR, WHEN_ERROR };
// The grace shown for an action without a power step.
constexpr int defaultGraceSec = 60;
} // namespace

TActionDlg::TActionDlg(TMainWindow &owner) : TTxDialog(IDD_ACTION, owner, actionPlace) {}

void TActionDlg::Init()
{
    for (const PostAction &action : owner.cfg.actions)
        SendDlgItemMessageW(IDC_NAME_COMBO, CB_ADDSTRING, 0, (LPARAM)action.title.c_str());
    for (UINT id : {IDS_WHEN_ALWAYS, IDS_WHEN_NO_ERROR, IDS_WHEN_ERROR})
        SendDlgItemMessageW(IDC_COMMAND_WHEN, CB_ADDSTRING, 0, (LPARAM)Text(id).c_str());
    int selected = owner.selectedAction;
    // A remembered index that no longer fits the list falls back to the first action.
    ShowAction(selected >= 0 && selected < (int)owner.cfg.actions.size() ? selected : 0);
}

void TActionDlg::ShowAction(int index)
{
    // This also covers the -1 that CB_GETCURSEL gives when no row is selected, and an empty action
    // list.
    if (index < 0 || index >= (int)owner.cfg.actions.size())
        return;
    const PostAction &action = owner.cfg.actions[index];
    SendDlgItemMessageW(IDC_NAME_COMBO, CB_SETCURSEL, index);
    SetDlgItemTextW(IDC_SOUND_FILE, action.sound.c_str());
    SetDlgItemTextW(IDC_COMMAND_TEXT, action.cmd.c_str());
    // A negative graceSec marks an action without a power step. The field then shows 60, but that
    // number is stored only if a power step is chosen, as Register writes -1 otherwise.
    SetDlgItemInt(IDC_POWER_GRACE, action.graceSec >= 0 ? action.graceSec : defaultGraceSec);
    const bool power = action.graceSec >= 0;
    const struct {
        int control;
        int flag;
        bool onlyWithPower;
    } boxes[] = {{IDC_POWER_STANDBY, ACTION_STANDBY, true},
                 {IDC_POWER_HIBERNATE, ACTION_HIBERNATE, true},
                 {IDC_POWER_SHUTDOWN, ACTION_SHUTDOWN, true},
                 {IDC_POWER_FORCE, ACTION_FORCE_POWER, true},
                 {IDC_POWER_SKIP_ON_ERROR, ACTION_SKIP_POWER_ON_ERROR, true},
                 {IDC_SOUND_ON_ERROR, ACTION_SOUND_ON_ERROR, false},
                 {IDC_COMMAND_WAIT, ACTION_WAIT_CMD, false}};
    for (const auto &box : boxes) {
        // Flags tied to the power step show as off when there is none: ACTION_FORCE_POWER with a
        // graceSec of -1 leaves its box unchecked, while ACTION_WAIT_CMD shows whatever the grace.
        bool on = (action.flags & box.flag) && (power || !box.onlyWithPower);
        CheckDlgButton(box.control, on ? BST_CHECKED : BST_UNCHECKED);
    }
    // The error flag wins if both are set; with neither, the command is shown as running in every
    // case.
    int when = (action.flags & ACTION_CMD_ON_ERROR)     ? WHEN_ERROR
               : (action.flags & ACTION_CMD_ON_SUCCESS) ? WHEN_NO_ERROR
                                                        : WHEN_ALWAYS;
    SendDlgItemMessageW(IDC_COMMAND_WHEN, CB_SETCURSEL, when);
    ::EnableWindow(GetDlgItem(IDC_ACTION_DELETE), !(action.flags & ACTION_BUILTIN));
}

// Builds the action from nothing but the controls, so options that depend on an empty sound, an
// empty command or an absent power step are dropped rather than stored.
void TActionDlg::Register()
{
    std::wstring title = GetDlgItemString(IDC_NAME_COMBO);
    if (title.empty() || _wcsicmp(title.c_str(), L"FALSE") == 0)
        return;
    PostAction action;
    action.title = title;
    action.sound = GetDlgItemString(IDC_SOUND_FILE);
    action.cmd = GetDlgItemString(IDC_COMMAND_TEXT);
    if (!action.sound.empty() && IsDlgButtonChecked(IDC_SOUND_ON_ERROR) == BST_CHECKED)
        action.flags |= ACTION_SOUND_ON_ERROR;
    if (!action.cmd.empty()) {
        LRESULT when = SendDlgItemMessageW(IDC_COMMAND_WHEN, CB_GETCURSEL);
        if (when == WHEN_NO_ERROR)
            action.flags |= ACTION_CMD_ON_SUCCESS;
        else if (when == WHEN_ERROR)
            action.flags |= ACTION_CMD_ON_ERROR;
        if (IsDlgButtonChecked(IDC_COMMAND_WAIT) == BST_CHECKED)
            action.flags |= ACTION_WAIT_CMD;
    }
    // A built-in action keeps its power step, except the first, which has none
    // to keep and may be given one.
    int existing = owner.cfg.FindAction(title.c_str(), false);
    // FindAction gives a negative index for an unknown title, so new names take the else branch
    // and read the power boxes, as index 0 does.
    if (existing > 0 && (owner.cfg.actions[existing].flags & ACTION_BUILTIN)) {
        action.flags |= owner.cfg.actions[existing].flags & ACTION_POWER_MASK;
    } else {
        for (const PowerBox &box : powerBoxes) {
            if (IsDlgButtonChecked(box.control) == BST_CHECKED)
                action.flags |= box.flag;
        }
    }
    // Tested after both branches, so a power step kept from a built-in action also takes its
    // force, skip and grace settings from the controls.
    if (action.flags & ACTION_POWER_MASK) {
        if (IsDlgButtonChecked(IDC_POWER_FORCE) == BST_CHECKED)
            action.flags |= ACTION_FORCE_POWER;
        if (IsDlgButtonChecked(IDC_POWER_SKIP_ON_ERROR) == BST_CHECKED)
            action.flags |= ACTION_SKIP_POWER_ON_ERROR;
        // An empty field reads as 0: the power step follows the run at once.
        action.graceSec = _wtoi(GetDlgItemString(IDC_POWER_GRACE).c_str());
    } else {
        action.graceSec = -1;
    }
    // On failure nothing is saved and the controls keep what the user typed.
    if (!owner.cfg.AddAction(action)) {
        owner.MessageDialog(L"Add FinAct Error", L"Error", false);
        return;
    }
    owner.cfg.Save();
    int index = owner.cfg.FindAction(title.c_str(), false);
    // Only a new title makes the action list longer than the combo box. With 5 rows and 6 actions
    // a row is added; registering an existing title leaves both at 5 and adds none.
    if (SendDlgItemMessageW(IDC_NAME_COMBO, CB_GETCOUNT) < (LRESULT)owner.cfg.actions.size())
        SendDlgItemMessageW(IDC_NAME_COMBO, CB_ADDSTRING, 0, (LPARAM)title.c_str());
    // Reloads the controls from the stored action, so options dropped above also disappear from
    // view.
    ShowAction(index);
}

void TActionDlg::Delete()
{
    std::wstring title = GetDlgItemString(IDC_NAME_COMBO);
    int index = owner.cfg.FindAction(title.c_str(), false);
    if (index < 0)
        return;
    if (owner.cfg.actions[index].flags & ACTION_BUILTIN) {
        owner.MessageDialog(L"Can't delete buit-in Action", L"Error", false);
        return;
    }
    wchar_t text[1024];
    FormatBoundedW(text, 1024, Text(IDS_DELETE_ACTION).c_str(), title.c_str());
    if (owner.MessageDialog(text, Text(IDS_DELETING), true) != IDOK)
        return;
    owner.cfg.DelAction(title.c_str());
    owner.cfg.Save();
    // `index` was taken before DelAction, so it still names the row to remove.
    SendDlgItemMessageW(IDC_NAME_COMBO, CB_DELETESTRING, index);
    // Shows the action that moved into the freed place, or the new last one: deleting index 3 of 4
    // leaves 3 actions, and min(3, 2) shows index 2. An empty list gives -1, which ShowAction
    // ignores.
    ShowAction(std::min(index, (int)owner.cfg.actions.size() - 1));
}

void TActionDlg::BrowseInto(int editId)
{
    std::vector<std::wstring> paths;
    // The edit field keeps its text unless a file was chosen; only the first path is used.
    if (FileDialog(this, &paths, nullptr, 0, nullptr, nullptr) && !paths.empty())
        SetDlgItemTextW(editId, paths[0].c_str());
}

BOOL TActionDlg::EvCommand(WORD notifyCode, WORD id, LPARAM)
{
    switch (id) {
    case IDC_NAME_COMBO:
        if (notifyCode == CBN_SELCHANGE)
            ShowAction((int)SendDlgItemMessageW(IDC_NAME_COMBO, CB_GETCURSEL));
        return TRUE;
    case IDC_POWER_STANDBY:
    case IDC_POWER_HIBERNATE:
    case IDC_POWER_SHUTDOWN:
        // Unchecking a box leaves the others alone, so having no power step at all is a valid
        // choice.
        if (IsDlgButtonChecked(id) == BST_CHECKED) {
            for (const PowerBox &box : powerBoxes) {
                if (box.control != id)
                    CheckDlgButton(box.control, BST_UNCHECKED);
            }
        }
        return TRUE;
    case IDC_ACTION_REGISTER:
        Register();
        return TRUE;
    case IDC_ACTION_DELETE:
        Delete();
        return TRUE;
    case IDC_SOUND_BROWSE:
        BrowseInto(IDC_SOUND_FILE);
        return TRUE;
    case IDC_COMMAND_BROWSE:
        BrowseInto(IDC_COMMAND_TEXT);
        return TRUE;
    case IDC_SOUND_PLAY:
        PlaySoundFile(GetDlgItemString(IDC_SOUND_FILE).c_str(), false);
        return TRUE;
    case IDC_PAGE_HELP:
        ShowHelpTopic(L"#finact");
        return TRUE;
    case IDCANCEL:
        EndDialog(IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

int TMainWindow::ActionDialog()
{
    TActionDlg dialog(*this);
    int result = dialog.Exec();
    // Deletions in the dialog may have left the owner's index past the end of the list.
    if (selectedAction >= (int)cfg.actions.size())
        selectedAction = 0;
    return result;
}
