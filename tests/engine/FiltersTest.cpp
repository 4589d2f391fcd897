// Wildcard automata, pattern placement, entry classification over real trees,
// date and size windows, and the date text.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/CopyInfo.h"
#include "engine/Filters.h"
#include "foundation/Paths.h"
#include "support/TempDir.h"

namespace {

std::string Show(const std::wstring &text)
{
    return testing::PrintToString(text);
}

// Cuts a row's list at each semicolon. Empty text gives no pieces, so an empty column means an
// empty list, and a final semicolon adds no empty piece, though two in a row do give one between
// them.
std::vector<std::wstring> SplitList(const std::wstring &text)
{
    std::vector<std::wstring> pieces;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(L';', start);
        if (end == std::wstring::npos)
            end = text.size();
        pieces.push_back(text.substr(start, end - start));
        // Steps over the semicolon. For "a;b" start goes 0, 2, 4; the last piece ends at the
        // text's size, so start lands past it and the loop stops.
        start = end + 1;
    }
    return pieces;
}

struct Reported {
    std::wstring message;
    std::wstring path;
    uint32_t flags;
};

// Reporter callback; context must be the address of the vector given to SetReporter. Both texts
// are copied into strings, so a test can read them after the path buffer has changed, and neither
// pointer may be null.
void Record(void *context, const wchar_t *message, const wchar_t *path, uint32_t flags)
{
    static_cast<std::vector<Reported> *>(context)->push_back({message, path, flags});
}

int64_t FileTimeValue(const FILETIME &time)
{
    // The high half is widened before the shift, because shifting a 32-bit DWORD by 32 is
    // undefined. The result counts 100-nanosecond ticks since the start of 1601, UTC.
    return (int64_t)(((uint64_t)time.dwHighDateTime << 32) | time.dwLowDateTime);
}

int64_t Now()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return FileTimeValue(now);
}

// The local wall-clock time of a UTC file time.
SYSTEMTIME LocalTimeOf(int64_t value)
{
    FILETIME time = {(DWORD)value, (DWORD)(value >> 32)};
    SYSTEMTIME utc, local;
    FileTimeToSystemTime(&time, &utc);
    // A null zone means the machine's current one, with the daylight-saving rule that holds on the
    // converted date rather than today's offset. The date tests can therefore expect the same
    // wall-clock values in any zone.
    SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
    return local;
}

} // namespace

TEST(PatternSet, MatchesEachElement)
{
    // Inside a class, a leading "-" is literal, and a backslash makes "]", "!" or "-" literal. An
    // empty class "[]" matches nothing, so "[]x" fails even on "]x", while the empty negated class
    // "[!]" matches any one character tried here.
    struct Row {
        const wchar_t *pattern;
        const wchar_t *text;
        bool matches;
    } rows[] = {
        {L"*", L"anything.txt", true},
        {L"*", L"", true},
        {L"a*", L"a", true},
        {L"a*", L"abc", true},
        {L"a*", L"ba", false},
        {L"a?c", L"abc", true},
        {L"a?c", L"ac", false},
        {L"a?c", L"a\\c", false},
        {L"a?c", L"a/c", false},
        {L"?", L"", false},
        {L"*x", L"abx", true},
        {L"*x", L"a\\x", false},
        {L"a*b", L"axxb", true},
        {L"a*b", L"ab", true},
        {L"a*b", L"a/b", false},
        {L"a*b*c", L"aXbYbZc", true},
        {L"*.txt", L"f.txt.dat", false},
        {L"*.txt", L"f.dat.txt", true},
        {L"*.tmp", L"A.TMP", true},
        {L"Read.ME", L"rEAD.me", true},
        {L"\u00c4bc", L"\u00e4BC", true},
        {L"abc", L"abcd", false},
        {L"abc", L"ab", false},
        {L"[abc]x", L"bx", true},
        {L"[abc]x", L"dx", false},
        {L"[a-c]x", L"Bx", true},
        {L"[A-C]x", L"cx", true},
        {L"[a-c]x", L"-x", false},
        {L"[-a]x", L"-x", true},
        {L"[!a]x", L"bx", true},
        {L"[!a]x", L"Ax", false},
        {L"[!a]x", L"\\x", true},
        {L"[!a]x", L"x", false},
        {L"[^a-c]", L"d", true},
        {L"[^a-c]", L"", false},
        {L"[!a]*x", L"bax", true},
        {L"[]x", L"x", false},
        {L"[]x", L"]x", false},
        {L"[!]", L"q", true},
        {L"[\\]]", L"]", true},
        {L"[\\!a]", L"!", true},
        {L"[\\-]", L"-", true},
        {L"[ab]", L"", false},
        {L"sub\\f", L"sub/f", true},
        {L"sub/f", L"sub\\f", true},
        {L"sub\\*", L"sub\\", true},
        {L"x[\\\\/]y", L"x/y", true},
    };
    for (const Row &row : rows) {
        // A fresh set for each row, since Match accepts a text if any pattern in the set does, and
        // an earlier "*" would hide a later failure.
        PatternSet set;
        ASSERT_TRUE(set.AddPattern(row.pattern)) << Show(row.pattern);
        EXPECT_EQ(set.Match(row.text), row.matches)
            << Show(row.pattern) << " on " << Show(row.text);
    }
}

