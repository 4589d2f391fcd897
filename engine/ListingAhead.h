// Directory listings made ahead of the walk: while the reader handles one
// directory, a few threads list (into buffers of their own) the directories
// it reaches next, on the source and on the destination side, together with
// the checks the walk makes before it enters one. The walk reads a ready
// listing in place of asking the system; what it does with the entries
// (filters, name collisions, links) stays the walk's own. At most a fixed
// number of listings is held, so a wide or deep tree is never listed whole.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "foundation/Handle.h"
#include "foundation/VBuf.h"

class ListHelper;

// A directory by the system's identity of it; `known` is false when it could
// not be opened or asked.
struct DirIdentity {
    DWORD volume;
    DWORD indexHigh;
    DWORD indexLow;
    bool known;
};

// What opening a directory for its attributes told, before it was listed.
struct DirFacts {
    bool opened;
    bool leadsElsewhere; // its final path is not the path walked to it
    DirIdentity identity;
};

// The entries of one directory as the system returned them, with the
// failures met on the way.
class DirListing {
public:
    bool Reserve(uint64_t limit);
    void Release();
    // Lists `pattern` ("dir\*"), through `dir` when that is the directory
    // already open with list access (else INVALID_HANDLE_VALUE); false when
    // the entries do not fit or the run stops, and the listing is then not to
    // be used.
    bool Fill(const wchar_t *pattern, HANDLE dir, FINDEX_INFO_LEVELS level, DWORD flags,
              const std::atomic<uint32_t> &abortFlag);
    // The error of FindFirstFileExW, 0 when it succeeded.
    DWORD FirstError() const { return firstError; }
    // The error that ended the listing: ERROR_NO_MORE_FILES when it was whole.
    DWORD EndError() const { return endError; }
    uint32_t Count() const { return count; }
    // The entries as Fill stores them, for a copy elsewhere.
    const BYTE *EntryData() const { return entries.Base(); }
    uint64_t EntryBytes() const { return entries.Used(); }
    // Takes the entries of a listing made elsewhere, in the form Fill stores
    // them: copied in first, then checked (every entry and its name end
    // inside the bytes, no name is empty or holds a path separator, the count
    // and the errors agree with what Fill leaves); false leaves no listing.
    bool Adopt(const BYTE *data, uint64_t bytes, uint32_t entryCount, DWORD first, DWORD end);

private:
    bool Checked(uint64_t bytes) const;
    friend class DirEntries;
    VBuf entries;  // per entry: the fixed part of WIN32_FIND_DATAW and the name
    VBuf queryBuf; // what one query of an open directory returns
    uint32_t count = 0;
    DWORD firstError = 0;
    DWORD endError = ERROR_NO_MORE_FILES;
};

// Reads the entries of one directory in the system's order: from the system
// as they come (by name, or through the directory when it is already open
// with list access), or from a listing made ahead. First and Next have the
// contract of FindFirstFileExW and FindNextFileW: false with the system error
// in GetLastError() (ERROR_NO_MORE_FILES at the end).
class DirEntries {
public:
    explicit DirEntries(const DirListing *ahead) : listing(ahead) {}
    // `queryBuffer` (`queryBytes`, 8-byte aligned) takes what one query of the
    // open directory `dir` returns.
    DirEntries(HANDLE dir, BYTE *queryBuffer, DWORD queryBytes)
        : listing(nullptr), openDir(dir), query(queryBuffer), queryBytes(queryBytes)
    {
    }
    bool First(const wchar_t *pattern, FINDEX_INFO_LEVELS level, DWORD flags,
               WIN32_FIND_DATAW *data);
    bool Next(WIN32_FIND_DATAW *data);

private:
    bool Stored(WIN32_FIND_DATAW *data);
    bool Queried(bool restart, WIN32_FIND_DATAW *data);
    const DirListing *listing;
    OwnedFind find;
    uint64_t offset = 0;
    uint32_t index = 0;
    HANDLE openDir = INVALID_HANDLE_VALUE;
    BYTE *query = nullptr;
    DWORD queryBytes = 0;
    bool throughDir = false; // the entries come from queries of openDir
};

