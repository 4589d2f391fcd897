// Splitting the program's command line into its arguments, apart from the
// options' meaning so that it needs nothing of the window or the system.
#pragma once
#include <string>
#include <vector>

// Splits a command line as the process start does: blanks separate, double
// quotes group and are removed, leading blanks skipped, trailing spaces cut.
std::vector<std::wstring> SplitCommandLine(const wchar_t *commandLine);