// All patterns share one automaton, so the false rows look for leaks between neighbours: "abcd"
// would match if the end of "ab" ran on into "cd", "ad" if their middles were mixed, and "abz" if
// "ab" ran on into "[!q]z".
TEST(PatternSet, PatternsOfOneSetStayApart)
{
    PatternSet set;
    for (const wchar_t *pattern : {L"ab", L"cd", L"x?", L"*.log", L"[!q]z"})
        ASSERT_TRUE(set.AddPattern(pattern)) << Show(pattern);
    struct Row {
        const wchar_t *text;
        bool matches;
    } rows[] = {
        {L"ab", true},    {L"cd", true},   {L"xy", true},   {L"run.log", true}, {L"az", true},
        {L"abcd", false}, {L"ad", false},  {L"cb", false},  {L"x", false},      {L"qz", false},
        {L"abz", false},  {L"log", false}, {L"xcd", false}, {L"", false},
    };
    for (const Row &row : rows)
        EXPECT_EQ(set.Match(row.text), row.matches) << Show(row.text);
}

// A refused pattern must leave no trace. "ok[a-]*" is the telling case: the error comes only after
// "ok" has been read, so states made for those letters must be gone again, which both the
// unchanged count and the failing match of "ok" check.
TEST(PatternSet, RefusesMalformedPatternsAndKeepsTheSet)
{
    const wchar_t *bad[] = {L"[a-]", L"[abc", L"x[", L"[a-\\", L"[\\", L"ok[a-]*"};
    PatternSet set;
    ASSERT_TRUE(set.AddPattern(L"keep"));
    // Taken after the good pattern is in, so the comparison below covers a set that already holds
    // something worth keeping.
    int states = set.StateCount();
    for (const wchar_t *pattern : bad) {
        EXPECT_FALSE(set.AddPattern(pattern)) << Show(pattern);
        EXPECT_EQ(set.StateCount(), states) << Show(pattern);
    }
    EXPECT_TRUE(set.Match(L"keep"));
    EXPECT_FALSE(set.Match(L"ok"));
}

// The limits show that a pattern of plain letters costs two states more than its length: 1917 + 2
// = 1919 fits alone, and (1000 + 2) + (915 + 2) = 1919 fits as a pair. One letter more fails in
// both cases.
TEST(PatternSet, StateLimitAndWordBoundaries)
{
    struct Row {
        const char *name;
        std::vector<std::wstring> patterns;
        bool lastFits;
    } rows[] = {
        {"one pattern at the limit", {std::wstring(1917, L'a')}, true},
        {"one pattern over the limit", {std::wstring(1918, L'a')}, false},
        {"second pattern at the limit", {std::wstring(1000, L'a'), std::wstring(915, L'b')}, true},
        {"second pattern over the limit",
         {std::wstring(1000, L'a'), std::wstring(916, L'b')},
         false},
    };
    for (const Row &row : rows) {
        PatternSet set;
        // Adds all patterns but the last, which must fit. Writing i + 1 < size() rather than
        // subtracting from the unsigned size keeps the bound from wrapping; with one pattern the
        // loop does nothing.
        for (size_t i = 0; i + 1 < row.patterns.size(); i++)
            ASSERT_TRUE(set.AddPattern(row.patterns[i].c_str())) << row.name;
        const std::wstring &last = row.patterns.back();
        EXPECT_EQ(set.AddPattern(last.c_str()), row.lastFits) << row.name;
        EXPECT_LE(set.StateCount(), PatternSet::MAX_STATES) << row.name;
        // A set filled to the limit must still match exactly: one character too many or one too
        // few has to fail, which shows that the last states are really used and not cut off.
        if (row.lastFits) {
            EXPECT_TRUE(set.Match(last.c_str())) << row.name;
            EXPECT_FALSE(set.Match((last + L"a").c_str())) << row.name;
            EXPECT_FALSE(set.Match(last.substr(1).c_str())) << row.name;
        }
    }

    // States 63 and 64 lie in different words: the moves of "?", "*" and a
    // negated class must carry across.
    std::wstring lead(62, L'k');
    PatternSet set;
    ASSERT_TRUE(set.AddPattern((lead + L"?b").c_str()));
    ASSERT_TRUE(set.AddPattern((std::wstring(124, L'm') + L"[!n]*z").c_str()));
    // After the long literal lead, "x" is taken by "?" and "b" ends the match; the next line puts
    // a backslash there, which "?" refuses. In the second pattern "q" goes to the class, "r" and
    // "s" to the star and "z" ends it, while "n" is stopped by the class.
    EXPECT_TRUE(set.Match((lead + L"xb").c_str()));
    EXPECT_FALSE(set.Match((lead + L"\\b").c_str()));
    EXPECT_TRUE(set.Match((std::wstring(124, L'm') + L"qrsz").c_str()));
    EXPECT_FALSE(set.Match((std::wstring(124, L'm') + L"nz").c_str()));
}

