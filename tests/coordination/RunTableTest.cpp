// The shared run table: its bytes, admission of runs, instance numbers,
// network slots, and other processes as other instances.
#include <gtest/gtest.h>

#include "RunTableTestSupport.h"

#include <cstring>
#include <memory>
#include <vector>

using namespace runtable;

namespace {

// RunTable objects are driven through registering, unregistering, naming and purging, and the
// tests check both the returned values and, through RawTable, the bytes in the shared mapping.
// RunTable objects of one process act as separate instances, and ChildInstance adds real second
// processes, which enter through the disabled test at the end. A RawTable can only open a mapping
// that exists, so it is created after the mapping. Drive masks count from bit 0 for A, which puts
// C at bit 2.
constexpr uint64_t C = uint64_t(1) << 2;
constexpr uint64_t D = uint64_t(1) << 3;

// Network slots take the mask bits above the drive letters. The tests expect 26 for the first name
// and room for 38 names, so the bits run from 26 to 63 and the shift needs a 64-bit one.
uint64_t NetBit(int slot)
{
    return uint64_t(1) << (firstNetDriveSlot + slot);
}

// Appends an entry straight into shared memory without taking the table mutex, so nothing else may
// use the table meanwhile. The current tick makes the entry look just seen, although no liveness
// mutex stands behind it. There is no bounds check: callers keep runCount within runEntryCount.
void PlantEntry(RawTable &raw, uint16_t instance, uint16_t state, uint64_t mask)
{
    Header &header = raw.Table().header;
    raw.Table().runs[header.runCount++] = RunEntry{instance, state, GetTickCount(), mask};
}

TEST(RunTableLayout, RawBytesOfTheMapping)
{
    TestTableNames names;
    RunTable table;
    ASSERT_TRUE(table.Open(nullptr, names.Names()));
    ASSERT_TRUE(table.Register(0x5, 3, REGISTER_NORMAL, nullptr));
    ASSERT_EQ(26, table.RegisterNetName(0x1122334455667788ull));
    // Read after both registrations, so that `now` minus a stamp is a small number. A stamp later
    // than `now` would wrap to a huge unsigned difference and fail the checks below.
    uint32_t now = GetTickCount();

    RawTable raw(names.Names().mapping);
    ASSERT_TRUE(raw.IsOpen());
    // Offsets are written as plain numbers so that a moved or resized member fails here. The
    // header takes 64 bytes and a net slot 16, so 38 slots put the first run entry at 64 + 38 * 16
    // = 672 and the second at 688.
    struct Field {
        const char *name;
        size_t offset;
        int size;
        uint64_t expected;
    } fields[] = {
        {"size", 0, 4, 8192},
        {"version", 4, 4, 1},
        {"runCount", 8, 2, 1},
        {"netCount", 10, 2, 1},
        {"serial", 12, 2, table.Instance()},
        {"net key", 64, 8, 0x1122334455667788ull},
        {"entry instance", 672, 2, table.Instance()},
        {"entry state", 674, 2, STATE_RUNNING},
        {"entry mask", 680, 8, 0x5},
        {"second entry", 688, 8, 0},
    };
    for (const Field &field : fields) {
        uint64_t value = field.size == 2   ? raw.U16(field.offset)
                         : field.size == 4 ? raw.U32(field.offset)
                                           : raw.U64(field.offset);
        EXPECT_EQ(field.expected, value) << field.name;
    }
    // The key at 64 is 8 bytes long, which puts the slot's tick at 72. In the run entry, two
    // 16-bit fields from 672 put the tick at 676.
    EXPECT_LE(now - raw.U32(72), 2000u) << "net slot lastSeen is a tick count";
    EXPECT_LE(now - raw.U32(676), 2000u) << "entry lastSeen is a tick count";
    // The serial at 12 is the last header field in use and ends at byte 13.
    for (size_t offset = 14; offset < 64; ++offset)
        EXPECT_EQ(0, raw.Bytes()[offset]) << "reserved byte " << offset;
    // 0 is what a table without a number reports, so it must not be given out.
    EXPECT_NE(0, table.Instance());
}

TEST(RunTableLayout, SystemObjectNames)
{
    RunTable table;
    ASSERT_TRUE(table.Open(nullptr));
    // The Open calls for mappings and mutexes find existing objects and create none, so a handle
    // here proves that the name exists.
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, L"TarvonexInfoMMap");
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, L"TarvonexInfoMutex");
    EXPECT_TRUE(mapping);
    EXPECT_TRUE(mutex);
    CloseHandle(mapping);
    CloseHandle(mutex);

    // These are the real system-wide names, so a program already running on this machine could
    // share the table. Forcing keeps its runs from making this one wait.
    ASSERT_TRUE(table.Register(0, 1, REGISTER_FORCE, nullptr));
    wchar_t liveness[32];
    // The number is appended in lower-case hex without padding: instance 26 gives "tarvonex_1a".
    swprintf(liveness, 32, L"tarvonex_%x", unsigned(table.Instance()));
    HANDLE alive = OpenMutexW(SYNCHRONIZE, FALSE, liveness);
    EXPECT_TRUE(alive) << "liveness mutex while registered";
    // A named mutex exists as long as a handle to it is open. Kept open, this one would make the
    // check after Unregister fail.
    CloseHandle(alive);
    table.Unregister();
    EXPECT_FALSE(OpenMutexW(SYNCHRONIZE, FALSE, liveness)) << "liveness mutex after unregister";
}

