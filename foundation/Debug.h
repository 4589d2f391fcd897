// Debug output: one line per call, prefixed with the time since start, sent to
// the debugger and, when the process has one, to its console.
#pragma once
#include <windows.h>

// Each writes "%04d.%02d: " (seconds and hundredths since the start tick) and
// the formatted message. DebugA bounds the line to 8192 bytes, DebugW to 4096
// units; DebugU8 takes a UTF-8 format and shows the text as UTF-16.
void DebugA(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void DebugW(const wchar_t *fmt, ...);
void DebugU8(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The console (or redirected stream) that also receives the lines; null stops
// that copy. At first use it is the process's standard error when that is a
// console. A handle that is not a console (a pipe or file) receives narrow
// lines unchanged and wide lines as UTF-8.
void SetDebugConsole(HANDLE console);
