// What travels between the engine's threads: the file-stat record of one
// directory entry, the request that carries it (header behind a data slice of
// the ring), the request lists, and the overlapped nodes of the I/O window.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

// Files from this size on are read and written with overlapped I/O.
constexpr int64_t OVERLAPPED_MIN_SIZE = 512 * 1024;
// Data areas of the ring are cut in multiples of this.
constexpr uint64_t CHUNK_UNIT = 256 * 1024;
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

constexpr uint64_t RoundUpTo(uint64_t value, uint64_t unit)
{
    return (value + unit - 1) / unit * unit;
}

enum RequestKind : uint32_t {
    REQ_DSTBASE = 0,
    REQ_FILE = 1,
    REQ_FILE_EXT = 2,
    REQ_DATA = 3,
    REQ_DATA_ABORT = 4,
    REQ_ACL = 5,
    REQ_EA = 6,
    REQ_STREAM = 7,
    REQ_EXT_END = 8,
    REQ_CASE_FIX = 9,
    REQ_HARDLINK = 10,
    REQ_MAKE_DIR = 12,
    REQ_ENTER_DIR = 13,
    REQ_DELETE = 14,
    REQ_LEAVE_DIR = 15,
    REQ_END_OF_RUN = 16,
};

// One directory entry. A record never holds a path, only the entry's name; the
// upper-case copy of the name follows it when the record was built for comparison.
struct FileStat {
    uint64_t fileSeq;
    HANDLE handle;
    wchar_t *upperName;
    uint64_t creationTime;
    uint64_t accessTime;
    uint64_t writeTime;
    int64_t size;
    uint32_t attributes; // 0 marks an alternate-stream record
    uint32_t reparseTag;
    uint32_t openError;
    uint8_t matched;
    uint8_t caseChanged;
    uint8_t writeShared;
    uint8_t replaceLink;
    uint8_t extIncomplete; // its extended data could not all be read
    // Directory records: the destination directory already has the times and
    // attributes the writer would give it on leaving it.
    uint8_t dstSettled;
    // Directory records: the destination directory is no reparse point.
    uint8_t dstPlain;
    int32_t filterState;
    int32_t dupNum;
    uint32_t recSize;   // whole record, rounded up to 8
    uint32_t shortSize; // without the upper-case copy; what requests carry
    uint32_t nameHash;
    HANDLE ovlHandle;
    FileStat *hashNext;
    BYTE *aclData;
    BYTE *eaData;
    BYTE *reparseData;
    uint32_t aclSize;
    uint32_t eaSize;
    uint32_t reparseSize;
    BYTE digest[32];
    wchar_t name[1];
};

