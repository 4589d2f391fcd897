// Conversions, bounded copies, the tokenizer, hex and formatting.
#include <gtest/gtest.h>

#include "foundation/Text.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {
// Buffers start filled with this, so that a missing terminator shows.
constexpr char narrowFill = 'x';
// The wide buffers need their own constant because wmemset counts wchar_t units, whereas memset
// fills bytes.
constexpr wchar_t wideFill = L'x';
} // namespace

// The size counts bytes including the terminator, and the result leaves the terminator out, except
// when measuring with a null buffer, where it is counted. "ab" and the 3-byte character take 5
// bytes, so measuring gives 6. With size 5 there are 4 bytes for text: "ab" uses 2, the character
// needs 3 and is dropped whole, and the result is 2.
TEST(TextConvert, Utf16ToUtf8CutsAtWholeCharacters)
{
    struct Case {
        const wchar_t *src;
        int size;
        const char *stored; // null: measuring only
        int result;
    } cases[] = {
        {L"ab\u4e2d", 0, nullptr, 6}, // 5 bytes and the terminator
        {L"ab\u4e2d", 1, "", 0},
        {L"ab\u4e2d", 4, "ab", 2}, // the 3-byte character does not fit in 3
        {L"ab\u4e2d", 5, "ab", 2},
        {L"ab\u4e2d", 6, "ab\xe4\xb8\xad", 5},
        {L"a\U0001F600", 5, "a", 1}, // a pair is 4 bytes or nothing
        {L"a\U0001F600", 6, "a\xf0\x9f\x98\x80", 5},
        {L"", 4, "", 0},
        {L"", 0, nullptr, 1},
    };
    // The buffer is refilled for every case, so a terminator left by the previous row cannot hide
    // one that was not written.
    for (const Case &c : cases) {
        char buf[16];
        memset(buf, narrowFill, sizeof(buf));
        // Size 0 goes in with a null buffer, which selects measuring.
        int result = Utf16ToUtf8(c.src, c.size ? buf : nullptr, c.size);
        EXPECT_EQ(result, c.result) << "size " << c.size << " of " << testing::PrintToString(c.src);
        if (c.stored) {
            EXPECT_STREQ(buf, c.stored) << "size " << c.size;
        }
    }
}

// Sizes here are wchar_t units, not bytes. The emoji takes a surrogate pair, so "a", emoji, "b" is
// 1 + 2 + 1 = 4 units and measuring gives 5 with the terminator. Size 4 leaves 3 units, enough for
// "a" and the pair but not for "b".
TEST(TextConvert, ToUtf16CutsAtWholeCharacters)
{
    // The "b" stands in a literal of its own because a hex escape takes in all hex digits that
    // follow: "\x80b" would be read as a single escape. A source length of 0 means an empty text,
    // not "up to the terminator": it stores "" and measures 1.
    struct Case {
        const char *src;
        int srcLen; // -1: Utf8ToUtf16, else AnsiToUtf16 with this length
        int size;
        const wchar_t *stored;
        int result;
    } cases[] = {
        {"a\xf0\x9f\x98\x80"
         "b",
         -1, 0, nullptr, 5},
        {"a\xf0\x9f\x98\x80"
         "b",
         -1, 1, L"", 0},
        {"a\xf0\x9f\x98\x80"
         "b",
         -1, 3, L"a", 1}, // the pair needs 2 units, 1 is left
        {"a\xf0\x9f\x98\x80"
         "b",
         -1, 4, L"a\U0001F600", 3},
        {"a\xf0\x9f\x98\x80"
         "b",
         -1, 5, L"a\U0001F600b", 4},
        {"\xed\x95\x9c\xea\xb8\x80", -1, 8, L"\ud55c\uae00", 2},
        {"abcdef", 3, 8, L"abc", 3},
        {"abcdef", 3, 0, nullptr, 4},
        {"abcdef", 0, 8, L"", 0},
        {"abcdef", 0, 0, nullptr, 1},
        {"abcdef", 6, 4, L"abc", 3},
    };
    for (const Case &c : cases) {
        wchar_t buf[16];
        wmemset(buf, wideFill, 16);
        wchar_t *dst = c.size ? buf : nullptr;
        // Both converters share the rules for cutting and measuring, so one table serves them. A
        // negative srcLen picks the function and is not passed on.
        int result = c.srcLen < 0 ? Utf8ToUtf16(c.src, dst, c.size)
                                  : AnsiToUtf16(c.src, dst, c.size, c.srcLen);
        EXPECT_EQ(result, c.result)
            << "size " << c.size << " of \"" << c.src << "\" len " << c.srcLen;
        if (c.stored) {
            EXPECT_STREQ(buf, c.stored) << "size " << c.size << " of \"" << c.src << "\"";
        }
    }
}

