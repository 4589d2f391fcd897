// The order and de-duplication of sources that the source field and a job
// share.
#include <gtest/gtest.h>

#include "ui/FieldPaths.h"

#include <string>
#include <vector>

// Runs a table of source lists through SortedUniqueSources and compares whole results, so order,
// number and kept spelling must all match.
TEST(SortedUniqueSources, SortedByUpperCaseWithTheFirstOfEachSpelling)
{
    struct Case {
        const char *name;
        std::vector<std::wstring> lines;
        std::vector<std::wstring> expected;
    } cases[] = {
        {"empty", {}, {}},
        {"sorted without regard to case",
         {L"C:\\b", L"c:\\A", L"C:\\c"},
         {L"c:\\A", L"C:\\b", L"C:\\c"}},
        {"exact duplicates go", {L"C:\\a", L"C:\\a"}, {L"C:\\a"}},
        {"a case-only duplicate keeps the first spelling",
         {L"C:\\data\\x", L"c:\\DATA\\X"},
         {L"C:\\data\\x"}},
        {"letters beyond ASCII have their upper case too",
         {L"C:\\\u00e9t\u00e9", L"C:\\\u00c9T\u00c9"},
         {L"C:\\\u00e9t\u00e9"}},
        {"a trailing backslash makes another source",
         {L"C:\\a\\", L"C:\\a"},
         {L"C:\\a", L"C:\\a\\"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SortedUniqueSources(c.lines), c.expected) << c.name;
}
