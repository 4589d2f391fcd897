// Sync and move runs: sync removes exactly the destination extras the filters
// allow, on one drive and on two; move deletes the sources whose copies
// arrived, in the order they were sent, keeps a source whose copy failed with
// the directories above it, and never loses a file when stopped part way. The
// move list's own rules (strict order, serial deletion, low space, results
// that never come) are driven directly on an engine without threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "EngineSupport.h"
#include "support/TempDir.h"

namespace {

// File times count 100-nanosecond ticks, ten million to the second, so 3600 times 10000000 ticks
// make one hour.
constexpr uint64_t HOUR = 3600ull * 10000000;
constexpr uint64_t BASE_TIME = 132223104000000000ull;

// A file of the fixture with its contents and modification time.
bool Put(const TempDir &dir, const std::wstring &name, const std::string &data,
         uint64_t time = BASE_TIME)
{
    // The time is set after the contents, since writing a file moves its modification time. A
    // failed write skips the second call and yields false.
    return dir.WriteFile(name, data) && SetWriteTime(dir / name, time);
}

// The file log's lines of one kind ('+' written, '-' deleted), as paths below
// `root` (directories keep their trailing backslash), in log order.
std::vector<std::wstring> LoggedPaths(const std::wstring &log, wchar_t kind,
                                      const std::wstring &root)
{
    // Each log line is split off and kept only if it starts with the kind letter and a space. With
    // root `X\dst`, the line `+ X\dst\sub\b.txt` gives `sub\b.txt`; paths below dst and src can
    // thus be compared with each other directly.
    std::vector<std::wstring> paths;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find(L"\r\n", at);
        if (end == std::wstring::npos)
            end = log.size();
        std::wstring line = log.substr(at, end - at);
        // Steps over the two characters of the line break. After a last line without a break, `at`
        // lies beyond the end of the log and the loop stops.
        at = end + 2;
        if (line.size() < 2 || line[0] != kind || line[1] != L' ')
            continue;
        // The added backslash keeps a root such as `dst1` from matching a sibling such as `dst10`.
        size_t found = line.find(root + L"\\");
        if (found != std::wstring::npos)
            paths.push_back(line.substr(found + root.size() + 1));
    }
    return paths;
}

CopyInfo SyncJob(uint64_t flags)
{
    CopyInfo job = DefaultJob(MODE_SYNC);
    // The flags are added to the defaults and cannot clear one. The file log is switched on for
    // each job because the tests read the deletions and their order from it.
    job.flags |= flags | FLAG_FILE_LOG;
    return job;
}

CopyInfo MoveJob(uint64_t flags, uint32_t overWrite = OVW_SIZEDATE)
{
    CopyInfo job = DefaultJob(MODE_MOVE);
    job.flags |= flags | FLAG_FILE_LOG;
    job.overWrite = overWrite;
    return job;
}

} // namespace

