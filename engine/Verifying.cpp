// Verification threads of the copy engine: the source digest taken from the
// read buffers on their way to the writer, the batches of written files that
// the writer reads back from the destination, and the destination-digest
// thread that digests those chunks, compares and deals with bad copies.
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "engine/CopyEngine.h"
#include "engine/ForceOps.h"
#include "engine/VerifyRecord.h"

namespace {

constexpr uint64_t KB = 1024;
constexpr uint64_t MB = 1024 * KB;
constexpr DWORD DIGEST_WAIT_MS = 1000;
constexpr uint64_t DIGEST_LIST_COMMIT = 1 * MB;
constexpr uint64_t ITEM_QUEUE_COMMIT = 256 * KB;
constexpr uint64_t ITEM_QUEUE_UNIT = 256 * KB;
// A read-back open that meets a sharing violation is tried this often in all.
constexpr int READ_BACK_OPEN_TRIES = 6;
// Source digests that finish on a chunk without a file record wait here for
// the writer; more files than this in flight between the two threads make the
// source-digest thread wait.
constexpr uint32_t FINISHED_DIGEST_SLOTS = 4096;

} // namespace

bool TCopyEngine::AllocVerifyBuffers()
{
    if (!(info.verifyFlags & VERIFY_ON))
        return true;
    DigestKind kind = DigestKindOf(info.verifyFlags);
    if (!srcDigest.Init(kind) || !dstDigest.Init(kind)) {
        ReportError(L"Can't intialize hash", nullptr, REPORT_STOP);
        return false;
    }
    srcDigestBuf.SetExcludeFromDump(true);
    dstDigestBuf.SetExcludeFromDump(true);
    if (!DigestThreadsRun())
        return true;
    uint32_t nodes = info.maxOvlNum ? info.maxOvlNum : 1;
    uint64_t listLimit = info.maxDigestListSize;
    // Room for every read in flight plus one, each with its sector slack and path.
    uint64_t itemLimit =
        RoundUpTo(uint64_t(nodes + 1) * (maxReadSize + ITEM_QUEUE_UNIT), ITEM_QUEUE_UNIT);
    finishedDigests =
        static_cast<FinishedDigest *>(calloc(FINISHED_DIGEST_SLOTS, sizeof(FinishedDigest)));
    readBackItems = static_cast<DigestItem **>(calloc(nodes, sizeof(DigestItem *)));
    if (!finishedDigests || !readBackItems || !fileDigestList.Init(DIGEST_LIST_COMMIT, listLimit) ||
        !wDigestList.Init(ITEM_QUEUE_COMMIT, itemLimit)) {
        ReportError(L"Can't alloc memory(digest)", nullptr, REPORT_STOP);
        return false;
    }
    finishedHead = finishedCount = 0;
    readBackHead = readBackCount = 0;
    digestFileSeq = 0;
    digestRemaining = 0;
    digestActive = false;
    wDigestList.Cond().Activate();
    return true;
}

void TCopyEngine::ReleaseVerifyBuffers()
{
    srcDigestBuf.Release();
    dstDigestBuf.Release();
    fileDigestList.Release();
    wDigestList.Release();
    free(finishedDigests);
    finishedDigests = nullptr;
    free(readBackItems);
    readBackItems = nullptr;
}

DWORD WINAPI TCopyEngine::SourceDigestThreadMain(void *engine)
{
    static_cast<TCopyEngine *>(engine)->SourceDigestThread();
    return 0;
}

DWORD WINAPI TCopyEngine::DestDigestThreadMain(void *engine)
{
    static_cast<TCopyEngine *>(engine)->DestDigestThread();
    return 0;
}

bool TCopyEngine::StartDigestThreads()
{
    srcDigestThread.Reset(CreateThread(nullptr, 0, SourceDigestThreadMain, this, 0, nullptr));
    if (!srcDigestThread.Valid())
        return false;
    dstDigestThread.Reset(CreateThread(nullptr, 0, DestDigestThreadMain, this, 0, nullptr));
    return dstDigestThread.Valid();
}

