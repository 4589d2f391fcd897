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
#pragma once
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/WindowDialog.h"
#include "run/RunSession.h"
#include "ui/TaskbarProgress.h"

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
};