TEST(RunTableLayout, NewerLayoutIsLeftAlone)
{
    TestTableNames names;
    // The test makes the mapping itself so that the foreign version is in place before Open looks
    // at it. The handle stays open to the end, since the mapping and its contents vanish with the
    // last handle and view.
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        tableBytes, names.Names().mapping);
    ASSERT_TRUE(mapping);
    {
        RawTable raw(names.Names().mapping);
        raw.Table().header.size = tableBytes;
        raw.Table().header.version = 2;
    }
    RunTable table;
    EXPECT_FALSE(table.Open(nullptr, names.Names()));
    EXPECT_FALSE(table.IsOpen());
    RunStats stats;
    // After a refused Open the calls must report failure rather than touch the mapping, even when
    // forced.
    EXPECT_FALSE(table.Register(C, 3, REGISTER_FORCE, &stats));
    EXPECT_EQ(-1, table.RegisterNetName(7));
    EXPECT_FALSE(table.GetStats(&stats));
    RawTable raw(names.Names().mapping);
    // The planted version must survive, and no run may have been added.
    EXPECT_EQ(2u, raw.Table().header.version);
    EXPECT_EQ(0, raw.Table().header.runCount);
    CloseHandle(mapping);
}

// Each scenario is a sequence of steps by instances 0-2 of one process
// (every RunTable object is an instance of its own).
TEST(RunTableAdmission, Scenarios)
{
    enum Action { REGISTER, UNREGISTER, STATS };
    // The defaults let an UNREGISTER step name just the instance and the action.
    struct Step {
        int who;
        Action action;
        uint64_t mask = 0;
        uint32_t maxRunNum = 0;
        int mode = 0;
        // The expected return value of Register, or of GetStats in a STATS step. UNREGISTER steps
        // do not use it.
        bool admitted = false;
        int running = -1; // running entries of others seen, -1: not checked
        int waiting = -1;
    };
    // In "earlier waiter starts first", instance 0 runs on C while 1 waits for C and 2 for C and
    // D. Once 0 leaves, 2 asks first but is refused, because 1 has waited longer and wants C too.
    // Then 1 is admitted, and 2 follows when 1 has gone.
    struct Scenario {
        const char *name;
        // Letters joined here count as one drive: with "CD", a run on D waits for a run on C.
        const char *driveMap;
        // A waiter that could not start anyway gives way. While 0 runs on C, instance 1 needs C
        // and D and is stuck, so 2 may start on D although it came later.
        std::vector<Step> steps;
    } scenarios[] = {
        {"limit of one, whatever the drives",
         "",
         {{0, REGISTER, C, 1, 0, true, 0, 0},
          {1, REGISTER, D, 1, 0, false, 1, 0},
          {0, UNREGISTER},
          {1, REGISTER, D, 1, 0, true, 0, 0}}},
        {"different drives run together",
         "",
         {{0, REGISTER, C, 2, 0, true, 0, 0}, {1, REGISTER, D, 2, 0, true, 1, 0}}},
        {"same drive waits",
         "",
         {{0, REGISTER, C, 2, 0, true, 0, 0}, {1, REGISTER, C, 2, 0, false, 1, 0}}},
        {"same drive group waits",
         "CD",
         {{0, REGISTER, C, 2, 0, true, 0, 0}, {1, REGISTER, D, 2, 0, false, 1, 0}}},
        {"earlier waiter starts first",
         "",
         {{0, REGISTER, C, 3, 0, true, 0, 0},
          {1, REGISTER, C, 3, 0, false, 1, 0},
          {2, REGISTER, C | D, 3, 0, false, 1, 1},
          {0, UNREGISTER},
          {2, REGISTER, C | D, 3, 0, false, 0, 1},
          {1, REGISTER, C, 3, 0, true, 0, 1},
          {2, REGISTER, C | D, 3, 0, false, 1, 0},
          {1, UNREGISTER},
          {2, REGISTER, C | D, 3, 0, true, 0, 0}}},
        {"a blocked earlier waiter does not hold back others",
         "",
         {{0, REGISTER, C, 3, 0, true, 0, 0},
          {1, REGISTER, C | D, 3, 0, false, 1, 0},
          {2, REGISTER, D, 3, 0, true, 1, 1}}},
        {"force starts above the limit",
         "",
         {{0, REGISTER, C, 1, 0, true, 0, 0}, {1, REGISTER, C, 1, REGISTER_FORCE, true, 1, 0}}},
        {"ignoring drives keeps the limit",
         "",
         {{0, REGISTER, C, 2, 0, true, 0, 0},
          {1, REGISTER, C, 2, REGISTER_IGNORE_DRIVES, true, 1, 0},
          {2, REGISTER, D, 2, REGISTER_IGNORE_DRIVES, false, 2, 0}}},
        {"a running instance is not registered twice",
         "",
         {{0, REGISTER, C, 1, 0, true, 0, 0},
          {0, REGISTER, D, 1, 0, false, -1, -1},
          {1, STATS, 0, 0, 0, true, 1, 0},
          {0, UNREGISTER},
          {1, STATS, 0, 0, 0, true, 0, 0}}},
    };
    for (const Scenario &scenario : scenarios) {
        // New names for each scenario give it an empty table, so no entry carries over from the
        // one before.
        TestTableNames names;
        // Declared before the instances that are given its address, so it is destroyed after them.
        DriveTable drives;
        drives.SetDriveMap(scenario.driveMap);
        RunTable instances[3];
        for (RunTable &instance : instances)
            ASSERT_TRUE(instance.Open(&drives, names.Names())) << scenario.name;
        for (size_t i = 0; i < scenario.steps.size(); ++i) {
            const Step &step = scenario.steps[i];
            RunTable &instance = instances[step.who];
            // Filled with -1 so that counts left unwritten fail the comparison instead of passing
            // as 0.
            RunStats stats = {-1, -1, -1, -1, -1, -1, 0};
            bool result = true;
            if (step.action == REGISTER)
                result = instance.Register(step.mask, step.maxRunNum, step.mode, &stats);
            else if (step.action == STATS)
                result = instance.GetStats(&stats);
            else
                instance.Unregister();
            if (step.action == UNREGISTER) {
                // Unregister gives no result to compare, so the state is checked instead.
                EXPECT_EQ(STATE_NONE, instance.State()) << scenario.name << ", step " << i;
                continue;
            }
            EXPECT_EQ(step.admitted, result) << scenario.name << ", step " << i;
            if (step.running >= 0) {
                EXPECT_EQ(step.running, stats.runningCount) << scenario.name << ", step " << i;
                EXPECT_EQ(step.waiting, stats.waitingCount) << scenario.name << ", step " << i;
                // A refused Register still leaves a waiting entry, which later steps count. The
                // repeated Register of a running instance has no expected counts and so skips this
                // check: it is refused while the instance goes on running.
                if (step.action == REGISTER) {
                    EXPECT_EQ(step.admitted ? STATE_RUNNING : STATE_WAITING, instance.State())
                        << scenario.name << ", step " << i;
                }
            }
        }
    }
}

