// The program's string tables: every string in both languages with its
// English text, the strings kept only in the Korean set, and the language
// fallback of the loader.
#include <gtest/gtest.h>

#include "resources/LangResources.h"
#include "resources/ResourceIds.h"

#include <set>
#include <string>

namespace {
// One string that must exist in both sets. The English text is compared exactly, line breaks and
// place holders included, so a change in the resources needs the same change here.
struct StringCase {
    UINT id;
    const wchar_t *english;
    // False where both sets carry the same text (addresses, font names).
    bool translated;
};

// The page titles take ten consecutive ids from IDS_PAGE_TITLE_FIRST, so a page put in between
// moves the offsets of those after it.
const StringCase bothLanguages[] = {
    {IDS_SELECT_SOURCE_TITLE, L"Select source directory\r\n (OK with Ctrl-Key for addition)", true},
    {IDS_SELECT_DEST_TITLE, L"Select destination directory", true},
    {IDS_SAME_HDD_MODE, L"Same HDD mode", true},
    {IDS_DIFF_HDD_MODE, L"Diff HDD mode", true},
    {IDS_FIX_SAME_HDD, L"Fix Same HDD", true},
    {IDS_FIX_DIFF_HDD, L"Fix Diff HDD", true},
    {IDS_MODE_NOEXIST_ONLY, L"Diff (No overwrite)", true},
    {IDS_MODE_DIFF, L"Diff (Size/Date)", true},
    {IDS_MODE_UPDATE, L"Diff (Newer)", true},
    {IDS_MODE_FORCE_COPY, L"Copy (Overwrite)", true},
    {IDS_MODE_SYNC, L"Sync (Size/Date)", true},
    {IDS_MODE_MOVE_ATTR, L"Move (Size/Date)", true},
    {IDS_MODE_MOVE, L"Move (Overwrite)", true},
    {IDS_MODE_DELETE, L"Delete all", true},
    {IDS_MODE_TEST, L"Test Write", true},
    {IDS_EXECUTE, L"Execute", true},
    {IDS_CANCEL_RUN, L"Cancel...", true},
    {IDS_DEST_SLASH_NOTE,
     L"Behavior changes depending on whether or not DestDir ends with \\.\r\n(See Help for "
     L"details)",
     true},
    {IDS_TO_SELECT_FILES, L"To select\r\nFiles ...", true},
    {IDS_TO_SELECT_DIR, L"To select Directory ...", true},
    {IDS_SAME_SOURCE_DEST, L"Source and DestDir are identical.", true},
    {IDS_MOVE_INTO_CHILD, L"Can not move parent directory to child directory", true},
    {IDS_MOVING, L"Moving", true},
    {IDS_HOMEPAGE_URL, L"" TX_HOMEPAGE_URL, false},
    {IDS_SUPPORT_URL, L"" TX_SUPPORT_URL, false},
    {IDS_HELP_FILE, L"doc\\tarvonex.chm::/tarvonex_eng.htm", true},
    {IDS_EXCEPTION_MESSAGE,
     L"An exception occured.\r\nThe exception info saved to \r\n %s\r\n %s.\r\n\r\nPlease send "
     L"these files (with occurrence situation) to support@kelmora.example.\r\n\r\nThe saved "
     L"folder will be opened, if 'OK' is pushed.",
     true},
    {IDS_SYNCHRONIZING, L"Synchronizing", true},
    {IDS_RESUME, L"Resume", true},
    {IDS_PAUSE, L"Pause", true},
    {IDS_DRIVE_RELATIVE,
     L"'\\' is missing after ':'. If you want to copy the contents of SourceDir to DestDir, "
     L"append '*' to the end of SourceDir",
     true},
    {IDS_CANNOT_CONTINUE, L"Can not continue", true},
    {IDS_FORCE_TERMINATE, L"Do you want to force application termination?", true},
    {IDS_STOP_COPYING, L"Do you want to stop copying?", true},
    {IDS_STOP_DELETING, L"Do you want to stop deleting?", true},
    {IDS_DELETING, L"Deleting", true},
    {IDS_SAMEDIR_DUPLICATES, L"Create duplicated files", true},
    {IDS_STOP_LISTING, L"Do you want to stop listing?", true},
    {IDS_DELETE_JOB, L"JobName: <%s>", true},
    {IDS_JOB_NOT_FOUND, L"Specified Job can not be found", true},
    {IDS_LISTING, L"Listing", true},
    {IDS_ELEVATE, L"&Elevate", true},
    {IDS_SHUTTING_DOWN, L"Shutting down\r\n", true},
    {IDS_ENTERING_HIBERNATION, L"Entering hibernation mode.\r\n", true},
    {IDS_ENTERING_STANDBY, L"Entering standby mode.\r\n", true},
    {IDS_WAITING_OTHER_RUN, L"(Waiting for another running Tarvonex...)", true},
    {IDS_AUTO_EXECUTE_IN, L"(Auto executing will be done in %2dsec)", true},
    {IDS_BAD_DATE,
     L"Illegal date format.\r\nYYYYMMDD [HHMMSS] ex) 20090101\r\n-numberW|D|h|m|s     ex) -52W, "
     L"-1D",
     true},
    {IDS_BAD_SIZE, L"Illegal size format.\r\n number[K|M|G|T]  ex) 100, 1K, 100M", true},
    {IDS_RUN_LIMIT_WAIT,
     L"Number of running Tarvonex procs are limit.\r\nPlease wait for finish...\r\n\r\n(The limit "
     L"value can be changed in \"settings\" -> \"parallel running\")",
     true},
    {IDS_SAME_DRIVE_WAIT,
     L"Another running tarvonex uses the same physical HDD\r\nPlease wait for finish...", true},
    {IDS_NET_BY_SHARE, L"Same UNC_share are same physical drive group", true},
    {IDS_NET_BY_SERVER, L"Same UNC_server are same physical drive group", true},
    {IDS_NET_ALL, L"All UNC_server are same physical drive group", true},
    {IDS_EDIT_UNDO, L"&Undo", true},
    {IDS_EDIT_CUT, L"Cu&t", true},
    {IDS_EDIT_COPY, L"&Copy", true},
    {IDS_EDIT_PASTE, L"&Paste", true},
    {IDS_EDIT_DELETE, L"&Delete", true},
    {IDS_EDIT_SELECT_ALL, L"Select &All", true},
    {IDS_WHEN_ALWAYS, L"Always", true},
    {IDS_WHEN_NO_ERROR, L"no error", true},
    {IDS_WHEN_ERROR, L"error", true},
    {IDS_FONT_FACE_96DPI, L"Lucida Console", false},
    {IDS_FONT_SIZE_96DPI, L"90", false},
    {IDS_FONT_FACE_OTHER, L"Courier New", false},
    {IDS_FONT_SIZE_OTHER, L"80", false},
    {IDS_DELETE_ACTION, L"Post-Process Name: <%s>", true},
    {IDS_POST_PROCESS_MENU, L"Post-Process (%s)", true},
    {IDS_ACTION_NORMAL, L"Normal", true},
    {IDS_ACTION_STANDBY, L"Standby", true},
    {IDS_ACTION_HIBERNATE, L"Hibernate", true},
    {IDS_ACTION_SHUTDOWN, L"Shutdown", true},
    {IDS_VALUE_TOO_SMALL, L"Value is too small.", true},
    {IDS_VALUE_TOO_BIG, L"Value is too big.", true},
    {IDS_BUFFER_TOO_SMALL,
     L"The Buffer size is required more than twice value of Max I/O Size (%dMB or more)", true},
    {IDS_IO_SIZE_TOO_BIG, L"Max I/O Size is requied less than half of the Buffer size.", true},
    {IDS_BAD_DRIVE_GROUP, L"Drive group format is illegal.", true},
    {IDS_DST_NEVER, L"Always disallow DST grace time", true},
    {IDS_DST_WITH_FAT, L"Allow DST grace time(60min) with FAT", true},
    {IDS_DST_ALWAYS, L"Always allow DST grace time(60min)", true},
    {IDS_SPEED_TIP, L"Speed Control (the left end is suspend)", true},
    {IDS_LISTING_TIP,
     L"List what would be done, without copying.\r\nCtrl: also verify the candidates / Shift: "
     L"also write the file log",
     true},
    {IDS_LISTING_VERIFY_TIP, L"List what would be done and verify the candidates, without copying.",
     true},
    {IDS_UPDATE_ASK, L"New version (v%s) was found.\r\nUpdate Now?", true},
    {IDS_UPDATE_BUSY, L"New version (v%s) was found.\r\n(It can't update due to running)", true},
    {IDS_UPDATE_NOT_NEEDED, L"Not need to update\r\n(%s -> %s)", true},
    {IDS_SELECT_BUTTON, L"Select", true},
    {IDS_BUFFER_TIP, L"Click to display the I/O settings.", true},
    {IDS_PAGE_TITLE_FIRST + 0, L"Defaults", true},
    {IDS_PAGE_TITLE_FIRST + 1, L"I/O Settings", true},
    {IDS_PAGE_TITLE_FIRST + 2, L"Drive group", true},
    {IDS_PAGE_TITLE_FIRST + 3, L"Parallel running", true},
    {IDS_PAGE_TITLE_FIRST + 4, L"Copy/Move Options", true},
    {IDS_PAGE_TITLE_FIRST + 5, L"Delete Options", true},
    {IDS_PAGE_TITLE_FIRST + 6, L"Log Settings", true},
    {IDS_PAGE_TITLE_FIRST + 7, L"Shell Extension", true},
    {IDS_PAGE_TITLE_FIRST + 8, L"At minimized", true},
    {IDS_PAGE_TITLE_FIRST + 9, L"Misc Settings", true},
};

// Korean-only strings; the texts the program writes as they are are checked
// exactly, the status labels only for being there.
struct KoreanOnlyCase {
    UINT id;
    // Null where the wording is left open; the string must then merely exist and not be empty.
    const wchar_t *korean;
};

// These ids must not share a resource block with a translated string. Languages are looked up for
// a whole block, and an English version of the block would make the check for the Korean set fail.
const KoreanOnlyCase koreanOnly[] = {
    {IDS_STATUS_DONE, nullptr},
    {IDS_STATUS_CANCELLED, nullptr},
    {IDS_STATUS_INIT_ERROR, nullptr},
    {IDS_STATUS_WAIT_COMMAND, nullptr},
    {IDS_FILE_LOG_NAME, L"%04d%02d%02d-%02d%02d%02d-%d.log"},
    {IDS_FILE_LOG_DIR, L"로그"},
    {IDS_SPEED_FULL, L"최고 속도"},
    {IDS_SPEED_AUTO_SLOW, L"자동 느림"},
    {IDS_SPEED_SUSPENDED, L"일시 중지"},
    {IDS_SPEED_PERCENT, L"%d%%"},
};

// Loads a string and checks on the way that the returned length matches the text up to its
// terminator. EXPECT is used because ASSERT cannot be used in a function that returns a value. A
// string may have up to 1023 characters here; a longer one would not fit the buffer.
std::wstring LoadedString(UINT id, LANGID language)
{
    wchar_t buf[1024];
    int length = LoadLangString(id, language, buf, 1024);
    EXPECT_EQ(length, (int)wcslen(buf)) << "id " << id;
    return buf;
}

// Called once for each language of a resource. The last parameter carries the address of the
// caller's set, and returning TRUE keeps the enumeration going to the next language.
BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR found)
{
    reinterpret_cast<std::set<LANGID> *>(found)->insert(language);
    return TRUE;
}

