// The request ring: requests carved out of the main buffer (data first, header
// behind it), the four request lists, the same-drive hand-over to the writer,
// the writer's taking and releasing of requests and the destination-scan
// hand-off between reader and writer.
#include <cstring>
#include <cwchar>

#include "engine/CopyEngine.h"
#include "foundation/Debug.h"
#include "foundation/SystemInfo.h"

namespace {

constexpr uint64_t KB = 1024;
constexpr uint64_t MB = 1024 * KB;
// More operations in flight per file than this gain nothing.
constexpr uint64_t MAX_SPLIT_WINDOW = 20;
// Less than this behind a request in same-drive mode marks the ring nearly full.
constexpr uint64_t NEAR_FULL_MARGIN = 0x140000;
constexpr DWORD MAIN_WAIT_MS = 1000;

uint64_t LargestPowerOfTwoAtMost(uint64_t value)
{
    uint64_t power = 1;
    while (power <= value / 2)
        power *= 2;
    return power;
}

} // namespace

void InitFileStat(FileStat *stat, const wchar_t *name, uint32_t attributes, int64_t size,
                  uint64_t fileTime)
{
    size_t length = wcslen(name);
    uint32_t bytes = FileStatShortSize(length);
    memset(stat, 0, bytes);
    stat->handle = INVALID_HANDLE_VALUE;
    stat->ovlHandle = INVALID_HANDLE_VALUE;
    stat->creationTime = stat->accessTime = stat->writeTime = fileTime;
    stat->size = size;
    stat->attributes = attributes;
    stat->recSize = stat->shortSize = bytes;
    wmemcpy(stat->name, name, length + 1);
}

void ReqList::Clear()
{
    head.next = head.prev = &head;
    count = 0;
}

void ReqList::PushBack(Request *req)
{
    ReqLink *link = &req->link;
    link->prev = head.prev;
    link->next = &head;
    head.prev->next = link;
    head.prev = link;
    count++;
}

Request *ReqList::PopFront()
{
    if (Empty())
        return nullptr;
    ReqLink *link = head.next;
    head.next = link->next;
    link->next->prev = &head;
    link->next = link->prev = nullptr;
    count--;
    return reinterpret_cast<Request *>(link);
}

void ReqList::TakeAll(ReqList &other)
{
    if (other.Empty())
        return;
    other.head.next->prev = head.prev;
    head.prev->next = other.head.next;
    other.head.prev->next = &head;
    head.prev = other.head.prev;
    count += other.count;
    other.Clear();
}

bool TCopyEngine::DigestThreadsRun() const
{
    bool copyMode = info.mode == MODE_COPY || info.mode == MODE_SYNC || info.mode == MODE_MOVE;
    return copyMode && (info.verifyFlags & VERIFY_ON) && !isListing;
}

bool TCopyEngine::ListsDrained() const
{
    return pendingList.Empty() && digestList.Empty() && writeList.Empty() &&
           writeWaitList.Empty() && !writerCurrent && verifyState != 1;
}

bool TCopyEngine::WaitMain(DWORD timeoutMs)
{
    // Time spent waiting for the other thread is not work; the throttle must
    // not make the thread sleep for it afterwards.
    ThrottleRecord *record = WaitLevel() ? CurrentThrottle() : nullptr;
    uint64_t before = record ? TickCount64() : 0;
    bool woken = mainCond.Wait(timeoutMs);
    if (record && record->lastTick)
        record->lastTick += TickCount64() - before;
    return woken;
}

uint64_t TCopyEngine::IoLimitFor(int64_t fileSize, uint64_t ioSize) const
{
    uint64_t limit = ioSize;
    uint32_t level = WaitLevel();
    if (level != 0 && (info.flags & FLAG_AUTOSLOW_IO))
        limit = level < 11 ? 1 * MB : 256 * KB;
    if (ovlFlag) {
        uint64_t window = info.maxOvlNum < MAX_SPLIT_WINDOW ? info.maxOvlNum : MAX_SPLIT_WINDOW;
        // A mid-sized file is cut into enough chunks to fill the overlapped window.
        if (fileSize >= OVERLAPPED_MIN_SIZE && uint64_t(fileSize) < window * info.maxOvlSize) {
            uint64_t split = uint64_t(fileSize) / window;
            if (split <= CHUNK_UNIT)
                split = CHUNK_UNIT;
            else
                split = LargestPowerOfTwoAtMost(split);
            if (split > info.maxOvlSize)
                split = info.maxOvlSize;
            if (split < limit)
                limit = split;
        }
    }
    return limit;
}

