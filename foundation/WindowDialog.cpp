// TDlg: dialog templates chosen by the resource language, modal and modeless
// runs, the dialog procedure and the anchored layout of the controls.
#include "foundation/WindowDialog.h"

#include "foundation/Debug.h"
#include "foundation/DialogTemplate.h"
#include "foundation/SystemInfo.h"

#include <cstring>
#include <new>
#include <vector>

namespace {
// The layout array grows by this many items at a time.
constexpr int ITEM_GROWTH = 50;

int Width(const RECT &r)
{
    return r.right - r.left;
}

int Height(const RECT &r)
{
    return r.bottom - r.top;
}

// Messages whose result the dialog procedure returns itself instead of leaving
// it in DWLP_MSGRESULT.
bool ReturnsResultDirectly(UINT msg)
{
    // The colour messages are numbered consecutively from the message box to the static control,
    // so a range test covers them. Their result is a brush handle, which the system takes from the
    // return value.
    return (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC) || msg == WM_COMPAREITEM ||
           msg == WM_VKEYTOITEM || msg == WM_CHARTOITEM || msg == WM_QUERYDRAGICON;
}

// One axis of an item: where its near edge goes and how much it grows, for a
// dialog that grew by `delta` on that axis.
struct AxisFit {
    // Distance the near edge (left or top) travels, in pixels.
    int move;
    // Change of the width or height, in pixels.
    int grow;
};

// Works out one axis; FitDlgItems calls it once with the horizontal flags and once with the
// vertical ones. With delta 40, a kept edge moves 0, a half edge 20 and an edge with neither flag
// 40, which holds its distance to the far side. If both edge flags are set, the kept edge wins.
AxisFit FitAxis(DWORD flags, int delta, DWORD keepEdge, DWORD halfEdge, DWORD halfSize,
                DWORD fullSize)
{
    AxisFit fit;
    fit.move = (flags & keepEdge) ? 0 : (flags & halfEdge) ? delta / 2 : delta;
    // Half growth applies whatever the edge does, but full growth needs a kept edge: an edge that
    // already moved by the whole delta would push the far side out by twice that.
    fit.grow = (flags & halfSize)                           ? delta / 2
               : ((flags & keepEdge) && (flags & fullSize)) ? delta
                                                            : 0;
    return fit;
}
} // namespace

TDlg::TDlg(UINT resId, TWin *parent) : TWin(parent), resId(resId) {}

TDlg::~TDlg()
{
    if (hWnd) {
        EndDialog(IDCANCEL);
        // A modal dialog's window lingers until its loop notices; it must not
        // reach this object any more.
        if (hWnd)
            ForgetWindow();
    }
    delete[] dlgItems;
}

const DLGTEMPLATE *TDlg::FindTemplate(HINSTANCE instance)
{
    HRSRC found = nullptr;
    // A language of 0 means no particular one is chosen, and the search goes straight to the
    // system's own choice. That is also the fallback when the chosen language has no such
    // template.
    if (LCID lcid = UiLanguage())
        found = FindResourceExW(instance, RT_DIALOG, MAKEINTRESOURCEW(resId), LANGIDFROMLCID(lcid));
    if (!found)
        found = FindResourceW(instance, MAKEINTRESOURCEW(resId), RT_DIALOG);
    HGLOBAL loaded = found ? LoadResource(instance, found) : nullptr;
    // The pointer leads into the loaded module's resources; it is not to be freed and holds only
    // while the module stays loaded.
    return loaded ? (const DLGTEMPLATE *)LockResource(loaded) : nullptr;
}

bool TDlg::Create(HINSTANCE instance)
{
    TApp *app = TApp::GetApp();
    if (hWnd) {
        DebugA("Already created\n");
        return false;
    }
    if (!app)
        return false;
    if (!instance)
        instance = app->hInst;
    const DLGTEMPLATE *dialogTemplate = FindTemplate(instance);
    if (!dialogTemplate)
        return false;
    // Set before the window exists, because messages already arrive during creation and EndDialog
    // picks its way of closing by this flag.
    modal = false;
    templateModule = instance;
    // Declared outside the branch because the template pointer may refer to its bytes until the
    // dialog is created.
    std::vector<BYTE> bare;
    if (lateControls) {
        bare = TemplateWithoutItems(dialogTemplate);
        dialogTemplate = (const DLGTEMPLATE *)bare.data();
    } else {
        // The control classes must be registered before the system creates the items. A bare
        // dialog has no items yet, so CreateLateControls does this for it.
        EnsureCommonControls();
    }
    BecomePending();
    HWND made = CreateDialogIndirectParamW(instance, dialogTemplate,
                                           parent ? parent->hWnd : nullptr, TApp::DlgProc, 0);
    // If no message of the new window claimed this object, it is still pending, and FindOrBind
    // would tie it to the next unrelated window.
    if (app->preWnd == this)
        app->preWnd = nullptr;
    if (!made) {
        ForgetWindow();
        return false;
    }
    hWnd = made;
    return true;
}

