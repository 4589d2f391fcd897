// TWin and TApp: binding handles to objects through the window table, the
// delivery of messages to handlers and their results, creation failures, the
// wrappers, the nested loops, tooltips and placement.
#include "WindowFixture.h"

#include <commctrl.h>

#include <string>
#include <thread>

namespace {
// A window that notes which handler saw the last message and answers with a
// result chosen by the test.
class Recorder : public TWin {
public:
    std::string handler;
    UINT msg = 0;
    WPARAM first = 0;
    LPARAM second = 0;
    LRESULT answer = 0;
    int userMessages = 0;
    int waitTimers = 0;
    // These three start at the opposite of what the binding test expects, so a handler that did
    // not run makes the test fail instead of passing by accident.
    bool sawSelfFiled = false;
    bool ncDestroyFiled = true;
    HWND ncDestroyHandle = (HWND)1;

    BOOL EvCreate(LPARAM) override
    {
        // Searching by hWnd from inside the handler needs both the member and the table entry to
        // be in place, so true proves that binding came before this call.
        sawSelfFiled = TApp::GetApp()->hashTbl.Search(hWnd) == this;
        return TRUE;
    }
    BOOL EvNcDestroy() override
    {
        ncDestroyHandle = hWnd;
        // The search uses savedHandle because hWnd is expected to be null by now. An empty table
        // settles the question without a search.
        ncDestroyFiled = TApp::GetApp()->hashTbl.Count() != 0 &&
                         TApp::GetApp()->hashTbl.Search(savedHandle) == this;
        return TRUE;
    }
    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM control) override
    {
        // Packs the two halves back in the order of WM_COMMAND's wParam, id in the low word, so a
        // test can compare with the value it sent.
        return Note("command", WM_COMMAND, MAKEWPARAM(id, notifyCode), control);
    }
    BOOL EvNotify(UINT ctlId, NMHDR *header) override
    {
        // The code is unsigned, so -12 is widened as 4294967284 in a 64-bit LPARAM and not as a
        // negative number. The test's expected value is cast the same way.
        Note("notify", WM_NOTIFY, ctlId, header->code);
        return (BOOL)answer;
    }
    BOOL EvTimer(WPARAM timerId, TIMERPROC) override
    {
        waitTimers += timerId == WAIT_TIMER_ID;
        return TRUE;
    }
    BOOL EvUserMsg(UINT m, WPARAM w, LPARAM l, LRESULT *result) override
    {
        userMessages++;
        *result = answer;
        return Note("user", m, w, l);
    }
    BOOL EvAppMsg(UINT m, WPARAM w, LPARAM l, LRESULT *result) override
    {
        *result = answer;
        return Note("app", m, w, l);
    }
    BOOL EvOtherMsg(UINT m, WPARAM w, LPARAM l, LRESULT *result) override
    {
        // FALSE leaves the message to default processing. Claiming all of them would swallow the
        // system's own traffic, such as the text messages that another test relies on.
        if (m != testOtherMessage)
            return FALSE;
        *result = answer;
        return Note("other", m, w, l);
    }
    // The chosen answer goes out through the brush, which is expected to become the message's
    // result; the return value merely says that the message was handled.
    BOOL EvCtlColor(UINT m, HDC dc, HWND, HBRUSH *brush) override
    {
        *brush = (HBRUSH)answer;
        return Note("ctlcolor", m, (WPARAM)dc, 0);
    }

    bool CreateHidden()
    {
        bool made = CreateW(nullptr, L"recorder", WS_POPUP);
        // Set once CreateW has returned, so handlers that run during creation still see null here.
        // It outlives hWnd, which is cleared on destruction.
        savedHandle = hWnd;
        return made;
    }
    // A message number no system part sends to a hidden window by itself.
    static constexpr UINT testOtherMessage = 0x03FE;

private:
    HWND savedHandle = nullptr;

    // Overwrites the previous record, so a test sees the last noted message. The TRUE is passed on
    // by most callers as "handled".
    BOOL Note(const char *name, UINT m, WPARAM w, LPARAM l)
    {
        handler = name;
        msg = m;
        first = w;
        second = l;
        return TRUE;
    }
};

using WindowBinding = WindowFixture;
using WindowDispatch = WindowFixture;
using WindowLoops = WindowFixture;
using WindowCalls = WindowFixture;
} // namespace

TEST(WindowTable, HashIdIsLowHalfOfHandleTimesConstant)
{
    // Multiplying by 1 gives the constant itself, and 0x100000001 has the low half 1, so it must
    // give the same id. Two handles that differ in the high half alone therefore share an id.
    struct Case {
        uintptr_t handle;
        unsigned id;
    } cases[] = {
        {0, 0},
        {1, 0xF3F77D13u},
        {0x12345678, 0x3DE302E8u},
        {0x100000001ull, 0xF3F77D13u}, // the high half does not count
    };
    for (const Case &c : cases)
        EXPECT_EQ(TWinHashTbl::MakeHashId((HWND)c.handle), c.id) << std::hex << c.handle;
}

