// The look-ahead pool and its listings. Under Wine a directory query runs in
// the calling process (it stats every entry and reads its DOS attributes from
// an extended attribute, about 10 us an entry), not in its server, so
// listings made on several threads at once take little more time than one;
// on Windows the same overlap hides the latency of network shares.
#include "engine/ListingAhead.h"

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <new>

#include "engine/ListHelper.h"
#include "foundation/Paths.h"

namespace {

constexpr uint64_t LISTING_COMMIT = 64 * 1024;
// One query of an open directory: the size FindFirstFileExW's large fetch
// asks for, and what SMB servers return at most in one reply.
constexpr DWORD QUERY_BYTES = 64 * 1024;
constexpr DWORD WAIT_MS = 500;
constexpr size_t FIXED_PART = offsetof(WIN32_FIND_DATAW, cFileName);

uint64_t EntrySize(size_t nameLen)
{
    return (FIXED_PART + (nameLen + 1) * sizeof(wchar_t) + 7) & ~uint64_t(7);
}

} // namespace

struct ListingAhead::Slot {
    SlotState state;
    bool dropped; // forgotten while being listed: freed when the listing ends
    bool usable;  // the listing is whole and may be read in place of the system's
    bool isSource;
    bool throughCheck; // listed through the handle its check opened
    int depth;
    uint64_t order;
    wchar_t *path;  // the directory; "\*" follows it while it is listed
    size_t pathLen; // the directory's part
    DirFacts facts;
    DirListing listing;
};

// ---- DirListing

bool DirListing::Reserve(uint64_t limit)
{
    count = 0;
    return entries.Reserve(limit < LISTING_COMMIT ? limit : LISTING_COMMIT, limit) &&
           queryBuf.Reserve(QUERY_BYTES, QUERY_BYTES);
}

void DirListing::Release()
{
    entries.Release();
    queryBuf.Release();
    count = 0;
}

bool DirListing::Fill(const wchar_t *pattern, HANDLE dir, FINDEX_INFO_LEVELS level, DWORD flags,
                      const std::atomic<uint32_t> &abortFlag)
{
    entries.SetUsed(0);
    count = 0;
    firstError = 0;
    endError = ERROR_NO_MORE_FILES;
    WIN32_FIND_DATAW data;
    DirEntries source(dir, queryBuf.Base(), QUERY_BYTES);
    if (!source.First(pattern, level, flags, &data)) {
        firstError = GetLastError();
        return true;
    }
    do {
        if (abortFlag.load(std::memory_order_relaxed))
            return false;
        size_t nameLen = wcsnlen(data.cFileName, MAX_PATH - 1);
        uint64_t size = EntrySize(nameLen);
        while (entries.RemainingRoom() < size) {
            uint64_t left = entries.Limit() - entries.Committed();
            if (left == 0 || !entries.Commit(left < LISTING_COMMIT ? left : LISTING_COMMIT))
                return false;
        }
        BYTE *at = entries.Base() + entries.Used();
        memcpy(at, &data, FIXED_PART);
        wmemcpy(reinterpret_cast<wchar_t *>(at + FIXED_PART), data.cFileName, nameLen);
        reinterpret_cast<wchar_t *>(at + FIXED_PART)[nameLen] = 0;
        entries.AddUsed(size);
        count++;
    } while (source.Next(&data));
    endError = GetLastError();
    return true;
}

bool DirListing::Adopt(const BYTE *data, uint64_t bytes, uint32_t entryCount, DWORD first,
                       DWORD end)
{
    entries.SetUsed(0);
    count = 0;
    while (entries.Committed() < bytes) {
        uint64_t left = entries.Limit() - entries.Committed();
        if (left == 0 || !entries.Commit(left < LISTING_COMMIT ? left : LISTING_COMMIT))
            return false;
    }
    memcpy(entries.Base(), data, size_t(bytes));
    count = entryCount;
    firstError = first;
    endError = end;
    if (!Checked(bytes)) {
        count = 0;
        return false;
    }
    entries.SetUsed(bytes);
    return true;
}

