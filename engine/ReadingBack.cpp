// Reading written files back for verification: the writer queues every file
// it finished (or, where reading beside the writing pays, every large file as
// it begins writing it) in the read-back list, and the read-back thread reads
// the copies back from the destination into chunks for the destination-digest
// thread. The writer goes on with the next files meanwhile, except where the
// destination drive seeks: there it hands the thread batches and waits.
#include <cstring>

#include "engine/CopyEngine.h"
#include "engine/VerifyRecord.h"

namespace {

constexpr uint64_t KB = 1024;
constexpr uint64_t MB = 1024 * KB;
constexpr DWORD READ_BACK_WAIT_MS = 1000;
// A read-back open that meets a sharing violation is tried this often in all.
constexpr int READ_BACK_OPEN_TRIES = 6;
// A read-back that catches up with the writer waits until the writer is this
// far ahead again (or a quarter of the file, for a smaller one). Under Wine
// every wake-up costs a round trip to the wineserver, and reading the pages
// the writer has just put into the host's cache slows the writer down: in
// five interleaved runs a 2 GiB copy was verified in 2.1 s (median) with a
// 32 MB lead and in 1.4 s with 128 MB; the copy alone took 1.1 s.
constexpr uint64_t READ_BACK_LEAD = 128 * MB;

} // namespace

DWORD WINAPI TCopyEngine::ReadBackThreadMain(void *engine)
{
    static_cast<TCopyEngine *>(engine)->ReadBackThread();
    return 0;
}

bool TCopyEngine::ReadsBackBeside() const
{
    // Reading back beside the writing makes the destination read while it is
    // written. A drive that seeks would lose more by that than the overlap
    // gives, so there the files are read back in batches while the writer
    // waits, as on one drive, where reading and writing take turns anyway.
    // Where the host caches the data, the copy is read from its memory.
    return !isSameDrive && ((dstFsInfo & FS_SSD) || hostCaches);
}

void TCopyEngine::ReadBackThread()
{
    SetThrottleRecord(&readBackThrottle, dstFsInfo);
    TWaitCond &cond = fileDigestList.Cond();
    cond.Lock();
    while (!IsAborting()) {
        auto *record = static_cast<VerifyRecord *>(fileDigestList.Head());
        bool mayRead = readBackOpen || ReadsBackBeside();
        if (!record || !mayRead) {
            if (!record && readBackEnd)
                break;
            cond.Wait(READ_BACK_WAIT_MS);
            continue;
        }
        // The writer only appends behind it, so the record stays put while it
        // is read back without the lock.
        cond.Unlock();
        bool judged = ReadBackRecord(record);
        cond.Lock();
        // A stop leaves a record whose last item never went in the list: the
        // end of the run counts it among the files not verified.
        if (judged) {
            fileDigestList.PopHead();
            cond.Notify();
        }
        if (IsAborting())
            break;
    }
    cond.Unlock();
}

bool TCopyEngine::ReadBackRecord(const VerifyRecord *record)
{
    if (!readBackPool.AllFree()) {
        ReportError(L"Not clear wOvl in MakeDigestAsync", nullptr, REPORT_STOP | REPORT_NO_SYSERR);
        return false;
    }
    ThrottleWait();
    switch (RecordStatus(record)) {
    case VERIFY_WRITE_FAILED:
    case VERIFY_READ_BACK_FAILED: // reported by the writer
        return FailReadBack(record, INVALID_HANDLE_VALUE);
    case VERIFY_READ_BACK:
        return PublishReadData(record);
    default:
        if (record->size == 0) {
            DigestItem *item = AllocDigestItem(record, 0);
            if (item)
                PublishDigestItem(item, ITEM_LAST_CHUNK);
            return item != nullptr;
        }
        return MakeDigestAsync(record);
    }
}

bool TCopyEngine::PublishReadData(const VerifyRecord *record)
{
    DigestItem *item = AllocDigestItem(record, record->dataLen);
    if (!item)
        return false;
    memcpy(item->data, record->data, record->dataLen);
    item->dataLen = record->dataLen;
    counters->verifyBytes += record->dataLen;
    PublishDigestItem(item, ITEM_LAST_CHUNK);
    return true;
}

uint32_t TCopyEngine::RecordStatus(const VerifyRecord *record)
{
    TWaitCond &cond = fileDigestList.Cond();
    cond.Lock();
    uint32_t status = record->status;
    cond.Unlock();
    return status;
}