TEST(Sync, RemovesExactlyTheDestinationExtras)
{
    // Entries on both sides stay; every extra goes unless a filter spares it,
    // and a spared file keeps the extra directories above it.
    const wchar_t *const sourceFiles[] = {L"a.txt", L"Case.txt", L"sub\\b.txt",
                                          L"sub\\deep\\c.txt"};
    // Pairs by position with sourceFiles. `CASE.TXT` differs from `Case.txt` only in case, so a
    // case-sensitive comparison would wrongly take it for an extra.
    const wchar_t *const matchedFiles[] = {L"a.txt", L"CASE.TXT", L"sub\\b.txt",
                                           L"sub\\deep\\c.txt"};
    // The order matters: letter i of `extrasLeft` in each row below speaks for entry i here. Three
    // of the seven names end in `.keep`, the pattern used by the filtered rows.
    const wchar_t *const extraFiles[] = {L"extra.txt",          L"sub\\extra2.txt",
                                         L"gone\\x\\y.txt",     L"sub\\deep\\gone2\\z.txt",
                                         L"spared.keep",        L"sub\\deep\\nested.keep",
                                         L"gone\\x\\inner.keep"};
    // Without a filter all seven extra files go, and with them three directories: `gone`, `gone\x`
    // and `sub\deep\gone2`. With `*.keep` excluded four files go and only `gone2` is emptied,
    // because `inner.keep` holds both `gone\x` and `gone`. The expected `filterDstSkips` is 2
    // although three files are spared, so it must not be read as the number of files kept. A
    // listing reports the same 7 and 3 but removes nothing.
    struct Row {
        const char *name;
        uint64_t flags;
        std::vector<std::wstring> excludes;
        const char *extrasLeft; // one letter per extra file: k kept, - removed
        bool goneDirLeft;
        int deleteFiles, deleteDirs, filterDstSkips;
    } rows[] = {
        {"same drive", FLAG_FIX_SAMEDRIVE, {}, "-------", false, 7, 3, 0},
        {"different drives", FLAG_FIX_DIFFDRIVE, {}, "-------", false, 7, 3, 0},
        {"same drive, excluded extras stay",
         FLAG_FIX_SAMEDRIVE,
         {L"*.keep"},
         "----kkk",
         true,
         4,
         1,
         2},
        {"different drives, excluded extras stay",
         FLAG_FIX_DIFFDRIVE,
         {L"*.keep"},
         "----kkk",
         true,
         4,
         1,
         2},
        {"listing", FLAG_FIX_DIFFDRIVE | FLAG_LISTING, {}, "kkkkkkk", true, 7, 3, 0},
    };
    int rowIndex = 0;
    for (const Row &r : rows) {
        TempDir dir;
        // Both sides get the same time, so a matched pair differs only in contents and size: six
        // bytes of "source" against five of "older".
        for (const wchar_t *name : sourceFiles)
            ASSERT_TRUE(Put(dir, std::wstring(L"src\\") + name, "source"));
        std::wstring dst = L"dst" + std::to_wstring(rowIndex++);
        for (const wchar_t *name : matchedFiles)
            ASSERT_TRUE(Put(dir, dst + L"\\" + name, "older"));
        for (const wchar_t *name : extraFiles)
            ASSERT_TRUE(Put(dir, dst + L"\\" + name, "extra"));
        TCopyEngine engine;
        NoticeWindow window;
        // The contents of src land directly in the destination, without a `src` level between, so
        // `src\sub\b.txt` is matched with `sub\b.txt` below it.
        RunOutcome run =
            RunJob(engine, window, SyncJob(r.flags), {dir / L"src"}, dir / dst, {}, r.excludes);
        ASSERT_TRUE(run.setupOk && run.startOk && run.ended)
            << r.name << ": " << Narrow(run.errText);
        EXPECT_EQ(L"", run.errText) << r.name;
        for (size_t i = 0; i < sizeof(extraFiles) / sizeof(extraFiles[0]); i++) {
            EXPECT_EQ(r.extrasLeft[i] == 'k', Exists(dir / (dst + L"\\" + extraFiles[i])))
                << r.name << ": " << Narrow(extraFiles[i]);
        }
        EXPECT_EQ(r.goneDirLeft, Exists(dir / (dst + L"\\gone"))) << r.name;
        bool listing = r.flags & FLAG_LISTING;
        // `gone2` holds no `.keep` file, so it has to vanish in the filtered rows as well and
        // survives only a listing.
        EXPECT_EQ(listing, Exists(dir / (dst + L"\\sub\\deep\\gone2"))) << r.name;
        // What matched stays; the differently cased name is the same entry.
        for (const wchar_t *name : matchedFiles)
            EXPECT_TRUE(Exists(dir / (dst + L"\\" + name))) << r.name << ": " << Narrow(name);
        // A listing leaves the files alone, so the copied contents can be checked only for the
        // other rows.
        if (!listing) {
            EXPECT_EQ("source", dir.ReadFile(dst + L"\\sub\\deep\\c.txt")) << r.name;
        }
        EXPECT_EQ(r.deleteFiles, run.last.total.deleteFiles) << r.name;
        EXPECT_EQ(r.deleteDirs, run.last.total.deleteDirs) << r.name;
        EXPECT_EQ(r.filterDstSkips, run.last.total.filterDstSkips) << r.name;
        // One log line per deleted file or directory: 7 + 3 gives 10 lines, 4 + 1 gives 5. The
        // listing row must log its 10 as well, though nothing is removed.
        EXPECT_EQ(size_t(r.deleteFiles + r.deleteDirs),
                  LoggedPaths(run.fileLog, L'-', dir / dst).size())
            << r.name << ": " << Narrow(run.fileLog);
    }
}

