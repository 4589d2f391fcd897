// What a windowless program tells the console it was started from: the
// messages of no-window mode, the help text, why a window cannot be shown,
// and whether there is a desktop anybody could see a window on.
#pragma once
#include <windows.h>

#include <string>

// Writes text to the caller's console, or as UTF-8 into the file or pipe the
// caller made standard error; false when the process has neither.
bool TellParentConsole(const std::wstring &text);

// Whether a window of this process can be seen by anybody: false in a window
// station without display surfaces (a service's) and under Wine's null display
// driver, which keeps windows where no screen shows them. Computed once; the
// environment value TX_ASSUME_SCREEN=1 makes it true.
bool HasVisibleDesktop();

// The help: what the program does, the usage text and the exit codes, in the
// interface language (`english` for the English interface, else Korean).
std::wstring HelpText(bool english, const std::wstring &usage);
// Whether the arguments ask for the help ("/h", "/?" or "/help" first).
bool IsHelpRequest(const std::wstring &firstArgument);

// Why a command that needs the window does not run without a screen, followed
// by the usage text.
enum class NoScreenReason { NoArguments, NeedsWindow };
std::wstring NoScreenText(NoScreenReason reason, bool english, const std::wstring &usage);
