// The file dialog: the sink's path collection from shell items, and the real
// dialog driven from a second thread (extra button, confirm and cancel); the
// classic dialog with its subclass, driven the same way.
#include "WindowFixture.h"

#include "foundation/WindowFileDialog.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <commctrl.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {
// Runs real file dialogs, which block the calling thread until they close, and operates them from
// a second thread started beforehand. That thread finds the dialog by its UI thread's id, looks up
// a control and posts the message that ends the dialog; leaving the driver's scope joins it before
// the collected paths are compared. The sink is also tested without a dialog, on shell items from
// ItemOf, whose reference belongs to the caller and which gives null when the path cannot be
// parsed. Paths are compared without regard to case, as Windows treats file names.
IShellItem *ItemOf(const std::wstring &path)
{
    IShellItem *item = nullptr;
    SHCreateItemFromParsingName(path.c_str(), nullptr, IID_IShellItem, (void **)&item);
    return item;
}

// A child window by class and, when given, by text.
struct ChildSearch {
    const wchar_t *className;
    const wchar_t *text;
    HWND found;
};

// Returning FALSE stops the enumeration at the first match; TRUE goes on to the next child. The
// class is compared without case, the text exactly.
BOOL CALLBACK MatchChild(HWND hwnd, LPARAM param)
{
    ChildSearch *search = (ChildSearch *)param;
    wchar_t name[64] = L"";
    wchar_t text[64] = L"";
    GetClassNameW(hwnd, name, 64);
    // For a window of the same process this sends WM_GETTEXT, so the dialog's thread has to be
    // handling messages for the driver to get an answer.
    GetWindowTextW(hwnd, text, 64);
    if (_wcsicmp(name, search->className) != 0 || (search->text && wcscmp(text, search->text)))
        return TRUE;
    search->found = hwnd;
    return FALSE;
}

// EnumChildWindows also visits nested children, which GetDlgItem would not, so a control inside a
// container is found as well. Null means that nothing matched.
HWND FindChild(HWND dialog, const wchar_t *className, const wchar_t *text)
{
    ChildSearch search = {className, text, nullptr};
    EnumChildWindows(dialog, MatchChild, (LPARAM)&search);
    return search.found;
}

// What the second thread does once the dialog is up: press the extra button
// labelled `name` (after selecting every item of the folder view, once it
// lists `viewItems`, for SELECT_ALL_AND_PRESS), or type `name` as the file
// name and confirm, or cancel.
enum class Action { PRESS_EXTRA_BUTTON, SELECT_ALL_AND_PRESS, CONFIRM, CANCEL };