Request *TCopyEngine::AllocReqBuf(uint32_t headerBytes, uint64_t wanted, int64_t fileSize,
                                  uint64_t *freeOut)
{
    uint64_t limit = IoLimitFor(fileSize, maxReadSize);
    if (wanted > limit)
        wanted = limit;
    uint64_t align = uint64_t(maxSectorSize);
    BYTE *start = mainBuf.Base();
    uint64_t committed = mainBuf.Committed();

    uint64_t g = uint64_t(allocPtr - start);
    if (wanted > 0)
        g = RoundUpTo(g, align); // data areas start on a sector boundary
    uint64_t room = committed > g ? committed - g : 0;
    uint64_t h = RoundUpTo(headerBytes, 8);
    uint64_t area = RoundUpTo(wanted, align);
    uint64_t need = h + area;
    if (room < need) {
        uint64_t wrapBelow = (align > 4096 ? align : 4096) + 1 * MB;
        if (room < wrapBelow) {
            if (isSameDrive) {
                DebugA("ChangeToWriteModeCore in AllocReqBuf\n");
                if (!ChangeToWriteModeCore())
                    return nullptr;
            }
            g = 0;
        } else {
            area = (room - h) / CHUNK_UNIT * CHUNK_UNIT;
            need = h + area;
        }
    }

    while (!IsAborting() && !(writeList.Empty() && writeWaitList.Empty() && digestList.Empty())) {
        bool isFree;
        if (g > 0)
            isFree = freePtr < allocPtr || freePtr >= start + g + need;
        else
            isFree = freePtr < allocPtr && uint64_t(freePtr - start) >= need;
        if (isFree)
            break;
        WaitMain(MAIN_WAIT_MS);
    }
    if (IsAborting())
        return nullptr;

    BYTE *data = start + g;
    auto req = reinterpret_cast<Request *>(data + area);
    memset(req, 0, REQUEST_HEADER_SIZE);
    req->areaSize = uint32_t(area);
    req->data = data;
    req->reqSize = headerBytes;
    bufNearFull = isSameDrive && committed < need + g + NEAR_FULL_MARGIN;
    allocPtr = data + need;
    if (freeOut) {
        int64_t freeBytes = freePtr - allocPtr;
        if (allocPtr >= freePtr)
            freeBytes += int64_t(committed);
        *freeOut = uint64_t(freeBytes);
    }
    return req;
}

Request *TCopyEngine::GetReqBuf(uint32_t headerBytes, uint64_t wanted, uint64_t seq,
                                int64_t fileSize, uint64_t *freeOut)
{
    mainCond.Lock();
    Request *req = nullptr;
    if (seq == skipFileSeq)
        skipFileSeq = 0; // the writer gave this file up; the reader stops quietly
    else
        req = AllocReqBuf(headerBytes, wanted, fileSize, freeOut);
    mainCond.Unlock();
    return req;
}

void TCopyEngine::PutBackReqBuf(Request *req)
{
    mainCond.Lock();
    allocPtr = req->data;
    mainCond.Unlock();
}

bool TCopyEngine::PostRequest(uint32_t kind, Request *req, const FileStat *stat)
{
    mainCond.Lock();
    if (!req)
        req = AllocReqBuf(RequestHeaderBytes(stat), 0, 0, nullptr);
    if (!req) {
        mainCond.Unlock();
        return false;
    }
    if (!IsAborting()) {
        req->seqNo = nextReqSeq++;
        req->kind = kind;
        if (stat)
            memcpy(&req->stat, stat, stat->shortSize);
        if (DigestThreadsRun())
            digestList.PushBack(req);
        else if (isSameDrive)
            pendingList.PushBack(req);
        else
            writeList.PushBack(req);
    }
    WakeAll();
    bool goesOn = !IsAborting();
    mainCond.Unlock();
    return goesOn;
}

