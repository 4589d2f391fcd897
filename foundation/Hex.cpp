// Hex encoding of byte strings and the two decoders (in order, and from the
// end for little-endian numbers).
#include "foundation/Text.h"

#include <cstring>
#include <cwchar>

namespace {
const char hexDigits[] = "0123456789abcdef";

// Writes two lowercase digits per byte, high nibble first, so 0x2F becomes "2f". `out` must hold 2
// * n + 1 characters; when n is zero or negative only the terminator is written.
template <class Char> int HexEncodeOf(const void *bytes, int n, Char *out)
{
    const BYTE *in = (const BYTE *)bytes;
    for (int i = 0; i < n; i++) {
        out[2 * i] = hexDigits[in[i] >> 4];
        out[2 * i + 1] = hexDigits[in[i] & 0xF];
    }
    out[n > 0 ? 2 * n : 0] = 0;
    return n > 0 ? 2 * n : 0;
}

// Stops at the first pair that is not two hex digits and returns the bytes stored so far: "12g4"
// gives 0x12 and returns 1, and an odd last digit is dropped.
template <class Char> int HexDecodeOf(const Char *text, BYTE *out, int max)
{
    int stored = 0;
    for (; stored < max; stored++, text += 2) {
        int high = HexDigitValue(text[0]);
        if (high < 0)
            break;
        // Read only once the high digit has passed, so a terminator in its place ends the loop
        // before anything beyond it is touched.
        int low = HexDigitValue(text[1]);
        if (low < 0)
            break;
        out[stored] = (BYTE)(high << 4 | low);
    }
    return stored;
}

size_t TextLength(const char *text)
{
    return strlen(text);
}

size_t TextLength(const wchar_t *text)
{
    return wcslen(text);
}

// Takes pairs from the end, so "123" yields 0x23, 0x01. When `max` is reached, the leading, most
// significant digits are left out. A negative `textLen` means the text is null-terminated and gets
// measured.
template <class Char> int HexDecodeReverseOf(const Char *text, BYTE *out, int max, int textLen)
{
    int len = textLen < 0 ? (int)TextLength(text) : textLen;
    // One bad character anywhere rejects the whole text before `out` is written, even among digits
    // that `max` would cut.
    for (int i = 0; i < len; i++) {
        if (HexDigitValue(text[i]) < 0)
            return 0;
    }
    int stored = 0;
    for (int end = len; end > 0 && stored < max; end -= 2) {
        int low = HexDigitValue(text[end - 1]);
        int high = end >= 2 ? HexDigitValue(text[end - 2]) : 0;
        out[stored++] = (BYTE)(high << 4 | low);
    }
    return stored;
}
} // namespace

// Accepts both cases; -1 marks any other character, the terminator included.
int HexDigitValue(wchar_t digit)
{
    if (digit >= L'0' && digit <= L'9')
        return digit - L'0';
    if (digit >= L'a' && digit <= L'f')
        return digit - L'a' + 10;
    if (digit >= L'A' && digit <= L'F')
        return digit - L'A' + 10;
    return -1;
}

int HexEncode(const void *bytes, int n, char *out)
{
    return HexEncodeOf(bytes, n, out);
}

int HexEncodeW(const void *bytes, int n, wchar_t *out)
{
    return HexEncodeOf(bytes, n, out);
}

int HexDecode(const char *text, BYTE *out, int max)
{
    return HexDecodeOf(text, out, max);
}

int HexDecode(const wchar_t *text, BYTE *out, int max)
{
    return HexDecodeOf(text, out, max);
}

int HexDecodeReverse(const char *text, BYTE *out, int max, int textLen)
{
    return HexDecodeReverseOf(text, out, max, textLen);
}

int HexDecodeReverse(const wchar_t *text, BYTE *out, int max, int textLen)
{
    return HexDecodeReverseOf(text, out, max, textLen);
}
