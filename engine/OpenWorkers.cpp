// Opening and reading source files: the open table of the current batch, the
// ten open workers that open files ahead of the reader, and the read path that
// moves each file's data into ring requests with the I/O window, detecting
// files that change while they are read.
#include <cstdlib>
#include <cwchar>

#include "engine/CopyEngine.h"
#include "engine/FinalPaths.h"
#include "engine/ReparseData.h"
#include "engine/VerifyRecord.h" // DisableLocalBuffering
#include "foundation/Paths.h"

namespace {

constexpr uint64_t KB = 1024;
// In same-drive mode the reader hands over when less than a chunk and this
// much of the ring would stay free.
constexpr uint64_t HANDOVER_MARGIN = 256 * KB;
// Slots of the open table beyond maxOpenFiles, for stream records.
constexpr int OPEN_TABLE_SLACK = 1000;
constexpr DWORD OPEN_WAIT_MS = 500;
constexpr DWORD SHARE_READ_WRITE = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Reasons for not reading a source that opened, kept in its openError beside
// the system errors (the customer bit keeps them apart from those).
constexpr DWORD REFUSED_NOT_REGULAR = 0x20000001; // a pipe or a device behind the name
constexpr DWORD REFUSED_LINK = 0x20000002;        // a link the job does not follow

bool IsRefusal(DWORD openError)
{
    return openError == REFUSED_NOT_REGULAR || openError == REFUSED_LINK;
}

uint64_t FileTimeOf(HANDLE file)
{
    FILETIME written{};
    if (!GetFileTime(file, nullptr, nullptr, &written))
        return 0;
    return (uint64_t(written.dwHighDateTime) << 32) | written.dwLowDateTime;
}

} // namespace

bool TCopyEngine::AllocOpenBuffers()
{
    openNodeCount = info.maxOpenFiles > 0 ? info.maxOpenFiles : 1;
    uint64_t tableBytes = uint64_t(openNodeCount + OPEN_TABLE_SLACK) * sizeof(FileStat *);
    uint64_t pathBytes = uint64_t(openNodeCount) * LONG_PATH_SIZE * sizeof(wchar_t);
    openNodes = static_cast<OpenNode *>(calloc(size_t(openNodeCount), sizeof(OpenNode)));
    openFree = static_cast<OpenNode **>(calloc(size_t(openNodeCount), sizeof(OpenNode *)));
    openQueue = static_cast<OpenNode **>(calloc(size_t(openNodeCount), sizeof(OpenNode *)));
    if (!openNodes || !openFree || !openQueue || !openTableBuf.Reserve(tableBytes, tableBytes) ||
        !openPathBuf.Reserve(pathBytes, pathBytes)) {
        ReportError(L"Can't alloc memory(open table)", nullptr, REPORT_STOP);
        return false;
    }
    auto paths = reinterpret_cast<wchar_t *>(openPathBuf.Base());
    for (int i = 0; i < openNodeCount; i++) {
        openNodes[i].path = paths + size_t(i) * LONG_PATH_SIZE;
        openFree[i] = &openNodes[i];
    }
    openFreeCount = openNodeCount;
    openQueueHead = openQueueCount = 0;
    openCount = 0;
    openRequests = 0;
    return true;
}

void TCopyEngine::ReleaseOpenBuffers()
{
    StopOpenWorkers();
    if (openTableBuf.Base())
        CloseBatch(0);
    openTableBuf.Release();
    openPathBuf.Release();
    free(openNodes);
    free(openFree);
    free(openQueue);
    openNodes = nullptr;
    openFree = openQueue = nullptr;
    openNodeCount = openFreeCount = openQueueCount = 0;
}

DWORD WINAPI TCopyEngine::OpenWorkerMain(void *engine)
{
    static_cast<TCopyEngine *>(engine)->OpenWorker();
    return 0;
}

