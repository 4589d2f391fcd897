// What the tests of a hidden main window share: an application object that
// shows nothing, the control classes the window's resources need, and a
// fixture that builds the window, picks its mode and delivers its messages.
#pragma once
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "ui/MainWindow.h"
#include "resources/ResourceIds.h"

class HiddenApp : public TApp {
public:
    HiddenApp() : TApp(GetModuleHandleW(nullptr), commandLine, SW_HIDE) {}
    bool InitWindow() override { return true; }

private:
    static inline wchar_t commandLine[] = L"";
};

class MainWindowFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        LoadLibraryW(L"riched20.dll");
        INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_BAR_CLASSES};
        InitCommonControlsEx(&controls);
    }
    void SetUp() override { ASSERT_TRUE(app.InitApp()); }
    void TearDown() override
    {
        // A window's end posts the quit message; it must not reach the next case.
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
    }

    // A hidden main window for `args` (the program path first).
    static std::unique_ptr<TMainWindow> MakeWindow(const std::vector<std::wstring> &args = {
                                                       L"Tarvonex.exe"})
    {
        auto window = std::make_unique<TMainWindow>(args);
        EXPECT_TRUE(window->Create(GetModuleHandleW(nullptr)));
        return window;
    }

    // Selects the first row of the window's mode table named `name`.
    static void SelectMode(TMainWindow &window, const wchar_t *name)
    {
        for (size_t i = 0; window.modeTable[i].modeName; i++) {
            if (wcscmp(window.modeTable[i].modeName, name) == 0) {
                window.selectedMode = (int)i;
                window.SendDlgItemMessageW(IDC_MODE_COMBO, CB_SETCURSEL, i);
                return;
            }
        }
        ADD_FAILURE() << "no mode row named " << std::string(name, name + wcslen(name));
    }

    // Delivers this thread's messages while `busy` holds; false when it still
    // holds after `timeoutMs`.
    static bool PumpWhile(const std::function<bool()> &busy, DWORD timeoutMs)
    {
        const DWORD start = GetTickCount();
        while (busy()) {
            if (GetTickCount() - start > timeoutMs)
                return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
            MSG msg;
            while (busy() && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        return true;
    }

    HiddenApp app;
    TempDir dir;
};
