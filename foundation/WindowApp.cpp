// The application object: its window class, the window table, the binding of
// new windows to their objects, the shared window and dialog procedures and
// the message loop.
#include "foundation/Debug.h"
#include "foundation/Shell.h"
#include "foundation/SystemInfo.h"
#include "foundation/Text.h"
#include "foundation/Window.h"
#include "foundation/WindowDialog.h"

#include <commctrl.h>
#include <objbase.h>

TApp *TApp::app = nullptr;

bool TWinHashTbl::IsSameKey(Obj *obj, const void *key)
{
    return static_cast<TWin *>(obj)->hWnd == (HWND)key;
}

bool TWinHashTbl::Add(TWin *win)
{
    return Insert(win, MakeHashId(win->hWnd));
}

TWin *TWinHashTbl::Search(HWND hwnd)
{
    return static_cast<TWin *>(Find(hwnd, MakeHashId(hwnd)));
}

namespace {
// The language is process-wide; a second application object (tests make one
// per case) must not reset the language a first one may have chosen since.
void InitProcessOnce()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    SetUiLanguage(0);
}

OptionalFunction<BOOL(WINAPI *)(const INITCOMMONCONTROLSEX *)>
    initCommonControls(L"comctl32.dll", "InitCommonControlsEx");
} // namespace

void EnsureCommonControls()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (auto init = initCommonControls.Get()) {
            INITCOMMONCONTROLSEX controls = {sizeof(controls),
                                             ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
            init(&controls);
        }
    });
}

TApp::TApp(HINSTANCE instance, wchar_t *commandLine, int cmdShow)
    : hInst(instance), cmdLine(commandLine), nCmdShow(cmdShow)
{
    app = this;
    FormatBoundedW(defaultClass, ARRAYSIZE(defaultClass), L"tapp_%lu", GetCurrentProcessId());
    FormatBounded(defaultClassA, sizeof(defaultClassA), "tapp_%lu", GetCurrentProcessId());
    InitProcessOnce();
    comInitialised = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

bool TApp::InitApp()
{
    WNDCLASSW wc = {};
    wc.style = CS_DBLCLKS | CS_BYTEALIGNCLIENT | CS_BYTEALIGNWINDOW;
    wc.lpfnWndProc = WinProc;
    wc.hInstance = hInst;
    wc.hCursor = LoadCursorW(nullptr, (const wchar_t *)IDC_ARROW);
    wc.lpszClassName = defaultClass;
    if (!RegisterClassW(&wc)) {
        DebugA("*** TApp::InitApp RegisteClass Failed(%lu) ***\n", GetLastError());
        return false;
    }
    classRegistered = true;
    return true;
}

TApp::~TApp()
{
    delete mainWnd;
    mainWnd = nullptr;
    if (classRegistered)
        UnregisterClassW(defaultClass, hInst);
    if (comInitialised)
        CoUninitialize();
    if (app == this)
        app = nullptr;
}

int TApp::Run()
{
    if (!InitApp() || !InitWindow()) {
        Exit();
        return -1;
    }
    MSG msg;
    // GetMessage returns -1 on a bad argument; that ends the loop like WM_QUIT.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
        Deliver(&msg);
    Exit();
    return msg.message == WM_QUIT ? (int)msg.wParam : -1;
}

bool TApp::PreProcMsg(MSG *msg)
{
    for (HWND hwnd = msg->hwnd; hwnd; hwnd = GetParent(hwnd)) {
        if (TWin *win = hashTbl.Search(hwnd))
            return win->PreProcMsg(msg);
    }
    return false;
}

void TApp::Exit() {}

void TApp::Deliver(MSG *msg)
{
    if (HelpPreTranslate(msg) || PreProcMsg(msg))
        return;
    TranslateMessage(msg);
    DispatchMessageW(msg);
}

TWin *TApp::FindOrBind(HWND hwnd)
{
    if (TWin *win = hashTbl.Search(hwnd))
        return win;
    TWin *win = preWnd;
    if (!win)
        return nullptr;
    preWnd = nullptr;
    win->hWnd = hwnd;
    hashTbl.Add(win);
    return win;
}

LRESULT CALLBACK TApp::WinProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    TWin *win = app ? app->FindOrBind(hwnd) : nullptr;
    if (!win)
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    if (msg == WM_DESTROY && win == app->mainWnd)
        PostQuitMessage(app->result);
    return win->WinProc(msg, wParam, lParam);
}

// Only TDlg objects create windows with this procedure, so the object found is
// always a dialog.
INT_PTR CALLBACK TApp::DlgProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    TWin *win = app ? app->FindOrBind(hwnd) : nullptr;
    if (!win)
        return FALSE;
    if (msg == WM_DESTROY && win == app->mainWnd)
        PostQuitMessage(app->result);
    return static_cast<TDlg *>(win)->DlgProc(msg, wParam, lParam);
}
