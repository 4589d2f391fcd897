// Conversions between UTF-16, UTF-8 and the system code page in buffer, heap
// and temporary-ring forms, and the UTF-8 check.
#include "foundation/Text.h"

#include "foundation/TmpRing.h"

#include <cstring>
#include <cwchar>
#include <new>

namespace {
// Both directions go through the system converters with an explicit source
// length, so the output never carries a terminator of its own.
int NarrowToWide(UINT codePage, const char *src, int srcLen, wchar_t *dst, int room)
{
    return srcLen > 0 ? MultiByteToWideChar(codePage, 0, src, srcLen, dst, room) : 0;
}

int WideToNarrow(UINT codePage, const wchar_t *src, int srcLen, char *dst, int room)
{
    return srcLen > 0 ? WideCharToMultiByte(codePage, 0, src, srcLen, dst, room, nullptr, nullptr)
                      : 0;
}

int SourceLength(const char *src, int srcLen)
{
    return !src ? 0 : srcLen < 0 ? (int)strlen(src) : srcLen;
}

int SourceLength(const wchar_t *src)
{
    return src ? (int)wcslen(src) : 0;
}

// A cut can leave the start of a character whose rest did not fit: a code-page
// lead byte without its trail byte, or a high surrogate without its low one.
// These return the length without such a dangling start (WholeUtf8Length does
// the same for UTF-8).

int WholeAnsiLength(const char *text, int length)
{
    int pos = 0;
    while (pos < length) {
        int step = IsDBCSLeadByteEx(CP_ACP, (BYTE)text[pos]) ? 2 : 1;
        if (pos + step > length)
            return pos;
        pos += step;
    }
    return length;
}

int WholeUtf16Length(const wchar_t *text, int length)
{
    return length > 0 && IS_HIGH_SURROGATE(text[length - 1]) ? length - 1 : length;
}

int WholeNarrowLength(UINT codePage, const char *text, int length)
{
    // The system code page itself may be UTF-8, where no byte counts as a lead
    // byte of a double-byte character.
    bool utf8 = codePage == CP_UTF8 || GetACP() == CP_UTF8;
    return utf8 ? WholeUtf8Length(text, length) : WholeAnsiLength(text, length);
}

// When the output does not fit, the system converters fail but leave the
// longest prefix of whole characters that fits in the buffer. The last units
// of the room are cleared first so that the end of that prefix can be found
// by measuring; a character is at most 4 bytes or 2 units long.
int WideToNarrowBuffer(UINT codePage, const wchar_t *src, char *dst, int size)
{
    int srcLen = SourceLength(src);
    if (size <= 0)
        return WideToNarrow(codePage, src, srcLen, nullptr, 0) + 1;
    int room = size - 1;
    int clear = room < 4 ? room : 4;
    memset(dst + room - clear, 0, clear);
    int stored = room > 0 ? WideToNarrow(codePage, src, srcLen, dst, room) : 0;
    if (stored == 0 && srcLen > 0 && room > 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER)
        stored = WholeNarrowLength(codePage, dst, (int)strnlen(dst, room));
    dst[stored] = 0;
    return stored;
}

int NarrowToWideBuffer(UINT codePage, const char *src, int srcLen, wchar_t *dst, int size)
{
    srcLen = SourceLength(src, srcLen);
    if (size <= 0)
        return NarrowToWide(codePage, src, srcLen, nullptr, 0) + 1;
    int room = size - 1;
    int clear = room < 2 ? room : 2;
    wmemset(dst + room - clear, 0, clear);
    int stored = room > 0 ? NarrowToWide(codePage, src, srcLen, dst, room) : 0;
    if (stored == 0 && srcLen > 0 && room > 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER)
        stored = WholeUtf16Length(dst, (int)wcsnlen(dst, room));
    dst[stored] = 0;
    return stored;
}

// Heap results are (needed + 1) units; larger sizes would not fit an int count
// once the terminator is added.
constexpr long long largestDupUnits = 0x7FFFFFFE;

wchar_t *NarrowToWideDup(UINT codePage, const char *src, int srcLen)
{
    srcLen = SourceLength(src, srcLen);
    long long needed = NarrowToWide(codePage, src, srcLen, nullptr, 0);
    if (needed > largestDupUnits)
        return nullptr;
    wchar_t *dst = new (std::nothrow) wchar_t[needed + 1];
    if (dst)
        dst[needed > 0 ? NarrowToWide(codePage, src, srcLen, dst, (int)needed) : 0] = 0;
    return dst;
}

char *WideToNarrowDup(UINT codePage, const wchar_t *src)
{
    int srcLen = SourceLength(src);
    long long needed = WideToNarrow(codePage, src, srcLen, nullptr, 0);
    if (needed > largestDupUnits)
        return nullptr;
    char *dst = new (std::nothrow) char[needed + 1];
    if (dst)
        dst[needed > 0 ? WideToNarrow(codePage, src, srcLen, dst, (int)needed) : 0] = 0;
    return dst;
}

TmpRing<wchar_t> utf8ToUtf16Ring, ansiToUtf16Ring;
TmpRing<char> utf16ToUtf8Ring, utf16ToAnsiRing, ansiToUtf8Ring;
} // namespace

