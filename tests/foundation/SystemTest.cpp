// The debug output, the start-up facts, language and library loading, and the
// 64-bit tick built from a wrapping 32-bit one.
#include <gtest/gtest.h>

#include "foundation/Debug.h"
#include "foundation/SystemInfo.h"

#include <cstring>
#include <string>

namespace {
// A pipe that stands in for the console, so the lines can be read back.
class DebugCapture {
public:
    // The test writes and reads on one thread, so a line larger than the pipe's buffer would block
    // for good. The megabyte asked for is far above the longest line written here, about 8 KB.
    DebugCapture()
    {
        CreatePipe(&readEnd, &writeEnd, nullptr, 1 << 20);
        SetDebugConsole(writeEnd);
    }
    ~DebugCapture()
    {
        // The debug output must let go of the pipe before its handles are closed, or a later line
        // would go to a closed handle.
        SetDebugConsole(nullptr);
        CloseHandle(readEnd);
        CloseHandle(writeEnd);
    }
    // Returns what was written since the last call and empties the pipe.
    std::string Take()
    {
        std::string text;
        DWORD available = 0;
        // Looks before reading, because ReadFile on an empty pipe would wait for as long as the
        // write end is open.
        while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available) {
            std::string chunk(available, 0);
            DWORD got = 0;
            ReadFile(readEnd, chunk.data(), available, &got, nullptr);
            text.append(chunk.data(), got);
        }
        return text;
    }

private:
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
};

// Accepts four digits, a dot, two digits, a colon and a space, as in "1234.56: ". These nine
// characters are what the tests skip to reach the text.
bool HasTimePrefix(const std::string &line)
{
    if (line.size() < 9)
        return false;
    for (int i : {0, 1, 2, 3, 5, 6})
        if (line[i] < '0' || line[i] > '9')
            return false;
    return line.compare(4, 1, ".") == 0 && line.compare(7, 2, ": ") == 0;
}

// With no output buffer the call only counts the units needed, and gives 0 for invalid bytes.
// Empty text also gives 0 and so counts as not whole.
bool IsWholeUtf8(const std::string &text)
{
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), (int)text.size(),
                               nullptr, 0) > 0;
}
} // namespace

TEST(Debug, LinesCarryTimePrefixAndText)
{
    DebugCapture capture;
    struct Case {
        const char *name;
        void (*write)();
        // What follows the time prefix, in UTF-8 whichever function wrote it: the wide ü arrives
        // as the two bytes C3 BC.
        std::string body;
    } cases[] = {
        {"narrow", [] { DebugA("n=%d %s\n", 7, "x"); }, "n=7 x\n"},
        {"wide", [] { DebugW(L"w=%d %ls\n", 8, L"\u00fc"); }, "w=8 \xC3\xBC\n"},
        {"utf8", [] { DebugU8("u=%s\n", "\xED\x95\x9C\xEA\xB8\x80"); },
         "u=\xED\x95\x9C\xEA\xB8\x80\n"},
    };
    for (const Case &c : cases) {
        c.write();
        std::string line = capture.Take();
        EXPECT_TRUE(HasTimePrefix(line)) << c.name << ": " << line;
        // The size check keeps substr from throwing when a line is shorter than the prefix.
        EXPECT_EQ(line.size() > 9 ? line.substr(9) : "", c.body) << c.name;
    }
}

TEST(Debug, LongLinesAreCutAtTheirBound)
{
    DebugCapture capture;
    // Three-byte characters, so that the narrow bound falls inside one.
    std::string korean;
    for (int i = 0; i < 4000; i++)
        korean += "\xED\x95\x9C";
    struct Case {
        const char *name;
        void (*write)(const std::string &text);
        std::string text;
        // Includes the nine-byte prefix. That leaves 8182 bytes for the Korean text, room for 2727
        // whole characters of three bytes, so its line can have at most 8190 bytes.
        size_t maxBytes;
    } cases[] = {
        {"narrow", [](const std::string &text) { DebugA("%s", text.c_str()); },
         std::string(10000, 'a'), 8191},
        {"utf8", [](const std::string &text) { DebugU8("%s", text.c_str()); }, korean, 8191},
        {"wide",
         [](const std::string &text) {
             DebugW(L"%ls", std::wstring(text.begin(), text.end()).c_str());
         },
         std::string(6000, 'w'), 4095},
    };
    for (const Case &c : cases) {
        c.write(c.text);
        std::string line = capture.Take();
        EXPECT_LE(line.size(), c.maxBytes) << c.name;
        // Allows a line up to three bytes below the bound, since a character that does not fit
        // whole has to be left out.
        EXPECT_GT(line.size(), c.maxBytes - 4) << c.name;
        EXPECT_TRUE(IsWholeUtf8(line)) << c.name << " ends in a broken character";
        // These bytes are the replacement character. It is valid UTF-8, so the check above would
        // not notice a cut character that had been turned into one.
        EXPECT_EQ(line.find("\xEF\xBF\xBD"), std::string::npos) << c.name;
    }
}

