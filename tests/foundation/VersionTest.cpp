// The version texts, their suffixes and the ordering of version numbers.
#include <gtest/gtest.h>

#include "foundation/Debug.h"
#include "foundation/Version.h"
#include "tests/support/TempDir.h"

#include <string>

// Checks the version texts, the suffix chosen from two flags, and the numbers VerStrToDouble makes
// from version strings. SetVersionSuffix leaves state behind that VersionSuffix reads, so each
// case sets it first. The number checks compare results with each other and not with fixed values,
// which pins their order and leaves the scale free.
TEST(Version, TextsAndSuffixes)
{
    EXPECT_STREQ(VersionText(false), L"ver3.80");
    EXPECT_STREQ(VersionText(true), L"3.80");
    struct Case {
        bool admin, noUi;
        const wchar_t *suffix;
    } cases[] = {{false, false, L""},
                 {true, false, L" (Admin)"},
                 {false, true, L" (NoUI)"},
                 {true, true, L" (NoUI)"}};
    // With both flags set, NoUI wins over Admin. The version text is read again to show that the
    // suffix does not get into it.
    for (const Case &c : cases) {
        SetVersionSuffix(c.admin, c.noUi);
        EXPECT_STREQ(VersionSuffix(), c.suffix) << "admin=" << c.admin << " noUi=" << c.noUi;
        EXPECT_STREQ(VersionText(false), L"ver3.80");
    }
    EXPECT_EQ(wcsncmp(CopyrightText(), L"Copyright", 9), 0);
}

// Alpha sorts below beta, beta below the plain number, which equals r1, and higher releases
// follow. Letter case does not matter, and 3.80R9 still stays below 3.81.
TEST(Version, VersionNumbersOrder)
{
    // Each text is below the next one; rows marked equal compare equal.
    struct Case {
        const char *text;
        bool equalToNext;
    } ascending[] = {
        {"3.80a1", false}, {"3.80a9", false}, {"3.80b1", false}, {"3.80B2", false},
        {"3.80", true},    {"3.80r1", false}, {"3.80r2", false}, {"3.80R9", false},
        {"3.81", false},   {"3.90b2", false}, {"3.90", false},   {"10.0", false},
    };
    const int count = sizeof(ascending) / sizeof(ascending[0]);
    // Stops one row early because the last row has no next one.
    for (int i = 0; i + 1 < count; i++) {
        double low = VerStrToDouble(ascending[i].text);
        double high = VerStrToDouble(ascending[i + 1].text);
        if (ascending[i].equalToNext) {
            EXPECT_EQ(low, high) << ascending[i].text << " vs " << ascending[i + 1].text;
        } else {
            EXPECT_LT(low, high) << ascending[i].text << " vs " << ascending[i + 1].text;
        }
    }
    EXPECT_EQ(VerStrToDouble(L"3.80b2"), VerStrToDouble("3.80b2"));
    EXPECT_EQ(VerStrToDouble(VersionText(true)), VerStrToDouble("3.80r1"));
}

TEST(Version, UnknownVersionSuffixIsLogged)
{
    TempDir dir;
    HANDLE log = CreateFileW((dir / L"debug.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(log, INVALID_HANDLE_VALUE);
    SetDebugConsole(log);
    double unknown = VerStrToDouble("3.80x5");
    double plain = VerStrToDouble("3.80");
    // Logging is detached before the handle is closed, so no later message goes to a closed
    // handle.
    SetDebugConsole(nullptr);
    CloseHandle(log);

    EXPECT_EQ(unknown, VerStrToDouble("3.80r1")) << "an unknown suffix counts as release 1";
    EXPECT_EQ(plain, unknown);
    std::string written = dir.ReadFile(L"debug.txt");
    EXPECT_NE(written.find("VerStrToDouble: unknown 3.80x5 opt=x5\n"), std::string::npos)
        << written;
    EXPECT_EQ(written.find("unknown 3.80\n"), std::string::npos)
        << "nothing after the number is fine";
}
