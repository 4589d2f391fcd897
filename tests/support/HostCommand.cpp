// Linux commands from tests under Wine: Wine starts a host executable that a
// Windows program names by its path on the host's drive.
#include "support/HostCommand.h"

#include <windows.h>

#include <cstdlib>
#include <vector>

namespace {

typedef char *(CDECL *UnixFileNameFunc)(const wchar_t *);

template <typename T> T Kernel32Function(const char *name)
{
    return reinterpret_cast<T>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

std::wstring Widened(const std::string &text)
{
    std::wstring wide;
    int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0);
    wide.resize(size_t(length));
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), int(text.size()), &wide[0], length);
    return wide;
}

} // namespace

bool UnderWine()
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::string HostPath(const std::wstring &path)
{
    auto unixName = Kernel32Function<UnixFileNameFunc>("wine_get_unix_file_name");
    if (!unixName)
        return {};
    char *name = unixName(path.c_str());
    if (!name)
        return {};
    std::string host = name;
    HeapFree(GetProcessHeap(), 0, name);
    return host;
}

bool RunHostScript(const std::string &script)
{
    // Wine gives no handle of a host process to wait on: the script leaves
    // its exit code in a file of its own as its last act.
    wchar_t folder[MAX_PATH], marker[MAX_PATH];
    if (!UnderWine() || !GetTempPathW(MAX_PATH, folder) ||
        !GetTempFileNameW(folder, L"sh", 0, marker) || !DeleteFileW(marker))
        return false;
    const std::string hostMarker = HostPath(marker);
    if (hostMarker.empty())
        return false;
    std::string body = "{ " + script + "\n}; echo $? >'" + hostMarker + ".part' && mv '" +
                       hostMarker + ".part' '" + hostMarker + "'";
    // One argument of sh by the Windows rules that Wine splits it by.
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : body) {
        if (c == '\\') {
            backslashes++;
            quoted += c;
            continue;
        }
        if (c == '"')
            quoted += std::string(backslashes + 1, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted += std::string(backslashes, '\\') + "\"";
    std::wstring command = L"/bin/sh -c " + Widened(quoted);
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(0);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    if (process.hThread)
        CloseHandle(process.hThread);
    if (process.hProcess)
        CloseHandle(process.hProcess);
    // The marker's arrival is awaited as a change of the folder's names; the
    // timed waits and the limit are a safety net.
    HANDLE change = FindFirstChangeNotificationW(folder, FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    bool done = false, succeeded = false;
    for (DWORD start = GetTickCount(); !done && GetTickCount() - start < 60000;) {
        HANDLE file = CreateFileW(marker, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            if (change == INVALID_HANDLE_VALUE)
                Sleep(10);
            else if (WaitForSingleObject(change, 1000) == WAIT_OBJECT_0)
                FindNextChangeNotification(change);
            continue;
        }
        char code[16] = {};
        DWORD read = 0;
        ReadFile(file, code, sizeof(code) - 1, &read, nullptr);
        CloseHandle(file);
        DeleteFileW(marker);
        done = true;
        succeeded = read > 0 && atoi(code) == 0;
    }
    if (change != INVALID_HANDLE_VALUE)
        FindCloseChangeNotification(change);
    return succeeded;
}