TEST(SystemInfo, VersionComparisons)
{
    const WindowsVersion &v = WinVersion();
    ASSERT_GE(v.major, 6u) << "the test prefix should report Windows 10";
    struct Case {
        DWORD major, minor;
        // The major number decides first: one major lower passes even with minor 99, and the minor
        // number counts only when the majors are equal.
        bool expected;
    } cases[] = {{v.major, v.minor, true},
                 {v.major, v.minor + 1, false},
                 {v.major - 1, 99, true},
                 {v.major + 1, 0, false},
                 {6, 0, true}};
    for (const Case &c : cases)
        EXPECT_EQ(IsWindowsAtLeast(c.major, c.minor), c.expected) << c.major << "." << c.minor;
}

TEST(SystemInfo, SetUiLanguage)
{
    struct Case {
        // A request for 0 selects the user's default locale. The thread's locale has to follow the
        // chosen language in each case.
        LCID requested, expected;
    } cases[] = {{1033, 1033}, {0, GetUserDefaultLCID()}, {1042, 1042}};
    for (const Case &c : cases) {
        SetUiLanguage(c.requested);
        EXPECT_EQ(UiLanguage(), c.expected) << "requested " << c.requested;
        EXPECT_EQ(GetThreadLocale(), c.expected) << "requested " << c.requested;
    }
    // Puts the default language back for the tests that run later in this process.
    SetUiLanguage(0);
}

TEST(SystemInfo, LoadSystemLibrary)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    // Points into self, just behind the last backslash, which the length check at the end relies
    // on.
    const wchar_t *selfName = wcsrchr(self, L'\\') + 1;
    struct Case {
        const wchar_t *name;
        // The test program's own file serves as a library that is found in the program folder but
        // not in the system folder. Folder 2 is neither of the known choices and must be refused,
        // even for a library that exists.
        int folder;
        bool loads;
    } cases[] = {{L"version.dll", LIB_SYSTEM_DIR, true},
                 {selfName, LIB_PROGRAM_DIR, true},
                 {selfName, LIB_SYSTEM_DIR, false},
                 {L"version.dll", 2, false},
                 {L"no_such_library_here.dll", LIB_SYSTEM_DIR, false}};
    for (const Case &c : cases) {
        HMODULE module = LoadSystemLibrary(c.name, c.folder);
        EXPECT_EQ(module != nullptr, c.loads) << "folder " << c.folder;
        if (module)
            FreeLibrary(module);
    }
    // The program folder has no trailing backslash: for C:\t\x.exe the name starts at index 5, so
    // the length is 4.
    EXPECT_EQ(wcslen(ProgramDir()), (size_t)(selfName - 1 - self));
}

TEST(SystemInfo, LoadLibraryKeepLangRestoresTheLanguage)
{
    DebugCapture capture;
    SetUiLanguage(1042);
    struct Case {
        const wchar_t *path;
        bool loads;
        const char *debugLine;
    } cases[] = {{L"version.dll", true, ""},
                 {L"no_such_library_here.dll", false, "TLoadLibraryW err=126\n"}};
    for (const Case &c : cases) {
        // Stands for a library that resets the thread's locale while it loads.
        SetThreadLocale(1033);
        HMODULE module = LoadLibraryKeepLang(c.path);
        EXPECT_EQ(module != nullptr, c.loads) << c.debugLine;
        EXPECT_EQ(GetThreadLocale(), 1042u) << c.debugLine;
        std::string line = capture.Take();
        // A successful load writes no debug line at all. A failed one reports the system's error,
        // 126, for a module that was not found.
        EXPECT_EQ(line.size() > 9 ? line.substr(9) : line, c.debugLine);
        if (module)
            FreeLibrary(module);
    }
    SetUiLanguage(0);
}

TEST(SystemInfo, NtEntryPointsAreFound)
{
    const NtEntryPoints &entryPoints = LoadNtEntryPoints();
    EXPECT_NE(entryPoints.queryInformationFile, nullptr);
    EXPECT_NE(entryPoints.fsControlFile, nullptr);
}

namespace {
// Covers a wrap past 0xFFFFFFFF, a repeated tick, a large step forward and a second wrap. Only a
// tick lower than the one before it counts as a wrap.
const DWORD scriptedTicks[] = {0xFFFFFFF0, 0xFFFFFFFF, 0x00000005, 0x00000005,
                               0x00000010, 0xFFFFFFFE, 0x00000003};
// Global because the tick source is a plain function without any state of its own. The test resets
// it, so that it can be run repeatedly.
int nextTick;
DWORD WINAPI ScriptedTick()
{
    return scriptedTicks[nextTick++];
}
} // namespace

TEST(SystemInfo, TickExtenderCountsWrapArounds)
{
    // The upper half counts the wraps: the tick 5 after the first wrap is 0x100000005, and 3 after
    // the second is 0x200000003.
    const ULONGLONG expected[] = {0xFFFFFFF0,     0xFFFFFFFF,     0x100000005ull, 0x100000005ull,
                                  0x100000010ull, 0x1FFFFFFFEull, 0x200000003ull};
    nextTick = 0;
    // The script holds one tick for each expected value, so Now must read the source once per call
    // and the constructor must not read it.
    TickExtender extender(ScriptedTick);
    for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); i++)
        EXPECT_EQ(extender.Now(), expected[i]) << "tick " << i;
}
