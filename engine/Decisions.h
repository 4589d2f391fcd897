// Overwrite decisions: the listing of one destination directory with its lookup
// table by upper-case name, the rule that decides whether a file present on
// both sides is copied, duplicate numbers for copies into their own folder, and
// the case-fix and link-replacement verdicts the reader acts on.
#pragma once
#include <windows.h>

#include <cstdint>

#include "engine/CopyInfo.h"
#include "engine/ExtDataCalls.h"
#include "engine/ListingAhead.h"
#include "engine/Request.h"
#include "foundation/VBuf.h"

extern const wchar_t ILLEGAL_OVERWRITE_TEXT[]; // "Illegal overwrite mode"
extern const wchar_t DST_FIND_FIRST_TEXT[];    // "FindFirstFileEx(stat)"
extern const wchar_t DST_FIND_NEXT_TEXT[];     // "FindNextFile(stat)"
extern const wchar_t DST_STAT_BUF_TEXT[];      // "Can't alloc memory(dstStatBuf)"
extern const wchar_t DST_INDEX_TEXT[];         // "Can't alloc memory(dstStatIdxVec)"
extern const wchar_t DST_BUCKETS_TEXT[];       // "Can't alloc memory(dstStatIdxVec2)"

// Reparse tags with this bit name another file (junctions, symbolic links);
// any other reparse point is an ordinary entry to the copy.
constexpr uint32_t NAME_SURROGATE_BIT = 0x20000000;

// Attributes a destination directory takes only after its contents were
// written: they would stop its own contents from being written if it took
// them at once.
constexpr DWORD DIR_LATE_ATTRIBUTES =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

constexpr int64_t ONE_SECOND = 10000000; // in 100-ns units
constexpr int64_t ONE_HOUR = 3600 * ONE_SECOND;

// The mark of a destination file whose writing has not finished: the writer
// gives a new file this access and modification time at creation and replaces
// them with the source's only after the last write. NTFS keeps a time set
// through a handle however often that handle writes; Linux under Wine moves
// the modification time with every write but leaves the access time, so
// either time carrying the mark is enough. The day, 2099-02-02 00:00 UTC, lies
// ahead on purpose: Linux (relatime) moves an access time on a read only when
// it is not later than the modification time or a day old, so reading the
// unfinished file keeps the mark. FAT can store the day; a day either side is
// accepted because FAT keeps local times and access dates only.
constexpr uint64_t UNFINISHED_MARK_TIME = 157181472000000000ULL;
constexpr uint64_t ONE_DAY = 24 * uint64_t(ONE_HOUR);
bool CarriesUnfinishedMark(const FileStat &stat);

// How the decisions reach the engine. Report has the contract of the engine's
// error report: the system error is read from GetLastError(), and 0 means the
// run stops.
class DecisionReporter {
public:
    virtual int Report(const wchar_t *message, const wchar_t *path, uint32_t flags) = 0;
    // One MARK_RAW line of the file log.
    virtual void LogRaw(const wchar_t *line) = 0;
    // errWDirs + 1 when a directory could not be listed, else errWFiles + 1.
    virtual void CountListError(bool directory) = 0;
    virtual bool IsAborting() = 0;

protected:
    ~DecisionReporter() = default;
};

// ---- names and records built for comparison

// Upper-cases `length` characters with the system's casing into `out`, which
// may be `name` itself; the length never changes, and out[length] becomes 0.
void UpperCaseName(const wchar_t *name, int length, wchar_t *out);
// The lookup hash of an upper-case name: HashBytes32 over its characters and
// the terminator.
uint32_t UpperNameHash(const wchar_t *upperName, int length);

// Bytes of a record with the upper-case copy behind the name.
constexpr uint32_t FileStatFullSize(size_t nameLen)
{
    return RoundUp8(FileStatShortSize(nameLen) + uint32_t(nameLen + 1) * sizeof(wchar_t));
}

// Fills a record from enumeration data: times, size, attributes (a reparse
// point without the name-surrogate bit loses the attribute), reparse tag and
// name; with `withUpper` also the upper-case copy and its hash. `stat` must
// hold FileStatFullSize (withUpper) or FileStatShortSize bytes of the name.
void FillStatFromFind(FileStat *stat, const WIN32_FIND_DATAW &data, bool withUpper);
// Gives a file symbolic link at `path` its target's size and three times;
// false, with the record unchanged, when the target cannot be queried.
bool TakeLinkTargetStat(FileStat *stat, const wchar_t *path, bool backupPriv);

// ---- the destination listing

// Upper bound of the pointer-and-bucket buffer for a job's maxAttrSize.
uint64_t DstIndexLimit(uint64_t maxAttrSize);

// Records of one destination directory (the engine's dstStatBuf) and their
// pointers followed by the buckets of the lookup table (dstStatIdxVec).
class DstListing {
public:
    DstListing() = default;
    DstListing(const DstListing &) = delete;
    DstListing &operator=(const DstListing &) = delete;

    // Sets both buffers' bounds for a run; they are reserved at those bounds
    // when first needed, and a failed reservation is reported there as the
    // buffer being full.
    void SetBounds(uint64_t statLimit, uint64_t indexLimit);
    void Release();
    void Clear();

