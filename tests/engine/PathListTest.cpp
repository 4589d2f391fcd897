// Path lists: de-duplication by key and the list flags, splitting of typed
// lists, joining back into one text, copies and replacement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/PathList.h"

namespace {

// Wide text cannot be streamed into a test message directly, so it is turned into printable narrow
// text first.
std::string Show(const std::wstring &text)
{
    return testing::PrintToString(text);
}

// Copies the texts in index order, so that lists compare by content and not by pointer.
std::vector<std::wstring> Texts(const PathList &list)
{
    std::vector<std::wstring> texts;
    for (int i = 0; i < list.Count(); i++)
        texts.push_back(list.Get(i));
    return texts;
}

} // namespace

// A path whose key is already present returns false, yet its spelling replaces the stored one in
// the old position: b, a, B leaves B at index 0 and a at index 1.
TEST(PathList, RegistersEachKeyOnceUnlessAllowed)
{
    struct Row {
        const char *name;
        uint32_t flags;
        // Plain pointers, so that a row can also pass null.
        std::vector<const wchar_t *> paths;
        std::vector<bool> added;
        std::vector<std::wstring> kept;
    } rows[] = {
        {"case is folded, later text wins", 0, {L"C:\\a", L"c:\\A"}, {true, false}, {L"c:\\A"}},
        {"trailing separator is part of the key",
         0,
         {L"C:\\a\\", L"C:\\a"},
         {true, true},
         {L"C:\\a\\", L"C:\\a"}},
        {"trailing separator ignored",
         IGNORE_TRAILING_SEP,
         {L"c:\\A\\", L"C:\\a"},
         {true, false},
         {L"C:\\a"}},
        {"slash counts as a trailing separator",
         IGNORE_TRAILING_SEP,
         {L"C:/a/", L"c:/a"},
         {true, false},
         {L"c:/a"}},
        {"duplicates allowed",
         ALLOW_SAME,
         {L"x", L"x", L"X"},
         {true, true, true},
         {L"x", L"x", L"X"}},
        {"empty and null ignored", 0, {L"", nullptr, L"y"}, {false, false, true}, {L"y"}},
        {"order of first registration kept",
         0,
         {L"b", L"a", L"B"},
         {true, true, false},
         {L"B", L"a"}},
    };
    for (const Row &row : rows) {
        PathList list(row.flags);
        for (size_t i = 0; i < row.paths.size(); i++)
            EXPECT_EQ(list.AddPath(row.paths[i]), row.added[i]) << row.name << ", path " << i;
        EXPECT_EQ(Texts(list), row.kept) << row.name;
    }
}

TEST(PathList, EntryFieldsFollowTheText)
{
    struct Row {
        uint32_t flags;
        const wchar_t *path;
        const wchar_t *key;
        int trailing;
    } rows[] = {
        {0, L"c:\\Data\\", L"C:\\DATA\\", 1},
        {IGNORE_TRAILING_SEP, L"c:\\Data\\", L"C:\\DATA", 1},
        {IGNORE_TRAILING_SEP, L"\\\\srv\\Share", L"\\\\SRV\\SHARE", 0},
        {0, L"d:/x/", L"D:/X/", 1},
    };
    for (const Row &row : rows) {
        PathList list(row.flags);
        ASSERT_TRUE(list.AddPath(row.path)) << Show(row.path);
        const PathEntry *entry = list.Entry(0);
        EXPECT_EQ(std::wstring(entry->key), row.key) << Show(row.path);
        EXPECT_EQ(entry->length, (int)wcslen(row.path)) << Show(row.path);
        EXPECT_EQ(entry->keyLength, (int)wcslen(row.key)) << Show(row.path);
        // Describes the text as given, so it is 1 even where the key has dropped the separator.
        EXPECT_EQ(entry->hasTrailingSep, row.trailing) << Show(row.path);
        EXPECT_EQ(entry->ignoreTrailingSep, (row.flags & IGNORE_TRAILING_SEP) ? 1 : 0);
    }
}

