// Tests of the real program file: a copy of Tarvonex.exe in a folder of its
// own with its settings beside it, started as a process of its own, and the
// top-level windows that process shows.
#pragma once
#include <windows.h>

#include <string>

#include "support/TempDir.h"

// The folder of the running test executable (where Tarvonex.exe is built),
// with a trailing backslash.
inline std::wstring ThisFolder()
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder = path;
    return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

// Tarvonex.exe copied to `dir`\app with a settings file of `iniLines` after
// the format line; returns the copy's path, empty on failure.
inline std::wstring InstallProgramCopy(const TempDir &dir, const std::string &iniLines)
{
    std::wstring program = dir / L"app\\Tarvonex.exe";
    if (!dir.WriteFile(L"app\\Tarvonex2.ini", "[main]\r\nini_version=2\r\n" + iniLines) ||
        !CopyFileW((ThisFolder() + L"Tarvonex.exe").c_str(), program.c_str(), FALSE))
        return std::wstring();
    return program;
}

// Starts `program` with `arguments` in its own folder; the process handle, or
// null. The test drives the program's window itself, so the program is told
// to keep it although the headless prefix shows it to nobody.
inline HANDLE StartProgram(const std::wstring &program, const std::wstring &arguments,
                           DWORD *processId)
{
    SetEnvironmentVariableW(L"TX_ASSUME_SCREEN", L"1");
    std::wstring command = L"\"" + program + L"\" " + arguments;
    std::wstring folder = program.substr(0, program.find_last_of(L'\\'));
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &info))
        return nullptr;
    CloseHandle(info.hThread);
    *processId = info.dwProcessId;
    return info.hProcess;
}

// A top-level dialog window of process `processId` whose caption starts with
// `captionStart`, or null.
inline HWND FindProcessDialog(DWORD processId, const wchar_t *captionStart)
{
    struct Search {
        DWORD processId;
        const wchar_t *captionStart;
        HWND found;
    } search = {processId, captionStart, nullptr};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            Search &s = *(Search *)param;
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t className[16], caption[256];
            GetClassNameW(window, className, 16);
            GetWindowTextW(window, caption, 256);
            if (owner != s.processId || wcscmp(className, L"#32770") != 0 ||
                wcsncmp(caption, s.captionStart, wcslen(s.captionStart)) != 0)
                return TRUE;
            s.found = window;
            return FALSE;
        },
        (LPARAM)&search);
    return search.found;
}
