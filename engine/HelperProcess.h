// Starting this executable again as one of the engine's helper processes, and
// reading back, in the helper, the handles it was given on its command line.
#pragma once
#include <windows.h>

#include <cstddef>

// The most handles a helper is given.
constexpr size_t HELPER_MAX_HANDLES = 16;

// Starts this executable with `argument` and the values of `handles` as its
// command line, inheriting exactly those handles (inheritable only while it
// starts) and no standard handles. The new process's handle, or null.
HANDLE StartHelperProcess(const wchar_t *argument, const HANDLE *handles, size_t count);

// Reads `count` handle values after `argument`, the first argument of
// `commandLine` (program name first); false when the command line is not a
// helper's with that argument, or a value is missing.
bool ParseHelperHandles(const wchar_t *commandLine, const wchar_t *argument, HANDLE *handles,
                        size_t count);
