// Trees of files between the workers' small ones and the large ones, which
// the writer writes itself while the next one is created ahead of it: a name
// that cannot be written in the middle, a full disk or a stop midway, and a
// verified move leave every file whole (or gone), reported once and in the
// log once, with no file made ahead left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "EngineSupport.h"
#include "PathsSupport.h"
#include "support/HostCommand.h"
#include "support/TempDir.h"

namespace {

constexpr uint64_t BASE_TIME = 132223104000000000ull;
constexpr uint64_t DIR_TIME = BASE_TIME + 86400ull * 10000000ull;

// Files of 70 KiB to 1.5 MiB in two directories, some in one request, some in
// several, with a small file for the workers after every fourth, and the
// directories' times set last.
struct MidTree {
    std::vector<std::pair<std::wstring, std::string>> files; // relative to the tree
    std::vector<std::wstring> dirs{L"a", L"a\\b"};

    bool Make(const TempDir &dir, int count)
    {
        for (int i = 0; i < count; i++) {
            wchar_t name[32];
            swprintf(name, 32, L"\\m%03d.bin", i);
            size_t size = i % 4 == 1 ? 3000 + size_t(i) * 10
                                     : 70 * 1024 + size_t(i) * 61 * 1024 + size_t(i % 7) * 513;
            files.push_back({dirs[size_t(i % 3 == 2)] + name, Pattern(size, unsigned(i + 11))});
        }
        for (const auto &file : files) {
            if (!dir.WriteFile(L"src\\" + file.first, file.second) ||
                !SetWriteTime(dir / (L"src\\" + file.first), BASE_TIME))
                return false;
        }
        for (auto d = dirs.rbegin(); d != dirs.rend(); ++d) {
            if (!SetWriteTime(dir / (L"src\\" + *d), DIR_TIME))
                return false;
        }
        return true;
    }
};

// The names a destination directory holds.
int EntriesIn(const std::wstring &folder)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(Long(folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    int count = 0;
    do {
        count += wcscmp(data.cFileName, L".") && wcscmp(data.cFileName, L"..");
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return count;
}

// Every file of the tree at the destination is a whole copy with its source's
// time, logged and counted once; those not there were not logged; nothing
// else is in the destination's directories but `others` entries.
void ExpectOnlyWholeCopies(const TempDir &dir, const MidTree &tree, const RunOutcome &run,
                           const std::wstring &except, int others, const char *name)
{
    std::map<std::wstring, int> logged = LoggedCounts(run.fileLog, L'+', tree.files);
    std::map<std::wstring, int> present;
    int copies = 0;
    for (const auto &file : tree.files) {
        if (file.first == except)
            continue;
        std::wstring copy = dir / (L"dst\\" + file.first);
        bool there = FileSizeOf(copy) >= 0;
        copies += there;
        present[file.first.substr(0, file.first.rfind(L'\\'))] += there;
        if (there) {
            EXPECT_TRUE(ReadWholeFile(copy) == file.second) << name << ": " << Narrow(file.first);
            EXPECT_EQ(WriteTimeOf(copy), BASE_TIME) << name << ": " << Narrow(file.first);
        }
        EXPECT_EQ(logged[file.first], there ? 1 : 0) << name << ": " << Narrow(file.first);
    }
    EXPECT_EQ(run.last.total.writeFiles, copies) << name;
    // A file created ahead for a name the writer never reached would be one more.
    int subdirs = IsDirectory(dir / L"dst\\a\\b") ? 1 : 0;
    EXPECT_EQ(EntriesIn(dir / L"dst\\a"), present[L"a"] + subdirs + others) << name;
    EXPECT_EQ(EntriesIn(dir / L"dst\\a\\b"), present[L"a\\b"]) << name;
}

CopyInfo Job(uint32_t mode)
{
    CopyInfo job = DefaultJob(mode);
    job.flags |= FLAG_FIX_DIFFDRIVE | FLAG_FILE_LOG;
    return job;
}

} // namespace

TEST(MidSizeFiles, ANameThatCannotBeWrittenFailsAloneAndDirectoriesKeepTheirTimes)
{
    enum Obstacle { NONE, DIRECTORY, FIFO, READ_ONLY_COPY };
    struct Row {
        const char *name;
        Obstacle obstacle;
        bool hostCaches;
        const wchar_t *error; // in the error text, null when the run has none
    } rows[] = {
        {"nothing in the way", NONE, false, nullptr},
        {"nothing in the way, host caches", NONE, true, nullptr},
        {"a directory holds a name", DIRECTORY, false, L"CreateFile"},
        {"a FIFO holds a name", FIFO, true, L"CreateFile(not a regular file)"},
        {"a read-only old copy holds a name", READ_ONLY_COPY, true, nullptr},
    };
    for (const Row &r : rows) {
        TempDir dir;
        MidTree tree;
        ASSERT_TRUE(tree.Make(dir, 24));
        const std::wstring blocked = tree.files[10].first; // in the middle of "a"
        const std::wstring blockedCopy = dir / (L"dst\\" + blocked);
        if (r.obstacle == DIRECTORY) {
            ASSERT_TRUE(dir.MakeDir(L"dst\\" + blocked + L"\\inside"));
        }
        if (r.obstacle == FIFO) {
            ASSERT_TRUE(dir.MakeDir(L"dst\\a") &&
                        RunHostScript("mkfifo '" + HostPath(blockedCopy) + "'"));
        }
        if (r.obstacle == READ_ONLY_COPY) {
            ASSERT_TRUE(dir.WriteFile(L"dst\\" + blocked, "old") &&
                        SetFileAttributesW(blockedCopy.c_str(), FILE_ATTRIBUTE_READONLY));
        }
        TCopyEngine engine;
        FakeDrives drives;
        drives.hostCaches = r.hostCaches;
        engine.Drives().SetQueries(&drives);
        NoticeWindow window;
        RunOutcome run = RunJob(engine, window, Job(MODE_COPY), {dir / L"src"}, dir / L"dst");
        ASSERT_TRUE(run.ended) << r.name;
        EXPECT_TRUE(run.released) << r.name;
        const bool fails = r.error != nullptr;
        EXPECT_EQ(run.last.total.errWFiles, fails ? 1 : 0) << r.name << ": " << Narrow(run.errText);
        if (fails) {
            EXPECT_NE(run.errText.find(r.error), std::wstring::npos)
                << r.name << ": " << Narrow(run.errText);
            EXPECT_NE(run.errText.find(blocked.substr(2)), std::wstring::npos) << r.name;
            EXPECT_EQ(LoggedCounts(run.fileLog, L'+', tree.files)[blocked], 0) << r.name;
        }
        ExpectOnlyWholeCopies(dir, tree, run, fails ? blocked : L"", fails, r.name);
        EXPECT_EQ(run.last.total.writeFiles, int(tree.files.size()) - fails) << r.name;
        // A file created in a directory after its times were set would change them.
        for (const std::wstring &d : tree.dirs)
            EXPECT_EQ(WriteTimeOf(dir / (L"dst\\" + d)), DIR_TIME) << r.name << ": " << Narrow(d);
    }
}

namespace {

// A destination that fills up after a number of writes, or a run stopped by
// its user at one. The first write waits until the reader has handed every
// file over, so that from then on each file's successor is there to be
// created ahead while it is written, as when the reader runs ahead.
std::atomic<int> writesLeft{0};
std::atomic<bool> stopInsteadOfFull{false};
std::atomic<bool> readerAwaited{false};
TCopyEngine *writingEngine = nullptr;
int treeFiles = 0;

void AwaitEveryFileQueued()
{
    EngineProbe probe(*writingEngine);
    const ULONGLONG giveUp = GetTickCount64() + 10000; // a safety net
    while (probe.FilesQueuedForWriter() < treeFiles && GetTickCount64() < giveUp &&
           !probe.IsAborting())
        Sleep(1);
}

BOOL WINAPI CountedWriteFile(HANDLE file, LPCVOID data, DWORD length, LPDWORD done,
                             LPOVERLAPPED overlapped)
{
    if (!readerAwaited.exchange(true))
        AwaitEveryFileQueued();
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

} // namespace

TEST(MidSizeFiles, AFullDiskOrAStopMidwayLeavesOnlyWholeCopies)
{
    struct Row {
        const char *name;
        bool stop;
        int writes;
        bool hostCaches;
        bool oldCopies; // the destination holds an older copy of every file
    } rows[] = {
        {"full at the first write", false, 0, false, false},
        {"full in the middle", false, 25, false, false},
        {"full in the middle, host caches", false, 60, true, false},
        {"stopped in the middle", true, 25, false, false},
        {"stopped in the middle, host caches", true, 60, true, false},
        {"stopped in the middle of replacing old copies", true, 60, true, true},
    };
    for (const Row &r : rows) {
        TempDir dir;
        MidTree tree;
        ASSERT_TRUE(tree.Make(dir, 24));
        for (const auto &file : tree.files)
            ASSERT_TRUE(!r.oldCopies || dir.WriteFile(L"dst\\" + file.first, "old"));
        TCopyEngine engine;
        FakeDrives drives;
        drives.hostCaches = r.hostCaches;
        engine.Drives().SetQueries(&drives);
        writingEngine = &engine;
        treeFiles = int(tree.files.size());
        readerAwaited = false;
        writesLeft = r.writes;
        stopInsteadOfFull = r.stop;
        EngineProbe(engine).SetWriteHook(CountedWriteFile);
        NoticeWindow window;
        RunOutcome run = RunJob(engine, window, Job(MODE_COPY), {dir / L"src"}, dir / L"dst");
        ASSERT_TRUE(run.ended) << r.name;
        EXPECT_TRUE(run.released) << r.name;
        if (r.oldCopies) {
            // Only the file in hand may lose its old copy; every other name
            // holds the new copy or the old one untouched.
            std::map<std::wstring, int> logged = LoggedCounts(run.fileLog, L'+', tree.files);
            int lost = 0;
            for (const auto &file : tree.files) {
                std::string copy = ReadWholeFile(dir / (L"dst\\" + file.first));
                bool replaced = copy == file.second;
                lost += !replaced && copy != "old";
                EXPECT_EQ(logged[file.first], replaced ? 1 : 0)
                    << r.name << ": " << Narrow(file.first);
            }
            EXPECT_LE(lost, 1) << r.name;
        } else {
            ExpectOnlyWholeCopies(dir, tree, run, L"", 0, r.name);
        }
        const RunCounters &total = run.last.total;
        EXPECT_LT(total.writeFiles, int(tree.files.size())) << r.name;
        // One write failure stops the run; a stop may cut the file in hand,
        // which then counts as not written.
        if (r.stop) {
            EXPECT_LE(total.errWFiles, 1) << r.name << ": " << Narrow(run.errText);
        } else {
            EXPECT_EQ(total.errWFiles, 1) << r.name << ": " << Narrow(run.errText);
            EXPECT_NE(run.errText.find(L"WriteFile"), std::wstring::npos)
                << r.name << ": " << Narrow(run.errText);
        }
    }
    stopInsteadOfFull = false;
}

namespace {

// The read-back seam: the copy whose path ends in `suffix`, once whole, gets
// its last byte changed; a copy read back behind its writes has that byte
// read only after the writer is done with it.
struct Spoil {
    std::wstring suffix;
    int64_t lastByte;
};

void SpoilWholeCopy(void *context, const wchar_t *path, bool whole)
{
    const Spoil &spoil = *static_cast<const Spoil *>(context);
    std::wstring text(path);
    if (whole && text.size() >= spoil.suffix.size() &&
        text.compare(text.size() - spoil.suffix.size(), spoil.suffix.size(), spoil.suffix) == 0)
        PatchByte(path, spoil.lastByte);
}

} // namespace

// A move whose copies are read back: the source of the copy spoilt before its
// read-back stays, every other goes once its copy has been verified.
TEST(MidSizeFiles, AVerifiedMoveKeepsTheSourceOfTheSpoiltCopy)
{
    struct Row {
        const char *name;
        bool hostCaches;
    } rows[] = {{"unbuffered device I/O", false}, {"host caches", true}};
    for (const Row &r : rows) {
        TempDir dir;
        MidTree tree;
        ASSERT_TRUE(tree.Make(dir, 18));
        const std::wstring spoilt = tree.files[7].first;
        CopyInfo job = Job(MODE_MOVE);
        job.verifyFlags = VERIFY_ON | HASH_MD5;
        TCopyEngine engine;
        FakeDrives drives;
        drives.hostCaches = r.hostCaches;
        engine.Drives().SetQueries(&drives);
        Spoil spoil{L"\\" + spoilt, int64_t(tree.files[7].second.size()) - 1};
        engine.SetReadBackHook(SpoilWholeCopy, &spoil);
        NoticeWindow window;
        RunOutcome run = RunJob(engine, window, job, {dir / L"src"}, dir / L"dst");
        ASSERT_TRUE(run.ended) << r.name;
        const RunCounters &total = run.last.total;
        EXPECT_EQ(total.errRFiles, 1) << r.name << ": " << Narrow(run.errText);
        EXPECT_EQ(total.verifyFiles, int(tree.files.size()) - 1) << r.name;
        EXPECT_NE(run.errText.find(spoilt.substr(2)), std::wstring::npos)
            << r.name << ": " << Narrow(run.errText);
        for (const auto &file : tree.files) {
            const bool kept = file.first == spoilt;
            std::wstring source = dir / (L"src\\" + file.first);
            EXPECT_EQ(FileSizeOf(source) >= 0, kept) << r.name << ": " << Narrow(file.first);
            if (kept) {
                EXPECT_TRUE(ReadWholeFile(source) == file.second) << r.name;
            } else {
                EXPECT_TRUE(ReadWholeFile(dir / (L"dst\\" + file.first)) == file.second)
                    << r.name << ": " << Narrow(file.first);
            }
        }
    }
}