class Driver {
public:
    // Takes the id of the constructing thread, so a Driver has to be built on the thread that will
    // show the dialog, and before the blocking call.
    Driver(Action action, const wchar_t *name, int viewItems = 0)
        : uiThread(GetCurrentThreadId()), action(action), name(name), viewItems(viewItems)
    {
        // Started in the constructor's body, when the members that Drive reads are already
        // initialised.
        thread = std::thread([this] { Drive(); });
    }
    // Waits for Drive to return. The tests put the driver in an inner block so that the thread has
    // finished before they go on.
    ~Driver() { thread.join(); }
    // Both flags are set before the message that closes the dialog is posted, so the UI thread can
    // read them as soon as the dialog call returns. They are atomic because two threads use them.
    std::atomic<bool> sawDialog{false};
    std::atomic<bool> sawControl{false};

private:
    void Drive()
    {
        HWND dialog = WaitForDialog(uiThread);
        // No dialog came within the waiting time; both flags stay false and the test reports it.
        if (!dialog)
            return;
        sawDialog = true;
        // Let the dialog finish building its controls and view first.
        Sleep(300);
        HWND control = nullptr;
        // If the items cannot be selected the action turns into a cancel, so the dialog still
        // closes; sawControl then stays false and the test fails on it.
        if (action == Action::SELECT_ALL_AND_PRESS && !SelectAll(dialog, viewItems))
            action = Action::CANCEL;
        // A busy machine may take a while to add the program's own controls.
        for (int i = 0; i < 100 && !control && action != Action::CANCEL; i++) {
            // The first look happens at once and the other 99 wait 50 ms each, about five seconds
            // in total. CANCEL skips the loop, which is why the tests expect sawControl to be
            // false for it.
            if (i)
                Sleep(50);
            if (action == Action::PRESS_EXTRA_BUTTON || action == Action::SELECT_ALL_AND_PRESS)
                control = FindChild(dialog, L"Button", name);
            else
                control = FindChild(dialog, L"Edit", nullptr);
        }
        sawControl = control != nullptr;
        // Imitates the notification a clicked button sends to its parent, with its id and handle.
        // It is posted so that the driver does not wait on a dialog that is closing.
        if (control && action != Action::CONFIRM) {
            PostMessageW(GetParent(control), WM_COMMAND,
                         MAKEWPARAM(GetDlgCtrlID(control), BN_CLICKED), (LPARAM)control);
        } else if (action == Action::CONFIRM && control) {
            // Sent, not posted: the call returns when the edit has taken the text, so the name is
            // in place before the IDOK posted next is handled.
            SendMessageW(control, WM_SETTEXT, 0, (LPARAM)name);
            PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        } else {
            // Also when a control is missing, so that the test cannot hang.
            PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        }
    }
    // A busy machine may take a while to fill the view: its items are waited for.
    static bool SelectAll(HWND dialog, int viewItems)
    {
        HWND view = nullptr;
        WaitUntil([&] {
            // Looked up again on each try, since the view may not exist yet when the waiting
            // begins.
            view = FindChild(dialog, WC_LISTVIEWW, nullptr);
            return view && SendMessageW(view, LVM_GETITEMCOUNT, 0, 0) >= viewItems;
        });
        LVITEMW item = {};
        item.stateMask = LVIS_SELECTED;
        item.state = LVIS_SELECTED;
        // Index -1 applies the state to the whole list at once. Passing a pointer works because
        // the driver's thread shares the dialog's process.
        return view && SendMessageW(view, LVM_SETITEMSTATE, (WPARAM)-1, (LPARAM)&item);
    }
    DWORD uiThread;
    Action action;
    const wchar_t *name;
    int viewItems;
    std::thread thread;
};

using FileDialogTest = WindowFixture;
} // namespace

TEST_F(FileDialogTest, SinkCollectsFileSystemPathsOnly)
{
    TempDir dir;
    ASSERT_TRUE(dir.WriteFile(L"a.txt", "a"));
    ASSERT_TRUE(dir.MakeDir(L"\uD3F4\uB354"));
    std::vector<std::wstring> paths;
    // The sink writes into the test's vector and starts with one reference, which the last line of
    // this test gives up.
    IFileDialogCb *sink = new IFileDialogCb(&paths, true);
    struct Case {
        const char *name;
        std::wstring parseName;
        int added;
        std::wstring path;
    } cases[] = {
        {"file", dir / L"a.txt", 1, dir / L"a.txt"},
        {"folder with a Korean name", dir / L"\uD3F4\uB354", 1, dir / L"\uD3F4\uB354"},
        {"no item", L"", 0, L""},
    };
    for (const Case &c : cases) {
        paths.clear();
        IShellItem *item = c.parseName.empty() ? nullptr : ItemOf(c.parseName);
        EXPECT_EQ(sink->AddItem(item), c.added) << c.name;
        if (c.added) {
            ASSERT_EQ(paths.size(), 1u) << c.name;
            EXPECT_EQ(_wcsicmp(paths[0].c_str(), c.path.c_str()), 0) << c.name;
        }
        if (item)
            item->Release();
    }
    IShellItem *file = ItemOf(dir / L"a.txt");
    IShellItemArray *array = nullptr;
    ASSERT_TRUE(
        SUCCEEDED(SHCreateShellItemArrayFromShellItem(file, IID_IShellItemArray, (void **)&array)));
    paths.clear();
    EXPECT_EQ(sink->AddItems(array), 1);
    // A null array adds nothing and leaves the path collected just before in place.
    EXPECT_EQ(sink->AddItems(nullptr), 0);
    EXPECT_EQ(paths.size(), 1u);
    array->Release();
    file->Release();

    void *events = nullptr;
    // Success raises the reference count from 1 to 2; the two Release calls below bring it to 1
    // and then 0.
    EXPECT_EQ(sink->QueryInterface(IID_IFileDialogControlEvents, &events), S_OK);
    // `events` still holds the pointer from the call before, so the null check that follows proves
    // that a refused interface clears the output.
    EXPECT_EQ(sink->QueryInterface(IID_IShellItem, &events), E_NOINTERFACE);
    EXPECT_EQ(events, nullptr);
    sink->Release(); // the reference QueryInterface added
    EXPECT_EQ(sink->Release(), 0u);
}

