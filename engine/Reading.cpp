// The reader thread of the copy modes: walks every source tree depth first,
// lists each directory (and the matching destination directory when decisions
// are needed), decides file by file, hands the files to the open workers and
// the read path, and announces directories to the writer through the mkdir
// queue so that directories that receive nothing need not be created.
#include <cstdio>
#include <cwchar>
#include <new>

#include "engine/CopyEngine.h"
#include "engine/FinalPaths.h"
#include "engine/ReparseData.h"
#include "foundation/Paths.h"

namespace {

constexpr uint64_t KB = 1024;
// Stat buffers grow in these steps while less than one largest record is left.
constexpr uint64_t STAT_GROWTH = 256 * KB;
constexpr uint64_t STAT_COMMIT = 256 * KB;
constexpr uint64_t MKDIR_COMMIT = 8 * KB;
constexpr uint64_t MKDIR_LIMIT = 256 * KB;
constexpr uint64_t MKDIR_GROWTH = 8 * KB;
// A name from the enumeration has at most MAX_PATH - 1 characters.
constexpr uint32_t LARGEST_RECORD = FileStatFullSize(MAX_PATH);

bool IsDotEntry(const wchar_t *name)
{
    return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

FileStat *NextRecord(FileStat *stat)
{
    return reinterpret_cast<FileStat *>(reinterpret_cast<BYTE *>(stat) + stat->recSize);
}

void FilterReport(void *context, const wchar_t *message, const wchar_t *path, uint32_t flags)
{
    static_cast<TCopyEngine *>(context)->ReportError(message, path, flags);
}

} // namespace

// Routes the overwrite decisions' reports, file-log lines and listing-failure
// counts into the engine. Listing failures are destination-side failures.
class ReaderReporter final : public DecisionReporter {
public:
    explicit ReaderReporter(TCopyEngine &owner) : engine(owner) {}
    int Report(const wchar_t *message, const wchar_t *path, uint32_t flags) override
    {
        return engine.ReportError(message, path, flags);
    }
    void LogRaw(const wchar_t *line) override
    {
        engine.WriteFileLog(line, MARK_RAW, -1, -1, nullptr);
    }
    void CountListError(bool directory) override
    {
        if (directory)
            engine.counters->errWDirs++;
        else
            engine.counters->errWFiles++;
    }
    bool IsAborting() override { return engine.IsAborting(); }

private:
    TCopyEngine &engine;
};

void TCopyEngine::InitFilterOwner()
{
    filters.SetPathBuffers(srcPath, dstPath, targetPath);
    filters.SetReporter(FilterReport, this);
}

bool TCopyEngine::AllocReaderBuffers()
{
    uint64_t indexLimit = DstIndexLimit(info.maxAttrSize);
    aheadPath = new (std::nothrow) wchar_t[LONG_PATH_SIZE];
    bool made = aheadPath && dirStatBuf.Reserve(STAT_COMMIT, info.maxDirSize) &&
                fileStatBuf.Reserve(STAT_COMMIT, info.maxAttrSize) &&
                mkdirQueVec.Reserve(MKDIR_COMMIT, MKDIR_LIMIT);
    dstListing.SetBounds(info.maxAttrSize, indexLimit);
    if (!made) {
        ReportError(L"Can't alloc memory(misc stat)", nullptr, REPORT_STOP);
        return false;
    }
    return true;
}

void TCopyEngine::ReleaseReaderBuffers()
{
    dirStatBuf.Release();
    fileStatBuf.Release();
    mkdirQueVec.Release();
    dstListing.Release();
    delete[] aheadPath;
    aheadPath = nullptr;
}

DWORD WINAPI TCopyEngine::ReadThreadMain(void *engine)
{
    static_cast<TCopyEngine *>(engine)->ReadThread();
    return 0;
}

void TCopyEngine::ReadThread()
{
    unreachedEntries = 0;
    SetThrottleRecord(&mainThrottle, srcFsInfo);
    StartListingAhead();
    // Moved sources are deleted at the end of each pass, the counting one too.
    if (ReadAllSources() && isPreSearch && ProcessMoveList(true) && BeginRealPass())
        ReadAllSources();
    listingAhead.Stop();
    listHelper.End();
    PostRequest(REQ_END_OF_RUN, nullptr, nullptr);
    if (isSameDrive)
        ChangeToWriteMode();
    ProcessMoveList(true);
    StopOpenWorkers();
    ReportUnreached();
    FinishMainWorker();
}

void TCopyEngine::ReportUnreached()
{
    // The reader is often done long before the writer; a stop that comes
    // after it (a full disk) must still be told, so the writer ends first.
    // What the reader had sent on and the stopped writer never took up was
    // not reached either.
    JoinThread(writer, "w");
    if (!IsAborting())
        return;
    unreachedEntries += unwrittenEntries + CountEntryRequests(pendingList, nullptr);
    // A run that stopped early (a full disk, a stop answer) names the entry it
    // stopped at; this says how much of what it had listed it never reached.
    AppendStopNote(L" Stopped early: %llu entries not reached", unreachedEntries);
}

uint64_t TCopyEngine::CountEntryRequests(const ReqList &list, const Request *taken) const
{
    uint64_t entries = 0;
    for (Request *req = list.First(); req; req = list.Next(req)) {
        const uint32_t kind = req->kind;
        entries += req != taken && (kind == REQ_FILE || kind == REQ_FILE_EXT ||
                                    kind == REQ_HARDLINK || kind == REQ_MAKE_DIR);
    }
    return entries;
}

void TCopyEngine::CountUnreached(const BYTE *from, const BYTE *end)
{
    if (isPreSearch)
        return;
    for (auto record = reinterpret_cast<FileStat *>(const_cast<BYTE *>(from));
         reinterpret_cast<const BYTE *>(record) < end; record = NextRecord(record))
        unreachedEntries++;
}

bool TCopyEngine::ReadAllSources()
{
    anySourcePrepared = false;
    dstBasePosted = false;
    int startState = (filters.Kinds() & INC_DIR) ? FILTER_ROUTE : FILTER_IN;
    for (int i = 0; i < srcList.Count(); i++) {
        if (IsAborting()) {
            unreachedEntries += isPreSearch ? 0 : uint64_t(srcList.Count() - i);
            break;
        }
        if (!BeginSource(i))
            continue;
        // A source named as a single entry (not "dir\*") is the tree given:
        // when it is a link, the user named it, so it is followed.
        sourceIsItem = wcscmp(srcPath + srcBaseLen, L"*") != 0;
        bool sameDrive = isSameDrive != 0;
        // Requests of the previous source still wait on the pending list; they
        // must reach the writer before requests start going to it directly.
        if (anySourcePrepared && sameDrive != lastSourceSameDrive && !ChangeToWriteMode())
            return false;
        anySourcePrepared = true;
        lastSourceSameDrive = sameDrive;
        if (info.flags & FLAG_FOLLOW_REPARSE)
            BeginWalkedDirs();
        ReadDirTree(srcBaseLen, info.overWrite != OVW_ALWAYS, startState);
    }
    return !IsAborting();
}

bool TCopyEngine::BeginSource(int index)
{
    if (!PrepareSource(index))
        return false;
    compareSettings = MakeCompareSettings(info, srcFsInfo, dstFsInfo, effectiveGrace);
    return true;
}

void TCopyEngine::StartListingAhead()
{
    ListingAhead::Job job{};
    job.level = findInfoLevel;
    job.flags = findFlags;
    job.check = CheckDirAhead;
    job.checkContext = this;
    job.abortFlag = &isAbort;
    job.listed = listedAheadHook;
    job.listedContext = listedAheadContext;
    job.destinationHelper = nullptr;
    int threads = listingAheadThreads;
    if (WantsListHelper()) {
        listHelper.Begin(listHelperStartAt, listHelperRoom, listHelperAwaitsStart);
        job.destinationHelper = &listHelper;
        if (threads == LISTING_AHEAD_BY_DEFAULT)
            threads = LISTING_AHEAD_THREADS_HELPED;
    }
    if (threads == LISTING_AHEAD_BY_DEFAULT)
        threads = LISTING_AHEAD_THREADS;
    walkDepth = 0;
    listingAhead.Start(threads, job);
}

bool TCopyEngine::WantsListHelper() const
{
    if (listHelperUse == LIST_HELPER_NEVER || listingAheadThreads == 0 || !EntryServesListHelper())
        return false;
    return listHelperUse == LIST_HELPER_ALWAYS || driveTable.HostSerialisesDirectoryQueries();
}

bool TCopyEngine::ReadDirTree(int pathLen, bool needCompare, int filterState, AheadDir *ahead)
{
    struct Level {
        int &depth;
        explicit Level(int &walkDepth) : depth(++walkDepth) {}
        ~Level() { --depth; }
    } level(walkDepth);
    uint64_t dirStart = dirStatBuf.Used();
    bool compare = needCompare || sameDirRename;
    ThrottleWait();
    int targetPos = dstBaseLen + pathLen - srcBaseLen;
    const DirListing *srcAhead = ahead ? ahead->source.Listing() : nullptr;
    const DirListing *dstAhead = ahead && compare ? ahead->destination.Listing() : nullptr;
    bool dstListed = true;
    // On two drives the writer lists the destination while the source is
    // listed, unless that was done ahead.
    bool writerLists = compare && !isSameDrive && !dstAhead;
    if (writerLists)
        PostDstScan(1, uint64_t(targetPos));
    bool srcListed = ScanSrcDir(pathLen, compare, filterState, srcAhead);
    if (compare) {
        // The writer's listing must have finished before the listing is reused,
        // so it is awaited even when the source scan failed.
        if (writerLists)
            dstListed = WaitDstScan();
        else if (srcListed || !isSameDrive)
            dstListed = ListDestination(targetPos, dstAhead);
    }
    if (ahead) {
        ahead->source.Release();
        ahead->destination.Release();
    }
    if (IsAborting() || !srcListed || !dstListed) {
        dirStatBuf.SetUsed(dirStart);
        return false;
    }
    // The destination folder is made once a source has been found: a run
    // whose sources are all missing leaves nothing behind.
    if (!dstBasePosted) {
        dstBasePosted = true;
        if (!PostRequest(REQ_DSTBASE, nullptr, nullptr)) {
            dirStatBuf.SetUsed(dirStart);
            return false;
        }
    }
    if (compare)
        MatchSubdirectories(dirStart);
    // The subdirectories are listed while the files are handled.
    auto subdirs = reinterpret_cast<const FileStat *>(dirStatBuf.Base() + dirStart);
    RequestListingsAhead(subdirs, dirStatBuf.Base() + dirStatBuf.Used(), pathLen, targetPos,
                         compare);
    ProcessFiles(pathLen, compare);
    if (!IsAborting())
        ProcessDirs(pathLen, dirStart, needCompare, filterState);
    listingAhead.DropFrom(walkDepth + 1);
    dirStatBuf.SetUsed(dirStart);
    return !IsAborting();
}

void TCopyEngine::MatchSubdirectories(uint64_t dirStart)
{
    BYTE *end = dirStatBuf.Base() + dirStatBuf.Used();
    for (auto record = reinterpret_cast<FileStat *>(dirStatBuf.Base() + dirStart);
         reinterpret_cast<BYTE *>(record) < end; record = NextRecord(record))
        MatchSubdirectory(dstListing, record, sameDirRename);
}

void TCopyEngine::RequestListingsAhead(const FileStat *from, const BYTE *end, int pathLen,
                                       int targetPos, bool compare)
{
    // A named source is checked by rules of its own as the walk enters it.
    if (sourceIsItem && pathLen == srcBaseLen)
        return;
    const bool followLinks = info.flags & FLAG_FOLLOW_REPARSE;
    const FileStat *record = from;
    for (int n = 0; n < LISTING_AHEAD_WINDOW && reinterpret_cast<const BYTE *>(record) < end;
         n++, record = NextRecord(const_cast<FileStat *>(record))) {
        int nameLen = int(wcslen(record->name));
        if (CopiedAsLink(record) || pathLen + nameLen + 3 >= LONG_PATH_SIZE)
            continue;
        wmemcpy(aheadPath, srcPath, size_t(pathLen));
        wcscpy(aheadPath + pathLen, record->name);
        // A check opens a reparse point as itself unless links are followed,
        // where a listing by name goes through it: such a directory (on
        // either side) is listed by name, not through the check's handle.
        bool srcPlain = !IsReparsePoint(record) && record->reparseTag == 0;
        listingAhead.Request(true, aheadPath, walkDepth + 1, srcPlain || followLinks);
        // Only a directory the destination has is listed there.
        if (!compare || !record->matched || targetPos + nameLen + 3 >= LONG_PATH_SIZE)
            continue;
        wmemcpy(aheadPath, targetPath, size_t(targetPos));
        wcscpy(aheadPath + targetPos, record->name);
        listingAhead.Request(false, aheadPath, walkDepth + 1, record->dstPlain != 0);
    }
}

void TCopyEngine::CheckDirAhead(void *engine, bool isSource, const wchar_t *dirPath,
                                DirFacts *facts, OwnedHandle *dir)
{
    auto &self = *static_cast<TCopyEngine *>(engine);
    *facts = self.DirFactsOf(dirPath, isSource && (self.info.flags & FLAG_FOLLOW_REPARSE), dir);
}

DirFacts TCopyEngine::DirFactsOf(const wchar_t *path, bool followLink, OwnedHandle *keep)
{
    DirFacts facts{};
    OwnedHandle own;
    OwnedHandle &dir = keep ? *keep : own;
    dir.Reset(keep ? OpenDirForListing(path, followLink) : OpenForAttributes(path, followLink));
    facts.opened = dir.Valid();
    if (followLink)
        facts.identity = IdentityOf(dir.Get());
    else if (facts.opened)
        facts.leadsElsewhere = LeadsElsewhere(dir.Get(), path);
    return facts;
}

bool TCopyEngine::ListDestination(int targetPos, const DirListing *ahead)
{
    ReaderReporter reporter(*this);
    DstScanParams params{};
    params.path = targetPath;
    params.namePos = targetPos;
    params.baseLen = dstBaseLen;
    params.infoLevel = findInfoLevel;
    params.findFlags = findFlags;
    params.followReparse = info.flags & FLAG_FOLLOW_REPARSE;
    params.backupPriv = backupPriv;
    params.ext = extCalls;
    params.ahead = ahead;
    return ScanDstDir(dstListing, params, reporter);
}

FileStat *TCopyEngine::AppendStat(VBuf &buffer, const WIN32_FIND_DATAW &data, bool withUpper,
                                  const wchar_t *failText)
{
    if (buffer.RemainingRoom() <= LARGEST_RECORD && !buffer.Commit(STAT_GROWTH)) {
        ReportError(failText, nullptr, REPORT_STOP | REPORT_NO_SYSERR);
        return nullptr;
    }
    auto stat = reinterpret_cast<FileStat *>(buffer.Base() + buffer.Used());
    FillStatFromFind(stat, data, withUpper);
    buffer.AddUsed(stat->recSize);
    return stat;
}

bool TCopyEngine::KeepsDestinationName(const FileStat *stat, int pathLen)
{
    const uint32_t hash = stat->upperName ? stat->nameHash : NameCollisions::FoldedHash(stat->name);
    const wchar_t *earlier = srcNames.Add(stat->name, hash);
    if (!earlier)
        return true;
    // The first of the names is copied; a further one would overwrite it or
    // merge into it at the destination, so it is not copied (and, moved, it
    // stays at the source).
    const bool isDir = stat->attributes & FILE_ATTRIBUTE_DIRECTORY;
    if (isDir) {
        counters->errRDirs++;
    } else {
        counters->errRFiles++;
        counters->errRBytes += stat->size;
    }
    wchar_t text[2 * MAX_PATH + 48];
    swprintf(text, sizeof(text) / sizeof(text[0]), L"%ls collides with %ls at the destination",
             stat->name, earlier);
    wcscpy(srcPath + pathLen, stat->name);
    ReportError(text, srcPath + srcPrefixLen, REPORT_NO_SYSERR);
    return false;
}

bool TCopyEngine::ScanSrcDir(int pathLen, bool withUpper, int filterState, const DirListing *ahead)
{
    fileStatBuf.SetUsed(0);
    srcNames.Clear();
    WIN32_FIND_DATAW data;
    DirEntries entries(ahead);
    if (!entries.First(srcPath, findInfoLevel, findFlags, &data)) {
        counters->errRDirs++;
        ReportError(L"FindFirstFileEx", srcPath + srcPrefixLen, 0);
        return false;
    }
    // The filters and followed links put entry names where the pattern
    // stands; the pattern is a single name and goes back at the end.
    wchar_t pattern[MAX_PATH + 1];
    wcsncpy(pattern, srcPath + pathLen, MAX_PATH);
    pattern[MAX_PATH] = 0;
    bool followLinks = info.flags & FLAG_FOLLOW_REPARSE;
    bool listed = true;
    do {
        if (IsAborting()) {
            listed = false;
            break;
        }
        if (IsDotEntry(data.cFileName))
            continue;
        extCalls->Listed(srcPath, &data);
        // A reparse point that does not name another file (a deduplicated or
        // cloud placeholder file) is copied as what it holds.
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
            !(data.dwReserved0 & NAME_SURROGATE_BIT))
            data.dwFileAttributes &= ~DWORD(FILE_ATTRIBUTE_REPARSE_POINT);
        bool isDir = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        int64_t size = int64_t((uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
        int64_t writeTime = int64_t((uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                    data.ftLastWriteTime.dwLowDateTime);
        int verdict = filters.MatchFilters(srcPath, pathLen, data.dwFileAttributes, data.cFileName,
                                           writeTime, size, filterState);
        if (verdict == FILTER_OUT) {
            counters->filterSrcSkips++;
            continue;
        }
        VBuf &records = isDir ? dirStatBuf : fileStatBuf;
        FileStat *stat = AppendStat(records, data, withUpper,
                                    isDir ? L"Can't alloc memory(dirStatBuf)"
                                          : L"Can't alloc memory(fileStatBuf)");
        if (!stat) {
            listed = false;
            break;
        }
        if (!KeepsDestinationName(stat, pathLen)) {
            records.SetUsed(records.Used() - stat->recSize);
            continue;
        }
        stat->filterState = verdict;
        if (followLinks && !isDir && IsReparsePoint(stat) &&
            stat->reparseTag == IO_REPARSE_TAG_SYMLINK) {
            wcscpy(srcPath + pathLen, data.cFileName);
            TakeLinkTargetStat(stat, srcPath, backupPriv); // a dangling link keeps its own
        }
    } while (entries.Next(&data));
    DWORD error = GetLastError();
    wcscpy(srcPath + pathLen, pattern);
    if (listed && error != ERROR_NO_MORE_FILES) {
        counters->errRDirs++;
        SetLastError(error);
        ReportError(L"FindNextFile", srcPath + srcPrefixLen, 0);
        return false;
    }
    return listed;
}

bool TCopyEngine::ProcessFiles(int pathLen, bool compare)
{
    ReaderReporter reporter(*this);
    BYTE *end = fileStatBuf.Base() + fileStatBuf.Used();
    bool fewOpens = info.mode == MODE_MOVE;
    auto record = reinterpret_cast<FileStat *>(fileStatBuf.Base());
    for (; reinterpret_cast<BYTE *>(record) < end && !IsAborting(); record = NextRecord(record)) {
        FileStat *dst =
            compare ? dstListing.FindDstEntry(record->upperName, record->nameHash) : nullptr;
        record->fileSeq = nextFileSeq++;
        if (dst && sameDirRename) {
            PickDupNum(dstListing, record, false);
        } else if (dst) {
            FileVerdict verdict = DecideExistingFile(compareSettings, record, dst, reporter);
            if (IsAborting())
                break;
            if (!verdict.copy) {
                bool bothLinks = IsReparsePoint(record) == IsReparsePoint(dst);
                bool followLinks = info.flags & FLAG_FOLLOW_REPARSE;
                if (isListing && (info.verifyFlags & VERIFY_ON) && (bothLinks || followLinks))
                    CompareByDigest(record, dst, pathLen);
                SkipExistingFile(record, dst, verdict.caseFix);
                NoteMovedSkip(record, pathLen);
                if (keepsLinks) {
                    // Further names of this file link to the copy already there.
                    wcscpy(srcPath + pathLen, record->name);
                    RegisterLink(srcPath, INVALID_HANDLE_VALUE, nullptr);
                }
                continue;
            }
        }
        counters->readFiles++;
        // A file will be written, so the directories above it must exist.
        if (mkdirQueVec.Used() && !FlushMkdirQueue())
            return false;
        bool opened = OpenOrQueue(record, pathLen);
        bool throttled = fewOpens || WaitLevel() != 0;
        if (!opened || (throttled && openCount > 9) || openCount >= info.maxOpenFiles) {
            ReadBatch(pathLen);
            CloseBatch(0);
        }
    }
    if (openCount) {
        ReadBatch(pathLen);
        CloseBatch(0);
    }
    if (IsAborting())
        CountUnreached(reinterpret_cast<BYTE *>(record), end);
    return !IsAborting();
}

void TCopyEngine::SkipExistingFile(FileStat *record, const FileStat *dst, bool caseFix)
{
    counters->skipFiles++;
    counters->skipBytes += dst->size;
    if (caseFix && FlushMkdirQueue())
        PostRequest(REQ_CASE_FIX, nullptr, record);
}

bool TCopyEngine::ProcessDirs(int pathLen, uint64_t dirStart, bool needCompare, int filterState)
{
    int targetPos = dstBaseLen + pathLen - srcBaseLen;
    bool compare = needCompare || sameDirRename;
    auto first = reinterpret_cast<FileStat *>(dirStatBuf.Base() + dirStart);
    // The records of this level end here; deeper levels are stacked behind.
    BYTE *end = dirStatBuf.Base() + dirStatBuf.Used();
    auto inLevel = [end](FileStat *record) { return reinterpret_cast<BYTE *>(record) < end; };
    if (RemovesDstExtras(needCompare))
        RemoveDstExtras(targetPos, filterState);
    for (FileStat *record = first; inLevel(record) && !IsAborting(); record = NextRecord(record)) {
        bool isLink = CopiedAsLink(record);
        int nameLen = int(wcslen(record->name));
        int dirLen = pathLen + nameLen + 1;
        if (dirLen + 2 >= LONG_PATH_SIZE) {
            counters->errRDirs++;
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            ReportError(L"FindFirstFileEx", srcPath + srcPrefixLen, 0);
            continue;
        }
        wmemcpy(srcPath + pathLen, record->name, size_t(nameLen));
        srcPath[pathLen + nameLen] = 0;
        // A duplicate is listed under its own (new) name, so it starts empty.
        wchar_t *at = targetPath + targetPos;
        int written = record->dupNum
                          ? FormatDupName(record->name, record->dupNum, true, at, DUP_NAME_SIZE)
                          : int(wcslen(wcscpy(at, record->name)));
        // The listings of the next ones are made while this one is walked.
        RequestListingsAhead(NextRecord(record), end, pathLen, targetPos, compare);
        AheadDir ahead;
        if (!isLink) {
            listingAhead.Take(true, srcPath, &ahead.source);
            if (compare && record->matched)
                listingAhead.Take(false, targetPath, &ahead.destination);
        }
        WalkedDir self{};
        if (!isLink && !AdmitSourceDir(pathLen, &self, ahead.source.Facts()))
            continue;
        // Without a listing the destination may hold the name all the same.
        if (!isLink && (!compare || record->matched) &&
            !AdmitDestinationDir(ahead.destination.Facts()))
            continue;
        counters->readDirs++;
        wcscpy(srcPath + pathLen + nameLen, L"\\*");
        wcscpy(at + written, L"\\*");
        if (compare)
            filters.PushDepth(targetPath, targetPos + written + 1);
        filters.PushDepth(srcPath, dirLen);
        record->fileSeq = nextFileSeq++;
        bool create = !(needCompare && record->matched);
        bool extData = isExec && (aclEnabled || isLink);
        if (!PushMkdir(record, pathLen, create, extData, isLink))
            return false;
        bool skipEmpty = info.flags & FLAG_SKIP_EMPTYDIR;
        bool wanted = record->filterState == FILTER_IN && (isLink || !skipEmpty);
        // A destination directory that already has what leaving it would set
        // is entered only when something inside it is written, created or
        // removed; otherwise the writer never opens it to set its times (on a
        // diff over an identical tree an open, a time set and a close fewer
        // per directory).
        bool settled = !create && !extData && record->dstSettled;
        bool announce = wanted && !settled;
        if (announce && isLink)
            NoteMovedLink(record, dirLen - 1);
        if (announce && !FlushMkdirQueue())
            return false;
        int srcSkipsBefore = counters->filterSrcSkips;
        if (!isLink) {
            bool follow = info.flags & FLAG_FOLLOW_REPARSE;
            if (follow)
                walkedDirs.push_back(self);
            ReadDirTree(dirLen, needCompare && record->matched, record->filterState, &ahead);
            if (follow)
                walkedDirs.pop_back();
            if (IsAborting()) {
                CountUnreached(reinterpret_cast<BYTE *>(NextRecord(record)), end);
                return false;
            }
            if (!mkdirQueVec.Used())
                PostRequest(REQ_LEAVE_DIR, nullptr, nullptr);
        }
        filters.PopDepth(srcPath);
        if (compare)
            filters.PopDepth(targetPath);
        // Still queued: the directory received nothing and is never created,
        // or, settled, is already what the run would make of it.
        bool unannounced = mkdirQueVec.Used() != 0;
        if (unannounced)
            mkdirQueVec.SetUsed(mkdirQueVec.Used() - sizeof(MkdirEntry));
        if (!isLink && (!unannounced || wanted))
            NoteMovedDir(record, dirLen - 1, srcSkipsBefore);
    }
    return !IsAborting();
}

TCopyEngine::WalkedDir TCopyEngine::IdentityOf(HANDLE dir)
{
    BY_HANDLE_FILE_INFORMATION facts;
    if (dir == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(dir, &facts))
        return {};
    return {facts.dwVolumeSerialNumber, facts.nFileIndexHigh, facts.nFileIndexLow, true};
}

bool TCopyEngine::AdmitSourceDir(int pathLen, WalkedDir *self, const DirFacts *facts)
{
    bool follow = info.flags & FLAG_FOLLOW_REPARSE;
    bool namedSource = sourceIsItem && pathLen == srcBaseLen;
    if (namedSource && !follow)
        return true;
    // srcPath holds the directory's own path here.
    DirFacts own;
    if (!facts) {
        own = DirFactsOf(srcPath, follow);
        facts = &own;
    }
    if (follow)
        *self = facts->identity;
    // What cannot be opened is left to its listing, which reports the failure.
    if (!facts->opened || namedSource)
        return true;
    const wchar_t *refusal = nullptr;
    if (!follow && facts->leadsElsewhere)
        refusal = L"OpenDir(link not followed)";
    else if (follow && IsWalkedDir(*self))
        refusal = L"OpenDir(link loop)";
    if (!refusal)
        return true;
    counters->errRDirs++;
    ReportError(refusal, srcPath + srcPrefixLen, REPORT_NO_SYSERR);
    return false;
}

void TCopyEngine::BeginWalkedDirs()
{
    // The base is the path up to the separator before the source's own part.
    walkedDirs.clear();
    wchar_t kept = srcPath[srcBaseLen - 1];
    srcPath[srcBaseLen - 1] = 0;
    OwnedHandle base(OpenForAttributes(srcPath, true));
    srcPath[srcBaseLen - 1] = kept;
    walkedDirs.push_back(IdentityOf(base.Get()));
}

bool TCopyEngine::IsWalkedDir(const WalkedDir &dir) const
{
    // Only followed links make loops: a directory the walk is already inside,
    // met again, would be walked without end. Each is known by the identity
    // taken when the walk entered it, so no ancestor is opened again.
    if (!dir.known)
        return false;
    for (const WalkedDir &walked : walkedDirs) {
        if (walked.known && walked.volume == dir.volume && walked.indexHigh == dir.indexHigh &&
            walked.indexLow == dir.indexLow)
            return true;
    }
    return false;
}

bool TCopyEngine::AdmitDestinationDir(const DirFacts *facts)
{
    // Entering a destination directory that leads elsewhere would write, and
    // in sync mode delete, inside a tree the job was never given.
    bool elsewhere = facts ? facts->leadsElsewhere : NameLeadsElsewhere(targetPath);
    if (!elsewhere)
        return true;
    counters->errWDirs++;
    ReportError(L"CreateDirectory(link not followed)", targetPath + dstPrefixLen, REPORT_NO_SYSERR);
    return false;
}

bool TCopyEngine::PushMkdir(FileStat *record, int pathLen, bool create, bool extData, bool isLink)
{
    if (mkdirQueVec.RemainingRoom() < sizeof(MkdirEntry) && !mkdirQueVec.Commit(MKDIR_GROWTH)) {
        ReportError(L"Can't alloc memory(mkdirQueVec)", nullptr, REPORT_STOP | REPORT_NO_SYSERR);
        return false;
    }
    auto entry = reinterpret_cast<MkdirEntry *>(mkdirQueVec.Base() + mkdirQueVec.Used());
    *entry = MkdirEntry{record, pathLen, create, extData, isLink};
    mkdirQueVec.AddUsed(sizeof(MkdirEntry));
    return true;
}

bool TCopyEngine::FlushMkdirQueue()
{
    auto entries = reinterpret_cast<const MkdirEntry *>(mkdirQueVec.Base());
    size_t count = mkdirQueVec.Used() / sizeof(MkdirEntry);
    mkdirQueVec.SetUsed(0);
    for (size_t i = 0; i < count; i++) {
        Request *req = entries[i].extData ? ReadDirExt(entries[i]) : nullptr;
        if (IsAborting())
            return false;
        uint32_t kind = entries[i].create ? REQ_MAKE_DIR : REQ_ENTER_DIR;
        if (!PostRequest(kind, req, entries[i].record))
            return false;
    }
    return true;
}

void TCopyEngine::RestorePath(wchar_t *path, int index, int pathLen)
{
    auto table = reinterpret_cast<FileStat **>(openTableBuf.Base());
    const FileStat *record = table[index];
    int length = pathLen;
    if (record->attributes == 0) {
        // A stream record follows its file; the path is the owner's plus the
        // stream's name.
        int owner = index - 1;
        while (owner >= 0 && table[owner]->attributes == 0)
            owner--;
        if (owner < 0) {
            ReportError(L"RestorePath", nullptr, REPORT_STOP | REPORT_NO_SYSERR);
            return;
        }
        wcscpy(path + length, table[owner]->name);
        length += int(wcslen(table[owner]->name));
    }
    wcscpy(path + length, record->name);
}
