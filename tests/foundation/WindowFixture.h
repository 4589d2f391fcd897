// The application object the window tests run under, one per test, with the
// window class registered.
#pragma once
#include <gtest/gtest.h>

#include "foundation/Window.h"

#include <cwchar>

class TestApp : public TApp {
public:
    TestApp() : TApp(GetModuleHandleW(nullptr), commandLine, SW_SHOWNORMAL) {}
    bool InitWindow() override { return true; }

private:
    static inline wchar_t commandLine[] = L"";
};

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(app.InitApp()); }
    TestApp app;
};

inline BOOL CALLBACK MatchDialogWindow(HWND hwnd, LPARAM param)
{
    wchar_t name[16] = L"";
    GetClassNameW(hwnd, name, 16);
    if (wcscmp(name, L"#32770") != 0)
        return TRUE;
    *(HWND *)param = hwnd;
    return FALSE;
}

// For a second thread: waits up to ten seconds for a system dialog (a message
// box or file dialog) that thread `uiThread` shows; null when none came.
inline HWND WaitForDialog(DWORD uiThread)
{
    for (int i = 0; i < 500; i++) {
        HWND found = nullptr;
        EnumThreadWindows(uiThread, MatchDialogWindow, (LPARAM)&found);
        if (found)
            return found;
        Sleep(20);
    }
    return nullptr;
}