// Enough entries to make the list grow, added in numeric order so that the number in a name is
// also its index.
TEST(PathList, LookupReplaceAndGrowth)
{
    PathList list(IGNORE_TRAILING_SEP);
    for (int i = 0; i < 250; i++)
        ASSERT_TRUE(list.AddPath((L"C:\\dir" + std::to_wstring(i)).c_str())) << i;
    ASSERT_EQ(list.Count(), 250);
    EXPECT_EQ(std::wstring(list.Get(249)), L"C:\\dir249");
    // An index equal to the count or below zero yields null.
    EXPECT_EQ(list.Get(250), nullptr);
    EXPECT_EQ(list.Get(-1), nullptr);
    // Both the case and the trailing separator differ from the stored text; the lookup has to
    // build its key by the same rules as the adding did.
    ASSERT_NE(list.Lookup(L"c:\\DIR117\\"), nullptr);
    EXPECT_EQ(std::wstring(list.Lookup(L"c:\\DIR117\\")->path), L"C:\\dir117");
    EXPECT_EQ(list.Lookup(L"C:\\dir250"), nullptr);

    // A replaced entry is found under its new key only.
    ASSERT_TRUE(list.Replace(117, L"D:\\moved"));
    EXPECT_EQ(std::wstring(list.Get(117)), L"D:\\moved");
    EXPECT_EQ(list.Lookup(L"C:\\dir117"), nullptr);
    // The same entry by pointer, so the replacement kept its index and was filed under the new
    // key.
    EXPECT_EQ(list.Lookup(L"d:\\MOVED"), list.Entry(117));
    // The new key also takes part in the duplicate check: this path reduces to D:\MOVED, so the
    // count stays at 250.
    EXPECT_FALSE(list.AddPath(L"d:\\moved\\"));
    EXPECT_EQ(list.Count(), 250);
    EXPECT_FALSE(list.Replace(250, L"x"));
    // Index 0 exists, so it is the empty text that is refused here.
    EXPECT_FALSE(list.Replace(0, L""));

    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Lookup(L"C:\\dir0"), nullptr);
    // Succeeds only if clearing removed the keys too; a leftover key would make this path a
    // duplicate.
    EXPECT_TRUE(list.AddPath(L"C:\\dir0"));
}

TEST(PathList, CopiesAreIndependent)
{
    // Two equal paths and non-default flags: a copy that added the paths again under default flags
    // would lose one of them.
    PathList original(ALLOW_SAME | KEEP_QUOTES);
    original.AddPath(L"a");
    original.AddPath(L"a");
    original.AddPath(L"b\\");

    PathList copy(original);
    PathList assigned;
    // Assignment has to discard this entry as well as the target's own flags.
    assigned.AddPath(L"old");
    assigned = original;
    for (PathList *list : {&copy, &assigned}) {
        EXPECT_EQ(list->Flags(), original.Flags());
        EXPECT_EQ(Texts(*list), Texts(original));
        EXPECT_EQ(list->Entry(2)->hasTrailingSep, 1);
        EXPECT_NE(list->Lookup(L"B\\"), nullptr);
    }
    // Changing one copy and emptying the other shows that neither shares storage with the
    // original.
    copy.Replace(0, L"changed");
    assigned.Clear();
    EXPECT_EQ(std::wstring(original.Get(0)), L"a");
    EXPECT_EQ(original.Count(), 3);
}

