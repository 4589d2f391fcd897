// The version record and the three version texts built from it on first use.
#include "foundation/Version.h"

#include "foundation/Debug.h"
#include "foundation/Text.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {
const wchar_t versionRecord[] =
    L"@(#)Copyright (C) 2026 Kelmora Tarvonex developers\tVersion.cpp ver3.80";

wchar_t fullText[21];
wchar_t shortText[32];
wchar_t suffixText[16];

const wchar_t *VersionWord()
{
    const wchar_t *word = wcsrchr(versionRecord, L' ');
    return word ? word + 1 : versionRecord;
}

// Reads the digits and points at `*text` as a decimal number and moves past
// them; 0 when there are none.
double ReadDecimal(const char **text)
{
    char digits[64];
    size_t len = strspn(*text, "0123456789.");
    size_t kept = len < sizeof(digits) - 1 ? len : sizeof(digits) - 1;
    memcpy(digits, *text, kept);
    digits[kept] = 0;
    *text += len;
    return strtod(digits, nullptr);
}

// The weight of one step of a pre-release or release number.
double StepOf(char kind)
{
    switch (kind | 0x20) {
    case 'a':
        return 1e-8;
    case 'b':
        return 1e-6;
    case 'r':
        return 1e-4;
    default:
        return 0;
    }
}

void FillVersionTexts(const wchar_t *suffix)
{
    const wchar_t *word = VersionWord();
    wcsncpy(fullText, word, 20);
    fullText[20] = 0;
    wcsncpy(shortText, wcslen(fullText) > 3 ? fullText + 3 : L"", 31);
    shortText[31] = 0;
    wcsncpy(suffixText, suffix, 15);
    suffixText[15] = 0;
}
} // namespace

void SetVersionSuffix(bool isAdmin, bool isNoUi)
{
    FillVersionTexts(isNoUi ? L" (NoUI)" : isAdmin ? L" (Admin)" : L"");
}

const wchar_t *VersionText(bool shortForm)
{
    if (!fullText[0])
        FillVersionTexts(L"");
    return shortForm ? shortText : fullText;
}

const wchar_t *VersionSuffix()
{
    VersionText(false);
    return suffixText;
}

const wchar_t *CopyrightText()
{
    static wchar_t copyright[128];
    if (!copyright[0]) {
        const wchar_t *start = wcschr(versionRecord, L'C');
        const wchar_t *tab = wcschr(versionRecord, L'\t');
        size_t len = (start && tab && tab > start) ? size_t(tab - start) : 0;
        if (len > 127)
            len = 127;
        wmemcpy(copyright, start, len);
        copyright[len] = 0;
    }
    return copyright;
}

// A plain number counts as release 1, so that "3.80" and "3.80r1" are equal
// and every beta or alpha of 3.80 stays below both.
double VerStrToDouble(const char *text)
{
    const char *rest = text;
    double value = ReadDecimal(&rest);
    double step = *rest ? StepOf(*rest) : 0;
    if (step == 0) {
        if (*rest)
            DebugA("VerStrToDouble: unknown %s opt=%s\n", text, rest);
        return value + 1e-4;
    }
    rest++;
    return value + ReadDecimal(&rest) * step;
}

double VerStrToDouble(const wchar_t *text)
{
    char *utf8 = Utf16ToUtf8Dup(text);
    double value = VerStrToDouble(utf8 ? utf8 : "");
    delete[] utf8;
    return value;
}
