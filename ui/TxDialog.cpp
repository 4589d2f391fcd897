// What every modal dialog of the main window shares: its placement by kind,
// texts of the window's interface language, the anchored layout on resize and
// the help topics.
#include "ui/Dialogs.h"

#include "resources/LangResources.h"
#include "resources/ResourceIds.h"
#include "ui/MainWindow.h"

#include <vector>

namespace {
// The dialogs open now, innermost last. A dialog opened from another one
// belongs to it, so that the outer one waits while the inner one is up.
std::vector<TTxDialog *> openDialogs;
} // namespace

TTxDialog::TTxDialog(UINT resId, TMainWindow &owner, DialogPlace &place)
    : TDlg(resId, openDialogs.empty() ? (TWin *)&owner : (TWin *)openDialogs.back()), owner(owner),
      place(place)
{
}

TTxDialog::~TTxDialog()
{
    std::erase(openDialogs, this);
}

BOOL TTxDialog::EvCreate(LPARAM)
{
    RECT now;
    GetWindowRect(&now);
    POINT target =
        place.known ? place.last : POINT{now.left + place.firstDx, now.top + place.firstDy};
    MoveWindowInScreen(target.x, target.y, now.right - now.left, now.bottom - now.top);
    // The layout is measured from where the dialog now is, so a resize later
    // moves the controls by the growth alone.
    GetWindowRect(&orgRect);
    openDialogs.push_back(this);
    Init();
    if (!initialFocus)
        return TRUE;
    // A read-only text that had the focus would show all selected.
    ::SetFocus(initialFocus);
    return FALSE;
}

BOOL TTxDialog::EvDestroy()
{
    std::erase(openDialogs, this);
    RECT now;
    if (GetWindowRect(&now)) {
        place.last = {now.left, now.top};
        place.known = true;
    }
    return FALSE;
}

BOOL TTxDialog::EvSize(UINT kind, WORD, WORD)
{
    if (kind != SIZE_MINIMIZED)
        FitDlgItems();
    return FALSE;
}

std::wstring TTxDialog::Text(UINT stringId) const
{
    return LangString(stringId, owner.uiLang);
}

void TTxDialog::ShowHelpTopic(const wchar_t *topic)
{
    owner.ShowHelpTopic(topic);
}