TEST(Sync, DestinationThatHoldsOnlyMatchesLosesNothing)
{
    const uint64_t modes[] = {FLAG_FIX_SAMEDRIVE, FLAG_FIX_DIFFDRIVE};
    // `mode` is the flag that fixes the one-drive or two-drive way of copying. The job itself is a
    // sync in both passes.
    for (uint64_t mode : modes) {
        TempDir dir;
        ASSERT_TRUE(Put(dir, L"src\\one.txt", "1"));
        ASSERT_TRUE(Put(dir, L"src\\d\\two.txt", "2"));
        ASSERT_TRUE(Put(dir, L"dst\\one.txt", "1"));
        ASSERT_TRUE(Put(dir, L"dst\\d\\two.txt", "2"));
        TCopyEngine engine;
        NoticeWindow window;
        RunOutcome run = RunJob(engine, window, SyncJob(mode), {dir / L"src"}, dir / L"dst");
        ASSERT_TRUE(run.ended) << "mode " << mode;
        EXPECT_EQ(0, run.last.total.deleteFiles + run.last.total.deleteDirs) << "mode " << mode;
        // Size and time agree on both sides, so both files count as skipped. A skipped file still
        // has to count as present in the source, or the sync would delete its destination.
        EXPECT_EQ(2, run.last.total.skipFiles) << "mode " << mode;
        EXPECT_EQ("2", dir.ReadFile(L"dst\\d\\two.txt")) << "mode " << mode;
    }
}

