// Settings from older versions: the older file format and its conversions, the
// outdated new-format file, the settings folder of an installed program and
// the move of files left in the virtual store or the program folder.
#include "StoreFixture.h"
#include "foundation/Rights.h"
#include "foundation/Text.h"

#include <gtest/gtest.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace {
// The older format's form of a text: "|" and the hexadecimal UTF-16LE bytes.
std::string HexValue(const std::wstring &text)
{
    // Each UTF-16 unit is two bytes and so four hex digits. The two further characters are the bar
    // and one spare at the end, which the resize below cuts off. For "AB" the buffer has 10
    // characters and the result is the 9 of "|41004200".
    std::string value(text.size() * 4 + 2, '\0');
    value[0] = '|';
    // The length is in bytes, and a Windows wchar_t has two.
    HexEncode(text.data(), (int)(text.size() * 2), &value[1]);
    value.resize(text.size() * 4 + 1);
    return value;
}

// Returns an empty string when the folder cannot be found, which the caller can test for.
std::wstring KnownFolder(REFKNOWNFOLDERID id)
{
    PWSTR folder = nullptr;
    std::wstring path;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &folder)))
        path = folder;
    // The caller has to free this memory whether or not the call succeeded. CoTaskMemFree accepts
    // null, so no check is needed.
    CoTaskMemFree(folder);
    return path;
}

// True for folders as well as files, since it just asks whether the path has attributes.
bool Exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(OlderFormat, TextValues)
{
    wchar_t ansiExpected[8];
    // The result depends on the machine's ANSI code page, so the expected text is computed here
    // and not written out. The length -1 makes the call convert the terminating null too.
    MultiByteToWideChar(CP_ACP, 0, "caf\xE9", -1, ansiExpected, 8);
    // A leading bar marks hexadecimal text, and a bar alone is an empty text. Without a bar, the
    // bytes are read as UTF-8 if they are valid. "caf\xE9" is not, because 0xE9 would need two
    // more bytes after it, so it is read in the ANSI code page.
    struct {
        std::string value;
        std::wstring expected;
    } cases[] = {
        {HexValue(L"D:\\사진 2024"), L"D:\\사진 2024"},
        {HexValue(L"AB"), L"AB"},
        {"|", L""},
        {"plain text", L"plain text"},
        {"\xEC\x82\xAC\xEC\xA7\x84", L"사진"},
        {"caf\xE9", ansiExpected},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DecodeOlderText(c.value.c_str()), c.expected) << "value " << c.value;
}

