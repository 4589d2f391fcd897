// Run-log blocks, the log header, encodings, the parent console and the file
// log's names, framing and hand-over to "Open LastFileLog".
#include <gtest/gtest.h>

#include "RunLogSupport.h"
#include "engine/CopyInfo.h"
#include "foundation/VBuf.h"
#include "support/TempDir.h"

#include <cwchar>

namespace {

// Header, file log path and post-process action keep their LogContext defaults; a test that needs
// them sets them on the returned copy.
LogContext ContextFor(const std::wstring &runLogPath)
{
    LogContext context;
    context.runLogPath = runLogPath.c_str();
    context.utf8 = true;
    context.runStart = FixedRunStart();
    return context;
}

// The two texts are printed as given and not worked out from errFiles and errDirs. A test can
// therefore raise a count to drop the " 오류 없음" line and still expect "0/ 0" in the result line.
RunResults CleanResults()
{
    RunResults results;
    results.statusText = L"전체 파일  = 3 (1)";
    results.errorCountText = L"(오류 파일: 0/ 오류 폴더: 0)";
    return results;
}

} // namespace

TEST(LogSeparators, AreFortyNineCharactersOfOneKind)
{
    struct Row {
        const char *name;
        const wchar_t *line;
        wchar_t character;
    } rows[] = {{"double", LOG_LINE_DOUBLE, L'='}, {"single", LOG_LINE_SINGLE, L'-'}};
    for (const Row &row : rows) {
        EXPECT_EQ(wcslen(row.line), 49u) << row.name;
        // wcsspn counts the leading characters that belong to the set, so 49 here together with
        // the length of 49 means no other character occurs in the line.
        EXPECT_EQ(wcsspn(row.line, std::wstring(1, row.character).c_str()), 49u) << row.name;
    }
}

