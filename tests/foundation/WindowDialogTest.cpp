// TDlg: modeless and modal runs ending with their results, placement, the
// template's language, the dialog procedure's results and anchored layout.
#include "WindowFixture.h"

#include "foundation/SystemInfo.h"
#include "foundation/WindowDialog.h"

#include <string>

namespace {
// Opens real dialogs from resource templates under the fixture's application object and compares
// what the windows and the TDlg members show before and after. TestDlg records what it sees and,
// when told to, posts itself a message whose handler ends it, so that a blocking modal run
// finishes without a user. The layout tests depend on one order: create, measure an item, register
// it with SetDlgItem, change the dialog's size, call FitDlgItems, measure again. Item rectangles
// are taken in the dialog's client coordinates, which makes the two measurements comparable.
constexpr UINT LAYOUT_DIALOG = 7101;
constexpr UINT LANGUAGE_DIALOG = 7102;
// DialogProcedureResults sends WM_APP + 2, which differs from this value and so gets `answer` back
// instead of ending the dialog.
constexpr UINT END_REQUEST = WM_APP + 1;

class TestDlg : public TDlg {
public:
    int creates = 0;
    int parentModalCount = -1;
    bool wasModal = false;
    // Zero means the dialog does not end itself, so a modal run of this class needs a nonzero
    // value here or Exec keeps waiting.
    int endWith = 0;
    // Serves as the result of user messages, of notifications and as the brush of colour messages.
    // EvNotify casts it to BOOL, so a value for that path has to fit 32 bits.
    LRESULT answer = 0;

    explicit TestDlg(UINT resId = LAYOUT_DIALOG, TWin *parent = nullptr) : TDlg(resId, parent) {}

