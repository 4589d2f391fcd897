// Size texts as the user types them for size limits and test files: a number
// in C notation with an optional K, M, G or T unit.
#include "engine/SizeText.h"

#include <cerrno>
#include <climits>
#include <cwchar>
#include <cwctype>

int64_t ParseFilterSize(const wchar_t *text)
{
    const wchar_t *p = text;
    while (*p == L' ' || *p == L'\t' || *p == L'\r' || *p == L'\n')
        p++;
    if (!*p)
        return SIZE_TEXT_NONE;
    if (!iswdigit(*p))
        return SIZE_TEXT_ERROR; // also a sign: sizes are never negative
    wchar_t *end = nullptr;
    errno = 0;
    long long value = wcstoll(p, &end, 0);
    if (errno == ERANGE || value > INT_MAX)
        return SIZE_TEXT_ERROR;
    int shift = 0;
    switch (towupper(*end)) {
    case 0:
    case L' ':
        break;
    case L'K':
        shift = 10;
        break;
    case L'M':
        shift = 20;
        break;
    case L'G':
        shift = 30;
        break;
    case L'T':
        shift = 40;
        break;
    default:
        return SIZE_TEXT_ERROR;
    }
    return int64_t(value) << shift;
}
