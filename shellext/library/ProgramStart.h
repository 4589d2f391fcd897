// Starting Tarvonex.exe for a menu entry: the program beside this library,
// "/tx_shell_ext1=" with the run's flag word on its command line, and the
// run's own arguments as UTF-16 text on its standard input.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

enum MenuAction { ACTION_COPY, ACTION_DELETE, ACTION_PASTE, ACTION_DD_COPY, ACTION_DD_MOVE };

struct ProgramStart {
    std::wstring program;     // full path of Tarvonex.exe
    std::wstring commandLine; // the program, quoted, and "/tx_shell_ext1=%x"
    std::wstring input;       // what the program reads from standard input
};

// The flag word of a run: the menu word's four run options, and whether the
// run comes from the right-click menu.
uint32_t RunFlagWord(uint32_t menuFlags, bool fromContextMenu);
// Modes a menu entry runs in. The mode is always named: the window's own
// default mode might be one that deletes (sync, delete), which a copy entry
// must never start.
enum RunKind { RUN_COPY, RUN_MOVE, RUN_DELETE };
// The argument text: "/cmd=" with the mode, every source quoted, and "/to="
// with the destination folder (given a trailing backslash, so that each
// source arrives as itself inside it) when there is one.
std::wstring ArgumentText(RunKind kind, const std::vector<std::wstring> &sources,
                          const std::wstring &destination);
// The whole start of a run from `programDir`.
ProgramStart MakeProgramStart(const std::wstring &programDir, uint32_t flagWord,
                              const std::wstring &arguments);

// Starts the program with the input on a pipe as its standard input; the
// program is not waited for.
bool StartWithInput(const ProgramStart &start);
// Every start goes through this pointer; tests record starts through it.
typedef bool (*ProgramLauncher)(const ProgramStart &start);
extern ProgramLauncher programLauncher;
