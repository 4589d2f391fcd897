// The GUI driver's program handle and its helpers; see GuiDriver.h.
#include "GuiDriver.h"

#include <shlobj.h>

#include <cstdlib>

#include "resources/ResourceIds.h"
#include "support/TempDir.h"

namespace {

// Both numbers lie in the WM_APP range, which Windows leaves to applications. RunState and
// MenuState send them to the main window, so they must stay equal to the numbers the program
// handles.
constexpr UINT WM_TX_STATE_QUERY = 0x8068;
constexpr UINT WM_TX_MENU_STATE = 0x807E;

std::wstring Env(const wchar_t *name)
{
    wchar_t value[1024];
    DWORD units = GetEnvironmentVariableW(name, value, 1024);
    // An unset variable gives 0, and one that does not fit gives the size it needs, 1024 or more;
    // both end as an empty text.
    return units && units < 1024 ? value : L"";
}

std::wstring NewFolder(const wchar_t *prefix)
{
    static int serial = 0;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The process id keeps test processes running side by side apart, and the serial number keeps
    // the folders of one process apart. Process ids are reused, so a folder left by an earlier run
    // is removed first.
    std::wstring path = std::wstring(temp) + prefix + std::to_wstring(GetCurrentProcessId()) +
                        L"_" + std::to_wstring(++serial);
    RemoveTree(path);
    SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
    return path;
}

// Search terms and result for FindWindowOf. A window equal to except is skipped, and hidden
// windows count only with hiddenToo set.
struct FindState {
    DWORD pid;
    HWND except;
    const wchar_t *className;
    HWND found;
    bool hiddenToo = false;
};

BOOL CALLBACK FindWindowOf(HWND window, LPARAM param)
{
    auto *state = reinterpret_cast<FindState *>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t className[64];
    // Returning TRUE goes on to the next window; a match ends the enumeration, so the first one
    // found is kept.
    if (pid != state->pid || window == state->except ||
        (!state->hiddenToo && !IsWindowVisible(window)) || !GetClassNameW(window, className, 64) ||
        wcscmp(className, state->className) != 0)
        return TRUE;
    state->found = window;
    return FALSE;
}

void SendKey(WORD key, bool up)
{
    // The event goes to whichever window has the keyboard focus, not to a chosen program, so
    // callers that mean the main window call BringToFront first.
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    SendInput(1, &input, sizeof(input));
}

} // namespace

Program::Program(const std::vector<std::string> &settings, const std::wstring &arguments,
                 bool hidden)
{
    // Each instance runs its own copy of the program beside its own ini file, so settings cannot
    // pass from one test to another.
    folder = NewFolder(L"txgui_");
    std::wstring exe = folder + L"\\Tarvonex.exe";
    if (!CopyFileW(Env(L"TX_GUI_PROGRAM").c_str(), exe.c_str(), FALSE))
        return;
    // The given lines follow directly in the [main] section, until one of them opens a section of
    // its own.
    std::string ini = "[main]\r\nini_version=2\r\n";
    for (const std::string &line : settings)
        ini += line + "\r\n";
    HANDLE file = CreateFileW((folder + L"\\Tarvonex2.ini").c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, ini.data(), (DWORD)ini.size(), &written, nullptr);
    CloseHandle(file);
    // CreateProcessW may write to the command line, so it needs a modifiable buffer. The quotes
    // keep a temporary path with blanks in one piece.
    std::wstring commandLine = L"\"" + exe + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &process))
        return;
    WaitUntil([&] {
        // The search starts afresh on every round, and a windowless run is found only because
        // hidden is passed on as hiddenToo.
        FindState state = {process.dwProcessId, nullptr, L"#32770", nullptr, hidden};
        EnumWindows(FindWindowOf, (LPARAM)&state);
        // The main window is the one with the program's menu: a windowless
        // run's window has no controls until it is first shown.
        if (state.found && GetMenu(state.found))
            main = state.found;
        return main != nullptr;
    });
    // The display stacks a new window a moment after it shows; a popup
    // opened before that would end up below it.
    Sleep(300);
}

Program::~Program()
{
    if (process.hProcess) {
        // A wait of 0 only asks whether the process still runs. If so it is ended and waited for,
        // because the folder removed below holds its executable, which cannot be deleted while
        // running.
        if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, 10000);
        }
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    RemoveTree(folder);
}

