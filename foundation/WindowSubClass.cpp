// TSubClass and TSubClassCtl: replacing and restoring a window's procedure.
#include "foundation/WindowSubClass.h"

TSubClass::~TSubClass()
{
    DetachWnd();
}

bool TSubClass::AttachWnd(HWND target)
{
    TApp *app = TApp::GetApp();
    if (hWnd || !target || !app || !IsWindow(target))
        return false;
    // Filed before the procedure changes, so the first message already finds it.
    hWnd = target;
    app->hashTbl.Add(this);
    SetLastError(0);
    oldProc = (WNDPROC)SetWindowLongPtrW(target, GWLP_WNDPROC, (LONG_PTR)TApp::WinProc);
    if (!oldProc) {
        ForgetWindow();
        return false;
    }
    return true;
}

bool TSubClass::DetachWnd()
{
    if (!hWnd)
        return false;
    if (oldProc && IsWindow(hWnd))
        SetWindowLongPtrW(hWnd, GWLP_WNDPROC, (LONG_PTR)oldProc);
    ForgetWindow();
    oldProc = nullptr;
    return true;
}

LRESULT TSubClass::DefProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    return oldProc ? CallWindowProcW(oldProc, hWnd, msg, wParam, lParam)
                   : TWin::DefProc(msg, wParam, lParam);
}

bool TSubClassCtl::PreProcMsg(MSG *msg)
{
    return parent ? parent->PreProcMsg(msg) : TSubClass::PreProcMsg(msg);
}
