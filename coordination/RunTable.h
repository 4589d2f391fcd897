// The shared run table: every instance that wants to run enters its
// physical-drive mask and either runs or waits, and network shares get drive
// slots that all instances agree on. Entries of vanished instances are found
// through a per-instance liveness mutex and removed.
#pragma once
#include <windows.h>

#include "foundation/Handle.h"
#include "coordination/RunTableLayout.h"
#include "drives/DriveTable.h"

#include <cstdint>

struct RunStats {
    int runningCount;
    int waitingCount;
    int runningConflicts;
    int waitingConflicts;
    int firstWaitingConflict; // entry index, -1 none
    int myIndex;              // -1 none
    uint64_t runningUnion;
};

// The names of the shared objects; tests give their own so that they do not
// meet the table of a real instance.
struct RunTableNames {
    const wchar_t *mapping = L"TarvonexInfoMMap";
    const wchar_t *mutex = L"TarvonexInfoMutex";
    // The liveness mutex is this prefix followed by the instance number in
    // lower-case hexadecimal.
    const wchar_t *livenessPrefix = L"tarvonex_";
};

enum RegisterMode { REGISTER_NORMAL = 0, REGISTER_FORCE = 1, REGISTER_IGNORE_DRIVES = 2 };

class RunTable final : public NetSlotRegistry {
public:
    RunTable() = default;
    ~RunTable();
    RunTable(const RunTable &) = delete;
    RunTable &operator=(const RunTable &) = delete;

    // Maps the table; false when it cannot be made or has a newer layout,
    // after which every operation fails. `driveTable` widens masks to drive
    // groups and may be null.
    bool Open(DriveTable *driveTable, const RunTableNames &names = RunTableNames());
    bool IsOpen() const { return bool(view); }

    // Enters or refreshes this instance's entry; true when the run may start.
    // Does nothing and answers false while this instance is running.
    bool Register(uint64_t driveMask, uint32_t maxRunNum, int mode, RunStats *stats);
    void Unregister();
    // Counts of the other instances' runs.
    bool GetStats(RunStats *stats);
    int RegisterNetName(uint64_t key) override;

    // Removes the entries of vanished instances not seen since `now` - 3 s;
    // returns the drive masks of the other running entries.
    uint64_t Purge(uint32_t now);
    bool Gather(uint32_t now, uint64_t myMask, bool touchSelf, RunStats *stats);

    uint16_t Instance() const { return instance; }
    int State() const { return state; }

private:
    class TableLock;

    void Close();
    void DropLiveness();
    uint64_t PurgeLocked(uint32_t now);
    RunStats GatherLocked(uint32_t now, uint64_t myMask, bool touchSelf);
    int CompactNetNamesLocked(uint32_t now);
    bool TakeInstanceNumber();
    bool NumberInTable(uint16_t number) const;
    void LivenessName(uint16_t number, wchar_t *out, size_t outChars) const;
    bool InstanceAlive(uint16_t number) const;
    void RemoveEntry(int index);
    void ClampCounts();
    uint64_t Expand(uint64_t mask) const;

    OwnedHandle tableMutex;
    OwnedHandle mapping;
    OwnedHandle livenessMutex;
    uint16_t instance = 0;
    uint16_t state = runtable::STATE_NONE;
    MappedView<runtable::Table> view;
    DriveTable *drives = nullptr;
    wchar_t livenessPrefix[64] = {};
};
