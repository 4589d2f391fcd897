// Saved jobs and post-process actions: list order and replacement, refusals,
// the built-in actions and their titles, and the numbered sections of the file.
#include "StoreFixture.h"
#include "foundation/SystemInfo.h"

#include <gtest/gtest.h>

namespace {
// Tests whose result depends on a title fix the resource language with one of these two, so they
// pass whatever language Windows itself uses.
const LCID korean = MAKELCID(MAKELANGID(LANG_KOREAN, SUBLANG_DEFAULT), SORT_DEFAULT);
const LCID english = MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT);

// The default source is not empty because AddJob refuses a job without sources. Tests that care
// about titles can leave it out and still get an accepted job.
Job MakeJob(const wchar_t *title, const wchar_t *src = L"C:\\src")
{
    Job job;
    job.title = title;
    job.src = src;
    return job;
}

// Fields not set here, such as graceSec and cmd, keep whatever a fresh PostAction holds.
PostAction MakeAction(const wchar_t *title, int flags = 0)
{
    PostAction action;
    action.title = title;
    action.flags = flags;
    return action;
}

// Copies the titles in list order, so one comparison checks the count, the order and the exact
// spelling together.
std::vector<std::wstring> JobTitles(const ConfigStore &store)
{
    std::vector<std::wstring> titles;
    for (const Job &job : store.jobs)
        titles.push_back(job.title);
    return titles;
}

std::vector<std::wstring> ActionTitles(const ConfigStore &store)
{
    std::vector<std::wstring> titles;
    for (const PostAction &action : store.actions)
        titles.push_back(action.title);
    return titles;
}

// Restores the resource language a test changed.
class LanguageScope {
public:
    // The member initializer runs before the body, so the old language is read before
    // SetUiLanguage replaces it. The destructor also runs when a failed ASSERT leaves the test
    // early, so the next test starts in the old language.
    explicit LanguageScope(LCID lcid) : saved(UiLanguage()) { SetUiLanguage(lcid); }
    ~LanguageScope() { SetUiLanguage(saved); }

private:
    LCID saved;
};

TEST(Jobs, KeptInTitleOrderAndReplacedWithoutRegardToCase)
{
    ConfigStore store;
    // The titles go in out of order: "Alpha" has to be placed ahead of the "beta" already there,
    // which plain appending would not do.
    for (const wchar_t *title : {L"beta", L"Alpha", L"gamma"})
        ASSERT_TRUE(store.AddJob(MakeJob(title)));
    EXPECT_EQ(JobTitles(store), (std::vector<std::wstring>{L"Alpha", L"beta", L"gamma"}));

    // "BETA" matches "beta" apart from case, so the list stays at three jobs. The whole record is
    // replaced: position 1 takes the new spelling as well as the new source.
    ASSERT_TRUE(store.AddJob(MakeJob(L"BETA", L"D:\\other")));
    EXPECT_EQ(JobTitles(store), (std::vector<std::wstring>{L"Alpha", L"BETA", L"gamma"}));
    EXPECT_EQ(store.jobs[1].src, L"D:\\other");

    // FindJob returns a position in the list, or -1 when no title matches. It ignores case as
    // AddJob does.
    EXPECT_EQ(store.FindJob(L"GAMMA"), 2);
    EXPECT_EQ(store.FindJob(L"delta"), -1);
    EXPECT_TRUE(store.DelJob(L"alpha"));
    // The second delete finds nothing and reports that with false, leaving the list as it was.
    EXPECT_FALSE(store.DelJob(L"alpha"));
    EXPECT_EQ(JobTitles(store), (std::vector<std::wstring>{L"BETA", L"gamma"}));
}