inline bool IsReparsePoint(const FileStat *stat)
{
    return (stat->attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

constexpr uint32_t FILESTAT_HEADER_SIZE = offsetof(FileStat, name);

constexpr uint32_t RoundUp8(uint32_t n)
{
    return (n + 7) & ~7u;
}

// Bytes a record with a name of nameLen characters needs (no upper-case copy).
constexpr uint32_t FileStatShortSize(size_t nameLen)
{
    return RoundUp8(FILESTAT_HEADER_SIZE + uint32_t(nameLen + 1) * sizeof(wchar_t));
}

// Fills a record without upper-case copy for `name` into `stat`, which must
// hold FileStatShortSize(length of name) bytes. Handles start invalid.
void InitFileStat(FileStat *stat, const wchar_t *name, uint32_t attributes, int64_t size,
                  uint64_t fileTime);

struct ReqLink {
    ReqLink *next;
    ReqLink *prev;
};

struct Request {
    ReqLink link; // first, so a link pointer is the request's address
    uint64_t seqNo;
    uint32_t kind;
    uint32_t flushMark;
    uint32_t areaSize;
    uint32_t dataLen;
    BYTE *data;
    uint32_t reqSize;
    FileStat stat; // as many bytes as stat.shortSize; absent for kinds without an entry
};

constexpr uint32_t REQUEST_HEADER_SIZE = offsetof(Request, stat);

// Bytes of a request header that carries `stat` (or none).
inline uint32_t RequestHeaderBytes(const FileStat *stat)
{
    return REQUEST_HEADER_SIZE + (stat ? stat->shortSize : 0);
}

// A first-in-first-out list of requests with a sentinel and a count.
class ReqList {
public:
    ReqList() { Clear(); }
    ReqList(const ReqList &) = delete;
    ReqList &operator=(const ReqList &) = delete;

    void Clear();
    bool Empty() const { return count == 0; }
    int Count() const { return count; }
    Request *First() const { return Empty() ? nullptr : reinterpret_cast<Request *>(head.next); }
    void PushBack(Request *req);
    Request *PopFront();
    // The request after `req` in the list, or null after the last one.
    Request *Next(const Request *req) const
    {
        return req->link.next == &head ? nullptr : reinterpret_cast<Request *>(req->link.next);
    }
    // Moves every request of `other` behind this list's last one, keeping the order.
    void TakeAll(ReqList &other);

private:
    ReqLink head;
    int count = 0;
};

// How an operation of the I/O window addresses its handle. Under Wine an
// OVERLAPPED costs server round trips even on a synchronous handle (the
// event is reset and set, a completion is posted), and a small file moves in
// one operation, so they were most of its cost: a synchronous handle read or
// written in file order goes without one.
enum IoAccess : int {
    IO_OVERLAPPED, // overlapped handle; the node's event tells the completion
    IO_AT_OFFSET,  // synchronous handle, at the node's offset
    IO_SEQUENTIAL, // synchronous handle whose file pointer stands at the node's offset
};

// One overlapped operation slot of the I/O window.
struct OvlNode {
    OvlNode *next;
    OvlNode *prev;
    DWORD requested;   // bytes asked for
    DWORD transferred; // bytes done
    bool pending;
    bool sequential; // IO_SEQUENTIAL: the call gets no OVERLAPPED
    Request *req;    // request whose area is read into or written from
    OVERLAPPED ovl;  // offset set per operation; the event only for overlapped handles
    HANDLE event;    // manual-reset event made once with the node
};

// A pool of overlapped nodes: a free list and an in-flight list, oldest first.
class OvlPool {
public:
    OvlPool() = default;
    ~OvlPool() { Release(); }
    OvlPool(const OvlPool &) = delete;
    OvlPool &operator=(const OvlPool &) = delete;

    bool Init(uint32_t nodeCount);
    void Release();
    bool Ready() const { return nodes != nullptr; }

    uint32_t Size() const { return size; }
    uint32_t InFlight() const { return inFlight; }
    bool AllFree() const { return inFlight == 0; }
    bool HasFree() const { return inFlight < size; }

    // Takes a free node, prepares it for an operation at `offset` and puts it
    // at the end of the in-flight list; null when every node is in flight.
    OvlNode *Issue(uint64_t offset, Request *req, IoAccess access);
    // The oldest operation in flight, or null.
    OvlNode *Oldest() const;
    // Returns a node from the in-flight list to the free list.
    void Retire(OvlNode *node);
    // Collects the oldest operation in flight with `collectOldest`, which
    // retires it, or with `all` every one; false as soon as one fails.
    template <class Collect> bool CollectInFlight(bool all, Collect &&collectOldest)
    {
        while (Oldest()) {
            if (!collectOldest())
                return false;
            if (!all)
                break;
        }
        return true;
    }

private:
    static void Unlink(OvlNode *node);
    static void PushBack(OvlNode &list, OvlNode *node);

    OvlNode *nodes = nullptr;
    uint32_t size = 0;
    uint32_t inFlight = 0;
    OvlNode freeList{};
    OvlNode busyList{};
};

inline uint64_t NodeOffset(const OvlNode *node)
{
    return (uint64_t(node->ovl.OffsetHigh) << 32) | node->ovl.Offset;
}
