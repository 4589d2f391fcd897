// A stand-in for the installer that an update starts: it records its command
// line and working folder in the file that TX_STANDIN_RECORD names, then sets
// the event that TX_STANDIN_EVENT names, so the test knows it ran.
#include <windows.h>

#include <string>

namespace {
void Append(std::wstring &record, const wchar_t *label, const wchar_t *value)
{
    record += label;
    record += value;
    record += L"\n";
}
} // namespace

int wmain()
{
    wchar_t recordPath[MAX_PATH], eventName[MAX_PATH], folder[MAX_PATH];
    if (!GetEnvironmentVariableW(L"TX_STANDIN_RECORD", recordPath, MAX_PATH) ||
        !GetEnvironmentVariableW(L"TX_STANDIN_EVENT", eventName, MAX_PATH))
        return 1;
    GetCurrentDirectoryW(MAX_PATH, folder);
    std::wstring record;
    Append(record, L"command=", GetCommandLineW());
    Append(record, L"folder=", folder);
    char utf8[4 * MAX_PATH * 4];
    int length = WideCharToMultiByte(CP_UTF8, 0, record.c_str(), (int)record.size(), utf8,
                                     sizeof(utf8), nullptr, nullptr);
    HANDLE file = CreateFileW(recordPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    if (file != INVALID_HANDLE_VALUE) {
        WriteFile(file, utf8, (DWORD)length, &written, nullptr);
        CloseHandle(file);
    }
    HANDLE done = OpenEventW(EVENT_MODIFY_STATE, FALSE, eventName);
    if (done) {
        SetEvent(done);
        CloseHandle(done);
    }
    return 0;
}
