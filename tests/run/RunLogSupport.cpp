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

// A folder counts as existing too, since only a failed attribute query means no.
bool FileExists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string Utf8(const std::wstring &text)
{
    char *bytes = Utf16ToUtf8Dup(text.c_str());
    std::string result = bytes ? bytes : "";
    // Deleting null does nothing, so the failed case needs no branch.
    delete[] bytes;
    return result;
}

// The time is literal text here and must change together with FixedRunStart.
std::wstring BlockStart()
{
    return std::wstring(LOG_LINE_DOUBLE) + L"\r\nTarvonex(" + VersionText(false) + VersionSuffix() +
           L") 2024/03/05 07:08:09초에 시작\r\n\r\n";
}