// A partial match means that the text, followed by a separator, could still grow into a match. For
// "a*\b" the directory "abc" is partial because "abc\b" would match; "b" is not, and neither is
// "a\c", whose second component has already failed.
TEST(PatternSet, PartialMatchGoesOnWithASeparator)
{
    PatternSet set;
    ASSERT_TRUE(set.AddPattern(L"a*\\b"));
    struct Row {
        const wchar_t *text;
        bool matches;
        bool partial;
    } rows[] = {
        {L"a", false, true},    {L"abc", false, true},   {L"b", false, false},
        {L"a\\b", true, false}, {L"a\\c", false, false},
    };
    for (const Row &row : rows) {
        // Starts with the opposite of the expected value, so a Match that leaves the output
        // unwritten fails the test. The value is checked only when the text doesn't match.
        bool partial = !row.partial;
        EXPECT_EQ(set.Match(row.text, &partial), row.matches) << Show(row.text);
        if (!row.matches) {
            EXPECT_EQ(partial, row.partial) << Show(row.text);
        }
    }
}

namespace {

// A scanner over a real tree in the way the engine's scanners use the
// classifier: push on entering a directory, pop on leaving, a directory's
// result as the parent state of its entries.
class TreeWalk {
public:
    // Keeps a reference, so the FilterSet must outlive the walk. The buffer's address is
    // registered here, and the vector is never resized afterwards, so that address stays good. The
    // other two buffers are not used.
    TreeWalk(FilterSet &filterSet, const std::wstring &root) : filters(filterSet)
    {
        int prefix = AddLongPathPrefix((root + L"\\").c_str(), path.data());
        // Counts the long-path prefix, the root and its trailing backslash, so path[baseLength] is
        // where the first name below the root begins.
        baseLength = prefix + (int)root.size() + 1;
        filters.SetPathBuffers(path.data(), nullptr, nullptr);
    }

    // Walks the root's contents, or the directory `item` below it as an item.
    bool Run(const wchar_t *item)
    {
        // Reads the buffer as the constructor left it, ending in the root's backslash. The walk
        // then writes names behind that point, so each TreeWalk is good for one Run.
        std::wstring base(path.data());
        if (item)
            base += item;
        // Patterns are placed relative to this base. When an item is walked, the item belongs to
        // the base, which is why anchored patterns start below it.
        if (!filters.SetupFilters(base.c_str()))
            return false;
        // Needs the compiled patterns, so it comes after SetupFilters. The last argument says that
        // the first level is the item itself, which is part of the base and must not count as a
        // level for the patterns.
        filters.ResetDepthStacks(baseLength, 0, item != nullptr);
        // With directory inclusions nothing is taken until an included directory is reached, so
        // the top is only a route to it; otherwise the top already counts as in. Kinds is valid
        // for this job only after SetupFilters.
        int top = (filters.Kinds() & INC_DIR) ? FILTER_ROUTE : FILTER_IN;
        if (!item) {
            Walk(baseLength, top);
            return true;
        }
        int state = filters.MatchFilters(path.data(), baseLength, FILE_ATTRIBUTE_DIRECTORY, item, 0,
                                         0, top);
        EXPECT_EQ(state, top) << "the item itself takes the top state";
        Enter(baseLength, item, state);
        return true;
    }

    // Files that passed, with paths relative to the root. An item walk also measures from the
    // root, so its entries begin with the item's name, as in "lib\other.c".
    std::set<std::wstring> taken;
    // The result for every entry classified, files and skipped entries included. What lies below a
    // skipped directory never appears, because the walk doesn't enter it.
    std::map<std::wstring, int> states;

private:
    void Enter(int dirLength, const wchar_t *name, int state)
    {
        // Length of the path up to and including the new separator: a name of 3 characters after a
        // dirLength of 10 gives 14, with the backslash at index 13. Walk copies the name into the
        // buffer before it calls this.
        int inner = dirLength + (int)wcslen(name) + 1;
        path[inner - 1] = L'\\';
        filters.PushDepth(path.data(), inner);
        Walk(inner, state);
        // Balances the push above. A missing pop would leave later siblings to be matched one
        // level too deep.
        filters.PopDepth(path.data());
    }

    void Walk(int dirLength, int parentState)
    {
        // Puts a search mask behind the directory in the shared buffer; each entry's name later
        // overwrites it at the same place.
        wcscpy(&path[dirLength], L"*");
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW(path.data(), &data);
        ASSERT_NE(find, INVALID_HANDLE_VALUE);
        // The whole listing is read and the handle closed before any descent, so the recursion
        // holds no search handles open and is free to rewrite the path buffer.
        std::vector<WIN32_FIND_DATAW> entries;
        do {
            if (wcscmp(data.cFileName, L".") && wcscmp(data.cFileName, L".."))
                entries.push_back(data);
        } while (FindNextFileW(find, &data));
        FindClose(find);

        for (const WIN32_FIND_DATAW &entry : entries) {
            // Widened before the shift, as the size comes in two 32-bit halves.
            int64_t size = ((int64_t)entry.nFileSizeHigh << 32) | entry.nFileSizeLow;
            int state = filters.MatchFilters(path.data(), dirLength, entry.dwFileAttributes,
                                             entry.cFileName, FileTimeValue(entry.ftLastWriteTime),
                                             size, parentState);
            // Overwrites the mask or the previous sibling, along with whatever deeper path that
            // sibling's walk left behind. Both the relative path and Enter rely on this copy.
            wcscpy(&path[dirLength], entry.cFileName);
            std::wstring relative(&path[baseLength]);
            states[relative] = state;
            if (state == FILTER_OUT)
                continue;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                Enter(dirLength, entry.cFileName, state);
            else
                taken.insert(relative);
        }
    }