bool TCopyEngine::StartOpenWorkers()
{
    openRun = true;
    for (OwnedHandle &worker : openWorkers) {
        worker.Reset(CreateThread(nullptr, 0, OpenWorkerMain, this, 0, nullptr));
        if (!worker.Valid())
            break; // fewer workers only means fewer opens in parallel
    }
    // Without a single worker nobody would take a queued open: the reader
    // opens every file itself.
    openRun = openWorkers[0].Valid();
    return openRun;
}

void TCopyEngine::StopOpenWorkers()
{
    AcquireSRWLockExclusive(&openLock);
    while (openQueueCount && openRun && !IsAborting())
        SleepConditionVariableSRW(&openCond, &openLock, OPEN_WAIT_MS, 0);
    openRun = false;
    WakeAllConditionVariable(&openCond);
    ReleaseSRWLockExclusive(&openLock);
    for (OwnedHandle &worker : openWorkers) {
        if (JoinThread(worker, "op"))
            worker.Close();
    }
}

void TCopyEngine::OpenWorker()
{
    AcquireSRWLockExclusive(&openLock);
    while (openRun && !IsAborting()) {
        if (!openQueueCount) {
            SleepConditionVariableSRW(&openCond, &openLock, OPEN_WAIT_MS, 0);
            continue;
        }
        OpenNode *node = openQueue[openQueueHead];
        openQueueHead = (openQueueHead + 1) % openNodeCount;
        openQueueCount--;
        ReleaseSRWLockExclusive(&openLock);
        OpenSrcFile(node->path, node->record);
        AcquireSRWLockExclusive(&openLock);
        openFree[openFreeCount++] = node;
        WakeAllConditionVariable(&openCond);
    }
    ReleaseSRWLockExclusive(&openLock);
}

bool TCopyEngine::OpenOrQueue(FileStat *record, int pathLen)
{
    int nameLen = int(wcslen(record->name));
    wmemcpy(srcPath + pathLen, record->name, size_t(nameLen) + 1);
    reinterpret_cast<FileStat **>(openTableBuf.Base())[openCount++] = record;
    ThrottleWait();
    if (!isExec)
        return true;
    // Stream records are appended behind their file's record, which only the
    // reader may do in order; so then the reader opens the file itself.
    if (streamsEnabled)
        return OpenSrcFile(srcPath, record);
    if (++openRequests == 2)
        StartOpenWorkers();
    AcquireSRWLockExclusive(&openLock);
    while (!openFreeCount && openRun && !IsAborting())
        SleepConditionVariableSRW(&openCond, &openLock, OPEN_WAIT_MS, 0);
    if (!openFreeCount || !openRun) {
        ReleaseSRWLockExclusive(&openLock);
        return IsAborting() ? false : OpenSrcFile(srcPath, record);
    }
    OpenNode *node = openFree[--openFreeCount];
    node->record = record;
    wmemcpy(node->path, srcPath, size_t(pathLen + nameLen) + 1);
    openQueue[(openQueueHead + openQueueCount) % openNodeCount] = node;
    openQueueCount++;
    WakeAllConditionVariable(&openCond);
    ReleaseSRWLockExclusive(&openLock);
    return true;
}

HANDLE TCopyEngine::OpenSrcHandle(const wchar_t *path, DWORD access, DWORD flags, bool *writeShared)
{
    bool shareAll = info.flags & FLAG_WRITESHARE_OPEN;
    DWORD share = shareAll ? SHARE_ALL : FILE_SHARE_READ;
    HANDLE handle = CreateFileW(path, access, share, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE && !shareAll && GetLastError() == ERROR_SHARING_VIOLATION) {
        // Someone writes the file: read it anyway, and check at the end of
        // reading that it did not change meanwhile.
        share = SHARE_READ_WRITE;
        handle = CreateFileW(path, access, share, nullptr, OPEN_EXISTING, flags, nullptr);
    }
    *writeShared = share & FILE_SHARE_WRITE;
    return handle;
}

DWORD TCopyEngine::SourceReadFlags() const
{
    DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN;
    if (!(info.flags & FLAG_READ_OSBUF))
        flags |= FILE_FLAG_NO_BUFFERING;
    if (backupPriv)
        flags |= FILE_FLAG_BACKUP_SEMANTICS;
    return flags;
}

