// Whole runs of the engine: registration checks, test-write runs that write
// their announced tree through the ring in both drive modes, listing and
// estimate passes, error questions and their answers, pause and the end.
#include <gtest/gtest.h>

#include "EngineSupport.h"
#include "PathsSupport.h"
#include "support/TempDir.h"

namespace {

// Builds the job text that a test-write run takes in place of a source path. The size is in bytes
// and the file count is per directory: JobText(300000, 3, 2) gives "w=300000, 3, 2", which is six
// files.
std::wstring JobText(int64_t size, int dirs, int files)
{
    return L"w=" + std::to_wstring(size) + L", " + std::to_wstring(dirs) + L", " +
           std::to_wstring(files);
}

// Both numbers start at 0 and the file number starts again in each directory, so the last file of
// a job with 1 directory and 2000 files is dname_0\fname_1999.
std::wstring FilePath(const TempDir &dir, int d, int f)
{
    return dir / (L"out\\dname_" + std::to_wstring(d) + L"\\fname_" + std::to_wstring(f));
}

} // namespace

// Only SetupJob runs here, no job is started. Both buffer limits in the table fit 40 times the
// operation size plus 1 MB: 4 MB operations give 161 MB and 1 MB operations give 41 MB, so 41 MB
// passes and 40 MB does not.
TEST(EngineSetup, RejectsWhatCannotRun)
{
    struct Row {
        const char *name;
        uint32_t mode;
        uint64_t flags;
        uint64_t bufSize;
        uint64_t ovlSize;
        bool accepted;
        const wchar_t *text;   // in the error text, or null
        const wchar_t *absent; // never in the error text, or null
    } rows[] = {
        {"4 MB operations need 161 MB", MODE_COPY, 0, 128 * MiB, 4 * MiB, false,
         L"Too small Main Buffer.\r\n need 161MB or over", nullptr},
        {"1 MB operations need 41 MB", MODE_TEST, 0, 41 * MiB, 1 * MiB, true, nullptr, nullptr},
        {"40 MB is below 41 MB", MODE_TEST, 0, 40 * MiB, 1 * MiB, false, L"need 41MB", nullptr},
        {"listing skips the check", MODE_TEST, FLAG_LISTING, 0, 4 * MiB, true, nullptr, nullptr},
        {"delete without wiping skips the check", MODE_DELETE, 0, 0, 4 * MiB, true, nullptr,
         L"Too small"},
        {"delete with wiping is checked", MODE_DELETE, FLAG_OVERWRITE_DEL, 0, 1 * MiB, false,
         L"Too small Main Buffer", nullptr},
        {"links followed in move", MODE_MOVE, FLAG_FOLLOW_REPARSE, 64 * MiB, 1 * MiB, false,
         L"Illegal Flags (junction/symlink)", nullptr},
        {"links followed in delete", MODE_DELETE, FLAG_FOLLOW_REPARSE, 64 * MiB, 1 * MiB, false,
         L"Illegal Flags (junction/symlink)", nullptr},
        {"links followed in copy are legal", MODE_COPY, FLAG_FOLLOW_REPARSE, 64 * MiB, 1 * MiB,
         true, nullptr, L"Illegal Flags"},
        {"a source that is missing is found only by the run", MODE_COPY, 0, 64 * MiB, 1 * MiB, true,
         nullptr, L"cannot be carried out"},
    };
    TempDir dir;
    NoticeWindow window;
    for (const Row &row : rows) {
        TCopyEngine engine;
        EngineProbe probe(engine);
        CopyInfo job = DefaultJob(row.mode);
        // The row's flags are added to those of DefaultJob, so a row with 0 runs with the
        // defaults.
        job.flags |= row.flags;
        job.bufSize = row.bufSize;
        job.maxOvlSize = row.ovlSize;
        job.hNotifyWnd = window.Handle();
        PathList sources, destination, none;
        // Test mode takes a job text as its source, the other modes a path. Nothing creates src,
        // so the accepted copy and delete rows also show that setup does not look for the source.
        sources.AddPath(row.mode == MODE_TEST ? L"w=1k, 1, 1" : (dir / L"src").c_str());
        destination.AddPath((dir / L"out").c_str());
        bool accepted = engine.SetupJob(sources, destination, &job, none, none);
        std::wstring text = probe.ErrText();
        EXPECT_EQ(accepted, row.accepted) << row.name;
        if (row.text) {
            EXPECT_NE(text.find(row.text), std::wstring::npos) << row.name;
        }
        if (row.absent) {
            EXPECT_EQ(text.find(row.absent), std::wstring::npos) << row.name;
        }
        // A refusal must reach the window as well as the return value and the error text.
        if (!row.accepted) {
            EXPECT_GE(window.questionCanContinue.size(), 1u) << row.name;
        }
        // The window outlives the row while the engine does not. Without this, a question left
        // from an earlier row would satisfy the check for a later one.
        window.questionCanContinue.clear();
    }
}

