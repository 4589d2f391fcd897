// TWin: creation, the window procedure of one object, the delivery of each
// message to its handler, the default handlers and the nested message loops.
#include "foundation/Window.h"

#include "foundation/Debug.h"
#include "foundation/Text.h"

#include <memory>

// A TWin may be built before the application object exists. It then gets serial 0, while the
// others count up from 1.
TWin::TWin(TWin *parent) : parent(parent)
{
    TApp *app = TApp::GetApp();
    serial = app ? ++app->twinCount : 0;
}

// DestroyWindow sends WM_DESTROY and WM_NCDESTROY before it returns, and by now the derived part
// of the object is gone, so its overrides can't run. A class that relies on its own EvDestroy or
// EvNcDestroy must have its window destroyed earlier. DestroyWindow also works only on the thread
// that created the window.
TWin::~TWin()
{
    // The window must not outlive its object: the table would hand its
    // messages to freed memory.
    if (hWnd && IsWindow(hWnd))
        ::DestroyWindow(hWnd);
    // WM_NCDESTROY may have done this already. It is repeated for a window whose class has its own
    // procedure, because that message never reaches WinProc here.
    ForgetWindow();
    TApp *app = TApp::GetApp();
    // An object that dies while still pending would otherwise leave a dangling pointer for the
    // next window's first message to bind.
    if (app && app->preWnd == this)
        app->preWnd = nullptr;
}

BOOL TWin::Show(int cmdShow)
{
    if (!hWnd)
        return FALSE;
    ::ShowWindow(hWnd, cmdShow);
    // UpdateWindow sends WM_PAINT at once if anything needs painting, so the first paint is done
    // before Show returns. The result is that of UpdateWindow, not the earlier visibility that
    // ShowWindow reports.
    return ::UpdateWindow(hWnd);
}

BOOL TWin::Create(const char *className, const char *title, DWORD style, DWORD exStyle,
                  HMENU menuOrId)
{
    std::unique_ptr<wchar_t[]> wideClass(AnsiToUtf16Dup(className ? className : ""));
    std::unique_ptr<wchar_t[]> wideTitle(AnsiToUtf16Dup(title ? title : ""));
    // The names need to live only as long as this call. Since CreateW is virtual, an override of
    // it sees the windows made through Create and CreateU8 too.
    return CreateW(wideClass.get(), wideTitle.get(), style, exStyle, menuOrId);
}

BOOL TWin::CreateU8(const char *className, const char *title, DWORD style, DWORD exStyle,
                    HMENU menuOrId)
{
    std::unique_ptr<wchar_t[]> wideClass(Utf8ToUtf16Dup(className ? className : ""));
    std::unique_ptr<wchar_t[]> wideTitle(Utf8ToUtf16Dup(title ? title : ""));
    return CreateW(wideClass.get(), wideTitle.get(), style, exStyle, menuOrId);
}

BOOL TWin::CreateW(const wchar_t *className, const wchar_t *title, DWORD style, DWORD exStyle,
                   HMENU menuOrId)
{
    TApp *app = TApp::GetApp();
    if (hWnd) {
        DebugA("Already created\n");
        return FALSE;
    }
    if (!app)
        return FALSE;
    const wchar_t *windowClass = className && *className ? className : app->defaultClass;
    // Only left and right are tested, so a preset rectangle must fill all four fields. With left
    // 100 and right 500 the width is 400; with nothing set, left and top pass through as
    // CW_USEDEFAULT.
    bool sized = rect.left != RECT_NOT_SET && rect.right != RECT_NOT_SET;
    int cx = sized ? rect.right - rect.left : CW_USEDEFAULT;
    int cy = sized ? rect.bottom - rect.top : CW_USEDEFAULT;
    // This has to come before CreateWindowExW, which sends the window's first messages before it
    // returns; the shared procedure needs the pending object to deliver them.
    BecomePending();
    HWND made = CreateWindowExW(exStyle, windowClass, title, style, rect.left, rect.top, cx, cy,
                                parent ? parent->hWnd : nullptr, menuOrId, app->hInst, nullptr);
    // Read at once, because a later system call may overwrite the thread's error code.
    DWORD error = GetLastError();
    // A class with a procedure of its own never binds the pending object; it
    // must not stay pending for the next window.
    if (app->preWnd == this)
        app->preWnd = nullptr;
    if (!made) {
        // Creation can fail after the first messages have already bound a handle to this object,
        // so that binding is undone.
        ForgetWindow();
        DebugA("*** TWin::CreateW Failed(%lu) ***\n", error);
        return FALSE;
    }
    // For a class with its own procedure this is the only place where the object learns its
    // handle.
    hWnd = made;
    return TRUE;
}

