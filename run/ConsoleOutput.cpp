// The console side of a windowless run: messages and texts written to the
// caller's console or redirected standard error, and the desktop check that
// decides whether the program may wait for a user at a window.
#include "run/ConsoleOutput.h"

#include "foundation/Handle.h"
#include "foundation/Text.h"
#include "foundation/Version.h"

#include <cstring>
#include <cwchar>

namespace {

bool IsConsole(HANDLE handle)
{
    DWORD mode;
    return handle && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// Wine's desktop names its display driver through the display device it
// registers; the null driver shows nothing anywhere. Windows has no such
// property, so there the answer comes from the window station alone.
bool OnNullDisplayDriver()
{
    ATOM atom = ATOM(ULONG_PTR(GetPropW(GetDesktopWindow(), L"__wine_display_device_guid")));
    wchar_t guid[64] = L"";
    if (!atom || !GlobalGetAtomNameW(atom, guid, 64))
        return false;
    wchar_t key[160];
    FormatBoundedW(key, 160, L"System\\CurrentControlSet\\Control\\Video\\{%ls}\\0000", guid);
    wchar_t driver[64] = L"";
    DWORD size = sizeof(driver);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, L"GraphicsDriver", RRF_RT_REG_SZ, nullptr, driver,
                     &size) != ERROR_SUCCESS)
        return false;
    return _wcsicmp(driver, L"null") == 0;
}

bool StationIsVisible()
{
    USEROBJECTFLAGS flags = {};
    DWORD needed = 0;
    if (!GetUserObjectInformationW(GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof(flags),
                                   &needed))
        return true;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

const wchar_t *Choose(bool english, const wchar_t *englishText, const wchar_t *koreanText)
{
    return english ? englishText : koreanText;
}

} // namespace

// A windowless run tells its caller as well: through the standard error it was
// given (a console, or a file or pipe, where the text goes as UTF-8), else
// through the console of the command prompt that started it. A process that
// already has a console cannot attach again (access denied), but may write to
// it all the same.
bool TellParentConsole(const std::wstring &text)
{
    DWORD done;
    HANDLE stdErr = GetStdHandle(STD_ERROR_HANDLE);
    if (IsConsole(stdErr))
        return WriteConsoleW(stdErr, text.data(), DWORD(text.size()), &done, nullptr) != FALSE;
    if (stdErr && stdErr != INVALID_HANDLE_VALUE) {
        char *utf8 = Utf16ToUtf8Dup(text.c_str());
        bool written = utf8 && WriteFile(stdErr, utf8, DWORD(strlen(utf8)), &done, nullptr);
        delete[] utf8;
        return written;
    }
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED)
        return false;
    OwnedHandle console(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
    return console.Valid() &&
           WriteConsoleW(console.Get(), text.data(), DWORD(text.size()), &done, nullptr);
}

// Tests that drive the hidden window of a started program themselves, on a
// display nobody sees, say so with TX_ASSUME_SCREEN=1.
bool ScreenAssumedByCaller()
{
    wchar_t value[4];
    DWORD length = GetEnvironmentVariableW(L"TX_ASSUME_SCREEN", value, 4);
    return length == 1 && value[0] == L'1';
}

bool HasVisibleDesktop()
{
    static const bool visible =
        ScreenAssumedByCaller() || (StationIsVisible() && !OnNullDisplayDriver());
    return visible;
}

bool IsHelpRequest(const std::wstring &firstArgument)
{
    const wchar_t *arg = firstArgument.c_str();
    return _wcsicmp(arg, L"/h") == 0 || _wcsicmp(arg, L"/?") == 0 || _wcsicmp(arg, L"/help") == 0;
}

std::wstring HelpText(bool english, const std::wstring &usage)
{
    std::wstring text = std::wstring(L"Tarvonex ") + VersionText(false) +
                        Choose(english,
                               L": copies, synchronises, moves, verifies and deletes directory "
                               L"trees.",
                               L": 디렉터리 트리를 복사, 동기화, 이동, 검증, 삭제합니다.");
    text += L"\r\n" + usage + L"\r\n\r\n";
    text += Choose(english,
                   L"Without \"/no_ui\" the window shows the run. Exit code: 0 after a run "
                   L"without errors, -1 (255) after errors or a rejected command line.",
                   L"\"/no_ui\" 없이는 창이 실행을 보여 줍니다. 종료 코드: 오류 없는 실행은 0, "
                   L"오류나 잘못된 명령은 -1 (255).");
    return text + L"\r\n";
}

std::wstring NoScreenText(NoScreenReason reason, bool english, const std::wstring &usage)
{
    std::wstring text =
        reason == NoScreenReason::NoArguments
            ? Choose(english, L"Nothing to run, and no screen to show the window on.",
                     L"실행할 것이 없고, 창을 보여 줄 화면이 없습니다.")
            : Choose(english,
                     L"This command needs the window (nothing to run, \"/no_exec\" or "
                     L"\"/open_window\"), and there is no screen to show it on. A run without a "
                     L"window needs its sources and \"/to=\".",
                     L"이 명령은 창이 필요하지만(실행할 것이 없음, \"/no_exec\" 또는 "
                     L"\"/open_window\") 창을 보여 줄 화면이 없습니다. 창 없는 실행에는 소스와 "
                     L"\"/to=\"가 필요합니다.");
    return text + L"\r\n" + usage;
}