// The separators are a set of single units, so a CR LF pair splits twice and the empty piece
// between is dropped. A separator inside quotes does not split, and the quotes are removed unless
// the flag keeps them.
TEST(PathList, SplitsTypedLists)
{
    struct Row {
        const char *name;
        uint32_t flags;
        const wchar_t *text;
        const wchar_t *separators;
        // Counts new entries, not pieces: a;A;b gives 2, because A merely replaces the spelling of
        // a.
        int added;
        std::vector<std::wstring> kept;
    } rows[] = {
        {"ini value", 0, L"a;b;;c;", L";", 3, {L"a", L"b", L"c"}},
        {"blanks around pieces", 0, L"  a  ; b ", L";", 2, {L"a", L"b"}},
        {"quoted separator", 0, L"\"x;y\";z", L";", 2, {L"x;y", L"z"}},
        {"quotes kept", KEEP_QUOTES, L"\"x;y\";z", L";", 2, {L"\"x;y\"", L"z"}},
        {"edit field lines", 0, L"C:\\a\r\nC:\\b\r\n\r\n", L"\r\n", 2, {L"C:\\a", L"C:\\b"}},
        {"command line",
         0,
         L"C:\\one \"C:\\Program Files\\two\"",
         L" ",
         2,
         {L"C:\\one", L"C:\\Program Files\\two"}},
        {"duplicates not counted", 0, L"a;A;b", L";", 2, {L"A", L"b"}},
        {"empty quotes add nothing", 0, L"\"\";a", L";", 1, {L"a"}},
        {"nothing", 0, L"", L";", 0, {}},
    };
    for (const Row &row : rows) {
        PathList list(row.flags);
        EXPECT_EQ(list.AddPathList(row.text, row.separators), row.added) << row.name;
        EXPECT_EQ(Texts(list), row.kept) << row.name;
    }
}

// An entry is quoted when it contains one of the quote characters; null quotes nothing. Appending
// puts a separator after the last entry too, but an empty list still joins to empty text.
TEST(PathList, JoinsWithQuotesAndMeasures)
{
    struct Row {
        const char *name;
        std::vector<const wchar_t *> paths;
        const wchar_t *separator;
        const wchar_t *quoteChars;
        bool append;
        std::wstring joined;
    } rows[] = {
        {"semicolons", {L"a", L"b c", L"d"}, L"; ", L" ", false, L"a; \"b c\"; d"},
        {"appended separator", {L"a", L"b"}, L"\r\n", nullptr, true, L"a\r\nb\r\n"},
        {"quote on any listed unit",
         {L"x;y", L"p q", L"r"},
         L" ",
         L"; ",
         false,
         L"\"x;y\" \"p q\" r"},
        {"single entry", {L"only"}, L" ", L" ", true, L"only "},
        {"no entries", {}, L"; ", L" ", true, L""},
    };
    for (const Row &row : rows) {
        PathList list;
        for (const wchar_t *path : row.paths)
            list.AddPath(path);
        int needed = list.JoinedLength(row.separator, row.quoteChars, row.append);
        // The measured length includes the terminator, while the join returns the length without
        // it: the first row measures 12 and returns 11.
        EXPECT_EQ(needed, (int)row.joined.size() + 1) << row.name;

        // Sized to the unit, so measuring and joining must agree exactly. An empty list still
        // needs one unit for the terminator.
        std::vector<wchar_t> exact(needed);
        EXPECT_EQ(list.JoinPaths(exact.data(), needed, row.separator, row.quoteChars, row.append),
                  (int)row.joined.size())
            << row.name;
        EXPECT_EQ(std::wstring(exact.data()), row.joined) << row.name;
    }
}

// A join that does not fit returns -1 and leaves whole entries, terminated and without a dangling
// separator. The first two take 5 + 2 + 9 = 16 units plus the terminator, so 17 holds both and 16
// just the first.
TEST(PathList, JoinIntoTooSmallBufferKeepsWhatFitted)
{
    PathList list;
    list.AddPath(L"first");
    list.AddPath(L"sec ond");
    list.AddPath(L"third");
    struct Row {
        int capacity;
        bool append;
        std::wstring kept;
    } rows[] = {
        // first; "sec ond"; third needs 24 units with the terminator, 26 with
        // a final separator.
        {23, false, L"first; \"sec ond\""},
        {17, false, L"first; \"sec ond\""},
        {16, false, L"first"},
        // The final separator must fit as well.
        {25, true, L"first; \"sec ond\""},
        {6, false, L"first"},
        {5, false, L""},
    };
    for (const Row &row : rows) {
        // The filler makes a written terminator visible: at capacity 5 the first entry lacks room
        // for its own, and the result must still be empty text.
        std::vector<wchar_t> buffer(row.capacity, L'#');
        EXPECT_EQ(list.JoinPaths(buffer.data(), row.capacity, L"; ", L" ", row.append), -1)
            << "capacity " << row.capacity;
        EXPECT_EQ(std::wstring(buffer.data()), row.kept) << "capacity " << row.capacity;
    }
}
