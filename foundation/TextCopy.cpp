// Bounded string copies that always terminate, and heap duplicates.
#include "foundation/Text.h"

#include <cstring>
#include <cwchar>
#include <new>

// Strings are copied into caller buffers or new[] arrays, and lengths returned leave out the
// terminator. The two plain copies trust the caller for room, while the N forms cut to a given
// size. The duplicates give null when memory runs out, and the caller frees them with delete[].
int StrCopyLen(char *dst, const char *src)
{
    size_t len = strlen(src);
    memcpy(dst, src, len + 1);
    return (int)len;
}

int WStrCopyLen(wchar_t *dst, const wchar_t *src)
{
    size_t len = wcslen(src);
    wmemcpy(dst, src, len + 1);
    return (int)len;
}

int StrCopyN(char *dst, const char *src, int size)
{
    if (size <= 0)
        return 0;
    // Size 4 turns "abcdef" into "abc" and returns 3; size 1 stores only the terminator.
    int len = (int)strnlen(src, size - 1);
    memcpy(dst, src, len);
    dst[len] = 0;
    return len;
}

int WStrCopyN(wchar_t *dst, const wchar_t *src, int size)
{
    if (size <= 0)
        return 0;
    int len = (int)wcsnlen(src, size - 1);
    // A high surrogate as the last unit stored would lose its low half.
    if (len > 0 && IS_HIGH_SURROGATE(src[len - 1]))
        len--;
    wmemcpy(dst, src, len);
    dst[len] = 0;
    return len;
}

char *StrDupNew(const char *src, int len)
{
    // With a length given, no byte past it is read, so src then needs no terminator.
    size_t count = len < 0 ? strlen(src) : strnlen(src, len);
    char *dup = new (std::nothrow) char[count + 1];
    if (dup) {
        memcpy(dup, src, count);
        dup[count] = 0;
    }
    return dup;
}

wchar_t *WStrDupNew(const wchar_t *src)
{
    size_t count = wcslen(src);
    wchar_t *dup = new (std::nothrow) wchar_t[count + 1];
    if (dup) {
        wmemcpy(dup, src, count + 1);
        if (count > 0 && IS_HIGH_SURROGATE(dup[count - 1]))
            dup[count - 1] = 0;
    }
    return dup;
}