DWORD TCopyEngine::SourceRefusal(HANDLE handle, const wchar_t *path, const FileStat *record,
                                 bool openLink)
{
    // A FIFO or a device lists like an empty file (under Wine a host FIFO
    // does); reading it would hang or write nothing in place of a file.
    if (GetFileType(handle) != FILE_TYPE_DISK)
        return REFUSED_NOT_REGULAR;
    // A file the user named as the source is followed like the job's links.
    bool namedSource = sourceIsItem && wcslen(path) == srcBaseLen + wcslen(record->name);
    if (!openLink && !namedSource && !(info.flags & FLAG_FOLLOW_REPARSE) &&
        LeadsElsewhere(handle, path))
        return REFUSED_LINK;
    return 0;
}

bool TCopyEngine::CheckEmptySource(const wchar_t *path, FileStat *record)
{
    // Opened for its attributes alone: that neither reads data nor waits for
    // a FIFO's writer. A listed name that is not found is a link to nothing
    // (or a file gone since): it fails like any source that cannot be opened.
    // Otherwise what cannot be opened so is still copied as the empty file
    // the listing shows.
    OwnedHandle handle(OpenForAttributes(path, true));
    if (!handle.Valid()) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            return true;
        record->openError = error;
        return false;
    }
    record->openError = SourceRefusal(handle.Get(), path, record, false);
    return record->openError == 0;
}

bool TCopyEngine::OpenSrcFile(wchar_t *path, FileStat *record)
{
    bool ext = aclEnabled || streamsEnabled;
    bool openLink = CopiedAsLink(record);
    if (!ext && !openLink && record->size <= 0)
        return CheckEmptySource(path, record); // a plain empty file needs no handle to copy
    bool ovl = !openLink && ovlFlag && record->size >= OVERLAPPED_MIN_SIZE;
    DWORD flags = SourceReadFlags();
    if (openLink)
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    // The backup reads of extended data need a synchronous handle; overlapped
    // data reads then get a second one.
    if (ovl && !ext)
        flags |= FILE_FLAG_OVERLAPPED;
    DWORD access = GENERIC_READ | (ext ? READ_CONTROL | saclAccess : 0);
    bool writeShared = false;
    HANDLE handle = OpenSrcHandle(path, access, flags, &writeShared);
    if (handle == INVALID_HANDLE_VALUE) {
        record->openError = GetLastError();
        return false;
    }
    if (DWORD refusal = SourceRefusal(handle, path, record, openLink)) {
        CloseHandle(handle);
        record->openError = refusal;
        return false;
    }
    record->handle = handle;
    record->writeShared = writeShared;
    if (ovl) {
        bool secondShared = false;
        record->ovlHandle =
            ext ? OpenSrcHandle(path, access, flags | FILE_FLAG_OVERLAPPED, &secondShared) : handle;
        if (secondShared)
            record->writeShared = 1;
    }
    HANDLE data = record->ovlHandle != INVALID_HANDLE_VALUE ? record->ovlHandle : handle;
    if (!(info.flags & FLAG_READ_OSBUF) && (srcFsInfo & FS_NET))
        DisableLocalBuffering(data);
    // The file is copied even when its extended data cannot all be read.
    if (ext)
        ReadFileExt(path, record, int(wcslen(path)));
    return true;
}

void TCopyEngine::ReadBatch(int pathLen)
{
    if (isExec) {
        // Every queued open of the batch must have finished before its
        // records are read.
        AcquireSRWLockExclusive(&openLock);
        while (openFreeCount < openNodeCount && openRun && !IsAborting())
            SleepConditionVariableSRW(&openCond, &openLock, OPEN_WAIT_MS, 0);
        ReleaseSRWLockExclusive(&openLock);
    }
    auto table = reinterpret_cast<FileStat **>(openTableBuf.Base());
    int i = 0;
    for (; i < openCount && !IsAborting(); i++) {
        if (table[i]->attributes == 0)
            continue; // a stream is read with its file
        if (info.mode == MODE_MOVE)
            ReadMovedFile(i, pathLen);
        else
            ReadOne(i, pathLen);
    }
    for (; i < openCount && !isPreSearch; i++)
        unreachedEntries += table[i]->attributes != 0;
}