TEST(RunTableAdmission, FullTableAdmitsNobody)
{
    TestTableNames names;
    RunTable table;
    ASSERT_TRUE(table.Open(nullptr, names.Names()));
    RawTable raw(names.Names().mapping);
    // The planted entries wait and ask for no drives, so neither the run limit nor a drive
    // conflict can explain the refusal below. Only the lack of a free entry remains.
    for (int i = 0; i < runEntryCount; ++i)
        PlantEntry(raw, uint16_t(1000 + i), STATE_WAITING, 0);
    EXPECT_FALSE(table.Register(C, 1000, REGISTER_FORCE, nullptr));
    EXPECT_EQ(0, table.Instance()) << "no number is spent on a full table";
    EXPECT_EQ(runEntryCount, raw.Table().header.runCount);

    // Lowering the count frees the last entry. An ordinary registration then succeeds where a
    // forced one failed.
    --raw.Table().header.runCount;
    EXPECT_TRUE(table.Register(C, 1000, REGISTER_NORMAL, nullptr));
    EXPECT_EQ(runEntryCount, raw.Table().header.runCount);
}

TEST(RunTableInstances, WrappedSerialSkipsNumbersInUse)
{
    struct Row {
        const char *name;
        // The number handed out last. The next is one higher in 16 bits, so 65535 wraps to 0,
        // which is skipped, and gives 1.
        uint16_t serial;
        std::vector<uint16_t> inTable;
        std::vector<uint16_t> liveMutexes;
        // In "all together" the search starts after 65534: 65535 is in the table, 0 is skipped, 1
        // has a live mutex and 2 is in the table, which leaves 3.
        uint16_t expected;
    } rows[] = {
        {"next number", 10, {}, {}, 11},
        {"wrap skips zero", 65535, {}, {}, 1},
        {"wrap skips table entries", 65535, {1, 2}, {}, 3},
        {"skips a live mutex without entry", 10, {}, {11}, 12},
        {"all together", 65534, {65535, 2}, {1}, 3},
    };
    for (const Row &row : rows) {
        TestTableNames names;
        RunTable table;
        ASSERT_TRUE(table.Open(nullptr, names.Names())) << row.name;
        RawTable raw(names.Names().mapping);
        raw.Table().header.serial = row.serial;
        for (uint16_t number : row.inTable)
            PlantEntry(raw, number, STATE_WAITING, 0);
        // The handles must stay open until the checks are done, or the names would vanish and
        // their numbers count as free.
        std::vector<OwnedHandle> mutexes(row.liveMutexes.size());
        for (size_t i = 0; i < row.liveMutexes.size(); ++i)
            mutexes[i].Reset(
                CreateMutexW(nullptr, FALSE, names.LivenessName(row.liveMutexes[i]).c_str()));
        EXPECT_TRUE(table.Register(0, 1000, REGISTER_NORMAL, nullptr)) << row.name;
        EXPECT_EQ(row.expected, table.Instance()) << row.name;
        // The serial moves on to the number taken, past the skipped ones, so the next search
        // starts behind it.
        EXPECT_EQ(row.expected, raw.Table().header.serial) << row.name;
    }
}