    FilterSet &filters;
    std::vector<wchar_t> path = std::vector<wchar_t>(LONG_PATH_SIZE);
    int baseLength = 0;
};

const wchar_t *const TREE_FILES[] = {
    L"a.tmp",           L"keep.txt",       L"cache\\x.txt",   L"sub\\a.tmp",
    L"x\\cache",        L"sub\\f.txt",     L"sub\\f.txt.dat", L"sub\\CACHE\\y.txt",
    L"src\\main.c",     L"src\\deep\\u.c", L"lib\\src\\x.c",  L"lib\\other.c",
    L"lib\\sub\\g.txt", L"a\\top.txt",     L"a\\b\\in.txt",   L"a\\b\\c\\deep.txt",
    L"a\\c\\no.txt",    L"x\\b\\no2.txt",
};

// Expected result for rows that list what is skipped. A name that isn't in the tree is ignored by
// erase, so the full set then stays expected.
std::set<std::wstring> AllFilesExcept(const std::wstring &list)
{
    std::set<std::wstring> files(std::begin(TREE_FILES), std::end(TREE_FILES));
    for (const std::wstring &name : SplitList(list))
        files.erase(name);
    return files;
}

std::wstring WithRoot(const wchar_t *patterns, const std::wstring &root)
{
    std::wstring text(patterns);
    // Each "@" becomes the temporary root, so a row can hold absolute patterns without knowing it.
    // The search starts again from the beginning after each replacement, so the root itself must
    // contain no "@".
    for (size_t at; (at = text.find(L'@')) != std::wstring::npos;)
        text.replace(at, 1, root);
    return text;
}

} // namespace

// Each row compares the files taken and the states of chosen entries. A trailing separator limits
// a pattern to directories, so "cache\" skips the directory but keeps the file "x\cache", and
// "cache" does the reverse. A leading separator anchors a pattern to the base, while "sub\*.txt"
// without one also finds "lib\sub\g.txt".
TEST(FilterSet, ClassifiesATree)
{
    TempDir tree;
    for (const wchar_t *name : TREE_FILES)
        ASSERT_TRUE(tree.WriteFile(name, "data"));

    struct Row {
        const char *name;
        const wchar_t *item; // a directory copied as an item, or null for the contents
        const wchar_t *include;
        const wchar_t *exclude;
        bool listIsKept; // `files` lists what is taken, else what is skipped
        const wchar_t *files;
        // State 1 is skipped, 2 is in, and 3 is a directory entered only because something below
        // it may be included. For "src\" each directory is such a route, since a "src" may turn up
        // anywhere; for "\a\b\" only "a" is, so "lib" and "x" are 1.
        const wchar_t *dirStates; // "path=state" pairs (paths below the root) that must hold
    } rows[] = {
        {"no patterns", nullptr, L"", L"", false, L"", L"a=2;lib\\src=2"},
        {"relative file exclusion at every level", nullptr, L"", L"*.tmp", false,
         L"a.tmp;sub\\a.tmp", L""},
        {"anchored file exclusion at the top only", nullptr, L"", L"\\*.tmp", false, L"a.tmp", L""},
        {"directory exclusion, any case", nullptr, L"", L"cache\\", false,
         L"cache\\x.txt;sub\\CACHE\\y.txt", L"cache=1;sub\\CACHE=1;x\\cache=2"},
        {"file pattern does not exclude directories", nullptr, L"", L"cache", false, L"x\\cache",
         L"cache=2;x\\cache=1"},
        {"directory inclusion at any depth", nullptr, L"src\\", L"", true,
         L"src\\main.c;src\\deep\\u.c;lib\\src\\x.c",
         L"src=2;src\\deep=2;lib=3;lib\\src=2;a=3;a\\b=3"},
        {"anchored directory inclusion routes through its parents", nullptr, L"\\a\\b\\", L"", true,
         L"a\\b\\in.txt;a\\b\\c\\deep.txt", L"a=3;a\\b=2;a\\b\\c=2;a\\c=1;x=1;lib=1"},
        {"two-component file pattern", nullptr, L"sub\\*.txt", L"", true,
         L"sub\\f.txt;lib\\sub\\g.txt", L""},
        {"inclusion with a directory exclusion", nullptr, L"*.c", L"lib\\", true,
         L"src\\main.c;src\\deep\\u.c", L"lib=1"},
        {"anchored directory exclusion with slashes", nullptr, L"*.txt", L"/a/", true,
         L"keep.txt;cache\\x.txt;sub\\f.txt;sub\\CACHE\\y.txt;lib\\sub\\g.txt;x\\b\\no2.txt",
         L"a=1;x\\b=2"},
        {"anchored directory inclusion with slashes", nullptr, L"/sub/", L"", true,
         L"sub\\a.tmp;sub\\f.txt;sub\\f.txt.dat;sub\\CACHE\\y.txt", L"lib=1;sub=2"},
        {"absolute exclusion inside the source", nullptr, L"", L"@\\sub\\", false,
         L"sub\\a.tmp;sub\\f.txt;sub\\f.txt.dat;sub\\CACHE\\y.txt", L"sub=1"},
        {"absolute exclusion elsewhere is ignored", nullptr, L"",
         L"C:\\elsewhere\\*.txt;\\\\?\\C:\\elsewhere\\", false, L"", L""},
        {"absolute inclusion with a long-path prefix", nullptr, L"\\\\?\\@\\lib\\*.c", L"", true,
         L"lib\\other.c", L""},
        {"item: absolute exclusion below it", L"lib", L"", L"@\\lib\\sub\\", true,
         L"lib\\src\\x.c;lib\\other.c", L"lib\\sub=1;lib\\src=2"},
        {"item: anchored patterns start below it", L"lib", L"\\src\\", L"", true, L"lib\\src\\x.c",
         L"lib\\src=2;lib\\sub=1"},
    };
    for (const Row &row : rows) {
        PathList include, exclude;
        include.AddPathList(WithRoot(row.include, tree.Path()).c_str(), L";");
        exclude.AddPathList(WithRoot(row.exclude, tree.Path()).c_str(), L";");
        std::vector<Reported> reports;
        FilterSet filters;
        filters.SetReporter(Record, &reports);
        // Zero dates and sizes of -1 leave both windows open, so the patterns alone decide.
        filters.BeginJob(&include, &exclude, 0, 0, -1, -1);

        TreeWalk walk(filters, tree.Path());
        ASSERT_TRUE(walk.Run(row.item)) << row.name;
        // An absolute exclusion that lies outside the source is dropped without a report, which
        // the row with "C:\elsewhere" relies on.
        EXPECT_TRUE(reports.empty()) << row.name;
        std::set<std::wstring> expected;
        if (row.listIsKept) {
            std::vector<std::wstring> kept = SplitList(row.files);
            expected.insert(kept.begin(), kept.end());
        } else {
            expected = AllFilesExcept(row.files);
        }
        EXPECT_EQ(walk.taken, expected) << row.name;
        for (const std::wstring &pair : SplitList(row.dirStates)) {
            size_t equals = pair.find(L'=');
            std::wstring dir = pair.substr(0, equals);
            auto found = walk.states.find(dir);
            // Stops here if the path was never classified, for instance below a skipped directory,
            // because the iterator is read on the next line.
            ASSERT_NE(found, walk.states.end()) << row.name << ": " << Show(dir);
            EXPECT_EQ(found->second, std::stoi(pair.substr(equals + 1)))
                << row.name << ": " << Show(dir);
        }
    }
}

