// Entry point of Tarvonex.exe: the application object, which makes library
// loading safe and builds the main window (which loads the common and the
// rich-edit controls when it makes its own); the process ends with the
// window's exit code (0 after success, -1 otherwise).
#include <windows.h>

#include <new>

#include "Leftovers.h"

#include "crash/CrashHandler.h"
#include "engine/ListHelper.h"
#include "engine/WriteHelper.h"
#include "foundation/SystemInfo.h"
#include "foundation/VBuf.h"
#include "run/ConsoleOutput.h"
#include "shellext/ShellExtPage.h"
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

    bool InitApp() override
    {
        // Before the window object builds the engine and its first buffers, so
        // that every buffer marked for it is left out of crash dumps.
        SetDumpExclusionHooks({RegisterDumpExclusion, UnregisterDumpExclusion});
        // The current directory must never supply a library.
        SetDllDirectoryA("");
        if (!RestrictDllSearch()) {
            for (const wchar_t *name :
                 {L"iertutil.dll", L"cryptbase.dll", L"urlmon.dll", L"cscapi.dll"})
                LoadSystemLibrary(name, 0);
        }
        shellExtPageFactory = MakeShellExtPage;
        return TApp::InitApp();
    }

    bool InitWindow() override
    {
        // The program's second window class, which other programs (and the
        // shell extension) know it by.
        WNDCLASSA secondClass = {};
        secondClass.style = CS_DBLCLKS;
        secondClass.lpfnWndProc = TApp::WinProc;
        secondClass.hInstance = hInst;
        secondClass.hCursor = LoadCursorA(nullptr, (const char *)IDC_ARROW);
        secondClass.lpszClassName = "tarvonex_class";
        RegisterClassA(&secondClass);
        // The application object owns the main window and deletes it last.
        window = new (std::nothrow) TMainWindow(SplitCommandLine(GetCommandLineW()));
        if (window && !HasVisibleDesktop())
            window->RunWithoutScreen();
        mainWnd = window;
        return window && window->Create(hInst);
    }

    bool PreProcMsg(MSG *msg) override
    {
        if (window && window->hWnd && IsKeyStateMessage(msg->message))
            window->PostMessageW(WM_TX_KEY_STATE);
        return TApp::PreProcMsg(msg);
    }

private:
    // The main window as its own type; owned through mainWnd.
    TMainWindow *window = nullptr;
};

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, wchar_t *commandLine, int cmdShow)
{
    // The engine's helper process is this program started again; it is
    // nothing else, so it runs before anything of the program does.
    int helperExit = 0;
    if (RunWriteHelper(GetCommandLineW(), &helperExit) ||
        RunListHelper(GetCommandLineW(), &helperExit))
        return helperExit;
    DeleteUpdateLeftovers();
    TTarvonexApp app(instance, commandLine, cmdShow);
    return app.Run();
}
