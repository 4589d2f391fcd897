// The debug output: formatting of the timed prefix, and the debugger and
// console targets.
#include "foundation/Debug.h"

#include "foundation/SystemInfo.h"
#include "foundation/Text.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <mutex>

namespace {
constexpr int narrowLineSize = 8192;
constexpr int wideLineSize = 4096;

std::once_flag consoleOnce;
HANDLE consoleHandle;

HANDLE StandardErrorConsole()
{
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    return err && err != INVALID_HANDLE_VALUE && GetConsoleMode(err, &mode) ? err : nullptr;
}

HANDLE DebugConsole()
{
    std::call_once(consoleOnce, [] {
        if (!consoleHandle)
            consoleHandle = StandardErrorConsole();
    });
    return consoleHandle;
}

bool IsConsole(HANDLE handle)
{
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

// Seconds and hundredths since start; unsigned subtraction stays right across a
// wrap of the 32-bit tick.
void ElapsedSinceStart(int *seconds, int *hundredths)
{
    DWORD elapsed = GetTickCount() - StartTick();
    *seconds = (int)(elapsed / 1000);
    *hundredths = (int)(elapsed % 1000 / 10);
}

// vsnprintf-style results: negative on an encoding error, else the length that
// would have been written; both are reduced to what the buffer really holds.
int StoredLength(int result, int room)
{
    if (result < 0)
        return 0;
    return result < room ? result : room - 1;
}

void WriteUtf8ToStream(HANDLE stream, const char *text, int length)
{
    DWORD done = 0;
    WriteFile(stream, text, (DWORD)length, &done, nullptr);
}

void WriteWide(const wchar_t *text, int length)
{
    OutputDebugStringW(text);
    HANDLE console = DebugConsole();
    if (!console)
        return;
    DWORD done = 0;
    if (IsConsole(console)) {
        WriteConsoleW(console, text, (DWORD)length, &done, nullptr);
        return;
    }
    char narrow[wideLineSize * 3];
    int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text, length, narrow, sizeof(narrow), nullptr, nullptr);
    WriteUtf8ToStream(console, narrow, bytes);
}

// Converts a UTF-8 line for the wide targets; the wide bound is the narrow one,
// since a UTF-8 byte never yields more than one UTF-16 unit.
void WriteUtf8AsWide(const char *text, int length)
{
    wchar_t wide[narrowLineSize];
    int units = MultiByteToWideChar(CP_UTF8, 0, text, length, wide, narrowLineSize - 1);
    wide[units] = 0;
    WriteWide(wide, units);
}

int FormatNarrowLine(char *line, const char *fmt, va_list args)
{
    int seconds, hundredths;
    ElapsedSinceStart(&seconds, &hundredths);
    int prefix = StoredLength(snprintf(line, narrowLineSize, "%04d.%02d: ", seconds, hundredths),
                              narrowLineSize);
    int body = StoredLength(vsnprintf(line + prefix, narrowLineSize - prefix, fmt, args),
                            narrowLineSize - prefix);
    return prefix + body;
}
} // namespace

void SetDebugConsole(HANDLE console)
{
    DebugConsole();
    consoleHandle = console;
}

void DebugA(const char *fmt, ...)
{
    char line[narrowLineSize];
    va_list args;
    va_start(args, fmt);
    int length = FormatNarrowLine(line, fmt, args);
    va_end(args);
    OutputDebugStringA(line);
    HANDLE console = DebugConsole();
    if (!console)
        return;
    DWORD done = 0;
    if (IsConsole(console))
        WriteConsoleA(console, line, (DWORD)length, &done, nullptr);
    else
        WriteUtf8ToStream(console, line, length);
}

void DebugU8(const char *fmt, ...)
{
    char line[narrowLineSize];
    va_list args;
    va_start(args, fmt);
    int length = FormatNarrowLine(line, fmt, args);
    va_end(args);
    // A line cut at the byte bound must not end in half a UTF-8 sequence,
    // which the conversion would turn into a replacement character.
    WriteUtf8AsWide(line, WholeUtf8Length(line, length));
}

void DebugW(const wchar_t *fmt, ...)
{
    wchar_t line[wideLineSize];
    int seconds, hundredths;
    ElapsedSinceStart(&seconds, &hundredths);
    int prefix = StoredLength(swprintf(line, wideLineSize, L"%04d.%02d: ", seconds, hundredths),
                              wideLineSize);
    line[prefix] = 0;
    va_list args;
    va_start(args, fmt);
    int body = vswprintf(line + prefix, wideLineSize - prefix, fmt, args);
    va_end(args);
    // On truncation the C library returns -1 or the length the whole text would
    // need, depending on its printf flavour; either way keep what was stored.
    if (body < 0 || body >= wideLineSize - prefix) {
        line[wideLineSize - 1] = 0;
        body = (int)wcslen(line + prefix);
    }
    WriteWide(line, prefix + body);
}