void TCopyEngine::CloseBatch(int count)
{
    if (isExec) {
        // A batch cut short by the end of the run may still have opens queued
        // or under way; the queued ones are dropped, and those under way must
        // finish, or their handles would land in records nobody closes.
        AcquireSRWLockExclusive(&openLock);
        if (IsAborting()) {
            while (openQueueCount) {
                openFree[openFreeCount++] = openQueue[openQueueHead];
                openQueueHead = (openQueueHead + 1) % openNodeCount;
                openQueueCount--;
            }
        }
        while (openFreeCount + openQueueCount < openNodeCount)
            SleepConditionVariableSRW(&openCond, &openLock, OPEN_WAIT_MS, 0);
        ReleaseSRWLockExclusive(&openLock);
    }
    auto table = reinterpret_cast<FileStat **>(openTableBuf.Base());
    int closing = count > 0 && count < openCount ? count : openCount;
    for (int i = 0; i < closing && isExec; i++) {
        FileStat *record = table[i];
        if (record->ovlHandle != INVALID_HANDLE_VALUE && record->ovlHandle != record->handle)
            CloseHandle(record->ovlHandle);
        if (record->handle != INVALID_HANDLE_VALUE)
            CloseHandle(record->handle);
        record->handle = record->ovlHandle = INVALID_HANDLE_VALUE;
    }
    if (count == 0)
        openCount = 0;
}

bool TCopyEngine::ReadOne(int index, int pathLen)
{
    FileStat *record = reinterpret_cast<FileStat **>(openTableBuf.Base())[index];
    RestorePath(srcPath, index, pathLen);
    if (record->handle != INVALID_HANDLE_VALUE) {
        LARGE_INTEGER size;
        record->writeTime = FileTimeOf(record->handle);
        if (GetFileSizeEx(record->handle, &size))
            record->size = size.QuadPart;
    }
    bool ext = aclEnabled || streamsEnabled;
    uint32_t kind = !ext ? REQ_FILE : record->attributes ? REQ_FILE_EXT : REQ_STREAM;
    bool isStream = kind == REQ_STREAM;
    bool isLink = CopiedAsLink(record);
    if (IsRefusal(record->openError)) {
        // Nothing is written in its place, not even with FLAG_CREATE_ON_READ_ERR:
        // an empty file there would pass for a copy.
        CountError(isStream, record->size, false);
        ReportError(record->openError == REFUSED_LINK ? L"OpenFile(link not followed)"
                                                      : L"OpenFile(not a regular file)",
                    srcPath + srcPrefixLen, REPORT_NO_SYSERR);
        record->size = 0;
        return false;
    }
    if (keepsLinks && !isStream &&
        RegisterLink(srcPath, record->handle, record->digest) == LINK_FURTHER) {
        record->size = 0;
        return PostRequest(REQ_HARDLINK, nullptr, record);
    }
    uint64_t seqBefore = nextReqSeq; // only this thread posts requests
    bool sent = false;

    if ((record->size == 0 && !isLink && !record->openError) || !isExec) {
        sent = PostRequest(kind, nullptr, record);
        if (!isExec && !isLink) {
            counters->readBytes += record->size;
            if (info.verifyFlags & VERIFY_ON) {
                counters->verifyBytes += record->size;
                counters->verifyFiles++;
            }
        }
        if (!(kind == REQ_FILE_EXT && isExec))
            return sent;
    } else if (record->handle == INVALID_HANDLE_VALUE) {
        int64_t size = record->size;
        record->size = 0;
        int answer = ANSWER_CONTINUE;
        SetLastError(record->openError);
        if (!isStream) {
            CountError(false, size, false);
            answer = ReportError(L"OpenFile", srcPath + srcPrefixLen, 0);
        } else if (info.flags & FLAG_REPORT_STREAM_ERR) {
            answer = ReportError(L"OpenFile(st)", srcPath + srcPrefixLen, 0);
        }
        sent = SendEmptyOnReadError(record, kind, answer);
        if (kind == REQ_FILE_EXT && sent)
            PostRequest(REQ_EXT_END, nullptr, nullptr);
        return false;
    } else if (isLink) {
        sent = ReadLinkData(kind, record);
    } else {
        sent = ReadFileBody(kind, record);
    }
    if (kind != REQ_FILE_EXT)
        return sent;
    // The streams, security data and extended attributes follow the data; a
    // file whose extended data did not all go counts as not read whole, so a
    // moved source keeps what its copy lacks.
    bool extSent = sent && SendFileExt(index, pathLen, record);
    if (nextReqSeq != seqBefore)
        PostRequest(REQ_EXT_END, nullptr, nullptr);
    return sent && extSent && !record->extIncomplete;
}