bool TCopyEngine::JoinDigestThreads()
{
    if (!JoinThread(srcDigestThread, "rd"))
        return false;
    // A writer that ended without its final batch sent no end marker; nothing
    // else will reach the queue now, so it is sent on the writer's behalf.
    bool writerDone = !writer.Valid() || WaitForSingleObject(writer.Get(), 0) == WAIT_OBJECT_0;
    bool consumerRuns =
        dstDigestThread.Valid() && WaitForSingleObject(dstDigestThread.Get(), 0) == WAIT_TIMEOUT;
    if (writerDone && consumerRuns && !IsAborting()) {
        if (DigestItem *end = AllocDigestItem(nullptr, 0))
            PublishDigestItem(end, ITEM_END);
    }
    // The destination-digest thread waits on its own condition; it sees the
    // end marker or the abort within one of its timed waits.
    return JoinThread(dstDigestThread, "wd");
}

// ---- source digest

void TCopyEngine::SourceDigestThread()
{
    mainCond.Lock();
    while (!IsAborting()) {
        if (digestList.Empty()) {
            WaitMain(DIGEST_WAIT_MS);
            continue;
        }
        // The request stays on the list while it is digested, so the reader
        // never allocates over its area and hand-overs wait for it.
        Request *req = digestList.First();
        mainCond.Unlock();
        bool digested = DigestInFlight(req);
        mainCond.Lock();
        if (!digested)
            break;
        digestList.PopFront();
        if (isSameDrive)
            pendingList.PushBack(req);
        else
            writeList.PushBack(req);
        WakeAll();
        if (req->kind == REQ_END_OF_RUN)
            break;
    }
    mainCond.Unlock();
}

bool TCopyEngine::DigestInFlight(Request *req)
{
    FileStat *stat = nullptr;
    if (req->kind == REQ_FILE || req->kind == REQ_FILE_EXT) {
        stat = &req->stat;
        digestActive = stat->size > 0 && !CopiedAsLink(stat);
        if (!digestActive)
            return true;
        if (stat->fileSeq != digestFileSeq) {
            digestFileSeq = stat->fileSeq;
            digestRemaining = stat->size;
            srcDigest.Reset();
        }
    } else if (req->kind != REQ_DATA) {
        // Stream data, extended data and aborts end the file's own data.
        digestActive = false;
        return true;
    } else if (!digestActive) {
        return true;
    }
    if (req->dataLen && !srcDigest.Update(req->data, req->dataLen)) {
        ReportError(L"Internal Error(digest)", nullptr, REPORT_STOP);
        return false;
    }
    digestRemaining -= req->dataLen;
    if (digestRemaining > 0)
        return true;
    digestActive = false;
    if (digestRemaining < 0) {
        ReportError(L"Internal Error(digest)", nullptr, REPORT_STOP | REPORT_NO_SYSERR);
        return false;
    }
    return FinishSourceDigest(stat);
}

bool TCopyEngine::FinishSourceDigest(FileStat *stat)
{
    // A file read in one chunk carries its digest in its own record, which the
    // writer copies; a longer file's record may already be written and freed.
    if (stat)
        return srcDigest.GetDigest(stat->digest);
    BYTE value[MAX_DIGEST_LEN] = {};
    srcDigest.GetDigest(value);
    mainCond.Lock();
    while (finishedCount == FINISHED_DIGEST_SLOTS && !IsAborting())
        WaitMain(DIGEST_WAIT_MS);
    if (!IsAborting()) {
        FinishedDigest &slot =
            finishedDigests[(finishedHead + finishedCount) % FINISHED_DIGEST_SLOTS];
        slot.fileSeq = digestFileSeq;
        memcpy(slot.digest, value, MAX_DIGEST_LEN);
        finishedCount++;
    }
    mainCond.Unlock();
    return !IsAborting();
}

void TCopyEngine::TakeSourceDigest(uint64_t fileSeq, BYTE *digest)
{
    mainCond.Lock();
    // Files are digested and written in the same order; older entries belong
    // to files the writer gave up.
    while (finishedCount && finishedDigests[finishedHead].fileSeq <= fileSeq) {
        const FinishedDigest &slot = finishedDigests[finishedHead];
        if (slot.fileSeq == fileSeq)
            memcpy(digest, slot.digest, MAX_DIGEST_LEN);
        finishedHead = (finishedHead + 1) % FINISHED_DIGEST_SLOTS;
        finishedCount--;
    }
    WakeAll();
    mainCond.Unlock();
}

// ---- writer side: queueing and reading back

bool TCopyEngine::SerialVerifyWanted() const
{
    // File-by-file verification exists so that moved sources can go early; a
    // plain copy keeps its batches.
    return info.mode == MODE_MOVE && (info.flags & FLAG_SERIAL_VERIFY_MOVE) &&
           fileDigestList.Count() != 0;
}