    BOOL EvCreate(LPARAM) override
    {
        creates++;
        // Posted rather than ended on the spot: the request is handled once the message loop runs,
        // when creation is complete and the modal state can be observed.
        if (endWith)
            PostMessageW(END_REQUEST);
        return TRUE;
    }
    BOOL EvAppMsg(UINT msg, WPARAM, LPARAM, LRESULT *result) override
    {
        if (msg != END_REQUEST) {
            *result = answer;
            return TRUE;
        }
        // Has to be read before EndDialog, while the dialog is still open; after Exec the parent's
        // count is back at 0. The value -1 tells a missing parent from a count of zero.
        parentModalCount = parent ? parent->modalCount : -1;
        wasModal = modal;
        EndDialog(endWith);
        return TRUE;
    }
    BOOL EvNotify(UINT, NMHDR *) override { return (BOOL)answer; }
    BOOL EvCtlColor(UINT, HDC, HWND, HBRUSH *brush) override
    {
        *brush = (HBRUSH)answer;
        return TRUE;
    }
};

// GetWindowRect answers in screen coordinates; mapping both corners into the dialog's client area
// keeps the result independent of where the dialog stands on the screen.
RECT ItemRect(TDlg &dlg, int id)
{
    RECT r;
    GetWindowRect(dlg.GetDlgItem(id), &r);
    MapWindowPoints(nullptr, dlg.hWnd, (POINT *)&r, 2);
    return r;
}

// Changes the outer size by the given pixels, negative values shrinking it. The frame keeps its
// thickness, so the client area changes by the same amount.
void Resize(TDlg &dlg, int dw, int dh)
{
    RECT now;
    dlg.GetWindowRect(&now);
    dlg.SetWindowPos(nullptr, 0, 0, now.right - now.left + dw, now.bottom - now.top + dh,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

using DialogRuns = WindowFixture;
using DialogLayout = WindowFixture;
} // namespace

TEST_F(DialogRuns, ModelessDialogIsBoundAndEndsWithItsResult)
{
    TestDlg dlg;
    ASSERT_TRUE(dlg.Create());
    EXPECT_EQ(dlg.creates, 1);
    EXPECT_EQ(app.hashTbl.Search(dlg.hWnd), &dlg);
    EXPECT_FALSE(dlg.modal);
    // Creating an open dialog again is refused, and the unchanged `creates` below shows that
    // EvCreate did not run a second time.
    EXPECT_FALSE(dlg.Create()) << "second creation";
    EXPECT_EQ(dlg.creates, 1);

    // Kept aside because ending the dialog clears dlg.hWnd, and the old handle is needed to ask
    // whether the window is gone.
    HWND handle = dlg.hWnd;
    EXPECT_TRUE(dlg.EndDialog(5));
    EXPECT_EQ(dlg.endResult, 5);
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_EQ(dlg.hWnd, nullptr);
    // Windows can reuse handle values, so an entry left behind could route a new window's messages
    // to this object.
    EXPECT_EQ(app.hashTbl.Count(), 0);
}

TEST_F(DialogRuns, ModalDialogReturnsItsResultAndCountsOnItsParent)
{
    TWin owner;
    ASSERT_TRUE(owner.CreateW(nullptr, L"owner", WS_POPUP));
    TestDlg dlg(LAYOUT_DIALOG, &owner);
    // The 42 travels from EvCreate's posted END_REQUEST to EndDialog(42) in EvAppMsg and comes
    // back as the return value of Exec.
    dlg.endWith = 42;
    EXPECT_EQ(dlg.Exec(), 42);
    EXPECT_EQ(dlg.creates, 1);
    EXPECT_TRUE(dlg.wasModal);
    EXPECT_EQ(dlg.parentModalCount, 1) << "raised while open";
    EXPECT_EQ(owner.modalCount, 0) << "lowered afterwards";
    EXPECT_EQ(dlg.hWnd, nullptr);
    EXPECT_EQ(app.hashTbl.Count(), 1) << "only the owner is left";

    TestDlg missing(4444);
    EXPECT_EQ(missing.Exec(), -1) << "no such resource";
    EXPECT_FALSE(missing.Create());
}

// Ends itself through an accelerator key that it posts itself, which only a
// loop with the application's pre-processing translates; a timer ends it
// with -5 should that never happen.
class AcceleratorDlg : public TDlg {
public:
    static constexpr WORD COMMAND = 4242;
    bool ownerEnabled = true;
    int parentModalCount = -1;
    bool postQuit = false;

    explicit AcceleratorDlg(TWin *parent) : TDlg(LAYOUT_DIALOG, parent)
    {
        // FVIRTKEY makes the table compare virtual key codes, which is what the WM_KEYDOWN posted
        // in EvCreate carries. With no modifier flags, F5 by itself gives COMMAND.
        ACCEL key = {FVIRTKEY, VK_F5, COMMAND};
        hAccel = CreateAcceleratorTableW(&key, 1);
    }
    ~AcceleratorDlg() override { DestroyAcceleratorTable(hAccel); }

    BOOL EvCreate(LPARAM) override
    {
        SetTimer(1, 3000);
        // The quit case posts no key, so the dialog can end there through the loop's handling of
        // WM_QUIT or through the timer, and the result tells which.
        if (postQuit)
            PostQuitMessage(3);
        else
            PostMessageW(WM_KEYDOWN, VK_F5, 0);
        return TRUE;
    }
    BOOL EvCommand(WORD, WORD id, LPARAM) override
    {
        // Other commands are declined, so the result 77 proves that the key was translated.
        if (id != COMMAND)
            return FALSE;
        // Sampled while the dialog is open, since the owner is enabled again by the time Exec
        // returns.
        ownerEnabled = parent && IsWindowEnabled(parent->hWnd);
        parentModalCount = parent ? parent->modalCount : -1;
        EndDialog(77);
        return TRUE;
    }
    BOOL EvTimer(WPARAM, TIMERPROC) override
    {
        EndDialog(-5);
        return TRUE;
    }
};

TEST_F(DialogRuns, ApplicationLoopRunsTheDialogToItsEnd)
{
    TWin owner;
    ASSERT_TRUE(owner.CreateW(nullptr, L"owner", WS_POPUP));
    AcceleratorDlg dlg(&owner);
    EXPECT_EQ(dlg.Exec(APP_LOOP), 77) << "the accelerator reached the dialog";
    EXPECT_FALSE(dlg.modal);
    EXPECT_FALSE(dlg.ownerEnabled) << "the owner is disabled while the dialog runs";
    EXPECT_EQ(dlg.parentModalCount, 1);
    EXPECT_TRUE(IsWindowEnabled(owner.hWnd)) << "and enabled again afterwards";
    EXPECT_EQ(owner.modalCount, 0);
    EXPECT_EQ(dlg.hWnd, nullptr);

    AcceleratorDlg quitting(&owner);
    quitting.postQuit = true;
    EXPECT_EQ(quitting.Exec(APP_LOOP), IDCANCEL) << "a quit message cancels the dialog";
    EXPECT_EQ(quitting.hWnd, nullptr);
    EXPECT_TRUE(IsWindowEnabled(owner.hWnd));
    // Taking the message out of the queue also keeps it from ending the next Exec(APP_LOOP) below.
    // Its wParam is the exit code 3 given to PostQuitMessage in EvCreate.
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
        << "and is posted again for the application";
    EXPECT_EQ(msg.wParam, 3u);

    AcceleratorDlg missing(&owner);
    // The constructor fixes the template to LAYOUT_DIALOG, so the id is replaced before Exec looks
    // the resource up.
    missing.resId = 4444;
    EXPECT_EQ(missing.Exec(APP_LOOP), -1) << "no such resource";
    EXPECT_EQ(owner.modalCount, 0);
}

// The destructor has to destroy the window and drop its table entry; otherwise a later message for
// the handle would be passed to freed memory.
TEST_F(DialogRuns, DeletingAnOpenDialogEndsIt)
{
    TestDlg *dlg = new TestDlg;
    ASSERT_TRUE(dlg->Create());
    HWND handle = dlg->hWnd;
    delete dlg;
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_EQ(app.hashTbl.Count(), 0);
}

TEST_F(DialogRuns, PlacementWithAndWithoutPresetRectangle)
{
    TestDlg plain;
    ASSERT_TRUE(plain.Create());
    // The template's place is that of the client area, in dialog units.
    RECT designed = {10, 40, 200, 150};
    MapDialogRect(plain.hWnd, &designed);
    POINT client = {0, 0};
    ClientToScreen(plain.hWnd, &client);
    EXPECT_EQ(client.x, designed.left) << "where the resource puts it";
    EXPECT_EQ(client.y, designed.top);
    RECT placed;
    plain.GetWindowRect(&placed);
    int designedWidth = placed.right - placed.left;
    int designedHeight = placed.bottom - placed.top;

    TestDlg moved;
    // Setting the left and top edges alone asks for a position; the size still comes from the
    // template.
    moved.rect.left = 70;
    moved.rect.top = 80;
    ASSERT_TRUE(moved.Create());
    moved.GetWindowRect(&placed);
    EXPECT_EQ(placed.left, 70);
    EXPECT_EQ(placed.top, 80);
    EXPECT_EQ(placed.right - placed.left, designedWidth) << "position only";

    TestDlg sized;
    // The outer size becomes the designed one plus 60 by 20 pixels.
    sized.rect = {30, 40, 30 + designedWidth + 60, 40 + designedHeight + 20};
    ASSERT_TRUE(sized.Create());
    sized.GetWindowRect(&placed);
    EXPECT_TRUE(EqualRect(&placed, &sized.rect));
    // A preset size counts as growth for the anchors.
    EXPECT_EQ(sized.orgRect.right - sized.orgRect.left, designedWidth);
    RECT before = ItemRect(sized, 201);
    // Without FIT_LEFT the item follows the right edge and moves by the full 60; FIT_TOP holds it
    // vertically despite the 20 pixels of added height.
    ASSERT_GE(sized.SetDlgItem(201, FIT_TOP), 0);
    ASSERT_TRUE(sized.FitDlgItems());
    RECT after = ItemRect(sized, 201);
    EXPECT_EQ(after.left - before.left, 60);
    EXPECT_EQ(after.top, before.top);
}

TEST_F(DialogRuns, TemplateFollowsTheResourceLanguage)
{
    // The language setting outlives the dialogs, so it is put back at the end for the tests that
    // follow.
    LCID saved = UiLanguage();
    struct Case {
        LCID lcid;
        const wchar_t *caption;
    } cases[] = {
        {1033, L"English"},
        {1042, L"\uD55C\uAD6D\uC5B4"},
    };
    for (const Case &c : cases) {
        // Set before Create, because the template is picked by language when the dialog is
        // created.
        SetUiLanguage(c.lcid);
        TestDlg dlg(LANGUAGE_DIALOG);
        ASSERT_TRUE(dlg.Create()) << c.lcid;
        wchar_t caption[32] = L"";
        dlg.GetWindowTextW(caption, 32);
        EXPECT_STREQ(caption, c.caption) << c.lcid;
    }
    SetUiLanguage(saved);
}

// A dialog procedure normally returns TRUE and leaves the message's result in the window's
// DWLP_MSGRESULT slot, but for the WM_CTLCOLOR messages its return value is itself the result.
// SendMessageW shows what the sender receives on either path.
TEST_F(DialogRuns, DialogProcedureResults)
{
    TestDlg dlg;
    ASSERT_TRUE(dlg.Create());
    NMHDR header = {dlg.hWnd, 1, 2};
    struct Case {
        const char *name;
        UINT msg;
        LPARAM lParam;
        LRESULT answer;
    } cases[] = {
        {"notify through the message result", WM_NOTIFY, (LPARAM)&header, 0x20},
        {"user message through the message result", WM_APP + 2, 0, 99},
        {"control colour returned directly", WM_CTLCOLORSTATIC, 0, 0x5150},
    };
    // The 0x5150 case stands in for a brush handle and is merely compared, not painted with.
    for (const Case &c : cases) {
        dlg.answer = c.answer;
        EXPECT_EQ(SendMessageW(dlg.hWnd, c.msg, 0, c.lParam), c.answer) << c.name;
    }
}

TEST_F(DialogLayout, ItemRegisteredTwiceKeepsOneEntry)
{
    TestDlg dlg;
    ASSERT_TRUE(dlg.Create());
    int first = dlg.SetDlgItem(210, FIT_LEFT | FIT_TOP);
    ASSERT_EQ(first, 0);
    EXPECT_EQ(dlg.SetDlgItem(IDOK, FIT_TOP), 1);
    // Registering 210 again returns its old index 0 and replaces the flags, so indexes handed out
    // earlier stay valid.
    EXPECT_EQ(dlg.SetDlgItem(210, FIT_LEFT | FIT_WIDTH_FULL | FIT_TOP), first);
    EXPECT_EQ(dlg.itemCount, 2);
    EXPECT_EQ(dlg.dlgItems[first].flags, (DWORD)(FIT_LEFT | FIT_WIDTH_FULL | FIT_TOP));
    EXPECT_EQ(dlg.SetDlgItem(999), -1) << "no such control";
    EXPECT_EQ(dlg.itemCount, 2);
}

TEST_F(DialogLayout, AnchorsFollowTheGrowthOfTheDialog)
{
    // How one edge or size follows a growth d: not at all, by d / 2, by d.
    enum Follow { NONE, HALF, FULL };
    // Each row names the expected change of place and size. For 203 a growth of 101 by 61 adds 50
    // to the width and 30 to the height while its left and top edges stay.
    struct Case {
        int id;
        DWORD flags;
        Follow left, width, top, height;
    } cases[] = {
        {201, FIT_LEFT | FIT_TOP, NONE, NONE, NONE, NONE},
        {210, FIT_LEFT | FIT_WIDTH_FULL | FIT_TOP, NONE, FULL, NONE, NONE}, // stretching edit
        {IDOK, FIT_LEFT_HALF | FIT_TOP, HALF, NONE, NONE, NONE},            // centred button
        {202, 0, FULL, NONE, FULL, NONE},                                   // bottom right
        {203, FIT_LEFT | FIT_WIDTH_HALF | FIT_TOP | FIT_HEIGHT_HALF, NONE, HALF, NONE, HALF},
        {204, FIT_LEFT | FIT_WIDTH_FULL | FIT_TOP | FIT_HEIGHT_FULL, NONE, FULL, NONE, FULL},
        {205, FIT_LEFT | FIT_TOP_HALF, NONE, NONE, HALF, NONE},
        // Full growth needs the near edge kept: alone the flag only moves.
        {206, FIT_WIDTH_FULL | FIT_HEIGHT_FULL, FULL, NONE, FULL, NONE},
        {207, FIT_LEFT_HALF | FIT_WIDTH_HALF | FIT_TOP, HALF, HALF, NONE, NONE},
    };
    // Odd amounts expose the rounding of halves, and the negative pair checks shrinking.
    struct Growth {
        int dw, dh;
    } growths[] = {{101, 61}, {-41, -9}};
    // Integer division drops the fraction towards zero: 101 gives 50 and -41 gives -20. The layout
    // has to round the same way for the HALF rows to match.
    auto follow = [](Follow f, int d) { return f == NONE ? 0 : f == HALF ? d / 2 : d; };

    for (const Growth &g : growths) {
        // A new dialog per growth, so that the second one also starts from the template's size.
        TestDlg dlg;
        ASSERT_TRUE(dlg.Create());
        RECT before[ARRAYSIZE(cases)];
        for (size_t i = 0; i < ARRAYSIZE(cases); i++) {
            // Measured before Resize, while the item is still at its designed place.
            before[i] = ItemRect(dlg, cases[i].id);
            ASSERT_GE(dlg.SetDlgItem(cases[i].id, cases[i].flags), 0);
        }
        Resize(dlg, g.dw, g.dh);
        ASSERT_TRUE(dlg.FitDlgItems());
        for (size_t i = 0; i < ARRAYSIZE(cases); i++) {
            const Case &c = cases[i];
            RECT after = ItemRect(dlg, c.id);
            std::string row = "item " + std::to_string(c.id) + " growth " + std::to_string(g.dw) +
                              "x" + std::to_string(g.dh);
            EXPECT_EQ(after.left - before[i].left, follow(c.left, g.dw)) << row;
            EXPECT_EQ(after.top - before[i].top, follow(c.top, g.dh)) << row;
            EXPECT_EQ((after.right - after.left) - (before[i].right - before[i].left),
                      follow(c.width, g.dw))
                << row;
            EXPECT_EQ((after.bottom - after.top) - (before[i].bottom - before[i].top),
                      follow(c.height, g.dh))
                << row;
        }
    }
}

TEST_F(DialogLayout, AdjustmentsHidingAndShiftingLaterItems)
{
    TestDlg dlg;
    ASSERT_TRUE(dlg.Create());
    const int row = 30;
    // The d-values are added to what the anchors give: item 209 moves right by 5 and widens by 7.
    // Item 223 lacks FIT_TOP and would follow the bottom edge by -30 anyway, yet it must move by
    // -30, not -60. Item 224 keeps its height instead of losing 30.
    struct Case {
        int id;
        DWORD flags;
        int dx, dy, dwidth, dheight;
        int expectMoveX, expectMoveY, expectGrowX, expectGrowY;
        bool visible;
    } cases[] = {
        {208, FIT_LEFT | FIT_TOP | FIT_HIDE, 0, 0, 0, 0, 0, 0, 0, 0, false},
        {209, FIT_LEFT | FIT_TOP, 5, 0, 7, 0, 5, 0, 7, 0, true},
        {221, FIT_LEFT | FIT_TOP, 0, 0, 0, 0, 0, 0, 0, 0, true},
        // A row above the marker vanished and the dialog shrank by its height:
        // the marker and everything after it move up by it once.
        {222, FIT_LEFT | FIT_TOP | FIT_SHIFT_LATER, 0, -row, 0, 0, 0, -row, 0, 0, true},
        {223, FIT_LEFT, 0, 0, 0, 0, 0, -row, 0, 0, true},
        {224, FIT_LEFT | FIT_TOP | FIT_HEIGHT_FULL, 0, 0, 0, 0, 0, -row, 0, 0, true},
    };
    RECT before[ARRAYSIZE(cases)];
    for (size_t i = 0; i < ARRAYSIZE(cases); i++) {
        const Case &c = cases[i];
        before[i] = ItemRect(dlg, c.id);
        // "Later" in FIT_SHIFT_LATER goes by registration order, so the order of the rows matters:
        // 221 precedes the marker 222 and stays put.
        int index = dlg.SetDlgItem(c.id, c.flags);
        ASSERT_GE(index, 0);
        dlg.dlgItems[index].dx = c.dx;
        dlg.dlgItems[index].dy = c.dy;
        dlg.dlgItems[index].dwidth = c.dwidth;
        dlg.dlgItems[index].dheight = c.dheight;
    }
    Resize(dlg, 0, -row);
    ASSERT_TRUE(dlg.FitDlgItems());
    for (size_t i = 0; i < ARRAYSIZE(cases); i++) {
        const Case &c = cases[i];
        RECT after = ItemRect(dlg, c.id);
        EXPECT_EQ(after.left - before[i].left, c.expectMoveX) << "item " << c.id;
        EXPECT_EQ(after.top - before[i].top, c.expectMoveY) << "item " << c.id;
        EXPECT_EQ((after.right - after.left) - (before[i].right - before[i].left), c.expectGrowX)
            << "item " << c.id;
        EXPECT_EQ((after.bottom - after.top) - (before[i].bottom - before[i].top), c.expectGrowY)
            << "item " << c.id;
        // Reads the item's own style bit; IsWindowVisible would also depend on whether the dialog
        // itself is shown.
        EXPECT_EQ((GetWindowLongPtrW(dlg.GetDlgItem(c.id), GWL_STYLE) & WS_VISIBLE) != 0, c.visible)
            << "item " << c.id;
    }
}

TEST_F(DialogLayout, NothingMovesWhileMinimised)
{
    TestDlg dlg;
    ASSERT_TRUE(dlg.Create());
    RECT before = ItemRect(dlg, 202);
    // With no flags the item follows the right and bottom edges, so laying out for the tiny
    // minimised size would displace it.
    ASSERT_GE(dlg.SetDlgItem(202, 0), 0);
    dlg.ShowWindow(SW_SHOWMINNOACTIVE);
    ASSERT_TRUE(IsIconic(dlg.hWnd));
    EXPECT_FALSE(dlg.FitDlgItems());
    RECT after = ItemRect(dlg, 202);
    EXPECT_TRUE(EqualRect(&before, &after));
}
