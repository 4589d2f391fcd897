// TWin's tooltip: one tool covering the client area, shown by a tooltip window
// that the window owns.
#include "foundation/Window.h"

#include <commctrl.h>

namespace {
// Common controls 5 (used unless the program carries a manifest for version
// 6) reject the newer, larger TOOLINFO; the version-2 size suits both.
TOOLINFOW ClientTool(HWND hwnd, const wchar_t *text)
{
    TOOLINFOW tool = {};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.uFlags = TTF_SUBCLASS;
    tool.hwnd = hwnd;
    tool.lpszText = (wchar_t *)text;
    GetClientRect(hwnd, &tool.rect);
    return tool;
}
} // namespace

bool TWin::CreateTip(const wchar_t *text, int maxWidth, int autoPopMs)
{
    EnsureCommonControls();
    TApp *app = TApp::GetApp();
    if (!hWnd || !app)
        return false;
    if (!hTipWnd) {
        hTipWnd = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, TTS_ALWAYSTIP, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hWnd, nullptr,
                                  app->hInst, nullptr);
        if (!hTipWnd)
            return false;
    }
    return SetTip(text, maxWidth, autoPopMs);
}

bool TWin::SetTip(const wchar_t *text, int maxWidth, int autoPopMs)
{
    if (!hWnd || !hTipWnd)
        return false;
    if (maxWidth > 0)
        ::SendMessageW(hTipWnd, TTM_SETMAXTIPWIDTH, 0, maxWidth);
    if (autoPopMs > 0)
        ::SendMessageW(hTipWnd, TTM_SETDELAYTIME, TTDT_AUTOPOP, MAKELPARAM(autoPopMs, 0));
    // Replacing the tool keeps one tool per window however often the text changes.
    TOOLINFOW tool = ClientTool(hWnd, text);
    ::SendMessageW(hTipWnd, TTM_DELTOOLW, 0, (LPARAM)&tool);
    return ::SendMessageW(hTipWnd, TTM_ADDTOOLW, 0, (LPARAM)&tool) != 0;
}

bool TWin::UpdateTipRect()
{
    if (!hWnd || !hTipWnd)
        return false;
    TOOLINFOW tool = ClientTool(hWnd, nullptr);
    ::SendMessageW(hTipWnd, TTM_NEWTOOLRECTW, 0, (LPARAM)&tool);
    return true;
}

void TWin::CloseTip()
{
    if (!hTipWnd)
        return;
    ::DestroyWindow(hTipWnd);
    hTipWnd = nullptr;
}
