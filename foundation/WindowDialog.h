// TDlg: a dialog from a dialog resource, modal or modeless, whose controls
// follow a resize by the anchors registered for them.
#pragma once
#include "foundation/Window.h"

// Anchor flags of a layout item. Horizontally the left edge stays (FIT_LEFT),
// moves by half the growth (FIT_LEFT_HALF) or, with neither, by all of it;
// the width grows by half (FIT_WIDTH_HALF) or, with FIT_LEFT, by all of it
// (FIT_WIDTH_FULL). The vertical flags work the same way.
enum : DWORD {
    FIT_LEFT = 0x001,
    FIT_WIDTH_HALF = 0x002,
    FIT_LEFT_HALF = 0x004,
    FIT_WIDTH_FULL = 0x008,
    FIT_TOP = 0x010,
    FIT_HEIGHT_HALF = 0x020,
    FIT_TOP_HALF = 0x040,
    FIT_HEIGHT_FULL = 0x080,
    FIT_HIDE = 0x100,
    // The item's adjustments also move every later item and are taken from
    // the growth that the later items (and this one) still see.
    FIT_SHIFT_LATER = 0x200,
};

// Picks the form of TDlg::Exec that runs a modeless dialog in a loop of the
// application's kind, where PreProcMsg (accelerators, the dialog keys of
// subclassed controls) and help keep working; the system's modal loop
// offers neither.
struct AppLoop {};
inline constexpr AppLoop APP_LOOP{};

struct DlgItem {
    DWORD flags;
    HWND hWnd;
    int id;
    // Where the control was when it was registered, in client coordinates.
    int x, y, cx, cy;
    // Adjustments the owner may set; added to the position and size.
    int dx, dy, dwidth, dheight;
};

class TDlg : public TWin {
public:
    UINT resId;
    DlgItem *dlgItems = nullptr;
    int itemCount = 0;
    // What EndDialog was last given, for modeless dialogs.
    int endResult = 0;
    // Create makes the dialog without its controls (see CreateLateControls).
    bool lateControls = false;

    explicit TDlg(UINT resId, TWin *parent = nullptr);
    ~TDlg() override;

    // Modeless; false on a second creation or when the resource is missing.
    // With `lateControls` set before, the dialog is made without the
    // template's controls until CreateLateControls.
    virtual bool Create(HINSTANCE instance = nullptr);
    // Gives a dialog made with `lateControls` the controls of its template;
    // false when some could not be made or the dialog has them already.
    bool CreateLateControls();
    // Whether the dialog has the controls of its template.
    bool HasControls() const { return hWnd && !lateControls; }
    // Creates the dialog modeless and runs it until it ends, with the parent
    // disabled and its modal counter raised meanwhile as under a modal
    // dialog. Returns the EndDialog result (IDCANCEL for a dialog destroyed
    // without one), or -1 when the dialog could not be created; a quit
    // message ends the dialog with IDCANCEL and is posted again for the
    // application's own loop.
    virtual int Exec(AppLoop, HINSTANCE instance = nullptr);
    // Modal; returns the EndDialog result, or -1 when the dialog could not run.
    virtual int Exec(HINSTANCE instance = nullptr);
    virtual bool EndDialog(int result);
    // Registers the control `id` with its current place, or gives an item
    // already registered under that id the new flags; returns the item's index
    // or -1 when there is no such control.
    virtual int SetDlgItem(int id, DWORD flags = 0);
    // Moves every registered item by its anchors to the dialog's present size.
    virtual bool FitDlgItems();
    bool PreProcMsg(MSG *msg) override;

    // The dialog procedure of this object (through TApp::DlgProc).
    INT_PTR DlgProc(UINT msg, WPARAM wParam, LPARAM lParam);

protected:
    // The template the dialog was made from, in its language.
    const DLGTEMPLATE *OwnTemplate() { return FindTemplate(templateModule); }

private:
    int itemCapacity = 0;
    // The parent window that Exec(APP_LOOP) disabled; enabled again before
    // the dialog goes, so that the system activates it next.
    HWND disabledOwner = nullptr;
    // The module whose template made the dialog.
    HINSTANCE templateModule = nullptr;

    // The template of resId in the resource language, or in any language.
    const DLGTEMPLATE *FindTemplate(HINSTANCE instance);
    void PlaceAtPreset();
};
