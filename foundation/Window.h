// The window object layer: TWin (one object per window, whose virtual handlers
// receive the window's messages), TWinHashTbl (window handle to object) and
// TApp, the application object that owns that table and the message loop.
#pragma once
#include <windows.h>

#include "foundation/HashTable.h"

#include <cstdint>
#include <string>

class TWin;

// Window objects filed under their handles. The objects belong to whoever
// created them (often a member or a stack variable), so the table never
// deletes what it holds.
class TWinHashTbl : public THashTblT<unsigned> {
public:
    static constexpr int BUCKETS = 1009;

    TWinHashTbl() : THashTblT(BUCKETS) { ownsEntries = false; }
    bool IsSameKey(Obj *obj, const void *key) override;

    static unsigned MakeHashId(HWND hwnd) { return (unsigned)(uintptr_t)hwnd * 0xF3F77D13u; }
    // Files `win` under its current handle.
    bool Add(TWin *win);
    TWin *Search(HWND hwnd);
};

// A rectangle field that nobody has set yet; the same value as CW_USEDEFAULT,
// so an unset creation rectangle lets the system choose.
constexpr LONG RECT_NOT_SET = (LONG)0x80000000;

// The whole text of `window`, at whatever length; empty for no window. It asks
// with messages, which the system carries to a window of another process too.
std::wstring WindowString(HWND window);
// Whether the key was down when the message being handled was sent: the
// thread's key state, not the keyboard's state at this instant.
bool KeyHeld(int virtualKey);

class TWin : public THashObj {
public:
    HWND hWnd = nullptr;
    // The window rectangle: preset before creation it is the creation (or, for
    // a dialog, the placement) rectangle; afterwards the last one recorded.
    RECT rect = {RECT_NOT_SET, RECT_NOT_SET, RECT_NOT_SET, RECT_NOT_SET};
    // Where the window was when it was created.
    RECT orgRect = {RECT_NOT_SET, RECT_NOT_SET, RECT_NOT_SET, RECT_NOT_SET};
    TWin *parent;
    HACCEL hAccel = nullptr;
    HWND hTipWnd = nullptr;
    // Raised while a modal dialog or message box of this window is open.
    int modalCount = 0;
    int serial;
    bool modal = false;
    bool wide = true;
    bool trackScroll = false;

    explicit TWin(TWin *parent = nullptr);
    ~TWin() override;

    virtual BOOL Show(int cmdShow = SW_SHOWDEFAULT);
    // Names in the system code page, in UTF-8, and wide. An empty class name is
    // the application's window class.
    virtual BOOL Create(const char *className = nullptr, const char *title = "",
                        DWORD style = WS_OVERLAPPEDWINDOW, DWORD exStyle = 0,
                        HMENU menuOrId = nullptr);
    virtual BOOL CreateU8(const char *className = nullptr, const char *title = "",
                          DWORD style = WS_OVERLAPPEDWINDOW, DWORD exStyle = 0,
                          HMENU menuOrId = nullptr);
    virtual BOOL CreateW(const wchar_t *className = nullptr, const wchar_t *title = L"",
                         DWORD style = WS_OVERLAPPEDWINDOW, DWORD exStyle = 0,
                         HMENU menuOrId = nullptr);
    virtual BOOL Destroy();

