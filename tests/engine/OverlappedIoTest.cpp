// One operation of the I/O window: the resource-shortage ladder of reads and
// writes through a replaced system call, completions, and the sector fallback.
#include <gtest/gtest.h>

#include "EngineSupport.h"
#include "support/TempDir.h"

namespace {

// Operations larger than this fail as the system does when it runs short.
DWORD shortageAbove = 0;

// Stands in for the system's read call. A request above the limit fails before the file is
// touched, so nothing is left pending; one exactly at the limit passes, so a 3 MiB limit lets a 3
// MiB read through.
BOOL WINAPI ShortReadFile(HANDLE file, LPVOID buffer, DWORD length, LPDWORD done, LPOVERLAPPED ovl)
{
    if (length > shortageAbove) {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return FALSE;
    }
    return ReadFile(file, buffer, length, done, ovl);
}

// Shares its limit with the read hook, so a row sets a single number whichever direction it
// exercises.
BOOL WINAPI ShortWriteFile(HANDLE file, LPCVOID buffer, DWORD length, LPDWORD done,
                           LPOVERLAPPED ovl)
{
    if (length > shortageAbove) {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return FALSE;
    }
    return WriteFile(file, buffer, length, done, ovl);
}

} // namespace

// With a 2 MiB limit a 4 MiB request is refused, then 3 MiB, then 2 MiB passes. The descent ends
// at 1 MiB: a refusal there fails the operation.
TEST(OverlappedIo, ResourceShortageLowersTheSizeStepByStep)
{
    struct Row {
        const char *name;
        bool isWrite;
        DWORD shortageAbove;
        bool ok;
        // The engine's maximum after the call. It stays lowered, also after a failure, where it
        // ends at 1 MiB although nothing was transferred.
        uint64_t sizeAfter;
        // Compared as the whole error text, so several steps down must give one line with the
        // first and last size, and a failed descent none.
        const wchar_t *line; // the information line, or null
    } rows[] = {
        {"read: 4 MB to 3 MB", false, 3 * MiB, true, 3 * MiB,
         L"Reduce MaxIO(R) size (4MB -> 3MB)\r\n"},
        {"read: 4 MB to 2 MB", false, 2 * MiB, true, 2 * MiB,
         L"Reduce MaxIO(R) size (4MB -> 2MB)\r\n"},
        {"read: 4 MB to 1 MB", false, 1 * MiB, true, 1 * MiB,
         L"Reduce MaxIO(R) size (4MB -> 1MB)\r\n"},
        {"read: fails at 1 MB", false, 512 * 1024, false, 1 * MiB, nullptr},
        {"read: no shortage", false, 8 * MiB, true, 4 * MiB, nullptr},
        {"write: 4 MB to 3 MB", true, 3 * MiB, true, 3 * MiB,
         L"Reduce MaxIO(W) size (4MB -> 3MB)\r\n"},
        {"write: 4 MB to 1 MB", true, 1 * MiB, true, 1 * MiB,
         L"Reduce MaxIO(W) size (4MB -> 1MB)\r\n"},
        {"write: fails at 1 MB", true, 100, false, 1 * MiB, nullptr},
    };
    // The file is as long as the largest request, so a read from offset 0 cannot come up short at
    // its end; a smaller count can then come from the lowered size alone.
    TempDir dir;
    std::string content(4 * MiB, 'x');
    ASSERT_TRUE(dir.WriteFile(L"data", content));
    std::vector<BYTE> buffer(4 * MiB, 'y');
    for (const Row &row : rows) {
        // A new engine for each row, since a lowered maximum would carry over into the next.
        TCopyEngine engine;
        EngineProbe probe(engine);
        ASSERT_TRUE(probe.InitPools(4));
        probe.MaxReadSize() = 4 * MiB;
        probe.MaxWriteSize() = 4 * MiB;
        probe.SetReadHook(ShortReadFile);
        probe.SetWriteHook(ShortWriteFile);
        shortageAbove = row.shortageAbove;
        // Opened without the overlapped flag, so calls complete before they return and the
        // OVERLAPPED just supplies the offset. Buffering stays on, so the vector needs no sector
        // alignment.
        OwnedHandle file(CreateFileW((dir / L"data").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                     nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(file.Valid());
        OvlPool &pool = row.isWrite ? probe.WritePool() : probe.ReadPool();
        OvlNode *node = pool.Issue(0, nullptr, IO_AT_OFFSET);
        ASSERT_NE(node, nullptr);
        bool ok = row.isWrite ? probe.WriteWithReduce(file.Get(), buffer.data(), 4 * MiB, node)
                              : probe.ReadWithReduce(file.Get(), buffer.data(), 4 * MiB, node);
        EXPECT_EQ(ok, row.ok) << row.name;
        if (!row.ok) {
            // The system's own error has to survive the descent, because callers read it after the
            // function returns.
            EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_SYSTEM_RESOURCES)) << row.name;
        }
        uint64_t after = row.isWrite ? probe.MaxWriteSize() : probe.MaxReadSize();
        EXPECT_EQ(after, row.sizeAfter) << row.name;
        std::wstring text = probe.ErrText();
        if (row.line) {
            EXPECT_EQ(text, row.line) << row.name;
        } else {
            EXPECT_EQ(text, L"") << row.name;
        }
        if (ok) {
            // A read stops at the lowered size; a write is carried out in pieces.
            DWORD expected = row.isWrite ? DWORD(4 * MiB) : DWORD(row.sizeAfter);
            // For writes the count covers all pieces together: with a 1 MiB limit the hook passes
            // nothing larger, so it takes at least four calls to reach 4 MiB.
            EXPECT_EQ(node->transferred, expected) << row.name;
            EXPECT_TRUE(probe.WaitOvl(node, file.Get())) << row.name;
        }
        // The node goes back to its pool after a failed operation as well as after a completed
        // one.
        pool.Retire(node);
    }
}