// Plain ASCII input keeps the expected bytes the same whatever ANSI code page the system uses.
TEST(TextConvert, Utf16ToAnsiCutsAndTerminates)
{
    char buf[8];
    memset(buf, narrowFill, sizeof(buf));
    EXPECT_EQ(Utf16ToAnsi(L"abcdef", buf, 4), 3);
    EXPECT_STREQ(buf, "abc");
    // Measuring includes the terminator here as well: 6 characters + 1 = 7.
    EXPECT_EQ(Utf16ToAnsi(L"abcdef", nullptr, 0), 7);
    // The buffer still holds "abc" from the first call, so reading it back as empty shows that
    // size 1 writes a terminator at index 0.
    EXPECT_EQ(Utf16ToAnsi(L"abcdef", buf, 1), 0);
    EXPECT_STREQ(buf, "");
}

// The heap forms return arrays that the caller owns and must free with delete[], not free or plain
// delete. The Korean text with the emoji is 3 + 3 + 1 + 4 = 11 UTF-8 bytes and 2 + 1 + 2 = 5
// UTF-16 units, so a result sized by the source length in the wrong unit would not match.
TEST(TextConvert, HeapFormsConvertWholeTexts)
{
    const char *korean = "\xed\x95\x9c\xea\xb8\x80 \xf0\x9f\x98\x80";
    const wchar_t *koreanWide = L"\ud55c\uae00 \U0001F600";

    wchar_t *wide = Utf8ToUtf16Dup(korean);
    ASSERT_NE(wide, nullptr);
    EXPECT_STREQ(wide, koreanWide);
    delete[] wide;

    char *utf8 = Utf16ToUtf8Dup(koreanWide);
    ASSERT_NE(utf8, nullptr);
    EXPECT_STREQ(utf8, korean);
    delete[] utf8;

    // A length of -1 takes the whole text. Length 0 and an empty source still give an allocated
    // empty string, not null, so the result needs delete[] in those cases too.
    struct AnsiCase {
        const char *src;
        int srcLen;
        const wchar_t *expected;
    } ansiCases[] = {
        {"abcdef", -1, L"abcdef"}, {"abcdef", 2, L"ab"}, {"abc", 0, L""}, {"", -1, L""}};
    for (const AnsiCase &c : ansiCases) {
        wchar_t *converted = AnsiToUtf16Dup(c.src, c.srcLen);
        ASSERT_NE(converted, nullptr) << c.src << " len " << c.srcLen;
        EXPECT_STREQ(converted, c.expected) << c.src << " len " << c.srcLen;
        delete[] converted;
    }

    char *ansi = Utf16ToAnsiDup(L"plain");
    EXPECT_STREQ(ansi, "plain");
    delete[] ansi;
    // ASCII has the same bytes in the ANSI code page and in UTF-8, so the text must come back
    // unchanged.
    char *viaWide = AnsiToUtf8Dup("plain");
    EXPECT_STREQ(viaWide, "plain");
    delete[] viaWide;
}

