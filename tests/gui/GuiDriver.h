// The GUI driver's view of a running Tarvonex.exe: the program started in a
// folder of its own with the settings a case needs, its main window found by
// process and class, and the ways a user acts on it (commands, clicks, keys,
// dropped files) and sees it (texts, states, sizes, menu states,
// screenshots).
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "support/WaitUntil.h"

class Program {
public:
    // Copies the program into a new folder, writes its settings file with the
    // "main" section's `settings` lines ("key=value") and starts it with
    // `arguments`; Started() tells whether its main window showed up (or,
    // with `hidden`, exists: a windowless run keeps it out of sight).
    explicit Program(const std::vector<std::string> &settings = {},
                     const std::wstring &arguments = L"", bool hidden = false);
    ~Program();
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    bool Started() const { return main != nullptr; }
    HWND Main() const { return main; }
    HWND Item(int id) const { return GetDlgItem(main, id); }
    const std::wstring &Folder() const { return folder; }
    // The program's settings file as it is on disk now.
    std::string Settings() const;

    std::wstring Text(int id) const;
    std::wstring Title() const;
    void SetText(int id, const std::wstring &text) const;
    bool Visible(int id) const { return IsWindowVisible(Item(id)) != FALSE; }
    bool Enabled(int id) const { return IsWindowEnabled(Item(id)) != FALSE; }
    bool Checked(int id) const;
    RECT WindowRect() const;
    // The control's rectangle in the main window's client coordinates.
    RECT ItemRect(int id) const;
    int ClientWidth() const;

    // A command handled before the call returns (a menu item, a button that
    // opens nothing modal).
    void Command(int id, int notifyCode = 0) const;
    // A command whose handler may open a modal window: the call returns at once.
    void PostCommand(int id, int notifyCode = 0) const;
    void SelectModeRow(int row) const;
    // GetMenuState of menu item `id`, as if its menu opened.
    UINT MenuState(int id) const;
    LRESULT RunState() const;

    // Drops `paths` at the client point `at`, with Ctrl held when `ctrl`.
    void Drop(const std::vector<std::wstring> &paths, POINT at, bool ctrl) const;
    void BringToFront() const;
    // A left click at a point of the screen, on the menu bar `x` pixels from
    // the client area's left edge, or on the middle of control `id`.
    void ClickAt(POINT screen) const;
    // The screen point of a client point of the main window.
    POINT ScreenPoint(POINT client) const;
    // Moves the pointer to a point of the screen; presses or releases the
    // left button there.
    void MoveMouse(POINT screen) const;
    void LeftButton(POINT screen, bool down) const;
    void ClickMenuBar(int x) const;
    void ClickItem(int id) const;
    // Presses and releases `key` wherever the keyboard input goes now, or
    // only presses or releases it.
    void PressKey(WORD key) const;
    void HoldKey(WORD key, bool down) const;
    // Presses `key` with the modifiers held, the window in front.
    void PressKeys(const std::vector<WORD> &modifiers, WORD key) const;

    // A top-level window of the program other than the main window (message
    // box, file dialog, popup menu) with class `className`; null if none.
    HWND OtherWindow(const wchar_t *className) const;
    // The text of a message box, a message dialog or a run confirmation.
    static std::wstring MessageText(HWND box);

    // Asks the window to close; true when the process has ended in time.
    bool Close(DWORD timeoutMs = 20000);
    bool WaitForExit(DWORD timeoutMs = 20000) const;

private:
    std::wstring folder;
    PROCESS_INFORMATION process{};
    HWND main = nullptr;
};

// Saves the screen as NAME.png in the build tree's screenshot folder, after
// the windows have had a moment to paint.
void Screenshot(const std::string &name);

// A folder of its own under the prefix's temporary folder, removed at the end.
class Scratch {
public:
    Scratch();
    ~Scratch();
    const std::wstring &Path() const { return path; }
    std::wstring Make(const std::wstring &name, bool directory, LONGLONG size = 0) const;

private:
    std::wstring path;
};
