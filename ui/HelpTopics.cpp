// Opening a topic of the help file in the interface's language.
#include "ui/HelpTopics.h"

#include "foundation/Shell.h"
#include "ui/LangResources.h"
#include "ui/ResourceIds.h"

// Entry i belongs to page 201 + i, so "#setting_log" at index 6 is page 207; moving a page means
// moving its topic too.
const wchar_t *const settingsPageTopics[SETTINGS_PAGE_COUNT] = {
    L"#setting_default", L"#setting_io",  L"#setting_physical", L"#setting_parallel",
    L"#setting_copyopt", L"#setting_del", L"#setting_log",      L"#setting_shell",
    L"#setting_tray",    L"#setting_misc"};

void OpenHelpTopic(const wchar_t *programDir, LANGID language, const wchar_t *topic)
{
    wchar_t file[MAX_PATH];
    // A length of 0 means the file name was found neither in this language nor in the Korean
    // fallback; no help is opened then.
    if (LoadLangString(IDS_HELP_FILE, language, file, MAX_PATH))
        OpenHelp(programDir, file, topic);
}