TEST_F(FileDialogTest, DialogRunsOverItsOwner)
{
    TempDir dir;
    ASSERT_TRUE(dir.MakeDir(L"start"));
    std::wstring start = dir / L"start";
    // The start folder is passed with the long-path prefix, while the results are compared with
    // the plain path, so the prefix must not show up in them.
    std::wstring prefixed = L"\\\\?\\" + start;
    TWin owner;
    ASSERT_TRUE(owner.CreateW(nullptr, L"owner", WS_POPUP));
    ASSERT_TRUE(dir.WriteFile(L"start\\a.txt", "a"));
    struct Case {
        const char *name;
        Action action;
        DWORD flags;
        const wchar_t *driverName;
        const wchar_t *extraButton;
        // Appended to the start folder to form the expected path; null marks a run that must
        // return false and leave no paths.
        const wchar_t *expected;
    } cases[] = {
        {"extra button takes the folder shown", Action::PRESS_EXTRA_BUTTON, FDLG_MULTI_SELECT,
         L"Select", L"Select", L""},
        {"confirmed file", Action::CONFIRM, 0, L"a.txt", nullptr, L"\\a.txt"},
        {"cancel collects nothing", Action::CANCEL, FDLG_MULTI_SELECT, nullptr, L"Select", nullptr},
    };
    for (const Case &c : cases) {
        // The leftover entry must vanish in each case, on success as well as on cancel.
        std::vector<std::wstring> paths = {L"stale"};
        bool result;
        {
            Driver driver(c.action, c.driverName);
            result = FileDialog(&owner, &paths, prefixed.c_str(), c.flags, L"title", c.extraButton);
            EXPECT_TRUE(driver.sawDialog) << c.name;
            EXPECT_EQ(driver.sawControl, c.action != Action::CANCEL) << c.name;
        }
        EXPECT_EQ(owner.modalCount, 0) << c.name;
        if (!c.expected) {
            EXPECT_FALSE(result) << c.name;
            EXPECT_TRUE(paths.empty()) << c.name;
            continue;
        }
        EXPECT_TRUE(result) << c.name;
        ASSERT_EQ(paths.size(), 1u) << c.name;
        EXPECT_EQ(_wcsicmp(paths[0].c_str(), (start + c.expected).c_str()), 0) << c.name;
    }
}