std::string Program::Settings() const
{
    HANDLE file =
        CreateFileW((folder + L"\\Tarvonex2.ini").c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    // A single read of at most 65536 bytes; the text is then cut to what arrived.
    std::string text(65536, '\0');
    DWORD read = 0;
    ReadFile(file, text.data(), (DWORD)text.size(), &read, nullptr);
    CloseHandle(file);
    text.resize(read);
    return text;
}

std::wstring Program::Text(int id) const
{
    // Id 0 stands for the main window itself, which is how Title works. WM_GETTEXT is sent
    // directly because GetWindowText does not fetch the text of a control in another process. At
    // most 4095 characters come back.
    HWND item = id ? Item(id) : main;
    wchar_t text[4096] = L"";
    SendMessageW(item, WM_GETTEXT, 4096, (LPARAM)text);
    return text;
}

std::wstring Program::Title() const
{
    return Text(0);
}

void Program::SetText(int id, const std::wstring &text) const
{
    SendMessageW(Item(id), WM_SETTEXT, 0, (LPARAM)text.c_str());
}

bool Program::Checked(int id) const
{
    return SendMessageW(Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

RECT Program::WindowRect() const
{
    RECT rect = {};
    GetWindowRect(main, &rect);
    return rect;
}

RECT Program::ItemRect(int id) const
{
    RECT rect = {};
    GetWindowRect(Item(id), &rect);
    // The rectangle is converted as two points, its top left and bottom right corners, from the
    // screen to the main window's client area.
    MapWindowPoints(nullptr, main, (POINT *)&rect, 2);
    return rect;
}

int Program::ClientWidth() const
{
    RECT client = {};
    GetClientRect(main, &client);
    return client.right;
}

void Program::Command(int id, int notifyCode) const
{
    // Sent, so the program has handled the command on return. A command that opens a modal dialog
    // would block here until the dialog closed; PostCommand is for those.
    SendMessageW(main, WM_COMMAND, MAKEWPARAM(id, notifyCode), (LPARAM)(id ? Item(id) : nullptr));
}

void Program::PostCommand(int id, int notifyCode) const
{
    PostMessageW(main, WM_COMMAND, MAKEWPARAM(id, notifyCode), (LPARAM)Item(id));
}

void Program::SelectModeRow(int row) const
{
    // CB_SETCURSEL raises no notification, so the program would not learn of the new row without
    // the command that follows.
    SendMessageW(Item(IDC_MODE_COMBO), CB_SETCURSEL, row, 0);
    Command(IDC_MODE_COMBO, CBN_SELCHANGE);
}

UINT Program::MenuState(int id) const
{
    return (UINT)SendMessageW(main, WM_TX_MENU_STATE, id, 0);
}

LRESULT Program::RunState() const
{
    return SendMessageW(main, WM_TX_STATE_QUERY, 0, 0);
}

void Program::Drop(const std::vector<std::wstring> &paths, POINT at, bool ctrl) const
{
    // The drop's data lives in the receiving process, as a drop's always does.
    std::wstring list;
    // Every path ends with a zero and one more zero ends the list: "a" and "b" become a, 0, b, 0,
    // 0.
    for (const std::wstring &path : paths)
        list += path + L'\0';
    list += L'\0';
    // The list starts right behind the header. FALSE marks the point as client coordinates and
    // TRUE the paths as wide characters.
    DROPFILES header = {sizeof(DROPFILES), at, FALSE, TRUE};
    size_t bytes = sizeof(header) + list.size() * sizeof(wchar_t);
    void *remote =
        VirtualAllocEx(process.hProcess, nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    WriteProcessMemory(process.hProcess, remote, &header, sizeof(header), nullptr);
    WriteProcessMemory(process.hProcess, (char *)remote + sizeof(header), list.data(),
                       list.size() * sizeof(wchar_t), nullptr);
    if (ctrl) {
        BringToFront();
        SendKey(VK_CONTROL, false);
        // The high bit is set while the key is down. The drop must not be sent earlier, or the
        // program could handle it as one without Ctrl.
        WaitUntil([] { return (GetAsyncKeyState(VK_CONTROL) & 0x8000) != 0; }, 5000);
        // Wine keeps a thread's answer about the keyboard for up to 50 ms:
        // the program must not see the state from before the key went down.
        Sleep(60);
    }
    SendMessageW(main, WM_DROPFILES, (WPARAM)remote, 0);
    // The send above returns once the program has handled the drop, so the key was held
    // throughout.
    if (ctrl)
        SendKey(VK_CONTROL, true);
}

namespace {

// One mouse event at a point of the screen.
void SendMouse(POINT screen, DWORD flags)
{
    // Absolute mouse coordinates run from 0 to 65535 across the screen, so the last pixel must map
    // to 65535. On a screen 1280 wide, x = 1279 gives 65535 and x = 640 gives 32793.
    int width = GetSystemMetrics(SM_CXSCREEN) - 1;
    int height = GetSystemMetrics(SM_CYSCREEN) - 1;
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dx = screen.x * 65535 / width;
    input.mi.dy = screen.y * 65535 / height;
    input.mi.dwFlags = flags | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &input, sizeof(input));
}

} // namespace

void Program::ClickAt(POINT screen) const
{
    BringToFront();
    // The button events carry no move flag, so the pointer is put in place first. LeftButton
    // relies in the same way on a MoveMouse before it.
    SendMouse(screen, MOUSEEVENTF_MOVE);
    SendMouse(screen, MOUSEEVENTF_LEFTDOWN);
    SendMouse(screen, MOUSEEVENTF_LEFTUP);
}

POINT Program::ScreenPoint(POINT client) const
{
    ClientToScreen(main, &client);
    return client;
}

void Program::MoveMouse(POINT screen) const
{
    SendMouse(screen, MOUSEEVENTF_MOVE);
}

void Program::LeftButton(POINT screen, bool down) const
{
    SendMouse(screen, down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP);
}

void Program::ClickMenuBar(int x) const
{
    POINT client = {0, 0};
    ClientToScreen(main, &client);
    // The menu bar lies directly above the client area, so half its height up from the client's
    // top edge is its middle. x counts from the client's left edge.
    ClickAt({client.x + x, client.y - GetSystemMetrics(SM_CYMENU) / 2});
}

void Program::ClickItem(int id) const
{
    RECT rect = {};
    GetWindowRect(Item(id), &rect);
    ClickAt({(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2});
}

void Program::PressKey(WORD key) const
{
    // Unlike PressKeys, this leaves the foreground window alone, so the key can go to a menu or
    // popup already open.
    SendKey(key, false);
    SendKey(key, true);
}

void Program::HoldKey(WORD key, bool down) const
{
    SendKey(key, !down);
}

void Program::BringToFront() const
{
    SetForegroundWindow(main);
    // The switch may take a moment, and input sent before it would reach another window. After 5
    // seconds the caller carries on regardless.
    WaitUntil([&] { return GetForegroundWindow() == main; }, 5000);
}

void Program::PressKeys(const std::vector<WORD> &modifiers, WORD key) const
{
    BringToFront();
    for (WORD modifier : modifiers)
        SendKey(modifier, false);
    SendKey(key, false);
    SendKey(key, true);
    // Modifiers are released in reverse order, as a hand would: Ctrl then Shift going down means
    // Shift then Ctrl coming up.
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
        SendKey(*it, true);
}

HWND Program::OtherWindow(const wchar_t *className) const
{
    // The main window is left out, so a search for the dialog class finds a dialog above it. Only
    // visible windows count, and null comes back at once if there is none.
    FindState state = {process.dwProcessId, main, className, nullptr};
    EnumWindows(FindWindowOf, (LPARAM)&state);
    return state.found;
}

std::wstring Program::MessageText(HWND box)
{
    // The system's message box keeps its text in static 0xFFFF; the
    // program's own message and question dialogs in edit 3029, and the run
    // confirmations the sources in edit 3046.
    wchar_t text[4096] = L"";
    // The first control with any text wins. A missing control yields 0 characters, so the loop
    // goes on to the next id.
    for (int id : {0xFFFF, IDC_MESSAGE_TEXT, IDC_SOURCE_EDIT}) {
        if (GetDlgItemTextW(box, id, text, 4096) > 0)
            break;
    }
    return text;
}

bool Program::Close(DWORD timeoutMs)
{
    // Posted, so that a question raised on closing cannot block the test; the wait is bounded by
    // the timeout. If it runs out the process is still there, and the destructor ends it.
    PostMessageW(main, WM_CLOSE, 0, 0);
    return WaitForExit(timeoutMs);
}

bool Program::WaitForExit(DWORD timeoutMs) const
{
    return WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_OBJECT_0;
}

void Screenshot(const std::string &name)
{
    // Painting follows the last change by a moment; nothing signals it.
    Sleep(400);
    // The FIFO opens only while the service is reading it, which it does
    // again shortly after its last answer.
    HANDLE request = INVALID_HANDLE_VALUE;
    std::wstring requestPath = Env(L"TX_GUI_SHOT_REQUEST");
    // If nobody opens the FIFO within 10 seconds the picture is skipped without an error, so the
    // tests also run without the service.
    if (!WaitUntil(
            [&] {
                request = CreateFileW(requestPath.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      0, nullptr);
                return request != INVALID_HANDLE_VALUE;
            },
            10000))
        return;
    std::string line = name + "\n";
    DWORD done = 0;
    WriteFile(request, line.data(), (DWORD)line.size(), &done, nullptr);
    CloseHandle(request);
    HANDLE answer = CreateFileW(Env(L"TX_GUI_SHOT_ANSWER").c_str(), GENERIC_READ, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (answer == INVALID_HANDLE_VALUE)
        return;
    // Wine may open the FIFO without blocking: read until the answer is there.
    char reply[16];
    // What the answer says is not examined. Its arrival is what matters: it holds the test back
    // from changing the window while the picture is being taken.
    WaitUntil([&] { return ReadFile(answer, reply, sizeof(reply), &done, nullptr) && done > 0; },
              20000);
    CloseHandle(answer);
}

// A folder for a test's own data, apart from the program's folder, which lives as long as the
// object.
Scratch::Scratch() : path(NewFolder(L"txgui_data_")) {}

Scratch::~Scratch()
{
    RemoveTree(path);
}

std::wstring Scratch::Make(const std::wstring &name, bool directory, LONGLONG size) const
{
    std::wstring full = path + L"\\" + name;
    if (directory) {
        SHCreateDirectoryExW(nullptr, full.c_str(), nullptr);
        return full;
    }
    HANDLE file = CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    // Moving the file pointer and setting the end there gives the file its size without writing
    // any data; a size of 0 leaves it empty.
    LARGE_INTEGER end;
    end.QuadPart = size;
    SetFilePointerEx(file, end, nullptr, FILE_BEGIN);
    SetEndOfFile(file);
    CloseHandle(file);
    return full;
}
