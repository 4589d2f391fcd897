// Lets a test executable be started as something else before any test runs:
// the engine's tests register the engine's helper entry, since the engine
// starts its helper process from the executable it runs in.
#pragma once

// Takes the process over when `commandLine` asks for it, storing the exit
// code; false lets the tests run.
typedef bool (*ProcessTakeover)(const wchar_t *commandLine, int *exitCode);

// Registers `takeover` for wmain, from a static object's construction; each
// registered one has its look, in no fixed order.
struct TakeoverRegistration {
    explicit TakeoverRegistration(ProcessTakeover takeover);
};