TEST_F(FileDialogTest, ExtraButtonTakesTheWholeSelectionOfTheView)
{
    TempDir dir;
    ASSERT_TRUE(dir.WriteFile(L"start\\a.txt", "a"));
    ASSERT_TRUE(dir.WriteFile(L"start\\b.txt", "b"));
    ASSERT_TRUE(dir.MakeDir(L"start\\sub"));
    std::wstring start = dir / L"start";
    TWin owner;
    ASSERT_TRUE(owner.CreateW(nullptr, L"owner", WS_POPUP));
    std::vector<std::wstring> paths;
    {
        // Three items are waited for, two files and one folder; selecting earlier could miss
        // entries the view has not listed yet.
        Driver driver(Action::SELECT_ALL_AND_PRESS, L"Select", 3);
        EXPECT_TRUE(
            FileDialog(&owner, &paths, start.c_str(), FDLG_MULTI_SELECT, nullptr, L"Select"));
        EXPECT_TRUE(driver.sawControl);
    }
    std::vector<std::wstring> expected = {start + L"\\a.txt", start + L"\\b.txt", start + L"\\sub"};
    // Both lists are lowered and then sorted, because neither the letter case nor the order in
    // which the selection is returned is part of the check.
    for (std::wstring &path : paths)
        CharLowerW(path.data());
    for (std::wstring &path : expected)
        CharLowerW(path.data());
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, expected) << "files and the folder together";
}

namespace {
using ClassicFileDialogTest = WindowFixture;

RECT RectIn(HWND window, HWND dialog)
{
    RECT r;
    GetWindowRect(window, &r);
    MapWindowPoints(nullptr, dialog, (POINT *)&r, 2);
    return r;
}

// Where the classic dialog's extra button is; the dialog is then cancelled.
struct ButtonPlace {
    bool found = false;
    bool belowCancel = false;
    bool insideDialog = false;
};

// Runs on a second thread and writes `place` without a lock, so the caller reads it after joining.
// Once a dialog is found it is cancelled whether or not the button turned up, which lets Exec
// return.
void NoteButtonPlaceAndCancel(DWORD uiThread, bool expectButton, ButtonPlace *place)
{
    HWND dialog = WaitForDialog(uiThread);
    if (!dialog)
        return;
    Sleep(300);
    HWND button = GetDlgItem(dialog, FDLG_EXTRA_BUTTON);
    // A busy machine may take a while to add it.
    for (int i = 0; i < 100 && expectButton && !button; i++) {
        Sleep(50);
        button = GetDlgItem(dialog, FDLG_EXTRA_BUTTON);
    }
    HWND cancel = GetDlgItem(dialog, IDCANCEL);
    if (button && cancel) {
        RECT b = RectIn(button, dialog), c = RectIn(cancel, dialog), client;
        GetClientRect(dialog, &client);
        place->found = true;
        // The button starts at or under the lower edge of Cancel and ends at exactly the same
        // right edge.
        place->belowCancel = b.top >= c.bottom && b.right == c.right;
        // A client rectangle starts at 0, so its bottom is the height available; a dialog that had
        // not grown would cut the new row off.
        place->insideDialog = b.bottom <= client.bottom;
    }
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
}
} // namespace

