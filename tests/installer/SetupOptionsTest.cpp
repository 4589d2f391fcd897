// The installer's command line, its elevation list and the names an
// uninstall recognises as its own.
#include "Fixtures.h"
#include "support/TempDir.h"

#include "installer/SetupFlow.h"
#include "installer/SetupOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Parsed {
    ParsedCommandLine parsed;
    InstallOptions options;
};

// The arguments are taken by value, which gives the parser writable strings that live until the
// call returns. No raw list is passed, so a /runas list is read from the argument itself.
Parsed Parse(std::vector<std::wstring> args, bool isAdmin = false)
{
    std::vector<wchar_t *> pointers;
    for (std::wstring &arg : args)
        pointers.push_back(arg.data());
    Parsed result;
    result.parsed = ParseSetupArgs(pointers.data(), (int)pointers.size(), isAdmin, result.options);
    return result;
}

} // namespace

TEST(SetupOptions, CommandLineTable)
{
    // The subject is the argument that ended the parsing with Usage or Unrecognized, spelled as it
    // was given. It is empty for the other results.
    struct Case {
        const char *name;
        std::vector<std::wstring> args;
        bool isAdmin;
        ParseResult result;
        const wchar_t *subject;
        // mode, programMenu, desktopLink, registerApp, update, silent, extract, x64, subdir
        int expected[9];
    };
    // Options take effect from left to right until something ends the parsing. In the help row
    // /SILENT comes first and stays set, while in the unknown option row it comes after /colour
    // and is not reached. A plain argument also ends the parsing but gives Ok, so /bogus behind it
    // goes unnoticed. When both extract options are given, the later one decides x64.
    const Case cases[] = {
        {"defaults", {}, false, ParseResult::Ok, L"", {0, 1, 1, 1, 0, 0, 0, 1, 1}},
        {"uninstall, any case",
         {L"/R", L"/silent"},
         false,
         ParseResult::Ok,
         L"",
         {1, 1, 1, 1, 0, 1, 0, 1, 1}},
        {"update clears the shortcuts",
         {L"/UPDATE"},
         false,
         ParseResult::Ok,
         L"",
         {0, 0, 0, 1, 1, 0, 0, 1, 1}},
        {"no shortcuts, no entry",
         {L"/NOPROG", L"/NODESK", L"/NOAPP"},
         false,
         ParseResult::Ok,
         L"",
         {0, 0, 0, 0, 0, 0, 0, 1, 1}},
        {"extract implies update and silent",
         {L"/EXTRACT"},
         false,
         ParseResult::Ok,
         L"",
         {0, 0, 0, 0, 1, 1, 1, 1, 1}},
        {"extract 32-bit without a subfolder",
         {L"/EXTRACT32", L"/NOSUBDIR"},
         false,
         ParseResult::Ok,
         L"",
         {0, 0, 0, 0, 1, 1, 1, 0, 0}},
        {"extract 64-bit after 32-bit",
         {L"/EXTRACT32", L"/extract64"},
         false,
         ParseResult::Ok,
         L"",
         {0, 0, 0, 0, 1, 1, 1, 1, 1}},
        {"the temporary copy's mark",
         {L"/TEMPDIR", L"/SILENT"},
         false,
         ParseResult::Ok,
         L"",
         {0, 1, 1, 1, 0, 1, 0, 1, 1}},
        {"parsing stops at a plain argument",
         {L"/SILENT", L"file", L"/bogus"},
         false,
         ParseResult::Ok,
         L"",
         {0, 1, 1, 1, 0, 1, 0, 1, 1}},
        {"help",
         {L"/SILENT", L"/h"},
         false,
         ParseResult::Usage,
         L"/h",
         {0, 1, 1, 1, 0, 1, 0, 1, 1}},
        {"unknown option",
         {L"/colour", L"/SILENT"},
         false,
         ParseResult::Unrecognized,
         L"/colour",
         {0, 1, 1, 1, 0, 0, 0, 1, 1}},
        {"an elevation list without administrator rights",
         {L"/runas=0,1,1,0,0,a,b,c,d,e,0,1,0,1,0,1"},
         false,
         ParseResult::Unrecognized,
         L"/runas=0,1,1,0,0,a,b,c,d,e,0,1,0,1,0,1",
         {0, 1, 1, 1, 0, 0, 0, 1, 1}},
        {"an elevation list that ends early",
         {L"/runas=0,1,1,0,0"},
         true,
         ParseResult::RunasFormat,
         L"",
         {1, 0, 0, 1, 0, 0, 0, 1, 1}},
    };
    for (const Case &c : cases) {
        Parsed p = Parse(c.args, c.isAdmin);
        EXPECT_EQ(p.parsed.result, c.result) << c.name;
        EXPECT_EQ(p.parsed.subject, c.subject) << c.name;
        // For a list that ends early only the result and the subject are compared. The row's nine
        // numbers are not used.
        if (c.result == ParseResult::RunasFormat)
            continue;
        const InstallOptions &o = p.options;
        // The order has to follow the comment at the expected array, since a mismatch is reported
        // only by its index.
        int got[9] = {o.mode,   o.programMenu, o.desktopLink, o.registerApp, o.update,
                      o.silent, o.extract,     o.x64,         o.subdir};
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(got[i], c.expected[i]) << c.name << ", field " << i;
    }
}