bool TDlg::CreateLateControls()
{
    if (!hWnd || !lateControls)
        return false;
    // Cleared first, so the controls can be added only once; a second call returns false.
    lateControls = false;
    EnsureCommonControls();
    return CreateDialogItems(hWnd, FindTemplate(templateModule), templateModule);
}

// Runs a modeless dialog as if it were modal, in a loop of its own that hands messages to
// TApp::Deliver, so they get the same preprocessing as in the main loop.
int TDlg::Exec(AppLoop, HINSTANCE instance)
{
    TApp *app = TApp::GetApp();
    if (!app || !Create(instance))
        return -1;
    HWND owner = parent ? parent->hWnd : nullptr;
    if (parent)
        parent->modalCount++;
    // An owner that is already disabled is left alone; otherwise closing this dialog would enable
    // a window that something else had disabled.
    if (owner && ::IsWindowEnabled(owner)) {
        ::EnableWindow(owner, FALSE);
        disabledOwner = owner;
    }
    // A dialog that goes without EndDialog counts as cancelled.
    endResult = IDCANCEL;
    MSG msg;
    // Starts at 1 so that a loop that never runs is not taken for one ended by WM_QUIT, which
    // gives 0.
    BOOL got = 1;
    while (hWnd && (got = GetMessageW(&msg, nullptr, 0, 0)) > 0)
        app->Deliver(&msg);
    if (hWnd)
        EndDialog(IDCANCEL);
    // This loop has swallowed the WM_QUIT, so it is posted again with its exit code; otherwise the
    // outer loop would go on running.
    if (got == 0)
        PostQuitMessage((int)msg.wParam);
    // EndDialog has normally done this already; this covers a window destroyed in another way.
    if (disabledOwner) {
        ::EnableWindow(disabledOwner, TRUE);
        disabledOwner = nullptr;
    }
    if (parent)
        parent->modalCount--;
    return endResult;
}

// Here the system runs the loop and disables the owner itself, so disabledOwner plays no part. The
// result is the one given to EndDialog, or -1 if the dialog could not be created.
int TDlg::Exec(HINSTANCE instance)
{
    TApp *app = TApp::GetApp();
    if (hWnd) {
        DebugA("Already created\n");
        return -1;
    }
    if (!app)
        return -1;
    if (!instance)
        instance = app->hInst;
    const DLGTEMPLATE *dialogTemplate = FindTemplate(instance);
    if (!dialogTemplate)
        return -1;
    modal = true;
    if (parent)
        parent->modalCount++;
    BecomePending();
    INT_PTR result = DialogBoxIndirectParamW(instance, dialogTemplate,
                                             parent ? parent->hWnd : nullptr, TApp::DlgProc, 0);
    if (app->preWnd == this)
        app->preWnd = nullptr;
    if (parent)
        parent->modalCount--;
    modal = false;
    return (int)result;
}

bool TDlg::EndDialog(int result)
{
    if (!hWnd)
        return false;
    CloseTip();
    endResult = result;
    // The owner must be enabled before the dialog disappears. While it is disabled it cannot be
    // activated, and the system would bring some other window forward instead.
    if (disabledOwner) {
        ::EnableWindow(disabledOwner, TRUE);
        disabledOwner = nullptr;
    }
    return modal ? ::EndDialog(hWnd, result) : ::DestroyWindow(hWnd);
}

bool TDlg::PreProcMsg(MSG *msg)
{
    if (TranslateAccel(msg))
        return true;
    // Only a modeless dialog needs this call for Tab, arrows and Enter; for a modal one the
    // system's loop makes it. True means the message has been dealt with and must not be
    // dispatched again.
    return !modal && hWnd && IsDialogMessageW(hWnd, msg);
}

