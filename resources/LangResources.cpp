// Language-explicit lookup of string, dialog and menu resources in the module
// that the application registered for its resources.
#include "resources/LangResources.h"

#include "foundation/ResStrings.h"

namespace {
// The loaded resource `name` of `type` in exactly `langId`; null when the
// module has none in that language.
const void *LockLangResource(const wchar_t *type, UINT name, LANGID langId, DWORD *bytes)
{
    HINSTANCE module = ResourceInstance();
    HRSRC found = FindResourceExW(module, type, MAKEINTRESOURCEW(name), langId);
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const void *data = loaded ? LockResource(loaded) : nullptr;
    if (data && bytes)
        *bytes = SizeofResource(module, found);
    return data;
}

// As above, falling back to the Korean set when `langId` has no such resource.
const void *LockResourceOrKorean(const wchar_t *type, UINT name, LANGID langId, DWORD *bytes)
{
    const void *data = LockLangResource(type, name, langId, bytes);
    if (!data && langId != koreanResources)
        data = LockLangResource(type, name, koreanResources, bytes);
    return data;
}

} // namespace

const DLGTEMPLATE *FindLangDialog(UINT id, LANGID langId)
{
    return static_cast<const DLGTEMPLATE *>(LockResourceOrKorean(RT_DIALOG, id, langId, nullptr));
}

HMENU LoadLangMenu(UINT id, LANGID langId)
{
    const void *menuTemplate = LockResourceOrKorean(RT_MENU, id, langId, nullptr);
    return menuTemplate ? LoadMenuIndirectW(menuTemplate) : nullptr;
}

std::wstring LangString(UINT id, LANGID langId)
{
    wchar_t text[1024];
    if (!LoadLangString(id, langId, text, 1024))
        return std::wstring();
    return text;
}
