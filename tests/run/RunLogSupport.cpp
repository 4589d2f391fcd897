// Shared pieces of the run-log tests.
#include "RunLogSupport.h"

#include "foundation/Text.h"
#include "foundation/Version.h"

SYSTEMTIME FixedRunStart()
{
    SYSTEMTIME t = {};
    t.wYear = 2024;
    t.wMonth = 3;
    t.wDay = 5;
    t.wHour = 7;
    t.wMinute = 8;
    t.wSecond = 9;
    return t;
}

std::string ReadWholeFile(const std::wstring &path)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return {};
    std::string data;
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(h, chunk, sizeof(chunk), &got, nullptr) && got > 0)
        data.append(chunk, got);
    CloseHandle(h);
    return data;
}

bool FileExists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string Utf8(const std::wstring &text)
{
    char *bytes = Utf16ToUtf8Dup(text.c_str());
    std::string result = bytes ? bytes : "";
    delete[] bytes;
    return result;
}

std::wstring BlockStart()
{
    return std::wstring(LOG_LINE_DOUBLE) + L"\r\nTarvonex(" + VersionText(false) + VersionSuffix() +
           L") 2024/03/05 07:08:09초에 시작\r\n\r\n";
}