bool DirListing::Checked(uint64_t bytes) const
{
    // A failed first query leaves no entry; a successful one at least one,
    // which DirEntries::First relies on.
    if ((firstError != 0) != (count == 0))
        return false;
    uint64_t at = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (bytes < FIXED_PART || at > bytes - FIXED_PART)
            return false;
        const auto *name = reinterpret_cast<const wchar_t *>(entries.Base() + at + FIXED_PART);
        uint64_t room = (bytes - at - FIXED_PART) / sizeof(wchar_t);
        size_t nameLen = wcsnlen(name, size_t(room < MAX_PATH ? room : MAX_PATH));
        if (nameLen == 0 || nameLen >= room || nameLen >= MAX_PATH ||
            wcspbrk(name, L"\\/") != nullptr)
            return false;
        uint64_t size = EntrySize(nameLen);
        if (size > bytes - at)
            return false;
        at += size;
    }
    return at == bytes;
}

// ---- DirEntries

bool DirEntries::First(const wchar_t *pattern, FINDEX_INFO_LEVELS level, DWORD flags,
                       WIN32_FIND_DATAW *data)
{
    // The directory open already saves the listing its own open and close (a
    // request each to Wine's server, one each way to a network server; on a
    // diff over 500 identical directories, 1,000 opens and closes fewer and
    // about a tenth of the engine's time). A file system that refuses the
    // query, a handle without list access or a directory without entries is
    // listed by name, so that failures carry the errors FindFirstFileExW gives.
    throughDir = openDir != INVALID_HANDLE_VALUE && openDir && Queried(true, data);
    if (throughDir)
        return true;
    if (!listing) {
        find.Reset(FindFirstFileExW(pattern, level, data, FindExSearchNameMatch, nullptr, flags));
        return find.Valid();
    }
    if (listing->firstError) {
        SetLastError(listing->firstError);
        return false;
    }
    // FindFirstFileExW returns an entry when it succeeds, so a listing
    // without a first error holds at least one.
    return Stored(data);
}

bool DirEntries::Next(WIN32_FIND_DATAW *data)
{
    if (throughDir)
        return Queried(false, data);
    if (!listing)
        return FindNextFileW(find.Get(), data) != 0;
    return Stored(data);
}

