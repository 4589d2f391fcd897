// VBuf: reservation size, commit limits, release and the kept room.
#include <gtest/gtest.h>

#include "foundation/VBuf.h"

#include <vector>

namespace {
// Bytes of address space reserved from `base` on, over all its regions.
SIZE_T ReservedSize(const BYTE *base)
{
    SIZE_T total = 0;
    MEMORY_BASIC_INFORMATION info;
    // VirtualQuery reports one run of pages with equal state at a time, so the committed start and
    // the reserved rest are added up: 0x10000 + 0x3F1000 = 0x401000 in the first test. A different
    // AllocationBase means the next allocation has been reached.
    while (VirtualQuery(base + total, &info, sizeof(info)) && info.AllocationBase == base &&
           info.State != MEM_FREE)
        total += info.RegionSize;
    return total;
}

// Asks the system about the page without touching it, so it can be used on addresses that would
// fault if read.
bool IsCommitted(const BYTE *address)
{
    MEMORY_BASIC_INFORMATION info;
    return VirtualQuery(address, &info, sizeof(info)) && info.State == MEM_COMMIT;
}

struct DumpCall {
    bool add;
    void *base;
    size_t size;
};
// The hooks receive no context argument, so their calls are recorded in a global that tests clear
// before counting.
std::vector<DumpCall> dumpCalls;

bool RecordAdd(void *base, size_t size)
{
    dumpCalls.push_back({true, base, size});
    return true;
}

// The remove hook is given no size, so 0 is recorded in its place.
bool RecordRemove(void *base)
{
    dumpCalls.push_back({false, base, 0});
    return true;
}
} // namespace

TEST(VBuf, ReserveAndCommitUpToTheLimit)
{
    VBuf buf;
    ASSERT_TRUE(buf.Reserve(0x10000, 0x400000));
    EXPECT_EQ(ReservedSize(buf.Base()), (SIZE_T)0x401000) << "one page beyond the limit";
    EXPECT_EQ(buf.Committed(), 0x10000u);
    EXPECT_EQ(buf.Limit(), 0x400000u);
    // The last byte of the initial commit and the first byte after it pin the boundary exactly.
    EXPECT_TRUE(IsCommitted(buf.Base() + 0xFFFF));
    EXPECT_FALSE(IsCommitted(buf.Base() + 0x10000));

    // 0x10000 + 0x3F0000 lands exactly on the limit, which is still allowed; one byte more is
    // refused and changes nothing.
    EXPECT_TRUE(buf.Commit(0x3F0000));
    EXPECT_EQ(buf.Committed(), 0x400000u);
    buf.Base()[0x3FFFFF] = 1; // the last byte is usable
    EXPECT_FALSE(buf.Commit(1));
    EXPECT_EQ(buf.Committed(), 0x400000u);
    EXPECT_FALSE(IsCommitted(buf.Base() + 0x400000)) << "the extra page stays uncommitted";
}

// A limit of 0 takes the initial size as the limit, and an initial size of 0 reserves without
// committing. In the first and third rows nothing is left to commit, so the call with the
// remaining size, 0, must still succeed.
TEST(VBuf, LimitDefaultsAndEmptyCommits)
{
    struct Case {
        uint64_t initSize, limit;
        uint64_t expectedLimit;
    } cases[] = {{0x2000, 0, 0x2000}, {0, 0x3000, 0x3000}, {0x1000, 0x1000, 0x1000}};
    for (const Case &c : cases) {
        VBuf buf;
        ASSERT_TRUE(buf.Reserve(c.initSize, c.limit)) << c.initSize << "/" << c.limit;
        EXPECT_EQ(buf.Limit(), c.expectedLimit);
        EXPECT_EQ(buf.Committed(), c.initSize);
        EXPECT_TRUE(buf.Commit(c.expectedLimit - c.initSize)) << c.initSize << "/" << c.limit;
        EXPECT_FALSE(buf.Commit(1)) << "cannot grow past " << c.expectedLimit;
        EXPECT_TRUE(buf.Commit(0));
    }

    VBuf empty;
    EXPECT_TRUE(empty.Commit(0)) << "nothing to commit on a buffer without limit";
    EXPECT_EQ(empty.Committed(), 0u);
    EXPECT_FALSE(empty.Commit(1));
}