TEST(FilterSet, DateAndSizeWindowsHoldFilesOnly)
{
    // 24 * 3600 seconds of 10,000,000 ticks each. Counted from 1601, day 150000 falls in 2011 and
    // day 151000 in 2014.
    const int64_t day = 864000000000LL;
    const int64_t from = 150000 * day, to = 151000 * day;
    struct Row {
        const char *name;
        // Zero leaves a date open and -1 leaves a size open. All four limits are inclusive: a file
        // exactly at from, to, 10 or 100 bytes passes, and one tick or one byte beyond is out.
        int64_t fromDate, toDate, minSize, maxSize;
        // Directories pass whatever their date or size, since an old directory may hold new files.
        bool isDir;
        int64_t writeTime, size;
        int expected;
    } rows[] = {
        {"inside both windows", from, to, 10, 100, false, from + day, 50, FILTER_IN},
        {"on the window edges", from, to, 10, 100, false, from, 10, FILTER_IN},
        {"on the upper edges", from, to, 10, 100, false, to, 100, FILTER_IN},
        {"older than from", from, to, -1, -1, false, from - 1, 50, FILTER_OUT},
        {"newer than to", from, to, -1, -1, false, to + 1, 50, FILTER_OUT},
        {"no upper date", from, 0, -1, -1, false, to * 10, 50, FILTER_IN},
        {"smaller than min", 0, 0, 10, -1, false, from, 9, FILTER_OUT},
        {"larger than max", 0, 0, -1, 100, false, from, 101, FILTER_OUT},
        {"no upper size", 0, 0, 10, -1, false, from, 1LL << 40, FILTER_IN},
        {"old directory is still entered", from, to, -1, -1, true, from - day, 0, FILTER_IN},
        {"directory outside the size window", 0, 0, 10, 100, true, from, 0, FILTER_IN},
    };
    for (const Row &row : rows) {
        FilterSet filters;
        filters.BeginJob(nullptr, nullptr, row.fromDate, row.toDate, row.minSize, row.maxSize);
        // No path buffers are registered and no depth stacks are reset: with null pattern lists
        // there is nothing to match by depth, so only the windows are tested.
        ASSERT_TRUE(filters.SetupFilters(L"C:\\base"));
        wchar_t path[64] = L"C:\\base\\";
        DWORD attributes = row.isDir ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
        // The 8 is the length of "C:\base\", the directory part of the buffer; the name is passed
        // separately.
        EXPECT_EQ(
            filters.MatchFilters(path, 8, attributes, L"item", row.writeTime, row.size, FILTER_IN),
            row.expected)
            << row.name;
    }
}