bool TCopyEngine::MoveVerifyDue() const
{
    return info.mode == MODE_MOVE && DigestThreadsRun() && writeWaitList.Empty() &&
           (verifyState == 1 || SerialVerifyWanted());
}

VerifyRecord *TCopyEngine::QueueVerifyRecord(const FileStat *stat, uint32_t status)
{
    BYTE digest[MAX_DIGEST_LEN];
    memcpy(digest, stat->digest, MAX_DIGEST_LEN);
    TakeSourceDigest(stat->fileSeq, digest);
    VerifyRecord *record = AppendVerifyRecord(fileDigestList, *stat, status, digest, dstPath);
    if (!record && fileDigestList.Count()) {
        // A record of a very long path may not fit the room left above the
        // low-space mark; the queued files are verified to make room.
        VerifyPending(1);
        record = AppendVerifyRecord(fileDigestList, *stat, status, digest, dstPath);
    }
    if (!record)
        ReportError(L"Can't alloc memory(digestList)", nullptr, REPORT_STOP);
    return record;
}

bool TCopyEngine::AddVerifyRecord(const FileStat *stat, uint32_t status)
{
    if (!QueueVerifyRecord(stat, status))
        return false;
    if (fileDigestList.IsLow())
        return VerifyPending(1);
    if (SerialVerifyWanted())
        return VerifyPending(0);
    return true;
}

bool TCopyEngine::VerifyJobCopy(const WriteJob &job, uint32_t status)
{
    // The files queued before it are verified first, so that the log keeps
    // the order in which the files were written.
    if (fileDigestList.Count() && !VerifyPending(0))
        return false;
    const VerifyRecord *record = QueueVerifyRecord(job.stat, status);
    if (!record)
        return false;
    bool verified;
    if (record->status != VERIFY_WRITTEN || record->size == 0) {
        verified = MakeDigestAsync(record); // nothing to read
    } else if (job.readBackFailure.text) {
        ReportJobFailure(job.readBackFailure);
        verified = FailReadBack(record, INVALID_HANDLE_VALUE);
    } else {
        DWORD bytes = DWORD(record->size);
        DigestItem *item = AllocDigestItem(record, bytes);
        verified = item != nullptr;
        if (item) {
            memcpy(item->data, job.data, bytes);
            item->dataLen = bytes;
            counters->verifyBytes += bytes;
            PublishDigestItem(item, ITEM_LAST_CHUNK);
        }
    }
    fileDigestList.PopHead();
    return verified && !IsAborting();
}

void TCopyEngine::ReadBackJobFile(WriteJob &job)
{
    const int64_t size = job.stat->size;
    if (size == 0 || IsAborting())
        return;
    if (readBackHook) {
        AcquireSRWLockExclusive(&readBackHookLock);
        readBackHook(readBackContext, job.path);
        ReleaseSRWLockExclusive(&readBackHookLock);
    }
    ThrottleWait();
    // As MakeDigestAsync reads a copy, in one read of whole sectors.
    OwnedHandle file(OpenWithRetry(job.path, GENERIC_READ, SHARE_ALL, ReadBackFlags(false),
                                   READ_BACK_OPEN_TRIES));
    if (!file.Valid())
        return FailJob(job.readBackFailure, L"OpenFile(digest)", 0, GetLastError());
    if ((dstFsInfo & FS_NET) && !(info.flags & FLAG_READ_OSBUF))
        DisableLocalBuffering(file.Get());
    LARGE_INTEGER actual;
    if (!GetFileSizeEx(file.Get(), &actual) || actual.QuadPart != size)
        return FailJob(job.readBackFailure, L"Size is changed", REPORT_NO_SYSERR, 0);
    DWORD length = DWORD(RoundUpTo(uint64_t(size), uint64_t(dstSectorSize)));
    DWORD bytes = 0;
    if (!readFileFn(file.Get(), job.data, length, &bytes, nullptr))
        return FailJob(job.readBackFailure, L"ReadFile(digest)", 0, GetLastError());
    if (bytes < DWORD(size)) // the copy is shorter than it was
        return FailJob(job.readBackFailure, L"ReadFile(digest2)", 0, ERROR_HANDLE_EOF);
}