    // Appends the record of one enumerated entry (upper-case name and hash
    // included); null after a fatal report when a buffer reached its bound.
    FileStat *Append(const WIN32_FIND_DATAW &data, DecisionReporter &reporter);
    // Chains every record into the buckets, in listing order; false after a
    // fatal report. Appending again requires building again.
    bool BuildTable(DecisionReporter &reporter);

    // The entry whose hash and upper-case name equal the given ones; the first
    // in listing order when a case-sensitive folder holds several.
    FileStat *FindDstEntry(const wchar_t *upperName, uint32_t nameHash) const;

    uint32_t Count() const { return count; }
    FileStat *Entry(uint32_t index) const { return Pointers()[index]; }
    uint32_t BucketCount() const { return bucketCount; }

private:
    FileStat **Pointers() const { return reinterpret_cast<FileStat **>(indexBuf.Base()); }
    bool MakeRoom(VBuf &buffer, uint64_t needed, uint64_t keepFree, uint64_t step);
    void ReserveOnFirstUse();

    VBuf statBuf;
    VBuf indexBuf;
    uint64_t statLimit = 0;
    uint64_t indexLimit = 0;
    uint32_t count = 0;
    uint32_t bucketCount = 0; // 0 until BuildTable
    FileStat **buckets = nullptr;
};

// What listing one destination directory needs of the engine.
struct DstScanParams {
    // targetPath: the directory and "*", or the top-level item's name, at
    // namePos. A followed link's name is put there for a moment; the pattern
    // is restored before the call returns.
    wchar_t *path;
    int namePos;
    // dstBaseLen: a "*" listed there is the destination's top directory.
    int baseLen;
    FINDEX_INFO_LEVELS infoLevel;
    DWORD findFlags;
    bool followReparse;
    bool backupPriv;
    ExtDataCalls *ext;       // sees every listed entry
    const DirListing *ahead; // the directory listed ahead, or null to ask the system
};

// Lists params.path into `listing` and builds its lookup table. A missing
// directory below the top is an empty listing; failures are counted and
// reported through `reporter`, and then, like an abort, give false with an
// empty listing.
bool ScanDstDir(DstListing &listing, const DstScanParams &params, DecisionReporter &reporter);

// ---- the overwrite rule

// What the overwrite rule reads of the job and the two volumes.
struct CompareSettings {
    uint32_t overWrite;
    uint64_t flags;
    uint32_t dlsvt;
    uint32_t debugFlags;
    uint32_t srcFsInfo;
    uint32_t dstFsInfo;
    int64_t effectiveGrace;
    int64_t timeDiffGrace;
};

CompareSettings MakeCompareSettings(const CopyInfo &job, uint32_t srcFsInfo, uint32_t dstFsInfo,
                                    int64_t effectiveGrace);

// Whether a one-hour difference counts as equal (the daylight-saving allowance).
bool DaylightShiftAllowed(const CompareSettings &settings);
// The tolerance used for one pair of times: effectiveGrace, widened to 2 s
// when a volume keeps coarse times and either time is a whole second.
uint64_t CompareGrace(const CompareSettings &settings, uint64_t srcTime, uint64_t dstTime);

// The "DBG(compare)" line for a pair; returns its length.
int FormatCompareTrace(const CompareSettings &settings, const FileStat &src, const FileStat &dst,
                       wchar_t *out, int size);

// The overwrite decision for a file on both sides: true copies. Writes the
// trace line first when the job asks for it; an unknown overwrite kind is
// reported fatal and skips.
bool NeedCopy(const CompareSettings &settings, const FileStat &src, const FileStat &dst,
              DecisionReporter &reporter);

// ---- what the reader does with a name found on both sides

struct FileVerdict {
    bool copy;
    bool caseFix; // skipped, and the destination takes the source's letter case
};

// Marks dst matched, sets src->caseChanged, decides, and sets src->replaceLink
// when the copy must replace a destination link instead of writing through it.
FileVerdict DecideExistingFile(const CompareSettings &settings, FileStat *src, FileStat *dst,
                               DecisionReporter &reporter);

// Looks up a source subdirectory (built with its upper-case name): found, it
// gets caseChanged and either a duplicate number (sameDirRename) or both
// records matched with dstSettled and dstPlain; not found, src->matched
// becomes 0.
// Returns the entry.
FileStat *MatchSubdirectory(const DstListing &listing, FileStat *src, bool sameDirRename);
// True when leaving the matched destination directory `dst` would change
// nothing on it: it has the source's letter case, three times and the late
// attributes the writer would set, and neither side is a reparse point.
bool DestinationDirSettled(const FileStat *src, const FileStat *dst);

// ---- duplicates

// Room for any duplicate name made from a file-system name.
constexpr int DUP_NAME_SIZE = 2 * MAX_PATH;

// The name of duplicate `dupNum`: "name(N)" for a directory (at most MAX_PATH
// characters of the name), "stem(N).ext" for a file split at its last ".".
// Returns the length.
int FormatDupName(const wchar_t *name, int dupNum, bool isDir, wchar_t *out, int size);
// Sets record->dupNum to the first number above it whose duplicate name the
// listing does not hold.
void PickDupNum(const DstListing &listing, FileStat *record, bool isDir);
