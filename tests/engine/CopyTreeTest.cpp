// Whole copy runs over generated trees: contents, sizes, times and attributes
// arrive intact in both drive modes, with small rings, synchronous I/O and the
// estimate pass; directories that receive nothing stay away under filters; the
// overwrite kinds against prepared destinations; sources that change while
// they are read or cannot be opened.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "EngineSupport.h"
#include "PathsSupport.h"
#include "support/TempDir.h"

namespace {

// One day in the 100-ns units of FILETIME: 86,400 seconds times 10,000,000.
constexpr uint64_t DAY = 24ull * 3600 * 10000000;
// An odd number of 100-ns units, so that a time cut to seconds shows.
constexpr uint64_t BASE_TIME = 132223104001234567ull;

// The first conversion keeps the low 32 bits, the shift supplies the high ones. AsValue is the
// reverse.
FILETIME AsFileTime(uint64_t value)
{
    return FILETIME{DWORD(value), DWORD(value >> 32)};
}

uint64_t AsValue(const FILETIME &time)
{
    // The high half is widened before the shift, because a 32-bit value cannot be shifted by 32.
    return (uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Sets creation and write time of a file or directory and leaves the access time alone.
// FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory.
bool SetTimesOf(const std::wstring &path, uint64_t creation, uint64_t write)
{
    HANDLE handle = CreateFileW(Long(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    FILETIME created = AsFileTime(creation), written = AsFileTime(write);
    bool set = SetFileTime(handle, &created, nullptr, &written);
    CloseHandle(handle);
    return set;
}

// Creates a directory together with its missing parents. The path must start with a drive, as the
// search for separators begins behind "C:\". For "C:\t\a\b" the loop makes "C:\t" and "C:\t\a",
// and the last call makes the whole path.
bool MakeDirs(const std::wstring &path)
{
    size_t from = path.find(L'\\', 3);
    while (from != std::wstring::npos) {
        // The result is ignored, since most parents exist already. If one really cannot be made,
        // the final call fails.
        CreateDirectoryW(Long(path.substr(0, from)).c_str(), nullptr);
        from = path.find(L'\\', from + 1);
    }
    return CreateDirectoryW(Long(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// Writes a file with its parent directories and gives it a fixed write time and a creation time
// one DAY earlier. CompareTrees recognises a kept creation time by that distance, so the two
// belong together.
bool WriteWhole(const std::wstring &path, const std::string &data, uint64_t writeTime)
{
    MakeDirs(path.substr(0, path.rfind(L'\\')));
    HANDLE handle = CreateFileW(Long(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    DWORD done = 0;
    // An empty file needs no write. Otherwise a short write counts as a failure too.
    bool written =
        data.empty() || (::WriteFile(handle, data.data(), DWORD(data.size()), &done, nullptr) &&
                         done == data.size());
    CloseHandle(handle);
    // The times are set after the writing handle is closed, so that the write itself cannot change
    // them again.
    return written && SetTimesOf(path, writeTime - DAY, writeTime);
}

// Reads a whole file. One that cannot be opened gives an empty string just as an empty file does,
// so a test for absence needs Exists or FileSizeOf.
std::string ReadWhole(const std::wstring &path)
{
    std::string data;
    HANDLE handle = CreateFileW(Long(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return data;
    LARGE_INTEGER size;
    GetFileSizeEx(handle, &size);
    data.resize(size_t(size.QuadPart));
    DWORD done = 0;
    // Skipped for an empty file, where there is nothing to read into.
    if (!data.empty())
        ::ReadFile(handle, &data[0], DWORD(data.size()), &done, nullptr);
    data.resize(done);
    CloseHandle(handle);
    return data;
}

// Compares the trees below two folders entry by entry; empty when equal, else
// what differs first. Creation times are compared only where the volume kept
// the one given to the source (Wine's volumes on Linux do not).
std::wstring CompareTrees(const std::wstring &src, const std::wstring &dst, int *files = nullptr)
{
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(Long(src + L"\\*").c_str(), &entry);
    // An existing directory always lists at least "." or, for the root of a drive, is not used
    // here; a failure is reported as a difference.
    if (find == INVALID_HANDLE_VALUE)
        return L"cannot list " + src;
    std::wstring difference;
    int entries = 0;
    do {
        std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..")
            continue;
        entries++;
        std::wstring from = src + L"\\" + name, to = dst + L"\\" + name;
        WIN32_FILE_ATTRIBUTE_DATA copy;
        if (!GetFileAttributesExW(Long(to).c_str(), GetFileExInfoStandard, &copy)) {
            difference = L"missing " + to;
            break;
        }
        // Only these attributes are compared. Others, such as the archive bit, may differ between
        // source and copy.
        const DWORD kept =
            FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY;
        if ((entry.dwFileAttributes & kept) != (copy.dwFileAttributes & kept)) {
            difference = L"attributes of " + to;
            break;
        }
        if (AsValue(entry.ftLastWriteTime) != AsValue(copy.ftLastWriteTime)) {
            difference = L"write time of " + to;
            break;
        }
        // WriteWhole and the directory times of GeneratedTree put creation one DAY before the
        // write time. If the source no longer shows that distance, its volume did not store the
        // creation time and there is nothing to compare.
        bool keepsCreation = AsValue(entry.ftCreationTime) + DAY == AsValue(entry.ftLastWriteTime);
        if (keepsCreation && AsValue(entry.ftCreationTime) != AsValue(copy.ftCreationTime)) {
            difference = L"creation time of " + to;
            break;
        }
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // Goes down with the same counter, so `files` ends up holding the files of all levels.
            // Directories are not counted.
            difference = CompareTrees(from, to, files);
        } else {
            if (files)
                ++*files;
            if (ReadWhole(from) != ReadWhole(to))
                difference = L"contents of " + to;
        }
    } while (difference.empty() && FindNextFileW(find, &entry));
    // Both ways out of the loop lead here, so the search handle is closed before a difference is
    // returned.
    FindClose(find);
    if (!difference.empty())
        return difference;
    // The copy holds nothing beyond the source's entries.
    int copies = 0;
    // Every source entry was found in the copy by now. Equal numbers of entries therefore mean
    // equal sets, and a count is enough.
    find = FindFirstFileW(Long(dst + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return L"cannot list " + dst;
    do {
        std::wstring name = entry.cFileName;
        copies += name != L"." && name != L"..";
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return copies == entries ? L"" : L"extra entries in " + dst;
}

// A source tree with every size class of the read path, names beyond the
// basic plane, a path beyond MAX_PATH, an empty directory, read-only and
// hidden files, and directory times set after their contents.
struct GeneratedTree {
    // Counts the files added. The tests hold it against the engine's counters and the count from
    // CompareTrees.
    int files = 0;
    // Builds the tree below `root` and returns false at the first entry that cannot be made.
    // `largeFile` should differ from the fixed sizes, because the size is the file's name: a
    // repeated one would be written over but counted twice.
    bool Build(const std::wstring &root, int64_t largeFile)
    {
        // Sizes at and next to 512 bytes, 4 KB, 64 KB and 512 KB, an empty file, and some of
        // several megabytes. Off-by-one mistakes in rounding show at these edges.
        const int64_t sizes[] = {0,      1,      511,           512,     4095,
                                 4096,   65535,  65536,         65537,   524287,
                                 524288, 524289, 3 * MiB + 777, 4 * MiB, largeFile};
        // Goes up with every file, so that each has its own contents and write time and a mix-up
        // of two files cannot go unnoticed.
        unsigned seed = 1;
        for (int64_t size : sizes) {
            if (!Add(root + L"\\size_" + std::to_wstring(size) + L".bin", size_t(size), seed++))
                return false;
        }
        // Each level adds a separator, 6 characters and 50 letters. Six levels make 342
        // characters, beyond the 260 of MAX_PATH whatever `root` is.
        std::wstring deep = root;
        for (int level = 0; level < 6; level++)
            deep += L"\\level" + std::to_wstring(level) + std::wstring(50, L'd');
        const std::wstring named[] = {
            root + L"\\\uD55C\uAE00 \uD30C\uC77C.txt",      // Hangul
            root + L"\\\u00DCn\u00EFc\u00F6d\u00E9\\x.txt", // Latin with marks
            root + L"\\emoji_\U0001F600.bin",               // a surrogate pair
            deep + L"\\beyond_max_path.bin",
            root + L"\\sub\\deeper\\a.txt",
            root + L"\\sub\\b.txt",
        };
        for (const std::wstring &path : named) {
            // Derived from the seed, so these files differ in size as well: the first one is added
            // with seed 16 and gets 1016 bytes.
            size_t size = 1000 + seed;
            if (!Add(path, size, seed++))
                return false;
        }
        if (!MakeDirs(root + L"\\empty") || !Add(root + L"\\readonly.txt", 10, seed++) ||
            !Add(root + L"\\hidden.txt", 10, seed++))
            return false;
        // Attributes come last, because a file that is read-only already could not be opened for
        // writing its contents.
        SetFileAttributesW(Long(root + L"\\readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY);
        SetFileAttributesW(Long(root + L"\\hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
        // Innermost first: making an entry inside a directory changes its time.
        for (std::wstring d = deep; d.size() > root.size(); d = d.substr(0, d.rfind(L'\\'))) {
            // Walks up from the deepest directory and stops below `root`. The root's own times are
            // not set, and CompareTrees looks only at entries inside it.
            if (!SetTimesOf(d, BASE_TIME - 2 * DAY, BASE_TIME - DAY))
                return false;
        }
        // The directories that are not on the deep path. The nested one comes before its parent,
        // by the same rule as above.
        const std::wstring others[] = {root + L"\\sub\\deeper", root + L"\\sub", root + L"\\empty",
                                       root + L"\\\u00DCn\u00EFc\u00F6d\u00E9"};
        for (const std::wstring &d : others) {
            if (!SetTimesOf(d, BASE_TIME - 2 * DAY, BASE_TIME - DAY))
                return false;
        }
        return true;
    }

private:
    // The write times lie 10,000,001 units apart, a little over a second, so every file differs
    // from the next both in the seconds and in the last 100-ns digit.
    bool Add(const std::wstring &path, size_t size, unsigned seed)
    {
        files++;
        return WriteWhole(path, Pattern(size, seed), BASE_TIME + seed * 10000001ull);
    }
};

// The default copy job plus the given flags. Unless told otherwise it overwrites by size and date,
// so files equal in both are skipped.
CopyInfo CopyJob(uint64_t flags, uint32_t overWrite = OVW_SIZEDATE)
{
    CopyInfo job = DefaultJob(MODE_COPY);
    job.flags |= flags;
    job.overWrite = overWrite;
    return job;
}

// The one source the tests read: a file changed through the read seam.
std::wstring modifiedSource;
// Set by the test before the engine starts, and read by the hook on whatever thread issues the
// read.
std::atomic<int> modifyAction{0}; // 1 grows the file, 2 cuts it to half
// Cleared before each run; the first read sets it. The test also checks it, to be sure that the
// change took place.
std::atomic<bool> modifyDone{false};

// Stands in for ReadFile. The first read of a run changes the source file before it is passed on,
// later ones go straight through.
BOOL WINAPI ModifyingReadFile(HANDLE file, LPVOID buffer, DWORD length, LPDWORD done,
                              LPOVERLAPPED ovl)
{
    // The exchange returns the old value, so exactly one read gets false and makes the change,
    // even when several arrive together.
    if (!modifyDone.exchange(true)) {
        // The engine may hold the file open at this moment, so the writer has to share everything.
        // It also needs the engine's handle to share writing, which is why the test sets
        // FLAG_WRITESHARE_OPEN.
        HANDLE writer = CreateFileW(Long(modifiedSource).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        LARGE_INTEGER size;
        GetFileSizeEx(writer, &size);
        LARGE_INTEGER where;
        where.QuadPart = modifyAction == 1 ? size.QuadPart : size.QuadPart / 2;
        // The position decides both cases: at the end, the write below appends; at half the size,
        // SetEndOfFile cuts there. The 3 MB source becomes 4 MB or 1.5 MB.
        SetFilePointerEx(writer, where, nullptr, FILE_BEGIN);
        if (modifyAction == 1) {
            std::string more = Pattern(1 * MiB, 99);
            DWORD written = 0;
            ::WriteFile(writer, more.data(), DWORD(more.size()), &written, nullptr);
        } else {
            SetEndOfFile(writer);
        }
        // A later time as the system gives it on a write.
        FILETIME later = AsFileTime(BASE_TIME + DAY);
        // Done after the size has changed, so that this time is the one that stays.
        SetFileTime(writer, nullptr, nullptr, &later);
        CloseHandle(writer);
    }
    return ReadFile(file, buffer, length, done, ovl);
}

// Adds 5 ms to every read, so that a run over many files is still busy when the test stops it.
BOOL WINAPI SlowReadFile(HANDLE file, LPVOID buffer, DWORD length, LPDWORD done, LPOVERLAPPED ovl)
{
    Sleep(5);
    return ReadFile(file, buffer, length, done, ovl);
}

} // namespace

// Copies one generated tree under each set of buffer, overlap and drive settings. The tree is
// built once and each row gets its own destination and engine.
TEST(CopyTree, ArrivesIntactInEveryIoMode)
{
    struct Row {
        const char *name;
        uint64_t flags;
        // The 12 MB rings are smaller than the largest file of the tree, which has 20 MB and 4097
        // bytes, so the ring must be reused within a single file.
        uint64_t bufSize;
        uint32_t ovlNum;
        int32_t maxOpenFiles;
    } rows[] = {
        {"different drives", FLAG_FIX_DIFFDRIVE, 64 * MiB, 20, 256},
        {"same drive", FLAG_FIX_SAMEDRIVE, 64 * MiB, 20, 256},
        {"different drives, ring smaller than a file", FLAG_FIX_DIFFDRIVE, 12 * MiB, 4, 256},
        {"same drive, ring smaller than a file", FLAG_FIX_SAMEDRIVE, 12 * MiB, 4, 256},
        {"estimate pass first", FLAG_FIX_DIFFDRIVE | FLAG_PRE_SEARCH, 64 * MiB, 20, 256},
        {"synchronous I/O", FLAG_FIX_SAMEDRIVE, 8 * MiB, 1, 256},
        {"through the system cache", FLAG_FIX_DIFFDRIVE | FLAG_READ_OSBUF | FLAG_WRITE_OSBUF,
         64 * MiB, 20, 256},
        {"batches of two opens", FLAG_FIX_DIFFDRIVE, 64 * MiB, 20, 2},
    };
    TempDir dir;
    GeneratedTree tree;
    ASSERT_TRUE(tree.Build(dir / L"src", 20 * MiB + 4097));
    int row = 0;
    for (const Row &r : rows) {
        std::wstring dst = dir / (L"dst" + std::to_wstring(row++));
        CopyInfo job = CopyJob(r.flags);
        job.bufSize = r.bufSize;
        job.maxOvlNum = r.ovlNum;
        job.maxOpenFiles = r.maxOpenFiles;
        TCopyEngine engine;
        NoticeWindow window;
        RunOutcome run = RunJob(engine, window, job, {dir / L"src"}, dst);
        // Ends the test when a run did not finish, as the comparisons below would then say nothing
        // useful.
        ASSERT_TRUE(run.setupOk && run.startOk && run.ended)
            << r.name << ": " << Narrow(run.errText);
        int files = 0;
        EXPECT_EQ(L"", CompareTrees(dir / L"src", dst, &files)) << r.name;
        // CompareTrees counted these files itself, so the tree and the engine's counters are each
        // checked against a number that does not come from the engine.
        EXPECT_EQ(tree.files, files) << r.name;
        EXPECT_EQ(tree.files, run.last.total.writeFiles) << r.name;
        EXPECT_EQ(tree.files, run.last.total.readFiles) << r.name;
        EXPECT_EQ(run.last.total.readBytes, run.last.total.writeBytes) << r.name;
        EXPECT_EQ(0, run.last.total.errFiles + run.last.total.errDirs) << r.name;
        EXPECT_EQ(L"", run.errText) << r.name;
        EXPECT_TRUE(run.released) << r.name;
        // The source does not change between the two passes, so the estimate must agree exactly
        // with what the copy then read.
        if (r.flags & FLAG_PRE_SEARCH) {
            EXPECT_EQ(run.last.total.readFiles, run.last.preTotal.readFiles) << r.name;
            EXPECT_EQ(run.last.total.readBytes, run.last.preTotal.readBytes) << r.name;
            EXPECT_EQ(run.last.total.readDirs, run.last.preTotal.readDirs) << r.name;
        }
        // Each copy takes well over 20 MB, so it is removed before the next row starts.
        RemoveTree(dst);
    }
}

namespace {

// The ring the running engine reads into, seen from its reads.
EngineProbe *ringProbe = nullptr;
// Holds the value noted by the latest read. Atomic, because the hook stores it from the engine's
// side while the test reads it.
std::atomic<uint64_t> ringSeen{0};

// Notes the ring size at the time of each read, when the ring is sure to exist. `ringProbe` must
// point to the probe of the running engine before the run starts.
BOOL WINAPI RingNotingReadFile(HANDLE file, LPVOID buffer, DWORD length, LPDWORD done,
                               LPOVERLAPPED ovl)
{
    ringSeen = ringProbe->RingCommitted();
    return ReadFile(file, buffer, length, done, ovl);
}

std::atomic<DWORD> longestWrite{0};
std::atomic<uint64_t> bytesHandedToWrites{0};

// Notes the length asked for, not the length written. This is what shows the rounding of odd
// tails, since the finished files have their exact size in either case.
BOOL WINAPI LongestNotingWriteFile(HANDLE file, LPCVOID buffer, DWORD length, LPDWORD done,
                                   LPOVERLAPPED ovl)
{
    if (length > longestWrite)
        longestWrite = length;
    bytesHandedToWrites += length;
    return WriteFile(file, buffer, length, done, ovl);
}

} // namespace

TEST(CopyTree, RingAndIoCallsFollowWhetherTheHostCaches)
{
    // Four 1 MB operations in flight on each side need a ring of 9 MB; the
    // generated tree's largest file is more than twice as long, so the reader
    // wraps the small ring many times within one file. A caching host gets
    // synchronous handles, writes of at most 256 KB and files written at their
    // exact length; unbuffered writes round the odd tails up to whole sectors.
    struct Row {
        const char *name;
        bool hostCaches;
        uint64_t driveFlag;
        // The ring must be at least the first and less than the second value, which leaves room
        // for a small addition to the round size.
        uint64_t ringAtLeast, ringBelow;
        DWORD ovlFlag;
        DWORD longestWrite;
        // Whether the bytes handed to WriteFile add up to exactly the file sizes. False means that
        // they must not.
        bool exactLengths;
    } rows[] = {
        {"host cache, different drives", true, FLAG_FIX_DIFFDRIVE, 9 * MiB, 10 * MiB, 0, 256 * 1024,
         true},
        {"host cache, same drive", true, FLAG_FIX_SAMEDRIVE, 9 * MiB, 10 * MiB, 0, 256 * 1024,
         true},
        {"unbuffered device I/O", false, FLAG_FIX_DIFFDRIVE, 64 * MiB, 65 * MiB,
         FILE_FLAG_OVERLAPPED, DWORD(MiB), false},
    };
    TempDir dir;
    GeneratedTree tree;
    ASSERT_TRUE(tree.Build(dir / L"src", 20 * MiB + 4097));
    int row = 0;
    for (const Row &r : rows) {
        std::wstring dst = dir / (L"dst" + std::to_wstring(row++));
        CopyInfo job = CopyJob(r.driveFlag);
        // Every row allows 64 MB, so the ring of about 9 MB under a caching host is the engine's
        // choice and not the job's limit.
        job.bufSize = 64 * MiB;
        job.maxOvlNum = 4;
        TCopyEngine engine;
        FakeDrives drives;
        drives.hostCaches = r.hostCaches;
        // Installed before the run, so that the answer about host caching comes from the row and
        // not from the machine the test runs on.
        engine.Drives().SetQueries(&drives);
        EngineProbe probe(engine);
        ringProbe = &probe;
        probe.SetReadHook(RingNotingReadFile);
        probe.SetWriteHook(LongestNotingWriteFile);
        // Both notes are global and must start at zero for each row: the maximum would otherwise
        // carry over and the sum would keep growing.
        longestWrite = 0;
        bytesHandedToWrites = 0;
        NoticeWindow window;
        RunOutcome run = RunJob(engine, window, job, {dir / L"src"}, dst);
        ASSERT_TRUE(run.setupOk && run.startOk && run.ended)
            << r.name << ": " << Narrow(run.errText);
        EXPECT_GE(ringSeen.load(), r.ringAtLeast) << r.name;
        EXPECT_LT(ringSeen.load(), r.ringBelow) << r.name;
        EXPECT_EQ(probe.OvlFlag(), r.ovlFlag) << r.name;
        // Equality and not just a limit: the tree holds files long enough to need writes of the
        // full length.
        EXPECT_EQ(longestWrite.load(), r.longestWrite) << r.name;
        int files = 0;
        EXPECT_EQ(L"", CompareTrees(dir / L"src", dst, &files)) << r.name;
        EXPECT_EQ(tree.files, files) << r.name;
        EXPECT_EQ(run.last.total.readBytes, run.last.total.writeBytes) << r.name;
        // Both sides are truth values. In the unbuffered row the sums have to differ, because a
        // file of 1 byte is handed over as a whole sector.
        EXPECT_EQ(r.exactLengths, bytesHandedToWrites.load() == uint64_t(run.last.total.writeBytes))
            << r.name << ": " << bytesHandedToWrites.load() << " bytes handed to writes";
        EXPECT_EQ(L"", run.errText) << r.name;
        RemoveTree(dst);
    }
}

// Many small files in few directories, where the handling of single files outweighs the data.
TEST(CopyTree, ThousandsOfSmallFiles)
{
    TempDir dir;
    const int dirs = 3, perDir = 1000;
    for (int d = 0; d < dirs; d++) {
        for (int f = 0; f < perDir; f++) {
            std::wstring name = L"src\\d" + std::to_wstring(d) + L"\\f" + std::to_wstring(f);
            // Sizes run from 0 to 299 bytes and start over, so every 300th file is empty. All have
            // the same write time and differ in their contents by seed.
            ASSERT_TRUE(WriteWhole(dir / name, Pattern(size_t(f % 300), unsigned(f)), BASE_TIME));
        }
    }
    TCopyEngine engine;
    NoticeWindow window;
    RunOutcome run =
        RunJob(engine, window, CopyJob(FLAG_FIX_DIFFDRIVE), {dir / L"src"}, dir / L"dst");
    ASSERT_TRUE(run.ended) << Narrow(run.errText);
    int files = 0;
    EXPECT_EQ(L"", CompareTrees(dir / L"src", dir / L"dst", &files));
    EXPECT_EQ(dirs * perDir, files);
    EXPECT_EQ(dirs * perDir, run.last.total.writeFiles);
    EXPECT_EQ(dirs, run.last.total.writeDirs - 1); // and the destination itself
}

// Runs the same three directories through each filter setting: one with a matching file, one whose
// only file is filtered out, and one that is empty from the start.
TEST(CopyTree, DirectoriesThatReceiveNothingUnderFilters)
{
    struct Row {
        const char *name;
        std::vector<std::wstring> includes;
        uint64_t flags;
        // What must exist afterwards. Without FLAG_SKIP_EMPTYDIR the filtered and the empty
        // directory are still made; with it neither is.
        bool binCopied, skipDirMade, emptyDirMade;
    } rows[] = {
        {"no filter", {}, 0, true, true, true},
        {"include *.txt", {L"*.txt"}, 0, false, true, true},
        {"include *.txt, skip empty directories",
         {L"*.txt"},
         FLAG_SKIP_EMPTYDIR,
         false,
         false,
         false},
    };
    TempDir dir;
    ASSERT_TRUE(WriteWhole(dir / L"src\\keep\\a.txt", "text", BASE_TIME));
    ASSERT_TRUE(WriteWhole(dir / L"src\\skip\\b.bin", "binary", BASE_TIME));
    ASSERT_TRUE(MakeDirs(dir / L"src\\empty"));
    int row = 0;
    for (const Row &r : rows) {
        std::wstring dst = dir / (L"dst" + std::to_wstring(row++));
        TCopyEngine engine;
        NoticeWindow window;
        RunOutcome run = RunJob(engine, window, CopyJob(FLAG_FIX_DIFFDRIVE | r.flags),
                                {dir / L"src"}, dst, r.includes);
        ASSERT_TRUE(run.ended) << r.name << ": " << Narrow(run.errText);
        // Matches "*.txt" and so must arrive in all rows, which shows that the filter did not
        // simply stop everything.
        EXPECT_EQ("text", ReadWhole(dst + L"\\keep\\a.txt")) << r.name;
        EXPECT_EQ(r.binCopied, Exists(dst + L"\\skip\\b.bin")) << r.name;
        EXPECT_EQ(r.skipDirMade, Exists(dst + L"\\skip")) << r.name;
        EXPECT_EQ(r.emptyDirMade, Exists(dst + L"\\empty")) << r.name;
        // Only b.bin can be filtered out, so the count is 1 exactly in the rows where it is not
        // copied.
        EXPECT_EQ(r.binCopied ? 0 : 1, run.last.total.filterSrcSkips) << r.name;
    }
}

TEST(CopyTree, OverwriteKindsAgainstPreparedDestination)
{
    // Each destination file starts with "D", each source file with "S"; the
    // copied set shows in which files begin with "S" afterwards.
    struct Prepared {
        const wchar_t *name;
        const char *src, *dst; // nullptr: the destination lacks it
        // Added to BASE_TIME, which all sources have. A negative shift makes the destination older
        // than the source, a positive one newer.
        int64_t dstTimeShift;
    } files[] = {
        {L"same.txt", "SSSS", "DDDD", 0},
        {L"size.txt", "SSSSSS", "DD", 0},
        {L"older.txt", "SSSS", "DDDD", -int64_t(DAY)},
        {L"newer.txt", "SSSS", "DDDD", int64_t(DAY)},
        {L"missing.txt", "SSSS", nullptr, 0},
    };
    struct Row {
        const char *name;
        uint32_t overWrite;
        uint64_t flags;
        // The letters follow the order of `files`: "--c-c" under OVW_NEWER means that only
        // older.txt and missing.txt are copied. size.txt is kept there, because its time is the
        // same and its size does not count.
        const char *copied; // one letter per prepared file: c copied, - kept
    } rows[] = {
        {"no overwrite, different drives", OVW_NOEXIST, FLAG_FIX_DIFFDRIVE, "----c"},
        {"no overwrite, same drive", OVW_NOEXIST, FLAG_FIX_SAMEDRIVE, "----c"},
        {"size and date, different drives", OVW_SIZEDATE, FLAG_FIX_DIFFDRIVE, "-cccc"},
        {"size and date, same drive", OVW_SIZEDATE, FLAG_FIX_SAMEDRIVE, "-cccc"},
        {"newer, different drives", OVW_NEWER, FLAG_FIX_DIFFDRIVE, "--c-c"},
        {"newer, same drive", OVW_NEWER, FLAG_FIX_SAMEDRIVE, "--c-c"},
        {"always, different drives", OVW_ALWAYS, FLAG_FIX_DIFFDRIVE, "ccccc"},
        {"always, same drive", OVW_ALWAYS, FLAG_FIX_SAMEDRIVE, "ccccc"},
    };
    TempDir dir;
    const std::wstring levels[] = {L"", L"sub\\"}; // the top and a directory on both sides
    for (const std::wstring &level : levels) {
        // The sources are only read by the runs, so one set serves every row. Each level gets all
        // five files.
        for (const Prepared &f : files)
            ASSERT_TRUE(WriteWhole(dir / (L"src\\" + level + f.name), f.src, BASE_TIME));
    }
    int row = 0;
    for (const Row &r : rows) {
        std::wstring dst = dir / (L"dst" + std::to_wstring(row++));
        for (const std::wstring &level : levels) {
            for (const Prepared &f : files) {
                if (f.dst) {
                    // Prepared anew for every row, since a run may have overwritten the files.
                    // Where `dst` is null nothing is written, so the file is missing.
                    ASSERT_TRUE(WriteWhole(dst + L"\\" + level + f.name, f.dst,
                                           BASE_TIME + f.dstTimeShift));
                }
            }
        }
        TCopyEngine engine;
        NoticeWindow window;
        RunOutcome run = RunJob(engine, window, CopyJob(r.flags, r.overWrite), {dir / L"src"}, dst);
        ASSERT_TRUE(run.ended) << r.name << ": " << Narrow(run.errText);
        int copies = 0;
        for (const std::wstring &level : levels) {
            for (size_t i = 0; i < sizeof(files) / sizeof(files[0]); i++) {
                bool copied = r.copied[i] == 'c';
                copies += copied;
                std::string now = ReadWhole(dst + L"\\" + level + files[i].name);
                // The text that is found tells which side it came from. missing.txt is marked c in
                // every row, so its null `dst` is never compared.
                EXPECT_EQ(copied ? files[i].src : files[i].dst, now)
                    << r.name << ": " << Narrow(level + files[i].name);
            }
        }
        EXPECT_EQ(copies, run.last.total.writeFiles) << r.name;
        // Five files on two levels make 10, and each is either written or skipped. Under
        // OVW_SIZEDATE that is 8 written and 2 skipped.
        EXPECT_EQ(10 - copies, run.last.total.skipFiles) << r.name;
        EXPECT_EQ(0, run.last.total.errFiles) << r.name << ": " << Narrow(run.errText);
    }
}

// Copies twice to the same destination. The second pass can skip everything only if the first left
// size and write time just as the source has them.
TEST(CopyTree, RepeatedDiffRunCopiesNothing)
{
    const uint64_t modes[] = {FLAG_FIX_DIFFDRIVE, FLAG_FIX_SAMEDRIVE};
    TempDir dir;
    GeneratedTree tree;
    ASSERT_TRUE(tree.Build(dir / L"src", 1 * MiB));
    for (uint64_t mode : modes) {
        std::wstring dst = dir / (L"dst" + std::to_wstring(mode));
        for (int pass = 0; pass < 2; pass++) {
            // A new engine for each pass, so that the second has to find out from the destination
            // itself that nothing is left to do.
            TCopyEngine engine;
            NoticeWindow window;
            RunOutcome run = RunJob(engine, window, CopyJob(mode), {dir / L"src"}, dst);
            ASSERT_TRUE(run.ended) << "mode " << mode << " pass " << pass;
            EXPECT_EQ(pass ? 0 : tree.files, run.last.total.writeFiles)
                << "mode " << mode << " pass " << pass;
            EXPECT_EQ(pass ? tree.files : 0, run.last.total.skipFiles)
                << "mode " << mode << " pass " << pass;
            // Compared after the second pass as well, to show that a run which skips everything
            // leaves the copy as it was.
            EXPECT_EQ(L"", CompareTrees(dir / L"src", dst)) << "mode " << mode << " pass " << pass;
        }
    }
}

// Changes a source during its first read. The run must report it, leave no destination file under
// that name, and still copy the other file.
TEST(CopyTree, SourceChangedWhileReadIsNotLeftHalfWritten)
{
    struct Row {
        const char *name;
        int action;
        uint64_t flags;
    } rows[] = {
        {"grows, different drives", 1, FLAG_FIX_DIFFDRIVE},
        {"grows, same drive", 1, FLAG_FIX_SAMEDRIVE},
        {"shrinks, different drives", 2, FLAG_FIX_DIFFDRIVE},
        {"shrinks, same drive", 2, FLAG_FIX_SAMEDRIVE},
    };
    int row = 0;
    for (const Row &r : rows) {
        // A new directory for each row, as the run before has altered the source.
        TempDir dir;
        // Set before the engine starts, because the hook reads it without a lock.
        modifiedSource = dir / L"src\\changing.bin";
        ASSERT_TRUE(WriteWhole(modifiedSource, Pattern(3 * MiB, 7), BASE_TIME));
        ASSERT_TRUE(WriteWhole(dir / L"src\\steady.bin", Pattern(1000, 8), BASE_TIME));
        modifyAction = r.action;
        modifyDone = false;
        std::wstring dst = dir / (L"dst" + std::to_wstring(row++));
        TCopyEngine engine;
        // The probe is a temporary object, but the hook stays with the engine; the check of
        // `modifyDone` below depends on that.
        EngineProbe(engine).SetReadHook(ModifyingReadFile);
        NoticeWindow window;
        CopyInfo job = CopyJob(r.flags | FLAG_WRITESHARE_OPEN);
        // Lets the run go on after the expected error, so that steady.bin can show that other
        // files are not affected.
        job.errMode = ERRMODE_NONSTOP;
        RunOutcome run = RunJob(engine, window, job, {dir / L"src"}, dst);
        ASSERT_TRUE(run.ended) << r.name;
        // Without this, a hook that was never called would look like a fault in the engine's
        // detection.
        EXPECT_TRUE(modifyDone) << r.name;
        EXPECT_NE(std::wstring::npos, run.errText.find(L"ReadFile(file is modified) : "))
            << r.name << ": " << Narrow(run.errText);
        // The failed file counts once, on the read side. The write side gives up the same file
        // without counting it again.
        EXPECT_EQ(1, run.last.total.errRFiles) << r.name;
        EXPECT_EQ(0, run.last.total.errWFiles) << r.name; // one file, one error
        EXPECT_FALSE(Exists(dst + L"\\changing.bin")) << r.name;
        EXPECT_EQ(Pattern(1000, 8), ReadWhole(dst + L"\\steady.bin")) << r.name;
    }
}

// Another handle holds a source during the whole run. Depending on how it shares the file, the
// engine must report it, make an empty file instead, or read it all the same.
TEST(CopyTree, SourcesHeldByOthers)
{
    struct Row {
        const char *name;
        // How the other handle is opened. Sharing 0 refuses every other open; a writer that shares
        // reading admits a reader only if that reader in turn shares writing.
        DWORD heldAccess, heldShare;
        uint64_t flags;
        int questions;
        int64_t heldCopySize; // -1: not created
    } rows[] = {
        {"held without sharing: reported and left out", GENERIC_READ, 0, 0, 1, -1},
        {"held without sharing: empty copy made", GENERIC_READ, 0, FLAG_CREATE_ON_READ_ERR, 1, 0},
        {"written by another: read with write sharing", GENERIC_WRITE, FILE_SHARE_READ, 0, 0, 5000},
    };
    for (const Row &r : rows) {
        TempDir dir;
        ASSERT_TRUE(WriteWhole(dir / L"src\\held.bin", Pattern(5000, 1), BASE_TIME));
        ASSERT_TRUE(WriteWhole(dir / L"src\\free.bin", Pattern(5000, 2), BASE_TIME));
        // Opened before the run and closed only after it, so the engine meets the held file at
        // every attempt.
        HANDLE held = CreateFileW((dir / L"src\\held.bin").c_str(), r.heldAccess, r.heldShare,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, held);
        TCopyEngine engine;
        NoticeWindow window;
        RunOutcome run = RunJob(engine, window, CopyJob(FLAG_FIX_DIFFDRIVE | r.flags),
                                {dir / L"src"}, dir / L"dst");
        CloseHandle(held);
        ASSERT_TRUE(run.ended) << r.name;
        // Fatal, because the first question's text is used below.
        ASSERT_EQ(r.questions, window.questions) << r.name << ": " << Narrow(run.errText);
        if (r.questions) {
            // Position 0 means that the text begins with the name of the failed step; the file's
            // name may stand anywhere in it.
            EXPECT_EQ(0u, window.questionTexts[0].find(L"OpenFile(")) << r.name;
            EXPECT_NE(std::wstring::npos, window.questionTexts[0].find(L"held.bin")) << r.name;
            EXPECT_EQ(1, run.last.total.errRFiles) << r.name;
            // The whole size of the file counts as failed, though none of it was read.
            EXPECT_EQ(5000, run.last.total.errRBytes) << r.name;
        } else {
            EXPECT_EQ(Pattern(5000, 1), ReadWhole(dir / L"dst\\held.bin")) << r.name;
        }
        EXPECT_EQ(r.heldCopySize, FileSizeOf(dir / L"dst\\held.bin")) << r.name;
        // The free file must arrive in every row, whatever happened to the one that was held.
        EXPECT_EQ(Pattern(5000, 2), ReadWhole(dir / L"dst\\free.bin")) << r.name;
    }
}

// Stops a run in the middle of its reads. It must still send its end notice, and after End nothing
// of the run may be left.
TEST(CopyTree, StopDuringReadingJoinsEveryThread)
{
    const uint64_t modes[] = {FLAG_FIX_DIFFDRIVE, FLAG_FIX_SAMEDRIVE};
    TempDir dir;
    // 400 files with 5 ms for each read give the run far more work than fits in the 300 ms before
    // it is stopped.
    for (int f = 0; f < 400; f++)
        ASSERT_TRUE(
            WriteWhole(dir / (L"src\\f" + std::to_wstring(f)), Pattern(70000, f), BASE_TIME));
    for (uint64_t mode : modes) {
        TCopyEngine engine;
        EngineProbe probe(engine);
        probe.SetReadHook(SlowReadFile);
        NoticeWindow window;
        CopyInfo job = CopyJob(mode);
        job.hNotifyWnd = window.Handle();
        // The job is set up by hand and not by RunJob, because the test has to step in between the
        // start and the end.
        PathList sources, destination, none;
        sources.AddPath((dir / L"src").c_str());
        destination.AddPath((dir / (L"dst" + std::to_wstring(mode))).c_str());
        ASSERT_TRUE(engine.SetupJob(sources, destination, &job, none, none));
        ASSERT_TRUE(engine.Start());
        // Handles the window's messages while the run gets going, so the notices it sends are
        // received.
        window.PumpFor(300);
        engine.Aborted(false);
        EXPECT_TRUE(window.PumpUntilEnd(10000)) << "mode " << mode;
        ProgressInfo progress;
        engine.GetInfo(&progress, false);
        // Fewer files than the source holds, so the stop did arrive during the copy and not after
        // it.
        EXPECT_LT(progress.total.writeFiles, 400) << "mode " << mode;
        // The end of the run comes first, then End, and only then the check for released
        // resources.
        EXPECT_TRUE(engine.End()) << "mode " << mode;
        EXPECT_TRUE(probe.RunResourcesReleased()) << "mode " << mode;
    }
}

// A listing run must report what a copy would do and write nothing, not even the destination
// directory.
TEST(CopyTree, ListingRunTouchesNothing)
{
    TempDir dir;
    GeneratedTree tree;
    ASSERT_TRUE(tree.Build(dir / L"src", 1 * MiB));
    TCopyEngine engine;
    NoticeWindow window;
    RunOutcome run = RunJob(engine, window, CopyJob(FLAG_FIX_DIFFDRIVE | FLAG_LISTING),
                            {dir / L"src"}, dir / L"dst");
    ASSERT_TRUE(run.ended) << Narrow(run.errText);
    EXPECT_FALSE(Exists(dir / L"dst"));
    // The counters run as if the files had been written, for bytes as well as for files.
    EXPECT_EQ(tree.files, run.last.total.writeFiles);
    EXPECT_EQ(run.last.total.readBytes, run.last.total.writeBytes);
    // The file with the longest path stands for the list being complete down to the deepest level.
    EXPECT_NE(std::wstring::npos, run.fileLog.find(L"beyond_max_path.bin"));
}

// The target is the directory that already holds the source, so the copy would land on the source
// itself. FLAG_SAMEDIR_RENAME makes it take a numbered name instead.
TEST(CopyTree, DirectoryCopiedOntoItsOwnParentMakesDuplicates)
{
    TempDir dir;
    ASSERT_TRUE(WriteWhole(dir / L"a\\x.txt", "first", BASE_TIME));
    ASSERT_TRUE(WriteWhole(dir / L"a\\inner\\y.txt", "second", BASE_TIME));
    const wchar_t *const expected[] = {L"a(1)", L"a(2)"};
    // The second round finds "a(1)" already there and has to move on to "a(2)". The rounds
    // therefore depend on each other.
    for (const wchar_t *copy : expected) {
        TCopyEngine engine;
        NoticeWindow window;
        // The trailing separator names the directory to copy into; the item keeps its own name
        // below it.
        RunOutcome run = RunJob(engine, window, CopyJob(FLAG_FIX_SAMEDRIVE | FLAG_SAMEDIR_RENAME),
                                {dir / L"a"}, dir.Path() + L"\\");
        ASSERT_TRUE(run.ended) << Narrow(run.errText);
        EXPECT_EQ("first", ReadWhole(dir / (std::wstring(copy) + L"\\x.txt"))) << Narrow(copy);
        EXPECT_EQ("second", ReadWhole(dir / (std::wstring(copy) + L"\\inner\\y.txt")))
            << Narrow(copy);
        // The original must be unchanged, because its path is the one the copy would have hit.
        EXPECT_EQ("first", ReadWhole(dir / L"a\\x.txt")) << Narrow(copy);
    }
}

// Both files have the same size and time and differ in the case of name and contents. The file
// must be skipped as unchanged, yet take on the source's spelling.
TEST(CopyTree, NameDifferingOnlyInCaseIsSkippedAndRenamed)
{
    const uint64_t modes[] = {FLAG_FIX_DIFFDRIVE, FLAG_FIX_SAMEDRIVE};
    for (uint64_t mode : modes) {
        TempDir dir;
        ASSERT_TRUE(WriteWhole(dir / L"src\\Readme.TXT", "same", BASE_TIME));
        ASSERT_TRUE(WriteWhole(dir / L"dst\\README.txt", "SAME", BASE_TIME));
        TCopyEngine engine;
        NoticeWindow window;
        RunOutcome run = RunJob(engine, window, CopyJob(mode), {dir / L"src"}, dir / L"dst");
        ASSERT_TRUE(run.ended) << Narrow(run.errText);
        EXPECT_EQ(1, run.last.total.skipFiles) << "mode " << mode;
        EXPECT_EQ(0, run.last.total.writeFiles) << "mode " << mode;
        WIN32_FIND_DATAW found;
        // A listing returns the name as it is stored. Opening the file would succeed with either
        // spelling and prove nothing.
        HANDLE find = FindFirstFileW((dir / L"dst\\*.txt").c_str(), &found);
        ASSERT_NE(INVALID_HANDLE_VALUE, find);
        FindClose(find);
        EXPECT_EQ(std::wstring(L"Readme.TXT"), found.cFileName) << "mode " << mode;
        // The old contents under the new name show a rename without a copy.
        EXPECT_EQ("SAME", ReadWhole(dir / L"dst\\Readme.TXT")) << "mode " << mode;
    }
}

TEST(CopyTree, UnbufferedReadsAreSectorAligned)
{
    // Wine accepts misaligned unbuffered reads that Windows refuses, so the
    // engine's own arithmetic is checked on what reached the system.
    const uint64_t modes[] = {FLAG_FIX_DIFFDRIVE, FLAG_FIX_SAMEDRIVE};
    // Passed to the job as its smallest sector size, so that the engine must align to this value
    // even if the volume would accept less.
    const uint64_t sector = 4096;
    TempDir dir;
    GeneratedTree tree;
    // One byte beyond 6 MB: the end of the largest file is no multiple of the sector, so its last
    // read has to be rounded up.
    ASSERT_TRUE(tree.Build(dir / L"src", 6 * MiB + 1));
    for (uint64_t mode : modes) {
        // The record is global and would otherwise still hold the reads of the mode before.
        recordedReads.clear();
        std::wstring dst = dir / (L"dst" + std::to_wstring(mode));
        TCopyEngine engine;
        EngineProbe(engine).SetReadHook(RecordingReadFile);
        NoticeWindow window;
        CopyInfo job = CopyJob(mode);
        job.minSectorSize = int32_t(sector);
        RunOutcome run = RunJob(engine, window, job, {dir / L"src"}, dst);
        ASSERT_TRUE(run.ended) << "mode " << mode;
        EXPECT_EQ(L"", CompareTrees(dir / L"src", dst)) << "mode " << mode;
        // An empty record would let the loop below pass without checking anything.
        ASSERT_FALSE(recordedReads.empty());
        for (const IoCall &call : recordedReads) {
            EXPECT_EQ(0u, call.offset % sector) << "mode " << mode << " offset " << call.offset;
            EXPECT_EQ(0u, call.length % sector) << "mode " << mode << " length " << call.length;
            // The buffer's address has to be aligned as well as offset and length; unbuffered
            // reads depend on all three.
            EXPECT_EQ(0u, call.buffer % sector) << "mode " << mode;
        }
    }
}

// The source has a file where the destination has a directory of the same name. The file must fail
// and the directory must keep its contents, whichever overwrite kind is set.
TEST(CopyTree, FileOntoADirectoryOfItsNameFails)
{
    for (uint32_t overWrite : {OVW_SIZEDATE, OVW_ALWAYS}) {
        // The file is met in two ways: inside a copied directory, or as the item of the job itself
        // with the destination given as a directory to copy into.
        for (bool itemItself : {false, true}) {
            SCOPED_TRACE(testing::Message() << overWrite << " " << itemItself);
            TempDir dir;
            ASSERT_TRUE(WriteWhole(dir / L"src\\a", "file data", BASE_TIME));
            ASSERT_TRUE(WriteWhole(dir / L"dst\\a\\inside.txt", "kept", BASE_TIME));
            TCopyEngine engine;
            NoticeWindow window;
            RunOutcome run = RunJob(engine, window, CopyJob(FLAG_FIX_DIFFDRIVE, overWrite),
                                    {itemItself ? dir / L"src\\a" : dir / L"src"},
                                    itemItself ? dir / L"dst\\" : dir / L"dst");
            ASSERT_TRUE(run.ended);
            EXPECT_EQ(ReadWhole(dir / L"dst\\a\\inside.txt"), "kept");
            // Exactly one error and no written file: the collision counts as a failure and not as
            // a skip, even under OVW_ALWAYS.
            EXPECT_EQ(run.last.total.errFiles, 1) << Narrow(run.errText);
            EXPECT_EQ(run.last.total.writeFiles, 0);
        }
    }
}