class ListingAhead {
public:
    // The checks the walk makes before it enters the directory `dirPath`
    // (its own path, no pattern), run on a look-ahead thread. With `dir`, the
    // check leaves there the directory it opened, with list access where that
    // was granted, for the listing to go through.
    typedef void (*CheckDir)(void *context, bool isSource, const wchar_t *dirPath, DirFacts *facts,
                             OwnedHandle *dir);
    // Called once a listing made ahead is complete, before the walk can take it.
    typedef void (*ListedHook)(void *context, const wchar_t *dirPath);
    struct Job {
        FINDEX_INFO_LEVELS level;
        DWORD flags;
        CheckDir check;
        void *checkContext;
        const std::atomic<uint32_t> *abortFlag;
        ListedHook listed; // may be null
        void *listedContext;
        // Lists destination directories in another process (may be null);
        // what it cannot list is listed here.
        ListHelper *destinationHelper;
    };
    // Listings held at once, queued, being made, ready or being read.
    static constexpr int SLOT_COUNT = 16;
    // A listing larger than this is left to the walk, which reads such a
    // directory straight from the system.
    static constexpr uint64_t LISTING_LIMIT = 4 * 1024 * 1024;

    struct Slot;
    // A listing the walk took; it stays the walk's until Release.
    class Taken {
    public:
        Taken() = default;
        ~Taken() { Release(); }
        Taken(const Taken &) = delete;
        Taken &operator=(const Taken &) = delete;
        // Null when there is none, or its listing cannot be used.
        const DirListing *Listing() const;
        const DirFacts *Facts() const;
        void Release();

    private:
        friend class ListingAhead;
        ListingAhead *owner = nullptr;
        Slot *slot = nullptr;
    };

    ListingAhead() = default;
    ~ListingAhead() { Stop(); }
    ListingAhead(const ListingAhead &) = delete;
    ListingAhead &operator=(const ListingAhead &) = delete;

    // Prepares a run with `threads` threads (0: nothing is listed ahead). The
    // threads and the listings' room are made at the first request, so a walk
    // that never meets a subdirectory does without them; when not even one
    // thread can be made then, every listing is left to the walk.
    bool Start(int threads, const Job &job);
    void Stop();

    // Asks for the directory `dirPath` at walk depth `depth` to be listed
    // ahead; `throughCheck` when the handle its check opens names what its
    // listing by name would (the entry is no reparse point, or the check
    // follows links as the listing does). A full pool gives the place of a
    // listing that the walk reaches later (one of a shallower level) to this
    // one, or refuses it.
    void Request(bool isSource, const wchar_t *dirPath, int depth, bool throughCheck);
    // The listing of `dirPath`, waiting while it is being made; a queued one
    // is made at once on the calling thread. Nothing when it was not asked for.
    void Take(bool isSource, const wchar_t *dirPath, Taken *taken);
    // Forgets what was asked for at `depth` and deeper and never taken.
    void DropFrom(int depth);

    // No thread runs and no listing is held.
    bool Stopped() const { return threadCount == 0 && !slots; }
    // For tests: listings the walk took from the pool, and the most held at once.
    uint64_t TakenAhead() const { return takenAhead; }
    int PeakHeld() const { return peakHeld; }

private:
    enum SlotState { SLOT_FREE, SLOT_QUEUED, SLOT_LISTING, SLOT_READY, SLOT_TAKEN };
    static DWORD WINAPI ThreadMain(void *pool);
    void Worker();
    void RunJob(Slot &slot);
    Slot *Find(bool isSource, const wchar_t *dirPath);
    Slot *FreeSlotFor(int depth);
    Slot *NextQueued();
    bool Launch();
    void Free(Slot &slot);
    void Release(Slot *slot);
    bool Aborting() const { return job.abortFlag->load(std::memory_order_relaxed) != 0; }

    Job job{};
    Slot *slots = nullptr;
    OwnedHandle threads[8];
    int threadCount = 0;
    int wantedThreads = 0; // the threads Launch makes at the first request
    bool running = false;
    uint64_t nextOrder = 0;
    int held = 0;
    uint64_t takenAhead = 0;
    int peakHeld = 0;
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
};
