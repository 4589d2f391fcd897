// Real crashes: this test executable is started again as a child that installs
// the handler and faults on purpose; the parent reads the exception log, the
// dump and what the child's prompt hooks were shown.
#include "crash/CrashHandler.h"
#include "crash/CrashReport.h"

#include "foundation/Text.h"
#include "foundation/VBuf.h"
#include "support/MinidumpRanges.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A crash ends its process, so the scenarios run in a child whose orders travel in an environment
// variable. The child installs prompt hooks and then the handler, faults, and leaves a record file
// of what the hooks were shown. Its exit code is the exception code, or one of the codes 70 to 72
// if it did not get that far. The parent starts it through RunChild and then compares the log, the
// dump and the record.
const wchar_t childVariable[] = L"TX_CRASH_CHILD";
const wchar_t childTitle[] = L"Tarvonex(64bit) ver3.80 (검사)";
const wchar_t childFormat[] = L"An exception occured.\r\nThe exception info saved to \r\n %s\r\n "
                              L"%s.\r\n\r\nThe saved folder will be opened, if 'OK' is pushed.";
constexpr DWORD accessViolation = 0xC0000005;
constexpr DWORD breakpoint = 0x80000003;
// 1 GiB, the reserved size of the buffer that the dump must leave out.
constexpr uint64_t bigLimit = 0x40000000;
// Exit codes of a child whose own checks failed before it could crash.
constexpr DWORD childInstallFailed = 70;
constexpr DWORD childExclusionWrong = 71;
constexpr DWORD childSurvived = 72;

// ---- child side ----

struct ChildOrders {
    std::wstring scenario, log, dump, record;
    int answer;
};
// Global because the hooks are plain functions that receive no context of their own.
ChildOrders orders;
DWORD faultingThread;

std::string Utf8(const std::wstring &text)
{
    char buffer[4096];
    Utf16ToUtf8(text.c_str(), buffer, sizeof(buffer));
    return buffer;
}