TEST(RunTableInstances, LostEntryRegistersUnderNewNumber)
{
    TestTableNames names;
    RunTable first, second;
    ASSERT_TRUE(first.Open(nullptr, names.Names()));
    ASSERT_TRUE(second.Open(nullptr, names.Names()));
    ASSERT_TRUE(first.Register(C, 1, REGISTER_NORMAL, nullptr));
    // The limit of one refuses this run, but it now has a number, a waiting entry and a liveness
    // mutex.
    ASSERT_FALSE(second.Register(D, 1, REGISTER_NORMAL, nullptr));
    uint16_t lost = second.Instance();

    RawTable raw(names.Names().mapping);
    raw.Table().header.runCount = 1; // the entry of `second` vanishes
    // `first` still runs, so the answer stays a refusal. What changes is that a new entry is made,
    // under a new number.
    EXPECT_FALSE(second.Register(D, 1, REGISTER_NORMAL, nullptr));
    EXPECT_NE(lost, second.Instance());
    EXPECT_EQ(2, raw.Table().header.runCount);
    EXPECT_EQ(second.Instance(), raw.Table().runs[1].instance);
    EXPECT_FALSE(OpenMutexW(SYNCHRONIZE, FALSE, names.LivenessName(lost).c_str()))
        << "the old liveness mutex is closed";
}