int WholeUtf8Length(const char *text, int length)
{
    int start = length;
    while (start > 0 && ((unsigned char)text[start - 1] & 0xC0) == 0x80)
        start--;
    if (start == 0)
        return length;
    unsigned char lead = (unsigned char)text[start - 1];
    int need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return length - (start - 1) >= need ? length : start - 1;
}

int Utf16ToUtf8(const wchar_t *src, char *dst, int size)
{
    return WideToNarrowBuffer(CP_UTF8, src, dst, size);
}

int Utf8ToUtf16(const char *src, wchar_t *dst, int size)
{
    return NarrowToWideBuffer(CP_UTF8, src, -1, dst, size);
}

int AnsiToUtf16(const char *src, wchar_t *dst, int size, int srcLen)
{
    return NarrowToWideBuffer(CP_ACP, src, srcLen, dst, size);
}

int Utf16ToAnsi(const wchar_t *src, char *dst, int size)
{
    return WideToNarrowBuffer(CP_ACP, src, dst, size);
}

wchar_t *Utf8ToUtf16Dup(const char *src)
{
    return NarrowToWideDup(CP_UTF8, src, -1);
}

char *Utf16ToUtf8Dup(const wchar_t *src)
{
    return WideToNarrowDup(CP_UTF8, src);
}

wchar_t *AnsiToUtf16Dup(const char *src, int srcLen)
{
    return NarrowToWideDup(CP_ACP, src, srcLen);
}

char *Utf16ToAnsiDup(const wchar_t *src)
{
    return WideToNarrowDup(CP_ACP, src);
}

char *AnsiToUtf8Dup(const char *src)
{
    wchar_t *wide = AnsiToUtf16Dup(src);
    if (!wide)
        return nullptr;
    char *utf8 = Utf16ToUtf8Dup(wide);
    delete[] wide;
    return utf8;
}

wchar_t *Utf8ToUtf16Tmp(const char *src)
{
    return utf8ToUtf16Ring.Keep(Utf8ToUtf16Dup(src));
}

char *Utf16ToUtf8Tmp(const wchar_t *src)
{
    return utf16ToUtf8Ring.Keep(Utf16ToUtf8Dup(src));
}

wchar_t *AnsiToUtf16Tmp(const char *src, int srcLen)
{
    return ansiToUtf16Ring.Keep(AnsiToUtf16Dup(src, srcLen));
}

char *Utf16ToAnsiTmp(const wchar_t *src)
{
    return utf16ToAnsiRing.Keep(Utf16ToAnsiDup(src));
}

char *AnsiToUtf8Tmp(const char *src)
{
    return ansiToUtf8Ring.Keep(AnsiToUtf8Dup(src));
}

bool IsUtf8Text(const char *str)
{
    const unsigned char *p = (const unsigned char *)str;
    while (*p) {
        unsigned char lead = *p++;
        int follow = lead < 0x80 ? 0 : lead <= 0xDF ? 1 : lead <= 0xEF ? 2 : lead <= 0xF7 ? 3 : -1;
        if (follow < 0)
            return false;
        for (; follow > 0; follow--, p++) {
            if (*p < 0x80 || *p > 0xBF)
                return false;
        }
    }
    return true;
}
