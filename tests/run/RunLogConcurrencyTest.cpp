// Two processes appending to one run log at the same moment: every block must
// arrive whole, one after the other. The test executable runs itself twice as
// the writers, with its orders in an environment variable.
#include <gtest/gtest.h>

#include "RunLogSupport.h"
#include "support/TempDir.h"

#include <map>
#include <vector>

namespace {

// CreateProcessW gives the child a copy of the parent's environment, so StartWriter sets this just
// before the call and clears it right after.
const wchar_t writerOrdersVariable[] = L"TX_RUNLOG_WRITER";
constexpr int blocksPerWriter = 200;
// Large blocks, written in several pieces each, give the two writers every
// chance to interleave if the lock did not keep them apart.
constexpr int errorLinesPerBlock = 200;

struct BlockTexts {
    std::wstring header;
    std::wstring errorText;
};

BlockTexts TextsOf(const std::wstring &tag, int index)
{
    BlockTexts texts;
    std::wstring id = tag + L" " + std::to_wstring(index);
    texts.header = L"<소스>    " + id + L"\r\n";
    for (int line = 0; line < errorLinesPerBlock; line++)
        texts.errorText += L"WriteFile(5) " + id + L" line " + std::to_wstring(line) + L"\r\n";
    return texts;
}

// The error text is handed over as a pointer and a length, so the caller keeps texts alive until
// the block is written.
RunResults ResultsOf(const BlockTexts &texts)
{
    RunResults results;
    results.errorText = texts.errorText.c_str();
    results.errorTextLen = texts.errorText.size();
    results.errorPaneUsed = true;
    // With no failed file or folder the block would gain a " 오류 없음" line, which ExpectedBlock does
    // not have.
    results.errFiles = 1;
    results.statusText = L"status";
    results.errorCountText = L"count";
    return results;
}

// Must match what TextsOf and ResultsOf feed to WriteRunLog, in UTF-8 because the writers set
// context.utf8.
std::string ExpectedBlock(const std::wstring &tag, int index)
{
    BlockTexts texts = TextsOf(tag, index);
    return Utf8(BlockStart() + texts.header + LOG_LINE_SINGLE + L"\r\n" + texts.errorText +
                L"\r\nstatus\r\n\r\n결과 :   count\r\n\r\n");
}

// A bar cannot occur in a Windows file name, so the path needs no escaping. "p|A|go" gives three
// parts; the text after the last bar is added outside the loop, so an empty string still gives one
// empty part.
std::vector<std::wstring> SplitOrders(const std::wstring &orders)
{
    std::vector<std::wstring> parts;
    size_t start = 0;
    for (size_t bar; (bar = orders.find(L'|', start)) != std::wstring::npos; start = bar + 1)
        parts.push_back(orders.substr(start, bar - start));
    parts.push_back(orders.substr(start));
    return parts;
}

// Returns the process handle, which the caller must close, or null when the process did not start.
HANDLE StartWriter(const std::wstring &orders)
{
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    // The quotes keep a path with spaces in one piece. The DISABLED_ prefix keeps the writer out
    // of ordinary runs, so the filter alone would not run it.
    std::wstring command = L"\"" + std::wstring(exe) +
                           L"\" --gtest_filter=RunLogWriter.DISABLED_AppendBlocks"
                           L" --gtest_also_run_disabled_tests";
    SetEnvironmentVariableW(writerOrdersVariable, orders.c_str());
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    // CreateProcessW may write into its command line, hence the modifiable buffer from data().
    BOOL started = CreateProcessW(exe, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                  &startup, &info);
    SetEnvironmentVariableW(writerOrdersVariable, nullptr);
    if (!started)
        return nullptr;
    CloseHandle(info.hThread);
    return info.hProcess;
}

} // namespace