TEST(RunTableInstances, AbandonedTableMutexIsTakenOver)
{
    TestTableNames names;
    RunTable table;
    ASSERT_TRUE(table.Open(nullptr, names.Names()));
    const wchar_t *mutexName = names.Names().mutex;
    // A thread that ends while owning a mutex leaves it abandoned. The next wait then returns
    // WAIT_ABANDONED, which grants ownership all the same.
    HANDLE dying = CreateThread(
        nullptr, 0,
        [](void *name) -> DWORD {
            HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, static_cast<const wchar_t *>(name));
            WaitForSingleObject(mutex, INFINITE);
            return 0; // ends holding the mutex
        },
        const_cast<wchar_t *>(mutexName), 0, nullptr);
    ASSERT_TRUE(dying);
    // The mutex counts as abandoned only once the thread has ended, so the table must not be used
    // before that.
    WaitForSingleObject(dying, INFINITE);
    CloseHandle(dying);

    // Slot 26 shows that the call got the table mutex and did its work despite the abandonment.
    EXPECT_EQ(26, table.RegisterNetName(42));
    // A mutex can be taken again by the thread that owns it, so this thread could not notice a
    // missing release. Another thread can.
    HANDLE checker = CreateThread(
        nullptr, 0,
        [](void *name) -> DWORD {
            HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, static_cast<const wchar_t *>(name));
            // With no waiting time, a mutex still held gives WAIT_TIMEOUT at once instead of
            // blocking the test.
            DWORD result = WaitForSingleObject(mutex, 0);
            if (result == WAIT_OBJECT_0)
                ReleaseMutex(mutex);
            CloseHandle(mutex);
            return result;
        },
        const_cast<wchar_t *>(mutexName), 0, nullptr);
    WaitForSingleObject(checker, INFINITE);
    // WAIT_OBJECT_0 is 0, so starting at 1 makes a failed query of the exit code fail the test.
    DWORD result = 1;
    GetExitCodeThread(checker, &result);
    CloseHandle(checker);
    EXPECT_EQ(WAIT_OBJECT_0, result) << "the table mutex is free again";
}