// The combination is not a parse error. It only sets a flag beside the result, which leaves the
// reaction to the caller. The install half shows that /DIR alone leaves the flag clear and that a
// folder with a space arrives whole.
TEST(SetupOptions, DirAndUninstallTogetherAreFlagged)
{
    Parsed install = Parse({L"/DIR=C:\\a b\\c"});
    EXPECT_EQ(install.options.dir, L"C:\\a b\\c");
    EXPECT_FALSE(install.parsed.uninstallWithDir);
    Parsed uninstall = Parse({L"/r", L"/dir=C:\\x"});
    EXPECT_TRUE(uninstall.parsed.uninstallWithDir);
}

TEST(SetupOptions, ElevationListCarriesEveryChoice)
{
    InstallOptions options;
    options.mode = MODE_INSTALL;
    options.programMenu = false;
    options.desktopLink = true;
    // The comma in this folder name is also the list's separator, so the value comes back intact
    // only if it is quoted or otherwise protected when the list is built.
    options.programsFolder = L"C:\\Start, Menu\\Programs";
    options.desktopFolder = L"C:\\Desk";
    options.userDataDir = L"C:\\Users\\u\\AppData\\Roaming\\Tx";
    options.virtualStoreDir = L"C:\\Users\\u\\AppData\\Local\\VirtualStore\\Tx";
    options.update = false;
    options.silent = true;
    options.extract = false;
    options.x64 = true;
    options.registerApp = false;
    options.subdir = true;
    HWND parent = (HWND)(uintptr_t)0x1234abcd;
    // The install folder is a separate parameter and options.dir is not set here, so the dir that
    // comes back must be this path.
    std::wstring argument = BuildRunasArgument(options, parent, L"C:\\Program Files\\Tx");

    // Administrator rights are passed as true because the list is refused as an unrecognized
    // option without them.
    Parsed back = Parse({argument}, true);
    ASSERT_EQ(back.parsed.result, ParseResult::Ok) << argument;
    const InstallOptions &o = back.options;
    EXPECT_EQ(o.parentWindow, parent);
    // This was never set on the sending side. Parsing the list is what marks the process as the
    // elevated child.
    EXPECT_TRUE(o.elevatedChild);
    EXPECT_EQ(o.mode, MODE_INSTALL);
    EXPECT_FALSE(o.programMenu);
    EXPECT_TRUE(o.desktopLink);
    EXPECT_EQ(o.programsFolder, options.programsFolder);
    EXPECT_EQ(o.desktopFolder, options.desktopFolder);
    EXPECT_EQ(o.dir, L"C:\\Program Files\\Tx");
    EXPECT_EQ(o.userDataDir, options.userDataDir);
    EXPECT_EQ(o.virtualStoreDir, options.virtualStoreDir);
    EXPECT_TRUE(o.silent);
    EXPECT_FALSE(o.registerApp);

    options.mode = MODE_UNINSTALL;
    Parsed uninstall = Parse({BuildRunasArgument(options, parent, L"C:\\Tx")}, true);
    EXPECT_EQ(uninstall.options.mode, MODE_UNINSTALL);
    // For an uninstall the list does not carry the real folder. The options still hold the path
    // set above, yet the fixed word comes back in its place.
    EXPECT_EQ(uninstall.options.virtualStoreDir, L"dummy");
}

