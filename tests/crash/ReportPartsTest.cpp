// The pieces of a crash report checked in this process: the message text, dump
// lines over readable and unreadable memory, the register-memory section and
// the exclusion list with the pieces dbghelp is given.
#include "crash/CrashHandler.h"
#include "crash/CrashReport.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One committed page followed by a reserved one, so reads may run off the end.
class EdgePage {
public:
    EdgePage()
    {
        // Both pages are reserved in one call, so no other allocation in the process can land
        // right behind the committed page and a read that crosses End() faults every time. A null
        // base means the reservation failed, which the tests check before they write through
        // Base().
        base = (BYTE *)VirtualAlloc(nullptr, 0x2000, MEM_RESERVE, PAGE_READWRITE);
        if (base)
            VirtualAlloc(base, 0x1000, MEM_COMMIT, PAGE_READWRITE);
    }
    ~EdgePage() { VirtualFree(base, 0, MEM_RELEASE); }
    BYTE *Base() const { return base; }
    ULONG_PTR End() const { return (ULONG_PTR)base + 0x1000; }

private:
    BYTE *base;
};

// The string is built from the returned length, not up to the terminator, so a wrong length shows
// as a mismatch even when the characters in the buffer are right.
std::string DumpLine(const char *label, ULONG_PTR address)
{
    char line[dumpLineSize];
    int length = FormatDumpLine(line, label, address);
    return std::string(line, length);
}

// Runs `write` with a CrashLog over a temporary file and returns the text.
template <typename Write> std::string LogText(Write write)
{
    TempDir dir;
    std::wstring path = dir / L"part.log";
    // Share mode 0 bars any other open of the file while this handle exists, so the handle must be
    // closed before ReadFile runs.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    {
        // The inner scope destroys the log while its handle is still open; closing the handle
        // first would leave the destructor with a dead one.
        CrashLog log(file);
        write(log);
    }
    CloseHandle(file);
    return dir.ReadFile(L"part.log");
}

} // namespace

TEST(CrashMessage, FillsThePathsInOrder)
{
    struct Case {
        // %s and %ls take the log path first and the dump path second. A third placeholder becomes
        // empty text, %% becomes one percent sign, and other sequences such as %d stay as written.
        const wchar_t *format;
        // Capacity in wchar_t units, terminator included: 5 leaves room for the four characters of
        // C:\a. With 4, only three units fit, which would split the surrogate pair after "ab", so
        // the whole pair is dropped.
        int size;
        const wchar_t *expected;
    } cases[] = {
        {L"saved to \r\n %s\r\n %s.", 100, L"saved to \r\n C:\\a.log\r\n C:\\a.dmp."},
        {L"%ls and %ls", 100, L"C:\\a.log and C:\\a.dmp"},
        {L"100%% %s %s %s", 100, L"100% C:\\a.log C:\\a.dmp "},
        {L"%d %x stays", 100, L"%d %x stays"},
        {L"%s", 5, L"C:\\a"},
        {L"trailing %", 100, L"trailing %"},
        {L"ab\xD83D\xDE00", 4, L"ab"},
    };
    for (const Case &c : cases) {
        wchar_t out[100];
        int length = FillCrashMessage(out, c.size, c.format, L"C:\\a.log", L"C:\\a.dmp");
        EXPECT_STREQ(out, c.expected)
            << "format " << testing::PrintToString(std::wstring(c.format));
        EXPECT_EQ(length, (int)wcslen(c.expected));
    }
}