TEST(Jobs, RefusedRecords)
{
    // The two strings sit on either side of the limit: a source text must be shorter than
    // jobMaxSourceChars, so 8191 characters pass and 8192 are refused.
    const std::wstring longest(jobMaxSourceChars - 1, L's');
    const std::wstring tooLong(jobMaxSourceChars, L's');
    struct {
        const char *name;
        Job job;
        bool accepted;
    } cases[] = {
        {"empty title", MakeJob(L""), false},
        {"empty sources", MakeJob(L"t", L""), false},
        {"sources of 8192 characters", MakeJob(L"t", tooLong.c_str()), false},
        {"sources of 8191 characters", MakeJob(L"t", longest.c_str()), true},
    };
    for (const auto &c : cases) {
        // A new store for each case makes the size check exact: one job if it was accepted, none
        // if it was refused.
        ConfigStore store;
        EXPECT_EQ(store.AddJob(c.job), c.accepted) << c.name;
        EXPECT_EQ(store.jobs.size(), c.accepted ? 1u : 0u) << c.name;
    }
}

TEST(Jobs, SectionsRoundTrip)
{
    TempDir dir;
    // There is no job_2, so reading ends after job_1, and "lost" and "x" are not loaded. The
    // escaped bytes are the UTF-8 form of the Korean title expected below.
    ASSERT_TRUE(WriteCurrentIni(dir, "[job_0]\ntitle=\"zeta\"\nsrc=\"C:\\a; \"C:\\b c\"\"\n"
                                     "dst=\"D:\\\"\ncmd=\"sync\"\ndisk_mode=2\nverify=1\n"
                                     "[job_1]\ntitle=\"\xEC\x82\xAC\xEC\xA7\x84\"\nsrc=\"E:\\p\"\n"
                                     "[job_3]\ntitle=\"lost\"\nsrc=\"F:\\\"\n"
                                     "[job_4]\ntitle=\"x\"\n"));
    ConfigStore store;
    ASSERT_TRUE(LoadIn(store, dir));
    ASSERT_EQ(JobTitles(store), (std::vector<std::wstring>{L"zeta", L"사진"}))
        << "reading stops at the first missing section";
    const Job &zeta = store.jobs[0];
    // The outer pair of quotes is taken off and the inner pair stays, because it belongs to the
    // path with a space.
    EXPECT_EQ(zeta.src, L"C:\\a; \"C:\\b c\"");
    // A backslash before the closing quote is an ordinary character and does not escape the quote.
    EXPECT_EQ(zeta.dst, L"D:\\");
    EXPECT_EQ(zeta.cmd, L"sync");
    EXPECT_EQ(zeta.diskMode, 2);
    EXPECT_EQ(zeta.verify, 1);
    EXPECT_EQ(store.jobs[1].ignoreError, 1) << "default of a missing key";

    // With "zeta" gone, the Korean title moves up to position 0, and "a-first" then sorts ahead of
    // it. The save therefore has to renumber: "a-first" becomes job_0 and the Korean job becomes
    // job_1.
    ASSERT_TRUE(store.DelJob(L"zeta"));
    Job full = MakeJob(L"a-first", L"G:\\x");
    full.includeFilter = L"*.jpg";
    full.maxSizeFilter = L"1G";
    full.filter = 1;
    // The default is 1, so a 0 after reloading proves that the value was written and read back.
    full.ignoreError = 0;
    ASSERT_TRUE(store.AddJob(full));
    ASSERT_TRUE(store.Save());

    std::string text = dir.ReadFile(L"Tarvonex2.ini");
    EXPECT_EQ(IniValue(text, "job_0", "title"), "a-first");
    EXPECT_EQ(IniValue(text, "job_0", "include_filter"), "*.jpg");
    EXPECT_EQ(IniValue(text, "job_0", "ignore_error"), "0");
    EXPECT_EQ(IniValue(text, "job_1", "title"), "\xEC\x82\xAC\xEC\xA7\x84");
    EXPECT_EQ(text.find("[job_2]"), std::string::npos) << "the section after the last is deleted";

    // A second store starts without the first one's jobs, so what it holds comes from the file.
    ConfigStore reloaded;
    ASSERT_TRUE(LoadIn(reloaded, dir));
    ASSERT_EQ(reloaded.jobs.size(), 2u);
    const Job &back = reloaded.jobs[0];
    EXPECT_EQ(back.includeFilter, L"*.jpg");
    EXPECT_EQ(back.maxSizeFilter, L"1G");
    EXPECT_EQ(back.filter, 1);
    EXPECT_EQ(back.ignoreError, 0);
}

