// The record ring: order, variable sizes, wrapping to the start, commit growth
// and the reservation as a hard limit.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>

#include "engine/RecordRing.h"

namespace {

// A record that can tell whether its memory was overwritten by a neighbour.
struct Tagged {
    // The low byte of the id is also the fill value, so a record with id 300 is filled with 44.
    uint32_t id;
    // The number of fill bytes in use, which may be 0. Intact reads it back to know how far to
    // check.
    uint32_t length;
    // The first byte of a tail that runs on into the ring's memory. Sizes must therefore come from
    // TaggedPayload and not from sizeof.
    BYTE bytes[1];
};

// Counts from the start of the tail, so trailing padding of the struct is left out: the two fields
// take 8 bytes, and length 3 gives 11 where sizeof(Tagged) is 12.
uint64_t TaggedPayload(uint32_t length)
{
    return offsetof(Tagged, bytes) + length;
}

// Returns null when the ring refuses the record and writes nothing then, so callers can test for
// refusals.
Tagged *Push(RecordRing &ring, uint32_t id, uint32_t length)
{
    auto *record = static_cast<Tagged *>(ring.Alloc(TaggedPayload(length)));
    if (record) {
        record->id = id;
        record->length = length;
        memset(record->bytes, int(id & 0xff), length);
    }
    return record;
}

// The id is compared with the one the caller expects, so this finds records out of order as well
// as overwritten bytes. The record must not be null.
bool Intact(const Tagged *record, uint32_t id)
{
    if (record->id != id)
        return false;
    for (uint32_t i = 0; i < record->length; i++)
        if (record->bytes[i] != BYTE(id & 0xff))
            return false;
    return true;
}

} // namespace

TEST(RecordRing, KeepsOrderOfRecordsOfAnySize)
{
    RecordRing ring;
    ASSERT_TRUE(ring.Init(4096, 1 << 20));
    // The lengths lie around the 8-byte rounding and around 4096, and include an empty tail.
    // Together they need about 70 KB of the 1 MB reservation, so no push may be refused.
    const uint32_t lengths[] = {0, 1, 7, 8, 9, 100, 4095, 4096, 4097, 60000, 3};
    uint32_t id = 0;
    for (uint32_t length : lengths) {
        Tagged *record = Push(ring, ++id, length);
        ASSERT_NE(record, nullptr) << "length " << length;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(record) % 8, 0u) << "length " << length;
    }
    ASSERT_EQ(ring.Count(), id);

    // Walking with Next removes nothing and ends with null after the newest record. The pops below
    // then have to find the same records again.
    uint32_t expected = 0;
    for (void *p = ring.Head(); p; p = ring.Next(p))
        EXPECT_TRUE(Intact(static_cast<Tagged *>(p), ++expected)) << "walk at " << expected;
    EXPECT_EQ(expected, id);

    for (uint32_t want = 1; want <= id; want++) {
        auto *head = static_cast<Tagged *>(ring.Head());
        ASSERT_NE(head, nullptr) << "pop " << want;
        EXPECT_TRUE(Intact(head, want)) << "pop " << want;
        ring.PopHead();
        EXPECT_EQ(ring.Count(), id - want);
    }
    EXPECT_EQ(ring.Head(), nullptr);
}

TEST(RecordRing, WrapsToTheStartOnlyOnceTheHeadHasMovedOn)
{
    RecordRing ring;
    ASSERT_TRUE(ring.Init(4096, 16384));
    // Each record takes 4024 bytes: four fit, the fifth finds no gap.
    const uint32_t length = 4000 - offsetof(Tagged, bytes);
    // Four records take 16096 of the 16384 bytes. The 288 left at the end cannot hold a fifth, and
    // the start is still occupied.
    for (uint32_t id = 1; id <= 4; id++)
        ASSERT_NE(Push(ring, id, length), nullptr) << id;
    EXPECT_EQ(Push(ring, 5, length), nullptr) << "the head still holds the start";

    // Popping record 1 frees exactly the 4024 bytes that record 5 needs, so a sixth has no room
    // until the head moves again.
    ring.PopHead();
    Tagged *wrapped = Push(ring, 5, length);
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(reinterpret_cast<const BYTE *>(wrapped), ring.Base() + RecordRing::RECORD_OVERHEAD)
        << "the record went back to the start";
    EXPECT_EQ(Push(ring, 6, length), nullptr) << "the gap up to the head is gone";

    // Records 2 and 3 go, which leaves 4 at the head and room for 6 and 7 behind 5. Record 8 would
    // run into the head.
    ring.PopHead();
    ring.PopHead();
    EXPECT_NE(Push(ring, 6, length), nullptr);
    EXPECT_NE(Push(ring, 7, length), nullptr);
    EXPECT_EQ(Push(ring, 8, length), nullptr);

    // The walk has to pass from record 4 near the end to record 5 at the start, and it leaves
    // expected one past the last id.
    uint32_t expected = 4;
    for (void *p = ring.Head(); p; p = ring.Next(p))
        EXPECT_TRUE(Intact(static_cast<Tagged *>(p), expected++)) << "walk at " << expected;
    EXPECT_EQ(expected, 8u);
    for (uint32_t id = 4; id <= 7; id++) {
        ASSERT_TRUE(Intact(static_cast<Tagged *>(ring.Head()), id)) << id;
        ring.PopHead();
    }
    EXPECT_EQ(ring.Count(), 0u);
    // Once empty, the ring offers its whole reservation as one piece again, wherever the last
    // record lay.
    EXPECT_EQ(ring.FreeSpace(), 16384 - RecordRing::RECORD_OVERHEAD);
}