bool TCopyEngine::ReadLinkData(uint32_t kind, FileStat *record)
{
    // A link is copied as itself: its reparse data takes the place of data in
    // its first request.
    Request *req =
        GetReqBuf(RequestHeaderBytes(record), MAX_REPARSE_SIZE, record->fileSeq, 0, nullptr);
    if (!req)
        return false;
    uint32_t size = extCalls->GetReparse(record->handle, req->data, req->areaSize);
    if (!size) {
        DWORD error = GetLastError();
        PutBackReqBuf(req);
        SetLastError(error);
        FailRead(record, kind, kind == REQ_STREAM, false, false);
        return false;
    }
    req->dataLen = size;
    return PostRequest(kind, req, record);
}

bool TCopyEngine::SendEmptyOnReadError(FileStat *record, uint32_t kind, int answer)
{
    if (answer == 0 || !(info.flags & FLAG_CREATE_ON_READ_ERR))
        return false;
    record->size = 0;
    return PostRequest(kind, nullptr, record);
}

void TCopyEngine::FailRead(FileStat *record, uint32_t kind, bool isStream, bool chunkSent,
                           bool modified)
{
    int answer = ANSWER_CONTINUE;
    uint32_t weight = modified ? REPORT_MODIFIED | REPORT_NO_SYSERR : 0;
    if (!isStream)
        answer = ReportError(L"ReadFile", srcPath + srcPrefixLen, weight);
    else if (info.flags & FLAG_REPORT_STREAM_ERR)
        answer = ReportError(L"ReadFile(st)", srcPath + srcPrefixLen, weight);
    CountError(isStream, record->size, false);
    if (chunkSent)
        PostRequest(REQ_DATA_ABORT, nullptr, nullptr);
    else
        SendEmptyOnReadError(record, kind, answer);
    record->size = 0;
}

