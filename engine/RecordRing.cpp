// RecordRing: records are placed one after another from the start of the
// reservation; when the tail reaches its end, placing starts over at the
// beginning once the oldest records there have been removed.
#include "engine/RecordRing.h"

namespace {
// Dividing rather than masking lets unit be any non-zero number; RoundUp(5000, 4096) gives 8192.
constexpr uint64_t RoundUp(uint64_t n, uint64_t unit)
{
    return (n + unit - 1) / unit * unit;
}
} // namespace

bool RecordRing::Init(uint64_t initialCommit, uint64_t reservation, uint64_t commitStep)
{
    Clear();
    reservation &= ~uint64_t(7); // every record offset stays a multiple of 8
    if (initialCommit > reservation)
        initialCommit = reservation;
    // A step of 0 would make RoundUp in CommitUpTo divide by zero.
    step = commitStep ? commitStep : 4096;
    return reservation && buffer.Reserve(initialCommit, reservation);
}

void RecordRing::Release()
{
    Clear();
    buffer.Release();
}

bool RecordRing::CommitUpTo(uint64_t end)
{
    uint64_t committed = buffer.Committed();
    if (end <= committed)
        return true;
    uint64_t grow = RoundUp(end - committed, step);
    // The last step is cut to what remains of the reservation, which need not be a multiple of the
    // step.
    if (grow > buffer.Limit() - committed)
        grow = buffer.Limit() - committed;
    return buffer.Commit(grow);
}

// Checks nothing itself: Alloc must already have found the gap free and committed its memory.
RingNode *RecordRing::Place(uint64_t offset, uint64_t size)
{
    RingNode *node = reinterpret_cast<RingNode *>(buffer.Base() + offset);
    node->prev = tail;
    node->next = nullptr;
    node->size = size;
    if (tail)
        tail->next = node;
    else
        head = node;
    tail = node;
    tailEnd = offset + size;
    count++;
    return node;
}

void *RecordRing::Alloc(uint64_t payloadSize)
{
    uint64_t limit = buffer.Limit();
    // Refusing oversized payloads first also keeps the addition below from overflowing.
    if (!buffer.Base() || payloadSize > limit)
        return nullptr;
    uint64_t size = RoundUp(payloadSize + RECORD_OVERHEAD, 8);

    uint64_t offset;
    bool wraps = false;
    if (count == 0)
        offset = 0;
    else if (wrapped)
        offset = tailEnd;
    else if (tailEnd + size <= limit)
        offset = tailEnd;
    else {
        offset = 0;
        wraps = true;
    }
    // After a wrap, free space ends at the oldest record, not at the limit. With limit 1000, head
    // at 400 and tailEnd 900, a 200-byte record goes to offset 0 because 200 <= 400. With the head
    // still at 0 the gap is empty and the call fails.
    uint64_t gapEnd = (wrapped || wraps) ? HeadOffset() : limit;
    if (offset + size > gapEnd || !CommitUpTo(offset + size))
        return nullptr;
    // Set only once nothing can fail any more, so a refused record leaves the ring as it was.
    if (wraps)
        wrapped = true;
    return Place(offset, size) + 1;
}

void *RecordRing::Head() const
{
    return head ? head + 1 : nullptr;
}

void *RecordRing::Next(const void *record) const
{
    // Steps back over the header, so record must be a pointer that Alloc, Head or Next returned.
    const RingNode *node = static_cast<const RingNode *>(record) - 1;
    return node->next ? node->next + 1 : nullptr;
}

void RecordRing::PopHead()
{
    RingNode *old = head;
    if (!old)
        return;
    head = old->next;
    count--;
    if (!head) {
        // Resets tailEnd too, so the next record starts at offset 0 with the whole reservation
        // before it.
        Clear();
        return;
    }
    head->prev = nullptr;
    // The head passing the wrap point leaves all records in one stretch again.
    if (wrapped && head < old)
        wrapped = false;
}

uint64_t RecordRing::FreeSpace() const
{
    uint64_t limit = buffer.Limit();
    uint64_t gap;
    if (count == 0)
        gap = limit;
    else if (wrapped)
        gap = HeadOffset() - tailEnd;
    else {
        // A record must be contiguous, so the gaps behind the tail and before the head are not
        // added up.
        gap = limit - tailEnd;
        if (HeadOffset() > gap)
            gap = HeadOffset();
    }
    return gap > RECORD_OVERHEAD ? gap - RECORD_OVERHEAD : 0;
}

// Only the bookkeeping is reset; the buffer and its committed memory stay for reuse.
void RecordRing::Clear()
{
    head = tail = nullptr;
    tailEnd = 0;
    wrapped = false;
    count = 0;
}

bool RecordRing::CommitAll()
{
    return buffer.Base() && buffer.Commit(buffer.Limit() - buffer.Committed());
}