TEST_F(WindowBinding, CreatedWindowIsFiledUnderItsHandleUntilDestroyed)
{
    Recorder first, second;
    ASSERT_TRUE(first.CreateHidden());
    ASSERT_TRUE(second.CreateHidden());
    EXPECT_TRUE(first.sawSelfFiled) << "the create handler runs after binding";
    EXPECT_EQ(app.hashTbl.Count(), 2);
    EXPECT_EQ(app.hashTbl.Search(first.hWnd), &first);
    EXPECT_EQ(app.hashTbl.Search(second.hWnd), &second);
    EXPECT_EQ(app.preWnd, nullptr);
    EXPECT_NE(first.serial, second.serial);
    EXPECT_NE(first.orgRect.left, RECT_NOT_SET) << "initial rectangle recorded at creation";

    // Copied first because Destroy clears hWnd, and the old value is needed to show that the table
    // no longer finds it.
    HWND handle = first.hWnd;
    EXPECT_TRUE(first.Destroy());
    EXPECT_EQ(first.hWnd, nullptr);
    EXPECT_EQ(first.ncDestroyHandle, nullptr) << "handle forgotten before the handler";
    EXPECT_FALSE(first.ncDestroyFiled) << "unfiled before the handler";
    EXPECT_EQ(app.hashTbl.Search(handle), nullptr);
    // The second window stays filed, so removing one entry must not disturb the other.
    EXPECT_EQ(app.hashTbl.Count(), 1);
}

TEST_F(WindowBinding, CreationRefusalsAndFailures)
{
    Recorder win;
    ASSERT_TRUE(win.CreateHidden());
    HWND handle = win.hWnd;
    // A refused call must leave the existing window, its table entry and the pending pointer as
    // they were. Otherwise the object would lose track of a window it still owns.
    EXPECT_FALSE(win.CreateW(nullptr, L"again", WS_POPUP)) << "second creation";
    EXPECT_EQ(win.hWnd, handle);
    EXPECT_EQ(app.hashTbl.Count(), 1);
    EXPECT_EQ(app.preWnd, nullptr);

    Recorder orphan;
    // With an unregistered class no window comes into being and no message arrives to complete the
    // binding, so CreateW has to clear the pending object itself.
    EXPECT_FALSE(orphan.CreateW(L"no_such_class_here", L"x", WS_POPUP));
    EXPECT_EQ(orphan.hWnd, nullptr);
    EXPECT_EQ(app.preWnd, nullptr) << "a failed creation leaves nothing pending";
    EXPECT_EQ(app.hashTbl.Count(), 1);

    // A system class never calls the shared procedure; the object must not
    // stay pending and capture the next window.
    TWin button;
    ASSERT_TRUE(button.CreateW(L"BUTTON", L"b", WS_POPUP));
    EXPECT_EQ(app.preWnd, nullptr);
    Recorder next;
    ASSERT_TRUE(next.CreateHidden());
    EXPECT_EQ(app.hashTbl.Search(next.hWnd), &next);
}

TEST_F(WindowBinding, PresetRectangleIsTheCreationRectangle)
{
    Recorder win;
    // Set before creation. The edges 40 to 240 and 50 to 170 give a width of 200 and a height of
    // 120, which the checks below expect.
    win.rect = {40, 50, 240, 170};
    ASSERT_TRUE(win.CreateHidden());
    RECT placed;
    ASSERT_TRUE(win.GetWindowRect(&placed));
    EXPECT_EQ(placed.left, 40);
    EXPECT_EQ(placed.top, 50);
    EXPECT_EQ(placed.right - placed.left, 200);
    EXPECT_EQ(placed.bottom - placed.top, 120);
    EXPECT_TRUE(EqualRect(&win.orgRect, &placed));
}

TEST_F(WindowBinding, DeletingTheObjectTakesItsWindowAlong)
{
    Recorder *win = new Recorder;
    ASSERT_TRUE(win->CreateHidden());
    // Kept apart because the object, and hWnd with it, is gone after the delete.
    HWND handle = win->hWnd;
    delete win;
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_EQ(app.hashTbl.Count(), 0);
    // Messages to an unfiled handle reach the system's default procedure.
    EXPECT_EQ(TApp::WinProc(handle, WM_USER, 0, 0), 0);
}

TEST_F(WindowBinding, MainWindowDestroyPostsQuitWithExitCode)
{
    Recorder *win = new Recorder;
    ASSERT_TRUE(win->CreateHidden());
    app.mainWnd = win; // deleted by the application object
    // Set before Destroy, because the exit code is taken while the window goes away and ends up in
    // the quit message's wParam.
    app.result = 7;
    win->Destroy();
    MSG msg;
    // The filter looks at WM_QUIT alone, and PM_REMOVE takes it off this thread's queue, where it
    // could otherwise end the message loop of a later test.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 7u);
}