// The languages in which the module holds the string table block of `id`.
std::set<LANGID> BlockLanguages(UINT id)
{
    std::set<LANGID> found;
    // Windows stores strings in blocks of 16, and the block's resource name is id / 16 + 1. Id
    // 9999 gives 624 + 1 = 625, the block for ids 9984 to 9999. The answer is therefore about the
    // block and not the single string. If there is no such block, the set stays empty and the
    // comparison with the expected languages fails.
    EnumResourceLanguagesW(GetModuleHandleW(nullptr), RT_STRING, MAKEINTRESOURCEW(id / 16 + 1),
                           CollectLanguage, reinterpret_cast<LONG_PTR>(&found));
    return found;
}

// A test string "ab" followed by one character outside the basic plane.
constexpr UINT surrogateString = 61000;

// Compared as whole sets, so a block in a further language fails the tests just as a missing one
// does.
const std::set<LANGID> bothSets = {koreanResources, englishResources};
const std::set<LANGID> koreanSet = {koreanResources};
} // namespace

TEST(StringTable, EveryStringInBothLanguages)
{
    for (const StringCase &c : bothLanguages) {
        // Asked of the module directly, because the loader falls back to another language and
        // could hide that a set is missing.
        EXPECT_EQ(BlockLanguages(c.id), bothSets) << "id " << c.id;
        EXPECT_EQ(LoadedString(c.id, englishResources), c.english) << "id " << c.id;
        std::wstring korean = LoadedString(c.id, koreanResources);
        EXPECT_FALSE(korean.empty()) << "id " << c.id;
        // Rows marked as not translated may have equal texts, but nothing here demands that they
        // do.
        if (c.translated) {
            EXPECT_NE(korean, c.english) << "id " << c.id << " is not translated";
        }
    }
}

