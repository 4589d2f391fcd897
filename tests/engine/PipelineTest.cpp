// The request ring without threads: chunk sizes of the split rule, alignment of
// data areas and headers, wrap and shrink at the end of the ring, release and
// the quiet give-up of a file.
#include <gtest/gtest.h>

#include "EngineSupport.h"

namespace {

// A request passes to the ring the size of its header, the data bytes wanted and the size of the
// file, so these sizes drive most expected values below.
constexpr uint64_t KiB = 1024;
// The 64 extra bytes make the header longer than the fixed part. The ring takes header sizes
// rounded up to 8, so positions behind a request are computed as (HEADER + 7) & ~7.
constexpr uint32_t HEADER = REQUEST_HEADER_SIZE + 64;

} // namespace

// A fresh 64 MB ring for each row keeps the end of the ring out of play, so the area depends on
// the split rule alone. The expected values fit the file size divided by ovlNum, taken down to a
// power of two and held between 256 KB and 1 MB: 15 MB / 20 is 768 KB and gives 512 KB, while 15
// MB / 4 exceeds the maximum and gives 1 MB.
TEST(RequestRing, ChunkSizeFollowsTheSplitRule)
{
    struct Row {
        const char *name;
        int64_t fileSize;
        uint32_t ovlNum;
        // Throttling needs both a high wait level and FLAG_AUTOSLOW_IO. Level 50 with the flag
        // cuts 1 MB to 256 KB; level 5 with the flag, or level 50 without it, leaves 1 MB.
        uint32_t waitLv;
        uint64_t flags;
        uint64_t expectedArea;
    } rows[] = {
        {"512 KB file", 512 * KiB, 20, 0, 0, 256 * KiB},
        {"4 MB file", 4 * MiB, 20, 0, 0, 256 * KiB},
        {"15 MB file", 15 * MiB, 20, 0, 0, 512 * KiB},
        {"20 MB file", 20 * MiB, 20, 0, 0, 1 * MiB},
        {"100 MB file", 100 * MiB, 20, 0, 0, 1 * MiB},
        {"15 MB file, 4 in flight", 15 * MiB, 4, 0, 0, 1 * MiB},
        {"3 MB file, 4 in flight", 3 * MiB, 4, 0, 0, 512 * KiB},
        {"below 512 KB is not split", 300 * KiB, 20, 0, 0, 300 * KiB},
        {"no overlapped I/O", 15 * MiB, 1, 0, 0, 1 * MiB},
        {"throttled below 11", 100 * MiB, 20, 5, FLAG_AUTOSLOW_IO, 1 * MiB},
        {"throttled from 11", 100 * MiB, 20, 50, FLAG_AUTOSLOW_IO, 256 * KiB},
        {"throttled without auto-slow", 100 * MiB, 20, 50, 0, 1 * MiB},
    };
    for (const Row &row : rows) {
        TCopyEngine engine;
        EngineProbe probe(engine);
        ASSERT_TRUE(probe.PrepareRing(64 * MiB, 4096, 1 * MiB, row.ovlNum, 1 * MiB, false));
        // The flags and the wait level have to be in place before Alloc, which picks the chunk
        // size.
        probe.Info().flags = row.flags;
        engine.SetWaitLevel(row.waitLv);
        // The whole file is asked for at once, so an area smaller than the file comes from the
        // split.
        Request *req = probe.Alloc(HEADER, uint64_t(row.fileSize), row.fileSize);
        ASSERT_NE(req, nullptr) << row.name;
        EXPECT_EQ(req->areaSize, row.expectedArea) << row.name;
    }
}