// SetupJob decides on overlapped I/O from the number of operations and from what the drive queries
// say of the host. A single operation leaves the flag at 0, and a caching host does so even with
// 20 operations.
TEST(EngineSetup, OverlappedIoNeedsTwoOperationsInFlightAndAnUncachingHost)
{
    struct Row {
        uint32_t ovlNum;
        bool hostCaches;
        DWORD ovlFlag;
    } rows[] = {{1, false, 0},
                {2, false, FILE_FLAG_OVERLAPPED},
                {20, false, FILE_FLAG_OVERLAPPED},
                {20, true, 0}};
    TempDir dir;
    for (const Row &row : rows) {
        TCopyEngine engine;
        FakeDrives drives;
        drives.hostCaches = row.hostCaches;
        // The fake queries have to be in place before SetupJob, since the flag is read straight
        // after it and no run is started.
        engine.Drives().SetQueries(&drives);
        EngineProbe probe(engine);
        CopyInfo job = DefaultJob(MODE_TEST);
        job.maxOvlNum = row.ovlNum;
        PathList sources, destination, none;
        sources.AddPath(L"w=1k, 1, 1");
        destination.AddPath((dir / L"out").c_str());
        ASSERT_TRUE(engine.SetupJob(sources, destination, &job, none, none)) << row.ovlNum;
        EXPECT_EQ(probe.OvlFlag(), row.ovlFlag)
            << "operations in flight " << row.ovlNum << ", host caches " << row.hostCaches;
    }
}

