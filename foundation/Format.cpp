// Bounded printf into caller buffers and into rings of temporary buffers, and
// numbers with thousands separators.
#include "foundation/Text.h"

#include "foundation/TmpRing.h"

#include <cstdio>
#include <cwchar>

namespace {
constexpr int tmpFormatSize = 8192;

char narrowTmpBuffers[TMP_RING_SLOTS][tmpFormatSize];
wchar_t wideTmpBuffers[TMP_RING_SLOTS][tmpFormatSize];
RingCounter narrowTmpRing, wideTmpRing;

// Inserts a comma after every digit that has a positive multiple of three
// digits still to come before `intEnd`, the end of the integer part.
template <class Char> int InsertCommas(const char *digits, int intEnd, Char *out)
{
    int len = 0;
    int start = digits[0] == '-' ? 1 : 0;
    for (int i = 0; digits[i]; i++) {
        out[len++] = digits[i];
        int toCome = intEnd - i - 1;
        if (i >= start && i < intEnd && toCome > 0 && toCome % 3 == 0)
            out[len++] = ',';
    }
    out[len] = 0;
    return len;
}

int IntegerPartEnd(const char *digits)
{
    int end = 0;
    while (digits[end] && digits[end] != '.')
        end++;
    return end;
}

// "%.*f" of any double: up to 309 integer digits with sign and point, and
// at most 80 decimals (more are cut).
constexpr int floatIntegerRoom = 320;
constexpr int floatMaxDecimals = 80;

template <class Char> int FloatWithCommas(Char *out, double value, int precision)
{
    char digits[floatIntegerRoom + floatMaxDecimals];
    if (precision > floatMaxDecimals)
        precision = floatMaxDecimals;
    snprintf(digits, sizeof(digits), "%.*f", precision, value);
    return InsertCommas(digits, IntegerPartEnd(digits), out);
}

template <class Char> int IntegerWithCommas(Char *out, int64_t value)
{
    char digits[COMMA_NUMBER_SIZE];
    snprintf(digits, sizeof(digits), "%lld", (long long)value);
    return InsertCommas(digits, IntegerPartEnd(digits), out);
}
} // namespace

int FormatBoundedV(char *buf, int size, const char *fmt, va_list args)
{
    if (!buf) {
        int needed = vsnprintf(nullptr, 0, fmt, args);
        return needed > 0 ? needed : 0;
    }
    if (size < 1)
        return 0;
    int needed = vsnprintf(buf, size, fmt, args);
    if (needed < 0) {
        buf[0] = 0;
        return 0;
    }
    return needed < size ? needed : size - 1;
}

// The Windows runtime's wide printf is used on purpose: in it %s takes a wide
// string, as wide callers expect; the C99 form would take a narrow one. It
// reports a cut with -1, so the stored length is measured.
int FormatBoundedVW(wchar_t *buf, int size, const wchar_t *fmt, va_list args)
{
    if (!buf) {
        int needed = _vscwprintf(fmt, args);
        return needed > 0 ? needed : 0;
    }
    if (size < 1)
        return 0;
    int stored = _vsnwprintf(buf, size - 1, fmt, args);
    if (stored < 0 || stored > size - 1) {
        stored = (int)wcsnlen(buf, size - 1);
        if (stored > 0 && IS_HIGH_SURROGATE(buf[stored - 1]))
            stored--;
    }
    buf[stored] = 0;
    return stored;
}

int FormatBounded(char *buf, int size, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int len = FormatBoundedV(buf, size, fmt, args);
    va_end(args);
    return len;
}

int FormatBoundedW(wchar_t *buf, int size, const wchar_t *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int len = FormatBoundedVW(buf, size, fmt, args);
    va_end(args);
    return len;
}

char *FormatTmp(const char *fmt, ...)
{
    char *buf = narrowTmpBuffers[narrowTmpRing.Next()];
    va_list args;
    va_start(args, fmt);
    FormatBoundedV(buf, tmpFormatSize, fmt, args);
    va_end(args);
    return buf;
}

wchar_t *FormatTmpW(const wchar_t *fmt, ...)
{
    wchar_t *buf = wideTmpBuffers[wideTmpRing.Next()];
    va_list args;
    va_start(args, fmt);
    FormatBoundedVW(buf, tmpFormatSize, fmt, args);
    va_end(args);
    return buf;
}

int FormatWithCommas(char *out, int64_t value)
{
    return IntegerWithCommas(out, value);
}

int FormatWithCommasW(wchar_t *out, int64_t value)
{
    return IntegerWithCommas(out, value);
}

int FormatFloatWithCommas(char *out, double value, int precision)
{
    return FloatWithCommas(out, value, precision);
}

int FormatFloatWithCommasW(wchar_t *out, double value, int precision)
{
    return FloatWithCommas(out, value, precision);
}