// The rows fix which lines may be left out: a null or an empty filter gives no line, and neither
// does a null or empty job name. Without options the command stands alone, with no "선택" bracket
// after it.
TEST(LogHeader, ListsWhatTheRunDoes)
{
    struct Row {
        const char *name;
        // In the copy row VERIFY_ON, FLAG_WITH_ACL and FLAG_WITH_ALTSTREAM become "검증   ACL
        // AltStream", while HASH_MD5 leaves no trace. A delete names only its wipe option: the ACL
        // flag and the destination passed in the wipe row must not show up.
        LogHeaderInput input;
        const wchar_t *expected;
    } rows[] = {
        {"plain copy",
         {L"C:\\a; C:\\b", L"D:\\dst", nullptr, L"", L"Diff (Size/Date)", MODE_COPY, 0, 0, false,
          L""},
         L"<소스>    C:\\a; C:\\b\r\n<대상>    D:\\dst\r\n<명령>    Diff (Size/Date)\r\n"},
        {"filters, options and job",
         {L"C:\\a", L"D:\\dst", L"*.txt", L"*.tmp", L"Copy (Overwrite)", MODE_COPY,
          FLAG_WITH_ACL | FLAG_WITH_ALTSTREAM, VERIFY_ON | HASH_MD5, false, L"nightly"},
         L"<소스>    C:\\a\r\n<대상>    D:\\dst\r\n<포함>    *.txt\r\n<제외>    *.tmp\r\n"
         L"<명령>    Copy (Overwrite) (선택 검증   ACL AltStream)\r\n<JobName> nightly\r\n"},
        {"delete with wipe has no destination",
         {L"C:\\a", L"D:\\ignored", nullptr, nullptr, L"Delete all", MODE_DELETE,
          FLAG_OVERWRITE_DEL | FLAG_WITH_ACL, 0, false, nullptr},
         L"<소스>    C:\\a\r\n<명령>    Delete all (선택 덮어쓰기 )\r\n"},
        {"delete with the multi-pass wipe",
         {L"C:\\a", nullptr, nullptr, nullptr, L"Delete all", MODE_DELETE, FLAG_NSA_DEL, 0, false,
          nullptr},
         L"<소스>    C:\\a\r\n<명령>    Delete all (선택 NSA)\r\n"},
        {"listing with Shift",
         {L"C:\\a", L"D:\\dst", nullptr, nullptr, L"Diff (Newer)", MODE_COPY, FLAG_LISTING, 0, true,
          nullptr},
         L"<소스>    C:\\a\r\n<대상>    D:\\dst\r\n<명령>    Diff (Newer)  (목록 만)    \r\n"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(BuildLogHeader(row.input), row.expected) << row.name;
}

TEST(RunLogBlocks, EndOfRunBlockFollowsTheRun)
{
    struct Row {
        const char *name;
        // Null leaves out the whole header part, including the dashed line that closes it, as the
        // last row shows with its empty middle.
        const wchar_t *logHeader;
        const wchar_t *fileLogPath;
        // With -1 no action line is written; 2 together with the title gives "<PostPrc> Shutdown".
        int action;
        bool errorPane;
        int errFiles, errDirs;
        const wchar_t *expectedMiddle; // between the block start and the results
        // Needs both counts at zero: the last row has no failed file but one failed folder, and so
        // no such line.
        bool noErrorsLine;
    } rows[] = {
        {"clean run with header and file log", L"<소스>    C:\\a\r\n", L"C:\\logs\\x.log", -1,
         false, 0, 0,
         L"<소스>    C:\\a\r\n파일 로그 C:\\logs\\x.log\r\n"
         L"-------------------------------------------------\r\n",
         true},
        {"errors with a post-process action", L"<소스>    C:\\a\r\n", nullptr, 2, true, 1, 0,
         L"<소스>    C:\\a\r\n<PostPrc> Shutdown\r\n"
         L"-------------------------------------------------\r\n"
         L"ReadFile(5) : C:\\a\\f\r\n",
         false},
        {"one failed directory and nothing in the pane", nullptr, nullptr, 0, false, 0, 1, L"",
         false},
    };
    for (const Row &row : rows) {
        TempDir dir;
        std::wstring path = dir / L"Tarvonex.log";
        LogContext context = ContextFor(path);
        context.logHeader = row.logHeader;
        context.fileLogPath = row.fileLogPath;
        context.selectedAction = row.action;
        context.actionTitle = L"Shutdown";
        RunResults results = CleanResults();
        // Filled in for every row on purpose. Only errorPaneUsed decides whether the text reaches
        // the block, so the first row would fail if the length alone were looked at.
        std::wstring errorText = L"ReadFile(5) : C:\\a\\f\r\n";
        results.errorText = errorText.c_str();
        results.errorTextLen = errorText.size();
        results.errorPaneUsed = row.errorPane;
        results.errFiles = row.errFiles;
        results.errDirs = row.errDirs;

        RunLog log;
        ASSERT_TRUE(log.WriteRunLog(context, results)) << row.name;
        std::wstring expected = BlockStart() + row.expectedMiddle +
                                (row.noErrorsLine ? L" 오류 없음\r\n" : L"") +
                                L"\r\n전체 파일  = 3 (1)\r\n\r\n결과 :   (오류 파일: 0/ 오류 "
                                L"폴더: 0)\r\n\r\n";
        // The whole file is compared, which works because every row has a folder of its own and
        // thus starts without a log.
        EXPECT_EQ(ReadWholeFile(path), Utf8(expected)) << row.name;
    }
}

TEST(RunLogBlocks, BlocksAppendAndOtherWritersKeepTheirBytes)
{
    TempDir dir;
    std::wstring path = dir / L"Tarvonex.log";
    // Stands for what another program left in the log; the first block must start right behind it,
    // with nothing rewritten or put in between.
    ASSERT_TRUE(dir.WriteFile(L"Tarvonex.log", "older\r\n"));
    RunLog log;
    LogContext context = ContextFor(path);
    ASSERT_TRUE(log.WriteRunLog(context, CleanResults()));
    ASSERT_TRUE(log.WriteRunLog(context, CleanResults()));
    std::string block = Utf8(BlockStart() + L" 오류 없음\r\n\r\n전체 파일  = 3 (1)\r\n\r\n결과 :   "
                                            L"(오류 파일: 0/ 오류 폴더: 0)\r\n\r\n");
    EXPECT_EQ(ReadWholeFile(path), "older\r\n" + block + block);
}

// The last argument tells whether the error text was already shown. If so the block holds only its
// start and the closing "초기화 오류" line; otherwise the text comes between them.
TEST(RunLogBlocks, InitErrorBlockAddsTheEngineTextOnlyOnce)
{
    struct Row {
        const char *name;
        bool shown;
        const wchar_t *expectedMiddle;
    } rows[] = {
        {"not shown yet", false, L"Can't open dst : D:\\x\r\n"},
        {"already shown", true, L""},
    };
    for (const Row &row : rows) {
        TempDir dir;
        std::wstring path = dir / L"Tarvonex.log";
        std::wstring errorText = L"Can't open dst : D:\\x\r\n";
        RunLog log;
        ASSERT_TRUE(
            log.LogInitError(ContextFor(path), errorText.c_str(), errorText.size(), row.shown))
            << row.name;
        EXPECT_EQ(ReadWholeFile(path),
                  Utf8(BlockStart() + row.expectedMiddle + L"초기화 오류     \r\n\r\n"))
            << row.name;
    }
}

TEST(RunLogBlocks, MessageGoesToTheLogAndTheConsole)
{
    TempDir dir;
    std::wstring path = dir / L"Tarvonex.log";
    std::wstring consolePath = dir / L"stderr.txt";
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE capture = CreateFileW(consolePath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                 CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(capture, INVALID_HANDLE_VALUE);
    // The handle is process-wide, so it is put back before the first check on the result. An
    // ASSERT failing earlier would leave later tests writing to a closed handle.
    HANDLE savedStdErr = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_ERROR_HANDLE, capture);

    RunLog log;
    // The result is only stored here and asserted after the restore. The temporary message string
    // lives until the full call has ended, so its c_str() stays valid throughout.
    bool written = log.LogMessage(
        ContextFor(path),
        NoWindowMessage(L"Illegal Command", L"/bogus is not recognized.\r\n").c_str());
    SetStdHandle(STD_ERROR_HANDLE, savedStdErr);
    CloseHandle(capture);

    ASSERT_TRUE(written);
    // The text brings one line break of its own and two more are added, which makes the three at
    // the end.
    EXPECT_EQ(ReadWholeFile(path),
              Utf8(BlockStart()) + "Illegal Command: /bogus is not recognized.\r\n\r\n\r\n");
    // The console copy starts with the program name instead of the block start, but carries the
    // same message and line breaks.
    EXPECT_EQ(ReadWholeFile(consolePath),
              "Tarvonex: Illegal Command: /bogus is not recognized.\r\n\r\n\r\n");
}

// Caption and text are joined by ": " only when there is a caption; null and empty count alike.
// The result is UTF-8, so the two Hangul syllables of the last row come out as three bytes each.
TEST(RunLogBlocks, NoWindowMessageJoinsCaptionAndText)
{
    struct Row {
        const wchar_t *caption;
        const wchar_t *text;
        const char *expected;
    } rows[] = {
        {L"Option error", L"Can't open: x.txt", "Option error: Can't open: x.txt"},
        {L"", L"Too long arguments", "Too long arguments"},
        {nullptr, L"\uc624\ub958", "\xEC\x98\xA4\xEB\xA5\x98"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(NoWindowMessage(row.caption, row.text), row.expected) << row.expected;
}

TEST(RunLogBlocks, EncodingHoldsForLabelsAndValues)
{
    // A value in the code page's own script, and the label "결과", which the
    // Western code page cannot show.
    struct CodePageRow {
        // The ANSI bytes depend on the machine. In 1252 each of the label's two syllables turns
        // into one question mark; in 949 each becomes two bytes.
        UINT codePage;
        const wchar_t *value;
        const char *valueBytes;
        const char *labelBytes;
    } codePages[] = {{1252, L"caf\u00e9", "caf\xE9", "??"},
                     {949, L"\uac00", "\xB0\xA1", "\xB0\xE1\xB0\xFA"}};
    const CodePageRow *ansi = nullptr;
    for (const CodePageRow &row : codePages)
        if (row.codePage == GetACP())
            ansi = &row;
    // A machine with another code page fails here instead of skipping the ANSI row, and needs a
    // row of its own in the table above.
    ASSERT_NE(ansi, nullptr) << "no expectation for code page " << GetACP();

    struct Row {
        const char *name;
        bool utf8;
        const wchar_t *value;
        std::string valueBytes;
        std::string labelBytes;
    } rows[] = {
        {"UTF-8", true, L"caf\u00e9", "caf\xC3\xA9", "\xEA\xB2\xB0\xEA\xB3\xBC"},
        {"ANSI code page", false, ansi->value, ansi->valueBytes, ansi->labelBytes},
    };
    for (const Row &row : rows) {
        TempDir dir;
        std::wstring path = dir / L"Tarvonex.log";
        LogContext context = ContextFor(path);
        context.utf8 = row.utf8;
        std::wstring header = std::wstring(row.value) + L"\r\n";
        context.logHeader = header.c_str();
        RunResults results = CleanResults();
        // Keeps the " 오류 없음" line out, which would otherwise stand between the dashes and the
        // status and break the tail built below.
        results.errFiles = 1;
        results.statusText = row.value;
        results.errorCountText = L"x";
        RunLog log;
        ASSERT_TRUE(log.WriteRunLog(context, results)) << row.name;
        std::string bytes = ReadWholeFile(path);
        // Value, line break and 49 dashes: the end of the header part as it must look in the
        // encoding under test.
        std::string headerEnd = row.valueBytes + "\r\n" + std::string(49, '-') + "\r\n";
        // Only the end of the block is compared. The block start has Korean words as well, whose
        // bytes would need a further column for each code page. The value appears twice, once
        // through the header and once through the status.
        std::string tail =
            headerEnd + "\r\n" + row.valueBytes + "\r\n\r\n" + row.labelBytes + " :   x\r\n\r\n";
        // Guards the subtraction in the next check: with a shorter file the unsigned result would
        // wrap around and substr would throw.
        ASSERT_GE(bytes.size(), tail.size()) << row.name;
        EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail) << row.name;
        EXPECT_NE(bytes.substr(0, 3), "\xEF\xBB\xBF") << row.name << ": no byte-order mark";
    }
}

TEST(RunLogBlocks, UnopenableLogIsSkippedAndTheLockGivenBack)
{
    TempDir dir;
    // Two folder levels are missing, and writing the run log must not create them.
    std::wstring path = dir / L"missing\\folder\\Tarvonex.log";
    const wchar_t *mutexName = L"TxTestRunLogMutexRelease";
    // A mutex name of the test's own lets it open the same lock from outside and keeps it apart
    // from logs under other names.
    RunLog log(mutexName);
    EXPECT_FALSE(log.WriteRunLog(ContextFor(path), CleanResults()));
    // A mutex can be taken again by the thread that owns it, so this second call would not hang
    // even if the first had kept the lock.
    EXPECT_FALSE(log.LogMessage(ContextFor(path), "text"));
    EXPECT_FALSE(FileExists(path));

    // Another thread must get the lock at once; an owner thread would not
    // see it as taken, so the check runs on a thread of its own.
    HANDLE other = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, mutexName);
    ASSERT_NE(other, nullptr);
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void *mutex) -> DWORD {
            // With a zero timeout the wait only asks: WAIT_OBJECT_0 if the mutex is free,
            // WAIT_TIMEOUT if the test's thread still owns it.
            DWORD wait = WaitForSingleObject(static_cast<HANDLE>(mutex), 0);
            // A mutex that was obtained has to be released before the thread ends, or it would
            // count as abandoned.
            if (wait == WAIT_OBJECT_0)
                ReleaseMutex(static_cast<HANDLE>(mutex));
            return wait;
        },
        other, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, 10000);
    // Starts at a value other than WAIT_OBJECT_0, which is 0, so a failed query cannot pass. A
    // thread still running would report STILL_ACTIVE and fail too.
    DWORD result = 1;
    GetExitCodeThread(thread, &result);
    CloseHandle(thread);
    CloseHandle(other);
    EXPECT_EQ(result, WAIT_OBJECT_0);
}