namespace {
// Runs the whole application: its main window closes itself once the loop
// is running.
class ClosingApp : public TApp {
public:
    ClosingApp() : TApp(GetModuleHandleW(nullptr), commandLine, SW_HIDE) {}
    bool InitWindow() override
    {
        mainWnd = new Recorder;
        result = 3;
        // The close request is posted, not sent, so it waits in the queue until the loop runs.
        // Recorder does not handle it, and the default treatment of WM_CLOSE destroys the window.
        // If creation fails, nothing is posted and the start is reported as failed.
        return mainWnd->CreateW(nullptr, L"main", WS_POPUP) && mainWnd->PostMessageW(WM_CLOSE);
    }
    void Exit() override { exited = true; }
    bool exited = false;

private:
    static inline wchar_t commandLine[] = L"";
};

class FailingApp : public TApp {
public:
    FailingApp() : TApp(GetModuleHandleW(nullptr), commandLine, SW_HIDE) {}
    // Refuses without making a window, so Run has to return -1 instead of entering a loop that
    // nothing would end.
    bool InitWindow() override { return false; }

private:
    static inline wchar_t commandLine[] = L"";
};
} // namespace

TEST(WindowApp, RunEndsWithTheQuitCodeOfTheMainWindow)
{
    ClosingApp app;
    EXPECT_EQ(TApp::GetApp(), &app);
    EXPECT_EQ(app.Run(), 3);
    EXPECT_TRUE(app.exited);
}

TEST(WindowApp, RunFailsWhenTheMainWindowCannotBeMade)
{
    FailingApp app;
    EXPECT_EQ(app.Run(), -1);
}

TEST(WindowApp, ClassNameCarriesTheProcessId)
{
    FailingApp app;
    std::wstring expected = L"tapp_" + std::to_wstring(GetCurrentProcessId());
    EXPECT_EQ(std::wstring(app.defaultClass), expected);
    // Copying character by character narrows the name correctly because it holds nothing but ASCII
    // letters, an underscore and digits.
    EXPECT_EQ(std::string(app.defaultClassA), std::string(expected.begin(), expected.end()));
}

TEST_F(WindowDispatch, MessagesReachTheirHandlersWithTheirResults)
{
    Recorder win;
    ASSERT_TRUE(win.CreateHidden());
    // The system hands out registered numbers from 0xC000 to 0xFFFF, above the WM_APP range, yet
    // the table below expects them in the user handler.
    UINT registered = RegisterWindowMessageW(L"tx_window_test_message");
    NMHDR header = {win.hWnd, 55, (UINT)-12};
    // Here answer is what the handler is told to give and result is what the sender must receive.
    // They differ for the command case: the handler is set to 9, but a handled command returns 0.
    struct Case {
        const char *name;
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
        LRESULT answer;
        const char *handler;
        WPARAM first;
        LPARAM second;
        LRESULT result;
    } cases[] = {
        {"command", WM_COMMAND, MAKEWPARAM(101, BN_CLICKED), 0x1234, 9, "command",
         MAKEWPARAM(101, BN_CLICKED), 0x1234, 0},
        {"notify returns its value", WM_NOTIFY, 55, (LPARAM)&header, 0x20, "notify", 55,
         (LPARAM)(UINT)-12, 0x20},
        {"first user message", WM_USER, 1, 2, 77, "user", 1, 2, 77},
        {"last user message", 0x7FFF, 3, 4, 78, "user", 3, 4, 78},
        {"registered message", registered, 5, 6, 79, "user", 5, 6, 79},
        {"first app message", WM_APP, 7, 8, 88, "app", 7, 8, 88},
        {"last app message", 0xBFFF, 9, 10, 89, "app", 9, 10, 89},
        {"other message", Recorder::testOtherMessage, 11, 12, 55, "other", 11, 12, 55},
        {"control colour returns the brush", WM_CTLCOLORSTATIC, 0x40, 0, 0x5150, "ctlcolor", 0x40,
         0, 0x5150},
    };
    for (const Case &c : cases) {
        // Cleared so that the name left by the previous case cannot pass for a delivery that did
        // not happen.
        win.handler.clear();
        win.answer = c.answer;
        LRESULT result = SendMessageW(win.hWnd, c.msg, c.wParam, c.lParam);
        EXPECT_EQ(win.handler, c.handler) << c.name;
        EXPECT_EQ(win.msg, c.msg) << c.name;
        EXPECT_EQ(win.first, c.first) << c.name;
        EXPECT_EQ(win.second, c.second) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
    }
}