// The rows share one ring per sector size, so each request starts where the header before it
// ended. The odd header sizes push that point off a sector boundary, and the next data area has to
// be aligned anew.
TEST(RequestRing, AreasAreAlignedAndHeadersFollowThem)
{
    struct Row {
        int sector;
        uint64_t wanted;
        uint32_t header;
    } rows[] = {
        {512, 1000, HEADER},  {4096, 1, HEADER + 8}, {4096, 0, HEADER + 16},
        {4096, 5000, HEADER}, {512, 0, HEADER},      {4096, 256 * KiB, HEADER + 24},
    };
    for (int sector : {512, 4096}) {
        TCopyEngine engine;
        EngineProbe probe(engine);
        ASSERT_TRUE(probe.PrepareRing(8 * MiB, sector, 1 * MiB, 20, 1 * MiB, false));
        for (const Row &row : rows) {
            Request *req = probe.Alloc(row.header, row.wanted, int64_t(row.wanted));
            ASSERT_NE(req, nullptr);
            std::string name =
                "sector " + std::to_string(sector) + " wanted " + std::to_string(row.wanted);
            // A request for 5000 bytes needs at least 5120 with 512-byte sectors and 8192 with
            // 4096-byte ones. A request without data has an area of 0 and is not held to sector
            // alignment.
            if (row.wanted > 0) {
                EXPECT_EQ(uintptr_t(req->data) % sector, 0u) << name;
                EXPECT_EQ(req->areaSize % sector, 0u) << name;
                EXPECT_GE(req->areaSize, row.wanted) << name;
            } else {
                EXPECT_EQ(req->areaSize, 0u) << name;
            }
            // The data comes first and its header directly behind it, so the header's address also
            // marks the end of the area.
            EXPECT_EQ(reinterpret_cast<BYTE *>(req), req->data + req->areaSize) << name;
            EXPECT_EQ(uintptr_t(req) % 8, 0u) << name;
            EXPECT_EQ(req->reqSize, row.header) << name;
            // The next free byte lies behind the rounded header: one of 100 bytes would move the
            // pointer by 104. This keeps the following header on an 8-byte boundary even when no
            // data area precedes it.
            EXPECT_EQ(probe.AllocPtr(), reinterpret_cast<BYTE *>(req) + ((row.header + 7) & ~7u))
                << name;
        }
    }
}

// A 4 MB request meets a chosen amount of room at the end. With 1 MB + 4096 bytes left it stays
// there and shrinks to 1 MB, the last 4096 bytes taking the header; with 8 bytes less it goes back
// to the start at full size. With 3 MB + 100 KB it shrinks to 3 MB.
TEST(RequestRing, WrapsOrShrinksAtTheEnd)
{
    struct Row {
        const char *name;
        bool sameDrive;
        uint64_t roomLeft; // committed bytes behind the last request
        bool wraps;
        uint64_t expectedArea;
    } rows[] = {
        {"little room wraps", false, 1 * MiB, true, 4 * MiB},
        {"just below the wrap limit", false, 1 * MiB + 4096 - 8, true, 4 * MiB},
        {"at the wrap limit the request shrinks", false, 1 * MiB + 4096, false, 1 * MiB},
        {"shrunk to a 256 KB multiple", false, 3 * MiB + 100 * KiB, false, 3 * MiB},
        {"same drive hands over and wraps", true, 512 * KiB, true, 4 * MiB},
    };
    for (const Row &row : rows) {
        TCopyEngine engine;
        EngineProbe probe(engine);
        ASSERT_TRUE(probe.PrepareRing(8 * MiB, 4096, 4 * MiB, 20, 4 * MiB, row.sameDrive));
        BYTE *end = probe.RingStart() + probe.RingCommitted();
        // The ring holds nothing, so the space at either end is free.
        probe.AllocPtr() = end - row.roomLeft;
        // Both pointers have to move together. With FreePtr left at the start, the bytes up to
        // AllocPtr would count as occupied and a wrap would find no room.
        probe.FreePtr() = probe.AllocPtr();
        Request *req = probe.Alloc(HEADER, 4 * MiB, 100 * MiB);
        ASSERT_NE(req, nullptr) << row.name;
        EXPECT_EQ(req->areaSize, row.expectedArea) << row.name;
        if (row.wraps) {
            EXPECT_EQ(req->data, probe.RingStart()) << row.name;
        } else {
            // A shrunk request has to lie wholly between the old allocation point and the end,
            // header included.
            EXPECT_GE(req->data, end - row.roomLeft) << row.name;
            EXPECT_LE(reinterpret_cast<BYTE *>(req) + HEADER, end) << row.name;
        }
    }
}

