// TWin's thin wrappers over the window API: item and window texts in the three
// encodings, item numbers, message boxes, foreground, placement and timers.
#include "foundation/Window.h"

#include "foundation/SystemInfo.h"
#include "foundation/Text.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

namespace {
// Reads a window's wide text through `readWide` and stores it as UTF-8 in
// `buf` of `size` bytes. A UTF-8 buffer of `size` bytes never holds more
// characters than a wide buffer of `size` units, so that is all it reads.
template <class ReadWide> int ReadAsUtf8(char *buf, int size, ReadWide readWide)
{
    // With no room even for a terminator, the buffer is left untouched, so the caller finds its
    // old contents there.
    if (size <= 0)
        return 0;
    // The nothrow form turns a failed allocation into a result of 0, like any other failed read,
    // instead of an exception.
    std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[size]);
    if (!wide)
        return 0;
    // The reader's own result is ignored. If it stores nothing, this terminator makes the
    // conversion see an empty string rather than uninitialised memory.
    wide[0] = 0;
    readWide(wide.get(), size);
    return Utf16ToUtf8(wide.get(), buf, size);
}

// A null text is converted as an empty string. Callers pass get() of the temporary straight to a
// system call: the array lives until that full expression ends, so the pointer must not be kept
// beyond the call.
std::unique_ptr<wchar_t[]> WideOfUtf8(const char *text)
{
    return std::unique_ptr<wchar_t[]>(Utf8ToUtf16Dup(text ? text : ""));
}

std::unique_ptr<wchar_t[]> WideOfAnsi(const char *text)
{
    return std::unique_ptr<wchar_t[]>(AnsiToUtf16Dup(text ? text : ""));
}

// Room for a 64-bit number in decimal with its sign and terminator.
constexpr int NUMBER_TEXT_SIZE = 32;
} // namespace

// Reads a text of unknown length by asking for the length first, so nothing is cut at a fixed
// buffer size. A null window gives an empty string.
std::wstring WindowString(HWND window)
{
    if (!window)
        return std::wstring();
    LRESULT length = ::SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    // WM_GETTEXT counts the terminator in the size it is given but not in the length it reports. A
    // length of 5 makes 6 units here, and the copy then reports 5, which drops the extra unit
    // again.
    std::wstring text(size_t(length) + 1, L'\0');
    // The length may be more than the text (it is an upper bound for some
    // controls); what the copy reports is what the text is.
    text.resize((size_t)::SendMessageW(window, WM_GETTEXT, text.size(), (LPARAM)text.data()));
    return text;
}

bool KeyHeld(int virtualKey)
{
    // The high bit means the key is down; the low bit is the toggle state of keys such as Caps
    // Lock and must be masked out. The state is the one belonging to the messages this thread has
    // taken so far, not that of the keyboard at this instant.
    return (GetKeyState(virtualKey) & 0x8000) != 0;
}

// Without a window the result is 0 and the buffer is not written, so a caller that reads it
// regardless must initialise it first.
UINT TWin::GetDlgItemTextA(int id, char *buf, int size)
{
    return hWnd ? ::GetDlgItemTextA(hWnd, id, buf, size) : 0;
}

UINT TWin::GetDlgItemTextW(int id, wchar_t *buf, int size)
{
    return hWnd ? ::GetDlgItemTextW(hWnd, id, buf, size) : 0;
}

// The text is fetched as wide characters and then converted, so characters outside the ANSI code
// page survive.
UINT TWin::GetDlgItemTextU8(int id, char *buf, int size)
{
    if (!hWnd)
        return 0;
    return ReadAsUtf8(buf, size,
                      [&](wchar_t *wide, int units) { ::GetDlgItemTextW(hWnd, id, wide, units); });
}

// A missing item or window yields a null handle, which WindowString turns into an empty string.
std::wstring TWin::GetDlgItemString(int id)
{
    return WindowString(GetDlgItem(id));
}

BOOL TWin::SetDlgItemTextA(int id, const char *text)
{
    return hWnd ? ::SetDlgItemTextA(hWnd, id, text) : FALSE;
}

