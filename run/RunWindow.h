// RunWindow: what the command line, the run controller and the post-process
// runner need of the window that carries a run. The main window implements
// it; the run side never sees the window's own classes.
#pragma once
#include <windows.h>

#include <string>

// Which run confirmation to show: copy-like modes (sources and destination)
// or delete.
enum ConfirmKind { CONFIRM_COPY, CONFIRM_DELETE };
// What to do with the window's icon in the notification area.
enum TrayOperation { TRAY_ADD, TRAY_MODIFY, TRAY_DELETE };

class RunWindow {
public:
    virtual ~RunWindow() = default;

    // The window's handle: owner of message boxes and started programs,
    // receiver of the engine's notices and of the elevated copy's requests.
    virtual HWND RunWindowHandle() = 0;

    // The window's fields by control id, read and written through the controls.
    virtual std::wstring FieldText(int id) = 0;
    virtual void SetFieldText(int id, const std::wstring &text) = 0;
    // The field's text as an unsigned number; 0 when it holds none.
    virtual UINT FieldNumber(int id) = 0;
    // Appends to the end of a multi-line field, keeping what it shows.
    virtual void AppendFieldText(int id, const wchar_t *text) = 0;
    virtual bool IsChecked(int id) = 0;
    virtual void SetChecked(int id, bool on) = 0;
    // Shows row `row` of the copy-mode list as selected.
    virtual void ShowModeRow(int row) = 0;
    // Moves the speed control to `level`, or with -1 reads its position; the
    // label follows. Returns the level.
    virtual int SetSpeedLevel(int level) = 0;

    // A message box over the window; its answer.
    virtual int AskUser(const wchar_t *text, const wchar_t *caption, UINT style) = 0;
    // The countdown before a power step: 1 when it ran out or "OK" was
    // pressed, 2 for "Cancel". It holds while other instances run.
    virtual int CountdownDialog(int seconds, UINT messageId) = 0;
    // The engine's error question: 1 "Continue", 5 "Always Cont.", 2 "Stop".
    virtual int ErrorQuestionDialog(const std::wstring &text, bool canContinue) = 0;
    // The run's confirmation: 1 "Execute", 2 "Cancel", 3105 elevate.
    virtual int Confirm(ConfirmKind kind, const std::wstring &sources,
                        const std::wstring &destination, const std::wstring &title,
                        bool showElevate) = 0;
    // Adds, changes or removes the icon in the notification area, with the
    // window icon `iconIndex`, `tip` and optionally the end-of-run balloon.
    virtual bool TrayIcon(TrayOperation operation, int iconIndex, const wchar_t *tip,
                          bool withBalloon) = 0;
    virtual void ShowMainWindow(int cmdShow) = 0;
    // Off while a modal step of the run (a waited-for command, the elevated
    // start) owns the user's input.
    virtual void EnableInput(bool on) = 0;
    // Whether the window or one of its children is the foreground window.
    virtual bool WindowInFront() = 0;
    // Closes the window once the current message is handled.
    virtual void RequestClose() = 0;

    // The run's timer (progress poll or admission wait) on the window.
    virtual void StartRunTimer(UINT ms) = 0;
    virtual void StopRunTimer() = 0;
    // Delivers one waiting message, if any; true when one was delivered.
    virtual bool DeliverOneMessage() = 0;
    // Keeps the window answering for `ms` milliseconds; true when the time
    // ran out undisturbed.
    virtual bool WaitAnswering(UINT ms) = 0;

    // The running layout (pause button, locked options) or the idle one.
    virtual void ShowRunLayout(bool active) = 0;
    virtual void ShowPauseImage() = 0;
    // Window icon `index` (ICON_...).
    virtual void SetWindowIcon(int index) = 0;
    virtual int WindowIcon() const = 0;
    // The title and the taskbar progress; with `withProgress` both show the
    // run's percent.
    virtual void RefreshTitle(bool withProgress = false) = 0;
    // The error caption, counts and pane: collapsed at the start of a run,
    // opened again by its first error text.
    virtual void CollapseErrorPane() = 0;
    virtual void OpenErrorPane() = 0;
    virtual bool ErrorPaneCollapsed() const = 0;
    // A run started, paused, resumed, stopped or ended, or the chosen job or
    // action changed: the window refreshes what depends on it (menu states).
    virtual void RunStateChanged() = 0;
};
