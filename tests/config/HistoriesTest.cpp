// The input histories: most-recently-used order, refused texts, and the
// history length that changes only at the next start.
#include "StoreFixture.h"

#include <gtest/gtest.h>

namespace {
// Takes ConfigStore's histories through adding, saving and loading, with a settings file in a
// temporary folder. A list has a fixed length, taken from max_history at load, and its free places
// are empty texts, so comparing whole lists checks the length as well. Where the next start
// matters, a test saves and then loads the same folder into a second store.
typedef std::vector<std::wstring> List;

// A store whose histories hold `length` entries each.
void LoadWithLength(ConfigStore &store, const TempDir &dir, int length)
{
    // A failed ASSERT_TRUE leaves only this helper; the calling test goes on with the store as it
    // is.
    ASSERT_TRUE(WriteCurrentIni(dir, "max_history=" + std::to_string(length)));
    ASSERT_TRUE(LoadIn(store, dir));
    ASSERT_EQ(store.historyLen, length);
}

TEST(Histories, MostRecentlyUsedOrder)
{
    // The two sides of the length limit. The cases keep c_str() pointers into these strings, so
    // both must outlive the table.
    const std::wstring longest(historyMaxChars, L'x');
    const std::wstring tooLong(historyMaxChars + 1, L'x');
    struct {
        const char *name;
        List before;
        // A plain pointer, so that null can be a case of its own.
        const wchar_t *text;
        bool accepted;
        List after;
    } cases[] = {
        {"new text goes on top, the last drops",
         {L"a", L"b", L"c", L"d"},
         L"new",
         true,
         {L"new", L"a", L"b", L"c"}},
        {"a lower entry moves up, in its own case",
         {L"a", L"b", L"Cc", L"d"},
         L"cC",
         true,
         {L"Cc", L"a", L"b", L"d"}},
        {"the last entry moves up", {L"a", L"b", L"c", L"d"}, L"D", true, {L"d", L"a", L"b", L"c"}},
        {"the top entry stays", {L"a", L"b", L"c", L"d"}, L"A", true, {L"a", L"b", L"c", L"d"}},
        {"fills an empty list", {L"", L"", L"", L""}, L"x", true, {L"x", L"", L"", L""}},
        {"empty text is refused", {L"a", L"b", L"c", L"d"}, L"", false, {L"a", L"b", L"c", L"d"}},
        {"null text is refused",
         {L"a", L"b", L"c", L"d"},
         nullptr,
         false,
         {L"a", L"b", L"c", L"d"}},
        {"8191 characters are kept",
         {L"a", L"b", L"c", L"d"},
         longest.c_str(),
         true,
         {longest, L"a", L"b", L"c"}},
        {"8192 characters are refused",
         {L"a", L"b", L"c", L"d"},
         tooLong.c_str(),
         false,
         {L"a", L"b", L"c", L"d"}},
    };
    TempDir dir;
    ConfigStore store;
    LoadWithLength(store, dir, 4);
    for (const auto &c : cases) {
        // Setting the whole list anew keeps the cases independent of their order. With L"cC", the
        // entry L"Cc" is found without regard to case and goes to the top as stored; a and b move
        // down one, and d keeps its place.
        store.histories[DEL_HISTORY] = c.before;
        EXPECT_EQ(store.AddDelHistory(c.text), c.accepted) << c.name;
        EXPECT_EQ(store.histories[DEL_HISTORY], c.after) << c.name;
    }
}

TEST(Histories, EachOperationFillsItsLists)
{
    TempDir dir;
    ConfigStore store;
    LoadWithLength(store, dir, 3);

    // The two texts are judged separately: the refused source leaves its list empty, while the
    // destination is still stored.
    EXPECT_FALSE(store.AddHistory(L"", L"D:\\dst")) << "a refused source makes the result false";
    EXPECT_EQ(store.histories[SRC_HISTORY], (List{L"", L"", L""}));
    EXPECT_EQ(store.histories[DST_HISTORY], (List{L"D:\\dst", L"", L""}));

    EXPECT_TRUE(store.AddFilterHistory(L"*.txt", L"*.tmp", L"20240101", L"-1D", L"1K", L"1G"));
    // In the argument order of AddFilterHistory, and place for place with filterTexts.
    const HistoryKind filterKinds[] = {INCLUDE_HISTORY, EXCLUDE_HISTORY, FROMDATE_HISTORY,
                                       TODATE_HISTORY,  MINSIZE_HISTORY, MAXSIZE_HISTORY};
    const wchar_t *filterTexts[] = {L"*.txt", L"*.tmp", L"20240101", L"-1D", L"1K", L"1G"};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(store.histories[filterKinds[i]][0], filterTexts[i]) << "filter list " << i;
    EXPECT_EQ(store.histories[DEL_HISTORY][0], L"") << "delete history untouched";

    ASSERT_TRUE(store.Save());
    ConfigStore reloaded;
    ASSERT_TRUE(LoadIn(reloaded, dir));
    for (int kind = 0; kind < HISTORY_COUNT; kind++)
        EXPECT_EQ(reloaded.histories[kind], store.histories[kind]) << "list " << kind;
}

TEST(Histories, ShorterLengthTakesEffectAtNextStart)
{
    TempDir dir;
    std::string body = "max_history=10\n[src_history]";
    for (int i = 0; i < 10; i++) {
        std::string index = std::to_string(i);
        body.append("\n").append(index).append("=\"entry").append(index).append("\"");
    }
    ASSERT_TRUE(WriteCurrentIni(dir, body));

    ConfigStore store;
    ASSERT_TRUE(LoadIn(store, dir));
    // Save writes maxHistory as max_history; the lists in memory keep the length they got at load.
    store.maxHistory = 5;
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(store.histories[SRC_HISTORY].size(), 10u) << "the running lists keep their length";

    std::string text = dir.ReadFile(L"Tarvonex2.ini");
    EXPECT_EQ(IniValue(text, "main", "max_history"), "5");
    for (int i = 0; i < 10; i++) {
        bool found = false;
        std::string value = IniValue(text, "src_history", std::to_string(i), &found);
        // The file is cut to the new length although ten entries are still in memory: keys 0 to 4
        // stay, 5 to 9 are gone.
        EXPECT_EQ(found, i < 5) << "key " << i;
        if (i < 5) {
            EXPECT_EQ(value, "entry" + std::to_string(i));
        }
    }

    ConfigStore next;
    ASSERT_TRUE(LoadIn(next, dir));
    EXPECT_EQ(next.historyLen, 5);
    // ASSERT rather than EXPECT, because the next check reads index 4 and needs five entries.
    ASSERT_EQ(next.histories[SRC_HISTORY].size(), 5u);
    EXPECT_EQ(next.histories[SRC_HISTORY][4], L"entry4");
}

TEST(Histories, KeysPastTheLengthAreDropped)
{
    TempDir dir;
    std::string body = "max_history=2\n[dst_history]\n0=\"a\"\n1=\"b\"\n2=\"c\"\n3=\"d\"";
    ASSERT_TRUE(WriteCurrentIni(dir, body));
    ConfigStore store;
    ASSERT_TRUE(LoadIn(store, dir));
    EXPECT_EQ(store.histories[DST_HISTORY], (List{L"a", L"b"}));
    ASSERT_TRUE(store.Save());
    std::string text = dir.ReadFile(L"Tarvonex2.ini");
    for (const char *key : {"2", "3"}) {
        // Starts as true, so the check passes only when IniValue itself reports the key as
        // missing.
        bool found = true;
        IniValue(text, "dst_history", key, &found);
        EXPECT_FALSE(found) << "key " << key;
    }
}
} // namespace