TEST_F(WindowDispatch, DefaultHandlersAnswerSessionQuestionsAndPassTheRestOn)
{
    Recorder win;
    ASSERT_TRUE(win.CreateHidden());
    // Covers 100 to 300 across and 100 to 200 down in screen coordinates, so the hit test point
    // (150, 150) lies inside. A plain popup has no frame, which makes that point client area.
    ASSERT_TRUE(win.MoveWindow(100, 100, 200, 100));
    struct Case {
        const char *name;
        UINT msg;
        LPARAM lParam;
        LRESULT result;
    } cases[] = {
        {"end of session allowed", WM_QUERYENDSESSION, 0, TRUE},
        {"restore allowed", WM_QUERYOPEN, 0, TRUE},
        {"power request granted", WM_POWERBROADCAST, 0, TRUE},
        // Unhandled: the system's procedure finds the point in the client area.
        {"hit test", WM_NCHITTEST, MAKELPARAM(150, 150), HTCLIENT},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SendMessageW(win.hWnd, c.msg, 0, c.lParam), c.result) << c.name;

    ASSERT_TRUE(win.SetWindowTextW(L"title"));
    wchar_t text[16] = L"";
    EXPECT_EQ(win.GetWindowTextW(text, 16), 5) << "unhandled text messages reach DefProc";
    EXPECT_STREQ(text, L"title");
}

TEST_F(WindowDispatch, LoopMessagesGoToTheNearestFiledAncestor)
{
    Recorder win;
    ASSERT_TRUE(win.CreateHidden());
    // Made directly through the system, so no object is filed for it and the search has to climb
    // to its parent.
    HWND child = CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 10, 10, win.hWnd, nullptr,
                                 nullptr, nullptr);
    // This one has an object, but its system class does not call the shared procedure, so nothing
    // is filed under its handle. It has no parent to climb to either.
    TWin unfiled;
    ASSERT_TRUE(unfiled.CreateW(L"STATIC", L"", WS_POPUP));
    // FVIRTKEY without modifier flags means the bare F5 key, and 500 is the command id the window
    // should receive.
    ACCEL accel = {FVIRTKEY, VK_F5, 500};
    win.hAccel = CreateAcceleratorTableW(&accel, 1);
    ASSERT_NE(win.hAccel, nullptr);
    struct Case {
        const char *name;
        HWND target;
        UINT key;
        bool consumed;
    } cases[] = {
        {"accelerator at the window", win.hWnd, VK_F5, true},
        {"accelerator at its child", child, VK_F5, true},
        {"key without accelerator", win.hWnd, VK_F6, false},
        {"window without object", unfiled.hWnd, VK_F5, false},
    };
    for (const Case &c : cases) {
        win.handler.clear();
        MSG msg = {};
        msg.hwnd = c.target;
        msg.message = WM_KEYDOWN;
        msg.wParam = c.key;
        // Called directly with a hand-made message, so no queue is involved. Translating an
        // accelerator sends WM_COMMAND before returning, which is why the handler can be checked
        // on the next line.
        EXPECT_EQ(app.PreProcMsg(&msg), c.consumed) << c.name;
        EXPECT_EQ(win.handler, c.consumed ? "command" : "") << c.name;
        if (c.consumed) {
            // The high word of wParam is 1 for a command that comes from an accelerator.
            EXPECT_EQ(win.first, MAKEWPARAM(500, 1)) << c.name << ": command from an accelerator";
        }
    }
    // The test made the table, so it destroys it, then clears the member so that the object does
    // not keep a dead handle.
    DestroyAcceleratorTable(win.hAccel);
    win.hAccel = nullptr;
}

TEST_F(WindowLoops, PumpOneDeliversOnePostedMessage)
{
    Recorder win;
    ASSERT_TRUE(win.CreateHidden());
    // Two different numbers are posted so that the checks can see both the order and that one call
    // takes one message.
    ASSERT_TRUE(win.PostMessageW(WM_USER + 1, 10, 20));
    ASSERT_TRUE(win.PostMessageW(WM_USER + 2, 30, 40));
    EXPECT_TRUE(win.PumpOne());
    EXPECT_EQ(win.userMessages, 1);
    EXPECT_EQ(win.msg, WM_USER + 1u);
    EXPECT_TRUE(win.PumpOne());
    EXPECT_EQ(win.msg, WM_USER + 2u);
    // An empty queue must give FALSE at once; waiting for a message here would hang the test.
    EXPECT_FALSE(win.PumpOne()) << "nothing left";

    PostQuitMessage(4);
    EXPECT_FALSE(win.PumpOne());
    MSG msg;
    // PumpOne must not swallow the quit message, or an outer loop would not learn that the program
    // is ending. Taking it here also clears the queue for later tests.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "quit kept";
    EXPECT_EQ(msg.wParam, 4u);
}

