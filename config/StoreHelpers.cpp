// Helpers shared by the settings store's source files: text conversions, the
// case-insensitive order of titles and history entries, file presence.
#include "config/StoreHelpers.h"

#include "foundation/Text.h"

#include <windows.h>

// Converts settings texts between UTF-8 and UTF-16 by measuring, allocating and then converting,
// and compares titles and history entries ordinally, ignoring case.
std::wstring WideFromUtf8(const char *text)
{
    int needed = Utf8ToUtf16(text, nullptr, 0);
    if (needed <= 1)
        return std::wstring();
    std::wstring wide(needed, L'\0');
    int stored = Utf8ToUtf16(text, wide.data(), needed);
    wide.resize(stored);
    return wide;
}

std::string Utf8FromWide(const std::wstring &text)
{
    int needed = Utf16ToUtf8(text.c_str(), nullptr, 0);
    if (needed <= 1)
        return std::string();
    std::string narrow(needed, '\0');
    int stored = Utf16ToUtf8(text.c_str(), narrow.data(), needed);
    narrow.resize(stored);
    return narrow;
}

void CopyToField(wchar_t *field, int size, const std::wstring &text)
{
    WStrCopyN(field, text.c_str(), size);
}

// CompareStringOrdinal returns 1, 2 or 3 for less, equal or greater, so subtracting CSTR_EQUAL (2)
// gives -1, 0 or 1.
int CompareNoCase(const std::wstring &a, const std::wstring &b)
{
    return CompareStringOrdinal(a.c_str(), (int)a.size(), b.c_str(), (int)b.size(), TRUE) -
           CSTR_EQUAL;
}

bool EqualsNoCase(const std::wstring &a, const wchar_t *b)
{
    // The length -1 marks b as null-terminated; a failed comparison returns 0 and so counts as
    // unequal.
    return CompareStringOrdinal(a.c_str(), (int)a.size(), b, -1, TRUE) == CSTR_EQUAL;
}

// Also true for a directory, since only the presence of attributes is tested.
bool FileExists(const wchar_t *path)
{
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}