TEST(Move, DeletesArrivedSourcesAndKeepsAFailedOneWithItsDirectories)
{
    // The rows vary when sources are deleted (as results come in, or at the end) and how the copy
    // runs. The expectations below are the same for all five, so none of these choices may change
    // the outcome.
    struct Row {
        const char *name;
        uint64_t flags;
    } rows[] = {
        {"same drive, serial", FLAG_FIX_SAMEDRIVE | FLAG_SERIAL_MOVE},
        {"same drive, at the end", FLAG_FIX_SAMEDRIVE},
        {"different drives, serial", FLAG_FIX_DIFFDRIVE | FLAG_SERIAL_MOVE},
        {"different drives, at the end", FLAG_FIX_DIFFDRIVE},
        {"estimate pass first", FLAG_FIX_DIFFDRIVE | FLAG_SERIAL_MOVE | FLAG_PRE_SEARCH},
    };
    const wchar_t *const movedFiles[] = {L"top.txt", L"last.txt", L"d\\f2.txt", L"d\\e\\f3.txt"};
    for (const Row &r : rows) {
        TempDir dir;
        // Each file holds its own name as contents, so a mix-up between two files shows up when
        // the destination is read back.
        for (const wchar_t *name : movedFiles)
            ASSERT_TRUE(Put(dir, std::wstring(L"src\\") + name, Narrow(name)));
        ASSERT_TRUE(Put(dir, L"src\\d\\locked.txt", "new contents"));
        ASSERT_TRUE(dir.MakeDir(L"src\\empty"));
        // The old copy has another size than its source, which makes the engine try to rewrite it
        // rather than skip it and count it as arrived.
        ASSERT_TRUE(Put(dir, L"dst\\d\\locked.txt", "old"));
        // Held open without sharing, the destination cannot be rewritten.
        HANDLE held = CreateFileW((dir / L"dst\\d\\locked.txt").c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, held) << r.name;
        TCopyEngine engine;
        NoticeWindow window;
        RunOutcome run = RunJob(engine, window, MoveJob(r.flags), {dir / L"src"}, dir / L"dst");
        // The handle is closed before the first assertion, which could leave the test early and
        // leak it. It also has to be gone before the destination's `locked.txt` is read back, as
        // it shares the file with nobody.
        CloseHandle(held);
        ASSERT_TRUE(run.setupOk && run.startOk && run.ended)
            << r.name << ": " << Narrow(run.errText);
        for (const wchar_t *name : movedFiles) {
            EXPECT_FALSE(Exists(dir / (std::wstring(L"src\\") + name))) << r.name << Narrow(name);
            EXPECT_EQ(Narrow(name), dir.ReadFile(std::wstring(L"dst\\") + name))
                << r.name << ": " << Narrow(name);
        }
        EXPECT_EQ("new contents", dir.ReadFile(L"src\\d\\locked.txt")) << r.name;
        EXPECT_EQ("old", dir.ReadFile(L"dst\\d\\locked.txt")) << r.name;
        EXPECT_FALSE(Exists(dir / L"src\\d\\e")) << r.name;
        EXPECT_FALSE(Exists(dir / L"src\\empty")) << r.name;
        EXPECT_TRUE(Exists(dir / L"dst\\empty")) << r.name;
        // The four entries of movedFiles. The skipped or failed ones would show here: `locked.txt`
        // must not be among them.
        EXPECT_EQ(4, run.last.total.deleteFiles) << r.name;
        // `d\e` and `empty` go. `d` stays because `locked.txt` is still inside, and src stays
        // because of `d`.
        EXPECT_EQ(2, run.last.total.deleteDirs) << r.name;
        EXPECT_EQ(1, run.last.total.errWFiles) << r.name;
        EXPECT_EQ(1, run.last.total.errDDirs) << r.name; // d keeps the failed file
        // One message for the destination that could not be opened and one for the directory that
        // could not be removed. This has to be an ASSERT, since the next two lines index into the
        // texts.
        ASSERT_EQ(2, window.questions) << r.name << ": " << Narrow(run.errText);
        // A find result of 0 means that the text begins with the name of the failed call, not
        // merely that it contains it.
        EXPECT_EQ(0u, window.questionTexts[0].find(L"CreateFile(")) << r.name;
        EXPECT_EQ(0u, window.questionTexts[1].find(L"RemoveDirectory(move)(")) << r.name;

        // Sources go in the order their copies were sent, each directory
        // after everything inside it.
        std::vector<std::wstring> written = LoggedPaths(run.fileLog, L'+', dir / L"dst");
        std::vector<std::wstring> deleted = LoggedPaths(run.fileLog, L'-', dir / L"src");
        std::vector<std::wstring> deletedFiles, writtenDeleted;
        for (const std::wstring &path : deleted) {
            if (path.back() != L'\\')
                deletedFiles.push_back(path);
        }
        // Keeps the written paths whose source was deleted, in the order of writing. Directories
        // drop out because deletedFiles has none, and `locked.txt` would drop out because its
        // source stays. Equal lists then prove that deletion followed the order of the copies.
        for (const std::wstring &path : written) {
            if (std::find(deletedFiles.begin(), deletedFiles.end(), path) != deletedFiles.end())
                writtenDeleted.push_back(path);
        }
        EXPECT_EQ(writtenDeleted, deletedFiles) << r.name << ": " << Narrow(run.fileLog);
        for (size_t i = 0; i < deleted.size(); i++) {
            if (deleted[i].back() != L'\\')
                continue;
            // No path logged after a directory may begin with that directory's path. If `d\e\`
            // were followed by `d\e\f3.txt`, find would return 0 and the check would fail. The
            // trailing backslash keeps a sibling like `d\e2` from counting as inside.
            for (size_t j = i + 1; j < deleted.size(); j++) {
                EXPECT_NE(0u, deleted[j].find(deleted[i]))
                    << r.name << ": " << Narrow(deleted[j]) << " after its directory";
            }
        }
    }
}