// Orders: log path | tag | name of the event that starts both writers.
TEST(RunLogWriter, DISABLED_AppendBlocks)
{
    wchar_t orders[2048];
    // Zero means the variable is not set, so running this test by hand without orders fails here.
    ASSERT_TRUE(GetEnvironmentVariableW(writerOrdersVariable, orders, 2048));
    std::vector<std::wstring> parts = SplitOrders(orders);
    ASSERT_EQ(parts.size(), 3u);
    // The event can be opened by name because the parent creates it before starting the writers
    // and holds it until they have ended.
    HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, parts[2].c_str());
    ASSERT_NE(go, nullptr);
    // The limit keeps a writer from hanging for good if the parent dies before setting the event.
    WaitForSingleObject(go, 60000);
    CloseHandle(go);

    RunLog log;
    for (int index = 0; index < blocksPerWriter; index++) {
        BlockTexts texts = TextsOf(parts[1], index);
        LogContext context;
        context.runLogPath = parts[0].c_str();
        context.utf8 = true;
        context.runStart = FixedRunStart();
        context.logHeader = texts.header.c_str();
        ASSERT_TRUE(log.WriteRunLog(context, ResultsOf(texts))) << "block " << index;
    }
}

TEST(RunLogConcurrency, TwoProcessesWriteWholeBlocksInTurn)
{
    TempDir dir;
    std::wstring path = dir / L"Tarvonex.log";
    // The process id keeps two test runs on one machine from sharing an event.
    std::wstring goName = L"TxTestRunLogGo_" + std::to_wstring(GetCurrentProcessId());
    // Manual reset: one SetEvent releases both writers, and one that reaches its wait late still
    // finds the event set.
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, goName.c_str());
    ASSERT_NE(go, nullptr);
    const wchar_t *tags[] = {L"A", L"B"};
    HANDLE writers[2];
    for (int i = 0; i < 2; i++) {
        writers[i] = StartWriter(path + L"|" + tags[i] + L"|" + goName);
        ASSERT_NE(writers[i], nullptr) << "writer " << i;
    }
    SetEvent(go);
    DWORD waited = WaitForMultipleObjects(2, writers, TRUE, 120000);
    for (HANDLE writer : writers) {
        // Starts as a failure, so a query that does not work cannot pass for a clean exit.
        DWORD code = 1;
        GetExitCodeProcess(writer, &code);
        EXPECT_EQ(code, 0u);
        if (waited == WAIT_TIMEOUT)
            TerminateProcess(writer, 1);
        CloseHandle(writer);
    }
    CloseHandle(go);
    // Checked only after the handles are closed, because a failed ASSERT leaves the test at once.
    ASSERT_NE(waited, WAIT_TIMEOUT);

    std::string log = ReadWholeFile(path);
    // The index each writer's next block must carry; a lost, repeated or reordered block breaks
    // the comparison below.
    std::map<std::wstring, int> nextIndex = {{L"A", 0}, {L"B", 0}};
    bool bothInterleavedInTime = false;
    std::wstring previousTag;
    size_t offset = 0;
    int blocks = 0;
    while (offset < log.size()) {
        // A block names its writer right after the header's label.
        size_t tagAt = log.find("<\xEC\x86\x8C\xEC\x8A\xA4>    ", offset);
        ASSERT_NE(tagAt, std::string::npos) << "block " << blocks << " has no header";
        // The label takes 12 bytes in UTF-8: two brackets, two Hangul syllables of three bytes and
        // four spaces. The one-letter tag follows.
        std::wstring tag(1, wchar_t(log[tagAt + 12]));
        ASSERT_TRUE(nextIndex.count(tag)) << "block " << blocks << " names no writer";
        std::string expected = ExpectedBlock(tag, nextIndex[tag]);
        // Compared at offset, not at the header found, so stray bytes between two blocks fail as
        // well.
        ASSERT_EQ(log.compare(offset, expected.size(), expected), 0)
            << "block " << blocks << " (writer " << char(tag[0]) << ", its block " << nextIndex[tag]
            << ") is not whole";
        if (!previousTag.empty() && previousTag != tag)
            bothInterleavedInTime = true;
        previousTag = tag;
        nextIndex[tag]++;
        offset += expected.size();
        blocks++;
    }
    // The loop accepts a log that is empty or ends early at a block boundary; only these counts
    // notice the missing blocks.
    EXPECT_EQ(nextIndex[L"A"], blocksPerWriter);
    EXPECT_EQ(nextIndex[L"B"], blocksPerWriter);
    // Not a requirement, but without it the test proved little.
    if (!bothInterleavedInTime)
        std::printf("note: the writers did not alternate in this run\n");
}
