// Admission of runs across instances and the shared numbering of network
// drive slots, both kept in one named mapping under one named mutex.
#include "coordination/RunTable.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

using namespace runtable;

namespace {

// Every operation holds the table mutex for a short scan only; a wait this
// long means the table is unusable for now, and the operation fails.
constexpr DWORD lockWaitMs = 5000;
// Entries and network names not seen for this long are checked for a
// vanished owner (entries) or reclaimed (names).
constexpr uint32_t staleAfterMs = 3000;

// Tick counts wrap after 49 days; a lastSeen written by another process a
// moment after our `now` was taken must not look 49 days old.
bool IsStale(uint32_t now, uint32_t lastSeen)
{
    uint32_t age = now - lastSeen;
    return age > staleAfterMs && age < 0x80000000u;
}

uint64_t DriveBit(int driveSlot)
{
    return uint64_t(1) << driveSlot;
}

} // namespace

// Holds the table mutex for one operation. A mutex left abandoned by a
// process that died inside an operation is taken over: the counts are
// clamped, and Register's consistency step repairs the rest.
class RunTable::TableLock {
public:
    explicit TableLock(RunTable &table) : mutex(table.tableMutex.Get())
    {
        DWORD result = (mutex && table.view) ? WaitForSingleObject(mutex, lockWaitMs) : WAIT_FAILED;
        held = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
        if (held)
            table.ClampCounts();
    }
    ~TableLock()
    {
        if (held)
            ReleaseMutex(mutex);
    }
    TableLock(const TableLock &) = delete;
    TableLock &operator=(const TableLock &) = delete;

    bool Held() const { return held; }

private:
    HANDLE mutex;
    bool held;
};

RunTable::~RunTable()
{
    Close();
}

bool RunTable::Open(DriveTable *driveTable, const RunTableNames &names)
{
    Close();
    drives = driveTable;
    const size_t prefixRoom = sizeof(livenessPrefix) / sizeof(livenessPrefix[0]) - 1;
    wcsncpy(livenessPrefix, names.livenessPrefix, prefixRoom);
    livenessPrefix[prefixRoom] = 0;
    tableMutex.Reset(CreateMutexW(nullptr, FALSE, names.mutex));
    mapping.Reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, tableBytes,
                                     names.mapping));
    if (tableMutex && mapping)
        view.Reset(MapViewOfFile(mapping.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, tableBytes));
    if (!view) {
        Close();
        return false;
    }
    if (view->header.version == layoutVersion)
        return true;
    bool usable = false;
    {
        TableLock lock(*this);
        if (lock.Held()) {
            Header &header = view->header;
            if (header.version == 0) {
                memset(&header, 0, sizeof(header));
                header.size = tableBytes;
                header.version = layoutVersion;
            }
            // A newer layout belongs to a newer program; its bytes are not ours to read.
            usable = header.version == layoutVersion;
        }
    }
    if (!usable)
        Close();
    return usable;
}

void RunTable::Close()
{
    Unregister();
    view.Reset();
    mapping.Reset();
    tableMutex.Reset();
}

void RunTable::ClampCounts()
{
    Header &header = view->header;
    if (header.runCount > runEntryCount)
        header.runCount = runEntryCount;
    if (header.netCount > netSlotCount)
        header.netCount = netSlotCount;
}

uint64_t RunTable::Expand(uint64_t mask) const
{
    return drives ? drives->ExpandGroups(mask) : mask;
}

void RunTable::LivenessName(uint16_t number, wchar_t *out, size_t outChars) const
{
    swprintf(out, outChars, L"%ls%x", livenessPrefix, unsigned(number));
}

bool RunTable::InstanceAlive(uint16_t number) const
{
    wchar_t name[96];
    LivenessName(number, name, 96);
    HANDLE probe = OpenMutexW(SYNCHRONIZE, FALSE, name);
    if (probe) {
        CloseHandle(probe);
        return true;
    }
    // An elevated instance's mutex may refuse us; it still exists, so its
    // owner is alive.
    return GetLastError() == ERROR_ACCESS_DENIED;
}