TEST_F(WindowLoops, WaitPumpingKeepsTheWindowAnsweringUntilItsOwnTimer)
{
    Recorder win, other;
    ASSERT_TRUE(win.CreateHidden());
    ASSERT_TRUE(other.CreateHidden());
    win.answer = 61;
    // The other window's timer of the same id must not end this window's wait.
    ASSERT_TRUE(other.SetTimer(TWin::WAIT_TIMER_ID, 30));
    // The first of the two user messages counted below; the second is sent by the thread.
    ASSERT_TRUE(win.PostMessageW(WM_USER, 1, 0));

    LRESULT fromThread = 0;
    // SendMessageW blocks this thread until the window's own thread handles the message, so it
    // returns just if the wait keeps processing messages. For the same reason the join has to come
    // after the wait: joining first would block both threads.
    std::thread sender([&] { fromThread = SendMessageW(win.hWnd, WM_USER, 2, 0); });
    DWORD start = GetTickCount();
    EXPECT_TRUE(win.WaitPumping(400));
    DWORD elapsed = GetTickCount() - start;
    sender.join();

    // Allows 50 ms less than the 400 asked for, since GetTickCount advances in coarse steps.
    EXPECT_GE(elapsed, 350u);
    EXPECT_EQ(fromThread, 61) << "a message sent from another thread was answered";
    EXPECT_EQ(win.userMessages, 2);
    // A 30 ms timer could fire about 13 times in 400 ms. Asking for 2 leaves room for a slow
    // machine and still shows repeated delivery.
    EXPECT_GE(other.waitTimers, 2) << "the other window's timers were dispatched";
    EXPECT_EQ(win.waitTimers, 0) << "the wait's own timer is not dispatched";
    // KillTimer fails for a timer that does not exist, so FALSE proves that the wait removed its
    // own.
    EXPECT_FALSE(KillTimer(win.hWnd, TWin::WAIT_TIMER_ID)) << "timer removed";
}

namespace {
// Tries a second wait from inside the first one.
class NestedWaiter : public Recorder {
public:
    // Starts true so that the test passes only if the inner call ran and was refused.
    bool nestedResult = true;
    BOOL EvUserMsg(UINT, WPARAM, LPARAM, LRESULT *) override
    {
        // Reached while the outer WaitPumping is dispatching. Both waits would use the same timer
        // id on the same window, so an inner one would disturb the timer of the outer.
        nestedResult = WaitPumping(50);
        return TRUE;
    }
};
} // namespace

TEST_F(WindowLoops, WaitPumpingRefusals)
{
    NestedWaiter win;
    EXPECT_FALSE(win.WaitPumping(50)) << "no window yet";
    ASSERT_TRUE(win.CreateHidden());
    EXPECT_FALSE(win.WaitPumping(0));

    // Stays in the queue until the wait below pumps it, which places the nested call inside that
    // wait.
    ASSERT_TRUE(win.PostMessageW(WM_USER));
    EXPECT_TRUE(win.WaitPumping(200));
    EXPECT_FALSE(win.nestedResult) << "a wait inside a wait";

    PostQuitMessage(9);
    // The 5000 ms are an upper limit for a failing run; the pending quit message should end the
    // wait long before.
    EXPECT_FALSE(win.WaitPumping(5000)) << "the quit message ends the wait";
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "quit kept";
    EXPECT_EQ(msg.wParam, 9u);
    // Shows that neither the refused inner wait nor the one cut short by the quit message left the
    // object marked as waiting. The quit message had to be removed first, or it would end this
    // wait too.
    EXPECT_TRUE(win.WaitPumping(20)) << "the object may wait again";
}

namespace {
// Destroys its window from a handler that WaitPumping itself dispatches. The object lives on the
// test's stack, so the wait can still read its members afterwards and notice that hWnd is null.
class SelfDestroyer : public Recorder {
public:
    BOOL EvUserMsg(UINT, WPARAM, LPARAM, LRESULT *) override
    {
        Destroy();
        return TRUE;
    }
};
} // namespace

TEST_F(WindowLoops, WaitPumpingEndsWhenTheWindowGoesAway)
{
    SelfDestroyer win;
    ASSERT_TRUE(win.CreateHidden());
    ASSERT_TRUE(win.PostMessageW(WM_USER));
    EXPECT_FALSE(win.WaitPumping(5000));
    EXPECT_EQ(win.hWnd, nullptr);
}