TEST(RequestRing, ReportsFreeSpaceAndNearFull)
{
    TCopyEngine engine;
    EngineProbe probe(engine);
    ASSERT_TRUE(probe.PrepareRing(8 * MiB, 4096, 1 * MiB, 20, 1 * MiB, true));
    uint64_t freeBytes = 0;
    Request *first = probe.Alloc(HEADER, 1 * MiB, 100 * MiB, &freeBytes);
    ASSERT_NE(first, nullptr);
    // The first request starts at the aligned start of the ring, so no padding enters this sum.
    uint64_t used = 1 * MiB + ((HEADER + 7) & ~7u);
    EXPECT_EQ(freeBytes, probe.RingCommitted() - used);
    EXPECT_FALSE(probe.BufNearFull());
    // Five more make six requests of a little over 1 MB each, which leaves just under 2 MB of the
    // 8 MB. The seventh leaves less than 1 MB and crosses the limit.
    for (int i = 0; i < 5; i++) {
        ASSERT_NE(probe.Alloc(HEADER, 1 * MiB, 100 * MiB), nullptr);
    }
    EXPECT_FALSE(probe.BufNearFull()) << "more than 1.25 MB behind the sixth";
    ASSERT_NE(probe.Alloc(HEADER, 1 * MiB, 100 * MiB), nullptr);
    EXPECT_TRUE(probe.BufNearFull()) << "less than 1.25 MB behind the seventh";
}

// Requests are freed in the order they were allocated. Freeing the first moves FreePtr to the end
// of its header and leaves AllocPtr alone; freeing the last lets FreePtr catch up, and both go
// back to the start.
TEST(RequestRing, ReleaseReturnsToTheStart)
{
    TCopyEngine engine;
    EngineProbe probe(engine);
    ASSERT_TRUE(probe.PrepareRing(8 * MiB, 4096, 1 * MiB, 20, 1 * MiB, false));
    Request *a = probe.Alloc(HEADER, 1 * MiB, 100 * MiB);
    Request *b = probe.Alloc(HEADER, 1 * MiB, 100 * MiB);
    ASSERT_TRUE(a && b);
    probe.Free(a);
    EXPECT_EQ(probe.FreePtr(), reinterpret_cast<BYTE *>(a) + ((HEADER + 7) & ~7u));
    EXPECT_NE(probe.AllocPtr(), probe.RingStart());
    probe.Free(b);
    EXPECT_EQ(probe.AllocPtr(), probe.RingStart()) << "an empty ring starts over";
    EXPECT_EQ(probe.FreePtr(), probe.RingStart());
}

// The third argument of Get is the file's number. A mark equal to it makes Get return null once
// and clears the mark, so a second call for file 7 succeeds. A mark for file 9 survives a request
// for file 8.
TEST(RequestRing, GivenUpFileGetsNoMoreSpace)
{
    TCopyEngine engine;
    EngineProbe probe(engine);
    ASSERT_TRUE(probe.PrepareRing(8 * MiB, 4096, 1 * MiB, 20, 1 * MiB, false));
    probe.SkipFileSeq() = 7;
    BYTE *before = probe.AllocPtr();
    EXPECT_EQ(probe.Get(HEADER, 1 * MiB, 7, 10 * MiB), nullptr);
    EXPECT_EQ(probe.AllocPtr(), before) << "nothing was allocated";
    EXPECT_EQ(probe.SkipFileSeq(), 0u) << "the mark is used once";
    // The refusal must not count as waiting for space, so the wait level stays at 0.
    EXPECT_EQ(engine.WaitLevel(), 0u);
    EXPECT_NE(probe.Get(HEADER, 1 * MiB, 7, 10 * MiB), nullptr);
    probe.SkipFileSeq() = 9;
    EXPECT_NE(probe.Get(HEADER, 1 * MiB, 8, 10 * MiB), nullptr) << "other files go on";
    EXPECT_EQ(probe.SkipFileSeq(), 9u);
}

TEST(RequestLists, KeepOrderWhenMoved)
{
    // The raw bytes stand in for ring memory: requests are placed in it by cast, and seqNo is the
    // field the test sets itself.
    alignas(8) BYTE storage[4][sizeof(Request) + 64];
    Request *reqs[4];
    ReqList first, second;
    for (int i = 0; i < 4; i++) {
        reqs[i] = reinterpret_cast<Request *>(storage[i]);
        reqs[i]->seqNo = uint64_t(i);
        (i < 2 ? first : second).PushBack(reqs[i]);
    }
    // Requests 0 and 1 are in the first list, 2 and 3 in the second. TakeAll appends behind the
    // existing entries and empties its source, so popping gives 0 to 3 and then null.
    first.TakeAll(second);
    EXPECT_TRUE(second.Empty());
    ASSERT_EQ(first.Count(), 4);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(first.PopFront()->seqNo, uint64_t(i)) << "position " << i;
    }
    EXPECT_EQ(first.PopFront(), nullptr);
    EXPECT_TRUE(first.Empty());
}
