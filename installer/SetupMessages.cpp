// Setup's console, its language and its error reports.
#include "installer/SetupMessages.h"

#include "installer/SetupResourceIds.h"

#include "foundation/Debug.h"
#include "foundation/ResStrings.h"
#include "foundation/SystemInfo.h"
#include "foundation/Text.h"

#include <cwchar>
#include <string>

namespace {

HANDLE consoleOut = nullptr;

bool IsConsole(HANDLE handle)
{
    DWORD mode;
    return GetConsoleMode(handle, &mode) != 0;
}

bool IsUsable(HANDLE handle)
{
    return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

} // namespace

void ChooseSetupLanguage()
{
    LANGID user = GetUserDefaultUILanguage();
    LANGID chosen = PRIMARYLANGID(user) == LANG_KOREAN
                        ? MAKELANGID(LANG_KOREAN, SUBLANG_DEFAULT)
                        : MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
    SetUiLanguage(MAKELCID(chosen, SORT_DEFAULT));
}

const wchar_t *SetupText(UINT id)
{
    return LoadResStrW(id);
}

void AttachParentConsole()
{
    // A caller that redirected the output (a pipe or a file) gets the texts
    // there; a window program started from a console window gets none, so
    // it joins that console.
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!IsUsable(out))
        out = GetStdHandle(STD_ERROR_HANDLE);
    if (!IsUsable(out) && AttachConsole(ATTACH_PARENT_PROCESS))
        out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    consoleOut = IsUsable(out) ? out : nullptr;
    SetDebugConsole(consoleOut);
}

void WriteConsoleText(const wchar_t *text)
{
    if (!consoleOut)
        return;
    DWORD written;
    if (IsConsole(consoleOut)) {
        WriteConsoleW(consoleOut, text, (DWORD)wcslen(text), &written, nullptr);
        return;
    }
    const char *utf8 = Utf16ToUtf8Tmp(text);
    WriteFile(consoleOut, utf8, (DWORD)strlen(utf8), &written, nullptr);
}

const wchar_t *CombinedReport(const wchar_t *lead, const wchar_t *detail)
{
    // The texts of the flow end in a line feed of their own already.
    std::wstring trimmed = detail;
    while (!trimmed.empty() && (trimmed.back() == L'\n' || trimmed.back() == L'\r'))
        trimmed.pop_back();
    return FormatTmpW(L"%s: %s\n", lead, trimmed.c_str());
}

void ShowText(HWND owner, bool silent, const wchar_t *text, const wchar_t *caption)
{
    if (silent) {
        WriteConsoleText(text);
        return;
    }
    MessageBoxW(owner, text, caption, MB_OK);
}

void ReportError(HWND owner, bool silent, const wchar_t *lead, const wchar_t *detail)
{
    ShowText(owner, silent, CombinedReport(lead, detail), SETUP_CAPTION);
}

bool AskOkCancel(HWND owner, const wchar_t *text, const wchar_t *caption)
{
    return MessageBoxW(owner, text, caption, MB_OKCANCEL) == IDOK;
}
