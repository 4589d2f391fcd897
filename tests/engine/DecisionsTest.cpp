// Overwrite decisions: the overwrite rule per kind with its tolerances and
// saturating bounds, the trace line, the destination lookup table, listing a
// real folder, the verdicts for names on both sides, and duplicate numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/Decisions.h"
#include "foundation/HashTable.h"
#include "support/TempDir.h"

namespace {

// Lets a failure message carry a wide string: gtest prints it as an escaped literal, so Greek or
// Cyrillic names stay readable on a narrow stream.
std::string Show(const std::wstring &text)
{
    return testing::PrintToString(text);
}

// Records what the decisions hand to the engine.
class RecordingReporter : public DecisionReporter {
public:
    // One call to Report, copied into owned strings, so a test can check it after the caller's
    // buffers have changed or gone.
    struct Reported {
        std::wstring message;
        std::wstring path;
        uint32_t flags;
        DWORD error;
    };

    // Answers as an engine would that never asks the user: 0 for a report carrying REPORT_STOP,
    // ANSWER_CONTINUE for the rest. A null path is stored as an empty string, because a
    // std::wstring cannot be built from null.
    int Report(const wchar_t *message, const wchar_t *path, uint32_t flags) override
    {
        // The thread's last error is read at the moment of the call, so a test can check that the
        // caller still had the right code in place when it reported.
        reports.push_back({message, path ? path : L"", flags, GetLastError()});
        events.push_back(L"report");
        return (flags & REPORT_STOP) ? 0 : ANSWER_CONTINUE;
    }
    void LogRaw(const wchar_t *line) override
    {
        rawLines.push_back(line);
        events.push_back(L"raw");
    }
    // Clears the last error on purpose. A caller that counts first and reports afterwards must
    // have saved the code and put it back, or the missing-directory row, which expects
    // ERROR_PATH_NOT_FOUND in the report, fails.
    void CountListError(bool directory) override
    {
        ++(directory ? dirErrors : fileErrors);
        SetLastError(ERROR_SUCCESS); // an engine counter may well touch the error
    }
    bool IsAborting() override { return aborting; }