void RunTable::RemoveEntry(int index)
{
    Header &header = view->header;
    int later = header.runCount - index - 1;
    if (later > 0)
        memmove(&view->runs[index], &view->runs[index + 1], later * sizeof(RunEntry));
    --header.runCount;
    memset(&view->runs[header.runCount], 0, sizeof(RunEntry));
}

uint64_t RunTable::PurgeLocked(uint32_t now)
{
    uint64_t othersRunning = 0;
    int i = 0;
    while (i < view->header.runCount) {
        RunEntry &entry = view->runs[i];
        if (instance && entry.instance == instance) {
            ++i;
            continue;
        }
        if (IsStale(now, entry.lastSeen)) {
            if (!InstanceAlive(entry.instance)) {
                RemoveEntry(i); // the next entry has moved into place i
                continue;
            }
            entry.lastSeen = now;
        }
        if (entry.state == STATE_RUNNING)
            othersRunning |= entry.driveMask;
        ++i;
    }
    return othersRunning;
}

RunStats RunTable::GatherLocked(uint32_t now, uint64_t myMask, bool touchSelf)
{
    RunStats stats = {0, 0, 0, 0, -1, -1, 0};
    uint64_t others = Expand(PurgeLocked(now));
    uint64_t mine = Expand(myMask);
    for (int i = 0; i < view->header.runCount; ++i) {
        RunEntry &entry = view->runs[i];
        if (instance && entry.instance == instance) {
            stats.myIndex = i;
            if (!touchSelf)
                continue;
            entry.lastSeen = now;
        }
        bool conflict = mine && (entry.driveMask & mine);
        if (entry.state == STATE_RUNNING) {
            ++stats.runningCount;
            stats.runningConflicts += conflict;
            stats.runningUnion |= entry.driveMask;
        } else if (entry.state == STATE_WAITING) {
            ++stats.waitingCount;
            if (!conflict)
                continue;
            ++stats.waitingConflicts;
            // The earlier waiter goes first only if it could start itself,
            // or if we could not start anyway.
            bool earlierCanStart = !(entry.driveMask & others) || (others & mine);
            if (stats.firstWaitingConflict < 0 && earlierCanStart)
                stats.firstWaitingConflict = i;
        }
    }
    return stats;
}

uint64_t RunTable::Purge(uint32_t now)
{
    TableLock lock(*this);
    return lock.Held() ? PurgeLocked(now) : 0;
}

bool RunTable::Gather(uint32_t now, uint64_t myMask, bool touchSelf, RunStats *stats)
{
    TableLock lock(*this);
    if (!lock.Held())
        return false;
    *stats = GatherLocked(now, myMask, touchSelf);
    return true;
}

bool RunTable::NumberInTable(uint16_t number) const
{
    for (int i = 0; i < view->header.runCount; ++i)
        if (view->runs[i].instance == number)
            return true;
    return false;
}

// The 16-bit serial wraps: 0 means "no number", and a number that is still
// in the table or whose liveness mutex still exists belongs to someone else.
bool RunTable::TakeInstanceNumber()
{
    Header &header = view->header;
    uint16_t number = header.serial;
    for (int attempt = 0; attempt < 0x10000; ++attempt) {
        ++number;
        if (number == 0 || NumberInTable(number))
            continue;
        wchar_t name[96];
        LivenessName(number, name, 96);
        HANDLE created = CreateMutexW(nullptr, TRUE, name);
        DWORD error = GetLastError();
        if (created && error != ERROR_ALREADY_EXISTS) {
            header.serial = number;
            instance = number;
            livenessMutex.Reset(created);
            return true;
        }
        if (created)
            CloseHandle(created);
        else if (error != ERROR_ACCESS_DENIED)
            return false;
    }
    return false;
}

void RunTable::DropLiveness()
{
    // Fails harmlessly when another thread registered; closing the last
    // handle removes the mutex either way.
    if (livenessMutex)
        ReleaseMutex(livenessMutex.Get());
    livenessMutex.Reset();
    instance = 0;
    state = STATE_NONE;
}

