// Verification threads of the copy engine: the source digest taken from the
// read buffers on their way to the writer, the chunks of the copies read back
// (ReadingBack.cpp), and the destination-digest thread that digests those
// chunks, compares and deals with bad copies.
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
// A listing's digest open that meets a sharing violation is tried this often in all.
constexpr int DIGEST_OPEN_TRIES = 6;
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
    if (!finishedDigests || !readBackItems || !readBackPool.Init(nodes) ||
        !fileDigestList.Init(DIGEST_LIST_COMMIT, listLimit) ||
        !wDigestList.Init(ITEM_QUEUE_COMMIT, itemLimit)) {
        ReportError(L"Can't alloc memory(digest)", nullptr, REPORT_STOP);
        return false;
    }
    finishedHead = finishedCount = 0;
    readBackHead = readBackCount = 0;
    digestFileSeq = 0;
    digestRemaining = 0;
    digestActive = false;
    readBackOpen = readBackEnd = false;
    readBackAwaited = 0;
    growingRecord = nullptr;
    wDigestList.Cond().Activate();
    fileDigestList.Cond().Activate();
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
    readBackPool.Release();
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
    if (!dstDigestThread.Valid())
        return false;
    readBackThread.Reset(CreateThread(nullptr, 0, ReadBackThreadMain, this, 0, nullptr));
    return readBackThread.Valid();
}

bool TCopyEngine::JoinDigestThreads()
{
    if (!JoinThread(srcDigestThread, "rd"))
        return false;
    // What the writer queued is read back before the end, unless the run stops.
    if (readBackThread.Valid()) {
        EndReadBack();
        if (!JoinThread(readBackThread, "rb"))
            return false;
    }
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

bool TCopyEngine::SerialVerifyWanted()
{
    // File-by-file verification exists so that moved sources can go early; a
    // plain copy keeps its batches. Beside the writing every file goes early.
    return info.mode == MODE_MOVE && (info.flags & FLAG_SERIAL_VERIFY_MOVE) && !ReadsBackBeside() &&
           QueuedRecords() != 0;
}

bool TCopyEngine::MoveVerifyDue()
{
    // Not while a file is being written: its record leaves the list only
    // once the writer is done with it.
    return info.mode == MODE_MOVE && DigestThreadsRun() && writeWaitList.Empty() &&
           !growingRecord && (verifyState == 1 || SerialVerifyWanted());
}

uint32_t TCopyEngine::UnjudgedFiles(uint64_t queuedSeq) const
{
    // The chunks of one file follow each other; a write that failed is no
    // copy, and the file whose record is still queued counts there.
    uint32_t files = 0;
    uint64_t last = ITEM_NO_FILE;
    for (const void *at = wDigestList.Head(); at; at = wDigestList.Next(at)) {
        const auto *item = static_cast<const DigestItem *>(at);
        if (item->fileSeq == ITEM_NO_FILE || item->status == ITEM_COPY_FAILED ||
            item->fileSeq == queuedSeq)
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
    uint64_t files = 0;
    for (const void *at = fileDigestList.Head(); at; at = fileDigestList.Next(at))
        files += static_cast<const VerifyRecord *>(at)->status != VERIFY_WRITE_FAILED;
    const auto *head = static_cast<const VerifyRecord *>(fileDigestList.Head());
    files += UnjudgedFiles(head ? head->fileSeq : ITEM_NO_FILE);
    AppendStopNote(
        L"Not verified: %llu written files, since the run stopped before they were read back",
        files);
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
                                                                DIGEST_OPEN_TRIES);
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
