// TSubClass and TSubClassCtl: putting the shared procedure in front of a
// control, passing on what the object does not handle, restoring the control,
// and the pre-processing a subclassed dialog control hands to its dialog.
#include "WindowFixture.h"

#include "foundation/WindowDialog.h"
#include "foundation/WindowSubClass.h"

namespace {
// Answers user messages itself with a fixed 17, so a test can tell the object's reply from the
// edit control's own. The counters show when messages stop arriving after a detach.
class CountingSubClass : public TSubClass {
public:
    int userMessages = 0;
    int ncDestroys = 0;
    using TSubClass::TSubClass;

    BOOL EvUserMsg(UINT, WPARAM, LPARAM, LRESULT *result) override
    {
        userMessages++;
        *result = 17;
        return TRUE;
    }
    BOOL EvNcDestroy() override
    {
        ncDestroys++;
        return TRUE;
    }
};

class SubClassTest : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        ASSERT_TRUE(owner.CreateW(nullptr, L"owner", WS_POPUP));
        edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD, 0, 0, 100, 20, owner.hWnd, (HMENU)100,
                               nullptr, nullptr);
        ASSERT_NE(edit, nullptr);
        // Read before any test attaches an object, so this is the control's original procedure,
        // which a detach has to put back.
        editProc = (WNDPROC)GetWindowLongPtrW(edit, GWLP_WNDPROC);
    }
    WNDPROC CurrentProc() { return (WNDPROC)GetWindowLongPtrW(edit, GWLP_WNDPROC); }

    TWin owner;
    HWND edit = nullptr;
    WNDPROC editProc = nullptr;
};

constexpr UINT LAYOUT_DIALOG = 7101;
} // namespace

TEST_F(SubClassTest, AttachedControlReachesTheObjectFirstAndItsOwnProcedureAfter)
{
    CountingSubClass sub(&owner);
    ASSERT_TRUE(sub.AttachWnd(edit));
    EXPECT_EQ(CurrentProc(), &TApp::WinProc);
    EXPECT_EQ(sub.oldProc, editProc);
    EXPECT_EQ(app.hashTbl.Search(edit), &sub);

    EXPECT_EQ(SendMessageW(edit, WM_USER, 0, 0), 17);
    EXPECT_EQ(sub.userMessages, 1);
    // Setting text is not a user message and this class has no handler for it, so it must travel
    // on through oldProc. The read below then finds the 5 characters of "typed".
    ASSERT_TRUE(SetWindowTextW(edit, L"typed"));
    wchar_t text[16] = L"";
    EXPECT_EQ(GetWindowTextW(edit, text, 16), 5) << "the edit's own procedure still works";
    EXPECT_STREQ(text, L"typed");

    EXPECT_FALSE(sub.AttachWnd(edit)) << "already attached";
    EXPECT_TRUE(sub.DetachWnd());
    EXPECT_EQ(CurrentProc(), editProc);
    EXPECT_EQ(app.hashTbl.Search(edit), nullptr);
    SendMessageW(edit, WM_USER, 0, 0);
    EXPECT_EQ(sub.userMessages, 1) << "no longer reaches the object";
    EXPECT_FALSE(sub.DetachWnd()) << "nothing attached";
}

TEST_F(SubClassTest, DestructorRestoresTheControl)
{
    {
        // The inner scope ends the object while the edit still exists, without a call to
        // DetachWnd, so restoring the procedure is left to the destructor.
        CountingSubClass sub(&owner);
        ASSERT_TRUE(sub.AttachWnd(edit));
    }
    EXPECT_EQ(CurrentProc(), editProc);
    EXPECT_EQ(app.hashTbl.Count(), 1) << "only the owner is filed";
    EXPECT_TRUE(IsWindow(edit)) << "the control itself stays";
}

TEST_F(SubClassTest, AttachRefusesWhatIsNoWindow)
{
    CountingSubClass sub(&owner);
    EXPECT_FALSE(sub.AttachWnd(nullptr));
    // After this the variable still holds a non-null value that names no window, a different case
    // from the null handle tried before.
    DestroyWindow(edit);
    EXPECT_FALSE(sub.AttachWnd(edit));
    EXPECT_EQ(sub.hWnd, nullptr);
    EXPECT_EQ(app.hashTbl.Count(), 1);
}

TEST_F(SubClassTest, DestroyedControlUnfilesItsObject)
{
    CountingSubClass sub(&owner);
    ASSERT_TRUE(sub.AttachWnd(edit));
    // DestroyWindow sends WM_NCDESTROY before it returns, so the results can be checked at once.
    // The old handle value serves below purely as a search key.
    DestroyWindow(edit);
    EXPECT_EQ(sub.ncDestroys, 1);
    EXPECT_EQ(sub.hWnd, nullptr);
    EXPECT_EQ(app.hashTbl.Search(edit), nullptr);
}

TEST_F(WindowFixture, SubclassedDialogControlHandsPreProcessingToItsDialog)
{
    TDlg dlg(LAYOUT_DIALOG);
    ASSERT_TRUE(dlg.Create());
    HWND edit = dlg.GetDlgItem(210);
    ASSERT_NE(edit, nullptr);
    struct Case {
        const char *name;
        bool forwards;
    } cases[] = {
        {"plain subclass keeps the message", false},
        {"dialog control passes it to the dialog", true},
    };
    for (const Case &c : cases) {
        TSubClass plain(&dlg);
        TSubClassCtl control(&dlg);
        // Both objects are built in each round, but the one chosen here is the one attached. The
        // same edit and the same key then show that the class alone makes the difference.
        TSubClass &sub = c.forwards ? control : plain;
        ASSERT_TRUE(sub.AttachWnd(edit)) << c.name;
        // Tab is the dialog manager's business: only the dialog consumes it.
        MSG msg = {};
        msg.hwnd = edit;
        msg.message = WM_KEYDOWN;
        msg.wParam = VK_TAB;
        EXPECT_EQ(app.PreProcMsg(&msg), c.forwards) << c.name;
        // Puts the edit's procedure back so that the next case starts from an unattached control.
        sub.DetachWnd();
    }
}
