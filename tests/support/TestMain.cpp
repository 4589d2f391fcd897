// Entry point of every test executable: GoogleTest with wide-character main,
// after a registered takeover (the engine's helper process) had its look.
#include <windows.h>

#include <gtest/gtest.h>

#include "TestMain.h"

namespace {
ProcessTakeover registeredTakeover = nullptr;
}

TakeoverRegistration::TakeoverRegistration(ProcessTakeover takeover)
{
    registeredTakeover = takeover;
}

int wmain(int argc, wchar_t **argv)
{
    int exitCode = 0;
    if (registeredTakeover && registeredTakeover(GetCommandLineW(), &exitCode))
        return exitCode;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