void TCopyEngine::CallReadBackHook(const wchar_t *path, bool whole)
{
    if (!readBackHook)
        return;
    AcquireSRWLockExclusive(&readBackHookLock);
    readBackHook(readBackContext, path, whole);
    ReleaseSRWLockExclusive(&readBackHookLock);
}

// ---- the writer's side of the list

uint32_t TCopyEngine::QueuedRecords()
{
    TWaitCond &cond = fileDigestList.Cond();
    cond.Lock();
    uint32_t count = fileDigestList.Count();
    cond.Unlock();
    return count;
}

VerifyRecord *TCopyEngine::QueueVerifyRecord(const FileStat *stat, uint32_t status,
                                             const BYTE *data, uint32_t dataLen)
{
    BYTE digest[MAX_DIGEST_LEN];
    memcpy(digest, stat->digest, MAX_DIGEST_LEN);
    TakeSourceDigest(stat->fileSeq, digest);
    TWaitCond &cond = fileDigestList.Cond();
    for (int attempt = 0; attempt < 2; attempt++) {
        cond.Lock();
        VerifyRecord *record =
            AppendVerifyRecord(fileDigestList, *stat, status, digest, dstPath, data, dataLen);
        uint32_t queued = fileDigestList.Count();
        if (record)
            cond.Notify();
        cond.Unlock();
        if (record)
            return record;
        if (queued == 0 || attempt == 1)
            break;
        // A record that does not fit the room left waits until the queued
        // files are read back.
        VerifyPending(1);
    }
    ReportError(L"Can't alloc memory(digestList)", nullptr, REPORT_STOP);
    return nullptr;
}

bool TCopyEngine::AddVerifyRecord(const FileStat *stat, uint32_t status)
{
    if (growingRecord)
        return FinishGrowingRecord(stat, status);
    if (!QueueVerifyRecord(stat, status, nullptr, 0))
        return false;
    return ReadBackRoomOrBatch();
}

bool TCopyEngine::ReadBackRoomOrBatch()
{
    TWaitCond &cond = fileDigestList.Cond();
    cond.Lock();
    bool low = fileDigestList.IsLow();
    cond.Unlock();
    if (low)
        return VerifyPending(1);
    if (SerialVerifyWanted())
        return VerifyPending(0);
    return true;
}

bool TCopyEngine::VerifyJobCopy(const WriteJob &job, uint32_t status)
{
    // The record keeps the copy's place among the files queued before it, so
    // that the log keeps the order in which the files were written.
    const bool read = status == VERIFY_WRITTEN && job.stat->size != 0;
    if (read && job.state->readBackFailure.Failed()) {
        ReportJobFailure(job.state->readBackFailure);
        status = VERIFY_READ_BACK_FAILED;
    } else if (read) {
        status = VERIFY_READ_BACK;
    }
    const uint32_t bytes = status == VERIFY_READ_BACK ? uint32_t(job.stat->size) : 0;
    if (!QueueVerifyRecord(job.stat, status, job.data, bytes))
        return false;
    return ReadBackRoomOrBatch() && status != VERIFY_READ_BACK_FAILED;
}

bool TCopyEngine::ReadsBackWhileWriting(const WriteParams &params, const Request *first) const
{
    // A file of several requests is read back behind its writes. Network
    // and WebDAV copies are read back once they are closed: their clients
    // cache and reopen in their own ways.
    return DigestThreadsRun() && isExec && ReadsBackBeside() && !params.isStream &&
           !params.isLink && !params.isHardLink && uint64_t(params.size) > first->dataLen &&
           !(dstFsInfo & (FS_NET | FS_WEBDAV)) && !IsAborting();
}

void TCopyEngine::BeginGrowingRecord(const FileStat *stat)
{
    growingRecord = QueueVerifyRecord(stat, VERIFY_WRITING, nullptr, 0);
}

void TCopyEngine::GrowReadable(uint64_t end)
{
    if (!growingRecord)
        return;
    TWaitCond &cond = fileDigestList.Cond();
    cond.Lock();
    growingRecord->readable = end;
    if (end >= readBackAwaited)
        cond.Notify();
    cond.Unlock();
}

