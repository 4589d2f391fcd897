// Shared pieces of the run-log tests: a fixed run start, whole-file reads and
// the header text every block starts with.
#pragma once
#include <windows.h>

#include <string>

#include "run/RunLog.h"

// 2024-03-05 07:08:09.
SYSTEMTIME FixedRunStart();
// The whole file, empty when it cannot be read.
std::string ReadWholeFile(const std::wstring &path);
bool FileExists(const std::wstring &path);
// UTF-16 to UTF-8 bytes.
std::string Utf8(const std::wstring &text);
// "=" line, program and start time, blank line: the first lines of a block.
std::wstring BlockStart();