// Two conditions work together: a mode other than FILELOG_NONE, and for a listing also Shift. The
// last row shows that Shift does not make up for a missing mode.
TEST(PerRunFileLog, DueForRunsAndShiftListingsOnly)
{
    struct Row {
        int fileLog;
        bool listing, withShift, expected;
    } rows[] = {
        {FILELOG_NONE, false, false, false},   {FILELOG_GENERATED, false, false, true},
        {FILELOG_NAMED, false, false, true},   {FILELOG_GENERATED, true, false, false},
        {FILELOG_GENERATED, true, true, true}, {FILELOG_NONE, true, true, false},
    };
    for (const Row &row : rows)
        EXPECT_EQ(FileLogDue(row.fileLog, row.listing, row.withShift), row.expected)
            << "fileLog " << row.fileLog << " listing " << row.listing << " shift "
            << row.withShift;
}

TEST(PerRunFileLog, ProgressDrainsBeyondHalfAMegabyte)
{
    VBuf listBuf(1 << 20, 4 << 20);
    struct Row {
        uint64_t used;
        bool expected;
    } rows[] = {{0, false}, {FILELOG_DRAIN_BYTES, false}, {FILELOG_DRAIN_BYTES + 2, true}};
    // Exactly at the limit nothing is due yet; 2 more bytes, one wchar_t, are the smallest step
    // beyond it. No text is put into the buffer, as the used count alone decides.
    for (const Row &row : rows) {
        listBuf.SetUsed(row.used);
        EXPECT_EQ(FileLogWantsDrain(listBuf), row.expected) << "used " << row.used;
    }
}

