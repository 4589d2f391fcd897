// The I/O window shared by reading, writing and wiping: pools of overlapped
// nodes, one operation with the fallback for resource shortage, waiting for an
// operation and cancelling everything in flight on a handle.
#include <cstdlib>
#include <cstring>

#include "engine/CopyEngine.h"
#include "foundation/Debug.h"

namespace {

constexpr uint64_t MB = 1024 * 1024;
// A pending operation is looked at this often so that an abort is seen.
constexpr DWORD OVL_POLL_MS = 500;
// Unbuffered reads on some devices fail with ERROR_INVALID_PARAMETER below
// this alignment although the volume reports a smaller sector.
constexpr int FALLBACK_SECTOR_SIZE = 4096;

void SetNodeOffset(OvlNode *node, uint64_t offset)
{
    node->ovl.Offset = DWORD(offset);
    node->ovl.OffsetHigh = DWORD(offset >> 32);
}

// Reads or writes of 64 MB or more (less on a loaded system or a network file)
// may fail with ERROR_NO_SYSTEM_RESOURCES; the size is then lowered 1 MB at a
// time, down to 1 MB, below which the operation fails for good.
bool CanReduce(DWORD error, DWORD piece)
{
    return error == ERROR_NO_SYSTEM_RESOURCES && piece > MB;
}

uint64_t ReducedSize(uint64_t size)
{
    return (size - 1) / MB * MB;
}

} // namespace

bool OvlPool::Init(uint32_t nodeCount)
{
    Release();
    nodes = static_cast<OvlNode *>(calloc(nodeCount, sizeof(OvlNode)));
    if (!nodes)
        return false;
    size = nodeCount;
    freeList.next = freeList.prev = &freeList;
    busyList.next = busyList.prev = &busyList;
    for (uint32_t i = 0; i < nodeCount; i++) {
        nodes[i].event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!nodes[i].event) {
            Release();
            return false;
        }
        PushBack(freeList, &nodes[i]);
    }
    return true;
}

void OvlPool::Release()
{
    if (!nodes)
        return;
    for (uint32_t i = 0; i < size; i++) {
        if (nodes[i].event)
            CloseHandle(nodes[i].event);
    }
    free(nodes);
    nodes = nullptr;
    size = 0;
    inFlight = 0;
}

void OvlPool::Unlink(OvlNode *node)
{
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->next = node->prev = nullptr;
}

void OvlPool::PushBack(OvlNode &list, OvlNode *node)
{
    node->prev = list.prev;
    node->next = &list;
    list.prev->next = node;
    list.prev = node;
}

OvlNode *OvlPool::Issue(uint64_t offset, Request *req, IoAccess access)
{
    if (!nodes || freeList.next == &freeList)
        return nullptr;
    OvlNode *node = freeList.next;
    Unlink(node);
    memset(&node->ovl, 0, sizeof(node->ovl));
    // ReadFile and WriteFile reset the event themselves when they begin.
    node->ovl.hEvent = access == IO_OVERLAPPED ? node->event : nullptr;
    node->sequential = access == IO_SEQUENTIAL;
    SetNodeOffset(node, offset);
    node->requested = 0;
    node->transferred = 0;
    node->pending = false;
    node->req = req;
    PushBack(busyList, node);
    inFlight++;
    return node;
}

OvlNode *OvlPool::Oldest() const
{
    return busyList.next == &busyList || !nodes ? nullptr : busyList.next;
}

void OvlPool::Retire(OvlNode *node)
{
    Unlink(node);
    PushBack(freeList, node);
    inFlight--;
}

bool TCopyEngine::WaitPieceInCall(HANDLE file, OvlNode *node, DWORD *done, bool isRead)
{
    bool trace = info.debugFlags & DEBUG_OVL_TRACE;
    if (!GetOverlappedResult(file, &node->ovl, done, TRUE)) {
        if (trace)
            OvlTrace(node, file, isRead ? L"read wait err" : L"write wait err");
        return false;
    }
    if (trace)
        OvlTrace(node, file, isRead ? L"read manual wait OK" : L"write manual wait OK");
    return true;
}

bool TCopyEngine::ReadFileWithReduce(HANDLE file, BYTE *buffer, DWORD length, OvlNode *node)
{
    bool trace = info.debugFlags & DEBUG_OVL_TRACE;
    uint64_t sizeBefore = maxReadSize;
    bool reduced = false;
    for (;;) {
        DWORD piece = length < maxReadSize ? length : DWORD(maxReadSize);
        node->requested = piece;
        node->transferred = 0;
        node->pending = false;
        if (trace)
            OvlTrace(node, file, L"read 1");
        DWORD done = 0;
        if (readFileFn(file, buffer, piece, &done, node->sequential ? nullptr : &node->ovl)) {
            node->transferred = done;
            break;
        }
        DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            if (!reduced) {
                node->pending = true;
                return true;
            }
            // After a reduction the result is awaited here, so that the smaller
            // size is known to work before the call reports it.
            if (!WaitPieceInCall(file, node, &done, true))
                return false;
            node->transferred = done;
            break;
        }
        if (!CanReduce(error, piece))
            return false;
        maxReadSize = ReducedSize(maxReadSize);
        reduced = true;
        if (trace)
            OvlTrace(node, file, L"read 2 maxReadSize=%d", int(maxReadSize));
    }
    if (reduced) {
        wchar_t text[80];
        swprintf(text, 80, L"Reduce MaxIO(%lc) size (%dMB -> %dMB)", L'R', int(sizeBefore / MB),
                 int(maxReadSize / MB));
        AppendErrLog(text);
    }
    if (trace)
        OvlTrace(node, file, L"read OK");
    return true;
}