TEST(OverlappedIo, PoolsHandOutNodesOldestFirst)
{
    TCopyEngine engine;
    EngineProbe probe(engine);
    ASSERT_TRUE(probe.InitPools(3));
    OvlPool &pool = probe.WritePool();
    OvlNode *a = pool.Issue(0, nullptr, IO_AT_OFFSET);
    OvlNode *b = pool.Issue(4096, nullptr, IO_AT_OFFSET);
    OvlNode *c = pool.Issue(8192, nullptr, IO_AT_OFFSET);
    ASSERT_TRUE(a && b && c);
    // An exhausted pool answers with null at once; it neither grows nor waits.
    EXPECT_EQ(pool.Issue(12288, nullptr, IO_AT_OFFSET), nullptr) << "every node is in flight";
    EXPECT_FALSE(pool.HasFree());
    EXPECT_EQ(pool.Oldest(), a);
    EXPECT_EQ(NodeOffset(b), 4096u);
    // Retiring the oldest node makes the next issued one the oldest, so completions can be taken
    // in the order of issue.
    pool.Retire(a);
    EXPECT_EQ(pool.Oldest(), b);
    EXPECT_TRUE(pool.HasFree());
    pool.Retire(b);
    pool.Retire(c);
    EXPECT_TRUE(pool.AllFree());
    // No I/O was started on this node, so its transferred count is zero, which the wait reports as
    // failure.
    EXPECT_FALSE(probe.WaitOvl(a, nullptr)) << "a completion that moved nothing failed";
}

// The largest sector size decides: below 4096 it is raised to 4096 along with the source's,
// otherwise nothing changes. With 512 and 8192 the source therefore stays at 512.
TEST(OverlappedIo, InvalidParameterRaisesTheSectorSize)
{
    struct Row {
        int src, dst, max;
        bool raised;
        int srcAfter, maxAfter;
    } rows[] = {
        {512, 512, 512, true, 4096, 4096},
        {512, 2048, 2048, true, 4096, 4096},
        {4096, 512, 4096, false, 4096, 4096},
        {512, 8192, 8192, false, 512, 8192},
    };
    for (const Row &row : rows) {
        TCopyEngine engine;
        EngineProbe probe(engine);
        probe.SrcSectorSize() = row.src;
        probe.DstSectorSize() = row.dst;
        // Set by hand to the larger of the two sizes, as nothing here derives it from them.
        probe.MaxSectorSize() = row.max;
        std::string name = "src " + std::to_string(row.src) + " dst " + std::to_string(row.dst);
        EXPECT_EQ(probe.RaiseSectorSize(), row.raised) << name;
        EXPECT_EQ(probe.SrcSectorSize(), row.srcAfter) << name;
        EXPECT_EQ(probe.MaxSectorSize(), row.maxAfter) << name;
    }
}
