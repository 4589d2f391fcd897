// Helpers the payload reader, the extractor and the packer share for the
// files they touch: the path form handed to the system and file times in the
// payload's unit, seconds since 1970.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

// `path` made absolute (GetFullPathNameW also turns slashes into backslashes,
// which the prefixed form would no longer do) and given the long-path prefix.
std::wstring LongName(const wchar_t *path);
// `name` below `folder`, with one backslash between them.
std::wstring InFolder(const std::wstring &folder, const wchar_t *name);
// Whether a file or folder of that name exists (the name may be relative).
bool PathExists(const std::wstring &path);
// A file time (100-ns units since 1601) as the system's two halves and back.
FILETIME ToFileTime(int64_t value);
int64_t FromFileTime(const FILETIME &time);
// Sets creation, last-access and last-write time to `unixSeconds`.
bool SetUnixTimes(HANDLE file, int64_t unixSeconds);
// The size and the last-write time in whole seconds (rounded down) of a file.
bool FileSizeAndUnixTime(const wchar_t *path, uint64_t &size, int64_t &unixSeconds);