// The file is opened and closed for each line, so what was recorded is kept even if the process
// ends right after.
void AppendRecord(const std::string &line)
{
    HANDLE file =
        CreateFileW(orders.record.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    DWORD written;
    std::string text = line + "\n";
    WriteFile(file, text.data(), (DWORD)text.size(), &written, nullptr);
    CloseHandle(file);
}

// Takes the place of the message box and gives the answer the parent ordered. Comparing thread ids
// shows whether the prompt came on another thread than the one that crashed.
int RecordAsk(const wchar_t *text, const wchar_t *caption)
{
    AppendRecord("caption=" + Utf8(caption));
    AppendRecord("text=" + Utf8(text));
    AppendRecord(GetCurrentThreadId() != faultingThread ? "thread=own" : "thread=faulting");
    return orders.answer;
}

bool RecordOpenFolder(const wchar_t *folder, const wchar_t *const names[], int count)
{
    std::string line = "open=" + Utf8(folder);
    for (int i = 0; i < count; i++) {
        line += '|';
        line += Utf8(names[i]);
    }
    AppendRecord(line);
    return true;
}

// Base and size must both match, so a buffer listed with a wrong length counts as missing. The
// list is static, so the function is not for two threads at once.
bool ListedForDump(const void *base, size_t size)
{
    static DumpPieces pieces;
    BeginDumpPieces(pieces);
    for (int i = 0; i < pieces.count; i++)
        if (pieces.ranges[i].base == (ULONG_PTR)base && pieces.ranges[i].size == size)
            return true;
    return false;
}

// A marked buffer enters the list while reserved and leaves it when released.
bool ExclusionFollowsBuffers(VBuf &kept)
{
    VBuf released;
    released.SetExcludeFromDump(true);
    // The listed size is the reserved limit plus 0x1000, here 0x100000 + 0x1000 = 0x101000.
    if (!released.Reserve(0x10000, 0x100000) || !ListedForDump(released.Base(), 0x101000))
        return false;
    // Noted before Release, since the check afterwards needs the old address.
    void *releasedBase = released.Base();
    released.Release();
    if (ListedForDump(releasedBase, 0x101000))
        return false;
    kept.SetExcludeFromDump(true);
    if (!kept.Reserve(0x100000, bigLimit))
        return false;
    // Gives the excluded buffer real contents, so that the dump has something to leave out.
    memset(kept.Base(), 0xC5, 0x100000);
    char line[64];
    // The parent reads this address back as 16 hex digits, to search the log and to test the
    // dumped ranges.
    snprintf(line, sizeof(line), "big=%p", (void *)kept.Base());
    AppendRecord(line);
    return ListedForDump(kept.Base(), bigLimit + 0x1000);
}

// Wine leaves the first 64 KiB writable, so a null write does not fault
// there; a page that is reserved and never committed faults everywhere.
void WriteToUncommittedPage()
{
    // The volatile pointer keeps the compiler from working out the address and dropping the write.
    int *volatile target = (int *)VirtualAlloc(nullptr, 0x10000, MEM_RESERVE, PAGE_READWRITE);
    *target = 1;
}

void PassInvalidArgument()
{
    // The system's runtime calls the handler for this; Wine's returns EINVAL
    // without calling it, so the installed handler is then called as the
    // runtime would.
    char *volatile buffer = nullptr;
    // A null buffer with a non-zero size is an invalid argument to _itoa_s. Reading both through
    // volatile variables hides that from the compiler.
    volatile size_t size = 16;
    _itoa_s(1, buffer, size, 10);
    _invalid_parameter_handler handler = _get_invalid_parameter_handler();
    if (handler)
        handler(L"_itoa_s", L"_itoa_s", L"", 0, 0);
}

// ---- parent side ----

struct ChildResult {
    // Stays at this value when the child could not be started, which matches none of the expected
    // codes.
    DWORD exitCode = DWORD(-1);
    std::string record;
};

ChildResult RunChild(const TempDir &dir, const std::wstring &scenario, const std::wstring &log,
                     const std::wstring &dump, int answer)
{
    std::wstring record = dir / (scenario + L".record");
    // The child appends to this file, so a record left by an earlier run of the same scenario
    // would mix with the new one.
    DeleteFileW(record.c_str());
    // The order must match the one DISABLED_Run unpacks. The separator cannot occur in the paths,
    // since Windows file names do not allow it.
    std::wstring value =
        scenario + L"|" + log + L"|" + dump + L"|" + record + L"|" + std::to_wstring(answer);
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    // Catching has to be off in the test runner: it would otherwise catch the access violation
    // itself and the installed handler would not see it.
    std::wstring command = L"\"" + std::wstring(exe) +
                           L"\" --gtest_filter=CrashChild.DISABLED_Run"
                           L" --gtest_also_run_disabled_tests --gtest_catch_exceptions=0";
    SetEnvironmentVariableW(childVariable, value.c_str());
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    ChildResult result;
    BOOL started = CreateProcessW(exe, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                  &startup, &info);
    SetEnvironmentVariableW(childVariable, nullptr);
    if (!started)
        return result;
    CloseHandle(info.hThread);
    // A child that hangs is ended after two minutes with code 1, which no test here accepts.
    if (WaitForSingleObject(info.hProcess, 120000) != WAIT_OBJECT_0)
        TerminateProcess(info.hProcess, 1);
    GetExitCodeProcess(info.hProcess, &result.exitCode);
    CloseHandle(info.hProcess);
    HANDLE file = CreateFileW(record.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    char chunk[4096];
    DWORD got;
    // A successful read of 0 bytes marks the end of the file. If the child wrote no record, the
    // result stays empty.
    while (file != INVALID_HANDLE_VALUE && ReadFile(file, chunk, sizeof(chunk), &got, nullptr) &&
           got)
        result.record.append(chunk, got);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return result;
}

size_t CountOf(const std::string &text, const std::string &part)
{
    size_t count = 0;
    // Moving on by one character counts overlapping matches too: "aa" occurs twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

// The text after `label` up to the line end.
std::string ValueAfter(const std::string &text, const std::string &label, size_t from = 0)
{
    size_t at = text.find(label, from);
    if (at == std::string::npos)
        return "";
    at += label.size();
    // If no line end follows, the length becomes huge and substr cuts it to the rest of the text.
    return text.substr(at, text.find("\r\n", at) - at);
}

ULONG_PTR Hex(const std::string &text)
{
    return (ULONG_PTR)strtoull(text.c_str(), nullptr, 16);
}

// A text without the separator gives one part, and a separator at the end gives an empty last
// part. The counts checked by the callers rely on this.
std::vector<std::string> Split(const std::string &text, const std::string &separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos;
         start = at + separator.size())
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

} // namespace

TEST(CrashChild, DISABLED_Run)
{
    wchar_t value[4096];
    if (!GetEnvironmentVariableW(childVariable, value, 4096))
        GTEST_SKIP() << "runs only as the child of a crash test";
    std::vector<std::wstring> parts;
    std::wstring text = value;
    for (size_t start = 0;;) {
        size_t at = text.find(L'|', start);
        parts.push_back(text.substr(start, at == std::wstring::npos ? at : at - start));
        if (at == std::wstring::npos)
            break;
        start = at + 1;
    }
    ASSERT_EQ(parts.size(), 5u);
    orders = {parts[0], parts[1], parts[2], parts[3], _wtoi(parts[4].c_str())};
    // The faults happen on this thread, so the hooks can compare against it.
    faultingThread = GetCurrentThreadId();
    // Set before the handler is installed, so that no crash can bring up a real prompt and block
    // the unattended child.
    SetCrashPromptHooks({RecordAsk, RecordOpenFolder});
    if (!InstallCrashHandler(childTitle, childFormat, orders.log.c_str(), orders.dump.c_str()))
        ExitProcess(childInstallFailed);
    // Still reserved when the dump is written, as the exclusion can only be seen on a live buffer.
    static VBuf big;
    if (orders.scenario == L"fault") {
        if (!ExclusionFollowsBuffers(big))
            ExitProcess(childExclusionWrong);
        WriteToUncommittedPage();
    } else if (orders.scenario == L"invalid") {
        PassInvalidArgument();
    }
    // Reached only if the scenario did not end the process, and the parent's exit code check then
    // fails.
    ExitProcess(childSurvived);
}

TEST(CrashReport, AccessViolationLeavesLogDumpAndMessage)
{
    TempDir dir;
    std::wstring log = dir / L"tarvonex_exception.log";
    std::wstring dump = dir / L"tarvonex_exception.dmp";
    ChildResult first = RunChild(dir, L"fault", log, dump, IDOK);
    ASSERT_EQ(first.exitCode, accessViolation);
    std::string text = ReadWholeFile(log);

    // Heading, then the sections in their order.
    EXPECT_EQ(text.rfind("------ Tarvonex(64bit) ver3.80 (검사) -----\r\n Date        : ", 0), 0u);
    const char *sections[] = {" Start       : ",
                              " OS Infos    : ",
                              " Mod Addr    : ",
                              " Code/Adr/DC : C0000005 / ",
                              "------- pre stack info -----\r\n",
                              "------- stack info -----\r\n",
                              "---- reg point info ----\r\n",
                              "---- dump info ----\r\n size=",
                              "\r\n---- back trace info ----\r\n",
                              "------------------------\r\n\r\n"};
    size_t at = 0;
    for (const char *section : sections) {
        // The search goes on from the previous hit, so a section in the wrong place counts as
        // missing. A miss leaves the position alone, and the later sections are still checked.
        size_t found = text.find(section, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << section;
        if (found != std::string::npos)
            at = found;
    }
    // `at` is now the start of the closing line, so the rest being exactly that long means that
    // nothing follows it.
    EXPECT_EQ(text.size() - at, strlen("------------------------\r\n\r\n")) << "ends the report";
    EXPECT_EQ(Split(ValueAfter(text, " OS Infos    : "), "/").size(), 6u);

    // The exception address is the first frame of the back trace, inside this
    // program, at its offset from the module base.
    ULONG_PTR moduleBase = Hex(ValueAfter(text, " Mod Addr    : "));
    std::vector<std::string> codeLine = Split(ValueAfter(text, " Code/Adr/DC : "), " / ");
    ASSERT_EQ(codeLine.size(), 3u);
    ULONG_PTR address = Hex(codeLine[1]);
    std::string firstFrame = ValueAfter(text, "---- back trace info ----\r\n");
    std::vector<std::string> frame = Split(firstFrame, " : ");
    ASSERT_EQ(frame.size(), 3u) << firstFrame;
    EXPECT_EQ(frame[0], " 0: " + codeLine[1]);
    EXPECT_EQ(frame[1].size(), 8u) << "offset column";
    // For example, a base of 140000000 and an address of 140001234 in hex give the offset
    // 00001234.
    EXPECT_EQ(Hex(frame[1]), address - moduleBase);
    EXPECT_EQ(frame[2], "crash_tests.exe");

    // Registers holding 0 have no memory lines; the stack pointer always has.
    struct Row {
        const char *line;
        const char *labels[4];
    } rows[] = {{" AX/BX/CX/DX : ", {"Rax", "Rbx", "Rcx", "Rdx"}},
                {" SI/DI/BP/SP : ", {"Rsi", "Rdi", "Rbp", "Rsp"}},
                {" 08/09/10/11 : ", {"R8 ", "R9 ", "R10", "R11"}},
                {" 12/13/14/15 : ", {"R12", "R13", "R14", "R15"}}};
    // Cut down to its own section, so that a register name elsewhere in the report cannot match.
    std::string regPoints = text.substr(text.find("---- reg point info ----"));
    regPoints = regPoints.substr(0, regPoints.find("---- dump info ----"));
    for (const Row &row : rows) {
        std::vector<std::string> values = Split(ValueAfter(text, row.line), " / ");
        ASSERT_EQ(values.size(), 4u) << row.line;
        for (int i = 0; i < 4; i++) {
            // Registers that are not 0 are skipped because they may hold any number, not just an
            // address that can be read.
            if (Hex(values[i]) != 0)
                continue;
            EXPECT_EQ(regPoints.find(std::string("\r\n") + row.labels[i] + " "), std::string::npos)
                << row.labels[i] << " holds 0";
        }
    }
    EXPECT_NE(regPoints.find("\r\nRsp "), std::string::npos);
    EXPECT_NE(regPoints.find("\r\nRip "), std::string::npos);

    // The dump: a minidump of the written size, holding none of the excluded
    // buffer. dbghelp may be asked for pieces (nine for 1 GiB + 4 KiB) or, as
    // Wine's does, never offer the removal.
    std::string dumpData = ReadWholeFile(dump);
    // Checked first, since a shorter file would have no signature to compare.
    ASSERT_GE(dumpData.size(), 4u);
    EXPECT_EQ(dumpData.substr(0, 4), "MDMP");
    std::vector<std::string> sizeLine = Split(ValueAfter(text, " size="), " flags=");
    ASSERT_EQ(sizeLine.size(), 2u);
    EXPECT_EQ(strtoull(sizeLine[0].c_str(), nullptr, 10), dumpData.size());
    size_t pieceLines = CountOf(text, "MiniDumpCallback type=9 base=");
    if (pieceLines) {
        // Eight pieces of 128 MiB, 134217728 bytes each, make up 1 GiB, and the ninth holds the
        // remaining 4096 bytes.
        EXPECT_EQ(pieceLines, 9u);
        EXPECT_EQ(CountOf(text, " sz=134217728\n"), 8u);
        EXPECT_EQ(CountOf(text, " sz=4096\n"), 1u);
    }
    // The record's lines end in LF alone: the address is the 16 digits after "big=".
    std::string bigText = ValueAfter(first.record, "big=").substr(0, 16);
    ULONG_PTR bigBase = Hex(bigText);
    // With a base of 0 the overlap test below would look at the wrong addresses and prove nothing.
    ASSERT_NE(bigBase, 0u);
    if (pieceLines) {
        EXPECT_NE(text.find("MiniDumpCallback type=9 base=" + bigText), std::string::npos);
    }
    std::vector<DumpRange> ranges = DumpedMemory(dumpData);
    EXPECT_FALSE(ranges.empty()) << "the dump holds memory";
    // Two ranges overlap when each starts before the other ends. Ranges that merely touch the
    // buffer at either end are allowed.
    for (const DumpRange &range : ranges)
        EXPECT_FALSE(range.base < bigBase + bigLimit + 0x1000 && bigBase < range.base + range.size)
            << "dumped range " << std::hex << range.base << " lies in the excluded buffer";

    // The message came on a thread of its own, with the title and both paths;
    // OK opened the folder with both files selected.
    wchar_t expected[4096];
    FillCrashMessage(expected, 4096, childFormat, log.c_str(), dump.c_str());
    std::string expectedRecord = "big=" + bigText + "\ncaption=" + Utf8(childTitle) +
                                 "\ntext=" + Utf8(expected) +
                                 "\nthread=own\nopen=" + Utf8(dir.Path()) +
                                 "|tarvonex_exception.log|tarvonex_exception.dmp\n";
    // Comparing the whole record also fixes the order of the hook calls and shows that nothing
    // else was recorded.
    EXPECT_EQ(first.record, expectedRecord);

    // A second crash appends a second report; Cancel opens nothing.
    ChildResult second = RunChild(dir, L"fault", log, dump, IDCANCEL);
    ASSERT_EQ(second.exitCode, accessViolation);
    std::string both = ReadWholeFile(log);
    // The first report must still stand unchanged at the start of the log.
    EXPECT_EQ(both.substr(0, text.size()), text);
    EXPECT_EQ(CountOf(both, "------ Tarvonex(64bit) ver3.80 (검사) -----\r\n"), 2u);
    EXPECT_EQ(CountOf(both, "\r\n------------------------\r\n\r\n"), 2u);
    EXPECT_EQ(second.record.find("open="), std::string::npos);
    EXPECT_NE(second.record.find("thread=own"), std::string::npos);
}

TEST(CrashReport, InvalidArgumentReportsABreakpointBesideTheProgram)
{
    TempDir dir;
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring log = exe;
    // The extension gives way to the suffix: "crash_tests.exe" leads to
    // "crash_tests_exception.log" in the same folder.
    log = log.substr(0, log.rfind(L'.')) + L"_exception.log";
    // A report left by an earlier run would satisfy the searches below even if this child wrote
    // nothing.
    DeleteFileW(log.c_str());
    ChildResult result = RunChild(dir, L"invalid", L"", L"", IDCANCEL);
    std::string text = ReadWholeFile(log);
    // Removed before the first assertion, so that a failing test leaves no log beside the program.
    DeleteFileW(log.c_str());
    ASSERT_EQ(result.exitCode, breakpoint);
    EXPECT_NE(text.find(" Code/Adr/DC : 80000003 / "), std::string::npos) << text.substr(0, 600);
    EXPECT_EQ(text.find("---- dump info ----"), std::string::npos) << "no dump path, no dump";
    EXPECT_NE(text.find("---- back trace info ----\r\n 0: "), std::string::npos);
    EXPECT_NE(result.record.find("text=An exception occured.\r\nThe exception info saved to \r\n " +
                                 Utf8(log) + "\r\n .\r\n"),
              std::string::npos)
        << result.record;
}