bool DirEntries::Queried(bool restart, WIN32_FIND_DATAW *data)
{
    // FileFullDirectoryInfo holds what the basic level of FindFirstFileExW
    // does (no short name); NTFS, ReFS, FAT, exFAT, SMB2 servers and Wine
    // answer it. The entries of one answer are read before the next query.
    auto entry = reinterpret_cast<const FILE_FULL_DIR_INFO *>(query + offset);
    if (!restart && entry->NextEntryOffset != 0) {
        offset += entry->NextEntryOffset;
    } else {
        FILE_INFO_BY_HANDLE_CLASS kind =
            restart ? FileFullDirectoryRestartInfo : FileFullDirectoryInfo;
        if (!GetFileInformationByHandleEx(openDir, kind, query, queryBytes))
            return false;
        offset = 0;
    }
    entry = reinterpret_cast<const FILE_FULL_DIR_INFO *>(query + offset);
    memset(data, 0, offsetof(WIN32_FIND_DATAW, cFileName));
    data->dwFileAttributes = entry->FileAttributes;
    auto fileTime = [](const LARGE_INTEGER &time) {
        return FILETIME{DWORD(time.QuadPart), DWORD(uint64_t(time.QuadPart) >> 32)};
    };
    data->ftCreationTime = fileTime(entry->CreationTime);
    data->ftLastAccessTime = fileTime(entry->LastAccessTime);
    data->ftLastWriteTime = fileTime(entry->LastWriteTime);
    data->nFileSizeHigh = DWORD(uint64_t(entry->EndOfFile.QuadPart) >> 32);
    data->nFileSizeLow = DWORD(entry->EndOfFile.QuadPart);
    // A reparse point's tag stands where the extended attributes' size would.
    if (entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        data->dwReserved0 = entry->EaSize;
    size_t nameLen = entry->FileNameLength / sizeof(wchar_t);
    if (nameLen > MAX_PATH - 1)
        nameLen = MAX_PATH - 1;
    wmemcpy(data->cFileName, entry->FileName, nameLen);
    data->cFileName[nameLen] = 0;
    data->cAlternateFileName[0] = 0;
    return true;
}

bool DirEntries::Stored(WIN32_FIND_DATAW *data)
{
    if (index >= listing->count) {
        SetLastError(listing->endError);
        return false;
    }
    const BYTE *at = listing->entries.Base() + offset;
    memcpy(data, at, FIXED_PART);
    const wchar_t *name = reinterpret_cast<const wchar_t *>(at + FIXED_PART);
    size_t nameLen = wcslen(name);
    wmemcpy(data->cFileName, name, nameLen + 1);
    data->cAlternateFileName[0] = 0;
    offset += EntrySize(nameLen);
    index++;
    return true;
}

// ---- the pool

bool ListingAhead::Start(int count, const Job &settings)
{
    Stop();
    job = settings;
    const int most = int(sizeof(threads) / sizeof(threads[0]));
    wantedThreads = count <= 0 ? 0 : count < most ? count : most;
    nextOrder = 0;
    held = 0;
    takenAhead = 0;
    peakHeld = 0;
    return wantedThreads > 0;
}

bool ListingAhead::Launch()
{
    // Once per run: a failed start leaves every listing to the walk.
    const int wanted = wantedThreads;
    wantedThreads = 0;
    slots = new (std::nothrow) Slot[SLOT_COUNT]();
    if (!slots)
        return false;
    for (int i = 0; i < SLOT_COUNT; i++) {
        Slot &slot = slots[i];
        slot.path = new (std::nothrow) wchar_t[LONG_PATH_SIZE + 2];
        if (!slot.path || !slot.listing.Reserve(LISTING_LIMIT)) {
            Stop();
            return false;
        }
    }
    running = true;
    for (threadCount = 0; threadCount < wanted; threadCount++) {
        threads[threadCount].Reset(CreateThread(nullptr, 0, ThreadMain, this, 0, nullptr));
        if (!threads[threadCount].Valid())
            break; // fewer threads only list fewer directories at once
    }
    if (threadCount == 0) {
        Stop();
        return false;
    }
    return true;
}

void ListingAhead::Stop()
{
    AcquireSRWLockExclusive(&lock);
    running = false;
    WakeAllConditionVariable(&changed);
    ReleaseSRWLockExclusive(&lock);
    for (int i = 0; i < threadCount; i++) {
        WaitForSingleObject(threads[i].Get(), INFINITE);
        threads[i].Close();
    }
    threadCount = 0;
    wantedThreads = 0;
    if (slots) {
        for (int i = 0; i < SLOT_COUNT; i++) {
            slots[i].listing.Release();
            delete[] slots[i].path;
        }
        delete[] slots;
        slots = nullptr;
    }
    held = 0;
}

DWORD WINAPI ListingAhead::ThreadMain(void *pool)
{
    static_cast<ListingAhead *>(pool)->Worker();
    return 0;
}

void ListingAhead::Worker()
{
    AcquireSRWLockExclusive(&lock);
    while (running) {
        Slot *slot = NextQueued();
        if (!slot) {
            SleepConditionVariableSRW(&changed, &lock, WAIT_MS, 0);
            continue;
        }
        slot->state = SLOT_LISTING;
        ReleaseSRWLockExclusive(&lock);
        RunJob(*slot);
        AcquireSRWLockExclusive(&lock);
        if (slot->dropped)
            Free(*slot);
        else
            slot->state = SLOT_READY;
        WakeAllConditionVariable(&changed);
    }
    ReleaseSRWLockExclusive(&lock);
}

void ListingAhead::RunJob(Slot &slot)
{
    slot.facts = DirFacts{};
    OwnedHandle dir;
    job.check(job.checkContext, slot.isSource, slot.path, &slot.facts,
              slot.throughCheck ? &dir : nullptr);
    // A directory the walk will refuse to enter is not read through.
    slot.usable = false;
    if (slot.facts.leadsElsewhere)
        return;
    slot.usable =
        !slot.isSource && job.destinationHelper &&
        job.destinationHelper->List(slot.path, job.level, job.flags, *job.abortFlag, &slot.listing);
    if (!slot.usable) {
        wcscpy(slot.path + slot.pathLen, L"\\*");
        slot.usable = slot.listing.Fill(slot.path, dir.Valid() ? dir.Get() : INVALID_HANDLE_VALUE,
                                        job.level, job.flags, *job.abortFlag);
        slot.path[slot.pathLen] = 0;
    }
    if (slot.usable && job.listed)
        job.listed(job.listedContext, slot.path);
}

ListingAhead::Slot *ListingAhead::Find(bool isSource, const wchar_t *dirPath)
{
    // A slot's path carries the pattern while it is being listed, so only
    // the directory's part is compared.
    const size_t length = wcslen(dirPath);
    for (int i = 0; slots && i < SLOT_COUNT; i++) {
        Slot &slot = slots[i];
        if (slot.state != SLOT_FREE && !slot.dropped && slot.isSource == isSource &&
            slot.pathLen == length && wmemcmp(slot.path, dirPath, length) == 0)
            return &slot;
    }
    return nullptr;
}

ListingAhead::Slot *ListingAhead::NextQueued()
{
    // The walk is depth first: the deepest level's directories come first,
    // and within a level those asked for first.
    Slot *best = nullptr;
    for (int i = 0; i < SLOT_COUNT; i++) {
        Slot &slot = slots[i];
        if (slot.state != SLOT_QUEUED)
            continue;
        if (!best || slot.depth > best->depth ||
            (slot.depth == best->depth && slot.order < best->order))
            best = &slot;
    }
    return best;
}

ListingAhead::Slot *ListingAhead::FreeSlotFor(int depth)
{
    Slot *victim = nullptr;
    for (int i = 0; i < SLOT_COUNT; i++) {
        Slot &slot = slots[i];
        if (slot.state == SLOT_FREE)
            return &slot;
        // What a shallower level asked for is reached only after this level
        // is done, the latest asked for last of all.
        bool movable = slot.state == SLOT_QUEUED || slot.state == SLOT_READY;
        if (movable && slot.depth < depth &&
            (!victim || slot.depth < victim->depth ||
             (slot.depth == victim->depth && slot.order > victim->order)))
            victim = &slot;
    }
    if (victim)
        Free(*victim);
    return victim;
}

void ListingAhead::Free(Slot &slot)
{
    slot.state = SLOT_FREE;
    slot.dropped = false;
    held--;
}

void ListingAhead::Request(bool isSource, const wchar_t *dirPath, int depth, bool throughCheck)
{
    if (wantedThreads)
        Launch();
    if (!threadCount || wcslen(dirPath) + 3 > size_t(LONG_PATH_SIZE))
        return;
    AcquireSRWLockExclusive(&lock);
    Slot *slot = Find(isSource, dirPath) ? nullptr : FreeSlotFor(depth);
    if (slot) {
        slot->pathLen = wcslen(dirPath);
        wmemcpy(slot->path, dirPath, slot->pathLen + 1);
        slot->isSource = isSource;
        slot->throughCheck = throughCheck;
        slot->depth = depth;
        slot->order = nextOrder++;
        slot->dropped = false;
        slot->state = SLOT_QUEUED;
        if (++held > peakHeld)
            peakHeld = held;
        WakeAllConditionVariable(&changed);
    }
    ReleaseSRWLockExclusive(&lock);
}

void ListingAhead::Take(bool isSource, const wchar_t *dirPath, Taken *taken)
{
    taken->Release();
    if (!threadCount)
        return;
    AcquireSRWLockExclusive(&lock);
    Slot *slot = Find(isSource, dirPath);
    if (slot && slot->state == SLOT_QUEUED) {
        // No thread got to it yet: the walk makes it itself rather than wait.
        slot->state = SLOT_LISTING;
        ReleaseSRWLockExclusive(&lock);
        RunJob(*slot);
        AcquireSRWLockExclusive(&lock);
        slot->state = SLOT_READY;
    }
    while (slot && slot->state == SLOT_LISTING && !Aborting())
        SleepConditionVariableSRW(&changed, &lock, WAIT_MS, 0);
    if (slot && slot->state == SLOT_READY && !Aborting()) {
        takenAhead++;
        slot->state = SLOT_TAKEN;
        taken->owner = this;
        taken->slot = slot;
    }
    ReleaseSRWLockExclusive(&lock);
}

void ListingAhead::DropFrom(int depth)
{
    if (!threadCount)
        return;
    AcquireSRWLockExclusive(&lock);
    for (int i = 0; i < SLOT_COUNT; i++) {
        Slot &slot = slots[i];
        if (slot.depth < depth || slot.state == SLOT_FREE || slot.state == SLOT_TAKEN)
            continue;
        if (slot.state == SLOT_LISTING)
            slot.dropped = true;
        else
            Free(slot);
    }
    ReleaseSRWLockExclusive(&lock);
}

void ListingAhead::Release(Slot *slot)
{
    AcquireSRWLockExclusive(&lock);
    Free(*slot);
    WakeAllConditionVariable(&changed);
    ReleaseSRWLockExclusive(&lock);
}

// ---- Taken

const DirListing *ListingAhead::Taken::Listing() const
{
    return slot && slot->usable ? &slot->listing : nullptr;
}

const DirFacts *ListingAhead::Taken::Facts() const
{
    return slot ? &slot->facts : nullptr;
}

void ListingAhead::Taken::Release()
{
    if (slot)
        owner->Release(slot);
    slot = nullptr;
    owner = nullptr;
}