void TDlg::PlaceAtPreset()
{
    RECT designed;
    ::GetWindowRect(hWnd, &designed);
    bool isTopLevel = !(GetWindowLongPtrW(hWnd, GWL_STYLE) & WS_CHILD);
    if (isTopLevel && rect.left != RECT_NOT_SET && rect.top != RECT_NOT_SET) {
        // A position may be preset without a size, in which case the designed size is kept.
        bool sized = rect.right != RECT_NOT_SET && rect.bottom != RECT_NOT_SET;
        int cx = sized ? Width(rect) : Width(designed);
        int cy = sized ? Height(rect) : Height(designed);
        ::SetWindowPos(hWnd, nullptr, rect.left, rect.top, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
        // The anchors measure growth from the designed size, so a preset size
        // counts as growth that the controls follow.
        OffsetRect(&designed, rect.left - designed.left, rect.top - designed.top);
    }
    // With a designed width of 300 and a preset one of 400, orgRect stays 300 wide at the new
    // place while rect becomes 400, so FitDlgItems finds a growth of 100.
    orgRect = designed;
    ::GetWindowRect(hWnd, &rect);
}

INT_PTR TDlg::DlgProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_INITDIALOG) {
        PlaceAtPreset();
        // For this message the return value itself counts: TRUE lets the system set the initial
        // focus.
        return EvCreate(lParam);
    }
    if (msg == WM_NCDESTROY) {
        // This is the last message the window gets. The object is released from it before the
        // handler runs, and no member is touched after the handler returns.
        ForgetWindow();
        EvNcDestroy();
        return FALSE;
    }
    LRESULT result;
    if (!Dispatch(msg, wParam, lParam, &result))
        return FALSE;
    if (ReturnsResultDirectly(msg))
        return result;
    // The return value only says whether the message was handled; the actual result has to be left
    // in the window.
    SetWindowLongPtrW(hWnd, DWLP_MSGRESULT, result);
    return TRUE;
}

// Registers a control for the layout with its current place as the starting point and returns its
// index, or -1 on failure. For a control already listed only the flags change, since its present
// place may be one that FitDlgItems gave it.
int TDlg::SetDlgItem(int id, DWORD flags)
{
    for (int i = 0; i < itemCount; i++) {
        if (dlgItems[i].id == id) {
            dlgItems[i].flags = flags;
            return i;
        }
    }
    HWND control = GetDlgItem(id);
    RECT place;
    if (!control || !::GetWindowRect(control, &place))
        return -1;
    // Converts both corners from screen to client coordinates, which is what moving a child window
    // requires.
    MapWindowPoints(nullptr, hWnd, (POINT *)&place, 2);
    if (itemCount == itemCapacity) {
        // The old array is released only after the new one is filled, so a failed allocation
        // leaves the layout intact.
        DlgItem *grown = new (std::nothrow) DlgItem[itemCapacity + ITEM_GROWTH];
        if (!grown)
            return -1;
        if (itemCount)
            memcpy(grown, dlgItems, itemCount * sizeof(DlgItem));
        delete[] dlgItems;
        dlgItems = grown;
        itemCapacity += ITEM_GROWTH;
    }
    dlgItems[itemCount] = {flags,         control, id, place.left, place.top, Width(place),
                           Height(place), 0,       0,  0,          0};
    return itemCount++;
}

bool TDlg::FitDlgItems()
{
    // A minimised window's rectangle says nothing about its layout size.
    if (!hWnd || IsIconic(hWnd))
        return false;
    RECT now;
    ::GetWindowRect(hWnd, &now);
    // The frame keeps its size, so the window's growth is the client area's.
    int dw = Width(now) - Width(orgRect);
    int dh = Height(now) - Height(orgRect);
    int shiftX = 0;
    int shiftY = 0;
    HDWP batch = BeginDeferWindowPos(itemCount);
    if (!batch)
        return false;
    for (int i = 0; i < itemCount; i++) {
        const DlgItem &item = dlgItems[i];
        // The item's own offset uses up part of the growth, and later items get it as a shift
        // instead. With a growth of 100 and dy = 30, later top-anchored items move by 30 and later
        // bottom-anchored ones by 70 + 30 = 100. The order of registration therefore matters.
        if (item.flags & FIT_SHIFT_LATER) {
            dw -= item.dx;
            dh -= item.dy;
        }
        AxisFit fitX =
            FitAxis(item.flags, dw, FIT_LEFT, FIT_LEFT_HALF, FIT_WIDTH_HALF, FIT_WIDTH_FULL);
        AxisFit fitY =
            FitAxis(item.flags, dh, FIT_TOP, FIT_TOP_HALF, FIT_HEIGHT_HALF, FIT_HEIGHT_FULL);
        int x = item.x + fitX.move + shiftX + item.dx;
        int y = item.y + fitY.move + shiftY + item.dy;
        int cx = item.cx + fitX.grow + item.dwidth;
        int cy = item.cy + fitY.grow + item.dheight;
        UINT show = (item.flags & FIT_HIDE) ? SWP_HIDEWINDOW : SWP_SHOWWINDOW;
        batch = DeferWindowPos(batch, item.hWnd, nullptr, x, y, cx, cy,
                               SWP_NOZORDER | SWP_NOACTIVATE | show);
        // A failed step has already discarded the whole batch, so it must not be ended as well.
        if (!batch)
            return false;
        // Added only after this item is placed, since its own position already includes dx and dy.
        if (item.flags & FIT_SHIFT_LATER) {
            shiftX += item.dx;
            shiftY += item.dy;
        }
    }
    return EndDeferWindowPos(batch);
}