TEST(OlderFormat, FilterPatterns)
{
    // An escaped character moves into brackets with its backslash, so \* becomes [\*]. An escape
    // already inside brackets stays as it is, and so does a backslash at the very end, with
    // nothing after it to escape. Patterns are trimmed, empty ones dropped and the rest joined
    // with "; ", which turns " a ; ;b " into "a; b".
    struct {
        const wchar_t *filter;
        const wchar_t *expected;
    } cases[] = {
        {L"*.txt;*.doc", L"*.txt; *.doc"},
        {L"a\\*b", L"a[\\*]b"},
        {L"\\[x\\]", L"[\\[]x[\\]]"},
        {L"[a\\]b]\\c", L"[a\\]b][\\c]"},
        {L"x\\", L"x\\"},
        {L" a ; ;b ", L"a; b"},
        {L"", L""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RewriteOlderFilter(c.filter), c.expected) << "filter " << c.filter;
}

TEST(OlderFormat, OutdatedFileIsSetAsideAndOlderFileImported)
{
    TempDir dir;
    // The new file name with version 1 makes this file outdated. Its 999 differs from the 512 in
    // the older file, so the value loaded shows which file was used.
    const std::string outdated = CrLf("[main]\nini_version=1\nbufsize=999\n");
    ASSERT_TRUE(dir.WriteFile(L"Tarvonex2.ini", outdated));
    ASSERT_TRUE(
        dir.WriteFile(L"Tarvonex.ini",
                      CrLf("[main]\nini_version=1\nbufsize=512\nstatus_font=" + HexValue(L"굴림") +
                           "\n[include_history]\n0=a\\*b;*.txt\n"
                           "[job_0]\ntitle=" +
                           HexValue(L"백업") + "\nsrc=C:\\data\nexclude_filter=\\~*\n")));
    ConfigStore store;
    ASSERT_TRUE(LoadIn(store, dir));

    // The outdated file is kept unchanged, byte for byte, under the .bak name.
    EXPECT_EQ(dir.ReadFile(L"Tarvonex2.ini.bak"), outdated);
    EXPECT_FALSE(store.oldFormat);
    EXPECT_EQ(store.bufSize, 512);
    EXPECT_STREQ(store.mainFont.face, L"굴림");
    // Both conversions show here: the escape moves into brackets, and the separator gains a space.
    EXPECT_EQ(store.histories[INCLUDE_HISTORY][0], L"a[\\*]b; *.txt");
    ASSERT_EQ(store.jobs.size(), 1u);
    EXPECT_EQ(store.jobs[0].title, L"백업");
    EXPECT_EQ(store.jobs[0].excludeFilter, L"[\\~]*");

    std::string note = dir.ReadFile(L"Tarvonex.ini-is-obsolete.txt");
    // Just the first 37 characters are compared; the length of 121 covers the rest of the note.
    EXPECT_EQ(note.size(), 121u);
    EXPECT_EQ(note.compare(0, 37, "Tarvonex.ini is obsolete, and Tarvone"), 0);

    // The test has not called Save, so loading itself wrote the converted settings. Text is now
    // plain UTF-8 where the older file had hexadecimal.
    std::string written = dir.ReadFile(L"Tarvonex2.ini");
    EXPECT_EQ(IniValue(written, "main", "ini_version"), "2");
    EXPECT_EQ(IniValue(written, "main", "bufsize"), "512");
    EXPECT_EQ(IniValue(written, "main", "status_font"), "\xEA\xB5\xB4\xEB\xA6\xBC");
    EXPECT_EQ(IniValue(written, "include_history", "0"), "a[\\*]b; *.txt");

    ConfigStore next;
    // This load finds a version 2 file and takes its patterns as they stand.
    ASSERT_TRUE(LoadIn(next, dir));
    EXPECT_EQ(next.histories[INCLUDE_HISTORY][0], L"a[\\*]b; *.txt")
        << "a converted file is not converted again";
}

TEST(OlderFormat, OutdatedFileWithoutOlderFileGivesDefaults)
{
    TempDir dir;
    // A file with no ini_version at all counts as outdated, just like one with version 1.
    ASSERT_TRUE(dir.WriteFile(L"Tarvonex2.ini", CrLf("[main]\nbufsize=999\n")));
    ConfigStore store;
    ASSERT_TRUE(LoadIn(store, dir));
    // The outdated 999 is not taken over; 256 is the default. The file is still backed up, and a
    // new one is written with the defaults.
    EXPECT_EQ(store.bufSize, 256);
    EXPECT_FALSE(dir.ReadFile(L"Tarvonex2.ini.bak").empty());
    EXPECT_EQ(IniValue(dir.ReadFile(L"Tarvonex2.ini"), "main", "bufsize"), "256");
    EXPECT_FALSE(Exists(dir / L"Tarvonex.ini-is-obsolete.txt"));
}

TEST(SettingsFolder, PortableOrPerUser)
{
    const std::wstring programFiles = KnownFolder(FOLDERID_ProgramFiles);
    // The virtual store repeats the path without its drive. The substr(2) below turns "C:\Program
    // Files (x86)" into "\Program Files (x86)", ready to be put after "VirtualStore".
    const std::wstring programFiles32 = KnownFolder(FOLDERID_ProgramFilesX86);
    const std::wstring roaming = KnownFolder(FOLDERID_RoamingAppData);
    const std::wstring local = KnownFolder(FOLDERID_LocalAppData);
    ASSERT_FALSE(programFiles.empty());
    TempDir dir;
    // The program's location decides. Outside Program Files the settings stay beside the program
    // and folders passed by a parent are ignored; inside it they are per user, and a parent's
    // folders replace the computed ones.
    struct {
        const char *name;
        std::wstring programDir;
        const wchar_t *iniDir;
        const wchar_t *oldDir;
        bool perUser;
        std::wstring userDir;
        std::wstring oldUserDir;
    } cases[] = {
        {"portable program", dir.Path(), nullptr, nullptr, false, dir.Path(), L""},
        {"portable program ignores a parent's folders", dir.Path(), L"C:\\parent", L"C:\\old",
         false, dir.Path(), L""},
        {"installed program", programFiles + L"\\TxApp", nullptr, nullptr, true,
         roaming + L"\\TxApp", local + L"\\VirtualStore" + programFiles32.substr(2) + L"\\TxApp"},
        {"elevated copy uses its parent's folders", programFiles + L"\\TxApp", L"C:\\parent",
         L"C:\\old", true, L"C:\\parent", L"C:\\old"},
    };
    for (const auto &c : cases) {
        ConfigStore store;
        // This has to come first, because LocateSettingsDir is not given the program path and
        // judges by what the store holds.
        ASSERT_TRUE(store.SetProgramPath((c.programDir + L"\\Tarvonex.exe").c_str())) << c.name;
        EXPECT_EQ(std::wstring(store.exeDir), c.programDir) << c.name;
        EXPECT_EQ(store.LocateSettingsDir(c.iniDir, c.oldDir), c.perUser) << c.name;
        EXPECT_EQ(std::wstring(store.userDir), c.userDir) << c.name;
        EXPECT_EQ(std::wstring(store.oldUserDir), c.oldUserDir) << c.name;
    }
}

TEST(SettingsFolder, ElevatedCopyReadsItsParentsFile)
{
    TempDir dir;
    // The temporary folder plays the parent's settings folder, so the test does not touch the real
    // per-user one.
    ASSERT_TRUE(WriteCurrentIni(dir, "bufsize=300"));
    std::wstring program = KnownFolder(FOLDERID_ProgramFiles) + L"\\TxApp\\Tarvonex.exe";
    ConfigStore store;
    ASSERT_TRUE(store.LoadForProgram(program.c_str(), dir.Path().c_str(), nullptr));
    EXPECT_EQ(std::wstring(store.userDir), dir.Path());
    EXPECT_EQ(store.bufSize, 300);
    // The log goes to the settings folder and not beside the program.
    EXPECT_EQ(std::wstring(store.errLogPath), dir / L"Tarvonex.log");
    EXPECT_TRUE(Exists(dir / L"to_ExeDir.lnk"));
}

TEST(SettingsFolder, MoveOver)
{
    // The values are indexes into contents below, so both must keep the same order. NONE picks the
    // empty text, which is also what reading an absent file must give.
    enum Origin { NONE, FROM_OLD, FROM_EXE, FROM_NEW };
    struct {
        const char *name;
        bool isAdmin;
        bool oldIni;
        bool exeIni;
        bool newIni;
        Origin result;   // whose file the settings folder holds afterwards
        bool exeRetired; // the program folder's file became ".obsolete"
    } cases[] = {
        {"virtual store file is carried over", false, true, false, false, FROM_OLD, false},
        {"virtual store file wins over the program folder", false, true, true, false, FROM_OLD,
         false},
        {"an existing file is kept", false, true, false, true, FROM_NEW, false},
        {"program folder file is a start for anyone", false, false, true, false, FROM_EXE, false},
        {"an administrator clears the program folder", true, false, true, true, FROM_NEW, true},
        {"an administrator carries it over first", true, false, true, false, FROM_EXE, true},
        {"a user leaves the program folder alone", false, false, true, true, FROM_NEW, false},
        {"nothing to carry over", false, false, false, false, NONE, false},
    };
    const char *contents[] = {"", "[main]\nold=1\n", "[main]\nexe=1\n", "[main]\nnew=1\n"};
    for (const auto &c : cases) {
        TempDir dir;
        ConfigStore store;
        // The three folders are set by hand and all lie in the temporary folder, so the real
        // Program Files and virtual store stay out of it.
        wcscpy(store.exeDir, (dir / L"program").c_str());
        wcscpy(store.oldUserDir, (dir / L"store").c_str());
        wcscpy(store.userDir, (dir / L"user\\settings").c_str());
        // Just the program folder is made in advance. When no new file is prepared, the settings
        // folder does not exist yet and the move has to create it.
        ASSERT_TRUE(dir.MakeDir(L"program"));
        const struct {
            bool present;
            const wchar_t *file;
            Origin origin;
        } files[] = {{c.oldIni, L"store\\Tarvonex2.ini", FROM_OLD},
                     {c.exeIni, L"program\\Tarvonex2.ini", FROM_EXE},
                     {c.newIni, L"user\\settings\\Tarvonex2.ini", FROM_NEW}};
        for (const auto &file : files) {
            if (file.present) {
                ASSERT_TRUE(dir.WriteFile(file.file, contents[file.origin])) << c.name;
            }
        }

        // The move runs at every start and must come to rest.
        for (int round = 0; round < 2; round++) {
            // In the second round a virtual store file already has its .obsolete name, so nothing
            // may be carried over again and the same content must still be held.
            store.MoveSettingsOver(c.isAdmin);
            std::string held = dir.ReadFile(L"user\\settings\\Tarvonex2.ini");
            EXPECT_EQ(held, contents[c.result]) << c.name << ", round " << round;
            EXPECT_FALSE(Exists(dir / L"store\\Tarvonex2.ini")) << c.name;
            // The virtual store file is retired even when it was not used because the settings
            // folder already had a file.
            EXPECT_EQ(Exists(dir / L"store\\Tarvonex2.ini.obsolete"), c.oldIni) << c.name;
            // For a user who is not an administrator the program folder's file is copied and left
            // in place. An administrator's run renames it, after carrying it over if the settings
            // folder had none.
            EXPECT_EQ(Exists(dir / L"program\\Tarvonex2.ini"), c.exeIni && !c.exeRetired) << c.name;
            EXPECT_EQ(Exists(dir / L"program\\Tarvonex2.ini.obsolete"), c.exeRetired) << c.name;
            EXPECT_TRUE(Exists(dir / L"user\\settings\\to_ExeDir.lnk")) << c.name;
            // This shortcut appears when there was a virtual store file, and it has to survive the
            // second round.
            EXPECT_EQ(Exists(dir / L"user\\settings\\to_OldDir(VirtualStore).lnk"), c.oldIni)
                << c.name;
        }
    }
}
} // namespace