bool RunTable::Register(uint64_t driveMask, uint32_t maxRunNum, int mode, RunStats *stats)
{
    if (!view || state == STATE_RUNNING)
        return false;
    TableLock lock(*this);
    if (!lock.Held())
        return false;
    uint32_t now = GetTickCount();
    RunStats gathered = GatherLocked(now, driveMask, false);
    if (stats)
        *stats = gathered;
    // Another instance's purge removed our entry (we looked dead to it):
    // register afresh under a new number.
    if (gathered.myIndex < 0 && livenessMutex)
        DropLiveness();
    Header &header = view->header;
    if (gathered.myIndex < 0 && header.runCount >= runEntryCount)
        return false;
    if (!livenessMutex && !TakeInstanceNumber())
        return false;
    int myIndex = gathered.myIndex >= 0 ? gathered.myIndex : header.runCount++;
    bool runs = mode == REGISTER_FORCE ||
                (uint32_t(gathered.runningCount) < maxRunNum &&
                 (mode == REGISTER_IGNORE_DRIVES ||
                  (gathered.runningConflicts == 0 && (gathered.firstWaitingConflict < 0 ||
                                                      myIndex < gathered.firstWaitingConflict))));
    state = runs ? STATE_RUNNING : STATE_WAITING;
    RunEntry &entry = view->runs[myIndex];
    entry.instance = instance;
    entry.state = state;
    entry.lastSeen = now;
    entry.driveMask = driveMask;
    if (stats)
        stats->myIndex = myIndex;
    return runs;
}

void RunTable::Unregister()
{
    if (state == STATE_NONE)
        return;
    {
        TableLock lock(*this);
        // Without the lock the entry stays behind; with our liveness mutex
        // gone, the next purge of another instance removes it.
        if (lock.Held()) {
            for (int i = 0; i < view->header.runCount; ++i) {
                if (view->runs[i].instance == instance) {
                    RemoveEntry(i);
                    break;
                }
            }
        }
    }
    DropLiveness();
}

bool RunTable::GetStats(RunStats *stats)
{
    return Gather(GetTickCount(), 0, false, stats);
}

int RunTable::CompactNetNamesLocked(uint32_t now)
{
    RunStats stats = GatherLocked(now, 0, true);
    Header &header = view->header;
    int candidate = -1;
    int lastInUse = -1;
    for (int i = 0; i < header.netCount; ++i) {
        NetSlot &slot = view->netSlots[i];
        if (slot.key && IsStale(now, slot.lastSeen)) {
            if (stats.runningUnion & DriveBit(firstNetDriveSlot + i))
                slot.lastSeen = now;
            else
                memset(&slot, 0, sizeof(slot));
        }
        if (slot.key)
            lastInUse = i;
        else if (candidate < 0)
            candidate = i;
    }
    header.netCount = uint16_t(lastInUse + 1);
    if (candidate >= 0)
        return candidate;
    if (header.netCount < netSlotCount)
        return header.netCount++;
    return -1;
}

int RunTable::RegisterNetName(uint64_t key)
{
    // Key 0 marks a free slot and cannot be stored.
    if (!view || key == 0)
        return -1;
    TableLock lock(*this);
    if (!lock.Held())
        return -1;
    uint32_t now = GetTickCount();
    Header &header = view->header;
    int freeSlot = -1;
    for (int i = 0; i < header.netCount; ++i) {
        NetSlot &slot = view->netSlots[i];
        if (slot.key == key) {
            slot.lastSeen = now;
            return firstNetDriveSlot + i;
        }
        if (!slot.key && freeSlot < 0)
            freeSlot = i;
    }
    int chosen = freeSlot;
    if (chosen < 0)
        chosen = header.netCount < netSlotsBeforeCompaction ? header.netCount++
                                                            : CompactNetNamesLocked(now);
    if (chosen < 0)
        return -1;
    // Compaction may shrink the count below a reclaimed slot it hands out.
    if (chosen >= header.netCount)
        header.netCount = uint16_t(chosen + 1);
    view->netSlots[chosen].key = key;
    view->netSlots[chosen].lastSeen = now;
    return firstNetDriveSlot + chosen;
}