TEST(PerRunFileLog, MenuOpensNothingWithoutALastFileLog)
{
    // An empty path and a null one must both be turned down with false.
    EXPECT_FALSE(OpenLogInShell(L""));
    EXPECT_FALSE(OpenLogInShell(nullptr));
}

TEST(PerRunFileLog, GeneratedNamesCountUpWithinOneSecond)
{
    TempDir dir;
    // The folder used when no folder name is passed. The test does not create it, so OpenFileLog
    // has to.
    std::wstring folder = dir / L"로그";
    std::wstring lastPath;
    // The fixed run start gives all three runs the same time stamp, and each has a fresh RunLog.
    // Only the files already on disk can move the counter, from "20240305-070809-0.log" to "-1"
    // and "-2".
    for (int run = 0; run < 3; run++) {
        RunLog log;
        wchar_t fileLogPath[RUN_OPTION_PATH_SIZE] = L"";
        wchar_t lastFileLogPath[RUN_OPTION_PATH_SIZE] = L"";
        std::wstring expected = folder + L"\\20240305-070809-" + std::to_wstring(run) + L".log";
        ASSERT_TRUE(log.OpenFileLog(ContextFor(dir / L"Tarvonex.log"), FILELOG_GENERATED,
                                    fileLogPath, dir.Path().c_str()))
            << "run " << run;
        EXPECT_EQ(std::wstring(fileLogPath), expected) << "run " << run;
        // Closing a generated log moves its path: fileLogPath becomes empty for the next run and
        // lastFileLogPath receives the name. Null for buffer and lock is accepted when there are
        // no engine lines to write.
        log.CloseFileLog(CleanResults(), FILELOG_GENERATED, fileLogPath, lastFileLogPath, nullptr,
                         nullptr);
        EXPECT_EQ(std::wstring(fileLogPath), L"") << "run " << run;
        EXPECT_EQ(std::wstring(lastFileLogPath), expected) << "run " << run;
        EXPECT_TRUE(FileExists(expected)) << "run " << run;
    }
}