// Kinds holds a flag only for inputs that can have an effect. A minimum size of 0 counts as a
// limit because -1 is the open value, and an absolute exclusion outside the base leaves no flag,
// since it is dropped.
TEST(FilterSet, KindsFollowTheInputs)
{
    struct Row {
        const wchar_t *include;
        const wchar_t *exclude;
        int64_t fromDate, toDate, minSize, maxSize;
        uint32_t kinds;
    } rows[] = {
        {L"", L"", 0, 0, -1, -1, 0},
        {L"*.txt", L"", 0, 0, -1, -1, INC_FILE},
        {L"dir\\;\\top\\", L"x", 0, 0, -1, -1, INC_DIR | EXC_FILE},
        {L"", L"\\a\\;*.bak", 0, 0, -1, -1, EXC_DIR | EXC_FILE},
        {L"", L"", 0, 5, -1, -1, FILTER_DATE},
        {L"", L"", 0, 0, 0, -1, FILTER_SIZE},
        {L"a", L"b\\", 5, 0, -1, 7, INC_FILE | EXC_DIR | FILTER_DATE | FILTER_SIZE},
        {L"", L"C:\\elsewhere\\x", 0, 0, -1, -1, 0},
    };
    for (const Row &row : rows) {
        PathList include, exclude;
        include.AddPathList(row.include, L";");
        exclude.AddPathList(row.exclude, L";");
        FilterSet filters;
        filters.BeginJob(&include, &exclude, row.fromDate, row.toDate, row.minSize, row.maxSize);
        ASSERT_TRUE(filters.SetupFilters(L"\\\\?\\D:\\src")) << Show(row.include);
        EXPECT_EQ(filters.Kinds(), row.kinds) << Show(row.include) << " / " << Show(row.exclude);
    }
}

// An absolute inclusion outside the base is refused, while such an exclusion is accepted and
// ignored. A pattern that is nothing but separators, or that equals the base, leaves no name to
// match and is refused too.
TEST(FilterSet, ReportsBadPatterns)
{
    const std::wstring tooLong(1918, L'z');
    // Two patterns of 1000 and 1001 letters exceed one set, whose limit for a pair is 1915 letters
    // in total. With a leading backslash the second goes to the set of anchored patterns, and both
    // fit.
    const std::wstring half(1000, L'y');
    struct Row {
        const char *name;
        std::wstring include;
        std::wstring exclude;
        std::wstring reportedPath; // empty: the patterns are accepted
    } rows[] = {
        {"unfinished range", L"[a-]", L"", L"[a-]"},
        {"unclosed class in an exclusion", L"", L"ok;x[abc", L"x[abc"},
        {"only separators", L"/", L"", L"/"},
        {"only separators, both spellings", L"", L"\\/", L"\\/"},
        {"too long for its set", tooLong, L"", tooLong},
        {"two patterns too long for one set", half + L";" + half + L"x", L"", half + L"x"},
        {"same lengths in different sets", half + L";\\" + half + L"x", L"", L""},
        {"absolute inclusion elsewhere", L"C:\\elsewhere\\*.txt", L"", L"C:\\elsewhere\\*.txt"},
        {"absolute inclusion on another share", L"\\\\srv\\share\\x", L"", L"\\\\srv\\share\\x"},
        {"absolute exclusion elsewhere", L"", L"C:\\elsewhere\\*.txt", L""},
        {"base itself as a pattern", L"D:\\src\\", L"", L"D:\\src\\"},
    };
    for (const Row &row : rows) {
        PathList include, exclude;
        include.AddPathList(row.include.c_str(), L";");
        exclude.AddPathList(row.exclude.c_str(), L";");
        std::vector<Reported> reports;
        FilterSet filters;
        filters.SetReporter(Record, &reports);
        filters.BeginJob(&include, &exclude, 0, 0, -1, -1);
        bool accepted = row.reportedPath.empty();
        EXPECT_EQ(filters.SetupFilters(L"D:\\src\\"), accepted) << row.name;
        if (accepted) {
            EXPECT_TRUE(reports.empty()) << row.name;
            EXPECT_EQ(filters.Base(), L"D:\\src\\") << row.name;
            continue;
        }
        // A refused setup leaves no base behind, so it can't be taken for a compiled one.
        EXPECT_TRUE(filters.Base().empty()) << row.name;
        // Exactly one report, quoting the pattern that failed and not the whole list: "ok;x[abc"
        // reports only "x[abc". The assertion also guards the reads of reports[0] below.
        ASSERT_EQ(reports.size(), 1u) << row.name;
        EXPECT_EQ(reports[0].message, L"Bad or Too long windcard string") << row.name;
        EXPECT_EQ(reports[0].path, row.reportedPath) << row.name;
        EXPECT_EQ(reports[0].flags, REPORT_STOP | REPORT_NO_SYSERR) << row.name;
    }
}

