// Text helpers shared by both programs: character-set conversion in buffer,
// heap and temporary-ring forms, bounded copies that never split a surrogate
// pair, the quote-aware tokenizer, hex encoding and bounded formatting.
#pragma once
#include <windows.h>

#include <cstdarg>
#include <cstdint>

// Buffer conversions. `size` counts units and includes the terminator. With
// size 0 they only measure and return the units needed including the
// terminator; with size 1 they store an empty string and return 0; otherwise
// they store a terminated prefix of whole characters of at most size - 1 units
// and return the units stored without the terminator.
int Utf16ToUtf8(const wchar_t *src, char *dst, int size);
int Utf8ToUtf16(const char *src, wchar_t *dst, int size);
// `srcLen` in bytes, or -1 for a terminated source; 0 gives an empty result.
int AnsiToUtf16(const char *src, wchar_t *dst, int size, int srcLen = -1);
int Utf16ToAnsi(const wchar_t *src, char *dst, int size);

// Heap conversions: a new[] array the caller frees with delete[]; null when the
// needed size exceeds 0x7FFFFFFE units (or memory runs out).
wchar_t *Utf8ToUtf16Dup(const char *src);
char *Utf16ToUtf8Dup(const wchar_t *src);
wchar_t *AnsiToUtf16Dup(const char *src, int srcLen = -1);
char *Utf16ToAnsiDup(const wchar_t *src);
char *AnsiToUtf8Dup(const char *src);

// Temporary conversions: the result belongs to the function's ring of 8 slots
// and stays valid until 8 further calls of the same function; never free it.
wchar_t *Utf8ToUtf16Tmp(const char *src);
char *Utf16ToUtf8Tmp(const wchar_t *src);
wchar_t *AnsiToUtf16Tmp(const char *src, int srcLen = -1);
char *Utf16ToAnsiTmp(const wchar_t *src);
char *AnsiToUtf8Tmp(const char *src);

// Whether a terminated narrow string is well-formed UTF-8 (overlong forms pass).
bool IsUtf8Text(const char *str);
// The length of `text` without a UTF-8 character cut short at its end.
int WholeUtf8Length(const char *text, int length);

// Copy with terminator; return the length copied.
int StrCopyLen(char *dst, const char *src);
int WStrCopyLen(wchar_t *dst, const wchar_t *src);
// Copy at most size - 1 units and terminate; size <= 0 writes nothing. Returns
// the units stored. The wide form never leaves half a surrogate pair at the end.
int StrCopyN(char *dst, const char *src, int size);
int WStrCopyN(wchar_t *dst, const wchar_t *src, int size);
// New[] copies: the first `len` bytes of src (up to a 0 within them; -1 is the
// whole string), and a whole wide string without a dangling high surrogate.
char *StrDupNew(const char *src, int len = -1);
wchar_t *WStrDupNew(const wchar_t *src);

// In-place, quote-aware tokenizer. Pass the string first and null afterwards;
// `saved` carries the position. Separators inside double quotes are ordinary
// units; the quotes are dropped when `stripQuotes` is set. Blanks are skipped
// before a token and trimmed after it. Null when no token is left.
wchar_t *SplitToken(wchar_t *str, const wchar_t *seps, wchar_t **saved, bool stripQuotes);
char *SplitToken(char *str, const char *seps, char **saved, bool stripQuotes);
// Splits a writable command line at blanks and tabs, quotes removed. Returns a
// new[] array of pointers into the line ending in a null entry (the caller
// deletes the array, not the tokens), with the count in `argc`.
wchar_t **SplitArgs(wchar_t *cmdLine, int *argc);

// The value of a hex digit of either case, or -1 for any other character.
int HexDigitValue(wchar_t digit);
// Two lower-case digits per byte and a terminator; returns 2n.
int HexEncode(const void *bytes, int n, char *out);
int HexEncodeW(const void *bytes, int n, wchar_t *out);
// Decodes digit pairs from the start, stopping at the end, an odd last digit,
// `max` bytes or the first non-hex digit; returns the bytes stored.
int HexDecode(const char *text, BYTE *out, int max);
int HexDecode(const wchar_t *text, BYTE *out, int max);
// Decodes pairs from the end of the text (text "0A0B" gives 0x0B, 0x0A; a single
// leading digit is a byte of its own); `textLen` -1 is the whole text. Returns 0
// when any digit is not hex, else the bytes stored (at most `max`).
int HexDecodeReverse(const char *text, BYTE *out, int max, int textLen = -1);
int HexDecodeReverse(const wchar_t *text, BYTE *out, int max, int textLen = -1);

// printf into `buf` of `size` units, cut and terminated when it does not fit;
// returns the length stored. A null buf returns the length the output needs;
// size below 1 returns 0. The wide form follows the Windows runtime's
// convention: %s is a wide string, %S a narrow one (%ls and %hs mean wide and
// narrow in every convention); pass sizes as long long with %lld there, since
// older runtimes lack %z.
int FormatBounded(char *buf, int size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int FormatBoundedW(wchar_t *buf, int size, const wchar_t *fmt, ...);
int FormatBoundedV(char *buf, int size, const char *fmt, va_list args);
int FormatBoundedVW(wchar_t *buf, int size, const wchar_t *fmt, va_list args);
// Bounded formatting into the next of 8 ring buffers of 8192 units.
char *FormatTmp(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
wchar_t *FormatTmpW(const wchar_t *fmt, ...);

// Room for any 64-bit count with its commas and terminator.
constexpr int COMMA_NUMBER_SIZE = 32;
// Decimal text with a comma after every group of three digits from the right
// (1234567 gives "1,234,567"); returns the length. `out` needs
// COMMA_NUMBER_SIZE units; a float also needs room for its decimals.
int FormatWithCommas(char *out, int64_t value);
int FormatWithCommasW(wchar_t *out, int64_t value);
// "%.*f" with commas in the integer part only.
int FormatFloatWithCommas(char *out, double value, int precision);
int FormatFloatWithCommasW(wchar_t *out, double value, int precision);