// Strings that keep their place holders and line breaks in translation, so
// that formatting them with the same arguments stays safe.
TEST(StringTable, TranslationsKeepFormatFields)
{
    // Collects each percent sign with the character after it, in order: "%s\r\n %s" gives "%s%s"
    // and "%2dsec" gives "%2". Going on at `at + 2` takes "%%" as one field, so its second sign
    // does not start another. A percent sign at the very end is kept alone, and the next search
    // then finds nothing.
    auto fields = [](const std::wstring &text) {
        std::wstring kept;
        for (size_t at = text.find(L'%'); at != std::wstring::npos; at = text.find(L'%', at + 2))
            kept += text.substr(at, 2);
        return kept;
    };
    for (const StringCase &c : bothLanguages) {
        std::wstring korean = LoadedString(c.id, koreanResources);
        // The order counts as well as the number, since format arguments are matched by position.
        // A translation that swaps %d and %s would fail here.
        EXPECT_EQ(fields(korean), fields(c.english)) << "id " << c.id;
    }
}

TEST(StringTable, KoreanOnlyStringsServeBothLanguages)
{
    for (const KoreanOnlyCase &c : koreanOnly) {
        // Shows that the English set really lacks the block, so that the English request below can
        // be answered only by the fallback to Korean.
        EXPECT_EQ(BlockLanguages(c.id), koreanSet) << "id " << c.id;
        std::wstring korean = LoadedString(c.id, koreanResources);
        EXPECT_FALSE(korean.empty()) << "id " << c.id;
        if (c.korean) {
            EXPECT_EQ(korean, c.korean) << "id " << c.id;
        }
        // Asking for English has to give the very same text as asking for Korean, also for the
        // labels whose wording is not listed.
        EXPECT_EQ(LoadedString(c.id, englishResources), korean) << "id " << c.id;
    }
}