TEST_F(WindowCalls, WrappersDoNothingBeforeTheWindowExists)
{
    // No window is created here, so hWnd is null throughout and each wrapper has to return its own
    // failure value.
    TWin win;
    char narrow[8] = "keep";
    RECT r;
    EXPECT_EQ(win.GetWindowTextU8(narrow, 8), 0);
    EXPECT_EQ(win.GetDlgItemTextW(1, nullptr, 0), 0u);
    EXPECT_FALSE(win.SetWindowTextW(L"x"));
    EXPECT_EQ(win.SendMessageW(WM_USER), 0);
    EXPECT_FALSE(win.PostMessageW(WM_USER));
    EXPECT_FALSE(win.GetClientRect(&r));
    EXPECT_EQ(win.GetDlgItem(1), nullptr);
    EXPECT_EQ(win.SetTimer(1, 10), 0u);
    // Has to return without opening a box, since nobody would close one and the test would hang.
    EXPECT_EQ(win.MessageBoxW(L"never shown"), 0);
    EXPECT_FALSE(win.CreateTip(L"tip"));
    EXPECT_FALSE(win.CenterOnScreen());
}

TEST_F(WindowCalls, TextsInThreeEncodings)
{
    Recorder win;
    ASSERT_TRUE(win.CreateHidden());
    // "한글" in UTF-8: two characters of three bytes each.
    const char *korean = "\xED\x95\x9C\xEA\xB8\x80";
    ASSERT_TRUE(win.SetWindowTextU8(korean));
    wchar_t wide[8] = L"";
    EXPECT_EQ(win.GetWindowTextW(wide, 8), 2);
    EXPECT_STREQ(wide, L"\uD55C\uAE00");
    EXPECT_EQ(win.GetWindowTextLengthW(), 2);
    // The size counts the terminator. With 5 there is room for 4 bytes of text: the first
    // character takes 3, the second would need 6 in total, so it is dropped whole. With 1 just the
    // terminator fits.
    struct Case {
        int size;
        const char *expected;
    } cases[] = {
        {16, korean},
        {5, "\xED\x95\x9C"}, // room for one character only: never half of one
        {1, ""},
    };
    for (const Case &c : cases) {
        // Filled beforehand so that a call that writes nothing, above all at size 1, is noticed.
        char out[16] = "garbage";
        win.GetWindowTextU8(out, c.size);
        EXPECT_STREQ(out, c.expected) << "size " << c.size;
    }
    ASSERT_TRUE(win.SetWindowTextA("plain"));
    char ansi[8] = "";
    EXPECT_EQ(win.GetWindowTextA(ansi, 8), 5);
    EXPECT_STREQ(ansi, "plain");
}

TEST_F(WindowCalls, DialogItemNumbersThroughTheItemText)
{
    Recorder win;
    ASSERT_TRUE(win.CreateHidden());
    HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD, 0, 0, 100, 20, win.hWnd, (HMENU)100,
                                nullptr, nullptr);
    ASSERT_NE(edit, nullptr);
    // Values out of range are held at the limit: 18446744073709551615 read as signed gives
    // INT64_MAX and still counts as a success. An unsignedValue of 0 means that the unsigned
    // reading is not checked for that text.
    struct Case {
        const char *text;
        int64_t signedValue;
        uint64_t unsignedValue;
        BOOL ok;
    } cases[] = {
        {"-9223372036854775808", INT64_MIN, 0, TRUE},
        {"18446744073709551615", INT64_MAX, UINT64_MAX, TRUE},
        {"42", 42, 42, TRUE},
        {"none", 0, 0, FALSE},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(win.SetDlgItemTextA(100, c.text));
        // Set to the opposite of the expected flag, so a call that forgets to write it fails the
        // check.
        BOOL ok = !c.ok;
        EXPECT_EQ(win.GetDlgItemInt64(100, &ok), c.signedValue) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
        if (c.unsignedValue) {
            EXPECT_EQ(win.GetDlgItemUInt64(100, &ok), c.unsignedValue) << c.text;
        }
    }
    char text[32] = "";
    // The extreme values are written as numbers and read back as text, where a sign error or a
    // narrowing to 32 bits would show.
    ASSERT_TRUE(win.SetDlgItemInt64(100, INT64_MIN));
    win.GetDlgItemTextA(100, text, 32);
    EXPECT_STREQ(text, "-9223372036854775808");
    ASSERT_TRUE(win.SetDlgItemUInt64(100, UINT64_MAX));
    win.GetDlgItemTextU8(100, text, 32);
    EXPECT_STREQ(text, "18446744073709551615");
}

TEST_F(WindowCalls, DialogItemStringAtAnyLength)
{
    Recorder win;
    EXPECT_EQ(win.GetDlgItemString(100), L"") << "before the window exists";
    ASSERT_TRUE(win.CreateHidden());
    HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | ES_AUTOHSCROLL, 0, 0, 100, 20, win.hWnd,
                                (HMENU)100, nullptr, nullptr);
    ASSERT_NE(edit, nullptr);
    SendMessageW(edit, EM_LIMITTEXT, 0, 0);
    // Longer than any path buffer, so a fixed-size read would cut it.
    std::wstring longText(40000, L'x');
    // Brings the length to 40002. Two characters outside ASCII at the very end reveal a read that
    // stops short as well as one that loses wide characters.
    longText += L"\uD55C\uAE00";
    const std::wstring cases[] = {L"", L"C:\\Program Files\\Tarvonex", longText};
    for (const std::wstring &text : cases) {
        ASSERT_TRUE(win.SetDlgItemTextW(100, text.c_str()));
        EXPECT_EQ(win.GetDlgItemString(100), text) << "length " << text.size();
    }
    EXPECT_EQ(win.GetDlgItemString(101), L"") << "no such item";
    EXPECT_EQ(WindowString(nullptr), L"");
}