TEST(Move, OverANewerDestinationFileTheSourceWins)
{
    // Size and date decide, not which side is newer: a different time copies,
    // and the source then goes like any other that arrived.
    const uint64_t modes[] = {FLAG_FIX_SAMEDRIVE, FLAG_FIX_DIFFDRIVE};
    for (uint64_t mode : modes) {
        TempDir dir;
        ASSERT_TRUE(Put(dir, L"src\\report.txt", "older", BASE_TIME));
        // "older" and "newer" are both five bytes long, so the time, 48 hours apart, is the only
        // difference that can trigger the copy. `same.txt` agrees in both size and time and is
        // skipped.
        ASSERT_TRUE(Put(dir, L"dst\\report.txt", "newer", BASE_TIME + HOUR * 48));
        ASSERT_TRUE(Put(dir, L"src\\same.txt", "equal", BASE_TIME));
        ASSERT_TRUE(Put(dir, L"dst\\same.txt", "equal", BASE_TIME));
        TCopyEngine engine;
        NoticeWindow window;
        RunOutcome run = RunJob(engine, window, MoveJob(mode), {dir / L"src"}, dir / L"dst");
        ASSERT_TRUE(run.ended) << "mode " << mode << ": " << Narrow(run.errText);
        EXPECT_EQ("older", dir.ReadFile(L"dst\\report.txt")) << "mode " << mode;
        EXPECT_FALSE(Exists(dir / L"src\\report.txt")) << "mode " << mode;
        // A file the destination already holds is taken as arrived.
        EXPECT_EQ(1, run.last.total.skipFiles) << "mode " << mode;
        EXPECT_FALSE(Exists(dir / L"src\\same.txt")) << "mode " << mode;
        // The copied `report.txt` and the skipped `same.txt`: a skip has to release the source
        // just as a copy does.
        EXPECT_EQ(2, run.last.total.deleteFiles) << "mode " << mode;
    }
}

namespace {

// The hook has the plain signature of WriteFile and no room for a context, so the engine and the
// countdown reach it through these two variables. Both are set anew for each row before the job
// starts.
TCopyEngine *stoppingEngine = nullptr;
std::atomic<int> writesBeforeStop{0};

BOOL WINAPI StoppingWriteFile(HANDLE file, LPCVOID buffer, DWORD length, LPDWORD done,
                              LPOVERLAPPED ovl)
{
    // Only the call that brings the counter to exactly 0 stops the engine; later calls take it
    // below zero. Started at 3, it fires on the third write. That write is still carried out, so
    // the stop arrives with data in flight.
    if (--writesBeforeStop == 0)
        stoppingEngine->Aborted(false);
    return WriteFile(file, buffer, length, done, ovl);
}

} // namespace

TEST(Move, StoppedPartWayEveryFileIsAtTheSourceOrIntactAtTheDestination)
{
    // `stopAtWrite` picks the moment: 1 and 3 fall into the large file, 60 and 100 among the small
    // ones. The last row has no serial deletion, so there the sources would go only at the end.
    struct Row {
        const char *name;
        uint64_t flags;
        int stopAtWrite;
    } rows[] = {
        // The large file is written first, in several writes.
        {"same drive, first write", FLAG_FIX_SAMEDRIVE | FLAG_SERIAL_MOVE, 1},
        {"same drive, among small files", FLAG_FIX_SAMEDRIVE | FLAG_SERIAL_MOVE, 60},
        {"different drives, inside the large file", FLAG_FIX_DIFFDRIVE | FLAG_SERIAL_MOVE, 3},
        {"different drives, among small files", FLAG_FIX_DIFFDRIVE | FLAG_SERIAL_MOVE, 60},
        {"different drives, near the end", FLAG_FIX_DIFFDRIVE, 100},
    };
    for (const Row &r : rows) {
        TempDir dir;
        std::vector<std::pair<std::wstring, std::string>> files;
        for (int i = 0; i < 120; i++) {
            std::wstring name = L"d" + std::to_wstring(i % 4) + L"\\f" + std::to_wstring(i);
            // No two small files are equal in size, which runs from 100 bytes for file 0 to 4503
            // for file 119. File 5, for example, is `d1\f5` with 285 bytes of 'f'. Swapped or cut
            // contents therefore cannot pass as intact.
            files.push_back({name, std::string(size_t(100 + i * 37), char('a' + i % 26))});
        }
        files.push_back({L"large.bin", std::string(size_t(6 * MiB), 'L')});
        for (const auto &file : files)
            ASSERT_TRUE(Put(dir, L"src\\" + file.first, file.second));
        TCopyEngine engine;
        stoppingEngine = &engine;
        writesBeforeStop = r.stopAtWrite;
        EngineProbe(engine).SetWriteHook(StoppingWriteFile);
        NoticeWindow window;
        CopyInfo job = MoveJob(r.flags);
        job.maxOvlNum = 2; // the large file in several writes
        RunOutcome run = RunJob(engine, window, job, {dir / L"src"}, dir / L"dst");
        ASSERT_TRUE(run.ended) << r.name;
        EXPECT_TRUE(run.released) << r.name;
        EXPECT_NE(std::wstring::npos, run.errText.find(L"Aborted by User")) << r.name;
        int atSource = 0;
        for (const auto &file : files) {
            // Whole contents are compared, so a partly written destination does not count as
            // arrived, and its source must then still be there. Both may be true at once, when a
            // copy was finished but its source was not yet deleted.
            bool kept = dir.ReadFile(L"src\\" + file.first) == file.second;
            bool arrived = dir.ReadFile(L"dst\\" + file.first) == file.second;
            atSource += kept;
            EXPECT_TRUE(kept || arrived) << r.name << ": " << Narrow(file.first);
        }
        EXPECT_GT(atSource, 0) << r.name; // the stop came before the end
    }
}

