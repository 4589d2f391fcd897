// The ini file: what the reader makes of each kind of line, what the writer
// puts back, the key operations, the size limits and the mutex shared by two
// processes.
#include <gtest/gtest.h>

#include "foundation/HashTable.h"
#include "foundation/Inifile.h"
#include "support/TempDir.h"

#include <string>

namespace {
// Loads `text` from a fresh file, writes it back and returns what was written.
std::string LoadAndSave(const std::string &text)
{
    // The directory is local to the call, so each load starts from a file that no earlier case has
    // touched.
    TempDir dir;
    // ASSERT_ macros need a void function, so a failure comes back as marker text instead. It
    // equals none of the expected outputs in the tables and therefore shows up in the caller's
    // comparison.
    if (!dir.WriteFile(L"t.ini", text))
        return "<fixture not written>";
    TInifile ini;
    ini.Init((dir / L"t.ini").c_str());
    if (!ini.WriteIni())
        return "<not written>";
    return dir.ReadFile(L"t.ini");
}

// Makes line ends visible in a failure message. The cut is made after escaping, so the result has
// at most 203 characters, and a long text may end in the middle of an escape pair.
std::string Printable(const std::string &text)
{
    std::string out;
    // Wrapping the plain character in a std::string gives both branches of the conditional one
    // type. A bare char would be promoted to int when mixed with the other character and would not
    // combine with the literals at all.
    for (char c : text)
        out += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
    return out.size() > 200 ? out.substr(0, 200) + "..." : out;
}
} // namespace

TEST(Ini, LoadSaveKeepsLinesInOrder)
{
    // The output is compared byte for byte. The writer ends each line with CR LF and puts quotes
    // around values it has parsed, while raw lines come back without added quotes. For example
    // "a=1\rb=2\n\r\nc=3" holds three kinds of line end and one blank line, and becomes three
    // quoted entries. When K=3 follows k=1, the value changes but the first spelling of the key
    // and its position stay.
    struct Case {
        const char *name;
        std::string input;
        std::string output;
    } cases[] = {
        {"comment first, blank lines dropped",
         "; settings\r\n\r\n[main]\r\nbufsize=256\r\n\r\n\r\n; tail\n",
         "; settings\r\n[main]\r\nbufsize=\"256\"\r\n; tail\r\n"},
        {"byte-order mark skipped", "\xEF\xBB\xBF[main]\r\nk=v\r\n", "[main]\r\nk=\"v\"\r\n"},
        {"byte-order mark alone", "\xEF\xBB\xBF", ""},
        {"LF and CR line ends", "[s]\na=1\rb=2\n\r\nc=3",
         "[s]\r\na=\"1\"\r\nb=\"2\"\r\nc=\"3\"\r\n"},
        {"key with nothing after = is raw", "[s]\r\nk=\r\nj=   \r\n", "[s]\r\nk=\r\nj=   \r\n"},
        {"empty quotes are a value", "[s]\r\nk=\"\"\r\n", "[s]\r\nk=\"\"\r\n"},
        {"inner quotes stay", "[s]\r\nk=\"a\"b\"   \r\n", "[s]\r\nk=\"a\"b\"\r\n"},
        {"unclosed quote is raw", "[s]\r\nk=\"abc\r\n", "[s]\r\nk=\"abc\r\n"},
        {"blanks around key and value", "  key \t=  value with blanks \t\r\n",
         "key=\"value with blanks\"\r\n"},
        {"section name up to the last ]", "[a]b] tail\r\nk=v\r\n", "[a]b]\r\nk=\"v\"\r\n"},
        {"[ without ] is raw", "[abc\r\nk=v\r\n", "[abc\r\nk=\"v\"\r\n"},
        {"key must start with a letter or digit", "_k=v\r\n=v\r\n9k=v\r\n",
         "_k=v\r\n=v\r\n9k=\"v\"\r\n"},
        {"line without = is raw", "just some text\r\n", "just some text\r\n"},
        {"repeated key replaced in place", "[s]\r\nk=1\r\nx=2\r\nK=3\r\n",
         "[s]\r\nk=\"3\"\r\nx=\"2\"\r\n"},
        {"sections of one name stay apart", "[s]\r\na=1\r\n[S]\r\nb=2\r\n",
         "[s]\r\na=\"1\"\r\n[S]\r\nb=\"2\"\r\n"},
        {"section without entries not written", "[empty]\r\n[s]\r\nk=v\r\n", "[s]\r\nk=\"v\"\r\n"},
        {"lines before the first section", "top=1\r\n; note\r\n[s]\r\nk=v\r\n",
         "top=\"1\"\r\n; note\r\n[s]\r\nk=\"v\"\r\n"},
        {"leading blanks of a raw line dropped", "   ; indented\r\n", "; indented\r\n"},
        {"UTF-8 text kept", "[\xED\x95\x9C]\r\nk=\xEA\xB8\x80\r\n",
         "[\xED\x95\x9C]\r\nk=\"\xEA\xB8\x80\"\r\n"},
    };
    for (const Case &c : cases) {
        std::string written = LoadAndSave(c.input);
        EXPECT_EQ(written, c.output) << c.name << ": got " << Printable(written);
        // The writer's own output has to be a fixed point. The quotes added in the first round are
        // taken off by the reader and put back, so k="3" must not collect a second pair.
        EXPECT_EQ(LoadAndSave(written), written) << c.name << ": second round differs";
    }
}

