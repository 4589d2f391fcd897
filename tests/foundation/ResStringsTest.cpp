// The resource-string caches: loading by language, reloading when the language
// changes, the Korean-only fallback and missing strings.
#include <gtest/gtest.h>

#include "foundation/ResStrings.h"
#include "foundation/SystemInfo.h"

namespace {
// The expected texts need string resources to match: this id in Korean and English, the next in
// Korean alone, and the third in neither.
constexpr UINT bothLanguages = 60000;
constexpr UINT koreanOnly = 60001;
constexpr UINT missing = 60002;
constexpr LCID korean = 0x412;
constexpr LCID english = 0x409;
} // namespace

TEST(ResStrings, WideStringsFollowTheLanguage)
{
    // The steps share one cache and must run in this order: the English "Hello" only proves a
    // reload because the same id was loaded in Korean before.
    struct Step {
        LCID language;
        UINT id;
        const wchar_t *text;
    } steps[] = {
        {korean, bothLanguages, L"\uc548\ub155\ud558\uc138\uc694"},
        {korean, koreanOnly, L"\ud55c\uad6d\uc5b4 \uc804\uc6a9"},
        {english, bothLanguages, L"Hello"}, // cached in Korean before: reloaded
        {english, koreanOnly, L"\ud55c\uad6d\uc5b4 \uc804\uc6a9"},
        {english, missing, L""},
        {korean, bothLanguages, L"\uc548\ub155\ud558\uc138\uc694"},
    };
    for (const Step &s : steps) {
        SetUiLanguage(s.language);
        const wchar_t *text = LoadResStrW(s.id);
        ASSERT_NE(text, nullptr) << "id " << s.id << " language " << s.language;
        EXPECT_STREQ(text, s.text) << "id " << s.id << " language " << s.language;
        // Compares addresses, not text, so a second load into another buffer would fail. A missing
        // string gives empty text, not null.
        EXPECT_EQ(LoadResStrW(s.id), text) << "served from the cache while the language stays";
    }
}

TEST(ResStrings, NarrowStringsHaveTheirOwnCache)
{
    SetUiLanguage(korean);
    // Leaves a Korean text in the wide cache. The narrow load in English must not mark that entry
    // as current, or the last check would get the Korean text.
    LoadResStrW(bothLanguages);
    SetUiLanguage(english);
    EXPECT_STREQ(LoadResStrA(bothLanguages), "Hello");
    EXPECT_STREQ(LoadResStrA(missing), "");
    EXPECT_STREQ(LoadResStrW(bothLanguages), L"Hello");
}