BOOL TWin::Destroy()
{
    if (!hWnd)
        return FALSE;
    // Done while the window still exists. The handle isn't cleared here: WM_NCDESTROY does that
    // through ForgetWindow.
    CloseTip();
    return ::DestroyWindow(hWnd);
}

// There is one pending place per application and a later call replaces an earlier one, so call
// this directly before the window is made.
void TWin::BecomePending()
{
    if (TApp *app = TApp::GetApp())
        app->preWnd = this;
}

void TWin::ForgetWindow()
{
    if (TApp *app = TApp::GetApp())
        app->hashTbl.Remove(this);
    hWnd = nullptr;
    // The tooltip is owned by the window and went with it.
    hTipWnd = nullptr;
    // The wait timer ended with the window. Without this reset, a window created later for the
    // same object could never wait.
    pumpWaiting = false;
}

LRESULT TWin::WinProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // The order matters: DefProc still needs hWnd, which ForgetWindow clears, and EvNcDestroy
    // comes last so that an override may delete the object. After it only the local result is
    // used.
    if (msg == WM_NCDESTROY) {
        LRESULT result = DefProc(msg, wParam, lParam);
        ForgetWindow();
        EvNcDestroy();
        return result;
    }
    if (msg == WM_CREATE) {
        ::GetWindowRect(hWnd, &orgRect);
        // Recorded before EvCreate runs, so the handler already finds the real rectangle instead
        // of the requested one.
        rect = orgRect;
    }
    LRESULT result;
    if (Dispatch(msg, wParam, lParam, &result))
        return result;
    return DefProc(msg, wParam, lParam);
}

LRESULT TWin::DefProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // The choice must suit the kind of window: messages that carry text, such as WM_SETTEXT, are
    // read as UTF-16 by one procedure and as code page text by the other.
    return wide ? DefWindowProcW(hWnd, msg, wParam, lParam)
                : DefWindowProcA(hWnd, msg, wParam, lParam);
}

bool TWin::PreProcMsg(MSG *msg)
{
    return TranslateAccel(msg);
}

bool TWin::TranslateAccel(MSG *msg)
{
    // TranslateAcceleratorW sends the WM_COMMAND or WM_SYSCOMMAND itself and returns after it was
    // handled. On true the command has already run, and the key message must not be dispatched
    // again.
    return hAccel && hWnd && TranslateAcceleratorW(hWnd, hAccel, msg);
}