// Base shows whether a second source caused a new compile. With relative patterns it keeps naming
// the first source, because the compiled sets fit any source; with an absolute one it moves on, as
// the pattern has to be placed anew.
TEST(FilterSet, RecompilesOnlyForAbsolutePatterns)
{
    struct Row {
        const char *name;
        const wchar_t *exclude;
        bool absolute;
        const wchar_t *baseAfterSecond;
        int secondState; // of D:\two\keep at the top of the second source
    } rows[] = {
        {"relative patterns are compiled once", L"keep\\", false, L"D:\\one\\", FILTER_OUT},
        {"absolute pattern is placed per source", L"D:\\one\\keep\\", true, L"D:\\two\\",
         FILTER_IN},
    };
    for (const Row &row : rows) {
        PathList include, exclude;
        exclude.AddPath(row.exclude);
        FilterSet filters;
        wchar_t path[64] = L"\\\\?\\D:\\two\\";
        filters.SetPathBuffers(path, nullptr, nullptr);
        filters.BeginJob(&include, &exclude, 0, 0, -1, -1);
        ASSERT_TRUE(filters.SetupFilters(L"\\\\?\\D:\\one")) << row.name;
        EXPECT_EQ(filters.HasAbsoluteFilter(), row.absolute) << row.name;
        // The stored base has lost the long-path prefix and gained a trailing separator, whichever
        // way the source was written.
        EXPECT_EQ(filters.Base(), L"D:\\one\\") << row.name;
        ASSERT_TRUE(filters.SetupFilters(L"\\\\?\\D:\\two\\")) << row.name;
        EXPECT_EQ(filters.Base(), row.baseAfterSecond) << row.name;
        // The stacks are set up again for the second source. 11 is the length of "\\?\D:\two\": 4
        // for the prefix, 3 for the drive and 4 for "two\".
        filters.ResetDepthStacks(11, 0, false);
        EXPECT_EQ(
            filters.MatchFilters(path, 11, FILE_ATTRIBUTE_DIRECTORY, L"keep", 0, 0, FILTER_IN),
            row.secondState)
            << row.name;

        // A new job forgets the absolute pattern.
        filters.BeginJob(&include, &include, 0, 0, -1, -1);
        EXPECT_FALSE(filters.HasAbsoluteFilter()) << row.name;
        EXPECT_TRUE(filters.Base().empty()) << row.name;
    }
}

// Covers the contract of the depth stacks: ResetDepthStacks first, then a PushDepth and a PopDepth
// around each directory, with the stack chosen by the buffer passed in.
TEST(FilterSet, DepthStacksFollowTheirBuffers)
{
    PathList include, exclude;
    exclude.AddPath(L"\\top\\*.txt");
    std::vector<Reported> reports;
    FilterSet filters;
    filters.SetReporter(Record, &reports);
    // The last two buffers hold the same text on purpose: they differ only by address, and that is
    // what selects a stack.
    wchar_t src[64] = L"C:\\s\\", dst[64] = L"D:\\d\\", target[64] = L"D:\\d\\";
    filters.SetPathBuffers(src, dst, target);
    filters.BeginJob(&include, &exclude, 0, 0, -1, -1);
    ASSERT_TRUE(filters.SetupFilters(L"C:\\s"));

    // Without a reset the stacks are empty: a file is an inconsistency, a
    // directory keeps its parent's state.
    EXPECT_EQ(filters.MatchFilters(src, 5, 0, L"f.txt", 0, 0, FILTER_IN), FILTER_OUT);
    EXPECT_EQ(filters.MatchFilters(src, 5, FILE_ATTRIBUTE_DIRECTORY, L"d", 0, 0, FILTER_ROUTE),
              FILTER_ROUTE);
    // One report for two calls: only the file was an inconsistency. It is also left out, so an
    // entry whose depth is unknown isn't taken.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].message, L"Depth Error(0)");
    EXPECT_EQ(reports[0].path, L"C:\\s\\f.txt");
    EXPECT_EQ(reports[0].flags, REPORT_STOP | REPORT_NO_SYSERR);

    // Each buffer has its own stack: "top\x.txt" is two levels deep in the
    // source but a single name in the destination and target buffers.
    filters.ResetDepthStacks(5, 5, false);
    wcscpy(src + 5, L"top\\");
    // 9 is the 5 of "C:\s\" plus the 4 of "top\". Only the source's stack grows, so "\top\*.txt"
    // applies there and not in the other two buffers.
    filters.PushDepth(src, 9);
    struct Row {
        wchar_t *buffer;
        int dirLength;
        const wchar_t *name;
        int expected;
    } rows[] = {
        {src, 9, L"x.txt", FILTER_OUT},
        {dst, 5, L"x.txt", FILTER_IN},
        {target, 5, L"x.txt", FILTER_IN},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(filters.MatchFilters(row.buffer, row.dirLength, 0, row.name, 0, 0, FILTER_IN),
                  row.expected)
            << Show(row.buffer);
    }
    // Back at the top level, where "x.txt" is one name and no longer fits the two-component
    // exclusion.
    filters.PopDepth(src);
    EXPECT_EQ(filters.MatchFilters(src, 5, 0, L"x.txt", 0, 0, FILTER_IN), FILTER_IN);

    // With the directory itself as the base the first level is skipped, so
    // only the item's own name there is below the base's depth.
    reports.clear();
    filters.ResetDepthStacks(5, 5, true);
    EXPECT_EQ(filters.MatchFilters(src, 5, 0, L"f.txt", 0, 0, FILTER_IN), FILTER_OUT);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].message, L"Depth Error(1)");
}

