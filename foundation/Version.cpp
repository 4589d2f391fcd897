// The version record and the three version texts built from it on first use.
#include "foundation/Version.h"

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