TEST(RunTableNetNames, SlotChoice)
{
    struct Row {
        const char *name;
        int staleSlots; // planted first, last seen 5 s ago
        int freshSlots;
        uint64_t runningMask; // of a live running instance
        // 26 plus the index of the chosen slot. With 5 fresh names the next index is 5, giving 31.
        // With 19 stale names of which a running run uses the first two, index 2 is reused, giving
        // 28.
        int expectedSlot;
        // Slots up to the last one in use are counted, gaps included. With 18 stale names and a
        // fresh one at index 18, the new name takes index 0, yet the count stays 19.
        int expectedCount;
    } rows[] = {
        {"first name", 0, 0, 0, 26, 1},
        {"below the direct limit", 0, 5, 0, 31, 6},
        {"direct limit reached, nothing stale", 0, 19, 0, 45, 20},
        {"every slot fresh", 0, 38, 0, -1, 38},
        {"stale names are reclaimed", 19, 0, 0, 26, 1},
        {"stale names of a running run stay", 19, 0, NetBit(0) | NetBit(1), 28, 3},
        {"count ends after the last name in use", 18, 1, 0, 26, 19},
    };
    for (const Row &row : rows) {
        TestTableNames names;
        RunTable table;
        ASSERT_TRUE(table.Open(nullptr, names.Names())) << row.name;
        RawTable raw(names.Names().mapping);
        Table &shared = raw.Table();
        uint32_t now = GetTickCount();
        for (int i = 0; i < row.staleSlots + row.freshSlots; ++i) {
            bool stale = i < row.staleSlots;
            // Keys start at 100 because 0 marks a free slot. Five seconds is well past the age at
            // which a name counts as stale.
            shared.netSlots[i] = NetSlot{uint64_t(100 + i), stale ? now - 5000 : now, 0};
        }
        shared.header.netCount = uint16_t(row.staleSlots + row.freshSlots);
        // Stamped with the current tick, the entry passes for live although no process stands
        // behind it.
        if (row.runningMask)
            PlantEntry(raw, 999, STATE_RUNNING, row.runningMask);
        EXPECT_EQ(row.expectedSlot, table.RegisterNetName(0xABCDEF)) << row.name;
        EXPECT_EQ(row.expectedCount, shared.header.netCount) << row.name;
        if (row.runningMask) {
            // The slot of a running run must keep its key, and its 5 s old stamp must have been
            // renewed by the call.
            EXPECT_EQ(100u, shared.netSlots[0].key) << row.name;
            EXPECT_LE(GetTickCount() - shared.netSlots[0].lastSeen, 2000u) << row.name;
        }
    }
}

TEST(RunTableNetNames, InstancesShareSlots)
{
    TestTableNames names;
    RunTable first, second;
    ASSERT_TRUE(first.Open(nullptr, names.Names()));
    ASSERT_TRUE(second.Open(nullptr, names.Names()));
    EXPECT_EQ(26, first.RegisterNetName(0x1111));
    EXPECT_EQ(27, first.RegisterNetName(0x2222));
    // A key leads to the same slot in all instances. Mask bits rely on this: bit 27 must mean the
    // same share to everyone.
    EXPECT_EQ(26, second.RegisterNetName(0x1111));
    EXPECT_EQ(27, second.RegisterNetName(0x2222));
    EXPECT_EQ(28, second.RegisterNetName(0x3333));
    EXPECT_EQ(-1, second.RegisterNetName(0)) << "0 marks a free slot";

    // The child reads the key as hex, so this is 0x2222 again, and it returns the slot as its exit
    // code.
    ChildInstance other(names, L"netname 2222");
    ASSERT_TRUE(other.Started());
    EXPECT_EQ(27, other.WaitExit()) << "another process";
    ChildInstance newcomer(names, L"netname 4444");
    ASSERT_TRUE(newcomer.Started());
    EXPECT_EQ(29, newcomer.WaitExit());
    // The process that added this name has ended, yet the name keeps its slot for the others.
    EXPECT_EQ(29, first.RegisterNetName(0x4444));
}