TEST(SetupOptions, TheRawListKeepsTheQuotesThatSplittingDrops)
{
    struct Case {
        const wchar_t *commandLine;
        const wchar_t *list;
    };
    // The list runs to the first space outside quotes, so the space in "C:\a, b" belongs to it and
    // /SILENT does not. The option is found in any case, but only at the start of an argument: the
    // /runas inside the /DIR value gives an empty list.
    const Case cases[] = {
        {L"setup.exe /runas=0,1,\"C:\\a, b\",x /SILENT", L"0,1,\"C:\\a, b\",x"},
        {L"\"C:\\dl\\setup.exe\" /SILENT /RUNAS=1,2", L"1,2"},
        {L"setup.exe /DIR=C:\\x/runas=1", L""},
        {L"setup.exe /SILENT", L""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RawRunasList(c.commandLine), c.list) << c.commandLine;

    // The list has 16 fields: five numbers, five strings and six numbers. Splitting at the quoted
    // comma would make 17 and move every field behind it by one.
    std::wstring raw = RawRunasList(
        L"s.exe /runas=0,0,1,1,1,\"C:\\Menu, Old\",\"D\",\"C:\\T\",\"U\",\"V\",0,1,0,1,1,1");
    InstallOptions options;
    // The argument only has to be recognised as /runas. Its own text is no usable list, so the
    // values checked below can come only from the raw one.
    std::vector<std::wstring> args = {L"/runas=split"};
    wchar_t *pointer = args[0].data();
    ASSERT_EQ(ParseSetupArgs(&pointer, 1, true, options, raw.c_str()).result, ParseResult::Ok);
    // These are the sixth and the eighth field. The eighth would be wrong if the comma in the
    // sixth had split it.
    EXPECT_EQ(options.programsFolder, L"C:\\Menu, Old");
    EXPECT_EQ(options.dir, L"C:\\T");
}

TEST(Uninstall, KnownNamesTable)
{
    struct Case {
        const wchar_t *entry;
        const wchar_t *name;
        bool matches;
    };
    // Case is ignored, and the entry may continue after the known name with a dot and at least one
    // more character, as in the numbers given to busy files or in .bak. A bare dot at the end or a
    // digit without the dot does not match. The dot within a known name accepts another character
    // too, which is why TarvonexXexe matches.
    const Case cases[] = {
        {L"Tarvonex.exe", L"Tarvonex.exe", true},
        {L"TARVONEX.EXE", L"Tarvonex.exe", true},
        {L"Tarvonex.exe.1", L"Tarvonex.exe", true},
        {L"Tarvonex.exe.10", L"Tarvonex.exe", true},
        {L"Tarvonex.exe.", L"Tarvonex.exe", false},
        {L"Tarvonex.exe1", L"Tarvonex.exe", false},
        {L"TarvonexXexe", L"Tarvonex.exe", true},
        {L"Tarvonex.ex", L"Tarvonex.exe", false},
        {L"doc", L"Doc", true},
        {L"docs", L"Doc", false},
        {L"Tarvonex2.ini.bak", L"Tarvonex2.ini", true},
        {L"Tarvonex.ini", L"Tarvonex2.ini", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MatchesKnownName(c.entry, c.name), c.matches) << c.entry << " / " << c.name;
}

TEST(Uninstall, CleanFolderDeletesKnownFilesAndReportsWhatRemains)
{
    // The flag is the expected return value: true when nothing but known files was found. Every
    // file not listed as remaining must be gone afterwards.
    struct Case {
        const char *name;
        std::vector<const wchar_t *> files;
        bool clean;
        std::vector<const wchar_t *> remaining;
    };
    const Case cases[] = {
        {"only known files",
         {L"Tarvonex.exe", L"Tarvonex.exe.1", L"TarvEx64.dll", L"Tarvonex2.ini", L"to_ExeDir.lnk",
          L"readme.txt"},
         true,
         {}},
        {"a user's file stays", {L"Tarvonex.exe", L"notes.txt"}, false, {L"notes.txt"}},
        {"the help folder is left to the batch file", {L"setup.exe", L"doc\\readme.txt"}, true, {}},
        {"a user's file in the help folder stays",
         {L"doc\\readme_eng.txt", L"doc\\mine.txt"},
         false,
         {L"doc\\mine.txt"}},
    };
    for (const Case &c : cases) {
        TempDir dir;
        // The help folder is made for each case, even one without files in it, because its
        // survival is checked at the end.
        ASSERT_TRUE(dir.MakeDir(L"doc")) << c.name;
        for (const wchar_t *file : c.files)
            ASSERT_TRUE(dir.WriteFile(file, "x")) << c.name;
        EXPECT_EQ(CleanFolder(dir.Path().c_str()), c.clean) << c.name;
        for (const wchar_t *file : c.files) {
            bool stays = false;
            // Wrapping one side in a wstring compares the text. Two plain pointers would be
            // compared by address.
            for (const wchar_t *remaining : c.remaining)
                stays |= std::wstring(remaining) == file;
            EXPECT_EQ(Exists(dir / file), stays) << c.name;
        }
        // The known files inside the help folder are deleted but the folder itself stays, and it
        // does not count against a clean result.
        EXPECT_TRUE(Exists(dir / L"doc")) << c.name;
    }
    // A folder that cannot be listed is not reported as clean.
    EXPECT_FALSE(CleanFolder(L"C:\\no such folder\\at all"));
}
