// Trees of many small files, which the writer hands to its workers: every file
// logged and counted once, directories given their times after their
// contents, and a full disk, a failed destination, a bad copy and a stop in
// the middle leaving only whole copies that the run reports as done.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "EngineSupport.h"
#include "support/TempDir.h"

namespace {

constexpr uint64_t BASE_TIME = 132223104000000000ull;
constexpr uint64_t DIR_TIME = BASE_TIME + 86400ull * 10000000ull;

// A tree of small files in a few directories (and one large file among them,
// which the writer writes itself), with the directories' times set last.
struct SmallTree {
    std::vector<std::pair<std::wstring, std::string>> files; // relative to the tree
    std::vector<std::wstring> dirs;

    bool Make(const TempDir &dir, const std::wstring &root, int count, int dirCount)
    {
        for (int d = 0; d < dirCount; d++)
            dirs.push_back(L"d" + std::to_wstring(d));
        for (int i = 0; i < count; i++) {
            wchar_t name[32];
            swprintf(name, 32, L"\\f%05d.bin", i);
            files.push_back({dirs[size_t(i % dirCount)] + name,
                             Pattern(size_t(i * 53 % 9000), unsigned(i + 1))});
        }
        files.push_back({dirs[0] + L"\\large.bin", Pattern(size_t(3 * MiB), 7)});
        for (const auto &file : files) {
            if (!dir.WriteFile(root + L"\\" + file.first, file.second) ||
                !SetWriteTime(dir / (root + L"\\" + file.first), BASE_TIME))
                return false;
        }
        for (const std::wstring &d : dirs) {
            if (!SetWriteTime(dir / (root + L"\\" + d), DIR_TIME))
                return false;
        }
        return true;
    }
    int64_t Bytes() const
    {
        int64_t total = 0;
        for (const auto &file : files)
            total += int64_t(file.second.size());
        return total;
    }
};

CopyInfo Job(uint32_t mode, uint64_t flags)
{
    CopyInfo job = DefaultJob(mode);
    job.flags |= flags | FLAG_FILE_LOG;
    return job;
}

// A destination that fills up after a number of writes, or a run stopped by
// its user at one: both counted down over the writes of every thread.
std::atomic<int> writesLeft{0};
std::atomic<bool> stopInsteadOfFull{false};
TCopyEngine *writingEngine = nullptr;

BOOL WINAPI CountedWriteFile(HANDLE file, LPCVOID data, DWORD length, LPDWORD done,
                             LPOVERLAPPED overlapped)
{
    int left = writesLeft.fetch_sub(1);
    if (stopInsteadOfFull) {
        if (left == 1)
            writingEngine->Aborted(false);
        return WriteFile(file, data, length, done, overlapped);
    }
    if (left > 0)
        return WriteFile(file, data, length, done, overlapped);
    if (done)
        *done = 0;
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

// Every file the destination holds is a whole copy, and it is what the run
// logged and counted as written.
void ExpectOnlyWholeCopiesLogged(const TempDir &dir, const SmallTree &tree, const RunOutcome &run,
                                 const char *name)
{
    std::map<std::wstring, int> logged = LoggedCounts(run.fileLog, L'+', tree.files);
    int present = 0;
    for (const auto &file : tree.files) {
        std::wstring copy = dir / (L"dst\\" + file.first);
        bool there = Exists(copy);
        present += there;
        if (there) {
            EXPECT_EQ(ReadWholeFile(copy) == file.second, true)
                << name << ": " << Narrow(file.first);
            EXPECT_EQ(WriteTimeOf(copy), BASE_TIME) << name << ": " << Narrow(file.first);
        }
        EXPECT_EQ(logged[file.first], there ? 1 : 0) << name << ": " << Narrow(file.first);
    }
    EXPECT_EQ(run.last.total.writeFiles, present) << name;
}

} // namespace

TEST(SmallFiles, EveryFileIsLoggedAndCountedOnceAndDirectoriesKeepTheirTimes)
{
    struct Row {
        const char *name;
        uint32_t mode;
        uint64_t flags;
    } rows[] = {
        {"copy, different drives", MODE_COPY, FLAG_FIX_DIFFDRIVE},
        {"copy, same drive", MODE_COPY, FLAG_FIX_SAMEDRIVE},
        {"move", MODE_MOVE, FLAG_FIX_DIFFDRIVE},
    };
    for (const Row &r : rows) {
        TempDir dir;
        SmallTree tree;
        ASSERT_TRUE(tree.Make(dir, L"src", 1500, 3));
        TCopyEngine engine;
        NoticeWindow window;
        RunOutcome run = RunJob(engine, window, Job(r.mode, r.flags), {dir / L"src"}, dir / L"dst");
        ASSERT_TRUE(run.ended) << r.name;
        EXPECT_EQ(L"", run.errText) << r.name << ": " << Narrow(run.errText);
        ExpectOnlyWholeCopiesLogged(dir, tree, run, r.name);
        EXPECT_EQ(run.last.total.writeFiles, int(tree.files.size())) << r.name;
        EXPECT_EQ(run.last.total.writeBytes, tree.Bytes()) << r.name;
        EXPECT_EQ(run.last.total.errWFiles, 0) << r.name;
        // A file created in a directory after its times were set would change them.
        for (const std::wstring &d : tree.dirs)
            EXPECT_EQ(WriteTimeOf(dir / (L"dst\\" + d)), DIR_TIME) << r.name << ": " << Narrow(d);
        for (const auto &file : tree.files)
            EXPECT_EQ(Exists(dir / (L"src\\" + file.first)), r.mode != MODE_MOVE)
                << r.name << ": " << Narrow(file.first);
    }
}

TEST(SmallFiles, AFullDiskOrAStopMidwayLeavesOnlyWholeCopiesReported)
{
    struct Row {
        const char *name;
        bool stop;
        int writes;
    } rows[] = {
        {"full at once", false, 0},
        {"full after some files", false, 300},
        {"stopped after some files", true, 300},
    };
    for (const Row &r : rows) {
        TempDir dir;
        SmallTree tree;
        ASSERT_TRUE(tree.Make(dir, L"src", 1200, 1));
        TCopyEngine engine;
        writingEngine = &engine;
        writesLeft = r.writes;
        stopInsteadOfFull = r.stop;
        EngineProbe(engine).SetWriteHook(CountedWriteFile);
        NoticeWindow window;
        RunOutcome run = RunJob(engine, window, Job(MODE_COPY, FLAG_FIX_DIFFDRIVE), {dir / L"src"},
                                dir / L"dst");
        ASSERT_TRUE(run.ended) << r.name;
        EXPECT_TRUE(run.released) << r.name;
        ExpectOnlyWholeCopiesLogged(dir, tree, run, r.name);
        const RunCounters &total = run.last.total;
        EXPECT_LT(total.writeFiles, int(tree.files.size())) << r.name;
        // One write failure stops the run; what it left is named as not reached.
        EXPECT_EQ(total.errWFiles, r.stop ? 0 : 1) << r.name << ": " << Narrow(run.errText);
        size_t at = run.errText.find(L"Stopped early: ");
        ASSERT_NE(at, std::wstring::npos) << r.name << ": " << Narrow(run.errText);
        int unreached = _wtoi(run.errText.c_str() + at + 15);
        // The entry the reader has in hand when the stop comes is neither
        // sent on nor counted as not reached.
        int accounted = total.writeFiles + total.errWFiles + unreached;
        EXPECT_LE(accounted, int(tree.files.size())) << r.name << ": " << Narrow(run.errText);
        EXPECT_GE(accounted, int(tree.files.size()) - 1) << r.name << ": " << Narrow(run.errText);
    }
    stopInsteadOfFull = false;
}

namespace {

// The read-back seam: the copy of `target` gets one byte changed.
void SpoilBeforeReadBack(void *context, const wchar_t *path, bool)
{
    const std::wstring &target = *static_cast<const std::wstring *>(context);
    std::wstring text(path);
    if (text.size() < target.size() ||
        text.compare(text.size() - target.size(), target.size(), target) != 0)
        return;
    PatchByte(path, 0);
}

} // namespace

// A move among many small files in which one destination cannot be written
// and another is spoilt before it is read back: those two sources stay, every
// other one goes once its copy is whole.
TEST(SmallFiles, MovedSourcesStayWhereTheirCopyFailed)
{
    struct Row {
        const char *name;
        bool verify;
    } rows[] = {{"move", false}, {"verified move", true}};
    for (const Row &r : rows) {
        TempDir dir;
        SmallTree tree;
        ASSERT_TRUE(tree.Make(dir, L"src", 600, 2));
        const std::wstring blocked = tree.files[201].first; // a directory takes its name
        const std::wstring spoilt = tree.files[402].first;
        ASSERT_TRUE(dir.MakeDir(L"dst\\" + blocked + L"\\inside"));
        CopyInfo job = Job(MODE_MOVE, FLAG_FIX_DIFFDRIVE);
        if (r.verify)
            job.verifyFlags = VERIFY_ON | HASH_MD5;
        TCopyEngine engine;
        std::wstring target = L"\\" + spoilt;
        if (r.verify)
            engine.SetReadBackHook(SpoilBeforeReadBack, &target);
        NoticeWindow window;
        RunOutcome run = RunJob(engine, window, job, {dir / L"src"}, dir / L"dst");
        ASSERT_TRUE(run.ended) << r.name;
        const RunCounters &total = run.last.total;
        EXPECT_EQ(total.errWFiles, 1) << r.name << ": " << Narrow(run.errText);
        EXPECT_NE(run.errText.find(L"CreateFile("), std::wstring::npos) << r.name;
        EXPECT_EQ(total.errRFiles, r.verify ? 1 : 0) << r.name << ": " << Narrow(run.errText);
        if (r.verify) {
            EXPECT_EQ(total.verifyFiles, int(tree.files.size()) - 2) << r.name;
        }
        for (const auto &file : tree.files) {
            std::wstring source = dir / (L"src\\" + file.first);
            bool failed = file.first == blocked || (r.verify && file.first == spoilt);
            EXPECT_EQ(Exists(source), failed) << r.name << ": " << Narrow(file.first);
            if (failed) {
                EXPECT_EQ(ReadWholeFile(source), file.second) << r.name;
            } else {
                EXPECT_EQ(ReadWholeFile(dir / (L"dst\\" + file.first)), file.second)
                    << r.name << ": " << Narrow(file.first);
            }
        }
    }
}

TEST(SmallFiles, TheWritersWorkersStartWithTheFirstSmallFile)
{
    struct Row {
        const char *name;
        int smallFiles; // beside one large file, which the writer writes itself
        bool workers;
    } rows[] = {
        {"a large file alone", 0, false},
        {"two small files", 2, true},
        {"many small files", 300, true},
    };
    // The workers are threads of this process or the helper's section (and,
    // from the helper's starting count of files on, its process).
    for (auto use : {TCopyEngine::WRITE_HELPER_NEVER, TCopyEngine::WRITE_HELPER_ALWAYS}) {
        for (const Row &r : rows) {
            std::string name = std::string(r.name) +
                               (use == TCopyEngine::WRITE_HELPER_NEVER ? ", threads" : ", helper");
            TempDir dir;
            SmallTree tree;
            ASSERT_TRUE(tree.Make(dir, L"src", r.smallFiles, 1)) << name;
            TCopyEngine engine;
            engine.SetWriteHelperUse(use);
            NoticeWindow window;
            RunOutcome run = RunJob(engine, window, Job(MODE_COPY, FLAG_FIX_DIFFDRIVE),
                                    {dir / L"src"}, dir / L"dst");
            ASSERT_TRUE(run.ended) << name;
            EXPECT_EQ(L"", run.errText) << name << ": " << Narrow(run.errText);
            EXPECT_EQ(EngineProbe(engine).WriteWorkersStarted(), r.workers) << name;
            ExpectOnlyWholeCopiesLogged(dir, tree, run, name.c_str());
            EXPECT_EQ(run.last.total.writeFiles, int(tree.files.size())) << name;
        }
    }
}