BOOL TWin::SetDlgItemTextW(int id, const wchar_t *text)
{
    return hWnd ? ::SetDlgItemTextW(hWnd, id, text) : FALSE;
}

BOOL TWin::SetDlgItemTextU8(int id, const char *text)
{
    return hWnd ? ::SetDlgItemTextW(hWnd, id, WideOfUtf8(text).get()) : FALSE;
}

UINT TWin::GetDlgItemInt(int id, BOOL *ok, BOOL isSigned)
{
    // Cleared up front because without a window the system call that would set it is skipped.
    if (ok)
        *ok = FALSE;
    return hWnd ? ::GetDlgItemInt(hWnd, id, ok, isSigned) : 0;
}

BOOL TWin::SetDlgItemInt(int id, UINT value, BOOL isSigned)
{
    return hWnd ? ::SetDlgItemInt(hWnd, id, value, isSigned) : FALSE;
}

// The system's integer calls handle 32 bits only, so 64-bit values travel through the item's text.
int64_t TWin::GetDlgItemInt64(int id, BOOL *ok)
{
    // Starts empty so that a missing window or item parses as no number: the value is 0 and ok
    // becomes FALSE.
    char text[NUMBER_TEXT_SIZE] = "";
    GetDlgItemTextA(id, text, sizeof(text));
    char *end = text;
    int64_t value = strtoll(text, &end, 10);
    // The end pointer moves only if at least one digit was read. "12 MB" gives 12 with TRUE, while
    // "abc" and an empty text give 0 with FALSE.
    if (ok)
        *ok = end != text;
    return value;
}

BOOL TWin::SetDlgItemInt64(int id, int64_t value)
{
    // The longest value, -9223372036854775808, takes 20 characters and a terminator, well within
    // the 32.
    char text[NUMBER_TEXT_SIZE];
    FormatBounded(text, sizeof(text), "%lld", (long long)value);
    return SetDlgItemTextA(id, text);
}

uint64_t TWin::GetDlgItemUInt64(int id, BOOL *ok)
{
    char text[NUMBER_TEXT_SIZE] = "";
    GetDlgItemTextA(id, text, sizeof(text));
    char *end = text;
    uint64_t value = strtoull(text, &end, 10);
    if (ok)
        *ok = end != text;
    return value;
}

BOOL TWin::SetDlgItemUInt64(int id, uint64_t value)
{
    char text[NUMBER_TEXT_SIZE];
    FormatBounded(text, sizeof(text), "%llu", (unsigned long long)value);
    return SetDlgItemTextA(id, text);
}

HWND TWin::GetDlgItem(int id)
{
    return hWnd ? ::GetDlgItem(hWnd, id) : nullptr;
}

BOOL TWin::CheckDlgButton(int id, UINT check)
{
    return hWnd ? ::CheckDlgButton(hWnd, id, check) : FALSE;
}

UINT TWin::IsDlgButtonChecked(int id)
{
    return hWnd ? ::IsDlgButtonChecked(hWnd, id) : 0;
}

BOOL TWin::IsWindowVisible()
{
    return hWnd ? ::IsWindowVisible(hWnd) : FALSE;
}

BOOL TWin::EnableWindow(BOOL enable)
{
    return hWnd ? ::EnableWindow(hWnd, enable) : FALSE;
}

// Both strings are converted so that the call goes through MessageBoxW, which keeps the modal
// count for all three variants.
int TWin::MessageBoxA(const char *text, const char *caption, UINT style)
{
    return MessageBoxW(WideOfAnsi(text).get(), WideOfAnsi(caption).get(), style);
}

int TWin::MessageBoxW(const wchar_t *text, const wchar_t *caption, UINT style)
{
    // The system's box answers with a nonzero button number, so 0 tells the caller that no box was
    // shown.
    if (!hWnd)
        return 0;
    // The box runs its own message loop, so this window keeps receiving messages while it is open.
    // The count is what marks that state; it is a number and not a flag because boxes and dialogs
    // can nest.
    modalCount++;
    int answer = ::MessageBoxW(hWnd, text, caption, style);
    modalCount--;
    return answer;
}