// The sizes choose the path through the ring. Ten files of 5 MB + 3 bytes come to about 50 MB and
// cannot lie in a 41 MB buffer at once, six files of 300000 bytes fill only a small part of 64 MB,
// and one file of 90 MB is more than twice its buffer.
TEST(EngineRun, TestWriteMakesTheAnnouncedTree)
{
    struct Row {
        const char *name;
        uint64_t driveFlag;
        uint64_t bufSize;
        int64_t fileSize;
        int dirs, files;
        uint32_t ovlNum;
    } rows[] = {
        {"different drives, unbuffered with cut tail", FLAG_FIX_DIFFDRIVE, 64 * MiB, 100000, 2, 3,
         20},
        {"different drives, pre-extended 20 MB files", FLAG_FIX_DIFFDRIVE, 64 * MiB, 20 * MiB, 1, 2,
         20},
        {"same drive, ring wraps with hand-overs", FLAG_FIX_SAMEDRIVE, 41 * MiB, 5 * MiB + 3, 2, 5,
         20},
        {"same drive, tree smaller than the ring", FLAG_FIX_SAMEDRIVE, 64 * MiB, 300000, 3, 2, 20},
        {"same drive, file larger than the ring", FLAG_FIX_SAMEDRIVE, 41 * MiB, 90 * MiB + 5, 1, 1,
         20},
        {"small files through the system cache", FLAG_FIX_DIFFDRIVE, 64 * MiB, 1000, 1, 4, 20},
        {"empty files", FLAG_FIX_DIFFDRIVE, 64 * MiB, 0, 2, 2, 20},
        {"without overlapped I/O", FLAG_FIX_DIFFDRIVE, 64 * MiB, 3 * MiB + 1, 1, 2, 1},
    };
    for (const Row &row : rows) {
        TempDir dir;
        NoticeWindow window;
        TCopyEngine engine;
        CopyInfo job = DefaultJob(MODE_TEST);
        // The different-drives flag is cleared first so that a same-drive row does not carry both
        // flags. The other rows get it back from driveFlag.
        job.flags = (job.flags & ~FLAG_FIX_DIFFDRIVE) | row.driveFlag;
        job.bufSize = row.bufSize;
        job.maxOvlNum = row.ovlNum;
        RunOutcome run =
            RunJob(engine, window, job, {JobText(row.fileSize, row.dirs, row.files)}, dir / L"out");
        // These three assert instead of expect because the checks further down read the tree and
        // the counters of a finished run. A failure here ends the whole test, not just the row.
        ASSERT_TRUE(run.setupOk) << row.name << ": " << testing::PrintToString(run.errText);
        ASSERT_TRUE(run.startOk) << row.name;
        ASSERT_TRUE(run.ended) << row.name;
        EXPECT_EQ(window.lastEndWParam, NOTICE_END) << row.name;
        // The end must be announced exactly once, whichever thread finishes last.
        EXPECT_EQ(window.endNotices, 1) << row.name;
        EXPECT_TRUE(run.endOk) << row.name;
        EXPECT_TRUE(run.released) << row.name;
        EXPECT_EQ(run.last.isSameDrive, row.driveFlag == FLAG_FIX_SAMEDRIVE ? 1u : 0u) << row.name;
        for (int d = 0; d < row.dirs; d++) {
            for (int f = 0; f < row.files; f++) {
                // The size must be exact although unbuffered writes go out in whole sectors:
                // 100000 bytes are no multiple of 512, so the last sector has to be cut off again.
                EXPECT_EQ(FileSizeOf(FilePath(dir, d, f)), row.fileSize)
                    << row.name << " dir " << d << " file " << f;
            }
        }
        const RunCounters &total = run.last.total;
        // With 2 directories the count is 3.
        EXPECT_EQ(total.writeDirs, row.dirs + 1) << row.name; // the base directory too
        EXPECT_EQ(total.writeFiles, row.dirs * row.files) << row.name;
        // The multiplication starts from the 64-bit file size, so it is done in 64 bits
        // throughout. The first row gives 100000 * 2 * 3 = 600000 bytes.
        EXPECT_EQ(total.writeBytes, row.fileSize * row.dirs * row.files) << row.name;
        EXPECT_EQ(total.errFiles, 0) << row.name;
        EXPECT_EQ(run.errText, L"") << row.name;
    }
}

// The write hook notes offset, length and buffer address of each request. With 4096-byte sectors
// all three must be multiples of 4096, even for a file of 307205 bytes, which is 75 sectors and 5
// bytes: the tail goes out as a whole sector and the file is then cut to its length.
TEST(EngineRun, UnbufferedWritesKeepSectorAlignment)
{
    // Wine accepts misaligned unbuffered writes, so the engine's own arithmetic
    // is checked on what reaches the system.
    struct Row {
        const char *name;
        uint64_t driveFlag;
        int64_t fileSize;
        int files;
    } rows[] = {
        {"cut tail, different drives", FLAG_FIX_DIFFDRIVE, 100000, 3},
        {"many chunks, same drive", FLAG_FIX_SAMEDRIVE, 15 * MiB + 777, 3},
        {"one request each", FLAG_FIX_DIFFDRIVE, 300 * 1024 + 5, 4},
    };
    for (const Row &row : rows) {
        TempDir dir;
        NoticeWindow window;
        TCopyEngine engine;
        EngineProbe probe(engine);
        probe.SetWriteHook(RecordingWriteFile);
        // The record is shared by all rows, so requests of the row before would otherwise be
        // checked again under this row's name.
        recordedWrites.clear();
        CopyInfo job = DefaultJob(MODE_TEST);
        job.flags = (job.flags & ~FLAG_FIX_DIFFDRIVE) | row.driveFlag;
        job.minSectorSize = 4096;
        // Three files of 15 MB + 777 bytes exceed this buffer, so the same-drive row has to use
        // parts of it more than once.
        job.bufSize = 41 * MiB;
        RunOutcome run =
            RunJob(engine, window, job, {JobText(row.fileSize, 1, row.files)}, dir / L"out");
        ASSERT_TRUE(run.ended) << row.name << ": " << testing::PrintToString(run.errText);
        // With an empty record the loop below would pass without having checked anything.
        ASSERT_FALSE(recordedWrites.empty()) << row.name;
        for (const IoCall &call : recordedWrites) {
            EXPECT_EQ(call.offset % 4096, 0u) << row.name << " offset " << call.offset;
            EXPECT_EQ(call.length % 4096, 0u) << row.name << " length " << call.length;
            EXPECT_EQ(call.buffer % 4096, 0u) << row.name;
        }
        for (int f = 0; f < row.files; f++) {
            EXPECT_EQ(FileSizeOf(FilePath(dir, 0, f)), row.fileSize) << row.name << " file " << f;
        }
    }
}