    std::vector<Reported> reports;
    std::vector<std::wstring> rawLines;
    // Shared by Report and LogRaw, unlike the two separate lists above, so it is the one place
    // that keeps the order between a trace line and a report.
    std::vector<std::wstring> events;
    int dirErrors = 0;
    int fileErrors = 0;
    bool aborting = false;
};

// File times count in units of 100 ns, so one millisecond is 10000 ticks. The tolerances in the
// rows below use the same unit.
constexpr uint64_t MS = 10000;
constexpr uint64_t SEC = uint64_t(ONE_SECOND);
constexpr uint64_t HOUR = uint64_t(ONE_HOUR);
// 2024-01-01 12:00:00 UTC as a file time: a whole second.
constexpr uint64_t NOON = 133485408000000000ull;

constexpr uint32_t NTFS = FS_NTFS;
constexpr uint32_t FAT = FS_FAT;
constexpr uint32_t NET_NTFS = FS_NTFS | FS_NET;

// Builds the record that a folder enumeration would return. The 64-bit size and times are split
// into the two 32-bit halves Windows uses, and the tag goes into dwReserved0, where Windows
// reports a reparse tag. The name is copied without a length check, so it must fit into MAX_PATH
// characters with its terminator.
WIN32_FIND_DATAW FindData(const wchar_t *name, uint32_t attributes, int64_t size,
                          uint64_t writeTime, uint64_t creationTime, uint32_t tag = 0)
{
    WIN32_FIND_DATAW data = {};
    data.dwFileAttributes = attributes;
    data.nFileSizeHigh = DWORD(uint64_t(size) >> 32);
    data.nFileSizeLow = DWORD(size);
    data.ftLastWriteTime = {DWORD(writeTime), DWORD(writeTime >> 32)};
    data.ftCreationTime = {DWORD(creationTime), DWORD(creationTime >> 32)};
    // The access time follows the write time, so a test that needs them to differ has to set
    // accessTime on the finished record.
    data.ftLastAccessTime = data.ftLastWriteTime;
    data.dwReserved0 = tag;
    wcscpy(data.cFileName, name);
    return data;
}

// A compare record of its own, for the sides of a decision.
class StatHolder {
public:
    // The record has a variable length, so it lives in raw storage sized for the longest name.
    // Elements of uint64_t give it 8-byte alignment, and the extra one makes up for the division
    // rounding down: 604 bytes would need 75.5 elements and get 76.
    explicit StatHolder(const WIN32_FIND_DATAW &data) : storage(FileStatFullSize(MAX_PATH) / 8 + 1)
    {
        FillStatFromFind(Get(), data, true);
    }
    StatHolder(const wchar_t *name, int64_t size, uint64_t writeTime, uint64_t creationTime = 0,
               uint32_t attributes = FILE_ATTRIBUTE_ARCHIVE, uint32_t tag = 0)
        : StatHolder(FindData(name, attributes, size, writeTime, creationTime, tag))
    {
    }
    // The pointer leads into the vector's storage and is valid as long as this holder lives. The
    // record's upperName points into the same storage, so a record has to be used where it was
    // filled.
    FileStat *Get() { return reinterpret_cast<FileStat *>(storage.data()); }
    FileStat &operator*() { return *Get(); }

private:
    std::vector<uint64_t> storage;
};

// Goes through MakeCompareSettings instead of filling the settings by hand, so the tests also
// cover how a job and its two volumes become a rule. The tolerance is handed over twice, in the
// job and as an argument, and both must agree. Job fields not set here stay zero.
CompareSettings Settings(uint32_t overWrite, uint32_t srcFs, uint32_t dstFs, int64_t grace,
                         uint32_t dlsvt, uint64_t flags = 0)
{
    CopyInfo job = {};
    job.overWrite = overWrite;
    job.flags = flags;
    job.dlsvt = dlsvt;
    job.timeDiffGrace = grace;
    return MakeCompareSettings(job, srcFs, dstFs, grace);
}

// One row of the overwrite rule: the two volumes, tolerance and allowance, and
// the two files' sizes and times.
struct RuleCase {
    const char *name;
    uint32_t overWrite;
    uint32_t srcFs, dstFs;
    // In ticks of 100 ns, and signed: one row below passes a negative value.
    int64_t grace;
    uint32_t dlsvt;
    int64_t srcSize, dstSize;
    uint64_t srcTime, dstTime;
    // The verdict expected from NeedCopy: true when the source is to be written over the
    // destination.
    bool copy;
};

// Runs one row. Both records get the same name and a creation time of zero, so size and write time
// are the only facts that can decide. A known kind must also give its verdict without reporting
// anything, which the second check holds for every row.
void ExpectRule(const RuleCase &c)
{
    CompareSettings settings = Settings(c.overWrite, c.srcFs, c.dstFs, c.grace, c.dlsvt);
    StatHolder src(L"file.bin", c.srcSize, c.srcTime);
    StatHolder dst(L"file.bin", c.dstSize, c.dstTime);
    RecordingReporter reporter;
    EXPECT_EQ(NeedCopy(settings, *src, *dst, reporter), c.copy) << c.name;
    EXPECT_TRUE(reporter.reports.empty()) << c.name;
}

TEST(NeedCopyTest, SizeAndDateWithTolerances)
{
    // The fraction matters: on coarse volumes the wider tolerance of two seconds depends on a
    // whole second being involved, and t keeps it out of the rows that use it on both sides.
    const uint64_t t = NOON + 3 * SEC + 3 * 1000000; // 12:00:03.3, not a whole second
    // Tolerances are inclusive: with 5 ms, a gap of 5 ms is equal and 6 ms is not. On FAT or a
    // network volume two seconds pass when a side is a whole second, so a gap of 0.7 s to NOON + 2
    // s is equal, while t against t + 1 s is copied. Allowance 1 forgives one hour between NTFS
    // and FAT but not between two NTFS volumes; allowance 2 forgives it there too. The tolerance
    // applies around that hour as well: one hour and 2 ms fails with 1 ms. A size difference
    // overrides all of this.
    const RuleCase cases[] = {
        {"ntfs, equal to the tick", OVW_SIZEDATE, NTFS, NTFS, 0, 0, 10, 10, t, t, false},
        {"ntfs, one tick apart", OVW_SIZEDATE, NTFS, NTFS, 0, 0, 10, 10, t, t + 1, true},
        {"ntfs, 1 ms apart", OVW_SIZEDATE, NTFS, NTFS, 0, 0, 10, 10, t, t + MS, true},
        {"sizes differ, same time", OVW_SIZEDATE, NTFS, NTFS, 0, 0, 10, 11, t, t, true},
        {"within the tolerance", OVW_SIZEDATE, NTFS, NTFS, 5 * MS, 0, 10, 10, t, t - 5 * MS, false},
        {"past the tolerance", OVW_SIZEDATE, NTFS, NTFS, 5 * MS, 0, 10, 10, t, t + 6 * MS, true},
        {"fat shows 12:00:02 for 12:00:01.3", OVW_SIZEDATE, NTFS, FAT, MS, 0, 10, 10,
         NOON + SEC + 3 * 1000000, NOON + 2 * SEC, false},
        {"fat, 2 s of whole seconds", OVW_SIZEDATE, NTFS, FAT, MS, 0, 10, 10, NOON, NOON + 2 * SEC,
         false},
        {"fat, 3 s of whole seconds", OVW_SIZEDATE, FAT, FAT, MS, 0, 10, 10, NOON, NOON + 3 * SEC,
         true},
        {"ntfs, 2 s of whole seconds", OVW_SIZEDATE, NTFS, NTFS, 0, 0, 10, 10, NOON, NOON + 2 * SEC,
         true},
        {"fat, no whole second", OVW_SIZEDATE, FAT, FAT, MS, 0, 10, 10, t, t + SEC, true},
        {"network ntfs keeps coarse times", OVW_SIZEDATE, NTFS, NET_NTFS, MS, 0, 10, 10, NOON,
         NOON + 2 * SEC, false},
        {"a wider tolerance stays", OVW_SIZEDATE, NTFS, FAT, 3 * SEC, 0, 10, 10, NOON,
         NOON + 3 * SEC, false},
        {"dlsvt 1, ntfs to fat, one hour later", OVW_SIZEDATE, NTFS, FAT, MS, 1, 10, 10, NOON,
         NOON + HOUR, false},
        {"dlsvt 1, ntfs to fat, one hour earlier", OVW_SIZEDATE, NTFS, FAT, MS, 1, 10, 10, t,
         t - HOUR, false},
        {"dlsvt 0, ntfs to fat, one hour later", OVW_SIZEDATE, NTFS, FAT, MS, 0, 10, 10, NOON,
         NOON + HOUR, true},
        {"dlsvt 1, both ntfs, one hour later", OVW_SIZEDATE, NTFS, NTFS, 0, 1, 10, 10, NOON,
         NOON + HOUR, true},
        {"dlsvt 1, both ntfs over the network", OVW_SIZEDATE, NET_NTFS, NET_NTFS, MS, 1, 10, 10, t,
         t + HOUR, true},
        {"dlsvt 2, both ntfs, one hour later", OVW_SIZEDATE, NTFS, NTFS, 0, 2, 10, 10, NOON,
         NOON + HOUR, false},
        {"dlsvt 2, an hour and 2 ms", OVW_SIZEDATE, NTFS, NTFS, MS, 2, 10, 10, t, t + HOUR + 2 * MS,
         true},
        {"dlsvt 2, two hours", OVW_SIZEDATE, NTFS, NTFS, 0, 2, 10, 10, NOON, NOON + 2 * HOUR, true},
        {"dlsvt 2, an hour but sizes differ", OVW_SIZEDATE, NTFS, NTFS, 0, 2, 10, 12, NOON,
         NOON + HOUR, true},
    };
    for (const RuleCase &c : cases)
        ExpectRule(c);
}

TEST(NeedCopyTest, NewerIgnoresSizes)
{
    const uint64_t t = NOON + 3 * 1000000;
    // The source has to be newer by more than the tolerance: exactly 5 ms with a tolerance of 5 ms
    // is not enough. The hour allowance moves this threshold, so with it a source 59 minutes newer
    // is left alone and one 61 minutes newer is copied. Without it, 59 minutes are enough to copy.
    const RuleCase cases[] = {
        {"older source, sizes differ", OVW_NEWER, NTFS, NTFS, 0, 0, 10, 99, t - HOUR * 24, t,
         false},
        {"equal times, sizes differ", OVW_NEWER, NTFS, NTFS, 0, 0, 10, 99, t, t, false},
        {"newer by a tick", OVW_NEWER, NTFS, NTFS, 0, 0, 10, 10, t + 1, t, true},
        {"newer within the tolerance", OVW_NEWER, NTFS, NTFS, 5 * MS, 0, 10, 10, t + 5 * MS, t,
         false},
        {"newer by 2 s on fat", OVW_NEWER, NTFS, FAT, MS, 0, 10, 10, NOON + 2 * SEC, NOON, false},
        {"allowance, newer by 59 minutes", OVW_NEWER, NTFS, NTFS, 0, 2, 10, 10, t + 59 * 60 * SEC,
         t, false},
        {"allowance, newer by 61 minutes", OVW_NEWER, NTFS, NTFS, 0, 2, 10, 10, t + 61 * 60 * SEC,
         t, true},
        {"allowance, newer by one hour on fat", OVW_NEWER, NTFS, FAT, MS, 1, 10, 10, t + HOUR, t,
         false},
        {"no allowance, newer by 59 minutes", OVW_NEWER, NTFS, FAT, MS, 0, 10, 10,
         t + 59 * 60 * SEC, t, true},
    };
    for (const RuleCase &c : cases)
        ExpectRule(c);
}

// Rows where a plain subtraction or addition of unsigned times would wrap.
TEST(NeedCopyTest, BoundsSaturateAtTheEnds)
{
    // The largest file time. Source top - 5 plus a tolerance of 10 would wrap to 4, and the
    // destination at top would seem out of range.
    const uint64_t top = UINT64_MAX;
    // The two hour-window rows are built so that wrapped arithmetic gives the wrong answer: top -
    // 5 plus an hour wraps to HOUR - 6, which lies within 10 ticks of the destination at HOUR
    // although the files are ages apart. In the same way HOUR / 2 minus an hour would wrap to a
    // huge bound instead of stopping at zero. A negative tolerance used as it is would turn the
    // range inside out, so that even equal times fell outside.
    const RuleCase cases[] = {
        {"both at the top", OVW_SIZEDATE, NTFS, NTFS, 0, 2, 1, 1, top, top, false},
        {"tolerance over the top", OVW_SIZEDATE, NTFS, NTFS, 10, 0, 1, 1, top - 5, top, false},
        {"tolerance below zero", OVW_SIZEDATE, NTFS, NTFS, 10, 0, 1, 1, 5, 0, false},
        {"hour window over the top", OVW_SIZEDATE, NTFS, NTFS, 10, 2, 1, 1, top - 5, HOUR, true},
        {"hour window below zero", OVW_SIZEDATE, NTFS, NTFS, 10, 2, 1, 1, 0, top - HOUR + 5, true},
        {"an hour up from zero", OVW_SIZEDATE, NTFS, NTFS, 2 * SEC, 2, 1, 1, 0, HOUR - SEC, false},
        {"newer, tolerance below zero", OVW_NEWER, NTFS, NTFS, 10, 0, 1, 1, 5, 0, false},
        {"newer, hour below zero", OVW_NEWER, NTFS, NTFS, 0, 2, 1, 1, HOUR / 2, 0, false},
        {"newer, far apart", OVW_NEWER, NTFS, NTFS, 0, 2, 1, 1, top, 0, true},
        {"negative tolerance counts as none", OVW_SIZEDATE, NTFS, NTFS, -5, 0, 1, 1, NOON + 1,
         NOON + 1, false},
    };
    for (const RuleCase &c : cases)
        ExpectRule(c);
}

TEST(NeedCopyTest, KindsCreationTimeAndIllegalKind)
{
    // With FLAG_COMPARE_CTIME the creation time takes the place of the modification time. In the
    // last of the flagged rows the source was modified three hours later, yet it is not copied,
    // because the creation times are equal. A kind outside the known ones gives no copy even where
    // size and time differ.
    struct Case {
        const char *name;
        uint32_t overWrite;
        uint64_t flags;
        int64_t dstSize;
        uint64_t dstWrite, dstCreation;
        bool copy;
        bool reported;
    } const cases[] = {
        {"noexist skips a differing file", OVW_NOEXIST, 0, 99, NOON + HOUR * 5, NOON, false, false},
        {"always copies an equal file", OVW_ALWAYS, 0, 10, NOON, NOON, true, false},
        {"ctime flag: creation differs", OVW_SIZEDATE, FLAG_COMPARE_CTIME, 10, NOON, NOON + 5 * SEC,
         true, false},
        {"no ctime flag: creation ignored", OVW_SIZEDATE, 0, 10, NOON, NOON + 5 * SEC, false,
         false},
        {"ctime flag: modification ignored", OVW_NEWER, FLAG_COMPARE_CTIME, 10, NOON - HOUR * 3,
         NOON, false, false},
        {"unknown kind 3", 3, 0, 99, NOON + HOUR * 5, NOON, false, true},
        {"unknown kind 77", 77, 0, 10, NOON, NOON, false, true},
    };
    for (const Case &c : cases) {
        CompareSettings settings = Settings(c.overWrite, NTFS, NTFS, 0, 0, c.flags);
        // The source is the same in all rows, 10 bytes with both times at NOON, so a row has to
        // state the destination alone.
        StatHolder src(L"a.txt", 10, NOON, NOON);
        StatHolder dst(L"a.txt", c.dstSize, c.dstWrite, c.dstCreation);
        RecordingReporter reporter;
        EXPECT_EQ(NeedCopy(settings, *src, *dst, reporter), c.copy) << c.name;
        // Fatal on a mismatch, because the checks below index the first report.
        ASSERT_EQ(reporter.reports.size(), c.reported ? 1u : 0u) << c.name;
        if (c.reported) {
            EXPECT_EQ(reporter.reports[0].message, L"Illegal overwrite mode") << c.name;
            EXPECT_EQ(reporter.reports[0].flags, REPORT_STOP | REPORT_NO_SYSERR) << c.name;
        }
    }
}

// A destination whose writing never finished carries the mark in its access
// time (where Wine leaves it) or its modification time (where NTFS does): every
// kind copies it, whatever its size and time say.
TEST(NeedCopyTest, UnfinishedMarkCopiesUnderEveryKind)
{
    // The access-time rows reach one second short of a day on either side of the mark and still
    // count as marked, which covers a volume that keeps just a local date. Two days away is an
    // ordinary time again.
    struct Case {
        const char *name;
        uint64_t dstWrite, dstAccess;
        bool marked;
    } const cases[] = {
        {"mark in the access time", NOON + HOUR, UNFINISHED_MARK_TIME, true},
        {"mark in the modification time", UNFINISHED_MARK_TIME, UNFINISHED_MARK_TIME, true},
        {"fat: local access date a day off", NOON + HOUR, UNFINISHED_MARK_TIME + ONE_DAY - SEC,
         true},
        {"fat: local access date a day early", NOON + HOUR, UNFINISHED_MARK_TIME - ONE_DAY + SEC,
         true},
        {"two days after the mark", NOON, UNFINISHED_MARK_TIME + 2 * ONE_DAY, false},
    };
    for (uint32_t kind : {OVW_NOEXIST, OVW_SIZEDATE, OVW_NEWER, OVW_ALWAYS}) {
        for (const Case &c : cases) {
            CompareSettings settings = Settings(kind, NTFS, NTFS, 0, 0);
            StatHolder src(L"big.bin", 10, NOON);
            // The constructor has set the access time to the write time, so it is replaced by the
            // row's own value before the decision.
            StatHolder dst(L"big.bin", 10, c.dstWrite);
            (*dst).accessTime = c.dstAccess;
            RecordingReporter reporter;
            // The verdict the kind would give without a mark. It matters for the unmarked row
            // alone, where size and write time equal the source's, so that OVW_ALWAYS is the one
            // kind that still copies. In the marked rows the expected result is true either way.
            bool plainVerdict = kind == OVW_ALWAYS || (kind == OVW_SIZEDATE && c.dstWrite != NOON);
            EXPECT_EQ(NeedCopy(settings, *src, *dst, reporter), c.marked || plainVerdict)
                << c.name << ", kind " << kind;
            // The mark is a property of the destination record alone, so the answer must be the
            // same for each kind.
            EXPECT_EQ(CarriesUnfinishedMark(*dst), c.marked) << c.name;
        }
    }
}

TEST(NeedCopyTest, TraceLineComesFirstWhenAsked)
{
    CompareSettings settings = Settings(OVW_SIZEDATE, NTFS, FAT, 0, 1, FLAG_COMPARE_CTIME);
    // Set after the settings were made, so the expected text does not depend on how the tolerance
    // is derived from the volumes. The line prints numbers in hexadecimal: 10000 appears as 2710,
    // and the size 0x1234 as 1234.
    settings.effectiveGrace = 10000;
    settings.debugFlags = DEBUG_COMPARE;
    // Every time has its own last digit, 1 to 4, so a swapped source and destination or a swapped
    // pair of times would show in the line. The two names differ in case, which shows that the
    // source's spelling is the one printed.
    StatHolder src(L"Notes.txt", 0x1234, 0x1d0000000000001ull, 0x1c0000000000002ull);
    StatHolder dst(L"NOTES.TXT", 0x99, 0x1d0000000000003ull, 0x1c0000000000004ull);
    RecordingReporter reporter;
    EXPECT_TRUE(NeedCopy(settings, *src, *dst, reporter));
    ASSERT_EQ(reporter.rawLines.size(), 1u);
    EXPECT_EQ(reporter.rawLines[0],
              L"DBG(compare): mode:1 flag=8000 fs=1/2 grace=2710/0mtime=1d0000000000001/"
              L"1d0000000000003 ctime=1c0000000000002/1c0000000000004 size=1234/99 "
              L"fname=Notes.txt");

    // The line precedes the fatal report of an unknown kind; a long name is cut
    // at 99 characters, never inside a surrogate pair.
    settings.overWrite = 9;
    // The 98 letters and the pair make 100 units. A plain cut at 99 would keep the first half of
    // the pair, so the name has to end at 98.
    std::wstring longName(98, L'n');
    longName += L"\xD83D\xDE00tail";
    StatHolder named(longName.c_str(), 1, NOON);
    RecordingReporter ordered;
    // The verdict is ignored here; the call is made for the order of its events.
    NeedCopy(settings, *named, *dst, ordered);
    ASSERT_EQ(ordered.events, (std::vector<std::wstring>{L"raw", L"report"}));
    std::wstring line = ordered.rawLines[0];
    // The 6 skips the text "fname=" itself, leaving what was printed of the name.
    EXPECT_EQ(line.substr(line.find(L"fname=") + 6), std::wstring(98, L'n')) << Show(line);

    // The unknown kind 9 is still set, so this call reports as well. Just the absence of a trace
    // line is checked.
    settings.debugFlags = 0;
    RecordingReporter quiet;
    NeedCopy(settings, *src, *dst, quiet);
    EXPECT_TRUE(quiet.rawLines.empty());
}

// ---- the lookup table

class ListingFixture : public testing::Test {
protected:
    // Bounds far above what these tests append, so that a null from Add means a real failure and
    // not a full buffer.
    void SetUp() override { listing.SetBounds(4 * 1024 * 1024, 4 * 1024 * 1024); }