TEST(CrashDumpLine, ShowsReadableGroupsInMemoryOrder)
{
    EdgePage page;
    ASSERT_NE(page.Base(), nullptr);
    // Each byte is the low byte of its offset, so the text reveals both address and byte order:
    // offset 0x10 must print as 10111213, while reading it as a little-endian number would give
    // 13121110.
    for (int i = 0; i < 0x1000; i++)
        page.Base()[i] = (BYTE)i;
    struct Case {
        const char *name;
        ULONG_PTR address;
        // A full line is eight groups of four bytes. It ends after the last readable group, and if
        // not even the first can be read it shows one group of dots. At End() - 2 two bytes are
        // readable, but a group is never shown in part.
        const char *expected;
    } cases[] = {
        {"whole", (ULONG_PTR)page.Base() + 0x10,
         "Rax 10111213 14151617 18191a1b 1c1d1e1f 20212223 24252627 28292a2b 2c2d2e2f\r\n"},
        {"half past the end", page.End() - 16, "Rax f0f1f2f3 f4f5f6f7 f8f9fafb fcfdfeff\r\n"},
        {"group across the end", page.End() - 2, "Rax ........\r\n"},
        {"null", 0, "Rax ........\r\n"},
        {"wraps around", ~(ULONG_PTR)0 - 8, "Rax ........\r\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DumpLine("Rax", c.address), c.expected) << c.name;
}

TEST(CrashRegisterMemory, ListsOnlyRegistersPointingAtMemory)
{
    EdgePage page;
    ASSERT_NE(page.Base(), nullptr);
    // One value everywhere means the text shows which lines were readable and how far, not which
    // address they came from.
    memset(page.Base(), 0x5a, 0x1000);
    CONTEXT context = {};
    context.Rbx = (ULONG_PTR)page.Base() + 0x100;
    context.R8 = page.End() - 8;                          // before and at readable, after not
    context.Rcx = (ULONG_PTR)page.Base() + 0x1000 + 0x40; // nothing readable
    std::string text = LogText([&](CrashLog &log) { WriteRegisterMemory(log, context); });

    std::string full =
        " 5a5a5a5a 5a5a5a5a 5a5a5a5a 5a5a5a5a 5a5a5a5a 5a5a5a5a 5a5a5a5a 5a5a5a5a\r\n";
    // A listed register takes three lines, before, at and after its address, with the name on the
    // middle one. R8 points 8 bytes before the edge, so its own line has two groups and the next
    // only dots.
    std::string expected = "---- reg point info ----";
    expected += "\r\n   " + full + "Rbx" + full + "   " + full;
    expected += "\r\n   " + full + "R8  5a5a5a5a 5a5a5a5a\r\n    ........\r\n";
    EXPECT_EQ(text, expected) << "registers holding 0 or pointing nowhere are left out";
}

TEST(CrashLogWriter, KeepsTextLongerThanItsBuffer)
{
    std::string line(100, 'x');
    std::string text = LogText([&](CrashLog &log) {
        for (int i = 0; i < 100; i++)
            log.Put("%03d%s\r\n", i, line.c_str());
    });
    ASSERT_EQ(text.size(), 100u * 105u);
    EXPECT_EQ(text.substr(99 * 105, 3), "099");
}

TEST(DumpExclusion, ListHoldsThirtyRangesAndKeepsOrder)
{
    std::vector<ULONG_PTR> bases;
    for (int i = 0; i < maxDumpExclusions; i++) {
        // The addresses are made up, as registering only records them. They lie 1 MiB apart, so
        // the 0x1000-byte ranges don't overlap.
        bases.push_back(0x7f0000000000 + i * 0x100000);
        ASSERT_TRUE(RegisterDumpExclusion((void *)bases.back(), 0x1000)) << "range " << i;
    }
    EXPECT_FALSE(RegisterDumpExclusion((void *)0x7e0000000000, 0x1000)) << "a 31st is refused";
    EXPECT_FALSE(UnregisterDumpExclusion((void *)0x7e0000000000)) << "an unknown base";
    EXPECT_TRUE(UnregisterDumpExclusion((void *)bases[3]));
    EXPECT_FALSE(UnregisterDumpExclusion((void *)bases[3])) << "removed once only";
    EXPECT_TRUE(RegisterDumpExclusion((void *)0x7e0000000000, 0x1000)) << "a freed place is reused";

    static DumpPieces pieces;
    BeginDumpPieces(pieces);
    ASSERT_EQ(pieces.count, maxDumpExclusions);
    EXPECT_EQ(pieces.ranges[2].base, bases[2]);
    EXPECT_EQ(pieces.ranges[3].base, bases[4]) << "later ranges move up";
    EXPECT_EQ(pieces.ranges[maxDumpExclusions - 1].base, (ULONG_PTR)0x7e0000000000);

    UnregisterDumpExclusion((void *)0x7e0000000000);
    // The list outlives the test, so it has to be emptied here or the next test would be handed
    // these ranges too. The base already removed just returns false.
    for (ULONG_PTR base : bases)
        UnregisterDumpExclusion((void *)base);
    BeginDumpPieces(pieces);
    EXPECT_EQ(pieces.count, 0);
}

TEST(DumpExclusion, CallbackHandsOutPiecesOfAtMost128MiB)
{
    const ULONG_PTR small = 0x7f1000000000, large = 0x7f2000000000;
    ASSERT_TRUE(RegisterDumpExclusion((void *)small, 0x3000));
    ASSERT_TRUE(RegisterDumpExclusion((void *)large, 0x40001000)); // 1 GiB limit + guard page

    std::vector<DumpRange> expected;
    // 0x40001000 bytes are eight full pieces of 128 MiB and a rest of 0x1000. The larger range is
    // expected first although it was registered second.
    for (int i = 0; i < 8; i++)
        expected.push_back({large + i * maxExcludedPiece, maxExcludedPiece});
    expected.push_back({large + 8 * maxExcludedPiece, 0x1000});
    expected.push_back({small, 0x3000});

    static DumpPieces pieces;
    // Twice: a retried dump leaves out the same ranges again.
    for (int attempt = 0; attempt < 2; attempt++) {
        BeginDumpPieces(pieces);
        std::vector<DumpRange> got;
        std::string lines;
        // Ten pieces are expected; the bound of 20 keeps the test from hanging if the callback
        // never returns FALSE to end the list.
        for (int guard = 0; guard < 20; guard++) {
            MINIDUMP_CALLBACK_INPUT input = {};
            input.CallbackType = RemoveMemoryCallback;
            MINIDUMP_CALLBACK_OUTPUT output = {};
            if (!CrashDumpCallback(&pieces, &input, &output))
                break;
            got.push_back({(ULONG_PTR)output.MemoryBase, output.MemorySize});
            char line[100];
            snprintf(line, sizeof(line), "MiniDumpCallback type=9 base=%p sz=%d\n",
                     (void *)got.back().base, (int)got.back().size);
            lines += line;
        }
        ASSERT_EQ(got.size(), expected.size()) << "attempt " << attempt;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].base, expected[i].base) << "piece " << i;
            EXPECT_EQ(got[i].size, expected[i].size) << "piece " << i;
        }
        // The text starts empty on each attempt, so BeginDumpPieces must reset the lines as well
        // as the position, or the second pass would hold both.
        EXPECT_EQ(std::string(pieces.lines, pieces.linesLength), lines);
    }

    struct Other {
        ULONG type;
    } others[] = {{ModuleCallback}, {ThreadCallback}, {IncludeModuleCallback}, {MemoryCallback}};
    // For a module or thread, dbghelp takes FALSE as a request to leave it out of the dump, so
    // types the callback doesn't handle must still return TRUE.
    for (const Other &o : others) {
        MINIDUMP_CALLBACK_INPUT input = {};
        input.CallbackType = o.type;
        MINIDUMP_CALLBACK_OUTPUT output = {};
        EXPECT_TRUE(CrashDumpCallback(&pieces, &input, &output)) << "callback type " << o.type;
    }
    MINIDUMP_CALLBACK_INPUT io = {};
    io.CallbackType = IoStartCallback;
    MINIDUMP_CALLBACK_OUTPUT ioOut = {};
    EXPECT_TRUE(CrashDumpCallback(&pieces, &io, &ioOut));
    // S_OK, the zero the output starts with, would tell dbghelp that the callback does the file
    // writes itself, so the callback has to set S_FALSE.
    EXPECT_EQ(ioOut.Status, S_FALSE) << "writing stays with dbghelp";

    UnregisterDumpExclusion((void *)small);
    UnregisterDumpExclusion((void *)large);
}
