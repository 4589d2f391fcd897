// A wait on a condition that another process or thread makes true, for the
// tests that drive a started program from outside.
#pragma once
#include <windows.h>

// Waits until `done` holds, checking every few milliseconds; false after
// `timeoutMs`.
template <typename Condition> bool WaitUntil(Condition done, DWORD timeoutMs = 30000)
{
    DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > timeoutMs)
            return false;
        Sleep(20);
    }
    return true;
}
