// TMainWindow: the program's one top-level window (dialog 2331). It carries a
// run session (run/RunSession.h) and is the window the session talks to;
// with "/no_ui" it stays hidden and only carries the run.
//
// Its members live in one file per concern:
//   MainWindow.cpp          creation, the start step, messages, closing
//   MainWindowCommands.cpp  the command dispatch of buttons, menu items and
//                           accelerators
//   MainWindowRunView.cpp   what the run session sees of the window: fields,
//                           icons, title, run layout, error pane
//   TrayIcon.cpp            the icon in the notification area
// and its dialogs in ui/*Dialog.cpp and ui/SettingsSheet*.cpp.
#pragma once
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include <shellapi.h>

#include "foundation/WindowDialog.h"
#include "run/RunSession.h"
#include "ui/Dialogs.h"
#include "ui/TaskbarProgress.h"

// The settings sheet has written new settings: take over what changed.
constexpr UINT WM_TX_SETTINGS_APPLIED = 0x8080;
// The tray icon's callback, and the request to go into the tray.
constexpr UINT WM_TX_TRAY_NOTIFY = 0x8065;
constexpr UINT WM_TX_TO_TRAY = 0x8066;

// The tray icon's calls to the shell go through this seam, so that tests see
// what the notification area is told.
typedef BOOL(WINAPI *NotifyIconFunc)(DWORD message, NOTIFYICONDATAW *data);

class TMainWindow : public TDlg, public TRunSession {
public:
    // `args` holds the process arguments, the program path first.
    explicit TMainWindow(const std::vector<std::wstring> &args);
    ~TMainWindow() override;

    // ---- RunWindow (MainWindowRunView.cpp)
    HWND RunWindowHandle() override { return hWnd; }
    std::wstring FieldText(int id) override;
    void SetFieldText(int id, const std::wstring &text) override;
    UINT FieldNumber(int id) override;
    void AppendFieldText(int id, const wchar_t *text) override;
    bool IsChecked(int id) override;
    void SetChecked(int id, bool on) override;
    void ShowModeRow(int row) override;
    int SetSpeedLevel(int level) override;
    int AskUser(const wchar_t *text, const wchar_t *caption, UINT style) override;
    void ShowMainWindow(int cmdShow) override;
    void EnableInput(bool on) override;
    bool WindowInFront() override;
    void RequestClose() override;
    void StartRunTimer(UINT ms) override;
    void StopRunTimer() override;
    bool DeliverOneMessage() override;
    bool WaitAnswering(UINT ms) override;
    void ShowRunLayout(bool active) override;
    void ShowPauseImage() override;
    void SetWindowIcon(int index) override;
    int WindowIcon() const override { return iconIndex; }
    void RefreshTitle(bool withProgress = false) override;
    void CollapseErrorPane() override;
    void OpenErrorPane() override;
    bool ErrorPaneCollapsed() const override { return errorPaneCollapsed; }
    void RunStateChanged() override;
    int CountdownDialog(int seconds, UINT messageId) override;
    int ErrorQuestionDialog(const std::wstring &text, bool canContinue) override;
    int Confirm(ConfirmKind kind, const std::wstring &sources, const std::wstring &destination,
                const std::wstring &title, bool showElevate) override;
    // In `taskbarMode` no icon is used; otherwise the window is hidden after
    // an add or change, or minimised where the icon may be out of sight.
    bool TrayIcon(TrayOperation operation, int iconIndex, const wchar_t *tip,
                  bool withBalloon) override;

    // ---- dialogs (ui/*Dialog.cpp, ui/SettingsSheet*.cpp); each returns the
    // id of the button that closed it, -1 when it could not be shown
    int MessageDialog(const std::wstring &text, const std::wstring &caption, bool withCancel);
    int JobDialog();
    int ActionDialog();
    int AboutDialog();
    // The settings sheet opened on page `firstPage` (0 for the first one).
    int SettingsDialog(int firstPage = 0);
    // Takes over what the settings sheet changed (also on WM_TX_SETTINGS_APPLIED).
    void TakeOverSettings();
    void OpenHelpTopic(const wchar_t *topic);
    // The speed label's text for `level` in the interface language.
    std::wstring SpeedLabelText(int level) const;
    // The mode combo box from the mode table; the row named `selectName`
    // stays selected, else the settings' default row.
    void FillModeCombo(const wchar_t *selectName);

    // ---- tray icon (TrayIcon.cpp)
    // The temporary icon that shows the user where the window goes.
    void ShowTemporaryTrayIcon(bool on);
    // After "/install": the "At minimized" page when the icon may be hidden.
    void CheckTrayVisibility();
    void OnTrayNotify(LPARAM event);
    NotifyIconFunc notifyIcon = Shell_NotifyIconW;

    // The taskbar button's progress; null where the system has none.
    std::unique_ptr<TaskbarProgress> taskbar;

protected:
    BOOL EvCreate(LPARAM param) override;
    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl) override;
    BOOL EvClose() override;
    BOOL EvNcDestroy() override;
    BOOL EvTimer(WPARAM timerId, TIMERPROC proc) override;
    BOOL EvScroll(UINT msg, int code, int position, HWND scrollBar) override;
    BOOL EvAppMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT *result) override;
    BOOL EvUserMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT *result) override;
    BOOL EvSysCommand(WPARAM cmd, LPARAM pos) override;
    BOOL EvSize(UINT kind, WORD width, WORD height) override;

private:
    void StartStep();
    void LoadWindowImages();
    void FreeWindowImages();
    void MeasureErrorPane();
    void ResizeHeightBy(int delta);

    int iconIndex = ICON_RUN_FIRST;
    HICON bigIcons[ICON_COUNT] = {};
    HICON smallIcons[ICON_COUNT] = {};
    HBITMAP pauseImage = nullptr;
    HBITMAP resumeImage = nullptr;
    bool errorPaneCollapsed = false;
    // How much taller the window is with the error pane than without it.
    int errorPaneHeight = 0;
    // Sent to every top-level window when the shell's taskbar is (re)created.
    UINT taskbarCreatedMessage = RegisterWindowMessageW(L"TaskbarCreated");
};
