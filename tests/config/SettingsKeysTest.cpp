// The keys of the "main" section: defaults, limits and derived values read
// from prepared files, and what a save writes back or leaves alone.
#include "StoreFixture.h"

#include <gtest/gtest.h>

namespace {
// One row of the table: lines to load, and the single int setting they should produce. The pointer
// to member lets one loop check different settings, but it limits the table to int fields.
struct DerivedCase {
    const char *name;
    const char *lines; // of [main] after ini_version=2
    int MainSettings::*field;
    int expected;
};

// Sizes given in bytes are turned into MB and then held to a minimum: 1073741824 is 1024 MB and is
// raised to 8192, while 10737418240 gives 10240. Where a key exists in an old and a new form, the
// new one wins even when the old one is also present. The buffer has a lower bound that depends on
// the I/O unit and the request count: 256 is raised to 321, but 600 is large enough and stays.
const DerivedCase derivedCases[] = {
    {"defaults keep the buffer", "", &MainSettings::bufSize, 256},
    {"8 MB units with 20 requests raise the buffer", "max_ovlsize=8\nmax_ovlnum2=20",
     &MainSettings::bufSize, 321},
    {"a larger buffer stays", "bufsize=600\nmax_ovlsize=8\nmax_ovlnum2=20", &MainSettings::bufSize,
     600},
    {"an I/O unit of 0 becomes 1", "max_ovlsize=0", &MainSettings::maxOvlSize, 1},
    {"an I/O unit above 4095 becomes 4095", "max_ovlsize=5000", &MainSettings::maxOvlSize, 4095},
    {"old request count 4 reads as 20", "max_ovlnum=4", &MainSettings::maxOvlNum, 20},
    {"old request count 6 stays", "max_ovlnum=6", &MainSettings::maxOvlNum, 6},
    {"no request count at all gives 20", "", &MainSettings::maxOvlNum, 20},
    {"the new request count wins", "max_ovlnum2=8\nmax_ovlnum=6", &MainSettings::maxOvlNum, 8},
    {"sector size 4000 gives 0", "min_sectorsize=4000", &MainSettings::minSectorSize, 0},
    {"sector size 4096 stays", "min_sectorsize=4096", &MainSettings::minSectorSize, 4096},
    {"old digest 2 is kept", "hash_mode=2", &MainSettings::hashMode, 2},
    {"old digest 4 becomes xxHash", "hash_mode=4", &MainSettings::hashMode, 5},
    {"no digest at all is xxHash", "", &MainSettings::hashMode, 5},
    {"the new digest wins", "hash_mode2=0\nhash_mode=2", &MainSettings::hashMode, 0},
    {"refresh 7 gives 2", "infoSpan=7", &MainSettings::infoSpan, 2},
    {"negative refresh gives 2", "infoSpan=-1", &MainSettings::infoSpan, 2},
    {"refresh 1 stays", "infoSpan=1", &MainSettings::infoSpan, 1},
    {"speed above 11 gives the default 11", "speed_level=20", &MainSettings::speedLevel, 11},
    {"negative speed gives the default", "speed_level=-3", &MainSettings::speedLevel, 11},
    {"speed 0 (suspended) is a level the sheet allows", "speed_level=0", &MainSettings::speedLevel,
     0},
    {"run limit 0 gives the default", "max_runnum=0", &MainSettings::maxRunNum, 3},
    {"a history too long to hold gives the default", "max_history=99999999999999999999999",
     &MainSettings::maxHistory, 10},
    {"a history of 1000 stays", "max_history=1000", &MainSettings::maxHistory, 1000},
    {"run limit 1 stays", "max_runnum=1", &MainSettings::maxRunNum, 1},
    {"negative request count gives 20", "max_ovlnum2=-3", &MainSettings::maxOvlNum, 20},
    {"old request count 0 gives 20", "max_ovlnum=0", &MainSettings::maxOvlNum, 20},
    {"daylight mode 3 gives 0", "dlsvt=3", &MainSettings::dlsvt, 0},
    {"daylight mode 2 stays", "dlsvt=2", &MainSettings::dlsvt, 2},
    {"network policy -1 gives 0", "netdrv_mode=-1", &MainSettings::netDrvMode, 0},
    {"old attribute bytes in MB, at least 8192", "max_attrsize=1073741824",
     &MainSettings::maxAttrSize, 8192},
    {"old attribute bytes above the minimum", "max_attrsize=10737418240",
     &MainSettings::maxAttrSize, 10240},
    {"new attribute size wins", "max_attrsize2=9000\nmax_attrsize=10737418240",
     &MainSettings::maxAttrSize, 9000},
    {"old directory bytes in MB", "max_dirsize=10737418240", &MainSettings::maxDirSize, 10240},
    {"move list at least 16 MB", "max_movesize=4", &MainSettings::maxMoveSize, 16},
    {"digest list at least 16 MB", "max_digestsize=0", &MainSettings::maxDigestSize, 16},
    {"a not-saved key is read", "max_openfiles=512", &MainSettings::maxOpenFiles, 512},
    {"language default", "", &MainSettings::lcid, -1},
};

TEST(SettingsKeys, DerivedValues)
{
    for (const DerivedCase &c : derivedCases) {
        // Loading can write the settings file, so each case gets its own folder and cannot see
        // what an earlier one left.
        TempDir dir;
        ASSERT_TRUE(WriteCurrentIni(dir, c.lines)) << c.name;
        ConfigStore store;
        ASSERT_TRUE(LoadIn(store, dir)) << c.name;
        // This works because ConfigStore can be used as a MainSettings, so a pointer to a member
        // of the one applies to the other.
        EXPECT_EQ(store.*c.field, c.expected) << c.name;
    }
}

// Every value replaced for being outside what the sheet allows leaves one
// line for the run log; values inside leave none.
TEST(SettingsKeys, ReplacedValuesAreNoted)
{
    TempDir dir;
    // Two of the four values are out of range. The other two, dlsvt=2 and bufsize=1, must not add
    // a note.
    ASSERT_TRUE(WriteCurrentIni(dir, "speed_level=99\nmax_runnum=0\ndlsvt=2\nbufsize=1"));
    ConfigStore store;
    ASSERT_TRUE(LoadIn(store, dir));
    // Stops the test here if the count is wrong, since the next lines index the list.
    ASSERT_EQ(store.settingNotes.size(), 2u);
    // The notes do not follow the order of lines in the file, where speed_level came first.
    EXPECT_EQ(store.settingNotes[0], L"Setting max_runnum=0 is below 1; 3 is used instead.");
    EXPECT_EQ(store.settingNotes[1],
              L"Setting speed_level=99 is outside 0..11; 11 is used instead.");

    TempDir clean;
    // Speed 0 is the lowest level allowed, so this also checks that the lower limit itself is
    // accepted without a note.
    ASSERT_TRUE(WriteCurrentIni(clean, "speed_level=0\nmax_runnum=5"));
    ConfigStore fine;
    ASSERT_TRUE(LoadIn(fine, clean));
    EXPECT_TRUE(fine.settingNotes.empty());
}

TEST(SettingsKeys, WindowPosition)
{
    // Commas, blanks and tabs all separate, and a run of them counts as one: " -5 , 6 ,, 7" gives
    // -5, 6 and 7, with no empty number between the two commas. Positions the text does not reach
    // stay at winPosUnset.
    struct {
        const char *text;
        int expected[4];
    } cases[] = {
        {"10,20", {10, 20, winPosUnset, winPosUnset}},
        {"1 2\t3,4", {1, 2, 3, 4}},
        {" -5 , 6 ,, 7", {-5, 6, 7, winPosUnset}},
        {"", {winPosUnset, winPosUnset, winPosUnset, winPosUnset}},
    };
    for (const auto &c : cases) {
        TempDir dir;
        ASSERT_TRUE(WriteCurrentIni(dir, std::string("win_pos=\"") + c.text + "\""));
        ConfigStore store;
        ASSERT_TRUE(LoadIn(store, dir));
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(store.winPos[i], c.expected[i])
                << "win_pos \"" << c.text << "\" number " << i;
    }
}

TEST(SettingsKeys, RunLogPath)
{
    TempDir dir;
    // A bare name is placed in the settings folder, a full path is used as it is, and without the
    // key the log gets its default name.
    struct {
        const char *line;
        std::wstring expected;
    } cases[] = {
        {"", dir / L"Tarvonex.log"},
        {"logfile=runs.log", dir / L"runs.log"},
        {"logfile=D:\\logs\\runs.log", L"D:\\logs\\runs.log"},
    };
    for (const auto &c : cases) {
        // The folder is shared by the cases, so the file is written anew each time to replace the
        // previous logfile line.
        ASSERT_TRUE(WriteCurrentIni(dir, c.line));
        ConfigStore store;
        ASSERT_TRUE(LoadIn(store, dir));
        EXPECT_EQ(std::wstring(store.errLogPath), c.expected) << c.line;
    }
}

TEST(SettingsKeys, FreshStartWritesDefaults)
{
    TempDir dir;
    ConfigStore store;
    // The folder is empty and Save is not called, so the file read below was written by the load
    // itself.
    ASSERT_TRUE(LoadIn(store, dir));
    // The temporary folder is outside Program Files, so the program counts as portable and both
    // folders are the same.
    EXPECT_EQ(std::wstring(store.userDir), dir.Path());
    EXPECT_EQ(std::wstring(store.exeDir), dir.Path());
    ASSERT_EQ(store.updateKeyBlob.Len(), 276u) << "the update key is made at load";
    std::string text = dir.ReadFile(L"Tarvonex2.ini");
    std::vector<std::string> lines = LinesOf(text);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[main]");
    EXPECT_EQ(lines[1], "ini_version=\"2\"");
    EXPECT_EQ(IniValue(text, "main", "bufsize"), "256");
    // The four unset positions are written out as -10000 and not left out of the file.
    EXPECT_EQ(IniValue(text, "main", "win_pos"), "-10000,-10000,-10000,-10000");
    EXPECT_EQ(IniValue(text, "main", "nonbuf_minsize_fat"), "128");
    // Starts as true so that the check below proves IniValue cleared it for the missing key.
    bool found = true;
    IniValue(text, "main", "max_openfiles", &found);
    EXPECT_FALSE(found) << "a key that is not saved must not appear";
    // With no log name set, the key is left out, so later loads go on using the default name.
    IniValue(text, "main", "logfile", &found);
    EXPECT_FALSE(found);
}

TEST(SettingsKeys, SaveKeepsWhatItDoesNotOwn)
{
    TempDir dir;
    // Mixes what a save must not lose: a comment before any section, an unknown key, a line
    // without "=", a foreign section and an unclosed header. The version is deliberately not the
    // first key, so the save has to move it.
    ASSERT_TRUE(dir.WriteFile(L"Tarvonex2.ini", CrLf("; kept comment\n"
                                                     "[main]\n"
                                                     "bufsize=300\n"
                                                     "unknown_key=\"stay\"\n"
                                                     "ini_version=2\n"
                                                     "max_openfiles=999\n"
                                                     "this line is raw\n"
                                                     "[other]\n"
                                                     "x=1\n"
                                                     "[broken\n")));
    ConfigStore store;
    ASSERT_TRUE(LoadIn(store, dir));
    // The value is accepted although it stands before ini_version, so the check of the version
    // does not depend on the order of keys.
    EXPECT_EQ(store.bufSize, 300);
    store.bufSize = 400;
    store.maxOpenFiles = 1; // not saved: the file keeps its own value
    // One of the four numbers changes; the others stay unset and are written as -10000.
    store.winPos[0] = 15;
    // A Korean face name shows that text goes to the file as UTF-8 and comes back unchanged.
    wcscpy(store.mainFont.face, L"나눔고딕");
    strcpy(store.driveMap, "CD,EF");
    ASSERT_TRUE(store.Save());

    std::string text = dir.ReadFile(L"Tarvonex2.ini");
    std::vector<std::string> lines = LinesOf(text);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "; kept comment");
    EXPECT_EQ(lines[1], "[main]");
    EXPECT_EQ(lines[2], "ini_version=\"2\"") << "the version must lead its section";
    // The key is updated where it exists; the lines around it that the store does not know are
    // carried through.
    EXPECT_EQ(IniValue(text, "main", "bufsize"), "400");
    EXPECT_EQ(IniValue(text, "main", "unknown_key"), "stay");
    // The store held 1 at the time of the save, so 999 shows that the line in the file was left
    // alone.
    EXPECT_EQ(IniValue(text, "main", "max_openfiles"), "999");
    EXPECT_EQ(IniValue(text, "main", "win_pos"), "15,-10000,-10000,-10000");
    EXPECT_EQ(IniValue(text, "main", "status_font"),
              "\xEB\x82\x98\xEB\x88\x94\xEA\xB3\xA0\xEB\x94\x95");
    EXPECT_EQ(IniValue(text, "other", "x"), "1");
    // The line breaks on both sides are part of the search, so the text must still stand alone on
    // its own line.
    EXPECT_NE(text.find("\r\nthis line is raw\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n[broken\r\n"), std::string::npos);

    ConfigStore reloaded;
    ASSERT_TRUE(LoadIn(reloaded, dir));
    EXPECT_EQ(reloaded.bufSize, 400);
    // The key is read but not written, so a new store gets the file's 999 and not the 1 set in the
    // first store.
    EXPECT_EQ(reloaded.maxOpenFiles, 999);
    EXPECT_EQ(reloaded.winPos[0], 15);
    EXPECT_STREQ(reloaded.mainFont.face, L"나눔고딕");
    EXPECT_STREQ(reloaded.driveMap, "CD,EF");
}

TEST(SettingsKeys, ProgramPathThatCannotBeResolvedFails)
{
    ConfigStore store;
    // At 270 characters the path is longer than MAX_PATH allows. The load has to report false and
    // must not go on with a path cut short.
    std::wstring tooLong(MAX_PATH + 10, L'x');
    EXPECT_FALSE(store.LoadForProgram(tooLong.c_str(), nullptr, nullptr));
}
} // namespace
