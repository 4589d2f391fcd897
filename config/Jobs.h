// Saved jobs and post-process actions: the records the settings store keeps in
// its "job_%d" and "finaction_%d" sections, and the rules of their lists.
#pragma once
#include <string>

// A named snapshot of the main window's run parameters.
struct Job {
    std::wstring title;
    std::wstring src; // sources joined with "; ", quoted where needed
    std::wstring dst;
    std::wstring cmd; // the copy mode's name
    std::wstring includeFilter;
    std::wstring excludeFilter;
    std::wstring fromDateFilter;
    std::wstring toDateFilter;
    std::wstring minSizeFilter;
    std::wstring maxSizeFilter;
    int estimate = 0;
    int diskMode = 0; // 0 auto, 1 same drive, 2 different drives
    int ignoreError = 1;
    int wipeDelete = 0;
    int acl = 0;
    int stream = 0;
    int verify = 0;
    int filter = 0;
};

// Sources of a job must stay below this many characters.
constexpr size_t jobMaxSourceChars = 8192;

// Bits of PostAction::flags.
constexpr int ACTION_BUILTIN = 0x1;
constexpr int ACTION_SOUND_ON_ERROR = 0x2;
constexpr int ACTION_CMD_ON_ERROR = 0x4;
constexpr int ACTION_SKIP_POWER_ON_ERROR = 0x8;
constexpr int ACTION_WAIT_CMD = 0x10;
constexpr int ACTION_FORCE_POWER = 0x20;
constexpr int ACTION_STANDBY = 0x40;
constexpr int ACTION_HIBERNATE = 0x80;
constexpr int ACTION_SHUTDOWN = 0x100;
constexpr int ACTION_CMD_ON_SUCCESS = 0x200;
constexpr int ACTION_POWER_MASK = ACTION_STANDBY | ACTION_HIBERNATE | ACTION_SHUTDOWN;

// What to do when a run ends.
struct PostAction {
    std::wstring title;
    std::wstring sound; // empty: no sound
    std::wstring cmd;   // commands separated by ";"
    int graceSec = -1;  // countdown before the power action; -1: no power action
    int flags = 0;
};

// The four actions every list starts with; their titles are string resources
// of the user-interface language, the English one standing in when the
// resource is missing.
struct BuiltinAction {
    int stringId;
    const wchar_t *englishTitle;
    int flags;
    int graceSec;
};
constexpr int builtinActionCount = 4;
extern const BuiltinAction builtinActions[builtinActionCount];