// Drives the move list of an engine directly: no threads run, results are set
// by the test as the writer would.
class MoveProbe {
public:
    // Sets by hand the engine state the move list relies on. The engine is held by reference and
    // the destructor still uses it, so it must be declared before the probe and outlive it.
    MoveProbe(TCopyEngine &engine, uint64_t flags, bool sameDrive, uint64_t reservation) : e(engine)
    {
        e.info.mode = MODE_MOVE;
        e.info.flags = flags;
        e.errMode = ERRMODE_NONSTOP;
        e.isExec = true;
        e.isSameDrive = sameDrive;
        e.srcPrefixLen = 4;
        // Directs the counting to the same counters that `Counters()` returns.
        e.counters = &e.execCounters;
        e.mainCond.Activate();
        // A constructor cannot return a failure, so the outcome is kept in `ready`, which callers
        // must check before adding entries.
        ready = e.moveList.Init(4096, reservation) && e.moveList.Cond().Activate();
    }
    ~MoveProbe() { e.ReleaseMoveList(); }

    bool ready = false;
    void Add(const std::wstring &path, uint64_t fileSeq, int32_t state)
    {
        std::wstring full = Long(path);
        // Raw storage for a record with a short name, aligned for the cast on the next line. The
        // name "x" is only a filler: each entry gets the same one, and the file to delete is told
        // by the full path passed along.
        alignas(8) BYTE bytes[FileStatShortSize(16)];
        auto stat = reinterpret_cast<FileStat *>(bytes);
        InitFileStat(stat, L"x", FILE_ATTRIBUTE_NORMAL, 1, BASE_TIME);
        // The number by which `Set` later finds this entry, so it must be unique within the list.
        stat->fileSeq = fileSeq;
        e.AddMoveEntry(full.c_str(), int(full.size()), stat, state);
    }
    void Set(uint64_t fileSeq, int32_t state) { e.SetMoveState(fileSeq, state); }
    // `final` marks the end of the pass: no more results will come, and entries still waiting are
    // given up with their sources kept.
    void Process(bool final) { e.ProcessMoveList(final); }
    uint32_t Count() const { return e.moveList.Count(); }
    bool Low() const { return e.moveList.IsLow(); }
    const RunCounters &Counters() const { return e.execCounters; }

private:
    TCopyEngine &e;
};