BOOL TWin::Dispatch(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT *result)
{
    *result = 0;
    // Handlers of messages whose result is a yes or no (or a code) return it.
    auto valued = [result](BOOL handled) {
        *result = handled;
        // FALSE therefore means both "result 0" and "not handled", and WinProc then takes the
        // result from DefProc.
        return handled;
    };
    // Both halves are signed, as positions left of or above the primary monitor are negative:
    // 0xFFF60014 gives x 20, y -10. For messages without a position the value is meaningless and
    // unused.
    POINTS pos = MAKEPOINTS(lParam);
    switch (msg) {
    case WM_COMMAND:
        return EvCommand(HIWORD(wParam), LOWORD(wParam), lParam);
    case WM_SYSCOMMAND:
        return EvSysCommand(wParam, lParam);
    case WM_CREATE:
        return EvCreate(lParam);
    case WM_CLOSE:
        return EvClose();
    case WM_DESTROY:
        return EvDestroy();
    case WM_QUERYENDSESSION:
        return valued(EvQueryEndSession((BOOL)wParam, lParam));
    case WM_ENDSESSION:
        return EvEndSession((BOOL)wParam, lParam);
    case WM_POWERBROADCAST:
        return valued(EvPowerBroadcast(wParam, lParam));
    case WM_QUERYOPEN:
        return valued(EvQueryOpen());
    case WM_PAINT:
        return EvPaint();
    case WM_NCPAINT:
        return EvNcPaint((HRGN)wParam);
    case WM_SIZE:
        return EvSize((UINT)wParam, LOWORD(lParam), HIWORD(lParam));
    case WM_MOVE:
        // The casts to short keep negative coordinates negative; LOWORD alone would turn -10 into
        // 65526.
        return EvMove((short)LOWORD(lParam), (short)HIWORD(lParam));
    case WM_SHOWWINDOW:
        return EvShowWindow((BOOL)wParam, (int)lParam);
    case WM_GETMINMAXINFO:
        return EvGetMinMaxInfo((MINMAXINFO *)lParam);
    case WM_TIMER:
        return EvTimer(wParam, (TIMERPROC)lParam);
    case WM_SETCURSOR:
        return valued(EvSetCursor((HWND)wParam, LOWORD(lParam), HIWORD(lParam)));
    case WM_MOUSEMOVE:
        return EvMouseMove((UINT)wParam, pos);
    case WM_NCHITTEST:
        return EvNcHitTest(pos, result);
    case WM_MEASUREITEM:
        return valued(EvMeasureItem((UINT)wParam, (MEASUREITEMSTRUCT *)lParam));
    case WM_DRAWITEM:
        return valued(EvDrawItem((UINT)wParam, (DRAWITEMSTRUCT *)lParam));
    case WM_MENUSELECT:
        return EvMenuSelect(LOWORD(wParam), HIWORD(wParam), (HMENU)lParam);
    case WM_DROPFILES:
        return EvDropFiles((HDROP)wParam);
    case WM_NOTIFY:
        return valued(EvNotify((UINT)wParam, (NMHDR *)lParam));
    case WM_CONTEXTMENU:
        // When the menu is asked for from the keyboard, the position is (-1, -1).
        return valued(EvContextMenu((HWND)wParam, pos));
    case WM_HOTKEY:
        return valued(EvHotKey((int)wParam));
    case WM_ACTIVATEAPP:
        return EvActivateApp((BOOL)wParam, (DWORD)lParam);
    case WM_ACTIVATE:
        return EvActivate(LOWORD(wParam), HIWORD(wParam) != 0, (HWND)lParam);
    case WM_CHAR:
        return EvChar((WCHAR)wParam, lParam);
    case WM_WINDOWPOSCHANGED:
        return EvWindowPosChanged((WINDOWPOS *)lParam);
    case WM_WINDOWPOSCHANGING:
        return EvWindowPosChanging((WINDOWPOS *)lParam);
    case WM_MOUSEWHEEL:
        // The delta is signed, negative when the wheel turns towards the user, and the position is
        // in screen coordinates, unlike that of WM_MOUSEMOVE.
        return EvMouseWheel(GET_KEYSTATE_WPARAM(wParam), GET_WHEEL_DELTA_WPARAM(wParam), pos);
    case WM_PASTE:
        return EvPaste();
    case WM_COPY:
        return EvCopy();
    case WM_CUT:
        return EvCut();
    case WM_CLEAR:
        return EvClear();
    case WM_KEYDOWN:
    case WM_KEYUP:
        return EvKey(msg, (int)wParam, lParam);
    case WM_ENTERMENULOOP:
    case WM_EXITMENULOOP:
        return EvMenuLoop(msg, (BOOL)wParam);
    case WM_INITMENU:
        return EvInitMenu(msg, (HMENU)wParam, 0, FALSE);
    case WM_INITMENUPOPUP:
        return EvInitMenu(msg, (HMENU)wParam, LOWORD(lParam), HIWORD(lParam));
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        return EvFocus(msg, (HWND)wParam);
    case WM_HSCROLL:
    case WM_VSCROLL:
        return EvScrollMsg(msg, LOWORD(wParam), HIWORD(wParam), (HWND)lParam);
    case WM_PRINT:
    case WM_PRINTCLIENT:
        return EvPrint(msg, (HDC)wParam, lParam);
    }
    // The ranges cover the left and right buttons; middle button messages fall through to
    // EvOtherMsg. In the client range the position is in client coordinates and wParam holds key
    // flags, while in the non-client range the position is in screen coordinates and wParam is the
    // hit-test code.
    if ((msg >= WM_LBUTTONDOWN && msg <= WM_RBUTTONDBLCLK) ||
        (msg >= WM_NCLBUTTONDOWN && msg <= WM_NCRBUTTONDBLCLK))
        return EvButton(msg, wParam, pos);
    // The system doesn't free the returned brush, so the handler keeps ownership and must keep it
    // alive while the control paints with it.
    if (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC) {
        HBRUSH brush = nullptr;
        BOOL handled = EvCtlColor(msg, (HDC)wParam, (HWND)lParam, &brush);
        *result = (LRESULT)brush;
        return handled;
    }
    // Message 0x8001 goes to EvAppMsg, 0x0401 and a registered 0xC123 to EvUserMsg, and what is
    // left to EvOtherMsg.
    if (msg >= WM_APP && msg <= 0xBFFF)
        return EvAppMsg(msg, wParam, lParam, result);
    if ((msg >= WM_USER && msg <= 0x7FFF) || msg >= 0xC000)
        return EvUserMsg(msg, wParam, lParam, result);
    return EvOtherMsg(msg, wParam, lParam, result);
}