    // Message handlers: each returns whether it handled the message; an
    // unhandled message goes on to the default procedure. For WM_QUERYENDSESSION,
    // WM_POWERBROADCAST, WM_QUERYOPEN, WM_SETCURSOR, WM_MEASUREITEM,
    // WM_DRAWITEM, WM_NOTIFY, WM_CONTEXTMENU and WM_HOTKEY the returned value
    // is also the message's result; the handlers with a `result` argument set
    // it themselves; every other handled message yields 0.
    virtual BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl);
    virtual BOOL EvSysCommand(WPARAM cmd, LPARAM pos);
    // WM_CREATE, and WM_INITDIALOG for dialogs (where TRUE sets the default focus).
    virtual BOOL EvCreate(LPARAM param);
    virtual BOOL EvClose();
    virtual BOOL EvDestroy();
    // Called once the window is gone and the object is no longer filed.
    virtual BOOL EvNcDestroy();
    virtual BOOL EvQueryEndSession(BOOL sessionEnding, LPARAM reason);
    virtual BOOL EvEndSession(BOOL sessionEnding, LPARAM reason);
    virtual BOOL EvPowerBroadcast(WPARAM event, LPARAM data);
    virtual BOOL EvQueryOpen();
    virtual BOOL EvPaint();
    virtual BOOL EvNcPaint(HRGN region);
    virtual BOOL EvSize(UINT kind, WORD width, WORD height);
    virtual BOOL EvMove(int x, int y);
    virtual BOOL EvShowWindow(BOOL show, int status);
    virtual BOOL EvGetMinMaxInfo(MINMAXINFO *info);
    virtual BOOL EvTimer(WPARAM timerId, TIMERPROC proc);
    virtual BOOL EvSetCursor(HWND cursorWnd, WORD hitTest, WORD mouseMsg);
    virtual BOOL EvMouseMove(UINT keys, POINTS pos);
    virtual BOOL EvNcHitTest(POINTS pos, LRESULT *result);
    virtual BOOL EvMeasureItem(UINT ctlId, MEASUREITEMSTRUCT *item);
    virtual BOOL EvDrawItem(UINT ctlId, DRAWITEMSTRUCT *item);
    virtual BOOL EvMenuSelect(UINT item, UINT flags, HMENU menu);
    virtual BOOL EvDropFiles(HDROP drop);
    virtual BOOL EvNotify(UINT ctlId, NMHDR *header);
    virtual BOOL EvContextMenu(HWND childWnd, POINTS pos);
    virtual BOOL EvHotKey(int hotKey);
    virtual BOOL EvActivateApp(BOOL active, DWORD threadId);
    // `state` is WA_ACTIVE, WA_CLICKACTIVE or WA_INACTIVE.
    virtual BOOL EvActivate(WORD state, BOOL minimized, HWND other);
    virtual BOOL EvChar(WCHAR ch, LPARAM keyData);
    virtual BOOL EvWindowPosChanged(WINDOWPOS *pos);
    virtual BOOL EvWindowPosChanging(WINDOWPOS *pos);
    virtual BOOL EvMouseWheel(WORD keys, short delta, POINTS pos);
    virtual BOOL EvPaste();
    virtual BOOL EvCopy();
    virtual BOOL EvCut();
    virtual BOOL EvClear();
    // WM_LBUTTONDOWN to WM_RBUTTONDBLCLK and WM_NCLBUTTONDOWN to WM_NCRBUTTONDBLCLK.
    virtual BOOL EvButton(UINT msg, WPARAM keys, POINTS pos);
    // WM_KEYDOWN and WM_KEYUP.
    virtual BOOL EvKey(UINT msg, int virtualKey, LPARAM keyData);
    // WM_ENTERMENULOOP and WM_EXITMENULOOP.
    virtual BOOL EvMenuLoop(UINT msg, BOOL trackPopup);
    // WM_INITMENU and WM_INITMENUPOPUP (`position` and `systemMenu` only for the latter).
    virtual BOOL EvInitMenu(UINT msg, HMENU menu, UINT position, BOOL systemMenu);
    // WM_CTLCOLORMSGBOX to WM_CTLCOLORSTATIC; `brush` is the message's result.
    virtual BOOL EvCtlColor(UINT msg, HDC dc, HWND ctl, HBRUSH *brush);
    // WM_SETFOCUS and WM_KILLFOCUS.
    virtual BOOL EvFocus(UINT msg, HWND other);
    // WM_HSCROLL and WM_VSCROLL: reads the full 32-bit track position when
    // trackScroll is set, then calls EvScroll.
    virtual BOOL EvScrollMsg(UINT msg, int code, int position, HWND scrollBar);
    // Default: clears trackScroll.
    virtual BOOL EvScroll(UINT msg, int code, int position, HWND scrollBar);
    // WM_PRINT and WM_PRINTCLIENT.
    virtual BOOL EvPrint(UINT msg, HDC dc, LPARAM options);
    // WM_APP to 0xBFFF.
    virtual BOOL EvAppMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT *result);
    // WM_USER to 0x7FFF, and registered messages (0xC000 to 0xFFFF).
    virtual BOOL EvUserMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT *result);
    // Every message not named above.
    virtual BOOL EvOtherMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT *result);

    // Thin wrappers over the window API for this window; each returns 0 (or
    // does nothing) while the window does not exist.
    UINT GetDlgItemTextA(int id, char *buf, int size);
    UINT GetDlgItemTextW(int id, wchar_t *buf, int size);
    UINT GetDlgItemTextU8(int id, char *buf, int size);
    // The item's whole text; empty while the window or the item does not exist.
    std::wstring GetDlgItemString(int id);
    BOOL SetDlgItemTextA(int id, const char *text);
    BOOL SetDlgItemTextW(int id, const wchar_t *text);
    BOOL SetDlgItemTextU8(int id, const char *text);
    UINT GetDlgItemInt(int id, BOOL *ok = nullptr, BOOL isSigned = TRUE);
    BOOL SetDlgItemInt(int id, UINT value, BOOL isSigned = TRUE);
    int64_t GetDlgItemInt64(int id, BOOL *ok = nullptr);
    BOOL SetDlgItemInt64(int id, int64_t value);
    uint64_t GetDlgItemUInt64(int id, BOOL *ok = nullptr);
    BOOL SetDlgItemUInt64(int id, uint64_t value);
    HWND GetDlgItem(int id);
    BOOL CheckDlgButton(int id, UINT check);
    UINT IsDlgButtonChecked(int id);
    BOOL IsWindowVisible();
    BOOL EnableWindow(BOOL enable);
    int MessageBoxA(const char *text, const char *caption = "", UINT style = MB_OK);
    int MessageBoxW(const wchar_t *text, const wchar_t *caption = L"", UINT style = MB_OK);
    int MessageBoxU8(const char *text, const char *caption = "", UINT style = MB_OK);
    BOOL BringWindowToTop();
    BOOL SetForegroundWindow();
    // Takes the foreground even from another program's window; leaves the
    // input of the two threads attached unless `detach`.
    BOOL SetForceForeground(bool detach = true);
    BOOL ShowWindow(int cmdShow);
    BOOL PostMessageA(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL PostMessageW(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT SendMessageA(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT SendMessageW(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT SendDlgItemMessageW(int id, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL GetWindowRect(RECT *out);
    BOOL GetClientRect(RECT *out);
    BOOL SetWindowPos(HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
    HWND SetActiveWindow();
    int GetWindowTextA(char *buf, int size);
    int GetWindowTextW(wchar_t *buf, int size);
    int GetWindowTextU8(char *buf, int size);
    BOOL SetWindowTextA(const char *text);
    BOOL SetWindowTextW(const wchar_t *text);
    BOOL SetWindowTextU8(const char *text);
    int GetWindowTextLengthW();

    LONG_PTR SetWinLong(int index, LONG_PTR value);
    LONG_PTR GetWinLong(int index);
    UINT_PTR SetTimer(UINT_PTR id, UINT ms, TIMERPROC proc = nullptr);
    BOOL KillTimer(UINT_PTR id);
    BOOL MoveWindow(int x, int y, int cx, int cy, BOOL repaint = TRUE);
    // Moves the window, shifted as little as needed to lie inside the virtual
    // screen (its top-left corner wins when it is larger than the screen).
    BOOL MoveWindowInScreen(int x, int y, int cx, int cy);
    // Keeps the window's messages flowing for `ms` milliseconds: true when the
    // time ran out, false when ms is 0, a wait is already running, the window
    // went away or the quit message arrived (which is posted again, so the
    // application's loop still ends).
    virtual bool WaitPumping(UINT ms);
    // Takes one waiting message, if any, and delivers it as the loop does.
    virtual bool PumpOne();
    // Centres the window on the work area of the primary monitor, or of the
    // monitor under the cursor.
    virtual BOOL CenterOnScreen(bool atCursorMonitor = false);

    // A message of the application's loop meant for this window or a child;
    // true when it was consumed.
    virtual bool PreProcMsg(MSG *msg);
    virtual LRESULT WinProc(UINT msg, WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefProc(UINT msg, WPARAM wParam, LPARAM lParam);
    virtual bool TranslateAccel(MSG *msg);

    // A tooltip over the whole client area; maxWidth and autoPopMs apply when
    // above 0.
    virtual bool CreateTip(const wchar_t *text, int maxWidth = 0, int autoPopMs = 0);
    virtual bool SetTip(const wchar_t *text, int maxWidth = 0, int autoPopMs = 0);
    virtual bool UpdateTipRect();
    virtual void CloseTip();

    // The timer that WaitPumping runs on.
    static constexpr UINT_PTR WAIT_TIMER_ID = 32000;

protected:
    // Delivers a message to its handler; true when handled, with the message's
    // result in `result`.
    BOOL Dispatch(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT *result);
    // Unfiles the object and forgets its handle once the window is gone.
    void ForgetWindow();
    // Makes this object the one that takes the next new window's handle.
    void BecomePending();

private:
    bool pumpWaiting = false;
};

// The application object, one per process and reachable through GetApp().
// Loads the common controls and registers their classes, once per process.
// Every window that may hold them calls it before they are made (dialogs,
// late controls, tooltips): a run that shows no window never loads the
// library, whose loading and class registration cost about 20 ms under Wine.
void EnsureCommonControls();

class TApp {
public:
    HINSTANCE hInst;
    wchar_t *cmdLine;
    int nCmdShow;
    wchar_t defaultClass[32];
    char defaultClassA[32];
    TWin *mainWnd = nullptr;
    TWinHashTbl hashTbl;
    // The object whose window is being created: the shared procedures give it
    // the first handle they see that is not filed yet.
    TWin *preWnd = nullptr;
    int result = 0;
    int twinCount = 0;

    TApp(HINSTANCE instance, wchar_t *commandLine, int cmdShow);
    virtual bool InitApp();
    virtual ~TApp();
    virtual bool InitWindow() = 0;
    // Runs the application: InitApp, InitWindow, the message loop, Exit. Returns
    // the quit message's exit code, or -1 when start-up failed.
    virtual int Run();
    virtual bool PreProcMsg(MSG *msg);
    virtual void Exit();

    static TApp *GetApp() { return app; }
    // Offers a message to help and to PreProcMsg, and translates and
    // dispatches it when both decline; every loop of the framework uses it.
    void Deliver(MSG *msg);
    // The filed object of `hwnd`, or the pending object, which is then filed
    // under `hwnd`.
    TWin *FindOrBind(HWND hwnd);

    static LRESULT CALLBACK WinProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    static INT_PTR CALLBACK DlgProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

    TApp(const TApp &) = delete;
    TApp &operator=(const TApp &) = delete;

private:
    static TApp *app;
    bool comInitialised;
    bool classRegistered = false;
};