namespace {

// The generator's next file number when the writer's first write reaches the system.
EngineProbe *handOverProbe = nullptr;
// Zero means that no write has come yet, which works because file numbers start at 1. It must be
// reset before each run that uses the hook.
uint64_t fileSeqAtFirstWrite = 0;

// The probe pointer must be set before the run starts. Only the first write takes the reading;
// each write is then passed on to the system, so the run goes on as usual.
BOOL WINAPI NoteFirstWrite(HANDLE file, LPCVOID buffer, DWORD length, LPDWORD done,
                           LPOVERLAPPED ovl)
{
    if (!fileSeqAtFirstWrite)
        fileSeqAtFirstWrite = handOverProbe->NextFileSeq();
    return WriteFile(file, buffer, length, done, ovl);
}

} // namespace

TEST(EngineRun, SameDriveWritesOnlyAfterTheHandOver)
{
    // 3 directories and 6 files of 300000 bytes fit the ring: all of it is
    // generated (file numbers 1 to 9) before the first byte is written.
    TempDir dir;
    NoticeWindow window;
    TCopyEngine engine;
    EngineProbe probe(engine);
    handOverProbe = &probe;
    fileSeqAtFirstWrite = 0;
    probe.SetWriteHook(NoteFirstWrite);
    CopyInfo job = DefaultJob(MODE_TEST);
    job.flags = (job.flags & ~FLAG_FIX_DIFFDRIVE) | FLAG_FIX_SAMEDRIVE;
    RunOutcome run = RunJob(engine, window, job, {JobText(300000, 3, 2)}, dir / L"out");
    ASSERT_TRUE(run.ended);
    // The next number is 10 only if all nine entries were already numbered. A smaller value would
    // mean that writing began while the generator was still at work. The base directory takes no
    // number.
    EXPECT_EQ(fileSeqAtFirstWrite, 10u);
    EXPECT_EQ(run.last.total.writeFiles, 6);
}

TEST(EngineRun, FullFileLogIsDrainedOnNotice)
{
    // 40000 listed files make more than the 4 MB the file log may hold.
    TempDir dir;
    NoticeWindow window;
    TCopyEngine engine;
    CopyInfo job = DefaultJob(MODE_TEST);
    // Listing fills the log without creating 40000 files on the disk.
    job.flags |= FLAG_LISTING;
    RunOutcome run = RunJob(engine, window, job, {JobText(1, 1, 40000)}, dir / L"out");
    ASSERT_TRUE(run.ended);
    // The run has to ask the window to empty the log before the end. With far fewer files the log
    // might never fill and this path would go untested.
    EXPECT_GE(window.drainNotices, 1);
    size_t lines = 0;
    // Each file line holds this mark once and directory lines do not hold it, so the number of
    // hits is the number of file lines over all drained pieces together.
    for (size_t at = run.fileLog.find(L"\\fname_"); at != std::wstring::npos;
         at = run.fileLog.find(L"\\fname_", at + 1))
        lines++;
    EXPECT_EQ(lines, 40000u) << "no line is lost";
    // The line of the last file shows that what was logged after the last drain is collected too.
    // The name is followed directly by the line end, as no sizes are logged here.
    EXPECT_NE(run.fileLog.find(L"\\fname_39999\r\n"), std::wstring::npos);
    // Listed files are counted as written files although nothing is written.
    EXPECT_EQ(run.last.total.writeFiles, 40000);
}

