// The engine's texts: error reports with their weights and answers, the bound
// of the error buffer, file-log lines with every mark and column, and traces.
#include <gtest/gtest.h>

#include "EngineSupport.h"

namespace {

// 2021-03-04 05:06:07 UTC.
constexpr int64_t SAMPLE_TIME = 132593691670000000LL;

// Builds the expected date at run time, because the log shows local time and a fixed string would
// hold in one time zone only. The result has the form yyyymmdd-hhmmss, 15 characters.
std::wstring LocalStamp(int64_t fileTime)
{
    // FILETIME stores its low 32 bits first, so the order of the two initializers matters.
    FILETIME utc{DWORD(fileTime), DWORD(uint64_t(fileTime) >> 32)}, local;
    SYSTEMTIME st;
    FileTimeToLocalFileTime(&utc, &local);
    FileTimeToSystemTime(&local, &st);
    wchar_t text[32];
    swprintf(text, 32, L"%04d%02d%02d-%02d%02d%02d", st.wYear, st.wMonth, st.wDay, st.wHour,
             st.wMinute, st.wSecond);
    return text;
}

// Counts the places where part begins. The search resumes one character after each hit, so
// overlapping matches count too: "aa" occurs twice in "aaa". The line ends and the buffer notice
// counted below cannot overlap themselves.
size_t Count(const std::wstring &text, const std::wstring &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

} // namespace

TEST(FileLog, LinesCarryMarksAndColumns)
{
    // Only 16 bytes are given and the rest are zero. The 20-byte SHA-1 row therefore ends in eight
    // zero digits, while MD5 prints exactly the given bytes and xxhash the first eight.
    static const BYTE digest[32] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                    0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    const std::wstring date = LocalStamp(SAMPLE_TIME);
    const uint32_t both = FILELOG_DATE | FILELOG_SIZE;
    struct Row {
        const char *name;
        const wchar_t *path;
        // Marks combine as bits: MARK_DIR adds the closing backslash, and MARK_LINK then adds its
        // arrow after it, as in the directory link row.
        uint32_t mark;
        uint32_t columns;
        // A digest is printed only when VERIFY_ON is set. The hard link row passes a digest with
        // zero here and expects none in the line.
        uint32_t verifyFlags;
        // For time and size, -1 means unknown: the column is left out even when asked for, and the
        // angle brackets go too if nothing remains.
        int64_t time;
        int64_t size;
        const BYTE *digest;
        // Holds the line without its line end, which the comparison adds for every row, raw text
        // included.
        std::wstring expected;
    } rows[] = {
        {"file with both columns", L"C:\\d\\f.txt", MARK_FILE, both, 0, SAMPLE_TIME, 1234567,
         nullptr, L"+ C:\\d\\f.txt   <" + date + L" 1,234,567>"},
        {"file without columns", L"C:\\d\\f.txt", MARK_FILE, 0, 0, SAMPLE_TIME, 5, nullptr,
         L"+ C:\\d\\f.txt"},
        {"size only", L"C:\\f", MARK_FILE, FILELOG_SIZE, 0, SAMPLE_TIME, 999, nullptr,
         L"+ C:\\f   <999>"},
        {"date asked but unknown", L"C:\\f", MARK_FILE, FILELOG_DATE, 0, -1, 10, nullptr,
         L"+ C:\\f"},
        {"directory", L"C:\\d\\sub", MARK_DIR, both, 0, -1, -1, nullptr, L"+ C:\\d\\sub\\"},
        {"hard link keeps the date only", L"C:\\h", MARK_HARDLINK, both, 0, SAMPLE_TIME, 10, digest,
         L"+ C:\\h =>   <" + date + L">"},
        {"link", L"C:\\l", MARK_LINK, FILELOG_SIZE, 0, SAMPLE_TIME, 10, nullptr, L"+ C:\\l ->"},
        {"directory link", L"C:\\j", MARK_DIR | MARK_LINK, 0, 0, -1, -1, nullptr, L"+ C:\\j\\ ->"},
        {"case changed", L"C:\\Case", MARK_FILE | MARK_CASE, 0, 0, -1, -1, nullptr,
         L"+ C:\\Case (CaseChanged)"},
        {"deleted directory", L"C:\\old", MARK_DELETE | MARK_DIR, both, 0, -1, -1, nullptr,
         L"- C:\\old\\"},
        {"verification failed", L"C:\\bad", MARK_FILE | MARK_ERROR, 0, 0, -1, -1, nullptr,
         L"+ C:\\bad !!"},
        {"compared", L"C:\\same", MARK_COMPARE | MARK_FILE, 0, 0, -1, -1, nullptr, L"  C:\\same"},
        {"md5 digest with size", L"C:\\m", MARK_FILE, FILELOG_SIZE, VERIFY_ON | HASH_MD5, -1, 1000,
         digest, L"+ C:\\m   <1,000 md5=00112233445566778899aabbccddeeff>"},
        {"sha1 digest", L"C:\\s", MARK_FILE, 0, VERIFY_ON | HASH_SHA1, -1, -1, digest,
         L"+ C:\\s   <sha1=00112233445566778899aabbccddeeff00000000>"},
        {"xxhash without a choice", L"C:\\x", MARK_FILE, 0, VERIFY_ON, -1, -1, digest,
         L"+ C:\\x   <xxhash=0011223344556677>"},
        {"network path gets its second backslash", L"\\srv\\share\\f", MARK_FILE, 0, 0, -1, -1,
         nullptr, L"+ \\\\srv\\share\\f"},
        {"raw text", L"DBG(compare) anything", MARK_RAW, both, 0, SAMPLE_TIME, 5, nullptr,
         L"DBG(compare) anything"},
    };
    // All rows share one engine, and each comparison expects exactly one line, so text left over
    // from an earlier row would fail the next.
    TCopyEngine engine;
    EngineProbe probe(engine);
    for (const Row &row : rows) {
        probe.UseFileLog(row.columns, row.verifyFlags);
        probe.WriteFileLog(row.path, row.mark, row.time, row.size, row.digest);
        EXPECT_EQ(probe.FileLogText(), row.expected + L"\r\n") << row.name;
    }
}

TEST(FileLog, OverlongLineIsCutWithinItsRoom)
{
    TCopyEngine engine;
    EngineProbe probe(engine);
    probe.UseFileLog(FILELOG_SIZE, 0);
    // 30,003 characters take 60,006 bytes as UTF-16, well beyond the 33,792 bytes allowed for a
    // line.
    std::wstring path = L"C:\\" + std::wstring(30000, L'p');
    probe.WriteFileLog(path.c_str(), MARK_FILE, -1, 5, nullptr);
    probe.WriteFileLog(L"C:\\next", MARK_FILE, -1, -1, nullptr);
    std::wstring text = probe.FileLogText();
    size_t first = text.find(L"\r\n");
    // Must stop the test here: with npos, first + 2 would wrap round to 1 and the later checks
    // would examine the wrong text.
    ASSERT_NE(first, std::wstring::npos);
    EXPECT_LE((first + 2) * sizeof(wchar_t), 33792u) << "the line keeps to its room";
    // The shortened line must still end properly, so that the following one starts on its own line
    // and arrives whole.
    EXPECT_EQ(text.substr(first + 2), L"+ C:\\next\r\n");
}

TEST(FileLog, EstimatePassWritesNothing)
{
    TCopyEngine engine;
    EngineProbe probe(engine);
    probe.UseFileLog(0, 0);
    probe.IsPreSearch() = 1;
    probe.WriteFileLog(L"C:\\f", MARK_FILE, -1, -1, nullptr);
    EXPECT_EQ(probe.FileLogText(), L"");
}

// Each row makes the same report one or more times and checks the outcome. The result is 2 when
// the run goes on and 0 when it ends. The error mode is weighed before the user is asked, but
// REPORT_STOP overrides both non-stop mode and the estimate pass.
TEST(ErrorReport, WeightsAndAnswersDecideTheRun)
{
    struct Row {
        const char *name;
        uint32_t errMode;
        bool preSearch;
        uint32_t flags;
        int32_t answer;
        int reports;        // the same report made this often
        int expectedResult; // of the last report
        int expectedQuestions;
        bool aborting;
        // Counts stops by answer and by stop-on-error mode, but not those caused by a fatal
        // report, which also leaves no "Aborted" line.
        int userAborts;
        const wchar_t *inText;  // expected in the error text, or null
        const wchar_t *notText; // never in the error text, or null
    } rows[] = {
        {"continue", 0, false, REPORT_NO_SYSERR, ANSWER_CONTINUE, 2, 2, 2, false, 0,
         L"Op : C:\\f\r\nOp : C:\\f\r\n", nullptr},
        {"always continue asks once", 0, false, REPORT_NO_SYSERR, ANSWER_ALWAYS_CONTINUE, 3, 2, 1,
         false, 0, nullptr, nullptr},
        {"stop", 0, false, REPORT_NO_SYSERR, ANSWER_STOP, 1, 0, 1, true, 1,
         L"Op : C:\\f\r\n Aborted by User\r\n", L"(automatic)"},
        {"stop-on-error mode", ERRMODE_STOP_ON_ERROR, false, REPORT_NO_SYSERR, ANSWER_CONTINUE, 1,
         0, 0, true, 1, L" Aborted by User (automatic)\r\n", nullptr},
        {"non-stop mode", ERRMODE_NONSTOP, false, REPORT_NO_SYSERR, ANSWER_STOP, 2, 2, 0, false, 0,
         L"Op : C:\\f\r\n", nullptr},
        {"fatal report", ERRMODE_NONSTOP, false, REPORT_STOP | REPORT_NO_SYSERR, ANSWER_CONTINUE, 1,
         0, 1, true, 0, L"Op : C:\\f\r\n", L"Aborted"},
        {"reports after the stop are silent", 0, false, REPORT_STOP | REPORT_NO_SYSERR,
         ANSWER_CONTINUE, 3, 0, 1, true, 0, nullptr, nullptr},
        {"estimate pass drops ordinary errors", 0, true, REPORT_NO_SYSERR, ANSWER_STOP, 1, 2, 0,
         false, 0, nullptr, L"Op"},
        {"estimate pass keeps fatal ones", 0, true, REPORT_STOP | REPORT_NO_SYSERR, ANSWER_CONTINUE,
         1, 0, 1, true, 0, L"Op : C:\\f\r\n", nullptr},
        {"modified file", ERRMODE_NONSTOP, false, REPORT_NO_SYSERR | REPORT_MODIFIED,
         ANSWER_CONTINUE, 1, 2, 0, false, 0, L"Op(file is modified) : C:\\f\r\n", nullptr},
    };
    for (const Row &row : rows) {
        // A new engine per row is needed because an abort, or a mode changed by an answer,
        // outlasts the report that caused it.
        TCopyEngine engine;
        EngineProbe probe(engine);
        NoticeWindow window;
        window.answers = {row.answer};
        probe.SetNotify(window.Handle());
        probe.ErrMode() = row.errMode;
        probe.IsPreSearch() = row.preSearch ? 1 : 0;
        // No row expects -1, so a row that made no report could not pass by accident.
        int result = -1;
        for (int i = 0; i < row.reports; i++)
            result = probe.Report(L"Op", L"C:\\f", row.flags);
        std::wstring text = probe.ErrText();
        EXPECT_EQ(result, row.expectedResult) << row.name;
        EXPECT_EQ(window.questions, row.expectedQuestions) << row.name;
        EXPECT_EQ(probe.IsAborting(), row.aborting) << row.name;
        EXPECT_EQ(probe.Counters().userAborts, row.userAborts) << row.name;
        if (row.inText) {
            EXPECT_NE(text.find(row.inText), std::wstring::npos)
                << row.name << ": " << testing::PrintToString(text);
        }
        if (row.notText) {
            EXPECT_EQ(text.find(row.notText), std::wstring::npos) << row.name;
        }
        // A fatal report still asks, but tells the window that continuing is not possible. Rows
        // without questions skip this loop.
        for (uint32_t canContinue : window.questionCanContinue) {
            EXPECT_EQ(canContinue, (row.flags & REPORT_STOP) ? 0u : 1u) << row.name;
        }
        // The answer is remembered by switching the engine to non-stop mode, which is why three
        // reports lead to one question.
        if (row.answer == ANSWER_ALWAYS_CONTINUE) {
            EXPECT_TRUE(probe.ErrMode() & ERRMODE_NONSTOP) << row.name;
        }
    }
}

TEST(ErrorReport, LineShowsSystemTextAndDisplayPath)
{
    struct Row {
        const char *name;
        const wchar_t *path;
        DWORD error;
        // Only both ends of the line are fixed, since the system's wording between them depends on
        // the Windows language. Access denied is error 5, hence the "5) :" ending.
        std::wstring start, end;
    } rows[] = {
        {"system text and number", L"C:\\src\\a.txt", ERROR_ACCESS_DENIED, L"ReadFile(",
         L"5) : C:\\src\\a.txt\r\n"},
        {"network path", L"\\srv\\share\\a.txt", ERROR_ACCESS_DENIED, L"ReadFile(",
         L"5) : \\\\srv\\share\\a.txt\r\n"},
        {"no error code", L"C:\\a", 0, L"ReadFile : ", L"ReadFile : C:\\a\r\n"},
        {"no path", nullptr, 0, L"ReadFile : ", L"ReadFile : \r\n"},
    };
    for (const Row &row : rows) {
        TCopyEngine engine;
        EngineProbe probe(engine);
        probe.ErrMode() = ERRMODE_NONSTOP;
        // Has to come directly before the report, which reads the thread's last error; another API
        // call in between could replace it.
        SetLastError(row.error);
        probe.Report(L"ReadFile", row.path, 0);
        std::wstring text = probe.ErrText();
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        EXPECT_EQ(text.rfind(row.start, 0), 0u) << row.name << testing::PrintToString(text);
        // Guards the unsigned subtraction below, which would wrap on a shorter text and make
        // substr throw.
        ASSERT_GE(text.size(), row.end.size()) << row.name;
        EXPECT_EQ(text.substr(text.size() - row.end.size()), row.end) << row.name;
        // System messages usually end with their own line break, which must not split the report
        // in two.
        EXPECT_EQ(Count(text, L"\r\n"), 1u) << row.name << ": the system text ends inside the line";
        if (row.error) {
            EXPECT_GT(text.size(), row.start.size() + row.end.size()) << row.name;
        }
    }
}

TEST(ErrorReport, FileLogReceivesTheLineToo)
{
    TCopyEngine engine;
    EngineProbe probe(engine);
    probe.UseFileLog(0, 0);
    // No notify window is attached here, so the mode lets the report finish without a question.
    probe.ErrMode() = ERRMODE_NONSTOP;
    probe.Report(L"CreateFile", L"C:\\x", REPORT_NO_SYSERR);
    EXPECT_EQ(probe.FileLogText(), L"CreateFile : C:\\x\r\n");
}

TEST(ErrorBuffer, LimitIsReachedOnce)
{
    TCopyEngine engine;
    EngineProbe probe(engine);
    std::wstring line(1000, L'e');
    int accepted = 0;
    // The loop ends only when the buffer refuses a line. With its line end each takes 1,002
    // characters or 2,004 bytes, so 4 MB holds about 2,092, and the bound of 2,000 below leaves
    // some slack.
    while (probe.AppendErrLog(line.c_str()))
        accepted++;
    EXPECT_FALSE(probe.AppendErrLog(L"short")) << "a full buffer refuses every line";
    std::wstring text = probe.ErrText();
    EXPECT_GT(accepted, 2000) << "lines of 2004 bytes fill nearly 4 MB";
    // Two lines have been refused by now, the last of the loop and the short one, yet the notice
    // appears once.
    EXPECT_EQ(Count(text, L" Too Many Errors...\r\n"), 1u);
    // The notice is 19 characters plus the line end, 21 in all, and nothing may follow it.
    EXPECT_EQ(text.substr(text.size() - 21), L" Too Many Errors...\r\n");
    EXPECT_EQ(text.find(L"short"), std::wstring::npos);
}

TEST(OvlTrace, LineDescribesTheNode)
{
    TCopyEngine engine;
    EngineProbe probe(engine);
    OvlNode node{};
    node.ovl.Offset = 8192;
    // The offset and both counts differ, so columns printed in the wrong order would show.
    node.requested = 4096;
    node.transferred = 100;
    node.pending = true;
    SetLastError(997);
    probe.Trace(&node, L"wait io start");
    std::wstring text = probe.ErrText();
    // Numbers are right-aligned in widths of 10, 8 and 8, and pending prints as 1. What stands
    // between this prefix and the error number is left unchecked.
    EXPECT_EQ(text.rfind(L"ovl(      8192/    4096/     100/1) ", 0), 0u)
        << testing::PrintToString(text);
    EXPECT_NE(text.find(L" err=997: wait io start\r\n"), std::wstring::npos);
}