DWORD TCopyEngine::ReadBackFlags(bool overlapped) const
{
    DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN;
    if (!(info.flags & FLAG_READ_OSBUF))
        flags |= FILE_FLAG_NO_BUFFERING;
    if (backupPriv)
        flags |= FILE_FLAG_BACKUP_SEMANTICS;
    if (overlapped)
        flags |= FILE_FLAG_OVERLAPPED;
    return flags;
}

bool TCopyEngine::VerifyPending(int mode)
{
    if (mode == 0 && fileDigestList.Count() == 0)
        return true;
    bool allRead = true;
    // A stop leaves the records not yet read back in the list, so that the
    // end of the run can say how many written files went unverified.
    while (void *record = fileDigestList.Head()) {
        if (IsAborting())
            break;
        if (!MakeDigestAsync(static_cast<const VerifyRecord *>(record)))
            allRead = false;
        fileDigestList.PopHead();
    }
    mainCond.Lock();
    verifyState = mode == 2 ? 2 : 0;
    WakeAll();
    mainCond.Unlock();
    if (mode == 2) {
        if (DigestItem *end = AllocDigestItem(nullptr, 0))
            PublishDigestItem(end, ITEM_END);
    }
    bool compared = mode == 0 || WaitDigestQueueEmpty();
    return allRead && compared && !IsAborting();
}

uint32_t TCopyEngine::UnjudgedFiles() const
{
    // The chunks of one file follow each other; a write that failed is no copy.
    uint32_t files = 0;
    uint64_t last = ITEM_NO_FILE;
    for (const void *at = wDigestList.Head(); at; at = wDigestList.Next(at)) {
        const auto *item = static_cast<const DigestItem *>(at);
        if (item->fileSeq == ITEM_NO_FILE || item->status == ITEM_COPY_FAILED)
            continue;
        files += item->fileSeq != last;
        last = item->fileSeq;
    }
    return files;
}

void TCopyEngine::NoteUnverifiedFiles()
{
    // Files read back whose comparison the stop forestalled count as well.
    if (!fileDigestList.Ready())
        return;
    AppendStopNote(
        L"Not verified: %llu written files, since the run stopped before they were read back",
        fileDigestList.Count() + UnjudgedFiles());
    fileDigestList.Clear();
}

bool TCopyEngine::WaitDigestQueueEmpty()
{
    TWaitCond &cond = wDigestList.Cond();
    cond.Lock();
    while (wDigestList.Count() != 0 && !IsAborting())
        cond.Wait(DIGEST_WAIT_MS);
    cond.Unlock();
    return !IsAborting();
}

bool TCopyEngine::MakeDigestAsync(const VerifyRecord *record)
{
    if (!writePool.AllFree()) {
        ReportError(L"Not clear wOvl in MakeDigestAsync", nullptr, REPORT_STOP | REPORT_NO_SYSERR);
        return false;
    }
    ThrottleWait();
    if (record->status == VERIFY_WRITE_FAILED)
        return FailReadBack(record, INVALID_HANDLE_VALUE);
    if (record->size == 0) {
        DigestItem *item = AllocDigestItem(record, 0);
        if (!item)
            return false;
        PublishDigestItem(item, ITEM_LAST_CHUNK);
        return true;
    }
    if (readBackHook)
        readBackHook(readBackContext, record->path);

    const wchar_t *display = record->path + dstPrefixLen;
    bool overlapped = ovlFlag && record->size >= OVERLAPPED_MIN_SIZE;
    // The digest thread may judge the last chunk and delete or rename a
    // mismatched copy before this handle is closed.
    OwnedHandle file(OpenWithRetry(record->path, GENERIC_READ, SHARE_ALL, ReadBackFlags(overlapped),
                                   READ_BACK_OPEN_TRIES));
    if (!file.Valid()) {
        ReportError(L"OpenFile(digest)", display, 0);
        return FailReadBack(record, INVALID_HANDLE_VALUE);
    }
    if ((dstFsInfo & FS_NET) && !(info.flags & FLAG_READ_OSBUF))
        DisableLocalBuffering(file.Get()); // a cache that stays on costs accuracy, not the digest
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart != record->size) {
        ReportError(L"Size is changed", display, REPORT_NO_SYSERR);
        return FailReadBack(record, file.Get());
    }
    if (!ReadBackChunks(file.Get(), record, overlapped))
        return FailReadBack(record, file.Get());
    return true;
}