int TWin::MessageBoxU8(const char *text, const char *caption, UINT style)
{
    return MessageBoxW(WideOfUtf8(text).get(), WideOfUtf8(caption).get(), style);
}

BOOL TWin::BringWindowToTop()
{
    return hWnd ? ::BringWindowToTop(hWnd) : FALSE;
}

BOOL TWin::SetForegroundWindow()
{
    return hWnd ? ::SetForegroundWindow(hWnd) : FALSE;
}

BOOL TWin::SetForceForeground(bool detach)
{
    if (!hWnd)
        return FALSE;
    if (IsWindowsAtLeast(6, 0))
        BringToFront(hWnd);
    // The system hands the foreground only to the thread that has the input;
    // sharing the input of the foreground thread makes this thread eligible.
    DWORD self = GetCurrentThreadId();
    // There may be no foreground window; the thread number is then 0 and no input is attached.
    DWORD foregroundThread = GetWindowThreadProcessId(::GetForegroundWindow(), nullptr);
    // Remembers whether the attachment succeeded, so that only one made here is undone below.
    bool attached = false;
    if (foregroundThread && foregroundThread != self) {
        attached = AttachThreadInput(self, foregroundThread, TRUE);
        ::BringWindowToTop(hWnd);
    }
    DWORD lockTimeout = 0;
    // The lock timeout is a setting of the user's whole session, so it is saved before being set
    // to zero and put back right after the attempt.
    SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &lockTimeout, 0);
    SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0);
    BOOL done = ::SetForegroundWindow(hWnd);
    // This action takes the number itself in the pointer argument, not the address of a variable,
    // hence the cast.
    SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, (void *)(uintptr_t)lockTimeout, 0);
    // With detach false, the two threads go on sharing their input state after the return.
    if (attached && detach)
        AttachThreadInput(self, foregroundThread, FALSE);
    return done;
}

BOOL TWin::ShowWindow(int cmdShow)
{
    return hWnd ? ::ShowWindow(hWnd, cmdShow) : FALSE;
}

BOOL TWin::PostMessageA(UINT msg, WPARAM wParam, LPARAM lParam)
{
    return hWnd ? ::PostMessageA(hWnd, msg, wParam, lParam) : FALSE;
}

BOOL TWin::PostMessageW(UINT msg, WPARAM wParam, LPARAM lParam)
{
    return hWnd ? ::PostMessageW(hWnd, msg, wParam, lParam) : FALSE;
}

LRESULT TWin::SendMessageA(UINT msg, WPARAM wParam, LPARAM lParam)
{
    return hWnd ? ::SendMessageA(hWnd, msg, wParam, lParam) : 0;
}

LRESULT TWin::SendMessageW(UINT msg, WPARAM wParam, LPARAM lParam)
{
    return hWnd ? ::SendMessageW(hWnd, msg, wParam, lParam) : 0;
}

LRESULT TWin::SendDlgItemMessageW(int id, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return hWnd ? ::SendDlgItemMessageW(hWnd, id, msg, wParam, lParam) : 0;
}

BOOL TWin::GetWindowRect(RECT *out)
{
    return hWnd ? ::GetWindowRect(hWnd, out) : FALSE;
}

BOOL TWin::GetClientRect(RECT *out)
{
    return hWnd ? ::GetClientRect(hWnd, out) : FALSE;
}

BOOL TWin::SetWindowPos(HWND insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    return hWnd ? ::SetWindowPos(hWnd, insertAfter, x, y, cx, cy, flags) : FALSE;
}

HWND TWin::SetActiveWindow()
{
    return hWnd ? ::SetActiveWindow(hWnd) : nullptr;
}

int TWin::GetWindowTextA(char *buf, int size)
{
    return hWnd ? ::GetWindowTextA(hWnd, buf, size) : 0;
}

