// RecordRing: a first-in-first-out queue of variable-size records inside one
// reserved block. The engine's list of written files awaiting read-back, the
// chunks handed to the destination-digest thread and the move list are rings.
#pragma once
#include <windows.h>

#include <cstdint>

#include "foundation/VBuf.h"
#include "foundation/WaitCond.h"

// Header in front of every record's payload.
struct RingNode {
    RingNode *prev;
    RingNode *next;
    uint64_t size; // header and payload, rounded up to 8
};

class RecordRing {
public:
    // Bytes every record costs beyond its payload (before rounding up to 8).
    static constexpr uint64_t RECORD_OVERHEAD = sizeof(RingNode);
    // Free space at or below which the owners act (verify a batch, delete moved sources).
    static constexpr uint64_t LOW_SPACE_THRESHOLD = 65536;

    RecordRing() = default;
    RecordRing(const RecordRing &) = delete;
    RecordRing &operator=(const RecordRing &) = delete;

    // Reserves `reservation` bytes, commits `initialCommit` of them, and grows
    // the commit in steps of `commitStep` as records need it. False leaves the
    // ring without memory.
    bool Init(uint64_t initialCommit, uint64_t reservation, uint64_t commitStep = 4096);
    void Release();
    bool Ready() const { return buffer.Base() != nullptr; }

    // A payload area of `payloadSize` bytes (8-aligned) at the tail, or null
    // when no gap is large enough or the memory cannot be committed.
    void *Alloc(uint64_t payloadSize);
    // The oldest record's payload, or null when the ring is empty.
    void *Head() const;
    // The payload after `record`, oldest first; null after the newest.
    void *Next(const void *record) const;
    void PopHead();
    uint32_t Count() const { return count; }
    // The larger of the contiguous gaps a record could be placed in, minus the
    // per-record overhead; 0 when not even a header fits.
    uint64_t FreeSpace() const;
    bool IsLow() const { return FreeSpace() <= LOW_SPACE_THRESHOLD; }
    void Clear();

    // Commits the whole reservation at once, so that no later record waits for
    // the system; true when it is (or already was) committed.
    bool CommitAll();
    bool FullyCommitted() const { return buffer.Committed() == buffer.Limit(); }
    uint64_t Committed() const { return buffer.Committed(); }
    uint64_t Reservation() const { return buffer.Limit(); }
    const BYTE *Base() const { return buffer.Base(); }

    // Lock and condition of the ring's owners; the ring itself takes neither.
    TWaitCond &Cond() { return cond; }

private:
    uint64_t OffsetOf(const RingNode *node) const { return uint64_t((BYTE *)node - buffer.Base()); }
    uint64_t HeadOffset() const { return head ? OffsetOf(head) : 0; }
    bool CommitUpTo(uint64_t end);
    RingNode *Place(uint64_t offset, uint64_t size);

    VBuf buffer;
    uint64_t step = 4096;
    RingNode *head = nullptr;
    RingNode *tail = nullptr;
    uint64_t tailEnd = 0; // offset just after the newest record
    bool wrapped = false; // the newest records lie below the oldest
    uint32_t count = 0;
    TWaitCond cond;
};