TEST(MoveList, SourcesGoStrictlyInListOrder)
{
    // Each step sets one result (or none) and says which sources are gone
    // afterwards; states: 1 arrived, 2 failed, 0 still waiting.
    struct Step {
        int fileIndex; // -1: no result, only the final pass
        int32_t state;
        const char *gone; // one letter per file: x gone, . present
    };
    // In the first row the result for file 2 comes first and deletes nothing, as 0 and 1 are still
    // waiting. File 0 arrives and goes. File 1 fails, keeps its source but no longer blocks, so 2
    // goes in the same step. The other rows end with the final pass, which passes over entries
    // without a result.
    struct Row {
        const char *name;
        uint64_t flags;
        bool sameDrive;
        std::vector<Step> steps;
    } rows[] = {
        {"serial: a waiting copy holds back the ones behind it",
         FLAG_SERIAL_MOVE,
         false,
         {{2, 1, "...."}, {0, 1, "x..."}, {1, 2, "x.x."}, {3, 1, "x.xx"}}},
        {"without serial nothing goes before the end of the pass",
         0,
         false,
         {{0, 1, "...."}, {2, 1, "...."}, {1, 1, "...."}, {-1, 0, "xxx."}}},
        {"a copy that never reports back keeps its source, one drive",
         FLAG_SERIAL_MOVE,
         true,
         {{0, 1, "x..."}, {2, 1, "x..."}, {-1, 0, "x.x."}}},
        {"a copy that never reports back keeps its source, two drives",
         0,
         false,
         {{3, 1, "...."}, {-1, 0, "...x"}}},
    };
    for (const Row &r : rows) {
        TempDir dir;
        TCopyEngine engine;
        // The reservation is large so that four entries cannot bring the list near its low-space
        // mark, which would delete sources early in the rows without serial deletion.
        MoveProbe probe(engine, r.flags, r.sameDrive, 16 * MiB);
        ASSERT_TRUE(probe.ready) << r.name;
        for (int i = 0; i < 4; i++) {
            ASSERT_TRUE(dir.WriteFile(L"f" + std::to_wstring(i), "data")) << r.name;
            probe.Add(dir / (L"f" + std::to_wstring(i)), uint64_t(100 + i), 0);
        }
        int stepIndex = 0;
        for (const Step &step : r.steps) {
            if (step.fileIndex >= 0) {
                // Sequence numbers are 100 plus the index, as given to `Add` above.
                probe.Set(uint64_t(100 + step.fileIndex), step.state);
                probe.Process(false);
            } else {
                probe.Process(true);
            }
            for (int i = 0; i < 4; i++) {
                EXPECT_EQ(step.gone[i] == 'x', !Exists(dir / (L"f" + std::to_wstring(i))))
                    << r.name << ", step " << stepIndex << ", file " << i;
            }
            stepIndex++;
        }
        // The final pass has to empty the list, including the entries whose sources it kept. The
        // first row has no such pass and is left out.
        if (r.steps.back().fileIndex < 0) {
            EXPECT_EQ(0u, probe.Count()) << r.name;
        }
        // A source kept because its copy failed or never reported is not a failed deletion.
        EXPECT_EQ(0, probe.Counters().errDFiles) << r.name;
    }
}

TEST(MoveList, WithoutSerialMoveSourcesGoOnceTheListRunsLow)
{
    TempDir dir;
    TCopyEngine engine;
    // Just above the low-space mark, so that a few entries reach it.
    MoveProbe probe(engine, 0, false, 80 * 1024);
    ASSERT_TRUE(probe.ready);
    // Long names make each entry take more of the small reservation, so fewer files are needed to
    // reach the mark.
    std::wstring longName(200, L'n');
    int added = 0;
    // The limit of 100 only ends the loop if the list never runs low; the check for an empty list
    // below then fails.
    while (added < 100) {
        std::wstring name = longName + std::to_wstring(added);
        ASSERT_TRUE(dir.WriteFile(name, "x"));
        // Each entry is added as already arrived, and `Process` is never called here. The deletion
        // therefore has to come from adding an entry.
        probe.Add(dir / name, uint64_t(added + 1), 1);
        added++;
        if (probe.Count() == 0)
            break; // this entry made the list run low
        EXPECT_TRUE(Exists(dir / name)) << "entry " << added;
    }
    // At least three entries were needed, which shows that sources were held back at first and not
    // deleted one by one.
    EXPECT_GT(added, 2);
    EXPECT_EQ(0u, probe.Count());
    // `added` includes the entry that tipped the list, so its source must be gone too.
    EXPECT_EQ(added, probe.Counters().deleteFiles);
    EXPECT_FALSE(Exists(dir / (longName + L"0")));
}