namespace {

// Refuses a request as a whole, with nothing written, when it is longer than 3 MB. A request of
// exactly 3 MB goes through, so the reduced size has to succeed.
BOOL WINAPI ShortOfResourcesAbove3MiB(HANDLE file, LPCVOID buffer, DWORD length, LPDWORD done,
                                      LPOVERLAPPED ovl)
{
    if (length > 3 * MiB) {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return FALSE;
    }
    return WriteFile(file, buffer, length, done, ovl);
}

} // namespace

TEST(EngineRun, WriteShortageLowersTheSizeOnceForTheRun)
{
    // 4 MB chunks meet a system that takes at most 3 MB: every chunk is then
    // written in two pieces, and the reduction is told once.
    TempDir dir;
    NoticeWindow window;
    TCopyEngine engine;
    EngineProbe probe(engine);
    probe.SetWriteHook(ShortOfResourcesAbove3MiB);
    CopyInfo job = DefaultJob(MODE_TEST);
    job.maxOvlSize = 4 * MiB;
    job.maxOvlNum = 4;
    // Each file is ten chunks of 4 MB and a tail of 100 bytes. A 4 MB chunk becomes pieces of 3 MB
    // and 1 MB, while the tail is never refused.
    RunOutcome run = RunJob(engine, window, job, {JobText(40 * MiB + 100, 1, 2)}, dir / L"out");
    ASSERT_TRUE(run.ended);
    // The whole text is compared, so a second report of the reduction or any other error would
    // fail here.
    EXPECT_EQ(run.errText, L"Reduce MaxIO(W) size (4MB -> 3MB)\r\n");
    EXPECT_EQ(FileSizeOf(FilePath(dir, 0, 0)), int64_t(40 * MiB + 100));
    EXPECT_EQ(FileSizeOf(FilePath(dir, 0, 1)), int64_t(40 * MiB + 100));
    // Refused and divided writes must not be counted twice: 2 * 41943140 = 83886280 bytes.
    EXPECT_EQ(run.last.total.writeBytes, int64_t(2 * (40 * MiB + 100)));
    EXPECT_EQ(run.last.total.errFiles, 0);
}

// Compares the snapshot from the beginning of a run with the one from its end. An estimate pass
// fills preTotal and the real pass fills total. A listing run fills total as well, but leaves the
// disk alone.
TEST(EngineRun, ListingAndEstimatePasses)
{
    struct Row {
        const char *name;
        uint64_t flags;
        bool writes;
        bool estimates;
    } rows[] = {
        {"listing touches nothing", FLAG_LISTING, false, false},
        {"estimate pass counts, then writes", FLAG_PRE_SEARCH, true, true},
        {"estimate pass on one drive", FLAG_PRE_SEARCH | FLAG_FIX_SAMEDRIVE, true, true},
        {"file log of a real run", FLAG_FILE_LOG, true, false},
    };
    for (const Row &row : rows) {
        TempDir dir;
        NoticeWindow window;
        TCopyEngine engine;
        CopyInfo job = DefaultJob(MODE_TEST);
        job.flags |= row.flags;
        job.fileLogFlags = FILELOG_SIZE;
        RunOutcome run = RunJob(engine, window, job, {JobText(2 * MiB, 2, 2)}, dir / L"out");
        ASSERT_TRUE(run.ended) << row.name << ": " << testing::PrintToString(run.errText);
        EXPECT_EQ(run.first.isPreSearch, row.estimates ? 1u : 0u) << row.name;
        // The first snapshot must come before either pass has counted a file, or it would say
        // nothing about the beginning.
        EXPECT_EQ(run.first.preTotal.writeFiles + run.first.total.writeFiles, 0) << row.name;
        EXPECT_EQ(IsDirectory(dir / L"out"), row.writes) << row.name;
        // FileSizeOf gives -1 for a file that does not exist, which is what a listing has to
        // leave.
        EXPECT_EQ(FileSizeOf(FilePath(dir, 1, 1)), row.writes ? int64_t(2 * MiB) : -1) << row.name;
        EXPECT_EQ(run.last.total.writeFiles, 4) << row.name;
        // Two directories of two files of 2 MB make 8 MB.
        EXPECT_EQ(run.last.total.writeBytes, int64_t(8 * MiB)) << row.name;
        EXPECT_EQ(run.last.preTotal.writeFiles, row.estimates ? 4 : 0) << row.name;
        EXPECT_EQ(run.last.preTotal.writeBytes, row.estimates ? int64_t(8 * MiB) : 0) << row.name;
        // The estimate mark must be gone once the real pass has taken over.
        EXPECT_EQ(run.last.isPreSearch, 0u) << row.name;
        if (row.flags & (FLAG_LISTING | FLAG_FILE_LOG)) {
            // The size follows the name after three spaces, with its digits grouped by commas. A
            // directory line ends in a backslash and has no size.
            std::wstring file = (dir / L"out\\dname_1\\fname_0") + L"   <2,097,152>\r\n";
            std::wstring folder = (dir / L"out\\dname_1") + L"\\\r\n";
            EXPECT_NE(run.fileLog.find(L"+ " + file), std::wstring::npos)
                << row.name << testing::PrintToString(run.fileLog);
            EXPECT_NE(run.fileLog.find(L"+ " + folder), std::wstring::npos) << row.name;
        } else {
            EXPECT_EQ(run.fileLog, L"") << row.name;
        }
    }
}