TEST(RecordRing, MixedPushesAndPopsNeverOverlapRecords)
{
    // A fixed pseudo-random schedule against a plain queue: every wrap, gap and
    // refusal the ring makes must leave the records it holds intact and in order.
    RecordRing ring;
    ASSERT_TRUE(ring.Init(4096, 65536));
    std::deque<uint32_t> model;
    uint32_t state = 12345, nextId = 1, refusals = 0;
    for (int step = 0; step < 20000; step++) {
        // Unsigned arithmetic wraps at 32 bits, so each run gets the same schedule. Pushes get 55
        // of 100 rolls, so the ring gains about one record in ten steps until it is full.
        state = state * 1103515245 + 12345;
        uint32_t roll = (state >> 16) % 100;
        if (roll < 55) {
            uint32_t length = (state >> 8) % 3000;
            // Read before the push, because a refusal is justified only if the space at that
            // moment was smaller than the payload.
            uint64_t before = ring.FreeSpace();
            Tagged *record = Push(ring, nextId, length);
            if (record)
                model.push_back(nextId++);
            else {
                // A refused id is not used up: nextId advances on success alone, and the next push
                // tries the same id.
                refusals++;
                ASSERT_LT(before, TaggedPayload(length)) << "refused with room, step " << step;
            }
        } else if (!model.empty()) {
            ASSERT_TRUE(Intact(static_cast<Tagged *>(ring.Head()), model.front()))
                << "step " << step;
            ring.PopHead();
            model.pop_front();
        }
        ASSERT_EQ(ring.Count(), model.size()) << "step " << step;
    }
    // Without a refusal the run would not have tested a full ring.
    EXPECT_GT(refusals, 0u) << "the schedule should fill the ring at times";
    size_t index = 0;
    for (void *p = ring.Head(); p; p = ring.Next(p), index++)
        ASSERT_TRUE(Intact(static_cast<Tagged *>(p), model[index])) << "final walk " << index;
    EXPECT_EQ(index, model.size());
}

// Going by the 4024 bytes a 4000-byte payload takes, a record of 1000 bytes takes 1024. Sixteen
// fill the ring exactly, so after six pops the extra record must go to the start.
TEST(RecordRing, FreeSpaceIsWhatTheNextRecordMayTake)
{
    struct Row {
        const char *name;
        uint32_t fill; // records of 1000 payload bytes pushed first
        uint32_t pops;
        bool wrapAfter; // one more record, which goes back to the start
    } rows[] = {
        {"empty", 0, 0, false},
        {"partly filled", 5, 0, false},
        {"head moved", 10, 4, false},
        {"wrapped", 16, 6, true},
    };
    for (const Row &row : rows) {
        RecordRing ring;
        ASSERT_TRUE(ring.Init(4096, 16384)) << row.name;
        for (uint32_t i = 0; i < row.fill; i++)
            ring.Alloc(1000);
        for (uint32_t i = 0; i < row.pops; i++)
            ring.PopHead();
        if (row.wrapAfter) {
            ASSERT_NE(ring.Alloc(1000), nullptr) << row.name;
        }
        uint64_t free = ring.FreeSpace();
        ASSERT_GT(free, 0u) << row.name;
        // The refusal comes first and must change nothing, since the next call still expects
        // exactly the reported space.
        EXPECT_EQ(ring.Alloc(free + 1), nullptr) << row.name;
        EXPECT_NE(ring.Alloc(free), nullptr) << row.name;
    }
}

TEST(RecordRing, CommitGrowsInStepsAndStopsAtTheReservation)
{
    RecordRing ring;
    ASSERT_TRUE(ring.Init(4096, 65536, 4096));
    EXPECT_EQ(ring.Committed(), 4096u);
    // With its overhead the record ends at byte 10024, and three steps of 4096 are the fewest that
    // cover it.
    ASSERT_NE(ring.Alloc(10000), nullptr);
    EXPECT_EQ(ring.Committed(), 12288u) << "the commit covers the record in whole steps";

    // Six records end at byte 60144 and a seventh would pass 65536. The commit can then stop at
    // 61440, one step below the reservation, which is why CommitAll still has work to do.
    while (ring.Alloc(10000)) {
    }
    EXPECT_EQ(ring.Count(), 6u);
    EXPECT_LE(ring.Committed(), ring.Reservation());
    EXPECT_LT(ring.FreeSpace(), 10000u);
    EXPECT_FALSE(ring.FullyCommitted());
    EXPECT_TRUE(ring.CommitAll());
    EXPECT_TRUE(ring.FullyCommitted());

    ring.Clear();
    EXPECT_EQ(ring.Count(), 0u);
    // The overhead counts against the reservation, so the largest payload is smaller by that
    // amount. One byte more is refused even in an empty ring.
    EXPECT_EQ(ring.Alloc(65536 - RecordRing::RECORD_OVERHEAD + 1), nullptr)
        << "no record is larger than the reservation";
    void *whole = ring.Alloc(65536 - RecordRing::RECORD_OVERHEAD);
    EXPECT_EQ(static_cast<const BYTE *>(whole), ring.Base() + RecordRing::RECORD_OVERHEAD);
}

TEST(RecordRing, LowSpaceAndUnreadyRings)
{
    RecordRing ring;
    EXPECT_EQ(ring.Alloc(8), nullptr) << "a ring without Init has no memory";
    EXPECT_FALSE(ring.CommitAll());

    ASSERT_TRUE(ring.Init(4096, 131072));
    EXPECT_FALSE(ring.IsLow());
    // The record's overhead comes on top of this payload, so the space left falls below the
    // threshold. Popping the record gives it back.
    ASSERT_NE(ring.Alloc(131072 - RecordRing::LOW_SPACE_THRESHOLD), nullptr);
    EXPECT_TRUE(ring.IsLow());
    ring.PopHead();
    EXPECT_FALSE(ring.IsLow());
}
