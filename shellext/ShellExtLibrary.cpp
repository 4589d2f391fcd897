// The 64-bit shell-extension library's exports and the start of the 32-bit
// companion's rundll32; see ShellExtLibrary.h.
#include "shellext/ShellExtLibrary.h"

#include <shellapi.h>

#include <cwchar>
#include <string>

namespace {
template <typename Func> void LookUp(HMODULE library, const char *name, Func &out)
{
    out = library ? (Func)(void *)GetProcAddress(library, name) : nullptr;
}

// The rundll32 that can load the 32-bit companion: on 64-bit Windows the one
// of the 32-bit system folder, since the system folder's own is 64-bit; where
// there is none (32-bit Windows, or Wine without its 32-bit part) the one the
// system's search finds.
std::wstring Rundll32Program()
{
    wchar_t folder[MAX_PATH];
    UINT units = GetSystemWow64DirectoryW(folder, MAX_PATH);
    if (units > 0 && units < MAX_PATH) {
        std::wstring program = std::wstring(folder) + L"\\rundll32.exe";
        if (GetFileAttributesW(program.c_str()) != INVALID_FILE_ATTRIBUTES)
            return program;
    }
    return L"rundll32.exe";
}
} // namespace

void ShellExtLibrary::Take(HMODULE loaded)
{
    Unload();
    module = loaded;
    LookUpExports();
}

void ShellExtLibrary::Unload()
{
    if (module)
        FreeLibrary(module);
    module = nullptr;
    LookUpExports();
}

void ShellExtLibrary::LookUpExports()
{
    LookUp(module, "SetAdminMode", setAdminMode);
    LookUp(module, "IsRegistServer", isRegistServer);
    LookUp(module, "GetMenuFlags", getMenuFlags);
    LookUp(module, "SetMenuFlags", setMenuFlags);
    LookUp(module, "DllRegisterServer", registerAll);
    LookUp(module, "DllUnregisterServer", unregisterAll);
    LookUp(module, "DllRegisterServerUser", registerUser);
    LookUp(module, "DllUnregisterServerUser", unregisterUser);
}

bool ShellExtLibrary::Complete() const
{
    return setAdminMode && isRegistServer && getMenuFlags && setMenuFlags && registerAll &&
           unregisterAll && registerUser && unregisterUser;
}

bool CompanionParameters(const wchar_t *folder, const wchar_t *exportName, int scope, wchar_t *out,
                         int outSize)
{
    int units =
        swprintf(out, outSize, L"\"%ls\\%ls\",%ls %d", folder, companionLibrary, exportName, scope);
    return units >= 0 && units < outSize;
}

bool StartRundll32(const wchar_t *parameters)
{
    return (INT_PTR)ShellExecuteW(nullptr, nullptr, Rundll32Program().c_str(), parameters, nullptr,
                                  SW_HIDE) > 32;
}
