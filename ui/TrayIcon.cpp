// The main window's icon in the notification area: adding, changing and
// removing it (with the end-of-run balloon), going into the tray and coming
// back, the icon's clicks, and the temporary icon that shows the user where
// the window goes.
#include "ui/MainWindow.h"

#include <algorithm>

#include "foundation/Shell.h"
#include "foundation/SystemInfo.h"
#include "foundation/Text.h"
#include "resources/ResourceIds.h"
#include "ui/SettingsSheet.h"

namespace {
// The tip's and the balloon's room, in characters without the terminator.
constexpr int TRAY_TIP_CHARS = 127;
constexpr int BALLOON_TEXT_CHARS = 255;
constexpr int ICON_MAY_BE_HIDDEN = 1;

// Windows Vista to 8.1 show a balloon for the system's message duration,
// whatever the icon data asks; it is set for the call and set back.
class MessageDurationOverride {
public:
    explicit MessageDurationOverride(int seconds)
    {
        active = IsWindowsAtLeast(6, 0) && !IsWindowsAtLeast(10, 0) &&
                 SystemParametersInfoW(SPI_GETMESSAGEDURATION, 0, &saved, 0) &&
                 SystemParametersInfoW(SPI_SETMESSAGEDURATION, 0, (void *)(ULONG_PTR)seconds, 0);
    }
    ~MessageDurationOverride()
    {
        if (active)
            SystemParametersInfoW(SPI_SETMESSAGEDURATION, 0, (void *)(ULONG_PTR)saved, 0);
    }

private:
    ULONG saved = 0;
    bool active = false;
};
} // namespace

bool TMainWindow::TrayIcon(TrayOperation operation, int iconIndex, const wchar_t *tip,
                           bool withBalloon)
{
    if (operation != TRAY_DELETE)
        SetWindowIcon(iconIndex);
    const bool temporary = (options.trayState & TRAY_TEMPORARY) != 0;
    if (cfg.taskbarMode && !temporary) {
        options.trayState = TRAY_KEEP_ON_TASKBAR;
        return true;
    }
    if (operation == TRAY_DELETE)
        options.trayState &= ~TRAY_ICON_SHOWN;
    else
        options.trayState |= TRAY_ICON_SHOWN;

    NOTIFYICONDATAW data = {};
    data.cbSize = sizeof(data);
    data.hWnd = hWnd;
    data.uID = trayIconId;
    data.uFlags = NIF_MESSAGE;
    data.uCallbackMessage = WM_TX_TRAY_NOTIFY;
    if (operation != TRAY_DELETE) {
        data.uFlags |= NIF_ICON;
        data.hIcon = smallIcons[WindowIcon()];
    }
    if (tip) {
        data.uFlags |= NIF_TIP;
        WStrCopyN(data.szTip, tip, TRAY_TIP_CHARS + 1);
    }
    const bool balloon = withBalloon && tip && !options.noUi;
    if (balloon) {
        data.uFlags |= NIF_INFO;
        WStrCopyN(data.szInfo, tip, BALLOON_TEXT_CHARS + 1);
        WStrCopyN(data.szInfoTitle, L"Tarvonex", 64);
        data.dwInfoFlags = NIIF_INFO | NIIF_NOSOUND;
        data.uTimeout = (UINT)std::max(cfg.finishNotifyTimeout, 0) * 1000;
    }
    const DWORD message = operation == TRAY_ADD      ? NIM_ADD
                          : operation == TRAY_MODIFY ? NIM_MODIFY
                                                     : NIM_DELETE;
    BOOL done;
    if (balloon) {
        MessageDurationOverride duration(cfg.finishNotifyTimeout);
        done = notifyIcon(message, &data);
    } else {
        done = notifyIcon(message, &data);
    }
    if (operation == TRAY_ADD) {
        PromoteTrayIcon(hWnd);
        // Where the shell may hide the icon, the window also waits on the
        // taskbar; a windowless run has no taskbar button to wait on, so it
        // does not ask the shell.
        if (!options.noUi && TrayIconVisibility() == ICON_MAY_BE_HIDDEN)
            options.trayState |= TRAY_KEEP_ON_TASKBAR;
        else
            options.trayState &= ~TRAY_KEEP_ON_TASKBAR;
    }
    // Every progress update passes here: minimising must not take the
    // activation from whatever the user works in meanwhile.
    if (operation != TRAY_DELETE && !temporary)
        ShowWindow((options.trayState & TRAY_KEEP_ON_TASKBAR) ? SW_SHOWMINNOACTIVE : SW_HIDE);
    return done != FALSE;
}

void TMainWindow::ShowTemporaryTrayIcon(bool on)
{
    if (on == ((options.trayState & TRAY_TEMPORARY) != 0))
        return;
    if (on) {
        options.trayState |= TRAY_TEMPORARY;
        TrayIcon(TRAY_ADD, WindowIcon(), L"Tarvonex", false);
    } else {
        TrayIcon(TRAY_DELETE, WindowIcon(), nullptr, false);
        options.trayState &= ~TRAY_TEMPORARY;
    }
}

void TMainWindow::CheckTrayVisibility()
{
    ShowTemporaryTrayIcon(true);
    int visibility = TrayIconVisibility();
    ShowTemporaryTrayIcon(false);
    if (visibility == ICON_MAY_BE_HIDDEN)
        SettingsDialog(PAGE_TRAY);
}

void TMainWindow::OnTrayNotify(LPARAM event)
{
    if (options.trayState & TRAY_TEMPORARY)
        return;
    switch (LOWORD(event)) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
        SetForceForeground();
        ShowWindow(IsIconic(hWnd) ? SW_RESTORE : SW_SHOW);
        break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case NIN_BALLOONUSERCLICK:
        ShowWindow(IsIconic(hWnd) ? SW_RESTORE : SW_SHOW);
        // In the tray the progress updates left the error text in the engine.
        if (running)
            AppendNewErrorText();
        else if (ErrorPaneCollapsed() && !FieldText(IDC_ERROR_PANE).empty())
            OpenErrorPane();
        if (options.trayState & TRAY_ICON_SHOWN)
            TrayIcon(TRAY_DELETE, WindowIcon(), nullptr, false);
        break;
    }
}
