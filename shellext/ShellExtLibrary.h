// The shell-extension libraries as the program and the installer reach them:
// the 64-bit library loaded into this process with its exports, and the
// 32-bit companion, reached only through the 32-bit rundll32.
#pragma once
#include <windows.h>

#include "shellext/ShellExtExports.h"

// The 64-bit library, which lies in the program's folder.
constexpr wchar_t shellExtLibrary[] = L"TarvEx64.dll";

// The loaded 64-bit library and its exports, looked up by name; an export the
// library lacks stays null. The library is freed with its owner.
class ShellExtLibrary {
public:
    ShellExtLibrary() = default;
    ~ShellExtLibrary() { Unload(); }
    ShellExtLibrary(const ShellExtLibrary &) = delete;
    ShellExtLibrary &operator=(const ShellExtLibrary &) = delete;

    // Takes `loaded` (null for a library that did not load) and looks up its
    // exports; a library held before is freed first.
    void Take(HMODULE loaded);
    void Unload();
    bool Loaded() const { return module != nullptr; }
    // Every export the settings page uses is there.
    bool Complete() const;

    SetAdminModeFunc setAdminMode = nullptr;
    IsRegistServerFunc isRegistServer = nullptr;
    GetMenuFlagsFunc getMenuFlags = nullptr;
    SetMenuFlagsFunc setMenuFlags = nullptr;
    RegistrationFunc registerAll = nullptr;
    RegistrationFunc unregisterAll = nullptr;
    RegistrationFunc registerUser = nullptr;
    RegistrationFunc unregisterUser = nullptr;

private:
    void LookUpExports();

    HMODULE module = nullptr;
};

// The companion library, registered only through rundll32.
constexpr wchar_t companionLibrary[] = L"TarvExt1.dll";
// The rundll32 parameters for the companion: its path in `folder`, the export
// and the scope number.
bool CompanionParameters(const wchar_t *folder, const wchar_t *exportName, int scope, wchar_t *out,
                         int outSize);
// Starts, hidden and without waiting, the rundll32 that can load the 32-bit
// companion (that of the 32-bit system folder where there is one).
bool StartRundll32(const wchar_t *parameters);
