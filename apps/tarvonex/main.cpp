// Entry point of Tarvonex.exe.
#include <windows.h>

#include <cstdio>

#include "foundation/Version.h"

int wmain(int, wchar_t **)
{
    wprintf(L"Tarvonex %ls\n", VersionText(false));
    return 0;
}