TEST(PostActions, BuiltinsFillOnlyFreePositions)
{
    LanguageScope language(english);
    // Each built-in belongs to a fixed position: Normal 0, Standby 1, Hibernate 2, Shutdown 3.
    // With "Beep" and "Run" in positions 0 and 1, Normal and Standby are not added at all. Entries
    // that carry bit 0x1 count as built-ins and get their titles renewed, so "old name" becomes
    // "Normal".
    struct {
        const char *name;
        std::vector<PostAction> before;
        std::vector<std::wstring> titles;
        int flags[4];
    } cases[] = {
        {"empty list",
         {},
         {L"Normal", L"Standby", L"Hibernate", L"Shutdown"},
         {0x1, 0x41, 0x81, 0x101}},
        {"user actions keep their positions",
         {MakeAction(L"Beep", 0x2), MakeAction(L"Run", 0x4)},
         {L"Beep", L"Run", L"Hibernate", L"Shutdown"},
         {0x2, 0x4, 0x81, 0x101}},
        {"built-ins get the current titles",
         {MakeAction(L"old name", 0x1), MakeAction(L"x", 0x41)},
         {L"Normal", L"Standby", L"Hibernate", L"Shutdown"},
         {0x1, 0x41, 0x81, 0x101}},
    };
    for (const auto &c : cases) {
        ConfigStore store;
        // The list is assigned directly, so AddAction cannot change the flags or the order before
        // the call under test.
        store.actions = c.before;
        store.SetBuiltinActionTitles();
        EXPECT_EQ(ActionTitles(store), c.titles) << c.name;
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(store.actions[i].flags, c.flags[i]) << c.name << ", position " << i;
    }
    ConfigStore store;
    store.SetBuiltinActionTitles();
    // A grace time of -1 stands for no power action, as with Normal; Shutdown gets 60 seconds.
    EXPECT_EQ(store.actions[0].graceSec, -1);
    EXPECT_EQ(store.actions[3].graceSec, 60);
}

