// The version texts and their suffixes.
#include <gtest/gtest.h>

#include "foundation/Version.h"

TEST(Version, TextsAndSuffixes)
{
    EXPECT_STREQ(VersionText(false), L"ver3.80");
    EXPECT_STREQ(VersionText(true), L"3.80");
    struct Case {
        bool admin, noUi;
        const wchar_t *suffix;
    } cases[] = {{false, false, L""}, {true, false, L" (Admin)"}, {false, true, L" (NoUI)"},
                 {true, true, L" (NoUI)"}};
    for (const Case &c : cases) {
        SetVersionSuffix(c.admin, c.noUi);
        EXPECT_STREQ(VersionSuffix(), c.suffix) << "admin=" << c.admin << " noUi=" << c.noUi;
        EXPECT_STREQ(VersionText(false), L"ver3.80");
    }
    EXPECT_EQ(wcsncmp(CopyrightText(), L"Copyright", 9), 0);
}
