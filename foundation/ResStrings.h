// Cached string resources in the current resource language: one cache of
// narrow and one of wide strings, each reloaded when the language changes.
#pragma once
#include <windows.h>

#include "foundation/HashTable.h"

// An entry of a resource-string cache; owns the heap copy of its string.
class TResHashObj : public THashObj {
public:
    UINT id;
    // One of the two is set, by the cache that made the entry.
    char *narrow = nullptr;
    wchar_t *wide = nullptr;

    TResHashObj(UINT id, char *narrow) : id(id), narrow(narrow) {}
    TResHashObj(UINT id, wchar_t *wide) : id(id), wide(wide) {}
    ~TResHashObj() override
    {
        delete[] narrow;
        delete[] wide;
    }
};

// Resource strings by id, 1000 buckets.
class TResHash : public THashTbl {
public:
    TResHash() : THashTbl(1000) {}
    bool IsSameKey(THashObj *obj, const void *key) override
    {
        return static_cast<TResHashObj *>(obj)->id == *static_cast<const UINT *>(key);
    }
    TResHashObj *FindId(UINT id) { return static_cast<TResHashObj *>(Find(&id, id)); }
};

// The module whose string resources are loaded; the application object sets
// it at start, before the first string is loaded. Until then it is the
// program file itself.
void SetResourceInstance(HINSTANCE instance);
HINSTANCE ResourceInstance();

// String `id` in the current resource language (SetUiLanguage); a string that
// exists only in the Korean set is found there under any language. A missing
// string is an empty string. The pointer belongs to the cache and stays valid
// until the language changes. The narrow form is in the system code page.
const char *LoadResStrA(UINT id);
const wchar_t *LoadResStrW(UINT id);

// Copies string `id` of `langId` (0: none chosen) into `buf` of `size` units,
// else the Korean set's, else the neutral set's; always terminated, cut to
// fit without splitting a surrogate pair. Returns the length; 0 with an empty
// buffer when no set has it. Not cached.
int LoadLangString(UINT id, LANGID langId, wchar_t *buf, int size);