bool TCopyEngine::WriteFileWithReduce(HANDLE file, const BYTE *buffer, DWORD length, OvlNode *node)
{
    uint64_t sizeBefore = maxWriteSize;
    uint64_t base = NodeOffset(node);
    bool reduced = false;
    DWORD total = 0;
    node->requested = length;
    node->transferred = 0;
    node->pending = false;
    while (total < length) {
        uint64_t limit = maxWriteSize < writeCallLimit ? maxWriteSize : writeCallLimit;
        DWORD piece = length - total < limit ? length - total : DWORD(limit);
        SetNodeOffset(node, base + total);
        DWORD done = 0;
        if (writeFileFn(file, buffer + total, piece, &done,
                        node->sequential ? nullptr : &node->ovl)) {
            total += done;
            if (done < piece)
                break;
            continue;
        }
        DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            // Only the last piece may be left in flight: a piece awaited by the
            // window alone would leave the rest of the chunk unwritten.
            if (total + piece == length && !reduced) {
                node->transferred = total;
                node->pending = true;
                return true;
            }
            if (!WaitPieceInCall(file, node, &done, false))
                return false;
            total += done;
            if (done < piece)
                break;
            continue;
        }
        if (!CanReduce(error, piece))
            return false;
        maxWriteSize = ReducedSize(maxWriteSize);
        reduced = true;
    }
    node->transferred = total;
    if (total < length) {
        SetLastError(ERROR_DISK_FULL); // the system wrote less without an error
        return false;
    }
    if (reduced) {
        wchar_t text[80];
        swprintf(text, 80, L"Reduce MaxIO(%lc) size (%dMB -> %dMB)", L'W', int(sizeBefore / MB),
                 int(maxWriteSize / MB));
        AppendErrLog(text);
    }
    return true;
}

bool TCopyEngine::WaitOvl(OvlNode *node, HANDLE file)
{
    if (!node->pending)
        return node->transferred > 0;
    bool trace = info.debugFlags & DEBUG_OVL_TRACE;
    if (trace)
        OvlTrace(node, file, L"wait io start");
    // An operation that has already finished is not waited for: Wine carries
    // out file I/O in the call yet reports it pending, and each wait on the
    // event would cost a server round trip.
    while (!HasOverlappedIoCompleted(&node->ovl) &&
           WaitForSingleObject(node->ovl.hEvent, OVL_POLL_MS) == WAIT_TIMEOUT) {
        if (IsAborting())
            return false; // still pending: the owner cancels and drains it
    }
    DWORD done = 0;
    BOOL ok = GetOverlappedResult(file, &node->ovl, &done, TRUE);
    node->pending = false;
    node->transferred += done;
    if (trace) {
        wchar_t hex[40] = L"";
        if (node->req && node->req->data) {
            static const wchar_t digits[] = L"0123456789abcdef";
            DWORD shown = node->transferred < 16 ? node->transferred : 16;
            for (DWORD i = 0; i < shown; i++) {
                hex[2 * i] = digits[node->req->data[i] >> 4];
                hex[2 * i + 1] = digits[node->req->data[i] & 0xf];
                hex[2 * i + 2] = 0;
            }
        }
        OvlTrace(node, file, L"wait io done data=%ls", hex);
    }
    return ok && done > 0;
}

void TCopyEngine::CancelOvl(HANDLE file, OvlPool &pool)
{
    CancelIo(file);
    // Every node is waited for without regard to an abort: no operation may
    // still move data once its area is released.
    while (OvlNode *node = pool.Oldest()) {
        if (node->pending) {
            DWORD done = 0;
            GetOverlappedResult(file, &node->ovl, &done, TRUE);
            node->pending = false;
        }
        pool.Retire(node);
    }
}

bool TCopyEngine::RaiseSectorSizeAfterInvalidParameter()
{
    if (maxSectorSize >= FALLBACK_SECTOR_SIZE)
        return false;
    if (srcSectorSize < FALLBACK_SECTOR_SIZE)
        srcSectorSize = FALLBACK_SECTOR_SIZE;
    maxSectorSize = dstSectorSize > srcSectorSize ? dstSectorSize : srcSectorSize;
    DebugA("sectorSize reduce sector=%d\n", maxSectorSize);
    return true;
}
