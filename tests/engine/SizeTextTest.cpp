// Size texts and test-write job texts.
#include <gtest/gtest.h>

#include "engine/CopyEngine.h"
#include "engine/SizeText.h"

// The prefix sets the base, so 010 is 8. A unit counts only directly after the digits: "5Mbytes"
// is 5 MB, but "7 M" is 7. The error for 3000000000 concerns the number before its unit, since 1T
// gives a far larger result.
TEST(SizeText, ParsesNumbersUnitsAndErrors)
{
    struct Row {
        const wchar_t *text;
        int64_t expected;
    } rows[] = {
        {L"100", 100},
        {L"0x10", 16},
        {L"010", 8},
        {L"4k", 4096},
        {L"3M", 3LL << 20},
        {L"2g", 2LL << 30},
        {L"1T", 1LL << 40},
        {L"5Mbytes", 5LL << 20},
        {L"7 M", 7},
        {L"  \t\r\n", SIZE_TEXT_NONE},
        {L"", SIZE_TEXT_NONE},
        {L"-5", SIZE_TEXT_ERROR},
        {L"12X", SIZE_TEXT_ERROR},
        {L"abc", SIZE_TEXT_ERROR},
        {L"3000000000", SIZE_TEXT_ERROR},
    };
    for (const Row &row : rows)
        EXPECT_EQ(ParseFilterSize(row.text), row.expected)
            << "text \"" << testing::PrintToString(std::wstring(row.text)) << "\"";
}

// The letter may be in either case and exactly three values are needed. A size of 0 is legal and
// makes empty files, while a count of 0 is refused.
TEST(SizeText, ReadsTestWriteJobTexts)
{
    struct Row {
        const wchar_t *text;
        bool ok;
        int64_t size;
        int dirs, files;
    } rows[] = {
        {L"w=100M, 2, 3", true, 100LL << 20, 2, 3},
        {L"W=4k,1,1", true, 4096, 1, 1},
        {L"w=0, 1, 5", true, 0, 1, 5},
        {L"w=1M, 0, 3", false, 0, 0, 0},
        {L"w=1M, 2, 0", false, 0, 0, 0},
        {L"w=1M, 2", false, 0, 0, 0},
        {L"w=1M, 2, 3, 4", false, 0, 0, 0},
        {L"r=1M, 2, 3", false, 0, 0, 0},
        {L"w=big, 2, 3", false, 0, 0, 0},
        {L"w=-1, 2, 3", false, 0, 0, 0},
    };
    for (const Row &row : rows) {
        int64_t size = 0;
        int dirs = 0, files = 0;
        std::string name = testing::PrintToString(std::wstring(row.text));
        ASSERT_EQ(ParseTestWriteJob(row.text, &size, &dirs, &files), row.ok) << name;
        // For a refused text only the return value is checked; the outputs are left open.
        if (!row.ok)
            continue;
        EXPECT_EQ(size, row.size) << name;
        EXPECT_EQ(dirs, row.dirs) << name;
        EXPECT_EQ(files, row.files) << name;
    }
}
