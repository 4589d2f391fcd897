// The two resource-string caches and the loader behind them, which picks the
// string table of the current resource language explicitly.
#include "foundation/ResStrings.h"

#include "foundation/SystemInfo.h"
#include "foundation/Text.h"

#include <cwchar>
#include <new>

namespace {
HINSTANCE resourceInstance;

// Strings are loaded through the string table of an explicit language:
// LoadStringW follows the thread's UI language on Windows but not under Wine,
// which keeps the language of the process's locale.
const LANGID koreanLanguage = MAKELANGID(LANG_KOREAN, SUBLANG_KOREAN);
const LANGID neutralLanguage = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);

// A string of the table of `language`; false when that table lacks it. A
// string table resource holds 16 strings, each a length unit and its units.
bool FindString(UINT id, LANGID language, const wchar_t **text, int *len)
{
    HINSTANCE instance = ResourceInstance();
    HRSRC block = FindResourceExW(instance, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), language);
    HGLOBAL loaded = block ? LoadResource(instance, block) : nullptr;
    const wchar_t *entry = loaded ? (const wchar_t *)LockResource(loaded) : nullptr;
    if (!entry)
        return false;
    const wchar_t *end = entry + SizeofResource(instance, block) / sizeof(wchar_t);
    for (UINT skip = id % 16; skip > 0 && entry < end; skip--)
        entry += 1 + *entry;
    if (entry >= end || *entry == 0 || entry + 1 + *entry > end)
        return false;
    *text = entry + 1;
    *len = *entry;
    return true;
}

// Strings longer than this are cut.
constexpr int loadBufferSize = 1024;

struct ResStringCache {
    TResHash table;
    LCID language = 0;

    // Empties the table when the resource language changed since it was filled.
    void FollowLanguage()
    {
        LCID current = UiLanguage();
        if (current != language) {
            table.Reset();
            language = current;
        }
    }
};

// The entry of `id`, loaded and filed when missing; its text is `field`.
template <class Char>
const Char *CachedString(ResStringCache &cache, UINT id, Char *(*copy)(const wchar_t *),
                         Char *TResHashObj::*field)
{
    static const Char empty[1] = {};
    cache.FollowLanguage();
    TResHashObj *entry = cache.table.FindId(id);
    if (!entry) {
        wchar_t buf[loadBufferSize];
        LoadLangString(id, LANGIDFROMLCID(UiLanguage()), buf, loadBufferSize);
        Char *text = copy(buf);
        entry = text ? new (std::nothrow) TResHashObj(id, text) : nullptr;
        if (!entry) {
            delete[] text;
            return empty;
        }
        cache.table.Insert(entry, id);
    }
    return entry->*field;
}
} // namespace

int LoadLangString(UINT id, LANGID langId, wchar_t *buf, int size)
{
    if (size <= 0)
        return 0;
    const wchar_t *text = nullptr;
    int len = 0;
    bool found = (langId && FindString(id, langId, &text, &len)) ||
                 FindString(id, koreanLanguage, &text, &len) ||
                 FindString(id, neutralLanguage, &text, &len);
    if (!found)
        len = 0;
    if (len > size - 1)
        len = size - 1;
    // Never end on the first half of a surrogate pair.
    if (len > 0 && IS_HIGH_SURROGATE(text[len - 1]))
        len--;
    wmemcpy(buf, text, len);
    buf[len] = 0;
    return len;
}

void SetResourceInstance(HINSTANCE instance)
{
    resourceInstance = instance;
}

HINSTANCE ResourceInstance()
{
    return resourceInstance ? resourceInstance : GetModuleHandleW(nullptr);
}

const wchar_t *LoadResStrW(UINT id)
{
    static ResStringCache cache;
    return CachedString(cache, id, WStrDupNew, &TResHashObj::wide);
}

// In the system code page, as the narrow system calls use it.
const char *LoadResStrA(UINT id)
{
    static ResStringCache cache;
    return CachedString(cache, id, Utf16ToAnsiDup, &TResHashObj::narrow);
}