// The blocked names are fname_1 and fname_2, so fname_0 comes before the first failure and fname_3
// after the second. Runs that go on fail twice and write twice; runs that stop do so at the first
// failure.
TEST(EngineRun, ErrorQuestionsDecideTheRun)
{
    // Two of the four files cannot be created, since directories hold their names.
    struct Row {
        const char *name;
        uint32_t errMode;
        std::vector<int32_t> answers;
        int questions;
        int failedFiles;
        // A negative value leaves the count unchecked, which is used for the runs that stop.
        int writtenFiles;
        int userAborts;
        const wchar_t *abortText; // null: the run was not stopped
    } rows[] = {
        {"continue asks each time", 0, {ANSWER_CONTINUE}, 2, 2, 2, 0, nullptr},
        {"always continue asks once", 0, {ANSWER_ALWAYS_CONTINUE}, 1, 2, 2, 0, nullptr},
        {"stop ends the run", 0, {ANSWER_STOP}, 1, 1, -1, 1, L" Aborted by User\r\n"},
        {"non-stop mode never asks", ERRMODE_NONSTOP, {ANSWER_STOP}, 0, 2, 2, 0, nullptr},
        {"stop-on-error mode stops without asking",
         ERRMODE_STOP_ON_ERROR,
         {ANSWER_CONTINUE},
         0,
         1,
         -1,
         1,
         L" Aborted by User (automatic)\r\n"},
    };
    for (const Row &row : rows) {
        TempDir dir;
        ASSERT_TRUE(dir.MakeDir(L"out\\dname_0\\fname_1"));
        ASSERT_TRUE(dir.MakeDir(L"out\\dname_0\\fname_2"));
        NoticeWindow window;
        // One answer has to serve both questions in the first row. The answer given for non-stop
        // mode is a stop, so a question asked there by mistake would also end the run.
        window.answers = row.answers;
        TCopyEngine engine;
        CopyInfo job = DefaultJob(MODE_TEST);
        job.errMode = row.errMode;
        job.flags |= FLAG_FIX_SAMEDRIVE;
        job.flags &= ~FLAG_FIX_DIFFDRIVE;
        RunOutcome run = RunJob(engine, window, job, {JobText(3 * MiB, 1, 4)}, dir / L"out");
        ASSERT_TRUE(run.ended) << row.name;
        EXPECT_EQ(window.questions, row.questions) << row.name;
        for (const std::wstring &text : window.questionTexts) {
            // Finding the text at position 0 means that it begins with the name of the failed
            // call.
            EXPECT_EQ(text.rfind(L"CreateFile(", 0), 0u) << row.name;
        }
        EXPECT_EQ(run.last.total.errWFiles, row.failedFiles) << row.name;
        // A file that cannot be created counts as failed with its full size, though none of it was
        // written: two failures make 6 MB.
        EXPECT_EQ(run.last.total.errWBytes, int64_t(3 * MiB) * row.failedFiles) << row.name;
        if (row.writtenFiles >= 0) {
            EXPECT_EQ(run.last.total.writeFiles, row.writtenFiles) << row.name;
            // This file comes after both failures, so its full size shows that the run really went
            // on.
            EXPECT_EQ(FileSizeOf(FilePath(dir, 0, 3)), int64_t(3 * MiB)) << row.name;
        }
        EXPECT_EQ(run.last.total.userAborts, row.userAborts) << row.name;
        bool hasAbort = run.errText.find(L" Aborted by User") != std::wstring::npos;
        EXPECT_EQ(hasAbort, row.abortText != nullptr) << row.name;
        if (row.abortText) {
            // The line end in the expected text tells the two kinds of stop apart: the text for a
            // user's stop is not contained in the automatic one, which has more words before its
            // line end.
            EXPECT_NE(run.errText.find(row.abortText), std::wstring::npos)
                << row.name << testing::PrintToString(run.errText);
        }
        // The answer to always continue switches the run itself to non-stop mode, and the mode
        // reported at the end must show that. The first answer is read here, so each row needs at
        // least one.
        bool ignoresAll =
            row.answers[0] == ANSWER_ALWAYS_CONTINUE || row.errMode == ERRMODE_NONSTOP;
        EXPECT_EQ((run.last.errMode & ERRMODE_NONSTOP) != 0, ignoresAll) << row.name;
        EXPECT_TRUE(run.released) << row.name;
    }
}

