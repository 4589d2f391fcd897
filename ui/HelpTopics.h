// The topics of the program's help file that its windows open, and the one
// way to open them: the help file named by string 55 in the interface's
// language, below the program's folder, shown by the help viewer.
#pragma once
#include <windows.h>

constexpr wchar_t HELP_USAGE[] = L"#usage";
constexpr wchar_t HELP_FILTER[] = L"#filter";
constexpr wchar_t HELP_JOB[] = L"#job";
constexpr wchar_t HELP_POST_ACTION[] = L"#finact";
constexpr wchar_t HELP_CONFIRM[] = L"#shellcancel";

// The settings pages' topics, pages 201 to 210 in order.
constexpr int SETTINGS_PAGE_COUNT = 10;
extern const wchar_t *const settingsPageTopics[SETTINGS_PAGE_COUNT];

// Opens `topic` ("#anchor") of the help file of `language`.
void OpenHelpTopic(const wchar_t *programDir, LANGID language, const wchar_t *topic);