TEST(Ini, LookupsAfterLoad)
{
    TempDir dir;
    // The file holds two sections named s on purpose. Lookups go to the first, which is why the
    // key "second", present only in the later one, gives the default below.
    ASSERT_TRUE(dir.WriteFile(L"t.ini", "[s]\r\nempty=\"\"\r\nraw=\r\nn=12abc\r\nneg=-5\r\n"
                                        "big=9000000000\r\nword=abc\r\nq=\"a\"b\"\r\n"
                                        "[s]\r\nsecond=1\r\n[Other]\r\nX=4\r\n"));
    TInifile ini;
    ini.Init((dir / L"t.ini").c_str());
    ASSERT_TRUE(ini.SetSection("s"));

    struct StrCase {
        const char *section, *key;
        // This size is what GetStr is told, not the real size of the buffer, so it must not exceed
        // the 64 bytes of buf. With size 3 the value a"b is cut to two characters plus the zero;
        // with size 4 the default is cut to "def" in the same way.
        int size;
        const char *expected;
    } strCases[] = {
        {"s", "q", 64, "a\"b"},         {"s", "Q", 64, "a\"b"},      {"s", "q", 3, "a\""},
        {"s", "empty", 64, ""},         {"s", "raw", 64, "default"}, {"s", "raw=", 64, "default"},
        {"s", "second", 64, "default"}, {"other", "x", 64, "4"},     {"s", "missing", 4, "def"},
    };
    for (const StrCase &c : strCases) {
        // Section names match without regard to case: "other" finds [Other], and its key X is
        // found as "x".
        ASSERT_TRUE(ini.SetSection(c.section));
        // The buffer starts with text so that an expected empty string proves GetStr wrote the
        // terminating zero.
        char buf[64] = "untouched";
        // The returned length is that of the text copied, not of the full value: 2 for "q" when
        // the size is 3.
        int length = ini.GetStr(c.key, buf, c.size, "default");
        EXPECT_STREQ(buf, c.expected) << c.section << "/" << c.key;
        EXPECT_EQ(length, (int)strlen(c.expected)) << c.section << "/" << c.key;
    }

    // Selected again so that the integer lookups do not depend on which row the loop above ended
    // with.
    ASSERT_TRUE(ini.SetSection("s"));
    // Leading digits count and the rest is ignored, so 12abc gives 12. A value with text but no
    // digits gives 0, whereas an empty value gives the default 7, just like a missing key.
    struct IntCase {
        const char *key;
        int64_t expected;
    } intCases[] = {{"n", 12}, {"missing", 7}, {"empty", 7}, {"word", 0}, {"neg", -5}};
    for (const IntCase &c : intCases) {
        EXPECT_EQ(ini.GetInt(c.key, 7), c.expected) << c.key;
        EXPECT_EQ(ini.GetInt64(c.key, 7), c.expected) << c.key;
    }
    // 9000000000 does not fit in 32 bits, so it is checked with GetInt64 alone and kept out of the
    // table that runs both getters.
    EXPECT_EQ(ini.GetInt64("big", 0), 9000000000ll);
}