namespace {
// Notes its modal-child count whenever another thread asks.
class CountReporter : public Recorder {
public:
    // The value -1 stands for "not asked", which keeps it apart from a real count of 0.
    int countSeen = -1;
    BOOL EvUserMsg(UINT, WPARAM, LPARAM, LRESULT *) override
    {
        // A message sent from another thread is handled on the window's own thread, so the count
        // is read there and needs no lock.
        countSeen = modalCount;
        return TRUE;
    }
};

struct TextSearch {
    const wchar_t *text;
    bool found;
};

// Returning FALSE ends the enumeration, so it stops at the first match. The caller's TextSearch
// carries the result out and must stay alive for the whole enumeration.
BOOL CALLBACK MatchText(HWND hwnd, LPARAM param)
{
    TextSearch *search = (TextSearch *)param;
    wchar_t text[64] = L"";
    // Reading the text of another thread's window in the same process sends it a message, so the
    // thread showing the box must be running its loop.
    GetWindowTextW(hwnd, text, 64);
    search->found = search->found || wcscmp(text, search->text) == 0;
    return !search->found;
}
} // namespace

TEST_F(WindowCalls, MessageBoxesCountAsModalChildren)
{
    CountReporter win;
    ASSERT_TRUE(win.CreateHidden());
    struct Case {
        const char *name;
        // A plain function pointer is enough because the lambdas below capture nothing; the window
        // is passed in as an argument.
        int (*show)(TWin &);
        const wchar_t *text;
    } cases[] = {
        {"wide", [](TWin &w) { return w.MessageBoxW(L"wide text", L"t", MB_OKCANCEL); },
         L"wide text"},
        {"utf8", [](TWin &w) { return w.MessageBoxU8("\xED\x95\x9C", "t", MB_OKCANCEL); },
         L"\uD55C"},
        {"ansi", [](TWin &w) { return w.MessageBoxA("plain", "t", MB_OKCANCEL); }, L"plain"},
    };
    for (const Case &c : cases) {
        win.countSeen = -1;
        bool textShown = false;
        // Taken before the thread starts: inside the lambda the same call would return the
        // closer's own id, and the search for the box would look at the wrong thread.
        DWORD uiThread = GetCurrentThreadId();
        // The call that shows the box does not return until it is closed, so another thread has to
        // find, inspect and dismiss it.
        std::thread closer([&] {
            HWND box = WaitForDialog(uiThread);
            if (!box)
                return;
            // Answered only once the box runs its loop, so its texts are set.
            SendMessageW(win.hWnd, WM_USER, 0, 0);
            TextSearch search = {c.text, false};
            EnumChildWindows(box, MatchText, (LPARAM)&search);
            textShown = search.found;
            // IDCANCEL is a valid answer because the boxes are opened with MB_OKCANCEL, and it is
            // the value the show call must return.
            PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
        });
        int answer = c.show(win);
        // The join comes before the checks because the closer writes textShown; after it, that
        // value is complete and can be read without a race.
        closer.join();
        EXPECT_EQ(answer, IDCANCEL) << c.name;
        EXPECT_TRUE(textShown) << c.name;
        EXPECT_EQ(win.countSeen, 1) << c.name << ": raised while open";
        EXPECT_EQ(win.modalCount, 0) << c.name << ": lowered afterwards";
    }
}

TEST_F(WindowCalls, ForceForegroundRestoresTheLockTimeout)
{
    Recorder back, front;
    ASSERT_TRUE(back.CreateW(nullptr, L"back", WS_POPUP | WS_VISIBLE));
    ASSERT_TRUE(front.CreateW(nullptr, L"front", WS_POPUP | WS_VISIBLE));
    DWORD timeoutBefore = 0;
    SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeoutBefore, 0);
    // Other test processes share the desktop and may take the foreground
    // between the call and the check; a few tries tell that from a failure.
    for (Recorder *win : {&back, &front}) {
        bool inFront = false;
        for (int attempt = 0; attempt < 5 && !inFront; attempt++) {
            // The call itself must succeed on every try; just the check of who is in front gets
            // repeated.
            EXPECT_TRUE(win->SetForceForeground());
            inFront = GetForegroundWindow() == win->hWnd;
        }
        EXPECT_TRUE(inFront);
    }
    DWORD timeoutAfter = 0;
    SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeoutAfter, 0);
    // The lock timeout is a setting of the whole session, so a call that changed it and did not
    // put it back would affect other programs too.
    EXPECT_EQ(timeoutAfter, timeoutBefore);
}