bool TCopyEngine::FinishGrowingRecord(const FileStat *stat, uint32_t status)
{
    // The source's digest is complete now that all of its data has passed;
    // only the last chunk's item, made after this, carries it to the compare.
    BYTE digest[MAX_DIGEST_LEN];
    TWaitCond &cond = fileDigestList.Cond();
    cond.Lock();
    memcpy(digest, growingRecord->srcDigest, MAX_DIGEST_LEN);
    cond.Unlock();
    TakeSourceDigest(stat->fileSeq, digest);
    cond.Lock();
    memcpy(growingRecord->srcDigest, digest, MAX_DIGEST_LEN);
    growingRecord->readable = uint64_t(growingRecord->size);
    growingRecord->status = status;
    cond.Notify();
    cond.Unlock();
    growingRecord = nullptr;
    return ReadBackRoomOrBatch();
}

bool TCopyEngine::WaitReadable(const VerifyRecord *record, uint64_t end, bool *writing)
{
    // The read of the file's last byte waits until the writer is done with
    // the file: only then are its length and contents final.
    TWaitCond &cond = fileDigestList.Cond();
    cond.Lock();
    const bool last = end >= uint64_t(record->size);
    const uint64_t quarter = uint64_t(record->size) / 4;
    const uint64_t lead = quarter < READ_BACK_LEAD ? quarter : READ_BACK_LEAD;
    uint64_t wanted = end;
    for (;;) {
        *writing = record->status == VERIFY_WRITING;
        if (!*writing || IsAborting() || (!last && record->readable >= wanted))
            break;
        wanted = end + lead;
        readBackAwaited = wanted;
        cond.Wait(READ_BACK_WAIT_MS);
    }
    readBackAwaited = 0;
    bool failed = record->status == VERIFY_WRITE_FAILED;
    cond.Unlock();
    return !failed && !IsAborting();
}

bool TCopyEngine::VerifyPending(int mode)
{
    // Beside the writing the thread reads on its own.
    if (mode == 0 && (ReadsBackBeside() || QueuedRecords() == 0))
        return true;
    TWaitCond &cond = fileDigestList.Cond();
    cond.Lock();
    readBackOpen = true;
    cond.Notify();
    while (fileDigestList.Count() != 0 && !IsAborting())
        cond.Wait(READ_BACK_WAIT_MS);
    readBackOpen = false;
    if (mode == 2)
        readBackEnd = true;
    cond.Notify();
    cond.Unlock();
    mainCond.Lock();
    verifyState = mode == 2 ? 2 : 0;
    WakeAll();
    mainCond.Unlock();
    if (mode == 2) {
        if (DigestItem *end = AllocDigestItem(nullptr, 0))
            PublishDigestItem(end, ITEM_END);
    }
    bool compared = mode == 0 || WaitDigestQueueEmpty();
    return compared && !IsAborting();
}

void TCopyEngine::EndReadBack()
{
    TWaitCond &cond = fileDigestList.Cond();
    cond.Lock();
    readBackOpen = readBackEnd = true;
    cond.Notify();
    cond.Unlock();
}

// ---- one copy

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

void TCopyEngine::ReadBackJobFile(WriteJob &job, HANDLE written)
{
    const int64_t size = job.stat->size;
    if (size == 0 || IsAborting())
        return;
    CallReadBackHook(job.path, true);
    ThrottleWait();
    OwnedHandle opened;
    HANDLE file = written;
    if (file) {
        LARGE_INTEGER start{};
        if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN))
            return FailJob(job.state->readBackFailure, L"SetFilePointer(digest)", 0,
                           GetLastError());
    } else {
        // As MakeDigestAsync reads a copy, in one read of whole sectors.
        opened.Reset(OpenWithRetry(job.path, GENERIC_READ, SHARE_ALL, ReadBackFlags(false),
                                   READ_BACK_OPEN_TRIES));
        if (!opened.Valid())
            return FailJob(job.state->readBackFailure, L"OpenFile(digest)", 0, GetLastError());
        file = opened.Get();
        if ((dstFsInfo & FS_NET) && !(info.flags & FLAG_READ_OSBUF))
            DisableLocalBuffering(file);
    }
    LARGE_INTEGER actual;
    if (!GetFileSizeEx(file, &actual) || actual.QuadPart != size)
        return FailJob(job.state->readBackFailure, L"Size is changed", REPORT_NO_SYSERR, 0);
    DWORD length = DWORD(RoundUpTo(uint64_t(size), uint64_t(dstSectorSize)));
    DWORD bytes = 0;
    if (!readFileFn(file, job.data, length, &bytes, nullptr))
        return FailJob(job.state->readBackFailure, L"ReadFile(digest)", 0, GetLastError());
    if (bytes < DWORD(size)) // the copy is shorter than it was
        return FailJob(job.state->readBackFailure, L"ReadFile(digest2)", 0, ERROR_HANDLE_EOF);
}