bool TCopyEngine::ReadBackChunks(HANDLE file, const VerifyRecord *record, bool overlapped)
{
    const wchar_t *display = record->path + dstPrefixLen;
    const uint64_t sector = uint64_t(dstSectorSize);
    const uint64_t size = uint64_t(record->size);
    uint64_t chunk = overlapped ? IoLimitFor(record->size, maxDigestSize) : maxDigestSize;
    uint32_t level = WaitLevel();
    if (level != 0 && (info.flags & FLAG_AUTOSLOW_IO)) {
        uint64_t slow = level > 10 ? 256 * KB : 1 * MB;
        if (slow < chunk)
            chunk = slow;
    }
    uint64_t issued = 0;   // file offset of the next read
    uint64_t received = 0; // bytes read and published, in file order
    readBackHead = readBackCount = 0;
    const uint32_t slots = writePool.Size();

    // Takes the oldest read and publishes its item.
    auto collectOldest = [&]() -> bool {
        OvlNode *node = writePool.Oldest();
        bool done = WaitOvl(node, file);
        if (!done && node->pending)
            return false; // the run ends; FailReadBack cancels it before its item goes
        DigestItem *item = readBackItems[readBackHead];
        readBackHead = (readBackHead + 1) % slots;
        readBackCount--;
        uint64_t expected = size - NodeOffset(node);
        if (expected > node->requested)
            expected = node->requested;
        DWORD bytes = node->transferred;
        writePool.Retire(node);
        if (!done || bytes < expected) {
            if (done)
                SetLastError(ERROR_HANDLE_EOF); // the copy is shorter than it was
            if (!IsAborting())
                ReportError(L"ReadFile(digest2)", display, 0);
            PublishDigestItem(item, ITEM_READ_FAILED);
            return false;
        }
        item->dataLen = DWORD(expected);
        received += expected;
        counters->verifyBytes += int64_t(expected);
        PublishDigestItem(item, received >= size ? ITEM_LAST_CHUNK : ITEM_CHUNK);
        ThrottleWait();
        return true;
    };
    auto collect = [&](bool all) { return writePool.CollectInFlight(all, collectOldest); };

    while (issued < size) {
        if (!writePool.HasFree() && !collect(false))
            return false;
        uint64_t want = size - issued < chunk ? size - issued : chunk;
        DWORD length = DWORD(RoundUpTo(want, sector)); // unbuffered reads take whole sectors
        DigestItem *item = AllocDigestItem(record, length);
        if (!item)
            return false;
        OvlNode *node =
            writePool.Issue(issued, nullptr, overlapped ? IO_OVERLAPPED : IO_SEQUENTIAL);
        readBackItems[(readBackHead + readBackCount) % slots] = item;
        readBackCount++;
        if (!ReadFileWithReduce(file, item->data, length, node)) {
            if (!IsAborting())
                ReportError(L"ReadFile(digest)", display, 0);
            return false;
        }
        issued += node->requested;
        bool lastChunk = issued >= size;
        bool all = lastChunk || drainNow || !node->pending;
        if ((all || !writePool.HasFree()) && !collect(all))
            return false;
    }
    return received == size && !IsAborting();
}

bool TCopyEngine::FailReadBack(const VerifyRecord *record, HANDLE file)
{
    // Reads still in flight fill their items until they are cancelled; only
    // then may the consumer skip and free them.
    if (file != INVALID_HANDLE_VALUE && !writePool.AllFree())
        CancelOvl(file, writePool);
    while (readBackCount) {
        PublishDigestItem(readBackItems[readBackHead], ITEM_READ_FAILED);
        readBackHead = (readBackHead + 1) % writePool.Size();
        readBackCount--;
    }
    if (IsAborting())
        return false;
    DigestItem *last = AllocDigestItem(record, 0);
    if (last)
        PublishDigestItem(last, record->status == VERIFY_WRITE_FAILED ? ITEM_COPY_FAILED
                                                                      : ITEM_VERIFY_FAILED);
    return false;
}

