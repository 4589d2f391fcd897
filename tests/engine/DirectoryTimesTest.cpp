// The times of destination directories in runs over trees that are identical
// but for one difference: a directory in which something was written or
// removed, and every directory above it, gets the source's times after its
// contents; a directory whose own times differ gets them too; every other
// directory is left alone, which its change time shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "EngineSupport.h"
#include "support/TempDir.h"

namespace {

constexpr uint64_t BASE_TIME = 132223104000000000ull;
// FILETIME values count 100-nanosecond ticks, so an hour is 3600 seconds times 10,000,000.
constexpr uint64_t HOUR = 3600ull * 10000000;

// Each parent stands before its children, so walking the array backwards reaches the deepest
// directories first. The index also fixes a directory's write time: a\b\c, at index 2, gets
// BASE_TIME plus two hours.
const wchar_t *const DIRS[] = {L"a", L"a\\b", L"a\\b\\c", L"a\\b\\sib", L"a\\other", L"x"};
const wchar_t *const FILES[] = {L"top.txt", L"a\\b\\c\\deep.txt", L"a\\b\\sib\\s.txt",
                                L"a\\other\\o.txt", L"x\\x.txt"};

// All four are raw FILETIME ticks. The change time is the one SetFileTime cannot choose: the
// system stamps it whenever the entry is altered, even if the other times are set to the values
// they already had.
struct DirTimes {
    uint64_t creation, access, write, change;
};

uint64_t Value(const LARGE_INTEGER &time)
{
    return uint64_t(time.QuadPart);
}

// The values in out mean something only when this returns true.
bool ReadDirTimes(const std::wstring &path, DirTimes *out)
{
    // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS. Asking for attribute
    // access alone is enough to read the times.
    HANDLE dir = CreateFileW(Long(path).c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (dir == INVALID_HANDLE_VALUE)
        return false;
    FILE_BASIC_INFO basic;
    bool read = GetFileInformationByHandleEx(dir, FileBasicInfo, &basic, sizeof(basic));
    CloseHandle(dir);
    *out = {Value(basic.CreationTime), Value(basic.LastAccessTime), Value(basic.LastWriteTime),
            Value(basic.ChangeTime)};
    return read;
}

// The access time of every entry: ahead of the others and of now, so that
// listing a directory does not move it (Linux moves an access time that is not
// later than the modification and change times, or a day old).
uint64_t AccessTime()
{
    // Computed once and then kept, so that entries in both trees share one access time however
    // long the preparation takes.
    static const uint64_t access = [] {
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        return ((uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime) + HOUR;
    }();
    return access;
}

// Gives a file or directory the same creation and write time, and the shared access time. The
// system moves the entry's change time to now as a side effect, which ClockPassed makes use of.
bool SetAllTimes(const std::wstring &path, uint64_t write)
{
    HANDLE entry = CreateFileW(Long(path).c_str(), FILE_WRITE_ATTRIBUTES, SHARE_ALL, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (entry == INVALID_HANDLE_VALUE)
        return false;
    const uint64_t access = AccessTime();
    // FILETIME holds the low half first: the plain cast keeps the lower 32 bits and the shift
    // brings down the upper ones.
    FILETIME written{DWORD(write), DWORD(write >> 32)};
    FILETIME accessed{DWORD(access), DWORD(access >> 32)};
    bool set = SetFileTime(entry, &written, &accessed, &written);
    CloseHandle(entry);
    return set;
}

// Two equal trees "src" and "dst" (contents and times), changed by `change`
// before the directories take their times, deepest first.
bool MakeTrees(const TempDir &dir, void (*change)(const TempDir &))
{
    for (const wchar_t *side : {L"src\\", L"dst\\"}) {
        for (const wchar_t *file : FILES) {
            std::wstring name = std::wstring(side) + file;
            // The content is the file's own relative path, without the side, so both trees get the
            // same bytes.
            if (!dir.WriteFile(name, Narrow(file)) || !SetAllTimes(dir / name, BASE_TIME))
                return false;
        }
    }
    // Adding or deleting an entry moves the write time of its directory. Doing it before the
    // directories are stamped leaves both sides with equal directory times, so that a row's
    // difference lies in the files alone.
    if (change)
        change(dir);
    for (const wchar_t *side : {L"src\\", L"dst\\"}) {
        // The index is signed because the loop ends by passing below zero.
        for (int i = int(sizeof(DIRS) / sizeof(DIRS[0])) - 1; i >= 0; i--) {
            if (!SetAllTimes(dir / (std::wstring(side) + DIRS[i]), BASE_TIME + uint64_t(i) * HOUR))
                return false;
        }
    }
    return true;
}

// Change times move with the system's coarse clock: the run starts only once
// a change made now is told apart from those of the preparation.
bool ClockPassed(const TempDir &dir, uint64_t latest)
{
    for (int i = 0; i < 100000; i++) {
        // The probe stamps the root of the temporary directory, which is not among the directories
        // compared, so their change times stay as recorded.
        DirTimes probe;
        if (!SetAllTimes(dir.Path(), BASE_TIME) || !ReadDirTimes(dir.Path(), &probe))
            return false;
        // An equal value is not enough: a change made within the same clock step would look like
        // no change at all. If the clock never moves on within the loop, the result is false and
        // the test stops.
        if (probe.change > latest)
            return true;
    }
    return false;
}

} // namespace

TEST(DirectoryTimes, SetWhereTheContentsOrTheTimesChangedAndNowhereElse)
{
    struct Row {
        const char *name;
        uint32_t mode;
        uint64_t flags;
        void (*change)(const TempDir &);
        // Relative to "dst", or null to leave the directory times equal on both sides.
        const wchar_t *retimed;        // a destination directory given other times
        std::vector<std::wstring> set; // the directories whose times are set
    } rows[] = {
        {"identical, one drive", MODE_COPY, FLAG_FIX_SAMEDRIVE, nullptr, nullptr, {}},
        {"identical, two drives", MODE_SYNC, FLAG_FIX_DIFFDRIVE, nullptr, nullptr, {}},
        {"one file differs deep down",
         MODE_COPY,
         FLAG_FIX_DIFFDRIVE,
         [](const TempDir &dir) { dir.WriteFile(L"src\\a\\b\\c\\deep.txt", "longer now"); },
         nullptr,
         {L"a", L"a\\b", L"a\\b\\c"}},
        {"one file differs, empty directories skipped",
         MODE_COPY,
         FLAG_FIX_SAMEDRIVE | FLAG_SKIP_EMPTYDIR,
         [](const TempDir &dir) { dir.WriteFile(L"src\\a\\b\\c\\deep.txt", "longer now"); },
         nullptr,
         {L"a", L"a\\b", L"a\\b\\c"}},
        {"a file letter case differs",
         MODE_COPY,
         FLAG_FIX_DIFFDRIVE,
         [](const TempDir &dir) {
             // The file is deleted first so that the new one is created under the upper-case name;
             // writing over an existing file would keep the old spelling. Content and times stay
             // equal, leaving only the case to differ.
             DeleteFileW(Long(dir / L"dst\\a\\other\\o.txt").c_str());
             dir.WriteFile(L"dst\\a\\other\\O.TXT", Narrow(L"a\\other\\o.txt"));
             SetAllTimes(dir / L"dst\\a\\other\\O.TXT", BASE_TIME);
         },
         nullptr,
         {L"a", L"a\\other"}},
        {"a sync removal, one drive",
         MODE_SYNC,
         FLAG_FIX_SAMEDRIVE,
         [](const TempDir &dir) { dir.WriteFile(L"dst\\x\\extra.txt", "extra"); },
         nullptr,
         {L"x"}},
        {"a sync removal, two drives",
         MODE_SYNC,
         FLAG_FIX_DIFFDRIVE,
         [](const TempDir &dir) { dir.WriteFile(L"dst\\a\\b\\sib\\extra.txt", "extra"); },
         nullptr,
         {L"a", L"a\\b", L"a\\b\\sib"}},
        {"a directory's own times differ",
         MODE_COPY,
         FLAG_FIX_SAMEDRIVE,
         nullptr,
         L"a\\other",
         {L"a", L"a\\other"}},
    };
    for (const Row &row : rows) {
        TempDir dir;
        ASSERT_TRUE(MakeTrees(dir, row.change)) << row.name;
        if (row.retimed) {
            // Twenty hours lies outside the zero to five hours MakeTrees hands out, so the
            // directory is sure to differ from its source. This must come before the change times
            // are recorded, or the test's own write would count as the engine's.
            ASSERT_TRUE(
                SetAllTimes(dir / (L"dst\\" + std::wstring(row.retimed)), BASE_TIME + 20 * HOUR));
        }
        std::map<std::wstring, DirTimes> before;
        uint64_t latest = 0;
        for (const wchar_t *name : DIRS) {
            ASSERT_TRUE(ReadDirTimes(dir / (L"dst\\" + std::wstring(name)), &before[name]));
            // The newest change time of all the directories is the one the clock has to pass.
            latest = std::max(latest, before[name].change);
        }
        ASSERT_TRUE(ClockPassed(dir, latest)) << row.name;

        TCopyEngine engine;
        NoticeWindow window;
        CopyInfo job = DefaultJob(row.mode);
        job.flags |= row.flags;
        job.errMode = ERRMODE_NONSTOP;
        RunOutcome run = RunJob(engine, window, job, {dir / L"src"}, dir / L"dst");
        ASSERT_TRUE(run.ended && run.endOk) << row.name << ": " << Narrow(run.errText);
        EXPECT_EQ(run.last.total.errFiles + run.last.total.errDirs, 0)
            << row.name << ": " << Narrow(run.errText);
        for (const wchar_t *name : DIRS) {
            DirTimes source, after;
            ASSERT_TRUE(ReadDirTimes(dir / (L"src\\" + std::wstring(name)), &source));
            ASSERT_TRUE(ReadDirTimes(dir / (L"dst\\" + std::wstring(name)), &after));
            bool expectSet = false;
            for (const std::wstring &set : row.set)
                expectSet |= set == name;
            // Holds for every directory, set or not, since those left alone already had the
            // source's time.
            EXPECT_EQ(after.write, source.write) << row.name << ": " << Narrow(name);
            // Equal write times cannot show whether a directory was needlessly set again to the
            // same value; a moved change time does.
            EXPECT_EQ(after.change != before[name].change, expectSet)
                << row.name << ": " << Narrow(name)
                << (expectSet ? " kept its times" : " had its times set");
        }
    }
}

// A move has to empty and remove the source directories even though nothing is written to the
// destination, whose change times must therefore stay exactly as recorded.
TEST(DirectoryTimes, MovingAnIdenticalTreeRemovesTheSourceAndLeavesTheDestinationAlone)
{
    TempDir dir;
    ASSERT_TRUE(MakeTrees(dir, nullptr));
    std::map<std::wstring, DirTimes> before;
    uint64_t latest = 0;
    for (const wchar_t *name : DIRS) {
        ASSERT_TRUE(ReadDirTimes(dir / (L"dst\\" + std::wstring(name)), &before[name]));
        latest = std::max(latest, before[name].change);
    }
    ASSERT_TRUE(ClockPassed(dir, latest));
    TCopyEngine engine;
    NoticeWindow window;
    CopyInfo job = DefaultJob(MODE_MOVE);
    job.errMode = ERRMODE_NONSTOP;
    RunOutcome run = RunJob(engine, window, job, {dir / L"src"}, dir / L"dst");
    ASSERT_TRUE(run.ended && run.endOk) << Narrow(run.errText);
    // Every file is already present and identical, so all five count as skipped, yet their sources
    // must still go.
    EXPECT_EQ(run.last.total.skipFiles, int(sizeof(FILES) / sizeof(FILES[0])));
    for (const wchar_t *name : DIRS) {
        EXPECT_FALSE(Exists(dir / (L"src\\" + std::wstring(name)))) << Narrow(name);
        DirTimes after;
        ASSERT_TRUE(ReadDirTimes(dir / (L"dst\\" + std::wstring(name)), &after)) << Narrow(name);
        EXPECT_EQ(after.change, before[name].change) << Narrow(name) << " had its times set";
    }
}