TEST_F(WindowCalls, MoveWindowInScreenKeepsTheWindowOnTheVirtualScreen)
{
    Recorder win;
    ASSERT_TRUE(win.CreateHidden());
    // The origin can be negative when a monitor lies left of or above the primary one, so the far
    // edges are computed from it and not taken as the plain width and height.
    int left = GetSystemMetrics(SM_XVIRTUALSCREEN);
    int top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    int right = left + GetSystemMetrics(SM_CXVIRTUALSCREEN);
    int bottom = top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
    ASSERT_GT(right - left, 300);
    // On a screen from (0, 0) to (1920, 1080), the bottom right case asks for (1930, 1030) with a
    // size of 200 by 100 and must land at (1720, 980). A window wider than the screen cannot
    // satisfy both sides, so its left edge is the one kept in view.
    struct Case {
        const char *name;
        int x, y, cx, cy;
        int expectX, expectY;
    } cases[] = {
        {"inside stays", left + 10, top + 20, 200, 100, left + 10, top + 20},
        {"beyond the top left", left - 5000, top - 5000, 200, 100, left, top},
        {"beyond the bottom right", right + 10, bottom - 50, 200, 100, right - 200, bottom - 100},
        {"larger than the screen", left + 50, top + 50, right - left + 400, 100, left, top + 50},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(win.MoveWindowInScreen(c.x, c.y, c.cx, c.cy)) << c.name;
        RECT placed;
        win.GetWindowRect(&placed);
        EXPECT_EQ(placed.left, c.expectX) << c.name;
        EXPECT_EQ(placed.top, c.expectY) << c.name;
    }
}

TEST_F(WindowCalls, CenterOnScreenUsesTheWorkArea)
{
    Recorder win;
    ASSERT_TRUE(win.CreateHidden());
    ASSERT_TRUE(win.MoveWindow(0, 0, 300, 200));
    RECT area;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0));
    ASSERT_TRUE(win.CenterOnScreen(false));
    RECT placed;
    win.GetWindowRect(&placed);
    // The work area leaves out the taskbar and need not start at 0, hence the added origin. For an
    // area of 1920 by 1040 at (0, 0), the window goes to (810, 420).
    EXPECT_EQ(placed.left, area.left + (area.right - area.left - 300) / 2);
    EXPECT_EQ(placed.top, area.top + (area.bottom - area.top - 200) / 2);
    EXPECT_EQ(placed.right - placed.left, 300);
}

TEST_F(WindowCalls, TooltipCoversTheClientAreaWithOneTool)
{
    Recorder win;
    ASSERT_TRUE(win.CreateHidden());
    ASSERT_TRUE(win.MoveWindow(0, 0, 200, 100));
    ASSERT_TRUE(win.CreateTip(L"first", 300, 5000));
    // Copied because CloseTip clears the member, and the last check needs the handle to see that
    // the tooltip window is really gone.
    HWND tip = win.hTipWnd;
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(SendMessageW(tip, TTM_GETMAXTIPWIDTH, 0, 0), 300);
    EXPECT_EQ(SendMessageW(tip, TTM_GETDELAYTIME, TTDT_AUTOPOP, 0), 5000);

    ASSERT_TRUE(win.SetTip(L"second"));
    EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 1) << "the tool was replaced";
    wchar_t text[32] = L"";
    TOOLINFOW tool = {};
    // The size without the structure's last field, which older versions of the common controls
    // accept as well.
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    // A tool is identified by its window and its id together. The id stays 0 from the
    // initialisation above, so this finds the tool registered under 0 for this window.
    tool.hwnd = win.hWnd;
    tool.lpszText = text;
    SendMessageW(tip, TTM_GETTEXTW, ARRAYSIZE(text), (LPARAM)&tool);
    EXPECT_STREQ(text, L"second");

    // The tooltip control keeps the rectangle it was given, so after a resize UpdateTipRect has to
    // hand it the new client area.
    ASSERT_TRUE(win.MoveWindow(0, 0, 260, 150));
    ASSERT_TRUE(win.UpdateTipRect());
    RECT client;
    win.GetClientRect(&client);
    // With a null pointer the control skips the text and fills in the other fields, and the
    // rectangle is all that is wanted here.
    tool.lpszText = nullptr;
    ASSERT_TRUE(SendMessageW(tip, TTM_GETTOOLINFOW, 0, (LPARAM)&tool));
    EXPECT_TRUE(EqualRect(&tool.rect, &client));

    win.CloseTip();
    EXPECT_EQ(win.hTipWnd, nullptr);
    EXPECT_FALSE(IsWindow(tip));
}