DigestItem *TCopyEngine::AllocDigestItem(const VerifyRecord *record, uint32_t dataLen)
{
    // Committed whole on first use, so that no read-back waits for the system.
    // The ring's memory is kept: the writer's final request still lives in it.
    if (!wDigestList.FullyCommitted() && !wDigestList.CommitAll()) {
        ReportError(L"Can't alloc memory(digest)", nullptr, REPORT_STOP);
        return nullptr;
    }
    int pathLen = record ? record->pathLen : 1;
    uint64_t need = RoundUpTo(DigestItemPayloadSize(pathLen, dataLen, uint32_t(dstSectorSize)), 8);
    TWaitCond &cond = wDigestList.Cond();
    cond.Lock();
    while (wDigestList.FreeSpace() < need && !IsAborting())
        cond.Wait(DIGEST_WAIT_MS);
    DigestItem *item = nullptr;
    if (!IsAborting())
        item = AppendDigestItem(wDigestList, record, dataLen, uint32_t(dstSectorSize));
    cond.Unlock();
    if (!item && !IsAborting())
        ReportError(L"Can't alloc memory(wDigestList)", nullptr, REPORT_STOP);
    return item;
}

void TCopyEngine::PublishDigestItem(DigestItem *item, uint32_t status)
{
    TWaitCond &cond = wDigestList.Cond();
    cond.Lock();
    item->status = status;
    cond.Notify();
    cond.Unlock();
}

// ---- destination digest

void TCopyEngine::DestDigestThread()
{
    TWaitCond &cond = wDigestList.Cond();
    uint64_t lastSeq = ITEM_NO_FILE;
    cond.Lock();
    while (!IsAborting()) {
        auto *item = static_cast<DigestItem *>(wDigestList.Head());
        if (!item || item->status == ITEM_FILLING) {
            cond.Wait(DIGEST_WAIT_MS);
            continue;
        }
        bool end = item->status == ITEM_END;
        if (!end) {
            cond.Unlock();
            CheckDigestItem(item, &lastSeq);
            cond.Lock();
        }
        wDigestList.PopHead();
        cond.Notify();
        if (end)
            break;
    }
    cond.Unlock();
}

void TCopyEngine::CheckDigestItem(DigestItem *item, uint64_t *lastSeq)
{
    bool isChunk = item->status == ITEM_CHUNK || item->status == ITEM_LAST_CHUNK;
    if (isChunk && item->data) {
        if (item->fileSeq != *lastSeq)
            dstDigest.Reset();
        dstDigest.Update(item->data, item->dataLen);
        if (item->status == ITEM_LAST_CHUNK)
            dstDigest.GetDigest(dstDigestValue);
        *lastSeq = item->fileSeq;
    }
    if (item->status == ITEM_LAST_CHUNK) {
        int length = DigestLength(info.verifyFlags);
        if (!item->data) {
            if (useListBuf)
                EmptyDigest(DigestKindOf(info.verifyFlags), item->srcDigest);
        } else if (memcmp(item->srcDigest, dstDigestValue, size_t(length)) == 0) {
            if ((info.verifyFlags & VERIFY_INFO) && (dstFsInfo & FS_STREAM))
                WriteVerifyInfo(item->path, item->writeTime, item->size,
                                DigestKindOf(info.verifyFlags), dstDigestValue, backupPriv);
        } else {
            item->status = ITEM_VERIFY_FAILED;
            HandleVerifyError(item);
        }
    }
    // The next file starts a new digest even when it has the same sequence number.
    if (item->status != ITEM_CHUNK)
        *lastSeq = ITEM_NO_FILE;
    FinishDigestItem(item);
}

void TCopyEngine::FinishDigestItem(DigestItem *item)
{
    const wchar_t *display = item->path + dstPrefixLen;
    if (item->status == ITEM_LAST_CHUNK) {
        uint32_t mark = ::CopiedAsLink(item->attributes, info.flags) ? MARK_LINK
                        : (item->attributes || item->size)           ? MARK_FILE
                                                                     : MARK_HARDLINK;
        WriteFileLog(display, mark, int64_t(item->writeTime), item->size, item->srcDigest);
        if (info.mode == MODE_MOVE)
            SetMoveState(item->fileSeq, MOVE_TRANSFERRED); // its source may go now
        if (mark != MARK_LINK)
            counters->verifyFiles++;
        return;
    }
    bool failed = item->status == ITEM_COPY_FAILED || item->status == ITEM_VERIFY_FAILED;
    if (failed && info.mode == MODE_MOVE)
        SetMoveState(item->fileSeq, MOVE_FAILED); // the source is the only good copy
    if (item->status == ITEM_VERIFY_FAILED) {
        counters->errRFiles++;
        WriteFileLog(display, MARK_FILE | MARK_ERROR, int64_t(item->writeTime), item->size,
                     nullptr);
    }
}