TEST(LangLoader, CutsTerminatesAndFallsBack)
{
    // `size` counts the terminator too. "Moving" has 6 letters and fits exactly into 7; a size of
    // 4 leaves room for "Mov", and 1 only for the terminator. The last string takes 4 units
    // without its terminator. A size of 4 leaves 3, which would hold "ab" and half of the pair, so
    // the loader has to stop after "ab".
    struct Case {
        const char *name;
        UINT id;
        LANGID language;
        int size;
        const wchar_t *expected;
    } cases[] = {
        {"whole text", IDS_MOVING, englishResources, 64, L"Moving"},
        {"cut to the buffer", IDS_MOVING, englishResources, 4, L"Mov"},
        {"room for the terminator only", IDS_MOVING, englishResources, 1, L""},
        {"exact fit", IDS_MOVING, englishResources, 7, L"Moving"},
        {"missing id", 9999, englishResources, 64, L""},
        {"missing id in Korean", 9999, koreanResources, 64, L""},
        {"language without resources", IDS_MOVING, MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), 64,
         L"이동"},
        {"surrogate pair kept whole", surrogateString, englishResources, 64, L"ab\U0001F600"},
        {"surrogate pair not split", surrogateString, englishResources, 4, L"ab"},
    };
    for (const Case &c : cases) {
        // Must stay larger than the largest `size` in the table, because the check at the end of
        // the loop reads buf[c.size].
        wchar_t buf[80];
        // The filler makes untouched places recognisable. It also shows that a missing id still
        // writes a terminator: without one the text would start with '#' and not be empty.
        wmemset(buf, L'#', 80);
        int length = LoadLangString(c.id, c.language, buf, c.size);
        EXPECT_STREQ(buf, c.expected) << c.name;
        // The returned length leaves out the terminator and counts what was written after cutting,
        // so "Moving" cut to 4 gives 3.
        EXPECT_EQ(length, (int)wcslen(c.expected)) << c.name;
        // Looks at the first place behind the given size, where a terminator written one too far
        // would land.
        EXPECT_EQ(buf[c.size], L'#') << c.name << ": wrote past the buffer";
    }
}

// No menu or dialog has the id 9999 in either set. Asking in both languages covers the direct
// lookup as well as a fallback that finds nothing; both have to end in null, which callers can
// test for.
TEST(LangLoader, MissingMenuAndDialogGiveNull)
{
    EXPECT_EQ(LoadLangMenu(9999, englishResources), nullptr);
    EXPECT_EQ(LoadLangMenu(9999, koreanResources), nullptr);
    EXPECT_EQ(FindLangDialog(9999, englishResources), nullptr);
    EXPECT_EQ(FindLangDialog(9999, koreanResources), nullptr);
}
