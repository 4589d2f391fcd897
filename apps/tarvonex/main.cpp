// Entry point of Tarvonex.exe: the application object, which makes library
// loading safe, loads the rich-edit controls and builds the main window; the
// process ends with the window's exit code (0 after success, -1 otherwise).
#include <windows.h>

#include <commctrl.h>

#include <memory>

#include "foundation/SystemInfo.h"
#include "run/ConsoleOutput.h"
#include "ui/MainWindow.h"

namespace {

// Messages that tell the main window the Ctrl and Shift state may have changed.
bool IsKeyStateMessage(UINT message)
{
    return message == WM_KEYDOWN || message == WM_KEYUP || message == WM_SYSKEYDOWN ||
           message == WM_SYSKEYUP || message == WM_ACTIVATEAPP;
}

class TTarvonexApp : public TApp {
public:
    TTarvonexApp(HINSTANCE instance, wchar_t *commandLine, int cmdShow)
        : TApp(instance, commandLine, cmdShow)
    {
    }

    // The window belongs to `window`; the framework, which deletes its main
    // window when it ends, must not delete it a second time.
    ~TTarvonexApp() override { mainWnd = nullptr; }

    bool InitApp() override
    {
        // The current directory must never supply a library.
        SetDllDirectoryA("");
        if (!RestrictDllSearch()) {
            for (const wchar_t *name :
                 {L"iertutil.dll", L"cryptbase.dll", L"urlmon.dll", L"cscapi.dll"})
                LoadSystemLibrary(name, 0);
        }
        LoadSystemLibrary(L"riched20.dll", 0);
        LoadSystemLibrary(L"msftedit.dll", 0);
        INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_BAR_CLASSES | ICC_WIN95_CLASSES};
        InitCommonControlsEx(&controls);
        return TApp::InitApp();
    }

    bool InitWindow() override
    {
        window = std::make_unique<TMainWindow>(SplitCommandLine(GetCommandLineW()));
        if (!HasVisibleDesktop())
            window->RunWithoutScreen();
        mainWnd = window.get();
        return window->Create(hInst);
    }

    bool PreProcMsg(MSG *msg) override
    {
        if (window && window->hWnd && IsKeyStateMessage(msg->message))
            window->PostMessageW(WM_TX_KEY_STATE);
        return TApp::PreProcMsg(msg);
    }

private:
    std::unique_ptr<TMainWindow> window;
};

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, wchar_t *commandLine, int cmdShow)
{
    TTarvonexApp app(instance, commandLine, cmdShow);
    return app.Run();
}