TEST(PostActions, TitlesFollowTheLanguageAndPowerNamesStillFind)
{
    ConfigStore store;
    {
        // The titles are stored as text when they are set, so they stay Korean after this scope
        // has put the old language back.
        LanguageScope language(korean);
        store.SetBuiltinActionTitles();
    }
    EXPECT_EQ(store.actions[2].title, L"최대 절전 모드");
    // With power names allowed, the English words Standby, Hibernate and Shutdown find their
    // action in any case, even though the stored titles are Korean. "Normal" is not such a name
    // and gives -1. Without them only the stored title counts, so "Hibernate" fails and the Korean
    // title gives 2.
    struct {
        const wchar_t *title;
        bool withPowerNames;
        int expected;
    } cases[] = {
        {L"Hibernate", true, 2}, {L"hibernate", true, 2},   {L"STANDBY", true, 1},
        {L"Shutdown", true, 3},  {L"Hibernate", false, -1}, {L"최대 절전 모드", false, 2},
        {L"Normal", true, -1},   {L"", true, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(store.FindAction(c.title, c.withPowerNames), c.expected)
            << "title " << c.title << (c.withPowerNames ? " with" : " without") << " power names";

    LanguageScope language(english);
    // A second call on a filled list renews the titles in place, so a change of language needs no
    // new list.
    store.SetBuiltinActionTitles();
    EXPECT_EQ(store.actions[2].title, L"Hibernate");
}

TEST(PostActions, ReplacingKeepsTheBuiltinBit)
{
    LanguageScope language(english);
    ConfigStore store;
    store.SetBuiltinActionTitles();
    // The four built-ins fill positions 0 to 3, so this action lands at 4.
    ASSERT_TRUE(store.AddAction(MakeAction(L"my own", 0x1 | 0x2)));
    EXPECT_EQ(store.actions[4].flags, 0x3) << "a new action is appended as given";

    // Standby had flags 0x41 and its replacement brings 0x10. Bit 0x1 is carried over and 0x40 is
    // not, which gives 0x11.
    struct {
        const char *name;
        PostAction action;
        int index;
        int flags;
    } cases[] = {
        {"a user action under a built-in title", MakeAction(L"STANDBY", 0x10), 1, 0x11},
        {"a built-in bit given to a user action is dropped", MakeAction(L"My Own", 0x1 | 0x4), 4,
         0x5},
    };
    for (const auto &c : cases) {
        // The count is taken anew for each case, since a replacement must not make the list
        // longer.
        size_t count = store.actions.size();
        ASSERT_TRUE(store.AddAction(c.action)) << c.name;
        EXPECT_EQ(store.actions.size(), count) << c.name;
        EXPECT_EQ(store.actions[c.index].title, c.action.title) << c.name;
        EXPECT_EQ(store.actions[c.index].flags, c.flags) << c.name;
    }
    EXPECT_FALSE(store.AddAction(MakeAction(L"")));
    EXPECT_TRUE(store.DelAction(L"my own"));
    EXPECT_FALSE(store.DelAction(L"my own"));
    EXPECT_EQ(store.actions.size(), 4u);
}

TEST(PostActions, SectionsRoundTrip)
{
    // DelAction below looks for "Shutdown", and the file is checked for "Hibernate", so the titles
    // must be English.
    LanguageScope language(english);
    TempDir dir;
    ASSERT_TRUE(WriteCurrentIni(dir,
                                "[finaction_0]\ntitle=\"Beep\"\nsound=\"C:\\ding.wav\"\n"
                                "flags=2\n"
                                "[finaction_1]\ntitle=\"Copy done\"\ncmd=\"a.exe;\"b c.exe\"\"\n"
                                "shutdown_time=30\nflags=272\n"));
    ConfigStore store;
    ASSERT_TRUE(LoadIn(store, dir));
    ASSERT_EQ(ActionTitles(store), (std::vector<std::wstring>{L"Beep", L"Copy done"}));
    EXPECT_EQ(store.actions[0].graceSec, -1) << "no shutdown_time means no power action";
    EXPECT_EQ(store.actions[0].sound, L"C:\\ding.wav");
    EXPECT_EQ(store.actions[1].graceSec, 30);
    // The file holds flags in decimal: 272 is 0x110. On the way out the same holds, so Hibernate's
    // 0x81 appears below as 129.
    EXPECT_EQ(store.actions[1].flags, 0x110);
    EXPECT_EQ(store.actions[1].cmd, L"a.exe;\"b c.exe\"");

    // The two loaded actions hold positions 0 and 1, so just Hibernate and Shutdown are added, at
    // 2 and 3.
    store.SetBuiltinActionTitles();
    // This first save puts finaction_3 into the file, so the save after the delete has a section
    // to remove.
    ASSERT_TRUE(store.Save());
    ASSERT_TRUE(store.DelAction(L"Shutdown"));
    ASSERT_TRUE(store.Save());
    std::string text = dir.ReadFile(L"Tarvonex2.ini");
    EXPECT_EQ(IniValue(text, "finaction_2", "title"), "Hibernate");
    EXPECT_EQ(IniValue(text, "finaction_2", "shutdown_time"), "60");
    EXPECT_EQ(IniValue(text, "finaction_2", "flags"), "129");
    EXPECT_EQ(text.find("[finaction_3]"), std::string::npos)
        << "the section after the last is deleted";

    ConfigStore reloaded;
    // Sections are read in number order, so a finaction_3 left behind would come back here as a
    // fourth action.
    ASSERT_TRUE(LoadIn(reloaded, dir));
    EXPECT_EQ(ActionTitles(reloaded),
              (std::vector<std::wstring>{L"Beep", L"Copy done", L"Hibernate"}));
}
} // namespace