TEST(PerRunFileLog, NameFromStringTableAndFullCounter)
{
    TempDir dir;
    // Takes seven numbers in this order: year, month, day, hour, minute, second and the counter.
    const wchar_t *format = L"log-%04d%02d%02d%02d%02d%02d-%d.txt";
    // Occupies every name the search may try, from 0 up to the limit, so the next open has to give
    // up without touching a file.
    for (int counter = 0; counter < FILELOG_NAME_ATTEMPTS; counter++)
        ASSERT_TRUE(dir.WriteFile(L"logs\\log-20240305070809-" + std::to_wstring(counter) + L".txt",
                                  "taken"));
    RunLog log;
    wchar_t fileLogPath[RUN_OPTION_PATH_SIZE] = L"";
    EXPECT_FALSE(log.OpenFileLog(ContextFor(dir / L"Tarvonex.log"), FILELOG_GENERATED, fileLogPath,
                                 dir.Path().c_str(), L"logs", format));
    EXPECT_FALSE(log.FileLogOpen());
    EXPECT_EQ(std::wstring(fileLogPath), L"");
    EXPECT_EQ(dir.ReadFile(L"logs\\log-20240305070809-0.txt"), "taken");

    // With only 99 free the search must pass the taken names 0 to 98. The same RunLog is used
    // again, so a failed open must not block a later one.
    DeleteFileW((dir / L"logs\\log-20240305070809-99.txt").c_str());
    ASSERT_TRUE(log.OpenFileLog(ContextFor(dir / L"Tarvonex.log"), FILELOG_GENERATED, fileLogPath,
                                dir.Path().c_str(), L"logs", format));
    EXPECT_EQ(std::wstring(fileLogPath), dir / L"logs\\log-20240305070809-99.txt");
}

