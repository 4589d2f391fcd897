// Delete mode: the delete thread walks every target, removes files (through the
// delete workers, or itself when contents are wiped first) and directories once
// their contents are gone, and keeps what the filters spare with its ancestors.
// Also the engine's side of wiping: the patterns in the main buffer and the
// hooks through which a wipe opens, writes and paces like every other write.
#include <cwchar>

#include "engine/CopyEngine.h"
#include "engine/Wipe.h"

namespace {

bool IsDotEntry(const wchar_t *name)
{
    return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

// A reparse point that does not name another file (a deduplicated or cloud
// placeholder file) is deleted like an ordinary entry.
DWORD EffectiveAttributes(const WIN32_FIND_DATAW &data)
{
    DWORD attributes = data.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && !IsReparseTagNameSurrogate(data.dwReserved0))
        attributes &= ~DWORD(FILE_ATTRIBUTE_REPARSE_POINT);
    return attributes;
}

int64_t FindSize(const WIN32_FIND_DATAW &data)
{
    return int64_t((uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

int64_t FindWriteTime(const WIN32_FIND_DATAW &data)
{
    return int64_t((uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) |
                   data.ftLastWriteTime.dwLowDateTime);
}

// Holds the statistics lock for the counter changes of one deletion when the
// delete workers may be changing the same counters at the same time.
class StatGuard {
public:
    StatGuard(CRITICAL_SECTION *lock, bool take) : held(take ? lock : nullptr)
    {
        if (held)
            EnterCriticalSection(held);
    }
    ~StatGuard()
    {
        if (held)
            LeaveCriticalSection(held);
    }
    StatGuard(const StatGuard &) = delete;
    StatGuard &operator=(const StatGuard &) = delete;

private:
    CRITICAL_SECTION *held;
};

} // namespace

void TCopyEngine::ReportKeptLink(const wchar_t *operation, const wchar_t *shown, bool isDir,
                                 int64_t size, bool sharedCounters)
{
    {
        StatGuard guard(&statLock, sharedCounters);
        if (isDir) {
            counters->errDDirs++;
        } else {
            counters->errDFiles++;
            counters->errDBytes += size;
        }
    }
    ReportError(operation, shown, REPORT_NO_SYSERR);
}

DWORD WINAPI TCopyEngine::DeleteThreadMain(void *engine)
{
    static_cast<TCopyEngine *>(engine)->DeleteThread();
    return 0;
}

void TCopyEngine::DeleteThread()
{
    SetThrottleRecord(&mainThrottle, srcFsInfo);
    // An estimate pass only counts what would go; the real pass follows it, as
    // in the other modes, so that a counted run still deletes.
    bool walked = DeleteAllTargets();
    if (walked && isPreSearch && BeginRealPass())
        DeleteAllTargets();
    FinishMainWorker();
}

bool TCopyEngine::DeleteAllTargets()
{
    for (int i = 0; i < srcList.Count() && !IsAborting(); i++) {
        if (!PrepareDeleteTarget(i))
            continue;
        if (isExec && WipesContents() && !PrepareWipeLayout())
            return false;
        DeleteDirTree(dstPath, dstBaseLen, InitialFilterState());
    }
    return !IsAborting();
}

bool TCopyEngine::WipesContents() const
{
    return info.mode == MODE_DELETE && (info.flags & (FLAG_OVERWRITE_DEL | FLAG_NSA_DEL));
}

bool TCopyEngine::SharesDeleteCounters() const
{
    return isExec && !WipesContents();
}

int TCopyEngine::InitialFilterState() const
{
    return (filters.Kinds() & INC_DIR) ? FILTER_ROUTE : FILTER_IN;
}

bool TCopyEngine::KeepsDirsUnderFilters() const
{
    // Include patterns for files alone say which files are to go; the folders
    // that held them stay unless the job asks for them too.
    return info.mode == MODE_DELETE && !(info.flags & FLAG_DELDIR_WITH_FILTER) &&
           (filters.Kinds() & (INC_FILE | INC_DIR)) == INC_FILE;
}

bool TCopyEngine::DeleteDirTree(wchar_t *path, int pathLen, int filterState)
{
    const bool useWorkers = isExec && !WipesContents() && DeleteWorkersReady();
    WIN32_FIND_DATAW data;
    OwnedFind find(
        FindFirstFileExW(path, findInfoLevel, &data, FindExSearchNameMatch, nullptr, findFlags));
    if (!find.Valid()) {
        DWORD error = GetLastError();
        {
            StatGuard guard(&statLock, SharesDeleteCounters());
            counters->errDDirs++;
        }
        SetLastError(error);
        ReportError(L"FindFirstFileEx(del)", path + dstPrefixLen, 0);
        return false;
    }
    bool lastOk = true;
    DWORD endError = ERROR_NO_MORE_FILES;
    for (;;) {
        if (!IsDotEntry(data.cFileName)) {
            const DWORD attributes = EffectiveAttributes(data);
            const int64_t size = FindSize(data);
            ThrottleWait();
            int verdict = filters.MatchFilters(path, pathLen, attributes, data.cFileName,
                                               FindWriteTime(data), size, filterState);
            if (verdict == FILTER_OUT)
                counters->filterDelSkips++;
            else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
                lastOk = DelDir(path, pathLen, data.cFileName, attributes, verdict);
            else if (useWorkers)
                lastOk = QueueDelete(path, pathLen, data.cFileName, attributes, size);
            else
                lastOk = DeleteOneFile(path, pathLen, data.cFileName, attributes, size);
        }
        if (IsAborting())
            break;
        if (!FindNextFileW(find.Get(), &data)) {
            endError = GetLastError();
            break;
        }
    }
    if (useWorkers)
        WaitDeleteQueue();
    if (IsAborting())
        return false;
    if (lastOk && endError != ERROR_NO_MORE_FILES) {
        path[pathLen] = 0; // the directory whose listing broke off
        SetLastError(endError);
        ReportError(L"FindNextFile(del)", path + dstPrefixLen, 0);
        return false;
    }
    return true;
}

bool TCopyEngine::DelDir(wchar_t *path, int pathLen, const wchar_t *name, DWORD attributes,
                         int verdict)
{
    const int nameLen = int(wcslen(name));
    const int dirLen = pathLen + nameLen;
    const bool isLink = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
    wmemcpy(path + pathLen, name, size_t(nameLen) + 1);
    // A directory link the listing does not mark (a host link under Wine) is
    // neither entered nor removed: its contents belong to another tree, and
    // the system would remove the target, not the name.
    if (!isLink && NameLeadsElsewhere(path)) {
        ReportKeptLink(L"RemoveDirectory(link not followed)", path + dstPrefixLen, true, 0,
                       SharesDeleteCounters());
        return false;
    }
    // A read-only directory refuses removal on some file systems.
    if (isExec && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(path, FILE_ATTRIBUTE_DIRECTORY);
    path[dirLen] = L'\\';
    path[dirLen + 1] = L'*';
    path[dirLen + 2] = 0;
    const int sparedBefore = counters->filterDelSkips;
    filters.PushDepth(path, dirLen + 1);
    // A junction or directory link goes as the link: what it points to is not ours.
    if (!isLink)
        DeleteDirTree(path, dirLen + 1, verdict);
    path[dirLen] = 0;
    bool done = true;
    if ((isLink || !IsAborting()) && verdict != FILTER_ROUTE &&
        counters->filterDelSkips == sparedBefore && !KeepsDirsUnderFilters())
        done = RemoveEmptiedDir(path, pathLen, nameLen, isLink);
    filters.PopDepth(path);
    return done;
}

bool TCopyEngine::RemoveEmptiedDir(wchar_t *path, int pathLen, int nameLen, bool isLink)
{
    if (isExec) {
        const wchar_t *victim = path;
        if (WipesContents() && RenameRandom(path, targetPath, pathLen, nameLen))
            victim = targetPath;
        if (!ForceRemoveDirectory(victim, info.aclReset | dirWaitFlag)) {
            DWORD error = GetLastError();
            // A directory that stays (something in it was kept) keeps its name.
            if (victim != path && MoveFileW(victim, path))
                victim = path;
            {
                StatGuard guard(&statLock, SharesDeleteCounters());
                counters->errDDirs++;
            }
            // Waiting for late deletions did not help once; it will not help
            // the rest of the run either.
            if (error == ERROR_DIR_NOT_EMPTY && dirWaitFlag)
                dirWaitFlag = 0;
            SetLastError(error);
            ReportError(L"RemoveDirectory", victim + dstPrefixLen, 0);
            return false;
        }
    }
    if (useListBuf)
        WriteFileLog(path + dstPrefixLen, MARK_DELETE | MARK_DIR | (isLink ? MARK_LINK : 0), -1, -1,
                     nullptr);
    StatGuard guard(&statLock, SharesDeleteCounters());
    counters->deleteDirs++;
    return true;
}

bool TCopyEngine::DeleteOneFile(wchar_t *path, int pathLen, const wchar_t *name, DWORD attributes,
                                int64_t size)
{
    const int nameLen = int(wcslen(name));
    // A delete worker's name already sits in its own path at pathLen.
    if (name != path + pathLen)
        wmemcpy(path + pathLen, name, size_t(nameLen) + 1);
    const bool isLink = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
    // A link's data is its target's: overwriting it would wipe another file.
    const bool wipe = WipesContents() && !isLink;
    const bool shared = SharesDeleteCounters();
    // Every call below on a name that leads elsewhere would change, wipe or
    // delete the link's target instead of the name.
    if (!isLink && NameLeadsElsewhere(path)) {
        ReportKeptLink(L"DeleteFile(link not followed)", path + dstPrefixLen, false, size, shared);
        return false;
    }
    if (isExec) {
        if (attributes & FILE_ATTRIBUTE_READONLY)
            SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
        const wchar_t *victim = path;
        if (wipe) {
            if (size > 0) {
                if (!WipeFile(path, size)) {
                    counters->errWFiles++;
                    ReportError(L"WriteRandomData(delete)", path + dstPrefixLen, 0);
                    return false;
                }
                counters->writeFiles++;
            }
            if (RenameRandom(path, targetPath, pathLen, nameLen))
                victim = targetPath;
        }
        if (!ForceDeleteFile(victim, info.aclReset)) {
            DWORD error = GetLastError();
            if (victim != path && MoveFileW(victim, path))
                victim = path;
            {
                StatGuard guard(&statLock, shared);
                counters->errDFiles++;
                counters->errDBytes += size;
            }
            SetLastError(error);
            ReportError(L"DeleteFile", victim + dstPrefixLen, 0);
            return false;
        }
    } else if (wipe) {
        counters->writeFiles++;
        counters->writeBytes += size * int64_t(WipePasses(info.flags));
    }
    if (useListBuf)
        WriteFileLog(path + dstPrefixLen, MARK_DELETE | (isLink ? MARK_LINK : 0), -1, size,
                     nullptr);
    StatGuard guard(&statLock, shared);
    counters->deleteFiles++;
    counters->deleteBytes += size;
    return true;
}

bool TCopyEngine::PrepareWipeLayout()
{
    // The patterns are aligned for unbuffered writes to the target's volume; a
    // later target with larger sectors needs them laid out again.
    if (wipeLayout && wipeLayout->alignment >= uint32_t(dstSectorSize))
        return true;
    uint64_t window = uint64_t(info.maxOvlNum) * info.maxOvlSize;
    wipeLayout = BuildWipeLayout(mainBuf.Base(), mainBuf.Committed(), info.flags,
                                 uint32_t(dstSectorSize), window);
    if (!wipeLayout) {
        ReportError(L"Can't alloc memory(mainBuf)", nullptr, REPORT_STOP | REPORT_NO_SYSERR);
        return false;
    }
    return true;
}

bool TCopyEngine::WipeFile(const wchar_t *path, int64_t size)
{
    WipeSetup setup;
    setup.jobFlags = info.flags;
    setup.isNetwork = dstFsInfo & FS_NET;
    setup.backupPriv = backupPriv;
    setup.sectorSize = uint32_t(dstSectorSize);
    setup.nonBufMinSize = dstNonBufMinSize;
    setup.pieceLimit = WipePieceLimit(info.flags, WaitLevel(), maxWriteSize);
    setup.writeBytes = &counters->writeBytes;
    setup.hooks.owner = this;
    setup.hooks.open = WipeOpen;
    setup.hooks.writePiece = WipeWritePiece;
    setup.hooks.pace = WipePace;
    return WriteRandomData(path, size, *wipeLayout, setup);
}

HANDLE TCopyEngine::WipeOpen(void *owner, const wchar_t *path, DWORD access, DWORD flags)
{
    auto *engine = static_cast<TCopyEngine *>(owner);
    return engine->ForceCreateFile(path, access, SHARE_ALL, OPEN_EXISTING, flags,
                                   engine->info.aclReset);
}

bool TCopyEngine::WipeWritePiece(void *owner, HANDLE file, const BYTE *data, DWORD length,
                                 uint64_t offset)
{
    auto *engine = static_cast<TCopyEngine *>(owner);
    OvlNode *node = engine->writePool.Issue(offset, nullptr, IO_AT_OFFSET);
    if (!node) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    bool written = engine->WriteFileWithReduce(file, data, length, node);
    if (written && node->pending) {
        if (!engine->WaitOvl(node, file)) {
            // Still in flight after an abort: nothing may write from the
            // pattern once the wipe has moved on.
            engine->CancelOvl(file, engine->writePool);
            return false;
        }
        if (node->transferred < length) {
            SetLastError(ERROR_DISK_FULL); // the volume took less than was written
            written = false;
        }
    }
    DWORD error = GetLastError();
    engine->writePool.Retire(node);
    SetLastError(error);
    return written;
}

void TCopyEngine::WipePace(void *owner)
{
    static_cast<TCopyEngine *>(owner)->ThrottleWait();
}