// The temporary forms return memory the caller does not free and that later calls reuse. The loop
// makes 16 calls in turn, 8 wide and 8 narrow, and expects all 16 results to be intact afterwards,
// so the two conversions must not use up each other's slots.
TEST(TextConvert, TemporaryResultsSurviveEightCalls)
{
    std::vector<std::wstring> expected;
    std::vector<const wchar_t *> wide;
    std::vector<const char *> narrow;
    for (int i = 0; i < 8; i++) {
        // This string is destroyed at the end of each pass, so the saved pointer is good later
        // only if the result is held apart from its source.
        std::string text = "slot " + std::to_string(i);
        expected.push_back(L"slot " + std::to_wstring(i));
        wide.push_back(Utf8ToUtf16Tmp(text.c_str()));
        narrow.push_back(Utf16ToUtf8Tmp(expected.back().c_str()));
    }
    for (int i = 0; i < 8; i++) {
        // Comparing a pointer with a std::wstring compares the characters, not the addresses.
        EXPECT_EQ(wide[i], expected[i]) << "wide slot " << i;
        EXPECT_EQ(narrow[i], "slot " + std::to_string(i)) << "narrow slot " << i;
    }
    EXPECT_STREQ(AnsiToUtf16Tmp("abc", 2), L"ab");
    EXPECT_STREQ(Utf16ToAnsiTmp(L"abc"), "abc");
    EXPECT_STREQ(AnsiToUtf8Tmp("abc"), "abc");
}

// The check covers the structure of sequences: a lead byte must be followed by the right number of
// continuation bytes. "\xed\x95" fails because its lead byte asks for two more bytes and the
// terminator comes after one. Since overlong forms pass, a true result does not mean strictly
// well-formed UTF-8.
TEST(TextConvert, Utf8Validation)
{
    struct Case {
        const char *text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"\xed\x95\x9c\xea\xb8\x80", true},
        {"\xf0\x9f\x98\x80", true},
        {"\xe0\x80\x80", true}, // overlong, accepted
        {"\xc3", false},        // ends inside a sequence
        {"\xc3\x28", false},    // wrong continuation
        {"\xed\x95", false},
        {"\xf8\x80\x80\x80\x80", false}, // lead byte above 0xF7
        {"ok\xff", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsUtf8Text(c.text), c.valid) << testing::PrintToString(c.text);
}

// The size includes the terminator and the result does not: size 3 stores "ab" and returns 2. A
// result of 0 is ambiguous, since size 1 writes a terminator while size 0 or less leaves the
// buffer untouched; the stored column tells the two apart.
TEST(TextCopy, BoundedCopiesTerminate)
{
    struct Case {
        const char *src;
        int size;
        const char *stored; // null: nothing may be written
        int result;
    } cases[] = {
        {"abc", 0, nullptr, 0}, {"abc", -1, nullptr, 0}, {"abc", 1, "", 0},
        {"abc", 3, "ab", 2},    {"abc", 4, "abc", 3},    {"abc", 10, "abc", 3},
    };
    for (const Case &c : cases) {
        char buf[16];
        memset(buf, narrowFill, sizeof(buf));
        EXPECT_EQ(StrCopyN(buf, c.src, c.size), c.result) << "size " << c.size;
        if (c.stored) {
            EXPECT_STREQ(buf, c.stored) << "size " << c.size;
        } else {
            EXPECT_EQ(buf[0], narrowFill) << "size " << c.size;
        }
    }
    char whole[8];
    // The result is again the length without the terminator: 4 for a text that fills 5 elements.
    EXPECT_EQ(StrCopyLen(whole, "abcd"), 4);
    EXPECT_STREQ(whole, "abcd");
}

// Size 4 leaves room for 3 units: 'a', 'b' and the first half of the pair, which is dropped, so
// the result is 2. A cut text can therefore be shorter than size - 1, and callers cannot take such
// a result as proof that everything fitted. Size 5 holds all 4 units and the terminator.
TEST(TextCopy, WideCopiesNeverSplitAPair)
{
    const wchar_t pairAtEnd[] = L"ab\U0001F600";
    struct Case {
        const wchar_t *src;
        int size;
        const wchar_t *stored;
        int result;
    } cases[] = {
        {pairAtEnd, 1, L"", 0},
        {pairAtEnd, 4, L"ab", 2}, // the high surrogate would be last:
                                  // dropped
        {pairAtEnd, 5, pairAtEnd, 4},
        {L"\U0001F600", 2, L"", 0},
        {L"abc", 3, L"ab", 2},
        {L"abc", 0, nullptr, 0},
    };
    for (const Case &c : cases) {
        wchar_t buf[16];
        wmemset(buf, wideFill, 16);
        EXPECT_EQ(WStrCopyN(buf, c.src, c.size), c.result) << "size " << c.size;
        if (c.stored) {
            EXPECT_STREQ(buf, c.stored) << "size " << c.size;
        } else {
            EXPECT_EQ(buf[0], wideFill) << "size " << c.size;
        }
    }
    wchar_t whole[8];
    EXPECT_EQ(WStrCopyLen(whole, L"abcd"), 4);
    EXPECT_STREQ(whole, L"abcd");
}

