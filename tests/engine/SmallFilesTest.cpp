// Trees of many small files, which the open workers read whole and the writer
// hands to its workers: every file logged and counted once, directories given
// their times after their contents, a source that cannot be read, changes
// while it is read or since it was listed, and a full disk, a failed
// destination, a bad copy and a stop in the middle leaving only whole copies
// that the run reports as done.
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

uint64_t WriteTimeOf(const std::wstring &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(Long(path).c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) |
           data.ftLastWriteTime.dwLowDateTime;
}

// A tree of small files in a few directories (and one large file among them,
// which the writer writes itself; with `midEvery`, every so many files one of
// 70,000 bytes, which the reader reads itself), with the directories' times
// set last.
struct SmallTree {
    std::vector<std::pair<std::wstring, std::string>> files; // relative to the tree
    std::vector<std::wstring> dirs;

    bool Make(const TempDir &dir, const std::wstring &root, int count, int dirCount,
              int midEvery = 0)
    {
        for (int d = 0; d < dirCount; d++)
            dirs.push_back(L"d" + std::to_wstring(d));
        for (int i = 0; i < count; i++) {
            wchar_t name[32];
            swprintf(name, 32, L"\\f%05d.bin", i);
            bool mid = midEvery && i % midEvery == 0;
            size_t size = mid ? 70000 + size_t(i) : size_t(i * 53 % 9000);
            files.push_back({dirs[size_t(i % dirCount)] + name, Pattern(size, unsigned(i + 1))});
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

// How often each file of the tree has a line of `kind` ('+', '-') in the log.
std::map<std::wstring, int> LoggedCounts(const std::wstring &log, wchar_t kind,
                                         const SmallTree &tree)
{
    std::map<std::wstring, int> counts;
    for (const auto &file : tree.files)
        counts[file.first] = 0;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find(L"\r\n", at);
        if (end == std::wstring::npos)
            end = log.size();
        std::wstring line = log.substr(at, end - at);
        at = end + 2;
        if (line.size() < 2 || line[0] != kind || line[1] != L' ')
            continue;
        for (auto &entry : counts) {
            if (line.find(L"\\" + entry.first) != std::wstring::npos)
                entry.second++;
        }
    }
    return counts;
}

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
    std::map<std::wstring, int> logged = LoggedCounts(run.fileLog, L'+', tree);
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
        int midEvery;
    } rows[] = {
        {"copy, different drives", MODE_COPY, FLAG_FIX_DIFFDRIVE, 0},
        {"copy, same drive", MODE_COPY, FLAG_FIX_SAMEDRIVE, 0},
        {"move", MODE_MOVE, FLAG_FIX_DIFFDRIVE, 0},
        {"copy, larger files in between", MODE_COPY, FLAG_FIX_DIFFDRIVE, 7},
        {"move, larger files in between", MODE_MOVE, FLAG_FIX_DIFFDRIVE, 5},
    };
    for (const Row &r : rows) {
        TempDir dir;
        SmallTree tree;
        ASSERT_TRUE(tree.Make(dir, L"src", 1500, 3, r.midEvery));
        TCopyEngine engine;
        NoticeWindow window;
        RunOutcome run = RunJob(engine, window, Job(r.mode, r.flags), {dir / L"src"}, dir / L"dst");
        ASSERT_TRUE(run.ended) << r.name;
        EXPECT_EQ(L"", run.errText) << r.name << ": " << Narrow(run.errText);
        ExpectOnlyWholeCopiesLogged(dir, tree, run, r.name);
        EXPECT_EQ(run.last.total.writeFiles, int(tree.files.size())) << r.name;
        EXPECT_EQ(run.last.total.writeBytes, tree.Bytes()) << r.name;
        EXPECT_EQ(run.last.total.readBytes, tree.Bytes()) << r.name;
        EXPECT_EQ(run.last.total.errWFiles, 0) << r.name;
        EXPECT_EQ(run.last.total.errRFiles, 0) << r.name;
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
void SpoilBeforeReadBack(void *context, const wchar_t *path)
{
    const std::wstring &target = *static_cast<const std::wstring *>(context);
    std::wstring text(path);
    if (text.size() < target.size() ||
        text.compare(text.size() - target.size(), target.size(), target) != 0)
        return;
    HANDLE file =
        CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD done = 0;
    WriteFile(file, "!", 1, &done, nullptr);
    CloseHandle(file);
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

namespace {

// One source among many that fails on its way in: it is told apart from the
// others by its size, which no other file of the tree has.
constexpr int64_t TROUBLE_SIZE = 9001;
std::wstring troubleSource;
std::atomic<int> troubleAction{0};
std::atomic<bool> troubleDone{false};
enum TroubleAction { TROUBLE_READ_FAILS = 1, TROUBLE_GROWS, TROUBLE_SHRINKS };

bool IsTroubleFile(HANDLE file)
{
    LARGE_INTEGER size;
    return GetFileSizeEx(file, &size) && size.QuadPart == TROUBLE_SIZE;
}

// Changes the troubled source through a handle of its own, as another
// program writing it would, with a later time as the system gives a write.
void ChangeTroubleSource(bool grow)
{
    HANDLE writer = CreateFileW(Long(troubleSource).c_str(), GENERIC_WRITE, SHARE_ALL, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER where;
    where.QuadPart = grow ? TROUBLE_SIZE : TROUBLE_SIZE / 2;
    SetFilePointerEx(writer, where, nullptr, FILE_BEGIN);
    if (grow) {
        DWORD written = 0;
        ::WriteFile(writer, "more", 4, &written, nullptr);
    } else {
        SetEndOfFile(writer);
    }
    FILETIME later{};
    later.dwLowDateTime = DWORD(BASE_TIME + 2 * 86400ull * 10000000ull);
    later.dwHighDateTime = DWORD((BASE_TIME + 2 * 86400ull * 10000000ull) >> 32);
    SetFileTime(writer, nullptr, nullptr, &later);
    CloseHandle(writer);
}

// Called by the threads that read sources, the open workers among them.
BOOL WINAPI TroubledReadFile(HANDLE file, LPVOID buffer, DWORD length, LPDWORD done,
                             LPOVERLAPPED ovl)
{
    if (troubleAction && IsTroubleFile(file) && !troubleDone.exchange(true)) {
        if (troubleAction == TROUBLE_READ_FAILS) {
            if (done)
                *done = 0;
            SetLastError(ERROR_CRC);
            return FALSE;
        }
        ChangeTroubleSource(troubleAction == TROUBLE_GROWS);
    }
    return ReadFile(file, buffer, length, done, ovl);
}

} // namespace

// A source among many small files that cannot be opened, cannot be read or
// changes while it is read is reported once and counted as a read error, its
// copy is left out (or made empty where the job asks for that), a moved one
// stays, and every other file arrives whole.
TEST(SmallFiles, ASourceThatFailsAmongManyIsReportedAndTheRestCopied)
{
    struct Row {
        const char *name;
        uint32_t mode;
        uint64_t flags;
        bool hold; // the test holds the source open without sharing
        int action;
        const wchar_t *question; // how the question starts
        int64_t copySize;        // -1: no copy
    } rows[] = {
        {"held by another", MODE_COPY, 0, true, 0, L"OpenFile(Sharing violation.32) : ", -1},
        {"held by another, empty copy", MODE_COPY, FLAG_CREATE_ON_READ_ERR, true, 0,
         L"OpenFile(Sharing violation.32) : ", 0},
        {"held by another, moved", MODE_MOVE, 0, true, 0, L"OpenFile(Sharing violation.32) : ", -1},
        {"read fails", MODE_COPY, 0, false, TROUBLE_READ_FAILS, L"ReadFile(CRC error.23) : ", -1},
        {"read fails, empty copy", MODE_COPY, FLAG_CREATE_ON_READ_ERR, false, TROUBLE_READ_FAILS,
         L"ReadFile(CRC error.23) : ", 0},
        {"read fails, moved", MODE_MOVE, 0, false, TROUBLE_READ_FAILS, L"ReadFile(CRC error.23) : ",
         -1},
        {"grows while read", MODE_COPY, FLAG_WRITESHARE_OPEN, false, TROUBLE_GROWS,
         L"ReadFile(file is modified) : ", -1},
        {"shrinks while read", MODE_COPY, FLAG_WRITESHARE_OPEN, false, TROUBLE_SHRINKS,
         L"ReadFile(file is modified) : ", -1},
        {"shrinks while read, moved", MODE_MOVE, FLAG_WRITESHARE_OPEN, false, TROUBLE_SHRINKS,
         L"ReadFile(file is modified) : ", -1},
    };
    for (const Row &r : rows) {
        TempDir dir;
        SmallTree tree;
        ASSERT_TRUE(tree.Make(dir, L"src", 600, 2));
        auto &trouble = tree.files[317];
        trouble.second = Pattern(size_t(TROUBLE_SIZE), 4242);
        troubleSource = dir / (L"src\\" + trouble.first);
        ASSERT_TRUE(dir.WriteFile(L"src\\" + trouble.first, trouble.second));
        ASSERT_TRUE(SetWriteTime(troubleSource, BASE_TIME));
        troubleAction = r.action;
        troubleDone = false;
        HANDLE held = INVALID_HANDLE_VALUE;
        if (r.hold) {
            held = CreateFileW(Long(troubleSource).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               0, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE) << r.name;
        }
        TCopyEngine engine;
        EngineProbe(engine).SetReadHook(TroubledReadFile);
        NoticeWindow window;
        RunOutcome run = RunJob(engine, window, Job(r.mode, FLAG_FIX_DIFFDRIVE | r.flags),
                                {dir / L"src"}, dir / L"dst");
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        troubleAction = 0;
        ASSERT_TRUE(run.ended) << r.name;
        EXPECT_TRUE(troubleDone || r.hold) << r.name;
        // One question names the file (a moved source's folder that keeps it
        // may ask another).
        std::vector<std::wstring> asked;
        for (const std::wstring &text : window.questionTexts) {
            if (text.find(trouble.first) != std::wstring::npos)
                asked.push_back(text);
        }
        ASSERT_EQ(asked.size(), 1u) << r.name << ": " << Narrow(run.errText);
        EXPECT_EQ(asked[0].find(r.question), 0u) << r.name << ": " << Narrow(asked[0]);
        const RunCounters &total = run.last.total;
        EXPECT_EQ(total.errRFiles, 1) << r.name;
        EXPECT_EQ(total.errWFiles, 0) << r.name;
        int copies = r.copySize < 0 ? int(tree.files.size()) - 1 : int(tree.files.size());
        EXPECT_EQ(total.writeFiles, copies) << r.name;
        std::map<std::wstring, int> logged = LoggedCounts(run.fileLog, L'+', tree);
        for (const auto &file : tree.files) {
            std::wstring copy = dir / (L"dst\\" + file.first);
            std::wstring source = dir / (L"src\\" + file.first);
            if (&file == &trouble) {
                EXPECT_EQ(FileSizeOf(copy), r.copySize) << r.name;
                EXPECT_EQ(logged[file.first], r.copySize < 0 ? 0 : 1) << r.name;
                EXPECT_TRUE(Exists(source)) << r.name;
                continue;
            }
            EXPECT_EQ(ReadWholeFile(copy), file.second) << r.name << ": " << Narrow(file.first);
            EXPECT_EQ(logged[file.first], 1) << r.name << ": " << Narrow(file.first);
            EXPECT_EQ(Exists(source), r.mode != MODE_MOVE) << r.name << ": " << Narrow(file.first);
        }
    }
}

namespace {

// Reports a size for some entries that differs from what they hold, as when
// a file changes between the listing of its directory and its copy.
class ListedSizes final : public ExtDataCalls {
public:
    std::map<std::wstring, DWORD> sizes; // by entry name
    void Listed(const wchar_t *, WIN32_FIND_DATAW *data) override
    {
        auto found = sizes.find(data->cFileName);
        if (found == sizes.end())
            return;
        data->nFileSizeHigh = 0;
        data->nFileSizeLow = found->second;
    }
    uint32_t GetReparse(HANDLE file, BYTE *buffer, uint32_t size) override
    {
        return SystemExtDataCalls().GetReparse(file, buffer, size);
    }
    bool SetReparse(HANDLE file, const BYTE *buffer, uint32_t size) override
    {
        return SystemExtDataCalls().SetReparse(file, buffer, size);
    }
    bool DeleteReparse(HANDLE file, const BYTE *existing, uint32_t size) override
    {
        return SystemExtDataCalls().DeleteReparse(file, existing, size);
    }
    void StartBackupRead(HANDLE, BackupReader &) override {}
};

} // namespace

// A file copied is the file as it is when it is opened: one that grew past
// what its listing said (far past what a small file is read into, or just
// past it) or shrank since is copied whole at its new size, once, among
// the others.
TEST(SmallFiles, AFileThatChangedSinceItWasListedIsCopiedAsItIsNow)
{
    struct Row {
        const char *name;
        size_t real;
        DWORD listed;
        uint32_t mode;
    } rows[] = {
        {"grew far", 300000, 100, MODE_COPY},     {"grew far, moved", 300000, 100, MODE_MOVE},
        {"grew a little", 5000, 4000, MODE_COPY}, {"shrank", 3000, 6000, MODE_COPY},
        {"emptied", 0, 700, MODE_COPY},
    };
    for (const Row &r : rows) {
        TempDir dir;
        SmallTree tree;
        ASSERT_TRUE(tree.Make(dir, L"src", 300, 1));
        ListedSizes listing;
        for (size_t i : {size_t(40), size_t(41), size_t(150)}) {
            auto &file = tree.files[i];
            file.second = Pattern(r.real, unsigned(i + 7000));
            ASSERT_TRUE(dir.WriteFile(L"src\\" + file.first, file.second));
            ASSERT_TRUE(SetWriteTime(dir / (L"src\\" + file.first), BASE_TIME));
            listing.sizes[file.first.substr(file.first.find(L'\\') + 1)] = r.listed;
        }
        TCopyEngine engine;
        engine.SetExtDataCalls(&listing);
        NoticeWindow window;
        RunOutcome run =
            RunJob(engine, window, Job(r.mode, FLAG_FIX_DIFFDRIVE), {dir / L"src"}, dir / L"dst");
        ASSERT_TRUE(run.ended) << r.name;
        EXPECT_EQ(L"", run.errText) << r.name << ": " << Narrow(run.errText);
        ExpectOnlyWholeCopiesLogged(dir, tree, run, r.name);
        EXPECT_EQ(run.last.total.writeFiles, int(tree.files.size())) << r.name;
        EXPECT_EQ(run.last.total.writeBytes, tree.Bytes()) << r.name;
        for (const auto &file : tree.files)
            EXPECT_EQ(Exists(dir / (L"src\\" + file.first)), r.mode != MODE_MOVE) << r.name;
    }
}

namespace {

std::atomic<int> readsLeft{0};
TCopyEngine *readingEngine = nullptr;

// Stops the run at one of the source reads, on whichever thread makes it.
BOOL WINAPI StoppingReadFile(HANDLE file, LPVOID buffer, DWORD length, LPDWORD done,
                             LPOVERLAPPED ovl)
{
    if (readsLeft.fetch_sub(1) == 1)
        readingEngine->Aborted(false);
    return ReadFile(file, buffer, length, done, ovl);
}

} // namespace

// A stop that comes while small files are read ahead leaves whole copies
// only, each of them logged and counted once, and names what it did not reach.
TEST(SmallFiles, AStopWhileSourcesAreReadLeavesOnlyWholeCopiesReported)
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
        ASSERT_TRUE(tree.Make(dir, L"src", 1200, 1)); // what is not listed is not counted
        TCopyEngine engine;
        readingEngine = &engine;
        readsLeft = 500;
        EngineProbe(engine).SetReadHook(StoppingReadFile);
        NoticeWindow window;
        RunOutcome run = RunJob(engine, window, Job(r.mode, r.flags), {dir / L"src"}, dir / L"dst");
        ASSERT_TRUE(run.ended) << r.name;
        EXPECT_TRUE(run.released) << r.name;
        ExpectOnlyWholeCopiesLogged(dir, tree, run, r.name);
        const RunCounters &total = run.last.total;
        EXPECT_LT(total.writeFiles, int(tree.files.size())) << r.name;
        EXPECT_EQ(total.errWFiles + total.errRFiles, 0) << r.name << ": " << Narrow(run.errText);
        size_t at = run.errText.find(L"Stopped early: ");
        ASSERT_NE(at, std::wstring::npos) << r.name << ": " << Narrow(run.errText);
        int unreached = _wtoi(run.errText.c_str() + at + 15);
        // Files read but not yet written when the stop came are not reached.
        int accounted = total.writeFiles + unreached;
        EXPECT_LE(accounted, int(tree.files.size())) << r.name << ": " << Narrow(run.errText);
        EXPECT_GE(accounted, int(tree.files.size()) - 1) << r.name << ": " << Narrow(run.errText);
        for (const auto &file : tree.files) {
            bool copied = Exists(dir / (L"dst\\" + file.first));
            bool source = Exists(dir / (L"src\\" + file.first));
            // A moved source goes only once its copy is whole.
            EXPECT_TRUE(source || copied) << r.name << ": " << Narrow(file.first);
            if (r.mode != MODE_MOVE) {
                EXPECT_TRUE(source) << r.name;
            }
        }
    }
}

namespace {

std::atomic<int> sourceReads{0};

BOOL WINAPI CountedSlowReadFile(HANDLE file, LPVOID buffer, DWORD length, LPDWORD done,
                                LPOVERLAPPED ovl)
{
    sourceReads++;
    Sleep(20); // so that the batch is still being read when the run is suspended
    return ReadFile(file, buffer, length, done, ovl);
}

} // namespace

// A suspended run reads no more sources on any of its threads, and once it
// is resumed it copies everything.
TEST(SmallFiles, ASuspendedRunReadsNothingUntilItIsResumed)
{
    TempDir dir;
    SmallTree tree;
    ASSERT_TRUE(tree.Make(dir, L"src", 2000, 2));
    sourceReads = 0;
    TCopyEngine engine;
    EngineProbe(engine).SetReadHook(CountedSlowReadFile);
    NoticeWindow window;
    CopyInfo job = Job(MODE_COPY, FLAG_FIX_DIFFDRIVE);
    job.hNotifyWnd = window.Handle();
    PathList sources, destination, none;
    sources.AddPath((dir / L"src").c_str());
    destination.AddPath((dir / L"dst").c_str());
    ASSERT_TRUE(engine.SetupJob(sources, destination, &job, none, none));
    ASSERT_TRUE(engine.Start());
    for (int waited = 0; sourceReads <= 100 && waited < 20000; waited += 20)
        window.PumpFor(20); // the run's notices are served meanwhile
    ASSERT_GT(sourceReads.load(), 100);
    ASSERT_TRUE(engine.Suspend());
    // A thread may finish the call it is in before it stops.
    window.PumpFor(200);
    int readsSuspended = sourceReads;
    window.PumpFor(800);
    EXPECT_EQ(sourceReads.load(), readsSuspended);
    EXPECT_LT(readsSuspended, int(tree.files.size()));
    ASSERT_TRUE(engine.Resume());
    ASSERT_TRUE(window.PumpUntilEnd(60000));
    ProgressInfo progress{};
    engine.GetInfo(&progress, false);
    EXPECT_EQ(progress.total.writeFiles, int(tree.files.size()));
    EXPECT_TRUE(engine.End());
    for (const auto &file : tree.files)
        EXPECT_EQ(ReadWholeFile(dir / (L"dst\\" + file.first)), file.second) << Narrow(file.first);
}