    // Returns the record inside the listing, or null when it could not be added. The tests keep
    // these pointers across later calls and compare them with lookup results, so records must not
    // move while the listing grows.
    FileStat *Add(const std::wstring &name, uint32_t attributes = FILE_ATTRIBUTE_ARCHIVE)
    {
        return listing.Append(FindData(name.c_str(), attributes, 1, NOON, NOON), reporter);
    }
    // Looks a name up the way a source file would be: it is turned to upper case first, and the
    // hash is taken from that form, because the table compares upper-case names. BuildTable must
    // have run since the last Add.
    FileStat *Find(const std::wstring &name)
    {
        std::wstring upper(name.size(), L' ');
        UpperCaseName(name.c_str(), int(name.size()), upper.data());
        return listing.FindDstEntry(upper.c_str(), UpperNameHash(upper.c_str(), int(upper.size())));
    }

    DstListing listing;
    RecordingReporter reporter;
};

TEST_F(ListingFixture, BucketCountIsEntriesOrSeven)
{
    // Values on both sides of a multiple of 8, where the bucket count jumps, plus the empty
    // listing, which must still get a usable table.
    for (uint32_t entries : {0u, 1u, 6u, 7u, 8u, 9u, 100u, 1000u}) {
        listing.Clear();
        for (uint32_t i = 0; i < entries; ++i)
            ASSERT_NE(Add(L"file" + std::to_wstring(i) + L".dat"), nullptr);
        ASSERT_TRUE(listing.BuildTable(reporter));
        EXPECT_EQ(listing.Count(), entries);
        // A bitwise or, which rounds up to the next number ending in three set bits: 0 and 6 give
        // 7, 8 and 9 give 15, 100 gives 103 and 1000 gives 1007. The count is thus never zero, and
        // never below the number of entries.
        EXPECT_EQ(listing.BucketCount(), entries | 7) << entries << " entries";
        for (uint32_t i = 0; i < entries; ++i)
            EXPECT_EQ(Find(L"FILE" + std::to_wstring(i) + L".DAT"), listing.Entry(i))
                << i << " of " << entries;
        // The first number not listed. With no entries this is a lookup in an empty table.
        EXPECT_EQ(Find(L"file" + std::to_wstring(entries) + L".dat"), nullptr) << entries;
    }
}

TEST_F(ListingFixture, CollidingHashesAndSharedBuckets)
{
    FileStat *alpha = Add(L"alpha");
    FileStat *beta = Add(L"beta");
    FileStat *gamma = Add(L"gamma");
    FileStat *lower = Add(L"same");
    FileStat *upper = Add(L"SAME");        // a case-sensitive folder may hold both
    // The hashes are overwritten before the build, because BuildTable places each record by its
    // stored nameHash.
    alpha->nameHash = beta->nameHash = 42; // equal hashes, different names
    // 42 and 49 both leave 0 when divided by 7, and five entries give 7 buckets, so all three
    // records share one chain. The lookup has to tell them apart by hash and by name.
    gamma->nameHash = 42 + 7;              // another hash in the same bucket of 7
    ASSERT_TRUE(listing.BuildTable(reporter));
    ASSERT_EQ(listing.BucketCount(), 7u);

    struct Case {
        const wchar_t *upperName;
        uint32_t hash;
        FileStat *expected;
    } const cases[] = {
        {L"ALPHA", 42, alpha},   {L"BETA", 42, beta},
        {L"GAMMA", 49, gamma},   {L"GAMMA", 42, nullptr},           // right name, wrong hash
        {L"DELTA", 42, nullptr}, {L"SAME", lower->nameHash, lower}, // the first in listing order
    };
    // Hash and name must both agree. GAMMA is in the bucket that 42 leads to, but its stored hash
    // is 49, so asking with 42 finds nothing.
    for (const Case &c : cases)
        EXPECT_EQ(listing.FindDstEntry(c.upperName, c.hash), c.expected) << Show(c.upperName);
    EXPECT_NE(upper, lower);

    // Appending after the build hides the stale table until the next build.
    FileStat *late = Add(L"late");
    // ALPHA is still listed, yet it is not found: a lookup between Append and BuildTable answers
    // null for names that were there before.
    EXPECT_EQ(listing.FindDstEntry(L"ALPHA", 42), nullptr);
    ASSERT_TRUE(listing.BuildTable(reporter));
    EXPECT_EQ(Find(L"Late"), late);
    // The changed hash is kept in the record, so the second build files it under 42 again.
    EXPECT_EQ(listing.FindDstEntry(L"BETA", 42), beta);
}

TEST_F(ListingFixture, NamesMatchIgnoringLetterCase)
{
    // The destination is listed as written, and the source is put in upper case and looked up. The
    // sharp s must not become SS, since that would turn 6 characters into 7. Its literal is split
    // because the hexadecimal escape would otherwise take the following e as another digit.
    struct Case {
        const wchar_t *destination;
        const wchar_t *source;
        bool matches;
    } const cases[] = {
        {L"README.txt", L"Readme.TXT", true},
        {L"\x00E4rger.txt", L"\x00C4RGER.TXT", true},                                 // Ärger
        {L"\x03C3\x03BF\x03C6\x03AF\x03B1", L"\x03A3\x039F\x03A6\x038A\x0391", true}, // Greek
        {L"\x0444\x0430\x0439\x043B.doc", L"\x0424\x0410\x0419\x041B.DOC", true},     // Cyrillic
        {L"stra\x00DF"
         L"e",
         L"STRASSE", false}, // no folding that changes the length
        {L"Readme.txt", L"Readme.txt2", false},
        {L"Readme.txt", L"Readme.tx", false},
    };
    for (const Case &c : cases) {
        listing.Clear();
        FileStat *dst = Add(c.destination);
        ASSERT_TRUE(listing.BuildTable(reporter));
        EXPECT_EQ(Find(c.source), c.matches ? dst : nullptr) << Show(c.source);
    }
}

TEST(DstListingTest, BuffersStopAtTheirBounds)
{
    // The pointers and the buckets share the index buffer, at 8 bytes each. 64 KB hold 8192
    // pointers, so entry 8193 fails. With 4096 entries the pointers take 32768 bytes and the 4103
    // buckets 32824, just over the limit of 65536. With 4000 entries it is 32000 plus 32056, which
    // fits.
    struct Case {
        const char *name;
        uint64_t statLimit, indexLimit;
        uint32_t entries;
        const wchar_t *failure; // the fatal text, or null when all fit
        // Tells a failure of BuildTable, after all entries went in, from one during Append.
        bool failsInBuild;
    } const cases[] = {
        {"records fill 256 KB", 256 * 1024, 512 * 1024, 5000, DST_STAT_BUF_TEXT, false},
        {"pointers fill 64 KB", 8 * 1024 * 1024, 64 * 1024, 8193, DST_INDEX_TEXT, false},
        {"buckets do not fit", 8 * 1024 * 1024, 64 * 1024, 4096, DST_BUCKETS_TEXT, true},
        {"buckets just fit", 8 * 1024 * 1024, 64 * 1024, 4000, nullptr, false},
        // The buffers are reserved with the first entry; bounds beyond the
        // address space fail there, as full.
        {"bounds no address space holds", 1ull << 62, 1ull << 62, 1, DST_INDEX_TEXT, false},
    };
    for (const Case &c : cases) {
        DstListing listing;
        listing.SetBounds(c.statLimit, c.indexLimit);
        RecordingReporter reporter;
        uint32_t appended = 0;
        // Stops at the first refused entry, so appended counts the records that really went in.
        while (appended < c.entries) {
            std::wstring name = L"entry_" + std::to_wstring(appended) + L".bin";
            if (!listing.Append(FindData(name.c_str(), 0, 1, NOON, NOON), reporter))
                break;
            ++appended;
        }
        // The build is tried just when everything was appended. Otherwise it could add a second
        // report, and the check for exactly one would say nothing about Append.
        bool built = appended == c.entries && listing.BuildTable(reporter);
        if (!c.failure) {
            EXPECT_TRUE(built) << c.name;
            EXPECT_TRUE(reporter.reports.empty()) << c.name;
            continue;
        }
        EXPECT_FALSE(built) << c.name;
        EXPECT_EQ(appended == c.entries, c.failsInBuild) << c.name << ": " << appended;
        ASSERT_EQ(reporter.reports.size(), 1u) << c.name;
        EXPECT_EQ(reporter.reports[0].message, c.failure) << c.name;
        EXPECT_EQ(reporter.reports[0].flags, REPORT_STOP | REPORT_NO_SYSERR) << c.name;
    }
    // The bound of the pointer buffer follows maxAttrSize.
    EXPECT_EQ(DstIndexLimit(0), 512u * 1024);
    EXPECT_EQ(DstIndexLimit(100000), 8u * 4096);
    // Here the bound is exactly a quarter of the argument. For 100000 a quarter would be 25000,
    // and the result is higher, at 32768. Zero gives the fixed 512 KB.
    EXPECT_EQ(DstIndexLimit(128ull << 20), 32ull << 20);
}

TEST(FillStatTest, EnumerationDataBecomesACompareRecord)
{
    // The reserved field means a tag just when the reparse attribute is set, so the stray 0x1234
    // of a plain file is stored as 0. Symbolic links and junctions keep the attribute.
    // Deduplicated files and cloud placeholders lose it and are then handled like ordinary files,
    // but their tag is still recorded.
    struct Case {
        const char *name;
        uint32_t attributes;
        uint32_t tag;
        bool keepsReparse;
        uint32_t storedTag;
    } const cases[] = {
        {"plain file, stray reserved value", FILE_ATTRIBUTE_ARCHIVE, 0x1234, false, 0},
        {"file symbolic link", FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_SYMLINK, true,
         IO_REPARSE_TAG_SYMLINK},
        {"junction", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT,
         IO_REPARSE_TAG_MOUNT_POINT, true, IO_REPARSE_TAG_MOUNT_POINT},
        {"deduplicated file", FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_DEDUP, false,
         IO_REPARSE_TAG_DEDUP},
        {"cloud placeholder", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE, 0x9000001A,
         false, 0x9000001A},
    };
    for (const Case &c : cases) {
        // The size needs more than 32 bits, so losing its high half would show. The two times
        // differ by two ticks, so mixing them up would show too.
        StatHolder stat(
            FindData(L"Name.Ext", c.attributes, 0x123456789ll, NOON + 1, NOON - 1, c.tag));
        FileStat &s = *stat;
        EXPECT_EQ((s.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0, c.keepsReparse) << c.name;
        // Apart from the reparse bit, the attributes must come through unchanged.
        EXPECT_EQ(s.attributes & ~DWORD(FILE_ATTRIBUTE_REPARSE_POINT),
                  c.attributes & ~DWORD(FILE_ATTRIBUTE_REPARSE_POINT))
            << c.name;
        EXPECT_EQ(s.reparseTag, c.storedTag) << c.name;
        EXPECT_EQ(s.size, 0x123456789ll) << c.name;
        EXPECT_EQ(s.writeTime, NOON + 1) << c.name;
        EXPECT_EQ(s.creationTime, NOON - 1) << c.name;
        EXPECT_EQ(s.handle, INVALID_HANDLE_VALUE) << c.name;
    }
    StatHolder stat(L"Name.Ext", 1, NOON);
    FileStat &s = *stat;
    // Sizes are asked for by the number of characters without the terminator, which is 8 for
    // Name.Ext.
    EXPECT_EQ(s.shortSize, FileStatShortSize(8));
    EXPECT_EQ(s.recSize, FileStatFullSize(8));
    // The upper-case name is stored in the same block, directly after the short part of the
    // record.
    EXPECT_EQ(reinterpret_cast<BYTE *>(s.upperName), reinterpret_cast<BYTE *>(&s) + s.shortSize);
    EXPECT_STREQ(s.upperName, L"NAME.EXT");
    // Nine characters, since the hash includes the terminating zero. Any code that computes a hash
    // for a lookup must include it as well.
    EXPECT_EQ(s.nameHash, HashBytes32(L"NAME.EXT", 9 * sizeof(wchar_t)));
    EXPECT_STREQ(s.name, L"Name.Ext");
}

// ---- listing a real folder

FILETIME AsFileTime(uint64_t value)
{
    return {DWORD(value), DWORD(value >> 32)};
}

// Sets creation and write time and leaves the access time alone, which is what the null argument
// means. FILE_FLAG_BACKUP_SEMANTICS is needed for CreateFileW to open a directory, so the helper
// works for both. Returns false if the file cannot be opened or the times cannot be set.
bool SetTimes(const std::wstring &path, uint64_t creation, uint64_t write)
{
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    FILETIME c = AsFileTime(creation), w = AsFileTime(write);
    bool done = SetFileTime(file, &c, nullptr, &w);
    CloseHandle(file);
    return done;
}

// What the system keeps of a creation time: Wine's Linux folders store none
// and report another of the file's times instead.
uint64_t StoredCreationTime(const std::wstring &path)
{
    HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // Stays zero when the file cannot be opened, so the function then returns 0 and a comparison
    // with a real time fails.
    FILETIME creation = {};
    if (file != INVALID_HANDLE_VALUE) {
        GetFileTime(file, &creation, nullptr, nullptr);
        CloseHandle(file);
    }
    return (uint64_t(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
}

class ScanFixture : public testing::Test {
protected:
    void SetUp() override
    {
        // Set before any scan, since the buffers are reserved with the first entry.
        listing.SetBounds(256 * 1024, 512 * 1024);
        ASSERT_TRUE(dir.WriteFile(L"Readme.TXT", "hello"));
        ASSERT_TRUE(dir.WriteFile(L"\x00E4rger.log", std::string(3000, 'x')));
        ASSERT_TRUE(dir.MakeDir(L"Sub"));
        ASSERT_TRUE(dir.WriteFile(L"Sub\\inner.txt", "i"));
        // The 7 extra ticks show whether the listing keeps the write time exactly, without
        // rounding it to a coarser unit.
        ASSERT_TRUE(SetTimes(dir / L"Readme.TXT", NOON - HOUR, NOON + 7));
        // The prefix lets Windows accept paths longer than MAX_PATH and turns off its normalising,
        // so the path must be absolute and use backslashes. It ends with a backslash, and a tail
        // can be added directly.
        base = L"\\\\?\\" + dir.Path() + L"\\";
    }

    // Lists `tail` under the folder, with the names starting at base's end
    // (or deeper, to stand for a subdirectory of the destination).
    bool Scan(const std::wstring &tail, bool top, FINDEX_INFO_LEVELS level = FindExInfoBasic,
              DWORD flags = FIND_FIRST_EX_LARGE_FETCH)
    {
        path.assign(base + tail);
        // Gives the scan a writable buffer of the longest path Windows allows, with zeros after
        // the pattern. The string's size is no longer the length of the path, so tests read it
        // through c_str().
        path.resize(32768, L'\0');
        size_t slash = tail.rfind(L'\\');
        // The position where the last component begins. For the tail Sub\inner.txt the backslash
        // is at 3, so the name starts 4 characters after the end of base.
        int namePos = int(base.size() + (slash == std::wstring::npos ? 0 : slash + 1));
        // For a top-level scan both positions are the same. Below the top, baseLen stays at the
        // end of base, so a gap appears when the tail has a directory part. This lets the scan
        // treat a missing subdirectory differently from a missing top directory.
        int baseLen = top ? namePos : int(base.size());
        DstScanParams params = {path.data(),           namePos, baseLen, level, flags, false, false,
                                &SystemExtDataCalls(), nullptr};
        return ScanDstDir(listing, params, reporter);
    }
    FileStat *Find(const wchar_t *upper)
    {
        return listing.FindDstEntry(upper, UpperNameHash(upper, int(wcslen(upper))));
    }

    TempDir dir;
    std::wstring base;
    std::wstring path;
    DstListing listing;
    RecordingReporter reporter;
};

TEST_F(ScanFixture, ListsEveryEntryWithItsFacts)
{
    // The second round scans into the listing filled by the first, so the count of 3 also shows
    // that a scan starts anew instead of adding to the old entries.
    for (FINDEX_INFO_LEVELS level : {FindExInfoBasic, FindExInfoStandard}) {
        ASSERT_TRUE(Scan(L"*", true, level)) << level;
        EXPECT_EQ(listing.Count(), 3u) << level; // no "." or ".."
        EXPECT_EQ(listing.BucketCount(), 7u) << level;
        EXPECT_TRUE(reporter.reports.empty()) << level;
        // The scan works in the caller's buffer, and the caller goes on using it, so its text must
        // be the same afterwards.
        EXPECT_EQ(path.c_str(), base + L"*") << level; // the pattern is left as it was

        FileStat *readme = Find(L"README.TXT");
        ASSERT_NE(readme, nullptr) << level;
        EXPECT_STREQ(readme->name, L"Readme.TXT");
        EXPECT_EQ(readme->size, 5);
        EXPECT_EQ(readme->writeTime, NOON + 7);
        // Compared with what the system gives back and not with the value that was set, since the
        // two can differ.
        EXPECT_EQ(readme->creationTime, StoredCreationTime(dir / L"Readme.TXT"));
        // Nothing has been paired with a source yet, so the flag must start at zero.
        EXPECT_EQ(readme->matched, 0);

        FileStat *umlaut = Find(L"\x00C4RGER.LOG");
        ASSERT_NE(umlaut, nullptr) << level;
        EXPECT_EQ(umlaut->size, 3000);

        FileStat *sub = Find(L"SUB");
        ASSERT_NE(sub, nullptr) << level;
        EXPECT_TRUE(sub->attributes & FILE_ATTRIBUTE_DIRECTORY);
        EXPECT_EQ(Find(L"INNER.TXT"), nullptr) << level; // one level only
    }
}

TEST_F(ScanFixture, MissingPlacesAndFailures)
{
    // A place that does not exist yet is a normal empty listing when it is a single item or a
    // directory below the top. When the top directory itself is missing, the scan fails, counts
    // one directory error and reports it without the stop flag.
    struct Case {
        const char *name;
        const wchar_t *tail;
        bool top;
        bool listed;
        uint32_t entries;
        int dirErrors;
    } const cases[] = {
        {"one top-level item", L"Readme.TXT", true, true, 1, 0},
        {"a missing top-level item", L"absent.txt", true, true, 0, 0},
        {"a missing directory below the top", L"Nowhere\\*", false, true, 0, 0},
        {"one item below the top", L"Sub\\inner.txt", false, true, 1, 0},
        {"the missing top directory", L"Nowhere\\*", true, false, 0, 1},
    };
    for (const Case &c : cases) {
        reporter = RecordingReporter();
        // Fills the listing with three entries, among them Sub, which the checks below expect to
        // be gone whatever the second scan finds.
        ASSERT_TRUE(Scan(L"*", true)); // a stale listing must not survive
        EXPECT_EQ(Scan(c.tail, c.top), c.listed) << c.name;
        EXPECT_EQ(listing.Count(), c.entries) << c.name;
        EXPECT_EQ(Find(L"SUB") != nullptr, false) << c.name;
        EXPECT_EQ(reporter.dirErrors, c.dirErrors) << c.name;
        EXPECT_EQ(reporter.fileErrors, 0) << c.name;
        ASSERT_EQ(reporter.reports.size(), size_t(c.dirErrors)) << c.name;
        if (c.dirErrors) {
            EXPECT_EQ(reporter.reports[0].message, L"FindFirstFileEx(stat)") << c.name;
            EXPECT_EQ(reporter.reports[0].flags, 0u) << c.name;
            // The code of the failed search has to reach the report even though CountListError
            // resets the last error.
            EXPECT_EQ(reporter.reports[0].error, DWORD(ERROR_PATH_NOT_FOUND)) << c.name;
            EXPECT_EQ(reporter.reports[0].path, base + c.tail) << c.name;
        }
    }

    reporter = RecordingReporter();
    // An abort ends the scan with an empty listing and without a report, because stopping on
    // request is not an error.
    reporter.aborting = true;
    EXPECT_FALSE(Scan(L"*", true));
    EXPECT_EQ(listing.Count(), 0u);
    EXPECT_EQ(Find(L"SUB"), nullptr);
    EXPECT_TRUE(reporter.reports.empty());
}

TEST(LinkTargetTest, TakesTheTargetsSizeAndTimes)
{
    TempDir dir;
    ASSERT_TRUE(dir.WriteFile(L"target.bin", std::string(4321, 't')));
    ASSERT_TRUE(SetTimes(dir / L"target.bin", NOON - HOUR, NOON + HOUR));
    // The record says link with size 0, as an enumeration would. The target's path is passed in
    // directly, so the test needs no real symbolic link, which Windows may refuse to create
    // without special rights.
    StatHolder stat(L"link.bin", 0, NOON, NOON, FILE_ATTRIBUTE_REPARSE_POINT,
                    IO_REPARSE_TAG_SYMLINK);
    EXPECT_TRUE(TakeLinkTargetStat(stat.Get(), (dir / L"target.bin").c_str(), false));
    EXPECT_EQ(stat.Get()->size, 4321);
    EXPECT_EQ(stat.Get()->writeTime, NOON + HOUR);
    EXPECT_EQ(stat.Get()->creationTime, StoredCreationTime(dir / L"target.bin"));

    // A dangling link keeps what the enumeration said.
    StatHolder dangling(L"gone.bin", 7, NOON, NOON, FILE_ATTRIBUTE_REPARSE_POINT,
                        IO_REPARSE_TAG_SYMLINK);
    // No file of this name was created in the folder, so the target cannot be read and the call
    // must return false.
    EXPECT_FALSE(TakeLinkTargetStat(dangling.Get(), (dir / L"gone.bin").c_str(), true));
    EXPECT_EQ(dangling.Get()->size, 7);
    EXPECT_EQ(dangling.Get()->writeTime, NOON);
}

// ---- verdicts for names on both sides

TEST(DecideExistingFileTest, CaseFixAndLinkReplacement)
{
    constexpr uint32_t PLAIN = FILE_ATTRIBUTE_ARCHIVE;
    constexpr uint32_t LINK = FILE_ATTRIBUTE_REPARSE_POINT;
    // A case fix is asked for when the file is not copied, while caseChanged is set whenever the
    // spelling differs. Without following, a file and a link are never equal, so a file over a
    // link is copied and replaces it, but a link over a link is compared as usual. When links are
    // followed, equal content leaves the destination link alone, and a needed copy replaces it.
    struct Case {
        const char *name;
        const wchar_t *srcName, *dstName;
        uint32_t srcAttributes, dstAttributes;
        bool follow;
        bool sameContent; // sizes and times agree
        bool copy, caseFix, caseChanged, replaceLink;
    } const cases[] = {
        {"same file", L"a.txt", L"a.txt", PLAIN, PLAIN, false, true, false, false, false, false},
        {"same file, other case", L"Readme.TXT", L"README.txt", PLAIN, PLAIN, false, true, false,
         true, true, false},
        {"changed file, other case", L"Readme.TXT", L"README.txt", PLAIN, PLAIN, false, false, true,
         false, true, false},
        {"file over a link", L"a", L"a", PLAIN, LINK, false, true, true, false, false, true},
        {"link over a link", L"a", L"a", LINK, LINK, false, true, false, false, false, false},
        {"changed link over a link", L"a", L"a", LINK, LINK, false, false, true, false, false,
         false},
        {"link over a file", L"a", L"a", LINK, PLAIN, false, true, true, false, false, false},
        {"followed: file over a link", L"a", L"a", PLAIN, LINK, true, true, false, false, false,
         false},
        {"followed: changed file over a link", L"a", L"a", PLAIN, LINK, true, false, true, false,
         false, true},
        {"followed: changed link over a link", L"a", L"a", LINK, LINK, true, false, true, false,
         false, true},
    };
    for (const Case &c : cases) {
        CompareSettings settings =
            Settings(OVW_SIZEDATE, NTFS, NTFS, 0, 0, c.follow ? FLAG_FOLLOW_REPARSE : 0);
        // Every record is given the symlink tag, but it counts just in rows with the reparse
        // attribute, since a plain file's tag is dropped when the record is filled.
        StatHolder src(c.srcName, 10, NOON, NOON, c.srcAttributes, IO_REPARSE_TAG_SYMLINK);
        // Differing content means a size of 20 against 10; the times stay equal in all rows.
        StatHolder dst(c.dstName, c.sameContent ? 10 : 20, NOON, NOON, c.dstAttributes,
                       IO_REPARSE_TAG_SYMLINK);
        RecordingReporter reporter;
        FileVerdict verdict = DecideExistingFile(settings, src.Get(), dst.Get(), reporter);
        EXPECT_EQ(verdict.copy, c.copy) << c.name;
        EXPECT_EQ(verdict.caseFix, c.caseFix) << c.name;
        EXPECT_EQ(src.Get()->caseChanged != 0, c.caseChanged) << c.name;
        EXPECT_EQ(src.Get()->replaceLink != 0, c.replaceLink) << c.name;
        // The destination counts as matched whatever the verdict, so an entry that has a source
        // partner can be told from one that has none.
        EXPECT_EQ(dst.Get()->matched, 1) << c.name;
    }
}

// ---- duplicates

TEST(DuplicateTest, NamesOfDuplicates)
{
    // Longer than MAX_PATH, so the name is cut to 260 characters before the number is added. The
    // number itself is never cut.
    const std::wstring longDir(300, L'd');
    // For a file the number goes before the last dot, so archive.tar.gz becomes archive.tar(2).gz,
    // and a name that starts with its only dot gets the number in front. A directory has no
    // extension, so the number goes at the end.
    struct Case {
        const wchar_t *name;
        int number;
        bool isDir;
        std::wstring expected;
    } const cases[] = {
        {L"report.txt", 1, false, L"report(1).txt"},
        {L"archive.tar.gz", 2, false, L"archive.tar(2).gz"},
        {L"README", 3, false, L"README(3)"},
        {L".profile", 1, false, L"(1).profile"},
        {L"my.folder", 4, true, L"my.folder(4)"},
        {longDir.c_str(), 12, true, std::wstring(MAX_PATH, L'd') + L"(12)"},
    };
    for (const Case &c : cases) {
        wchar_t out[DUP_NAME_SIZE];
        int length = FormatDupName(c.name, c.number, c.isDir, out, DUP_NAME_SIZE);
        EXPECT_EQ(std::wstring(out), c.expected) << Show(c.name);
        // The returned length leaves out the terminating zero.
        EXPECT_EQ(length, int(c.expected.size())) << Show(c.name);
    }
}

TEST_F(ListingFixture, PickDupNumTakesTheFirstFreeNumber)
{
    // The search begins one above the number the record already holds. With a(2).txt listed, a
    // start of 0 gives 1, while a start of 1 tries 2, finds it taken and gives 3. The kind decides
    // which name is tried: for the directory v1.0 that is v1.0(1), which is free, but for the file
    // it is v1(1).0, which is taken, so it gets 2.
    struct Case {
        const char *name;
        std::vector<std::wstring> listed;
        const wchar_t *source;
        bool isDir;
        int startNumber;
        int expected;
    } const cases[] = {
        {"first duplicate", {L"a.txt"}, L"a.txt", false, 0, 1},
        {"taken in any case", {L"a.txt", L"a(1).txt", L"A(2).TXT"}, L"a.txt", false, 0, 3},
        {"a gap is used", {L"a.txt", L"a(2).txt"}, L"a.txt", false, 0, 1},
        {"starts above the last number", {L"a.txt", L"a(2).txt"}, L"a.txt", false, 1, 3},
        {"directory", {L"Photos", L"photos(1)"}, L"Photos", true, 0, 2},
        {"directory keeps its dot", {L"v1.0", L"v1(1).0"}, L"v1.0", true, 0, 1},
        {"file splits at the dot", {L"v1.0", L"v1(1).0"}, L"v1.0", false, 0, 2},
    };
    for (const Case &c : cases) {
        listing.Clear();
        for (const std::wstring &name : c.listed)
            ASSERT_NE(Add(name), nullptr) << c.name;
        ASSERT_TRUE(listing.BuildTable(reporter)) << c.name;
        StatHolder record(c.source, 1, NOON, NOON,
                          c.isDir ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE);
        // Both input and output: PickDupNum reads the last number used from the field and writes
        // the chosen one back.
        record.Get()->dupNum = c.startNumber;
        PickDupNum(listing, record.Get(), c.isDir);
        EXPECT_EQ(record.Get()->dupNum, c.expected) << c.name;
    }
}

TEST_F(ListingFixture, SubdirectoriesMatchOrGetDuplicates)
{
    FileStat *photos = Add(L"PHOTOS", FILE_ATTRIBUTE_DIRECTORY);
    ASSERT_TRUE(listing.BuildTable(reporter));
    // An ordinary match marks both sides and notes the different spelling. When the directory is
    // to become a duplicate beside the existing one, the entry is still returned, but neither side
    // is marked and the source gets a number instead. An unknown name gives null and no number.
    struct Case {
        const char *name;
        const wchar_t *source;
        bool sameDirRename;
        FileStat *found;
        int matched, dstMatched, caseChanged, dupNum;
    } const cases[] = {
        {"found in other case", L"Photos", false, photos, 1, 1, 1, 0},
        {"found for a duplicate", L"PHOTOS", true, photos, 0, 0, 0, 1},
        {"not found", L"Music", false, nullptr, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // The entry is shared by all rows, so a mark left by the row before has to be cleared.
        photos->matched = 0;
        StatHolder src(c.source, 0, NOON, NOON, FILE_ATTRIBUTE_DIRECTORY);
        // Starts with a stale mark, so the two rows that expect 0 prove that the call clears it.
        src.Get()->matched = 1;
        EXPECT_EQ(MatchSubdirectory(listing, src.Get(), c.sameDirRename), c.found) << c.name;
        EXPECT_EQ(src.Get()->matched, c.matched) << c.name;
        EXPECT_EQ(photos->matched, c.dstMatched) << c.name;
        EXPECT_EQ(src.Get()->caseChanged, c.caseChanged) << c.name;
        EXPECT_EQ(src.Get()->dupNum, c.dupNum) << c.name;
    }
}

} // namespace