bool TCopyEngine::ReadFileBody(uint32_t kind, FileStat *record)
{
    HANDLE data = record->ovlHandle != INVALID_HANDLE_VALUE ? record->ovlHandle : record->handle;
    const int64_t size = record->size;
    const bool isStream = kind == REQ_STREAM;
    const uint32_t firstHeader = RequestHeaderBytes(record);
    // The backup reads of extended data have moved a synchronous handle's file
    // pointer; otherwise it follows the chunks from offset 0.
    const IoAccess access = data == record->ovlHandle        ? IO_OVERLAPPED
                            : (aclEnabled || streamsEnabled) ? IO_AT_OFFSET
                                                             : IO_SEQUENTIAL;
    uint64_t requested = 0; // sum of the issued chunks' requested sizes
    int64_t received = 0;
    bool chunkSent = false;
    bool modified = false;
    bool failed = false;
    bool gaveUp = false; // the writer gave the file up, or the run ends
    // Chunks are sent in file order as they complete; from the first one that
    // was not sent on, every allocation is given back when the file fails.
    Request *firstUnsent = nullptr;

    // Takes the oldest read in flight, checks it and sends it in file order.
    auto collectOldest = [&]() -> bool {
        OvlNode *node = readPool.Oldest();
        bool wasPending = node->pending;
        bool done = WaitOvl(node, data);
        DWORD bytes = node->transferred;
        DWORD asked = node->requested;
        bool lastChunk = NodeOffset(node) + asked >= uint64_t(size);
        Request *req = node->req;
        readPool.Retire(node);
        if (!done) {
            if (IsAborting()) {
                gaveUp = true;
            } else {
                // Nothing where data was announced: the file became shorter.
                DWORD error = GetLastError();
                modified = bytes == 0 && (!wasPending || error == ERROR_HANDLE_EOF);
                failed = true;
            }
            firstUnsent = req;
            return false;
        }
        counters->readBytes += bytes;
        received += bytes;
        req->dataLen = bytes;
        bool good = received <= size && (lastChunk || bytes == asked);
        if (good && lastChunk)
            good = received == size &&
                   (!record->writeShared || FileTimeOf(record->handle) == record->writeTime);
        if (!good) {
            modified = true;
            failed = true;
            firstUnsent = req;
            return false;
        }
        uint32_t chunkKind = chunkSent ? uint32_t(REQ_DATA) : kind;
        if (!PostRequest(chunkKind, req, chunkSent ? nullptr : record)) {
            gaveUp = true; // the run ends; the ring is not used again
            return false;
        }
        chunkSent = true;
        if (!lastChunk) {
            // On two drives the copies of earlier files keep arriving meanwhile.
            if (!isSameDrive)
                ProcessMoveList(false);
            ThrottleWait();
        }
        return true;
    };
    auto collect = [&](bool all) { return readPool.CollectInFlight(all, collectOldest); };

    while (requested < uint64_t(size) && !failed && !gaveUp) {
        if (!readPool.HasFree() && !collect(false))
            break;
        uint64_t freeAfter = 0;
        uint32_t header = chunkSent || readPool.InFlight() ? REQUEST_HEADER_SIZE : firstHeader;
        Request *req =
            GetReqBuf(header, uint64_t(size) - requested, record->fileSeq, size, &freeAfter);
        if (!req) {
            gaveUp = true;
            if (readPool.Oldest())
                firstUnsent = readPool.Oldest()->req;
            break;
        }
        OvlNode *node = readPool.Issue(requested, req, access);
        if (!ReadFileWithReduce(data, req->data, req->areaSize, node)) {
            DWORD error = GetLastError();
            readPool.Retire(node);
            bool unbuffered = !(info.flags & FLAG_READ_OSBUF);
            if (error == ERROR_INVALID_PARAMETER && unbuffered &&
                RaiseSectorSizeAfterInvalidParameter()) {
                PutBackReqBuf(req); // allocated again with the new alignment
                continue;
            }
            if (error == ERROR_HANDLE_EOF)
                modified = true; // the file ended before the size it announced
            failed = true;
            firstUnsent = readPool.Oldest() ? readPool.Oldest()->req : req;
            SetLastError(error);
            break;
        }
        requested += node->requested;
        ThrottleWait();
        bool lastChunk = requested >= uint64_t(size);
        bool handOver = isSameDrive && !lastChunk && freeAfter < req->areaSize + HANDOVER_MARGIN;
        if (handOver)
            req->flushMark = 1;
        bool all = lastChunk || handOver || bufNearFull || !node->pending || WaitLevel() != 0;
        if ((all || !readPool.HasFree()) && !collect(all))
            break;
        if (handOver && !ChangeToWriteMode())
            gaveUp = true;
    }
    if (failed || gaveUp) {
        DWORD error = GetLastError();
        if (!readPool.AllFree())
            CancelOvl(data, readPool); // no read may still fill a given-back area
        if (firstUnsent)
            PutBackReqBuf(firstUnsent);
        SetLastError(error);
    }
    if (failed && !IsAborting())
        FailRead(record, kind, isStream, chunkSent, modified);
    return !failed && !gaveUp && !IsAborting();
}