// Parts missing from the text are filled with their lowest value for a from-date and their highest
// for a to-date: "2009 07 15 13" as a to-date becomes 13:59:59.999. Slashes, colons and spaces
// between the parts are optional.
TEST(FilterDate, ReadsAbsoluteDates)
{
    struct Row {
        const wchar_t *text;
        bool isToDate;
        WORD year, month, day, hour, minute, second, milliseconds;
    } rows[] = {
        {L"20090101", false, 2009, 1, 1, 0, 0, 0, 0},
        {L"20090101", true, 2009, 1, 1, 23, 59, 59, 999},
        {L"  2009/01/01 ", false, 2009, 1, 1, 0, 0, 0, 0},
        {L"2009 07 15 13", true, 2009, 7, 15, 13, 59, 59, 999},
        {L"2009071513", false, 2009, 7, 15, 13, 0, 0, 0},
        {L"2009/07/15 13:45", true, 2009, 7, 15, 13, 45, 59, 999},
        {L"20090715134512", false, 2009, 7, 15, 13, 45, 12, 0},
        {L"20090715134512", true, 2009, 7, 15, 13, 45, 12, 999},
        {L"20000229", false, 2000, 2, 29, 0, 0, 0, 0},
        {L"16010102", false, 1601, 1, 2, 0, 0, 0, 0},
    };
    for (const Row &row : rows) {
        int64_t value = ParseFilterDate(row.text, row.isToDate);
        // Failure is -1, so a valid date must be above zero. The row for 2 January 1601 stays
        // positive in every zone, because midnight there is less than a day away from UTC.
        ASSERT_GT(value, 0) << Show(row.text);
        SYSTEMTIME local = LocalTimeOf(value);
        EXPECT_EQ(local.wYear, row.year) << Show(row.text);
        EXPECT_EQ(local.wMonth, row.month) << Show(row.text);
        EXPECT_EQ(local.wDay, row.day) << Show(row.text);
        EXPECT_EQ(local.wHour, row.hour) << Show(row.text);
        EXPECT_EQ(local.wMinute, row.minute) << Show(row.text);
        EXPECT_EQ(local.wSecond, row.second) << Show(row.text);
        EXPECT_EQ(local.wMilliseconds, row.milliseconds) << Show(row.text);
    }
    EXPECT_EQ(ParseFilterDate(L"2009/01/01", false), ParseFilterDate(L"20090101", false));
    // A to-date ends one millisecond before the next day begins.
    EXPECT_EQ(ParseFilterDate(L"20090102", false) - ParseFilterDate(L"20090101", true), 10000);
}

// A sign, a number and a unit give an offset from the present moment. The to-date flag changes
// nothing here, as no parts are left to fill in. Units are case-sensitive: "-1D" is read here, and
// "-1d" is refused in the next test.
TEST(FilterDate, ReadsRelativeDates)
{
    struct Row {
        const wchar_t *text;
        int64_t seconds;
    } rows[] = {
        {L"-1D", -86400}, {L"+2h", 7200}, {L"-52W", -52 * 604800}, {L"-90m", -5400},
        {L" -30s ", -30}, {L"+0D", 0},    {L"-007D", -7 * 86400},
    };
    for (const Row &row : rows) {
        for (bool isToDate : {false, true}) {
            // The parser reads the clock itself, so its result can't be predicted exactly.
            // Readings just before and after, each shifted by the offset, enclose it: "+2h" must
            // lie between before and after plus 72,000,000,000 ticks.
            int64_t before = Now();
            int64_t value = ParseFilterDate(row.text, isToDate);
            int64_t after = Now();
            int64_t offset = row.seconds * 10000000LL;
            EXPECT_GE(value, before + offset) << Show(row.text);
            EXPECT_LE(value, after + offset) << Show(row.text);
        }
    }
}

// Each part needs its full number of digits, so "2009/1/1" fails, as do 9 or 15 digits in a row.
// Values must exist in the calendar, which rules out 30 February, hour 24 and second 60. A
// relative date needs its sign and its unit, and "-99999999999999W" would overflow 64 bits once
// turned into ticks.
TEST(FilterDate, RefusesMalformedDates)
{
    const wchar_t *bad[] = {
        L"2009/1/1",
        L"2009/01/1 ",
        L"16010000",
        L"1601",
        L"20090230",
        L"20091301",
        L"20090100",
        L"2009010124",
        L"200901011260",
        L"20090101235960",
        L"200901011",
        L"200901011234567",
        L"2009-01-01",
        L"x20090101",
        L"-1",
        L"-1d",
        L"-D",
        L"+1x",
        L"-1.5D",
        L"1D",
        L"-99999999999999W",
        L"",
        L"   ",
    };
    for (const wchar_t *text : bad) {
        EXPECT_EQ(ParseFilterDate(text, false), -1) << Show(text);
        // Tried with both flags, because filling in missing parts for a to-date must not turn a
        // malformed text into a valid one.
        EXPECT_EQ(ParseFilterDate(text, true), -1) << Show(text);
    }
}
