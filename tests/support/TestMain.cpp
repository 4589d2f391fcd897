// Entry point of every test executable: GoogleTest with wide-character main,
// after each registered takeover (the engine's helper processes) had its look.
#include <windows.h>

#include <gtest/gtest.h>

#include "TestMain.h"

namespace {
// The engine has two helpers; room for a few more.
ProcessTakeover registeredTakeovers[4] = {};
int takeoverCount = 0;
} // namespace

TakeoverRegistration::TakeoverRegistration(ProcessTakeover takeover)
{
    if (takeoverCount < int(sizeof(registeredTakeovers) / sizeof(registeredTakeovers[0])))
        registeredTakeovers[takeoverCount++] = takeover;
}

int wmain(int argc, wchar_t **argv)
{
    int exitCode = 0;
    for (int i = 0; i < takeoverCount; i++) {
        if (registeredTakeovers[i](GetCommandLineW(), &exitCode))
            return exitCode;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
