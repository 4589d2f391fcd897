// Byte layout of the run table that every running instance shares in named
// memory. Other versions of the program read the same bytes, so the
// offsets are fixed here and checked at compile time.
#pragma once
#include <cstddef>
#include <cstdint>

namespace runtable {

constexpr uint32_t tableBytes = 8192;
constexpr uint32_t layoutVersion = 1;
constexpr int netSlotCount = 38;
constexpr int runEntryCount = 470;
// Network slots are handed out up to this count directly; beyond it old
// ones are reclaimed first.
constexpr int netSlotsBeforeCompaction = 19;
constexpr int firstNetDriveSlot = 26;

enum RunState : uint16_t { STATE_NONE = 0, STATE_RUNNING = 1, STATE_WAITING = 2 };

struct Header {
    uint32_t size;
    uint32_t version; // 0: not initialised yet
    uint16_t runCount;
    uint16_t netCount;
    uint16_t serial; // last instance number handed out
    uint8_t reserved[50];
};

struct NetSlot {
    uint64_t key; // hash of the network key; 0: free
    uint32_t lastSeen;
    uint32_t reserved;
};

struct RunEntry {
    uint16_t instance;
    uint16_t state;
    uint32_t lastSeen;
    uint64_t driveMask;
};

struct Table {
    Header header;
    NetSlot netSlots[netSlotCount];
    RunEntry runs[runEntryCount];
};

static_assert(sizeof(Header) == 64);
static_assert(offsetof(Header, version) == 4 && offsetof(Header, runCount) == 8 &&
              offsetof(Header, netCount) == 10 && offsetof(Header, serial) == 12 &&
              offsetof(Header, reserved) == 14);
static_assert(sizeof(NetSlot) == 16 && offsetof(NetSlot, lastSeen) == 8);
static_assert(sizeof(RunEntry) == 16 && offsetof(RunEntry, state) == 2 &&
              offsetof(RunEntry, lastSeen) == 4 && offsetof(RunEntry, driveMask) == 8);
static_assert(offsetof(Table, netSlots) == 64 && offsetof(Table, runs) == 672);
static_assert(sizeof(Table) == tableBytes);

} // namespace runtable