void TCopyEngine::HandleVerifyError(DigestItem *item)
{
    wchar_t text[VERIFY_ERROR_TEXT_SIZE];
    FormatVerifyError(text, item->srcDigest, dstDigestValue, DigestLength(info.verifyFlags));
    struct Reporter {
        TCopyEngine *engine;
        uint32_t aclReset;
    } reporter{this, info.aclReset};
    VerifyErrorHooks hooks{};
    hooks.owner = &reporter;
    hooks.deleteCopy = [](void *owner, const wchar_t *path) {
        uint32_t options = static_cast<Reporter *>(owner)->aclReset | FORCE_CLEAR_READONLY;
        return TCopyEngine::ForceDeleteFile(path, options);
    };
    hooks.report = [](void *owner, const wchar_t *message, const wchar_t *displayPath,
                      DWORD errorCode) {
        SetLastError(errorCode);
        static_cast<Reporter *>(owner)->engine->ReportError(message, displayPath,
                                                            errorCode ? 0 : REPORT_NO_SYSERR);
    };
    ::HandleVerifyError(item->path, item->path + dstPrefixLen, info.verifyFlags, text, hooks);
}

// ---- listing runs

bool TCopyEngine::DigestSide(const wchar_t *path, const FileStat *stat, bool isSource, BYTE *value)
{
    DigestReadSetup setup;
    setup.flags = info.flags;
    setup.backupPriv = backupPriv;
    setup.isNetwork = ((isSource ? srcFsInfo : dstFsInfo) & FS_NET) != 0;
    setup.sectorSize = uint32_t(isSource ? srcSectorSize : dstSectorSize);
    setup.chunkSize = uint32_t(maxDigestSize);
    setup.owner = this;
    setup.open = [](void *owner, const wchar_t *file, DWORD access, DWORD share, DWORD flags) {
        return static_cast<TCopyEngine *>(owner)->OpenWithRetry(file, access, share, flags,
                                                                READ_BACK_OPEN_TRIES);
    };
    int64_t digested = 0;
    bool made =
        MakeDigest(path, stat->size, stat->attributes, setup, isSource ? srcDigest : dstDigest,
                   value, isSource ? srcDigestBuf : dstDigestBuf, &digested);
    if (isSource)
        counters->verifyBytes += digested;
    return made;
}

void TCopyEngine::CompareByDigest(const FileStat *srcStat, const FileStat *dstStat, int pathLen)
{
    int targetPos = dstBaseLen + pathLen - srcBaseLen;
    wcscpy(srcPath + pathLen, srcStat->name);
    wcscpy(targetPath + targetPos, dstStat->name);
    BYTE srcValue[MAX_DIGEST_LEN] = {};
    bool srcMade, dstMade;
    if (!isSameDrive) {
        // The destination drive reads on the writer's thread meanwhile.
        PostDstScan(2, uint64_t(uintptr_t(dstStat)));
        srcMade = DigestSide(srcPath, srcStat, true, srcValue);
        dstMade = WaitDstScan();
    } else {
        srcMade = DigestSide(srcPath, srcStat, true, srcValue);
        dstMade = srcMade && DigestSide(targetPath, dstStat, false, dstDigestValue);
    }
    int length = DigestLength(info.verifyFlags);
    bool equal = srcMade && dstMade && memcmp(srcValue, dstDigestValue, size_t(length)) == 0;
    if (equal) {
        counters->verifyFiles++;
        uint32_t mark = MARK_COMPARE;
        if (CopiedAsLink(srcStat))
            mark |= MARK_LINK;
        WriteFileLog(targetPath + dstPrefixLen, mark, int64_t(dstStat->writeTime), dstStat->size,
                     srcValue);
    } else if (!IsAborting()) {
        counters->errRFiles++;
        if (!srcMade) {
            ReportError(L"Can't get src digest", srcPath + srcPrefixLen, REPORT_NO_SYSERR);
        } else if (!dstMade) {
            ReportError(L"Can't get dst digest", targetPath + dstPrefixLen, REPORT_NO_SYSERR);
        } else {
            wchar_t text[VERIFY_ERROR_TEXT_SIZE];
            FormatVerifyError(text, srcValue, dstDigestValue, length);
            ReportError(text, targetPath + dstPrefixLen, REPORT_NO_SYSERR);
        }
    }
    srcPath[pathLen] = 0;
    targetPath[targetPos] = 0;
}