TEST(PerRunFileLog, NamedFileAppendsAndLeavesTheLastLogAlone)
{
    struct Row {
        const char *name;
        // Null stands for the full path, which is known only once the row's temporary folder
        // exists.
        const wchar_t *given;    // the /filelog= text
        const wchar_t *relative; // where it lands below the test folder
    } rows[] = {
        {"full path", nullptr, L"mine.log"},
        {"bare name goes into the log folder", L"mine.log", L"로그\\mine.log"},
    };
    for (const Row &row : rows) {
        TempDir dir;
        std::wstring full = dir / row.relative;
        std::wstring given = row.given ? row.given : full;
        // A value from before the run: closing a named log must leave it as it is, unlike closing
        // a generated one.
        wchar_t lastFileLogPath[RUN_OPTION_PATH_SIZE] = L"C:\\earlier.log";
        for (int run = 0; run < 2; run++) {
            // Filled anew for each run, because OpenFileLog replaces a bare name with the full
            // path and the second run would no longer test the bare name.
            wchar_t fileLogPath[RUN_OPTION_PATH_SIZE];
            wcscpy(fileLogPath, given.c_str());
            RunLog log;
            ASSERT_TRUE(log.OpenFileLog(ContextFor(dir / L"Tarvonex.log"), FILELOG_NAMED,
                                        fileLogPath, dir.Path().c_str()))
                << row.name << " run " << run;
            EXPECT_EQ(std::wstring(fileLogPath), full) << row.name;
            log.CloseFileLog(CleanResults(), FILELOG_NAMED, fileLogPath, lastFileLogPath, nullptr,
                             nullptr);
            EXPECT_EQ(std::wstring(fileLogPath), full) << row.name;
        }
        EXPECT_EQ(std::wstring(lastFileLogPath), L"C:\\earlier.log") << row.name;
        // Without a header there is no dashed line. Unlike in the run log, an empty line comes
        // before " 오류 없음" here.
        std::string once = Utf8(BlockStart() + L"\r\n 오류 없음\r\n\r\n전체 파일  = 3 (1)\r\n\r\n"
                                               L"결과 :   (오류 파일: 0/ 오류 폴더: 0)\r\n\r\n");
        EXPECT_EQ(ReadWholeFile(full), once + once) << row.name;
    }
}

