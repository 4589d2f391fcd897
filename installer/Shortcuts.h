// Shortcuts setup finds again by their target: the Programs folder may hold
// the program's shortcut under a name the user chose.
#pragma once
#include <windows.h>

#include <string>

// The target path stored in the shell link `linkPath`; empty when unreadable.
std::wstring ShortcutTarget(const wchar_t *linkPath);
// Deletes every shortcut in `folder` whose target ends in `programName` and
// returns the last one's path (empty when there was none).
std::wstring DeleteShortcutsTo(const wchar_t *folder, const wchar_t *programName);