int TWin::GetWindowTextW(wchar_t *buf, int size)
{
    return hWnd ? ::GetWindowTextW(hWnd, buf, size) : 0;
}

int TWin::GetWindowTextU8(char *buf, int size)
{
    if (!hWnd)
        return 0;
    return ReadAsUtf8(buf, size,
                      [&](wchar_t *wide, int units) { ::GetWindowTextW(hWnd, wide, units); });
}

BOOL TWin::SetWindowTextA(const char *text)
{
    return hWnd ? ::SetWindowTextA(hWnd, text) : FALSE;
}

BOOL TWin::SetWindowTextW(const wchar_t *text)
{
    return hWnd ? ::SetWindowTextW(hWnd, text) : FALSE;
}

BOOL TWin::SetWindowTextU8(const char *text)
{
    return hWnd ? ::SetWindowTextW(hWnd, WideOfUtf8(text).get()) : FALSE;
}

int TWin::GetWindowTextLengthW()
{
    return hWnd ? ::GetWindowTextLengthW(hWnd) : 0;
}

// Returns the previous value, as the system call does; 0 can therefore also mean that there is no
// window.
LONG_PTR TWin::SetWinLong(int index, LONG_PTR value)
{
    return hWnd ? ::SetWindowLongPtrW(hWnd, index, value) : 0;
}

LONG_PTR TWin::GetWinLong(int index)
{
    return hWnd ? ::GetWindowLongPtrW(hWnd, index) : 0;
}

UINT_PTR TWin::SetTimer(UINT_PTR id, UINT ms, TIMERPROC proc)
{
    return hWnd ? ::SetTimer(hWnd, id, ms, proc) : 0;
}

BOOL TWin::KillTimer(UINT_PTR id)
{
    return hWnd ? ::KillTimer(hWnd, id) : FALSE;
}

BOOL TWin::MoveWindow(int x, int y, int cx, int cy, BOOL repaint)
{
    return hWnd ? ::MoveWindow(hWnd, x, y, cx, cy, repaint) : FALSE;
}

BOOL TWin::MoveWindowInScreen(int x, int y, int cx, int cy)
{
    // The virtual screen spans all monitors. Its origin can be negative, for instance with a
    // monitor to the left of the primary one, so the far edges are counted from it and not from
    // zero.
    int left = GetSystemMetrics(SM_XVIRTUALSCREEN);
    int top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    int right = left + GetSystemMetrics(SM_CXVIRTUALSCREEN);
    int bottom = top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
    // The far edges first, so that a window larger than the screen keeps its
    // top-left corner (and title bar) on it.
    x = std::max(left, std::min(x, right - cx));
    // With a screen from 0 to 1080 and a height of 300, y = 1000 becomes 780. With a height of
    // 1200 the inner step gives -120 and the outer one brings it back to 0.
    y = std::max(top, std::min(y, bottom - cy));
    return MoveWindow(x, y, cx, cy);
}

BOOL TWin::CenterOnScreen(bool atCursorMonitor)
{
    if (!hWnd)
        return FALSE;
    RECT area;
    if (atCursorMonitor) {
        POINT cursor;
        MONITORINFO info = {};
        info.cbSize = sizeof(info);
        if (!GetCursorPos(&cursor) ||
            !GetMonitorInfoW(MonitorFromPoint(cursor, MONITOR_DEFAULTTONEAREST), &info))
            return FALSE;
        // The work area leaves out the taskbar, and like the window position it is in screen
        // coordinates, so it also fits monitors away from the origin.
        area = info.rcWork;
    } else if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0)) {
        return FALSE;
    }
    RECT now;
    ::GetWindowRect(hWnd, &now);
    // Half of the spare width goes on each side: 800 in an area 1920 wide starts 560 from its left
    // edge. A window wider than the area gets a negative offset and overhangs both sides equally.
    int x = area.left + ((area.right - area.left) - (now.right - now.left)) / 2;
    int y = area.top + ((area.bottom - area.top) - (now.bottom - now.top)) / 2;
    return ::SetWindowPos(hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