TEST(PerRunFileLog, FramesTheEngineLinesAndEmptiesTheBuffer)
{
    TempDir dir;
    VBuf listBuf(1 << 20, 4 << 20);
    CRITICAL_SECTION lock;
    InitializeCriticalSection(&lock);
    // Adds lines at the end of the used part, which is counted in bytes. The closing null is
    // copied but not counted, so the next call overwrites it: "- D:\dst\old\" with its line break
    // is 15 characters and adds 30 bytes.
    auto put = [&](const std::wstring &lines) {
        wmemcpy(reinterpret_cast<wchar_t *>(listBuf.Base() + listBuf.Used()), lines.c_str(),
                lines.size() + 1);
        listBuf.AddUsed(lines.size() * sizeof(wchar_t));
    };

    RunLog log;
    wchar_t fileLogPath[RUN_OPTION_PATH_SIZE] = L"";
    wchar_t lastFileLogPath[RUN_OPTION_PATH_SIZE] = L"";
    LogContext context = ContextFor(dir / L"Tarvonex.log");
    context.logHeader = L"<소스>    C:\\a\r\n";
    ASSERT_TRUE(log.OpenFileLog(context, FILELOG_GENERATED, fileLogPath, dir.Path().c_str()));
    put(L"+ D:\\dst\\가.txt\r\n");
    // A flush in the middle of the run writes the first line and sets the used count back to 0, so
    // the next put starts at the base again.
    log.FlushFileLog(listBuf, &lock);
    EXPECT_EQ(listBuf.Used(), 0u);
    // Stays in the buffer on purpose: CloseFileLog has to write what is left before it adds the
    // results.
    put(L"- D:\\dst\\old\\\r\n");
    RunResults results = CleanResults();
    results.errFiles = 2;
    log.CloseFileLog(results, FILELOG_GENERATED, fileLogPath, lastFileLogPath, &listBuf, &lock);
    // CloseFileLog was given the lock's address, so the critical section may go only after that
    // call has returned.
    DeleteCriticalSection(&lock);

    EXPECT_EQ(listBuf.Used(), 0u);
    EXPECT_FALSE(log.FileLogOpen());
    // The file log's header has no file-log line of its own.
    std::wstring expected = BlockStart() + L"<소스>    C:\\a\r\n" + LOG_LINE_SINGLE +
                            L"\r\n+ D:\\dst\\가.txt\r\n- D:\\dst\\old\\\r\n\r\n전체 파일  = 3 "
                            L"(1)\r\n\r\n결과 :   (오류 파일: 0/ 오류 폴더: 0)\r\n\r\n";
    // Read through lastFileLogPath, since closing a generated log empties fileLogPath.
    EXPECT_EQ(ReadWholeFile(lastFileLogPath), Utf8(expected));
}

// Each row breaks one condition and keeps the other. The log folder may be created inside the
// settings folder, but a missing settings folder is not created. A failed open must leave the path
// empty, so no caller takes it for a log that exists.
TEST(PerRunFileLog, NothingOpensWithoutAModeOrAFolder)
{
    TempDir dir;
    struct Row {
        const char *name;
        int fileLog;
        std::wstring settingsDir;
    } rows[] = {
        {"no file log", FILELOG_NONE, dir.Path()},
        {"settings folder missing", FILELOG_GENERATED, dir / L"gone\\deeper"},
    };
    for (const Row &row : rows) {
        RunLog log;
        wchar_t fileLogPath[RUN_OPTION_PATH_SIZE] = L"";
        EXPECT_FALSE(log.OpenFileLog(ContextFor(dir / L"Tarvonex.log"), row.fileLog, fileLogPath,
                                     row.settingsDir.c_str()))
            << row.name;
        EXPECT_FALSE(log.FileLogOpen()) << row.name;
        EXPECT_EQ(std::wstring(fileLogPath), L"") << row.name;
    }
}