TEST(EngineRun, ReadOnlyDestinationFileIsReplaced)
{
    TempDir dir;
    ASSERT_TRUE(dir.WriteFile(L"out\\dname_0\\fname_0", "old"));
    // The attribute is set after the content is written, because it would keep the test itself
    // from writing the file.
    ASSERT_TRUE(
        SetFileAttributesW((dir / L"out\\dname_0\\fname_0").c_str(), FILE_ATTRIBUTE_READONLY));
    NoticeWindow window;
    TCopyEngine engine;
    RunOutcome run =
        RunJob(engine, window, DefaultJob(MODE_TEST), {JobText(200000, 1, 1)}, dir / L"out");
    ASSERT_TRUE(run.ended);
    // The run has to get past the attribute by itself, without asking.
    EXPECT_EQ(window.questions, 0);
    EXPECT_EQ(FileSizeOf(FilePath(dir, 0, 0)), 200000);
    EXPECT_EQ(run.last.total.writeFiles, 1);
}

TEST(EngineRun, EndServesAQuestionThatIsOpen)
{
    // The writer waits inside its question while the controller's thread ends
    // the run without pumping messages: End must answer it, not wait forever.
    TempDir dir;
    ASSERT_TRUE(dir.MakeDir(L"out\\dname_0\\fname_0"));
    NoticeWindow window;
    TCopyEngine engine;
    EngineProbe probe(engine);
    CopyInfo job = DefaultJob(MODE_TEST);
    job.hNotifyWnd = window.Handle();
    PathList sources, destination, none;
    sources.AddPath(L"w=1M, 1, 3");
    destination.AddPath((dir / L"out").c_str());
    ASSERT_TRUE(engine.SetupJob(sources, destination, &job, none, none));
    ASSERT_TRUE(engine.Start());
    // Sleep handles no messages, so the question stays undelivered. The time only has to be long
    // enough for the writer to reach the blocked fname_0.
    Sleep(1000);
    EXPECT_EQ(window.questions, 0) << "nothing was pumped yet";
    EXPECT_TRUE(engine.End());
    // Only one of the three files is blocked, so exactly one question is due, and it can only have
    // been delivered inside End.
    EXPECT_EQ(window.questions, 1);
    EXPECT_TRUE(probe.RunResourcesReleased());
}

// Setup and start accept the text; the run itself finds the error, reports it and ends without
// writing.
TEST(EngineRun, MalformedJobTextEndsTheRun)
{
    TempDir dir;
    NoticeWindow window;
    TCopyEngine engine;
    RunOutcome run = RunJob(engine, window, DefaultJob(MODE_TEST), {L"r=1M, 1, 1"}, dir / L"out");
    ASSERT_TRUE(run.ended);
    EXPECT_NE(run.errText.find(L"format err (w=file-size,n-dirs,n-files only, and r= is not "
                               L"implemented) : \r\n"),
              std::wstring::npos)
        << testing::PrintToString(run.errText);
    // One question was put, and it did not offer to continue.
    EXPECT_EQ(window.questionCanContinue, std::vector<uint32_t>{0});
    EXPECT_EQ(run.last.total.writeFiles, 0);
    EXPECT_TRUE(run.released);
}