// A length of -1 duplicates the whole text, and 0 gives an allocated empty string. EXPECT_STREQ
// stops at the first null, so the "ab\0cd" row checks only the part before it. The duplicates are
// freed with delete[].
TEST(TextCopy, Duplicates)
{
    struct Case {
        const char *src;
        int len;
        const char *expected;
    } cases[] = {
        {"abcdef", -1, "abcdef"}, {"abcdef", 3, "abc"}, {"ab\0cd", 4, "ab"}, {"ab", 0, ""}};
    for (const Case &c : cases) {
        char *dup = StrDupNew(c.src, c.len);
        ASSERT_NE(dup, nullptr);
        EXPECT_STREQ(dup, c.expected) << "len " << c.len;
        delete[] dup;
    }
    const wchar_t danglingHigh[] = {L'a', L'b', 0xD83D, 0};
    wchar_t *wide = WStrDupNew(danglingHigh);
    EXPECT_STREQ(wide, L"ab");
    delete[] wide;
    wide = WStrDupNew(L"a\U0001F600");
    EXPECT_STREQ(wide, L"a\U0001F600");
    delete[] wide;
}

namespace {
// Runs SplitToken to its end and collects the tokens. The first call passes the text and later
// ones pass null, with the position carried in `saved`, so the same variable must go into every
// call. The input is copied because SplitToken takes writable text. The loop ends on a null
// pointer, not on an empty token, so a quoted empty token is still collected.
std::vector<std::wstring> Tokens(const wchar_t *text, const wchar_t *seps, bool stripQuotes)
{
    std::wstring line = text;
    std::vector<std::wstring> tokens;
    wchar_t *saved = nullptr;
    for (wchar_t *t = SplitToken(line.data(), seps, &saved, stripQuotes); t;
         t = SplitToken(nullptr, seps, &saved, stripQuotes))
        tokens.push_back(t);
    return tokens;
}
} // namespace