// The remaining room is measured against the committed size, not the limit: 0x1000 - 0x900 =
// 0x700, although the limit is 0x8000.
TEST(VBuf, ReleaseEmptiesAndAllowsANewReservation)
{
    VBuf buf(0x1000, 0x8000);
    ASSERT_NE(buf.Base(), nullptr);
    buf.SetUsed(0x800);
    buf.AddUsed(0x100);
    EXPECT_EQ(buf.Used(), 0x900u);
    EXPECT_EQ(buf.RemainingRoom(), 0x700u);

    // Saved first because Release clears the base. MEM_FREE at the old address shows that the
    // address range itself was given back, not merely decommitted.
    const BYTE *oldBase = buf.Base();
    buf.Release();
    EXPECT_EQ(buf.Base(), nullptr);
    EXPECT_EQ(buf.Committed(), 0u);
    EXPECT_EQ(buf.Used(), 0u);
    EXPECT_EQ(buf.Limit(), 0u);
    MEMORY_BASIC_INFORMATION info;
    ASSERT_TRUE(VirtualQuery(oldBase, &info, sizeof(info)));
    EXPECT_EQ(info.State, (DWORD)MEM_FREE);

    ASSERT_TRUE(buf.Reserve(0x2000));
    EXPECT_EQ(buf.Committed(), 0x2000u);
    EXPECT_EQ(buf.Used(), 0u);
}

TEST(VBuf, FailedReservationLeavesTheBufferEmpty)
{
    // More address space than the system has, and a limit that would wrap
    // around once the extra page is added.
    const uint64_t limits[] = {1ULL << 62, UINT64_MAX - 0x100};
    // Each buffer starts with a working reservation, so the checks also show that a failed Reserve
    // does not keep the old one. For the second limit, adding a 0x1000 page would wrap to 0xEFF, a
    // size that could be reserved.
    for (uint64_t limit : limits) {
        VBuf buf(0x1000, 0x2000);
        EXPECT_FALSE(buf.Reserve(0, limit)) << limit;
        EXPECT_EQ(buf.Base(), nullptr) << limit;
        EXPECT_EQ(buf.Limit(), 0u) << limit;
        EXPECT_EQ(buf.Committed(), 0u) << limit;
    }
}

// Each call moves the used mark and then keeps at least 0x10000 committed bytes after it. At used
// 0x10001 only 0xFFFF remain of 0x20000, so the commit grows to 0x30000. At 0x20001 the limit
// prevents growth and null is returned, yet the used mark has still moved.
TEST(VBuf, AdvanceKeepRoom)
{
    struct Step {
        uint64_t advance;
        bool ok;
        uint64_t committed;
    } steps[] = {
        {0x10000, true, 0x20000}, // exactly 0x10000 of room left: nothing more
        {0x1, true, 0x30000},     // 0xFFFF left: one more 64 KiB step
        {0xFFFF, true, 0x30000},
        {0x1, false, 0x30000}, // the next step would pass the limit
    };
    VBuf buf(0x20000, 0x30000);
    uint64_t used = 0;
    for (const Step &s : steps) {
        used += s.advance;
        BYTE *next = buf.AdvanceKeepRoom(s.advance);
        EXPECT_EQ(next != nullptr, s.ok) << "at used " << used;
        if (next) {
            EXPECT_EQ(next, buf.Base() + used);
        }
        EXPECT_EQ(buf.Committed(), s.committed) << "at used " << used;
        EXPECT_EQ(buf.Used(), used);
    }

    // Used 0x30000 is far beyond the committed 0x10000, so one 64 KiB step would not do: at least
    // 0x40000 must be committed. The write below touches the last byte of the promised room.
    VBuf overrun(0x10000, 0x100000);
    BYTE *next = overrun.AdvanceKeepRoom(0x30000);
    ASSERT_NE(next, nullptr) << "a jump past the committed end is covered too";
    EXPECT_GE(overrun.RemainingRoom(), 0x10000u);
    next[0xFFFF] = 1;
}

TEST(VBuf, DumpExclusionFollowsTheReservation)
{
    SetDumpExclusionHooks({RecordAdd, RecordRemove});
    dumpCalls.clear();
    {
        VBuf plain(0x1000, 0x4000);
    }
    EXPECT_TRUE(dumpCalls.empty()) << "unmarked buffers are not registered";

    struct Case {
        uint64_t initSize;
    } cases[] = {{0x1000}, {0}}; // also a range that never had anything committed
    for (const Case &c : cases) {
        dumpCalls.clear();
        void *base;
        {
            VBuf marked;
            // Set before Reserve, since the range is registered as it is reserved. The size
            // includes the extra page: 0x40000 + 0x1000 = 0x41000.
            marked.SetExcludeFromDump(true);
            ASSERT_TRUE(marked.Reserve(c.initSize, 0x40000));
            base = marked.Base();
            // An assertion, because the lines below index the first entry.
            ASSERT_EQ(dumpCalls.size(), 1u);
            EXPECT_TRUE(dumpCalls[0].add);
            EXPECT_EQ(dumpCalls[0].base, base);
            EXPECT_EQ(dumpCalls[0].size, (size_t)0x41000);
        }
        ASSERT_EQ(dumpCalls.size(), 2u) << "init " << c.initSize;
        EXPECT_FALSE(dumpCalls[1].add);
        EXPECT_EQ(dumpCalls[1].base, base);
    }
    // The hooks outlast the test, so they are cleared to keep later buffers from calling the
    // recorders.
    SetDumpExclusionHooks({nullptr, nullptr});
}
