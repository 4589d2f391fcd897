// Strings, dialog templates and menus of the program's resources in an
// explicitly chosen language. Explicit, because the thread's UI language does
// not decide what LoadStringW and friends return under Wine.
#pragma once
#include <windows.h>

#include <string>

// Strings by explicit language (LoadLangString) come from the resource-string
// loader.
#include "foundation/ResStrings.h"

// The primary resource set; it also holds the strings that exist only in
// Korean, so every lookup falls back to it.
constexpr LANGID koreanResources = MAKELANGID(LANG_KOREAN, SUBLANG_DEFAULT);
constexpr LANGID englishResources = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// String `id` of `langId` (else of the Korean set) as a string; empty when
// neither has it. Up to 1023 characters.
std::wstring LangString(UINT id, LANGID langId);

// The dialog template `id` of `langId`, else of the Korean set; null when
// neither has it. The template lives in the module image: nothing to free.
const DLGTEMPLATE *FindLangDialog(UINT id, LANGID langId);

// The menu `id` of `langId`, else of the Korean set; null when neither has it
// or the menu cannot be built.
HMENU LoadLangMenu(UINT id, LANGID langId);

// Owns a menu until it is handed on (to a window through SetMenu, which then
// destroys it with the window) or destroyed with the owner.
class OwnedMenu {
public:
    explicit OwnedMenu(HMENU menu) : menu(menu) {}
    ~OwnedMenu()
    {
        if (menu)
            DestroyMenu(menu);
    }
    OwnedMenu(const OwnedMenu &) = delete;
    OwnedMenu &operator=(const OwnedMenu &) = delete;

    HMENU Get() const { return menu; }
    HMENU Release()
    {
        HMENU handed = menu;
        menu = nullptr;
        return handed;
    }

private:
    HMENU menu;
};
