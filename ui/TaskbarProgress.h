// The progress bar on the main window's taskbar button (Windows 7 and later).
// The window talks to it through this interface, so that tests can see the
// calls that Wine's taskbar list accepts and never shows.
#pragma once
#include <windows.h>

#include <shobjidl.h>

#include <memory>

class TaskbarProgress {
public:
    virtual ~TaskbarProgress() = default;
    virtual bool SetState(TBPFLAG state) = 0;
    virtual bool SetValue(ULONGLONG completed, ULONGLONG total) = 0;
};

// The shell's taskbar list serving `window`; null before Windows 7 or when
// the shell offers none.
std::unique_ptr<TaskbarProgress> CreateTaskbarProgress(HWND window);
