// The post-process actions: a list in insertion order that always starts with
// the four built-in ones, read from and written to the sections
// "finaction_0", "finaction_1", ... of the settings file.
#include "config/ConfigStore.h"

#include "config/StoreHelpers.h"
#include "foundation/ResStrings.h"
#include "foundation/Text.h"

namespace {
constexpr int maxSections = 1000;

void SectionName(char *name, int index)
{
    FormatBounded(name, 32, "finaction_%d", index);
}

// Names the command line may give for the power actions, whatever the
// built-in actions are called in the current language.
const wchar_t *const powerNames[] = {L"Standby", L"Hibernate", L"Shutdown"};
} // namespace

const BuiltinAction builtinActions[builtinActionCount] = {
    {142, L"Normal", ACTION_BUILTIN, -1},
    {143, L"Standby", ACTION_BUILTIN | ACTION_STANDBY, 60},
    {144, L"Hibernate", ACTION_BUILTIN | ACTION_HIBERNATE, 60},
    {145, L"Shutdown", ACTION_BUILTIN | ACTION_SHUTDOWN, 60},
};

int ConfigStore::FindAction(const wchar_t *title, bool withPowerNames) const
{
    for (size_t i = 0; i < actions.size(); i++) {
        if (EqualsNoCase(actions[i].title, title))
            return (int)i;
    }
    if (!withPowerNames)
        return -1;
    for (int i = 0; i < 3; i++) {
        // The position exists once the built-in actions are in place.
        if (EqualsNoCase(powerNames[i], title) && i + 1 < (int)actions.size())
            return i + 1;
    }
    return -1;
}

bool ConfigStore::AddAction(const PostAction &action)
{
    if (action.title.empty())
        return false;
    int existing = FindAction(action.title.c_str(), false);
    if (existing < 0) {
        actions.push_back(action);
        return true;
    }
    int builtinBit = actions[existing].flags & ACTION_BUILTIN;
    actions[existing] = action;
    actions[existing].flags = (action.flags & ~ACTION_BUILTIN) | builtinBit;
    return true;
}

bool ConfigStore::DelAction(const wchar_t *title)
{
    int index = FindAction(title, false);
    if (index < 0)
        return false;
    actions.erase(actions.begin() + index);
    return true;
}

void ConfigStore::SetBuiltinActionTitles()
{
    for (int i = 0; i < builtinActionCount; i++) {
        const BuiltinAction &builtin = builtinActions[i];
        if ((int)actions.size() <= i) {
            PostAction action;
            action.flags = builtin.flags;
            action.graceSec = builtin.graceSec;
            actions.push_back(action);
        }
        if (!(actions[i].flags & ACTION_BUILTIN))
            continue;
        // Until the program's string table carries the title, the English
        // one keeps the action nameable: a title is never empty.
        const wchar_t *title = LoadResStrW(builtin.stringId);
        actions[i].title = title && title[0] ? title : builtin.englishTitle;
    }
}

void ConfigStore::ReadActions()
{
    char name[32];
    for (int n = 0; n < maxSections; n++) {
        SectionName(name, n);
        if (!SetSection(name) || !CurrentSection()->FindKey("title"))
            break;
        PostAction action;
        action.title = ReadText("title");
        action.sound = ReadText("sound");
        action.cmd = ReadText("cmd");
        action.graceSec = GetInt("shutdown_time", -1);
        action.flags = GetInt("flags", 0);
        AddAction(action);
    }
}

void ConfigStore::WriteActions()
{
    char name[32];
    for (size_t n = 0; n < actions.size(); n++) {
        const PostAction &action = actions[n];
        SectionName(name, (int)n);
        SetSection(name);
        WriteText("title", action.title);
        WriteText("sound", action.sound);
        WriteText("cmd", action.cmd);
        SetInt("shutdown_time", action.graceSec);
        SetInt("flags", action.flags);
    }
    SectionName(name, (int)actions.size());
    DelSection(name);
}