TEST(Ini, SectionsAndKeysChangeTheWrittenFile)
{
    struct Case {
        const char *name;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        // Whatever an edit needs has to come through ini.
        void (*edit)(TInifile &ini);
        std::string output;
    } cases[] = {
        {"empty section dropped on the next SetSection",
         [](TInifile &ini) {
             // Nothing is stored in x either time it is opened, so only y may reach the file.
             ini.SetSection("x");
             ini.SetSection("y");
             ini.SetStr("k", "v");
             ini.SetSection("x");
             ini.SetSection(nullptr);
         },
         "[y]\r\nk=\"v\"\r\n"},
        {"section opened again after being dropped goes to the end",
         [](TInifile &ini) {
             // x is still empty when y is selected, so it loses its place. Opening it later
             // creates it after y, which the order of the expected output shows.
             ini.SetSection("x");
             ini.SetSection("y");
             ini.SetStr("k", "1");
             ini.SetSection("x");
             ini.SetStr("k", "2");
         },
         "[y]\r\nk=\"1\"\r\n[x]\r\nk=\"2\"\r\n"},
        {"replacing keeps the position",
         [](TInifile &ini) {
             ini.SetSection("s");
             ini.SetStr("a", "1");
             ini.SetStr("b", "2");
             // The key matches a without regard to case. The entry keeps its old spelling and
             // stays ahead of b.
             ini.SetStr("A", "3");
         },
         "[s]\r\na=\"3\"\r\nb=\"2\"\r\n"},
        {"null value deletes",
         [](TInifile &ini) {
             ini.SetSection("s");
             ini.SetStr("a", "1");
             ini.SetStr("b", "2");
             ini.SetStr("a", nullptr);
         },
         "[s]\r\nb=\"2\"\r\n"},
        {"version key moved first",
         [](TInifile &ini) {
             ini.SetSection("main");
             ini.SetInt("bufsize", 256);
             // The value lies outside the 32-bit range, so a cut to int would show in the written
             // text.
             ini.SetInt64("nonbuf_minsize_fat", -9000000000ll);
             // Stored last on purpose: the call that follows has to lift it over the two earlier
             // entries, which keep their own order.
             ini.SetInt("ini_version", 2);
             ini.KeepVersionKeyFirst();
         },
         "[main]\r\nini_version=\"2\"\r\nbufsize=\"256\"\r\nnonbuf_minsize_fat=\"-"
         "9000000000\"\r\n"},
        {"root entries come first",
         [](TInifile &ini) {
             ini.SetSection("s");
             ini.SetStr("k", "v");
             // The empty name selects the root section. Its entries have no header line, so they
             // must be written before [s]; placed after it, they would be read back as keys of s.
             ini.SetSection("");
             ini.SetStr("top", "1");
         },
         "top=\"1\"\r\n[s]\r\nk=\"v\"\r\n"},
        {"deleted section and no current section",
         [](TInifile &ini) {
             ini.SetSection("a");
             ini.SetStr("k", "1");
             ini.SetSection("b");
             ini.SetStr("k", "2");
             // Deleting the current section leaves none selected, and does not fall back to a or
             // to the root. The SetStr that follows therefore stores nothing, and "lost" is
             // missing from the output.
             ini.DelSection("b");
             ini.SetStr("lost", "x");
         },
         "[a]\r\nk=\"1\"\r\n"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        TInifile ini;
        // The file does not exist yet, so each edit starts from an empty root section and the
        // output comes from the edit alone.
        ini.Init((dir / L"new.ini").c_str());
        c.edit(ini);
        ASSERT_TRUE(ini.WriteIni()) << c.name;
        std::string written = dir.ReadFile(L"new.ini");
        EXPECT_EQ(written, c.output) << c.name << ": got " << Printable(written);
    }
}

TEST(Ini, FailuresOfKeyAndSectionOperations)
{
    TempDir dir;
    TInifile ini;
    ini.Init((dir / L"missing.ini").c_str());
    // A missing file still leaves one section, the root, and it is the current one. Callers can
    // store keys without calling SetSection first.
    EXPECT_EQ(ini.SectionCount(), 1);
    EXPECT_TRUE(ini.CurrentSection() && ini.CurrentSection()->IsRoot());
    // The root is selected here but holds no version key. The same call further down fails for
    // another reason: no section is selected.
    EXPECT_FALSE(ini.KeepVersionKeyFirst());
    EXPECT_FALSE(ini.DelKey("none"));
    EXPECT_FALSE(ini.DelSection("none"));
    EXPECT_FALSE(ini.DelSection("")) << "the root section is never removed";

    ASSERT_TRUE(ini.SetSection("s"));
    ASSERT_TRUE(ini.SetStr("k", "v"));
    // The name matches s without regard to case. Since s was current, the current section becomes
    // null, and the calls below check that each key operation copes with that.
    ASSERT_TRUE(ini.DelSection("S"));
    EXPECT_EQ(ini.CurrentSection(), nullptr);
    char buf[16];
    EXPECT_FALSE(ini.SetStr("k", "v"));
    EXPECT_FALSE(ini.SetInt("k", 1));
    EXPECT_FALSE(ini.DelKey("k"));
    EXPECT_FALSE(ini.KeepVersionKeyFirst());
    EXPECT_EQ(ini.GetInt("k", 5), 5);
    // Without a section the getters still deliver the default, and the result is the length of
    // that default.
    EXPECT_EQ(ini.GetStr("k", buf, sizeof(buf), "d"), 1);
    EXPECT_STREQ(buf, "d");
    // With size 0 there is no room even for the terminating zero, so the result is 0 although the
    // default has one character.
    EXPECT_EQ(ini.GetStr("k", buf, 0, "d"), 0);
}

TEST(Ini, EntryLimitBothWays)
{
    // One byte below the limit, which leaves room for exactly the one-byte key k.
    const std::string longest(iniMaxEntryBytes - 1, 'v');
    // The limit applies to key and value together: 1 + (iniMaxEntryBytes - 1) is just accepted,
    // and one more value byte is refused.
    struct SetCase {
        const char *name;
        size_t valueBytes;
        bool stored;
    } setCases[] = {{"key and value at the limit", iniMaxEntryBytes - 1, true},
                    {"value of the limit with a one-byte key", iniMaxEntryBytes, false}};
    for (const SetCase &c : setCases) {
        // No Init call is made, as storing and counting entries needs no file.
        TInifile ini;
        ini.SetSection("s");
        EXPECT_EQ(ini.SetStr("k", std::string(c.valueBytes, 'v').c_str()), c.stored) << c.name;
        // A refused value must not leave an empty or shortened entry behind.
        EXPECT_EQ(ini.CurrentSection()->EntryCount(), c.stored ? 1 : 0) << c.name;
    }

    // For a key line the equals sign and the quotes are not counted. "k=" plus the longest value
    // is iniMaxEntryBytes + 1 bytes of text and is still kept, while a raw line counts in full and
    // is dropped at that length.
    struct LoadCase {
        const char *name;
        std::string line;
        bool kept;
    } loadCases[] = {
        {"raw line at the limit", std::string(iniMaxEntryBytes, ';'), true},
        {"raw line over the limit", std::string(iniMaxEntryBytes + 1, ';'), false},
        {"key line at the limit", "k=" + longest, true},
        {"key line over the limit", "k=" + longest + "v", false},
        {"quoted value at the limit", "k=\"" + longest + "\"", true},
        {"key of 1023 bytes", std::string(1023, 'k') + "=v", true},
    };
    for (const LoadCase &c : loadCases) {
        std::string written = LoadAndSave(c.line + "\r\n");
        // Only emptiness is checked, because a kept key line comes back with quotes and so differs
        // from the input. A dropped line leaves nothing to write.
        EXPECT_EQ(!written.empty(), c.kept) << c.name;
    }
    // One byte more than the longest key in the table. The missing quotes around v in the expected
    // text show that the line was not split into key and value.
    std::string longKey = std::string(1024, 'k') + "=v";
    EXPECT_EQ(LoadAndSave(longKey + "\r\n"), longKey + "\r\n")
        << "a key longer than the reader's buffer is kept as a raw line";
}

TEST(Ini, WriterRefusesTextOverTenMebibytes)
{
    // Together with its key, each value has to stay within the limit for one entry, or SetStr
    // would refuse it and the total would not grow.
    const std::string value(65000, 'x');
    // 150 values of 65000 bytes make 9,750,000 bytes and 170 make 11,050,000. The limit of
    // 10,485,760 lies between them.
    struct Case {
        const char *name;
        int entries;
        bool written;
    } cases[] = {{"9.3 MiB", 150, true}, {"10.5 MiB", 170, false}};
    for (const Case &c : cases) {
        TempDir dir;
        // The old content is there to show that a refused write leaves the file as it was, neither
        // emptied nor partly overwritten.
        ASSERT_TRUE(dir.WriteFile(L"t.ini", "[old]\r\nk=\"v\"\r\n"));
        TInifile ini;
        ini.Init((dir / L"t.ini").c_str());
        ini.SetSection("big");
        for (int i = 0; i < c.entries; i++)
            ini.SetStr(std::to_string(i).c_str(), value.c_str());
        EXPECT_EQ(ini.WriteIni(), c.written) << c.name;
        std::string onDisk = dir.ReadFile(L"t.ini");
        if (c.written) {
            // Strictly greater, since keys, quotes and line ends add to the bytes of the values.
            EXPECT_GT(onDisk.size(), (size_t)c.entries * value.size()) << c.name;
        } else {
            EXPECT_EQ(onDisk, "[old]\r\nk=\"v\"\r\n") << c.name << ": old file changed";
        }
    }
}

TEST(Ini, ShorterTextTruncatesTheOldFile)
{
    TempDir dir;
    // The new text has only 16 bytes. If the file were overwritten without being cut, the
    // remaining x characters would follow it.
    ASSERT_TRUE(dir.WriteFile(L"t.ini", "[s]\r\nk=" + std::string(5000, 'x') + "\r\n"));
    TInifile ini;
    ini.Init((dir / L"t.ini").c_str());
    ini.SetSection("s");
    ini.SetStr("k", "short");
    ASSERT_TRUE(ini.WriteIni());
    EXPECT_EQ(dir.ReadFile(L"t.ini"), "[s]\r\nk=\"short\"\r\n");
}

TEST(Ini, WriteFailsWhileAnotherHandleHoldsTheFile)
{
    TempDir dir;
    ASSERT_TRUE(dir.WriteFile(L"t.ini", "k=1\r\n"));
    TInifile ini;
    ini.Init((dir / L"t.ini").c_str());
    ini.SetStr("k", "2");
    // Sharing only for reading means that no one else can open the file for writing while this
    // handle is open. It is opened after Init, so the load is not affected.
    HANDLE holder = CreateFileW((dir / L"t.ini").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(ini.WriteIni());
    CloseHandle(holder);
    // Still without quotes, so these are the original bytes and not a rewritten copy.
    EXPECT_EQ(dir.ReadFile(L"t.ini"), "k=1\r\n");
    // No key is set again before this second attempt, so the failed write must have kept the
    // change in memory.
    EXPECT_TRUE(ini.WriteIni());
    EXPECT_EQ(dir.ReadFile(L"t.ini"), "k=\"2\"\r\n");
}

TEST(Ini, ClearAndSetPathWriteAnotherFile)
{
    TempDir dir;
    ASSERT_TRUE(dir.WriteFile(L"old.ini", "[s]\r\nk=1\r\n"));
    TInifile ini;
    ini.Init((dir / L"old.ini").c_str());
    // Clear empties the object in memory and selects the root again. The old file on disk is not
    // changed, as the last check shows.
    ini.Clear();
    EXPECT_EQ(ini.SectionCount(), 1);
    ASSERT_TRUE(ini.CurrentSection() && ini.CurrentSection()->IsRoot());
    ini.SetSection("main");
    ini.SetInt("ini_version", 2);
    // Must come before WriteIni, which writes to the path set at that moment; otherwise old.ini
    // would be overwritten.
    ASSERT_TRUE(ini.SetPath((dir / L"new.ini").c_str()));
    ASSERT_TRUE(ini.WriteIni());
    EXPECT_EQ(dir.ReadFile(L"new.ini"), "[main]\r\nini_version=\"2\"\r\n");
    EXPECT_EQ(dir.ReadFile(L"old.ini"), "[s]\r\nk=1\r\n");
}

namespace {
// The child inherits both variables. The presence of this one tells the test body that it is
// running as the second process.
const wchar_t childPathVariable[] = L"TX_INI_TEST_PATH";
const wchar_t childEventVariable[] = L"TX_INI_TEST_EVENT";

// The second process: says it is about to load, loads (waiting for the
// parent's lock) and reports through its exit code what it read.
void RunAsSecondProcess()
{
    wchar_t path[MAX_PATH];
    wchar_t eventName[MAX_PATH];
    GetEnvironmentVariableW(childPathVariable, path, MAX_PATH);
    GetEnvironmentVariableW(childEventVariable, eventName, MAX_PATH);
    // EVENT_MODIFY_STATE is the access right SetEvent needs.
    HANDLE started = OpenEventW(EVENT_MODIFY_STATE, FALSE, eventName);
    // Signalled before Init, because Init blocks on the parent's lock. After it, the parent would
    // wait for a signal that cannot come while it holds that lock.
    if (started)
        SetEvent(started);
    TInifile ini;
    ini.Init(path);
    char value[16];
    ini.GetStr("k", value, sizeof(value), "");
    // Leaves at once, so the child never goes on into the parent's part of the test. A missing key
    // reads as "" and gives 1, the same as the old text.
    ExitProcess(strcmp(value, "after") == 0 ? 0 : 1);
}
} // namespace

TEST(IniMutex, SecondProcessWaitsForTheLock)
{
    wchar_t probe[4];
    // The small probe is enough: if the value is longer, the call returns the size it needs, which
    // is not zero. Zero comes back when the variable is not set.
    if (GetEnvironmentVariableW(childPathVariable, probe, 4))
        RunAsSecondProcess();

    TempDir dir;
    ASSERT_TRUE(dir.WriteFile(L"shared.ini", "k=before\r\n"));
    wchar_t fullPath[MAX_PATH];
    // The mutex name depends on a hash of the path text, so both processes must use the same
    // spelling of the path to meet at one mutex.
    GetFullPathNameW((dir / L"shared.ini").c_str(), MAX_PATH, fullPath, nullptr);
    TInifile ini;
    ini.Init(fullPath);
    // Taken before the child is started, so the child cannot load the old text first.
    ASSERT_TRUE(ini.Lock());

    wchar_t mutexName[MAX_PATH];
    // The hash covers the bytes of the wide characters without the terminating zero. Counting
    // characters instead of bytes would give another name.
    swprintf(mutexName, MAX_PATH, L"shared.ini_%x",
             HashBytes32(fullPath, wcslen(fullPath) * sizeof(wchar_t)));
    // OpenMutexW never creates a mutex, so a handle proves that one with exactly this name exists.
    HANDLE byName = OpenMutexW(SYNCHRONIZE, FALSE, mutexName);
    EXPECT_NE(byName, nullptr) << "the mutex carries the file name and the path's hash";
    if (byName)
        CloseHandle(byName);

    wchar_t eventName[64];
    // The process id keeps test runs that overlap from signalling each other's event.
    swprintf(eventName, 64, L"TarvonexIniTest_%lu", GetCurrentProcessId());
    // Created before the child starts, as the child only opens it by name. Manual reset keeps it
    // signalled even if the child gets there before the parent waits.
    HANDLE started = CreateEventW(nullptr, TRUE, FALSE, eventName);
    SetEnvironmentVariableW(childPathVariable, fullPath);
    SetEnvironmentVariableW(childEventVariable, eventName);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    // CreateProcessW may write into the command line, so it has to be a writable array and not a
    // literal.
    wchar_t commandLine[2 * MAX_PATH];
    // The quotes keep a path with blanks in one piece, and the filter makes the child run this
    // test alone.
    swprintf(commandLine, 2 * MAX_PATH,
             L"\"%ls\" --gtest_filter=IniMutex.SecondProcessWaitsForTheLock", self);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child = {};
    BOOL spawned = CreateProcessW(self, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                  &startup, &child);
    // Removed as soon as the child has its copy. If they stayed, a repeated run in this process
    // would take itself for the second process.
    SetEnvironmentVariableW(childPathVariable, nullptr);
    SetEnvironmentVariableW(childEventVariable, nullptr);
    ASSERT_TRUE(spawned);

    // Once the child has said it is loading, give it time to reach the mutex;
    // it must still be waiting there, and must then read what was written
    // while the lock was held.
    EXPECT_EQ(WaitForSingleObject(started, 60000), WAIT_OBJECT_0);
    // Here the timeout is the success. A child that did not wait would load "before" and exit with
    // 1 within this half second.
    EXPECT_EQ(WaitForSingleObject(child.hProcess, 500), (DWORD)WAIT_TIMEOUT)
        << "the second process loaded while the first held the lock";
    // Changed and written before Unlock, so "after" is already on disk when the child gets the
    // mutex.
    ini.SetStr("k", "after");
    EXPECT_TRUE(ini.WriteIni());
    ini.Unlock();

    EXPECT_EQ(WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
    // Neither of the child's own exit codes, so a failed query is not taken for a result.
    DWORD exitCode = 99;
    GetExitCodeProcess(child.hProcess, &exitCode);
    EXPECT_EQ(exitCode, 0u) << "the second process did not read the text saved under the lock";
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    CloseHandle(started);
}