TEST_F(ClassicFileDialogTest, ExtraButtonSwitchesAndOkRecordsTheChoiceAndCtrl)
{
    TempDir dir;
    ASSERT_TRUE(dir.WriteFile(L"start\\a.txt", "a"));
    ASSERT_TRUE(dir.WriteFile(L"start\\b.txt", "b"));
    std::wstring start = dir / L"start";
    std::wstring prefixed = L"\\\\?\\" + start;
    TWin owner;
    ASSERT_TRUE(owner.CreateW(nullptr, L"owner", WS_POPUP));
    struct Case {
        const char *name;
        Action action;
        const wchar_t *driverName;
        DWORD flags;
        bool ctrl;
        TFileDlgSub::Result result;
        // File names expected under the start folder; an empty list means that `paths` must end up
        // empty, the leftover entry included.
        std::vector<std::wstring> names;
    } cases[] = {
        {"extra button",
         Action::PRESS_EXTRA_BUTTON,
         L"To folders",
         FDLG_MULTI_SELECT,
         false,
         TFileDlgSub::SWITCHED,
         {}},
        {"one file", Action::CONFIRM, L"a.txt", 0, false, TFileDlgSub::CHOSEN, {L"a.txt"}},
        {"one file with Ctrl", Action::CONFIRM, L"b.txt", 0, true, TFileDlgSub::CHOSEN, {L"b.txt"}},
        {"two files",
         Action::CONFIRM,
         L"\"a.txt\" \"b.txt\"",
         FDLG_MULTI_SELECT,
         false,
         TFileDlgSub::CHOSEN,
         {L"a.txt", L"b.txt"}},
        {"cancel", Action::CANCEL, nullptr, FDLG_MULTI_SELECT, false, TFileDlgSub::CANCELLED, {}},
    };
    for (const Case &c : cases) {
        BYTE keys[256];
        GetKeyboardState(keys);
        // The high bit, 0x80, marks a key as held down. The table belongs to the calling thread,
        // which is also the one that runs the dialog, so it is set before Exec.
        keys[VK_CONTROL] = c.ctrl ? 0x80 : 0;
        SetKeyboardState(keys);
        TFileDlgSub dialog(&owner, L"To folders");
        std::vector<std::wstring> paths = {L"stale"};
        TFileDlgSub::Result result;
        {
            Driver driver(c.action, c.driverName);
            // The two-file case types both names in quotes, the form in which the classic dialog
            // accepts several names in one field.
            result = dialog.Exec(&paths, prefixed.c_str(), c.flags, L"title");
            EXPECT_TRUE(driver.sawDialog) << c.name;
            EXPECT_EQ(driver.sawControl, c.action != Action::CANCEL) << c.name;
        }
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(dialog.CtrlAtOk(), c.ctrl) << c.name;
        EXPECT_EQ(owner.modalCount, 0) << c.name;
        EXPECT_EQ(dialog.hWnd, nullptr) << c.name << ": detached once the dialog is gone";
        std::vector<std::wstring> expected;
        for (const std::wstring &name : c.names)
            expected.push_back(start + L"\\" + name);
        for (std::wstring &path : paths)
            CharLowerW(path.data());
        for (std::wstring &path : expected)
            CharLowerW(path.data());
        EXPECT_EQ(paths, expected) << c.name;
    }
    // Leaves Ctrl released in this thread's key table for the tests that run after this one.
    BYTE keys[256];
    GetKeyboardState(keys);
    keys[VK_CONTROL] = 0;
    SetKeyboardState(keys);
}

TEST_F(ClassicFileDialogTest, ExtraButtonTakesANewRowBelowCancel)
{
    TempDir dir;
    TWin owner;
    ASSERT_TRUE(owner.CreateW(nullptr, L"owner", WS_POPUP));
    // Taken here because inside the lambda the call would return the second thread's own id.
    const DWORD uiThread = GetCurrentThreadId();
    ButtonPlace place;
    std::thread looker([uiThread, &place] { NoteButtonPlaceAndCancel(uiThread, true, &place); });
    std::vector<std::wstring> paths;
    TFileDlgSub dialog(&owner, L"To select Directory ...");
    EXPECT_EQ(dialog.Exec(&paths, dir.Path().c_str(), 0, nullptr), TFileDlgSub::CANCELLED);
    // The join makes the looker's writes to `place` visible here and ensures they are complete.
    looker.join();
    ASSERT_TRUE(place.found);
    EXPECT_TRUE(place.belowCancel);
    EXPECT_TRUE(place.insideDialog) << "the dialog grew by the button's row";

    // The counterpart without a button text: `found` has to stay false, although the dialog and
    // its Cancel button are there.
    ButtonPlace none;
    std::thread canceller([uiThread, &none] { NoteButtonPlaceAndCancel(uiThread, false, &none); });
    TFileDlgSub plain(&owner);
    EXPECT_EQ(plain.Exec(&paths, dir.Path().c_str(), 0, nullptr), TFileDlgSub::CANCELLED);
    canceller.join();
    EXPECT_FALSE(none.found) << "no text, no button";
}
