// Shared pieces of the run-log tests: a fixed run start, whole-file reads
// (support/TempDir.h) and the header text every block starts with.
#pragma once
#include <windows.h>

#include <string>

#include "run/RunLog.h"
#include "support/TempDir.h"

// 2024-03-05 07:08:09.
SYSTEMTIME FixedRunStart();
bool FileExists(const std::wstring &path);
// UTF-16 to UTF-8 bytes.
std::string Utf8(const std::wstring &text);
// "=" line, program and start time, blank line: the first lines of a block.
std::wstring BlockStart();
