// The library's own module: its handle and folder (Tarvonex.exe lies beside
// it), and the count of live objects and server locks that decides whether
// the system may unload it.
#pragma once
#include <windows.h>

#include <string>

HMODULE ThisModule();
std::wstring ModulePath();
// The folder of the module, without a trailing backslash.
std::wstring ModuleDir();

void ModuleAddRef();
void ModuleRelease();
bool ModuleInUse();