TEST(RunTableProcesses, WaitsForRunOfAnotherProcess)
{
    TestTableNames names;
    // Mask 4 is C, with a limit of one and no mode flags.
    ChildInstance other(names, L"hold 4 1 0");
    ASSERT_TRUE(other.WaitReady());
    RunTable table;
    ASSERT_TRUE(table.Open(nullptr, names.Names()));
    RunStats stats;
    // D does not clash with the other run on C, so the limit of one is the sole reason to wait.
    EXPECT_FALSE(table.Register(D, 1, REGISTER_NORMAL, &stats));
    EXPECT_EQ(1, stats.runningCount);
    EXPECT_EQ(1, other.ReleaseAndWait()) << "the other process ran";
    EXPECT_TRUE(table.Register(D, 1, REGISTER_NORMAL, &stats));
    EXPECT_EQ(0, stats.runningCount);
}

TEST(RunTableProcesses, PurgeRemovesKilledInstance)
{
    TestTableNames names;
    ChildInstance doomed(names, L"hold 4 3 0");
    // Waiting for each child before starting the next fixes the order of the entries: the doomed
    // one at index 0, the survivor at 1. Different drives and a limit of three let both run.
    ASSERT_TRUE(doomed.WaitReady());
    ChildInstance survivor(names, L"hold 8 3 0");
    ASSERT_TRUE(survivor.WaitReady());
    RunTable table;
    ASSERT_TRUE(table.Open(nullptr, names.Names()));
    RawTable raw(names.Names().mapping);
    ASSERT_EQ(2, raw.Table().header.runCount);
    uint16_t survivorNumber = raw.Table().runs[1].instance;

    // Purge takes the time as an argument, so entries can be aged past 3 s without sleeping.
    uint32_t later = GetTickCount() + 3500;
    EXPECT_EQ(C | D, table.Purge(later)) << "both alive";
    EXPECT_EQ(2, raw.Table().header.runCount);
    EXPECT_EQ(later, raw.Table().runs[0].lastSeen) << "a live entry is marked seen";

    // The process cannot unregister, so its entry stays behind, but the system closes its handles
    // and the liveness mutex goes.
    doomed.Kill();
    // The previous purge stamped the entry with `later`, so it is just 1 s old here and its drive
    // still counts.
    EXPECT_EQ(C | D, table.Purge(later + 1000)) << "checked only once stale";
    // At 4 s the entry is stale and its liveness mutex is missing, so it is dropped. The survivor
    // is stale too, but its mutex still exists.
    EXPECT_EQ(D, table.Purge(later + 4000));
    ASSERT_EQ(1, raw.Table().header.runCount);
    // The remaining entry has moved down from index 1 to close the gap.
    EXPECT_EQ(survivorNumber, raw.Table().runs[0].instance);
    EXPECT_EQ(1, survivor.ReleaseAndWait());
    EXPECT_EQ(0, raw.Table().header.runCount);
}

TEST(RunTableProcesses, WaitingRunStartsOnceKilledRunIsPurged)
{
    TestTableNames names;
    ChildInstance doomed(names, L"hold 4 1 0");
    ASSERT_TRUE(doomed.WaitReady());
    RunTable table;
    ASSERT_TRUE(table.Open(nullptr, names.Names()));
    ASSERT_FALSE(table.Register(C, 1, REGISTER_NORMAL, nullptr));
    doomed.Kill();
    // Polled like the controller does; the entry goes once it is 3 s old.
    bool admitted = false;
    // Twenty polls half a second apart allow 10 s, well over the 3 s the entry needs to become
    // stale.
    for (int poll = 0; poll < 20 && !admitted; ++poll) {
        Sleep(500);
        admitted = table.Register(C, 1, REGISTER_NORMAL, nullptr);
    }
    EXPECT_TRUE(admitted);
}

// The other side of the multi-process tests: started by ChildInstance.
TEST(RunTableChild, DISABLED_Serve)
{
    wchar_t orders[2048];
    if (!GetEnvironmentVariableW(childOrdersVariable, orders, 2048))
        FAIL() << "runs only as a child of the run-table tests";
    // Ends the process here, so the parent receives the child's own result and not the test
    // runner's pass or fail code.
    ExitProcess(RunChildInstance(orders));
}

} // namespace