BOOL TWin::EvScrollMsg(UINT msg, int code, int position, HWND scrollBar)
{
    // The message carries only 16 bits of the position; the scroll bar itself
    // knows all 32 while it is being dragged.
    if (trackScroll && (code == SB_THUMBTRACK || code == SB_THUMBPOSITION)) {
        SCROLLINFO info = {};
        info.cbSize = sizeof(info);
        info.fMask = SIF_TRACKPOS;
        HWND owner = scrollBar ? scrollBar : hWnd;
        // A scroll bar control is asked through its own handle with SB_CTL, a window's built-in
        // bar through the window. For example, position 70000 arrives in the message as 4464; if
        // the query fails, that shortened value is passed on.
        int bar = scrollBar ? SB_CTL : msg == WM_HSCROLL ? SB_HORZ : SB_VERT;
        if (::GetScrollInfo(owner, bar, &info))
            position = info.nTrackPos;
    }
    return EvScroll(msg, code, position, scrollBar);
}

BOOL TWin::EvScroll(UINT, int, int, HWND)
{
    // An override that doesn't call this leaves the flag as it was.
    trackScroll = false;
    return FALSE;
}

// The default handlers: nothing handled, except the questions of the session,
// power and restore messages, which are answered "yes".
BOOL TWin::EvCommand(WORD, WORD, LPARAM)
{
    return FALSE;
}
BOOL TWin::EvSysCommand(WPARAM, LPARAM)
{
    return FALSE;
}
BOOL TWin::EvCreate(LPARAM)
{
    // Creation continues whichever value a handler returns, since a handled WM_CREATE yields 0 as
    // well.
    return FALSE;
}
BOOL TWin::EvClose()
{
    // Unhandled, WM_CLOSE makes the default procedure destroy the window; an override returns TRUE
    // to keep it open.
    return FALSE;
}
BOOL TWin::EvDestroy()
{
    return FALSE;
}
BOOL TWin::EvNcDestroy()
{
    return FALSE;
}
BOOL TWin::EvQueryEndSession(BOOL, LPARAM)
{
    return TRUE;
}
BOOL TWin::EvEndSession(BOOL, LPARAM)
{
    return TRUE;
}
BOOL TWin::EvPowerBroadcast(WPARAM, LPARAM)
{
    return TRUE;
}
BOOL TWin::EvQueryOpen()
{
    return TRUE;
}
BOOL TWin::EvPaint()
{
    // An override that returns TRUE must validate the region, normally with BeginPaint and
    // EndPaint, or WM_PAINT keeps coming.
    return FALSE;
}
BOOL TWin::EvNcPaint(HRGN)
{
    return FALSE;
}
BOOL TWin::EvSize(UINT, WORD, WORD)
{
    return FALSE;
}
BOOL TWin::EvMove(int, int)
{
    return FALSE;
}
BOOL TWin::EvShowWindow(BOOL, int)
{
    return FALSE;
}
BOOL TWin::EvGetMinMaxInfo(MINMAXINFO *)
{
    return FALSE;
}
BOOL TWin::EvTimer(WPARAM, TIMERPROC)
{
    return FALSE;
}
BOOL TWin::EvSetCursor(HWND, WORD, WORD)
{
    return FALSE;
}
BOOL TWin::EvMouseMove(UINT, POINTS)
{
    return FALSE;
}
BOOL TWin::EvNcHitTest(POINTS, LRESULT *)
{
    return FALSE;
}
BOOL TWin::EvMeasureItem(UINT, MEASUREITEMSTRUCT *)
{
    return FALSE;
}
BOOL TWin::EvDrawItem(UINT, DRAWITEMSTRUCT *)
{
    return FALSE;
}
BOOL TWin::EvMenuSelect(UINT, UINT, HMENU)
{
    return FALSE;
}
BOOL TWin::EvDropFiles(HDROP)
{
    return FALSE;
}
BOOL TWin::EvNotify(UINT, NMHDR *)
{
    return FALSE;
}
BOOL TWin::EvContextMenu(HWND, POINTS)
{
    return FALSE;
}
BOOL TWin::EvHotKey(int)
{
    return FALSE;
}
BOOL TWin::EvActivateApp(BOOL, DWORD)
{
    return FALSE;
}
BOOL TWin::EvActivate(WORD, BOOL, HWND)
{
    return FALSE;
}
BOOL TWin::EvChar(WCHAR, LPARAM)
{
    return FALSE;
}
BOOL TWin::EvWindowPosChanged(WINDOWPOS *)
{
    // The default procedure sends WM_SIZE and WM_MOVE from this message, so an override that
    // returns TRUE stops EvSize and EvMove.
    return FALSE;
}
BOOL TWin::EvWindowPosChanging(WINDOWPOS *)
{
    return FALSE;
}
BOOL TWin::EvMouseWheel(WORD, short, POINTS)
{
    return FALSE;
}
BOOL TWin::EvPaste()
{
    return FALSE;
}
BOOL TWin::EvCopy()
{
    return FALSE;
}
BOOL TWin::EvCut()
{
    return FALSE;
}
BOOL TWin::EvClear()
{
    return FALSE;
}
BOOL TWin::EvButton(UINT, WPARAM, POINTS)
{
    return FALSE;
}
BOOL TWin::EvKey(UINT, int, LPARAM)
{
    return FALSE;
}
BOOL TWin::EvMenuLoop(UINT, BOOL)
{
    return FALSE;
}
BOOL TWin::EvInitMenu(UINT, HMENU, UINT, BOOL)
{
    return FALSE;
}
BOOL TWin::EvCtlColor(UINT, HDC, HWND, HBRUSH *)
{
    return FALSE;
}
BOOL TWin::EvFocus(UINT, HWND)
{
    return FALSE;
}
BOOL TWin::EvPrint(UINT, HDC, LPARAM)
{
    return FALSE;
}
BOOL TWin::EvAppMsg(UINT, WPARAM, LPARAM, LRESULT *)
{
    return FALSE;
}
BOOL TWin::EvUserMsg(UINT, WPARAM, LPARAM, LRESULT *)
{
    return FALSE;
}
BOOL TWin::EvOtherMsg(UINT, WPARAM, LPARAM, LRESULT *)
{
    return FALSE;
}