TEST(EngineRun, FailedStartKeepsItsErrorTextForTheController)
{
    TempDir dir;
    NoticeWindow window;
    TCopyEngine engine;
    FakeDrives drives; // the ring takes its whole size where the host does not cache
    engine.Drives().SetQueries(&drives);
    CopyInfo job = DefaultJob(MODE_TEST);
    // Setup compares the buffer only with the least size needed, so it accepts this one and the
    // failure comes in Start. The 1 is widened first because an int cannot be shifted by 50.
    job.bufSize = uint64_t(1) << 50; // no address space holds a ring this large
    RunOutcome run = RunJob(engine, window, job, {L"w=1M, 1, 1"}, dir / L"out");
    ASSERT_TRUE(run.setupOk);
    EXPECT_FALSE(run.startOk);
    EXPECT_NE(run.errText.find(L"Can't alloc memory(mainBuf)"), std::wstring::npos)
        << testing::PrintToString(run.errText);
    // Whatever Start had acquired before the allocation failed must be given back without a run.
    EXPECT_TRUE(EngineProbe(engine).RunResourcesReleased());
}

// Takes one run through pause, resume and stop. Suspend and Resume return false when there is
// nothing for them to change, both before the run and when called twice.
TEST(EngineRun, SuspendResumeAndStop)
{
    TempDir dir;
    NoticeWindow window;
    TCopyEngine engine;
    EngineProbe probe(engine);
    EXPECT_FALSE(engine.Suspend()) << "nothing runs";
    EXPECT_FALSE(engine.Resume()) << "nothing suspended";

    CopyInfo job = DefaultJob(MODE_TEST);
    job.hNotifyWnd = window.Handle();
    PathList sources, destination, none;
    // 2000 files of 256 KB are 500 MB, which together with the wait level leaves enough to do for
    // the run to be caught in the middle.
    sources.AddPath(L"w=256k, 1, 2000");
    destination.AddPath((dir / L"out").c_str());
    ASSERT_TRUE(engine.SetupJob(sources, destination, &job, none, none));
    engine.SetWaitLevel(90); // slow enough to be still running below
    ASSERT_TRUE(engine.Start());
    window.PumpFor(300);

    ASSERT_TRUE(engine.Suspend());
    EXPECT_FALSE(engine.Suspend()) << "already suspended";
    ProgressInfo before{}, after{};
    engine.GetInfo(&before, false);
    // The pause is longer than the 1000 ms allowed below, so a clock that counted it would fail
    // that check.
    window.PumpFor(1500);
    int written = 0;
    {
        ProgressInfo during{};
        engine.GetInfo(&during, false);
        written = during.total.writeFiles;
        EXPECT_EQ(during.tickCount, before.tickCount) << "the clock stands while suspended";
    }
    ASSERT_TRUE(engine.Resume());
    EXPECT_FALSE(engine.Resume()) << "already resumed";
    engine.GetInfo(&after, true);
    EXPECT_LT(after.tickCount - before.tickCount, 1000) << "the pause is not run time";
    EXPECT_EQ(std::wstring(after.curPath).rfind(dir / L"out\\dname_0\\fname_", 0), 0u)
        << testing::PrintToString(std::wstring(after.curPath));
    // The count taken during the pause is a lower limit, as finished files stay counted after the
    // run resumes.
    EXPECT_GE(after.total.writeFiles, written);

    engine.Aborted(false);
    EXPECT_TRUE(window.PumpUntilEnd(10000));
    // The line end directly after the words marks a stop by the user, not an automatic one.
    EXPECT_NE(probe.ErrText().find(L" Aborted by User\r\n"), std::wstring::npos);
    // A negative size means the file is missing, and fname_1999 would have been the last one
    // written.
    EXPECT_LT(FileSizeOf(FilePath(dir, 0, 1999)), 0) << "the run stopped early";
    EXPECT_TRUE(engine.End());
    EXPECT_TRUE(probe.RunResourcesReleased());
}
