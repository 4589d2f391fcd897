// Small helpers for the paths that the main window's fields hold: trimming,
// splitting a history entry, and the trailing backslash that marks a folder.
#pragma once
#include <string>
#include <vector>

std::wstring Trimmed(const std::wstring &text);
// The non-empty, trimmed parts of `entry` between `separator`s.
std::vector<std::wstring> SplitEntry(const std::wstring &entry, wchar_t separator);
// The sources as the source field and a job keep them: sorted by their
// upper-case form, and of lines with the same upper-case form only the first.
std::vector<std::wstring> SortedUniqueSources(const std::vector<std::wstring> &lines);
bool IsDirectory(const std::wstring &path);
bool EndsWithBackslash(const std::wstring &path);
std::wstring WithBackslash(const std::wstring &path);