// Neighbouring separators count as one, so "a,,b" gives two tokens, and a field of blanks gives
// none; a pair of quotes with nothing inside does give an empty token. Quotes may also open in the
// middle of a token: in pre"mid dle"post the space inside them does not split, and stripping them
// joins the parts.
TEST(Tokenize, SplitTokenRules)
{
    struct Case {
        const wchar_t *text;
        const wchar_t *seps;
        bool stripQuotes;
        std::vector<std::wstring> tokens;
    } cases[] = {
        {L"a,b", L",", true, {L"a", L"b"}},
        {L"  a , b  ", L",", true, {L"a", L"b"}},        // blanks around, trailing blanks cut
        {L"a\t,b", L",", true, {L"a\t", L"b"}},          // tabs are not trimmed
        {L"\"x,y\",z", L",", true, {L"x,y", L"z"}},      // separator inside quotes
        {L"\"x,y\",z", L",", false, {L"\"x,y\"", L"z"}}, // quotes kept
        {L"pre\"mid dle\"post", L" ", true, {L"premid dlepost"}},
        {L"a,,b", L",", true, {L"a", L"b"}},
        {L"", L",", true, {}},
        {L" , ,", L",", true, {}},
        {L"\"\"", L" ", true, {L""}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Tokens(c.text, c.seps, c.stripQuotes), c.tokens)
            << testing::PrintToString(c.text) << " strip " << c.stripQuotes;

    // This is an array and not a pointer to a literal, because the tokenizer takes writable text
    // and literals must not be modified.
    char narrow[] = "one;\"two;three\"";
    char *saved = nullptr;
    EXPECT_STREQ(SplitToken(narrow, ";", &saved, true), "one");
    EXPECT_STREQ(SplitToken(nullptr, ";", &saved, true), "two;three");
    EXPECT_EQ(SplitToken(nullptr, ";", &saved, true), nullptr);
}

// SplitArgs returns an array that is freed with delete[], with a null entry after the last
// argument. Blanks and tabs both separate, and "" gives an empty argument. A backslash does not
// escape a quote: in /to="C:\My Files\" the last quote closes the text and the backslash stays,
// unlike the usual Windows argument rules.
TEST(Tokenize, SplitArgsQuotingAndGrowth)
{
    struct Case {
        std::wstring line;
        std::vector<std::wstring> args;
    } cases[] = {
        {L"a \"b c\" \"\"", {L"a", L"b c", L""}},
        {L"  x\t y  ", {L"x", L"y"}},
        {L"/to=\"C:\\My Files\\\" /no_ui", {L"/to=C:\\My Files\\", L"/no_ui"}},
        {L"", {}},
    };
    for (Case &c : cases) {
        // Starting from -1 means the empty line passes only if SplitArgs itself stores 0.
        int argc = -1;
        std::wstring line = c.line;
        wchar_t **argv = SplitArgs(line.data(), &argc);
        ASSERT_NE(argv, nullptr) << testing::PrintToString(c.line);
        std::vector<std::wstring> args(argv, argv + argc);
        EXPECT_EQ(args, c.args) << testing::PrintToString(c.line);
        EXPECT_EQ(argv[argc], nullptr) << testing::PrintToString(c.line);
        delete[] argv;
    }

    // Past the first 16 entries the array grows and stays terminated.
    std::wstring many;
    // Every argument is followed by a space, the last one too; a count of exactly 40 also shows
    // that the trailing blank adds no empty argument.
    for (int i = 0; i < 40; i++)
        many += L"arg" + std::to_wstring(i) + L" ";
    int argc = 0;
    wchar_t **argv = SplitArgs(many.data(), &argc);
    ASSERT_EQ(argc, 40);
    // Entries 15 and 16 lie on either side of the first growth, where a bad copy of the array
    // would lose or shift something.
    EXPECT_STREQ(argv[15], L"arg15");
    EXPECT_STREQ(argv[16], L"arg16");
    EXPECT_STREQ(argv[39], L"arg39");
    EXPECT_EQ(argv[40], nullptr);
    delete[] argv;
}

// Each byte becomes two digits, 0xAB turning into 'a' then 'b', and the result counts digits
// without the terminator. Four bytes give 8, so the output needs room for 9 characters.
TEST(Hex, EncodeLowerCaseHighNibbleFirst)
{
    const BYTE bytes[] = {0x01, 0xAB, 0xFF, 0x50};
    char out[16];
    EXPECT_EQ(HexEncode(bytes, 4, out), 8);
    EXPECT_STREQ(out, "01abff50");
    wchar_t wide[16];
    EXPECT_EQ(HexEncodeW(bytes, 2, wide), 4);
    EXPECT_STREQ(wide, L"01ab");
    // The output still holds the earlier digits, so an empty string shows that zero bytes still
    // write a terminator.
    EXPECT_EQ(HexEncode(bytes, 0, out), 0);
    EXPECT_STREQ(out, "");
}

// Forward decoding pairs digits from the left and drops an odd last one. Reverse decoding pairs
// them from the right end and stores the last pair first: "123" gives 0x23 from "23", then 0x01
// from the single "1" left over. On a non-hex digit the forward form keeps the bytes it already
// has, while the reverse form gives up all of them.
TEST(Hex, DecodeForwardAndReverse)
{
    struct Case {
        const char *text;
        bool reverse;
        int max;
        // Used by the reverse form alone, with -1 for the whole text. A length of 2 on "1234"
        // decodes just "12".
        int textLen;
        std::vector<BYTE> bytes; // the result count is its size
    } cases[] = {
        {"01aBFf", false, 8, -1, {0x01, 0xAB, 0xFF}},
        {"01a", false, 8, -1, {0x01}},    // odd last digit
        {"01zz02", false, 8, -1, {0x01}}, // stops at a non-hex digit
        {"010203", false, 2, -1, {0x01, 0x02}},
        {"", false, 8, -1, {}},
        {"123", true, 8, -1, {0x23, 0x01}},
        {"0A0B", true, 8, -1, {0x0B, 0x0A}},
        {"0a0b", true, 1, -1, {0x0B}},
        {"12x4", true, 8, -1, {}}, // any non-hex digit gives 0
        {"1234", true, 8, 2, {0x12}},
        {"4", true, 8, -1, {0x04}},
    };
    for (const Case &c : cases) {
        BYTE out[16] = {};
        int n = c.reverse ? HexDecodeReverse(c.text, out, c.max, c.textLen)
                          : HexDecode(c.text, out, c.max);
        // Building the vector from the returned count checks the number of bytes and their values
        // together.
        EXPECT_EQ(std::vector<BYTE>(out, out + n), c.bytes)
            << (c.reverse ? "reverse " : "forward ") << c.text << " max " << c.max;
    }
    BYTE out[4];
    EXPECT_EQ(HexDecode(L"c0ffee", out, 4), 3);
    EXPECT_EQ(out[2], 0xEE);
    // The wide overloads follow the same order: reversed, c0ffee becomes EE FF C0.
    EXPECT_EQ(HexDecodeReverse(L"c0ffee", out, 4), 3);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(out[2], 0xC0);
}

// "abc-42" has 6 characters, so size 7 is the smallest that holds it and size 6 cuts it to 5.
// Measuring with a null buffer returns 6, without the terminator, unlike the conversions above, so
// code that allocates from this result must add 1.
TEST(Format, BoundedCutsAndMeasures)
{
    struct Case {
        int size;
        // Kept apart from the size because size 0 means two things: with a buffer nothing is
        // written and the result is 0, without one the text is measured.
        bool nullBuffer;
        const char *stored; // null: the buffer is left alone
        int result;
    } cases[] = {
        {16, false, "abc-42", 6}, {7, false, "abc-42", 6}, {6, false, "abc-4", 5},
        {1, false, "", 0},        {0, false, nullptr, 0},  {-5, false, nullptr, 0},
        {0, true, nullptr, 6},
    };
    for (const Case &c : cases) {
        char buf[16];
        memset(buf, narrowFill, sizeof(buf));
        int result = FormatBounded(c.nullBuffer ? nullptr : buf, c.size, "%s-%d", "abc", 42);
        EXPECT_EQ(result, c.result) << "size " << c.size << " null " << c.nullBuffer;
        if (c.stored) {
            EXPECT_STREQ(buf, c.stored) << "size " << c.size;
        } else if (!c.nullBuffer) {
            EXPECT_EQ(buf[0], narrowFill) << "size " << c.size;
        }
    }
}

// In these wide formats %s takes a wide string. The comma comes from the format text, not from
// digit grouping: 2 Korean characters, a space and "12,345" make 9. Size 5 keeps 4 units, which
// end after the "1".
TEST(Format, WideBoundedTakesWideStrings)
{
    struct Case {
        int size;
        bool nullBuffer;
        const wchar_t *stored;
        int result;
    } cases[] = {
        {32, false, L"\ud55c\uae00 12,345", 9},
        {5, false, L"\ud55c\uae00 1", 4},
        {1, false, L"", 0},
        {0, true, nullptr, 9},
    };
    for (const Case &c : cases) {
        wchar_t buf[32];
        wmemset(buf, wideFill, 32);
        int result = FormatBoundedW(c.nullBuffer ? nullptr : buf, c.size, L"%s %d,%03d",
                                    L"\ud55c\uae00", 12, 345);
        EXPECT_EQ(result, c.result) << "size " << c.size;
        if (c.stored) {
            EXPECT_STREQ(buf, c.stored) << "size " << c.size;
        }
    }
    wchar_t buf[8];
    // Size 4 leaves 3 units, and the third would be the first half of the pair, so just "ab"
    // remains.
    EXPECT_EQ(FormatBoundedW(buf, 4, L"%s", L"ab\U0001F600"), 2) << "a cut never splits a pair";
    EXPECT_STREQ(buf, L"ab");
    EXPECT_EQ(FormatBoundedW(buf, 8, L"%lld", 1234567LL), 7);
    EXPECT_STREQ(buf, L"1234567");
    // The prefixes fix the argument type: %ls is wide, %hs is narrow, and %S in a wide format is
    // narrow too. A mismatched argument would be read as the wrong character type.
    EXPECT_EQ(FormatBoundedW(buf, 8, L"%ls/%hs/%S", L"w", "n", "m"), 5);
    EXPECT_STREQ(buf, L"w/n/m");
}

// A result stays valid for the next seven calls of the same function and is overwritten by the
// eighth. The test compares against the first pointer it received, so it does not matter at which
// slot the ring stands when the test starts.
TEST(Format, TemporaryBuffersFormARingOfEight)
{
    char *first = FormatTmp("%d", 0);
    std::vector<char *> results = {first};
    for (int i = 1; i < 8; i++)
        results.push_back(FormatTmp("%d", i));
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(results[i], std::to_string(i)) << "slot " << i;
    EXPECT_EQ(FormatTmp("again"), first) << "the ninth call reuses the first buffer";

    // Seven more calls must avoid the first wide buffer and leave its text alone; the one after
    // them returns to it.
    wchar_t *wideFirst = FormatTmpW(L"%s", L"w0");
    for (int i = 1; i < 8; i++)
        EXPECT_NE(FormatTmpW(L"w%d", i), wideFirst) << "slot " << i;
    EXPECT_STREQ(wideFirst, L"w0");
    EXPECT_EQ(FormatTmpW(L"again"), wideFirst);

    // A temporary result is cut at 8191 characters, which with the terminator makes 8192. Longer
    // texts lose their end without an error.
    std::string longText(10000, 'z');
    EXPECT_EQ(strlen(FormatTmp("%s", longText.c_str())), 8191u);
}

// Commas are placed by counting digits from the right. The largest value has 19 digits and 6
// commas, 25 characters, so COMMA_NUMBER_SIZE must be at least 26 to hold it with its terminator.
TEST(Format, ThousandsSeparators)
{
    struct Case {
        int64_t value;
        const char *text;
    } cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {100000, "100,000"},
        {1234567, "1,234,567"},
        {LLONG_MAX, "9,223,372,036,854,775,807"},
    };
    for (const Case &c : cases) {
        char out[COMMA_NUMBER_SIZE];
        EXPECT_EQ(FormatWithCommas(out, c.value), (int)strlen(c.text)) << c.value;
        EXPECT_STREQ(out, c.text) << c.value;
        wchar_t wide[COMMA_NUMBER_SIZE];
        FormatWithCommasW(wide, c.value);
        // Narrowing character by character is enough here, since the text is made of ASCII digits
        // and commas.
        EXPECT_EQ(std::string(wide, wide + wcslen(wide)), c.text) << c.value;
    }

    // The precision is the number of decimals, and the value is rounded to it: 1234567.891 with 2
    // gives .89. With precision 0 the decimal point goes too.
    struct FloatCase {
        double value;
        int precision;
        const char *text;
    } floatCases[] = {
        {1234567.891, 2, "1,234,567.89"},
        {999.5, 1, "999.5"},
        {1000.0, 0, "1,000"},
        {1234.5678, 4, "1,234.5678"}, // no commas among the decimals
        {0.25, 2, "0.25"},
    };
    for (const FloatCase &c : floatCases) {
        char out[64];
        EXPECT_EQ(FormatFloatWithCommas(out, c.value, c.precision), (int)strlen(c.text)) << c.text;
        EXPECT_STREQ(out, c.text);
        wchar_t wide[64];
        FormatFloatWithCommasW(wide, c.value, c.precision);
        EXPECT_EQ(std::string(wide, wide + wcslen(wide)), c.text);
    }
}
