// Language-explicit lookup of string, dialog and menu resources in the module
// that the application registered for its resources.
#include "ui/LangResources.h"

#include "foundation/ResStrings.h"

#include <cwchar>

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

// String `id` in the string table of exactly `langId`. A string table
// resource holds the 16 strings id / 16 * 16 ... + 15, each a length unit
// followed by that many units; an absent string has length 0.
bool FindLangString(UINT id, LANGID langId, const wchar_t **text, int *length)
{
    DWORD bytes = 0;
    const wchar_t *entry =
        static_cast<const wchar_t *>(LockLangResource(RT_STRING, id / 16 + 1, langId, &bytes));
    if (!entry)
        return false;
    const wchar_t *end = entry + bytes / sizeof(wchar_t);
    for (UINT skip = id % 16; skip > 0 && entry < end; skip--)
        entry += 1 + *entry;
    if (entry >= end || *entry == 0 || entry + 1 + *entry > end)
        return false;
    *text = entry + 1;
    *length = *entry;
    return true;
}
} // namespace

int LoadLangString(UINT id, LANGID langId, wchar_t *buf, int size)
{
    if (size <= 0)
        return 0;
    const wchar_t *text = nullptr;
    int length = 0;
    bool found = FindLangString(id, langId, &text, &length) ||
                 (langId != koreanResources && FindLangString(id, koreanResources, &text, &length));
    if (!found)
        length = 0;
    if (length > size - 1)
        length = size - 1;
    // Never end on the first half of a surrogate pair.
    if (length > 0 && IS_HIGH_SURROGATE(text[length - 1]))
        length--;
    wmemcpy(buf, text, length);
    buf[length] = 0;
    return length;
}

const DLGTEMPLATE *FindLangDialog(UINT id, LANGID langId)
{
    return static_cast<const DLGTEMPLATE *>(LockResourceOrKorean(RT_DIALOG, id, langId, nullptr));
}

HMENU LoadLangMenu(UINT id, LANGID langId)
{
    const void *menuTemplate = LockResourceOrKorean(RT_MENU, id, langId, nullptr);
    return menuTemplate ? LoadMenuIndirectW(menuTemplate) : nullptr;
}
