// The module handle found from an address inside it, so that the same code
// serves the library and a test program that links it.
#include "Module.h"

namespace {
LONG liveCount;
} // namespace

HMODULE ThisModule()
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       (LPCWSTR)(void *)&ThisModule, &module);
    return module;
}

std::wstring ModulePath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD units = GetModuleFileNameW(ThisModule(), path.data(), (DWORD)path.size());
        if (units == 0)
            return std::wstring();
        if (units < path.size()) {
            path.resize(units);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring ModuleDir()
{
    std::wstring path = ModulePath();
    size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

void ModuleAddRef()
{
    InterlockedIncrement(&liveCount);
}

void ModuleRelease()
{
    InterlockedDecrement(&liveCount);
}

bool ModuleInUse()
{
    return liveCount > 0;
}