bool TWin::WaitPumping(UINT ms)
{
    TApp *app = TApp::GetApp();
    // Only one wait can run per window: a second SetTimer with the same id would replace the timer
    // of the first.
    if (!hWnd || !app || ms == 0 || pumpWaiting)
        return false;
    // The copy lets the loop test the window after the object itself may have been deleted.
    HWND self = hWnd;
    if (!::SetTimer(self, WAIT_TIMER_ID, ms, nullptr))
        return false;
    pumpWaiting = true;
    MSG msg;
    BOOL got;
    // GetMessageW returns 0 for the quit message and -1 on an error; both end the loop. Messages
    // of all the thread's windows are taken, so handlers can run again during the wait.
    while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
        // The tick is consumed here and doesn't reach EvTimer. Timer messages come after other
        // queued ones, so a busy queue can stretch the wait beyond ms.
        if (msg.message == WM_TIMER && msg.hwnd == self && msg.wParam == WAIT_TIMER_ID) {
            ::KillTimer(self, WAIT_TIMER_ID);
            pumpWaiting = false;
            return true;
        }
        app->Deliver(&msg);
        // A handler may have destroyed the window, and with it perhaps this
        // object; its timer is gone, so the wait ends without touching either.
        if (!IsWindow(self))
            return false;
    }
    if (got == 0)
        PostQuitMessage((int)msg.wParam);
    ::KillTimer(self, WAIT_TIMER_ID);
    pumpWaiting = false;
    return false;
}

bool TWin::PumpOne()
{
    TApp *app = TApp::GetApp();
    MSG msg;
    if (!app || !PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        return false;
    // The quit message is put back for the outer loop, and false ends a caller that pumps until
    // nothing is left.
    if (msg.message == WM_QUIT) {
        PostQuitMessage((int)msg.wParam);
        return false;
    }
    // The handler may delete this object, so no member is touched afterwards.
    app->Deliver(&msg);
    return true;
}