bool TCopyEngine::CheckCopySize(HANDLE file, const VerifyRecord *record)
{
    LARGE_INTEGER size;
    if (GetFileSizeEx(file, &size) && size.QuadPart == record->size)
        return true;
    ReportError(L"Size is changed", record->path + dstPrefixLen, REPORT_NO_SYSERR);
    return false;
}

bool TCopyEngine::MakeDigestAsync(const VerifyRecord *record)
{
    bool growing = RecordStatus(record) == VERIFY_WRITING;
    if (!growing)
        CallReadBackHook(record->path, true);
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
    if (!growing && !CheckCopySize(file.Get(), record))
        return FailReadBack(record, file.Get());
    if (!ReadBackChunks(file.Get(), record, overlapped, growing))
        return FailReadBack(record, file.Get());
    return true;
}

bool TCopyEngine::ReadBackChunks(HANDLE file, const VerifyRecord *record, bool overlapped,
                                 bool writing)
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
    // A copy read back while it is written meets the test seam before its
    // first read and again once the writer is done with it.
    bool hookedPart = !writing, hookedWhole = !writing;
    readBackHead = readBackCount = 0;
    const uint32_t slots = readBackPool.Size();

    // Takes the oldest read and publishes its item.
    auto collectOldest = [&]() -> bool {
        OvlNode *node = readBackPool.Oldest();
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
        readBackPool.Retire(node);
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
    auto collect = [&](bool all) { return readBackPool.CollectInFlight(all, collectOldest); };

    while (issued < size) {
        if (!readBackPool.HasFree() && !collect(false))
            return false;
        uint64_t want = size - issued < chunk ? size - issued : chunk;
        DWORD length = DWORD(RoundUpTo(want, sector)); // unbuffered reads take whole sectors
        if (writing) {
            // What was read is handed on before waiting for the writer.
            if (!collect(true) || !WaitReadable(record, issued + length, &writing))
                return false;
            if (!writing) {
                if (!hookedWhole)
                    CallReadBackHook(record->path, true);
                hookedPart = hookedWhole = true;
                if (!CheckCopySize(file, record))
                    return false;
            }
        }
        if (!hookedPart) {
            CallReadBackHook(record->path, false);
            hookedPart = true;
        }
        DigestItem *item = AllocDigestItem(record, length);
        if (!item)
            return false;
        OvlNode *node =
            readBackPool.Issue(issued, nullptr, overlapped ? IO_OVERLAPPED : IO_SEQUENTIAL);
        readBackItems[(readBackHead + readBackCount) % slots] = item;
        readBackCount++;
        if (!ReadFileWithReduce(file, item->data, length, node)) {
            if (!IsAborting())
                ReportError(L"ReadFile(digest)", display, 0);
            return false;
        }
        issued += node->requested;
        bool all = issued >= size || !node->pending;
        if ((all || !readBackPool.HasFree()) && !collect(all))
            return false;
    }
    return received == size;
}

bool TCopyEngine::FailReadBack(const VerifyRecord *record, HANDLE file)
{
    // Reads still in flight fill their items until they are cancelled; only
    // then may the consumer skip and free them.
    if (file != INVALID_HANDLE_VALUE && !readBackPool.AllFree())
        CancelOvl(file, readBackPool);
    while (readBackCount) {
        PublishDigestItem(readBackItems[readBackHead], ITEM_READ_FAILED);
        readBackHead = (readBackHead + 1) % readBackPool.Size();
        readBackCount--;
    }
    if (IsAborting())
        return false;
    // A copy the writer gave up, while it was read back or before, is no
    // copy; which it is, the writer says once it is done with the file.
    bool writing = true;
    bool copyFailed = !WaitReadable(record, uint64_t(record->size), &writing);
    if (IsAborting())
        return false;
    DigestItem *last = AllocDigestItem(record, 0);
    if (last)
        PublishDigestItem(last, copyFailed ? ITEM_COPY_FAILED : ITEM_VERIFY_FAILED);
    return last != nullptr;
}