bool TCopyEngine::ChangeToWriteMode()
{
    mainCond.Lock();
    bool done = ChangeToWriteModeCore();
    mainCond.Unlock();
    return done;
}

bool TCopyEngine::ChangeToWriteModeCore()
{
    bool flushWanted = verifyState == 1;
    for (;;) {
        if (ListsDrained())
            return !IsAborting();
        if (IsAborting())
            return false;
        if (!pendingList.Empty()) {
            writeList.TakeAll(pendingList);
            WakeAll();
            if (flushWanted && verifyState != 2)
                verifyState = 1;
        }
        WaitMain(MAIN_WAIT_MS);
        if (flushWanted && pendingList.Empty() && digestList.Empty() && writeList.Empty() &&
            writerCurrent) {
            if (verifyState != 2)
                verifyState = 1;
            WakeAll();
            flushWanted = false;
        }
    }
}

bool TCopyEngine::TakeRequest(bool inFlight, bool oneCompleted)
{
    mainCond.Lock();
    if (!inFlight) {
        while (Request *done = writeWaitList.PopFront())
            FreeReq(done);
    } else if (oneCompleted) {
        if (Request *done = writeWaitList.PopFront())
            FreeReq(done);
    }
    if (writerCurrent) {
        Request *finished = writeList.PopFront();
        if (inFlight)
            writeWaitList.PushBack(finished); // its data may still be on its way out
        else
            FreeReq(finished);
        writerCurrent = nullptr;
    }
    ServeDstScan();
    while (writeList.Empty() && !IsAborting()) {
        if (WriteJobsPending()) {
            WaitForWriteResult();
            continue;
        }
        if (MoveVerifyDue()) {
            // Moved sources wait for their verification; an idle writer does it now.
            mainCond.Unlock();
            VerifyPending(1);
            mainCond.Lock();
            continue;
        }
        WaitMain(MAIN_WAIT_MS);
        ServeDstScan();
    }
    // A request met by a stop is not in hand: the end of the run counts it
    // among those never reached.
    writerCurrent = IsAborting() ? nullptr : writeList.First();
    drainNow = (isSameDrive && writeList.Count() == 1) || verifyState == 1 || SerialVerifyWanted();
    bool taken = writerCurrent && !IsAborting();
    mainCond.Unlock();
    return taken;
}

void TCopyEngine::FreeReq(Request *req)
{
    freePtr = reinterpret_cast<BYTE *>(req) + RoundUpTo(req->reqSize, 8);
    if (freePtr == allocPtr)
        freePtr = allocPtr = mainBuf.Base();
    // In same-drive mode the reader waits for the whole batch, not for each request.
    if (!(isSameDrive && (!writeList.Empty() || !writeWaitList.Empty())))
        WakeAll();
}

bool TCopyEngine::PostDstScan(int command, uint64_t argument)
{
    mainCond.Lock();
    dstScanCmd = command;
    dstScanArg = argument;
    WakeAll();
    bool goesOn = !IsAborting();
    mainCond.Unlock();
    return goesOn;
}

bool TCopyEngine::WaitDstScan()
{
    mainCond.Lock();
    while (dstScanCmd && !IsAborting())
        WaitMain(MAIN_WAIT_MS);
    bool result = dstScanResult && !IsAborting();
    mainCond.Unlock();
    return result;
}

void TCopyEngine::ServeDstScan()
{
    if (!dstScanCmd)
        return;
    int command = dstScanCmd;
    uint64_t argument = dstScanArg;
    mainCond.Unlock(); // the scan is file-system work; the reader may go on meanwhile
    bool result = RunDstScan(command, argument);
    mainCond.Lock();
    dstScanResult = result;
    dstScanCmd = 0;
    WakeAll();
}

bool TCopyEngine::RunDstScan(int command, uint64_t argument)
{
    // 1 lists the destination directory at targetPath position `argument`;
    // 2 digests the file at targetPath whose entry `argument` points to.
    if (command == 1)
        return ListDestination(int(argument), nullptr);
    if (command == 2) {
        auto *stat = reinterpret_cast<const FileStat *>(uintptr_t(argument));
        return DigestSide(targetPath, stat, false, dstDigestValue);
    }
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return false;
}
