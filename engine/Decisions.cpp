// Overwrite decisions: building and searching the destination listing, the
// overwrite rule with its tolerances, and the verdicts the reader takes from it.
#include "engine/Decisions.h"

#include <climits>
#include <cstring>
#include <cwchar>

#include "foundation/Handle.h"
#include "foundation/HashTable.h"

const wchar_t ILLEGAL_OVERWRITE_TEXT[] = L"Illegal overwrite mode";
const wchar_t DST_FIND_FIRST_TEXT[] = L"FindFirstFileEx(stat)";
const wchar_t DST_FIND_NEXT_TEXT[] = L"FindNextFile(stat)";
const wchar_t DST_STAT_BUF_TEXT[] = L"Can't alloc memory(dstStatBuf)";
const wchar_t DST_INDEX_TEXT[] = L"Can't alloc memory(dstStatIdxVec)";
const wchar_t DST_BUCKETS_TEXT[] = L"Can't alloc memory(dstStatIdxVec2)";

namespace {

constexpr uint64_t STAT_BUF_INIT = 256 * 1024;
constexpr uint64_t STAT_BUF_STEP = 256 * 1024;
// The largest record an enumeration can produce (a 259-character name and its
// upper-case copy) fits into what is kept free behind the last record.
constexpr uint64_t STAT_BUF_KEEP_FREE = 1228;
static_assert(FileStatFullSize(MAX_PATH - 1) <= STAT_BUF_KEEP_FREE);
constexpr uint64_t INDEX_INIT = 512 * 1024;
constexpr uint64_t INDEX_STEP = 512 * 1024;
constexpr uint64_t BUCKET_STEP = 64 * 1024;

constexpr int64_t COARSE_TIME_GRACE = 2 * ONE_SECOND;
// Characters of the name a trace line shows.
constexpr int TRACE_NAME_MAX = 99;

bool IsLocalNtfsOrRefs(uint32_t fsInfo)
{
    return (fsInfo & (FS_NTFS | FS_REFS)) && !(fsInfo & FS_NET);
}

bool IsNtfsOrRefs(uint32_t fsInfo)
{
    return (fsInfo & (FS_NTFS | FS_REFS)) != 0;
}

uint64_t FileTimeValue(const FILETIME &time)
{
    return (uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Time arithmetic saturates: a sum past the top stays at the top and a
// difference below zero stays at zero, so a bound never wraps to the other end.
uint64_t SatAdd(uint64_t a, uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

uint64_t SatSub(uint64_t a, uint64_t b)
{
    return a < b ? 0 : a - b;
}

bool Within(uint64_t value, uint64_t low, uint64_t high)
{
    return value >= low && value <= high;
}

// A pair of times counts as equal when they lie within `grace`, or, with the
// daylight-saving allowance, within `grace` of one hour apart. Each bound adds
// before it subtracts so that only the extreme ends of the range saturate.
bool SameTime(uint64_t s, uint64_t d, uint64_t grace)
{
    return Within(d, SatSub(s, grace), SatAdd(s, grace));
}

bool OneHourApart(uint64_t s, uint64_t d, uint64_t grace)
{
    const uint64_t hour = ONE_HOUR;
    bool later = Within(d, SatSub(SatAdd(s, hour), grace), SatAdd(SatAdd(s, grace), hour));
    bool earlier = Within(d, SatSub(SatSub(s, grace), hour), SatSub(SatAdd(s, grace), hour));
    return later || earlier;
}

// Length of at most `limit` characters of `name` that does not end inside a
// surrogate pair.
int BoundedNameLength(const wchar_t *name, int limit)
{
    int length = int(wcsnlen(name, size_t(limit) + 1));
    if (length <= limit)
        return length;
    length = limit;
    if (length > 0 && IS_HIGH_SURROGATE(name[length - 1]))
        --length;
    return length;
}

bool IsDotEntry(const wchar_t *name)
{
    return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

// Reports with the failing call's error, which the counting must not disturb.
bool ReportListFailure(DecisionReporter &reporter, bool directory, const wchar_t *message,
                       const wchar_t *path)
{
    DWORD error = GetLastError();
    reporter.CountListError(directory);
    SetLastError(error);
    reporter.Report(message, path, 0);
    return false;
}

} // namespace

// ---- names and records

void UpperCaseName(const wchar_t *name, int length, wchar_t *out)
{
    if (name != out)
        wmemcpy(out, name, size_t(length));
    out[length] = 0;
    if (length == 0)
        return;
    // Upper-casing keeps the length of every character, so the mapping can
    // work in place; the invariant casing is the one that does not change
    // with the user's language.
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, out, length, out, length, nullptr,
                  nullptr, 0);
}

uint32_t UpperNameHash(const wchar_t *upperName, int length)
{
    return HashBytes32(upperName, (size_t(length) + 1) * sizeof(wchar_t));
}

void FillStatFromFind(FileStat *stat, const WIN32_FIND_DATAW &data, bool withUpper)
{
    DWORD attributes = data.dwFileAttributes;
    uint32_t tag = 0;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        tag = data.dwReserved0;
        if (!(tag & NAME_SURROGATE_BIT))
            attributes &= ~DWORD(FILE_ATTRIBUTE_REPARSE_POINT);
    }
    int64_t size = int64_t((uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    InitFileStat(stat, data.cFileName, attributes, size, FileTimeValue(data.ftLastWriteTime));
    stat->creationTime = FileTimeValue(data.ftCreationTime);
    stat->accessTime = FileTimeValue(data.ftLastAccessTime);
    stat->reparseTag = tag;
    if (!withUpper)
        return;
    int length = int(wcslen(data.cFileName));
    stat->upperName = reinterpret_cast<wchar_t *>(reinterpret_cast<BYTE *>(stat) + stat->shortSize);
    UpperCaseName(data.cFileName, length, stat->upperName);
    stat->nameHash = UpperNameHash(stat->upperName, length);
    stat->recSize = FileStatFullSize(size_t(length));
}

bool TakeLinkTargetStat(FileStat *stat, const wchar_t *path, bool backupPriv)
{
    // Without FILE_FLAG_OPEN_REPARSE_POINT the open follows the link.
    OwnedHandle file(CreateFileW(
        path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, backupPriv ? FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr));
    BY_HANDLE_FILE_INFORMATION target;
    if (!file.Valid() || !GetFileInformationByHandle(file.Get(), &target))
        return false;
    stat->size = int64_t((uint64_t(target.nFileSizeHigh) << 32) | target.nFileSizeLow);
    stat->creationTime = FileTimeValue(target.ftCreationTime);
    stat->accessTime = FileTimeValue(target.ftLastAccessTime);
    stat->writeTime = FileTimeValue(target.ftLastWriteTime);
    return true;
}

// ---- the destination listing

uint64_t DstIndexLimit(uint64_t maxAttrSize)
{
    uint64_t part = maxAttrSize < 32 ? 64 * 1024 : ((maxAttrSize / 32 + 4095) & ~uint64_t(4095));
    return 8 * part;
}

void DstListing::SetBounds(uint64_t newStatLimit, uint64_t newIndexLimit)
{
    Release();
    statLimit = newStatLimit;
    indexLimit = newIndexLimit;
}

// Reserved with the first entry or table rather than at the run's start, so
// a run that never lists a destination folder (a copy into a new one)
// reserves nothing: under Wine each reservation of the default 8 GiB bound
// costs 1.4-1.7 ms to make and about as much to release.
void DstListing::ReserveOnFirstUse()
{
    if (indexBuf.Base())
        return;
    statBuf.SetExcludeFromDump(true);
    indexBuf.SetExcludeFromDump(true);
    uint64_t statInit = statLimit < STAT_BUF_INIT ? statLimit : STAT_BUF_INIT;
    uint64_t indexInit = indexLimit < INDEX_INIT ? indexLimit : INDEX_INIT;
    if (statBuf.Reserve(statInit, statLimit) && indexBuf.Reserve(indexInit, indexLimit))
        return;
    // Both stay empty, which the callers report as the buffer that is full.
    statBuf.Release();
    indexBuf.Release();
}

void DstListing::Release()
{
    statBuf.Release();
    indexBuf.Release();
    count = 0;
    bucketCount = 0;
    buckets = nullptr;
}

void DstListing::Clear()
{
    statBuf.SetUsed(0);
    indexBuf.SetUsed(0);
    count = 0;
    bucketCount = 0;
    buckets = nullptr;
}

// Commits `step` bytes at a time (the rest up to the bound at the last step)
// while no more than `keepFree` bytes are free; true when `needed` bytes fit.
bool DstListing::MakeRoom(VBuf &buffer, uint64_t needed, uint64_t keepFree, uint64_t step)
{
    while (buffer.RemainingRoom() <= keepFree || buffer.RemainingRoom() < needed) {
        uint64_t left = buffer.Limit() - buffer.Committed();
        if (left == 0 || !buffer.Commit(left < step ? left : step))
            return buffer.RemainingRoom() >= needed;
    }
    return true;
}

FileStat *DstListing::Append(const WIN32_FIND_DATAW &data, DecisionReporter &reporter)
{
    ReserveOnFirstUse();
    if (!indexBuf.Base() || !MakeRoom(indexBuf, sizeof(FileStat *), 0, INDEX_STEP)) {
        reporter.Report(DST_INDEX_TEXT, nullptr, REPORT_STOP | REPORT_NO_SYSERR);
        return nullptr;
    }
    uint32_t recordSize = FileStatFullSize(wcslen(data.cFileName));
    if (!statBuf.Base() || !MakeRoom(statBuf, recordSize, STAT_BUF_KEEP_FREE, STAT_BUF_STEP)) {
        reporter.Report(DST_STAT_BUF_TEXT, nullptr, REPORT_STOP | REPORT_NO_SYSERR);
        return nullptr;
    }
    auto stat = reinterpret_cast<FileStat *>(statBuf.Base() + statBuf.Used());
    FillStatFromFind(stat, data, true);
    statBuf.AddUsed(stat->recSize);
    Pointers()[count++] = stat;
    indexBuf.AddUsed(sizeof(FileStat *));
    bucketCount = 0; // the table no longer covers every record
    return stat;
}

bool DstListing::BuildTable(DecisionReporter &reporter)
{
    uint32_t newBucketCount = count | 7;
    uint64_t pointerBytes = uint64_t(count) * sizeof(FileStat *);
    uint64_t bucketBytes = uint64_t(newBucketCount) * sizeof(FileStat *);
    ReserveOnFirstUse();
    indexBuf.SetUsed(pointerBytes);
    if (!indexBuf.Base() || !MakeRoom(indexBuf, bucketBytes, 0, BUCKET_STEP)) {
        reporter.Report(DST_BUCKETS_TEXT, nullptr, REPORT_STOP | REPORT_NO_SYSERR);
        return false;
    }
    buckets = reinterpret_cast<FileStat **>(indexBuf.Base() + pointerBytes);
    memset(buckets, 0, size_t(bucketBytes));
    for (uint32_t i = 0; i < count; ++i) {
        FileStat *stat = Pointers()[i];
        stat->hashNext = nullptr;
        FileStat **link = &buckets[stat->nameHash % newBucketCount];
        while (*link)
            link = &(*link)->hashNext;
        *link = stat;
    }
    bucketCount = newBucketCount;
    return true;
}

FileStat *DstListing::FindDstEntry(const wchar_t *upperName, uint32_t nameHash) const
{
    if (bucketCount == 0)
        return nullptr;
    for (FileStat *stat = buckets[nameHash % bucketCount]; stat; stat = stat->hashNext) {
        if (stat->nameHash == nameHash && wcscmp(stat->upperName, upperName) == 0)
            return stat;
    }
    return nullptr;
}

bool ScanDstDir(DstListing &listing, const DstScanParams &params, DecisionReporter &reporter)
{
    listing.Clear();
    wchar_t *namePart = params.path + params.namePos;
    bool isTopDir = params.namePos == params.baseLen && wcscmp(namePart, L"*") == 0;

    WIN32_FIND_DATAW data;
    DirEntries entries(params.ahead);
    if (!entries.First(params.path, params.infoLevel, params.findFlags, &data)) {
        // Below the top a missing directory only means that nothing exists
        // there yet; the writer creates it.
        if (GetLastError() == ERROR_FILE_NOT_FOUND || !isTopDir)
            return listing.BuildTable(reporter);
        return ReportListFailure(reporter, true, DST_FIND_FIRST_TEXT, params.path);
    }

    // Following a link needs the entry's full path, made where the pattern
    // stands; the pattern is a single name and goes back when the listing ends.
    wchar_t pattern[MAX_PATH + 1];
    int patternLength = BoundedNameLength(namePart, MAX_PATH);
    wmemcpy(pattern, namePart, size_t(patternLength));
    pattern[patternLength] = 0;
    bool pathChanged = false;

    bool listed = true;
    do {
        if (reporter.IsAborting()) {
            listed = false;
            break;
        }
        if (IsDotEntry(data.cFileName))
            continue;
        params.ext->Listed(params.path, &data);
        FileStat *stat = listing.Append(data, reporter);
        if (!stat) {
            listed = false;
            break;
        }
        bool isFileLink = (stat->attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                          !(stat->attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                          stat->reparseTag == IO_REPARSE_TAG_SYMLINK;
        if (params.followReparse && isFileLink) {
            wcscpy(namePart, data.cFileName);
            pathChanged = true;
            // A dangling link keeps its own size and times.
            TakeLinkTargetStat(stat, params.path, params.backupPriv);
        }
    } while (entries.Next(&data));

    DWORD error = GetLastError();
    if (pathChanged)
        wcscpy(namePart, pattern);
    if (listed && error != ERROR_NO_MORE_FILES) {
        SetLastError(error);
        listed = ReportListFailure(reporter, false, DST_FIND_NEXT_TEXT, params.path);
    }
    if (listed && listing.BuildTable(reporter))
        return true;
    listing.Clear();
    return false;
}

// ---- the overwrite rule

CompareSettings MakeCompareSettings(const CopyInfo &job, uint32_t srcFsInfo, uint32_t dstFsInfo,
                                    int64_t effectiveGrace)
{
    CompareSettings settings;
    settings.overWrite = job.overWrite;
    settings.flags = job.flags;
    settings.dlsvt = job.dlsvt;
    settings.debugFlags = job.debugFlags;
    settings.srcFsInfo = srcFsInfo;
    settings.dstFsInfo = dstFsInfo;
    settings.effectiveGrace = effectiveGrace;
    settings.timeDiffGrace = job.timeDiffGrace;
    return settings;
}

bool DaylightShiftAllowed(const CompareSettings &settings)
{
    bool bothNtfs = IsNtfsOrRefs(settings.srcFsInfo) && IsNtfsOrRefs(settings.dstFsInfo);
    return settings.dlsvt == 2 || (settings.dlsvt == 1 && !bothNtfs);
}

uint64_t CompareGrace(const CompareSettings &settings, uint64_t srcTime, uint64_t dstTime)
{
    // A negative tolerance from the settings would make equal times differ.
    uint64_t grace = settings.effectiveGrace > 0 ? uint64_t(settings.effectiveGrace) : 0;
    bool coarseVolume =
        !IsLocalNtfsOrRefs(settings.srcFsInfo) || !IsLocalNtfsOrRefs(settings.dstFsInfo);
    // FAT keeps modification times in 2-second steps; a time that is a whole
    // second is the sign that one side was rounded.
    bool wholeSecond = srcTime % ONE_SECOND == 0 || dstTime % ONE_SECOND == 0;
    if (coarseVolume && grace <= uint64_t(COARSE_TIME_GRACE) && wholeSecond)
        grace = COARSE_TIME_GRACE;
    return grace;
}

int FormatCompareTrace(const CompareSettings &settings, const FileStat &src, const FileStat &dst,
                       wchar_t *out, int size)
{
    int written = swprintf(
        out, size_t(size),
        L"DBG(compare): mode:%d flag=%llx fs=%x/%x grace=%llx/%llxmtime=%llx/%llx "
        L"ctime=%llx/%llx size=%llx/%llx fname=%.*ls",
        int(settings.overWrite), (unsigned long long)settings.flags, settings.srcFsInfo,
        settings.dstFsInfo, (unsigned long long)settings.effectiveGrace,
        (unsigned long long)settings.timeDiffGrace, (unsigned long long)src.writeTime,
        (unsigned long long)dst.writeTime, (unsigned long long)src.creationTime,
        (unsigned long long)dst.creationTime, (unsigned long long)src.size,
        (unsigned long long)dst.size, BoundedNameLength(src.name, TRACE_NAME_MAX), src.name);
    if (written < 0 && size > 0) { // cut at the buffer's end
        out[size - 1] = 0;
        written = int(wcslen(out));
    }
    return written;
}

bool CarriesUnfinishedMark(const FileStat &stat)
{
    auto closeToMark = [](uint64_t time) {
        return time + ONE_DAY > UNFINISHED_MARK_TIME && time < UNFINISHED_MARK_TIME + ONE_DAY;
    };
    return closeToMark(stat.writeTime) || closeToMark(stat.accessTime);
}

bool NeedCopy(const CompareSettings &settings, const FileStat &src, const FileStat &dst,
              DecisionReporter &reporter)
{
    if (settings.debugFlags & DEBUG_COMPARE) {
        wchar_t line[512];
        FormatCompareTrace(settings, src, dst, line, 512);
        reporter.LogRaw(line);
    }
    // A copy that was stopped before its end has a plausible size and time but
    // not the source's data: no overwrite kind may keep it.
    if (CarriesUnfinishedMark(dst))
        return true;
    if (settings.overWrite == OVW_NOEXIST)
        return false;
    if (settings.overWrite == OVW_ALWAYS)
        return true;

    bool byCreation = settings.flags & FLAG_COMPARE_CTIME;
    uint64_t s = byCreation ? src.creationTime : src.writeTime;
    uint64_t d = byCreation ? dst.creationTime : dst.writeTime;
    uint64_t grace = CompareGrace(settings, s, d);
    bool allowed = DaylightShiftAllowed(settings);

    switch (settings.overWrite) {
    case OVW_SIZEDATE:
        if (src.size != dst.size)
            return true;
        if (SameTime(s, d, grace))
            return false;
        return !allowed || !OneHourApart(s, d, grace);
    case OVW_NEWER:
        if (d >= SatSub(s, grace))
            return false;
        return !allowed || d < SatSub(SatSub(s, grace), ONE_HOUR);
    default:
        reporter.Report(ILLEGAL_OVERWRITE_TEXT, nullptr, REPORT_STOP | REPORT_NO_SYSERR);
        return false;
    }
}

// ---- verdicts for names found on both sides

FileVerdict DecideExistingFile(const CompareSettings &settings, FileStat *src, FileStat *dst,
                               DecisionReporter &reporter)
{
    dst->matched = 1;
    src->caseChanged = wcscmp(src->name, dst->name) != 0;
    bool follow = settings.flags & FLAG_FOLLOW_REPARSE;
    bool srcLink = IsReparsePoint(src);
    bool dstLink = IsReparsePoint(dst);
    // A link never stands in for a file (or the other way round) unless links
    // are followed, whatever sizes and times say.
    if (!NeedCopy(settings, *src, *dst, reporter) && (follow || srcLink == dstLink))
        return {false, src->caseChanged != 0};
    // Writing through a destination link would change the file it points to.
    src->replaceLink = dstLink && (!srcLink || follow);
    return {true, false};
}

FileStat *MatchSubdirectory(const DstListing &listing, FileStat *src, bool sameDirRename)
{
    FileStat *dst = listing.FindDstEntry(src->upperName, src->nameHash);
    if (!dst) {
        src->matched = 0;
        return nullptr;
    }
    src->caseChanged = wcscmp(src->name, dst->name) != 0;
    if (sameDirRename) {
        // The duplicate gets a name that does not exist yet.
        src->matched = 0;
        PickDupNum(listing, src, true);
    } else {
        src->matched = 1;
        dst->matched = 1;
        src->dstSettled = DestinationDirSettled(src, dst);
        src->dstPlain = !IsReparsePoint(dst) && dst->reparseTag == 0;
    }
    return dst;
}

bool DestinationDirSettled(const FileStat *src, const FileStat *dst)
{
    // Any reparse point, even one the walk takes for an ordinary directory,
    // is left to the writer's own handling of it.
    if (src->caseChanged || IsReparsePoint(src) || IsReparsePoint(dst) || src->reparseTag ||
        dst->reparseTag)
        return false;
    if (src->creationTime != dst->creationTime || src->accessTime != dst->accessTime ||
        src->writeTime != dst->writeTime)
        return false;
    // The writer sets the source's attributes only when one of them is late.
    return !(src->attributes & DIR_LATE_ATTRIBUTES) || src->attributes == dst->attributes;
}

// ---- duplicates

int FormatDupName(const wchar_t *name, int dupNum, bool isDir, wchar_t *out, int size)
{
    int written;
    if (isDir) {
        written = swprintf(out, size_t(size), L"%.*ls(%d)", BoundedNameLength(name, MAX_PATH), name,
                           dupNum);
    } else {
        const wchar_t *dot = wcsrchr(name, L'.');
        int stem = dot ? int(dot - name) : int(wcslen(name));
        written = swprintf(out, size_t(size), L"%.*ls(%d)%ls", stem, name, dupNum, dot ? dot : L"");
    }
    if (written < 0 && size > 0) { // cut at the buffer's end
        out[size - 1] = 0;
        written = int(wcslen(out));
    }
    return written;
}

void PickDupNum(const DstListing &listing, FileStat *record, bool isDir)
{
    wchar_t candidate[DUP_NAME_SIZE];
    // Each taken number is one entry of the listing, so a free one turns up
    // within Count() + 1 tries.
    for (int number = record->dupNum + 1; number < INT_MAX; ++number) {
        int length = FormatDupName(record->name, number, isDir, candidate, DUP_NAME_SIZE);
        UpperCaseName(candidate, length, candidate);
        if (!listing.FindDstEntry(candidate, UpperNameHash(candidate, length))) {
            record->dupNum = number;
            return;
        }
    }
}
