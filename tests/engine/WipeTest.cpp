// Wiping: the pattern layout, the buffering and piece rules, overwriting real
// files (one pass and three), hard-linked files, and random renames.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/CopyInfo.h"
#include "engine/Wipe.h"
#include "foundation/VBuf.h"
#include "support/TempDir.h"

namespace {

constexpr uint64_t KB = 1024;
constexpr uint64_t MB = 1024 * KB;

// A length of zero gives true, since the loop then finds no byte that is set.
bool AllZero(const BYTE *bytes, uint64_t n)
{
    for (uint64_t i = 0; i < n; i++)
        if (bytes[i])
            return false;
    return true;
}

// Reads through a handle of its own, at a position given in the OVERLAPPED structure, so no file
// pointer has to be moved. The result is cut to the bytes that arrived: shorter than asked near
// the end of the file, empty when the read fails. A file that can't be opened gives the text
// "unreadable" instead.
std::string ReadRange(const std::wstring &path, uint64_t offset, DWORD length)
{
    // WriteLogged calls this while the wipe still holds the file open for writing. Without
    // FILE_SHARE_WRITE here, the open would fail with a sharing violation.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "unreadable";
    std::string data(length, '\0');
    OVERLAPPED at{};
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(file, &data[0], length, &got, &at))
        got = 0;
    CloseHandle(file);
    data.resize(got);
    return data;
}

// A missing file gives -1, which keeps it apart from the 0 of a file that was emptied.
int64_t FileSize(const std::wstring &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return -1;
    return (int64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

} // namespace

// Builds a layout per row in a fresh area and checks it from outside: number of passes, alignment,
// pattern size, position of each pattern and what it is filled with.
TEST(WipeLayout, PatternsAreAlignedSizedAndFilled)
{
    struct Row {
        const char *name;
        uint64_t areaSize;
        uint64_t flags;
        uint32_t sector;
        uint64_t ioLimit;
        uint32_t passes, alignment;
        // The size is what remains after the header, shared among the passes, capped by ioLimit
        // and rounded down to the alignment. With 8192-byte sectors, a limit of 300 KB is 307200
        // bytes, or 37.5 sectors, so 37 * 8192 = 303104 is expected. An area of 4096 bytes has
        // nothing left once the header has pushed the first pattern to the next boundary.
        uint64_t patternSize; // 0: no layout
        // Shifts the start of the area. With 8, the header begins off the page boundary, yet the
        // first pattern still starts at 4096, so the pattern size is the same MB - 4096 as without
        // the shift.
        uint64_t areaOffset = 0;
    } rows[] = {
        {"one pass, limited by the window", 4 * MB, FLAG_OVERWRITE_DEL, 512, 1 * MB, 1, 4096, MB},
        {"one pass, limited by the area", 1 * MB, FLAG_OVERWRITE_DEL, 512, 8 * MB, 1, 4096,
         MB - 4096},
        {"three passes share the area", 1 * MB, FLAG_NSA_DEL, 512, 8 * MB, 3, 4096,
         (MB - 4096) / 3 / 4096 * 4096},
        {"large sectors align", 2 * MB, FLAG_NSA_DEL | FLAG_WIPE_CRYPTRAND, 8192, 300 * KB, 3, 8192,
         303104},
        {"window rounded down to the alignment", 4 * MB, FLAG_OVERWRITE_DEL, 512, 10000, 1, 4096,
         8192},
        {"area not on a page boundary", 1 * MB, FLAG_OVERWRITE_DEL, 512, 8 * MB, 1, 4096, MB - 4096,
         8},
        {"no room for a pattern", 4096, FLAG_OVERWRITE_DEL, 512, MB, 0, 0, 0},
        {"no room for three", 3 * 4096, FLAG_NSA_DEL, 512, MB, 0, 0, 0},
    };
    for (const Row &row : rows) {
        VBuf area(row.areaSize, row.areaSize);
        ASSERT_NE(area.Base(), nullptr) << row.name;
        BYTE *base = area.Base() + row.areaOffset;
        // The size passed shrinks by the offset, so the area still ends at the end of the buffer
        // and the upper bound checked below holds for shifted rows too.
        WipeLayout *layout = BuildWipeLayout(base, row.areaSize - row.areaOffset, row.flags,
                                             row.sector, row.ioLimit);
        if (!row.patternSize) {
            EXPECT_EQ(layout, nullptr) << row.name;
            continue;
        }
        ASSERT_NE(layout, nullptr) << row.name;
        EXPECT_EQ(layout->passes, row.passes) << row.name;
        EXPECT_EQ(layout->alignment, row.alignment) << row.name;
        EXPECT_EQ(layout->patternSize, row.patternSize) << row.name;
        // All three slots are looked at whatever the number of passes, because the unused ones
        // must be null.
        for (uint32_t i = 0; i < 3; i++) {
            const BYTE *pattern = layout->patterns[i];
            if (i >= row.passes) {
                EXPECT_EQ(pattern, nullptr) << row.name << ", pattern " << i;
                continue;
            }
            // The header sits at the start of the same area, so a pattern starting any earlier
            // would overwrite the layout that describes it.
            EXPECT_GE(pattern, base + sizeof(WipeLayout)) << row.name << ", pattern " << i;
            EXPECT_EQ(uintptr_t(pattern) % row.alignment, 0u) << row.name << ", pattern " << i;
            EXPECT_LE(pattern + layout->patternSize, area.Base() + row.areaSize)
                << row.name << ", pattern " << i;
            // Only the third pattern is zeros. The first two must hold at least one other byte,
            // and this goes for the single pattern of a one-pass layout as well.
            EXPECT_EQ(AllZero(pattern, layout->patternSize), i == 2)
                << row.name << ", pattern " << i;
        }
        if (row.passes == 3) {
            EXPECT_EQ(layout->patterns[1], layout->patterns[0] + layout->patternSize) << row.name;
            // Comparing 4096 bytes stays within the pattern, as every three-pass row expects
            // patterns larger than that.
            EXPECT_NE(memcmp(layout->patterns[0], layout->patterns[1], 4096), 0)
                << row.name << ": the two random passes differ";
        }
    }
}

// Checks two decisions as plain functions, with no file involved: whether a file is opened past
// the system cache, and how large one write may be.
TEST(WipeRules, BufferingAndPieceLimits)
{
    struct BufferRow {
        const char *name;
        int64_t size;
        uint64_t flags;
        bool isNetwork;
        uint32_t sector;
        uint64_t nonBufMin;
        // Either of two conditions is enough: a size in whole sectors, such as 8192 with 4096-byte
        // sectors even under a 64 KB minimum, or a size above the minimum, such as 70000. The
        // minimum counts as at least a page, so with 0 configured 4000 stays buffered and 4097
        // does not. A network target or FLAG_WRITE_OSBUF overrules both, as the 1 << 20 rows show.
        bool unbuffered;
    } bufferRows[] = {
        {"one byte", 1, 0, false, 4096, 0, false},
        {"whole sectors", 8192, 0, false, 4096, 64 * KB, true},
        {"large enough", 70000, 0, false, 512, 64 * KB, true},
        {"below the minimum", 60001, 0, false, 512, 64 * KB, false},
        {"minimum never below a page", 4000, 0, false, 512, 0, false},
        {"page size", 4097, 0, false, 512, 0, true},
        {"system cache asked for", 1 << 20, FLAG_WRITE_OSBUF, false, 512, 0, false},
        {"network", 1 << 20, 0, true, 512, 0, false},
    };
    for (const BufferRow &row : bufferRows) {
        WipeSetup setup;
        setup.jobFlags = row.flags;
        setup.isNetwork = row.isNetwork;
        setup.sectorSize = row.sector;
        setup.nonBufMinSize = row.nonBufMin;
        EXPECT_EQ(WipeUnbuffered(row.size, setup), row.unbuffered) << row.name;
    }

    // The level matters only with FLAG_AUTOSLOW_IO: 0 leaves the full 16 MB, 1 and 10 give 1 MB,
    // and 11 gives 256 KB. Without the flag even level 50 changes nothing.
    struct PieceRow {
        uint64_t flags;
        uint32_t level;
        uint64_t expected;
    } pieceRows[] = {
        {FLAG_AUTOSLOW_IO, 0, 16 * MB},   {FLAG_AUTOSLOW_IO, 1, MB}, {FLAG_AUTOSLOW_IO, 10, MB},
        {FLAG_AUTOSLOW_IO, 11, 256 * KB}, {0, 50, 16 * MB},
    };
    for (const PieceRow &row : pieceRows)
        EXPECT_EQ(WipePieceLimit(row.flags, row.level, 16 * MB), row.expected)
            << "flags " << row.flags << ", level " << row.level;
}

namespace {

// One write as the hook saw it. The data pointer is kept without copying the bytes, so that a test
// can tell which pattern was used by comparing addresses; the area must outlive the log.
struct Piece {
    const BYTE *data;
    DWORD length;
    uint64_t offset;
    bool replaced; // the file's bytes in range equal the piece afterwards
};

// Passed to the hooks as their owner pointer. A test that expects writes has to set path and size
// first, because WriteLogged rereads the file by that path and uses the size to leave out the
// rounded tail.
struct WipeLog {
    std::wstring path;
    int64_t size = 0;
    DWORD openFlags = 0;
    int paces = 0;
    // Index of the write that is to fail. The default of -1 matches no count of pieces, so nothing
    // fails.
    int failAtPiece = -1;
    std::vector<Piece> pieces;
};

HANDLE OpenLogged(void *owner, const wchar_t *path, DWORD access, DWORD flags)
{
    static_cast<WipeLog *>(owner)->openFlags = flags;
    return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, flags, nullptr);
}

// Writes for real, then looks at the file through another handle.
bool WriteLogged(void *owner, HANDLE file, const BYTE *data, DWORD length, uint64_t offset)
{
    auto *log = static_cast<WipeLog *>(owner);
    // The number of pieces logged so far is the index of the one about to be written: with
    // failAtPiece = 1, piece 0 goes through and the next one fails. A failed piece is not logged.
    if (int(log->pieces.size()) == log->failAtPiece) {
        SetLastError(ERROR_DISK_FULL);
        return false;
    }
    OVERLAPPED at{};
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD written = 0;
    if (!WriteFile(file, data, length, &written, &at) || written != length)
        return false;
    FlushFileBuffers(file);
    // Only bytes within the original size are compared, as the last piece may be rounded up past
    // it. For a size of 10000 and a piece of 2048 at offset 8192, 1808 bytes are checked.
    uint64_t inFile = uint64_t(log->size) > offset ? uint64_t(log->size) - offset : 0;
    DWORD check = DWORD(inFile < length ? inFile : length);
    std::string seen = ReadRange(log->path, offset, check);
    bool replaced = seen.size() == check && memcmp(seen.data(), data, check) == 0;
    log->pieces.push_back({data, length, offset, replaced});
    return true;
}

void PaceLogged(void *owner)
{
    static_cast<WipeLog *>(owner)->paces++;
}

} // namespace

// Follows a whole wipe through the hooks, then checks the order, position, length and source of
// every write, the pace calls, the byte count and the final size.
TEST(WriteRandomData, OverwritesEveryByteOnEachPassThenEmptiesTheFile)
{
    struct Row {
        const char *name;
        int64_t size;
        uint64_t flags;
        uint32_t sector;
        uint64_t nonBufMin;
        uint64_t pieceLimit;
        bool unbuffered;
        // The last piece is rounded up to whole sectors, buffered or not. For 5000 bytes in pieces
        // of 2048, 904 remain and become 1024, which is two sectors of 512.
        std::vector<DWORD> lengths; // pieces of one pass
    } rows[] = {
        {"one byte, buffered", 1, FLAG_OVERWRITE_DEL, 4096, 64 * KB, MB, false, {4096}},
        {"one byte, three passes", 1, FLAG_NSA_DEL, 4096, 64 * KB, MB, false, {4096}},
        {"unbuffered tail in whole sectors",
         10000,
         FLAG_OVERWRITE_DEL,
         512,
         8192,
         4096,
         true,
         {4096, 4096, 2048}},
        {"buffered tail rounded up",
         5000,
         FLAG_NSA_DEL | FLAG_WIPE_CRYPTRAND,
         512,
         64 * KB,
         2048,
         false,
         {2048, 2048, 1024}},
        {"pieces limited by the pattern",
         20000,
         FLAG_OVERWRITE_DEL,
         512,
         16 * KB,
         MB,
         true,
         {8192, 8192, 4096}},
    };
    for (const Row &row : rows) {
        TempDir dir;
        const std::wstring path = dir / L"victim.bin";
        std::string original(size_t(row.size), 'A');
        ASSERT_TRUE(dir.WriteFile(L"victim.bin", original)) << row.name;

        // Room for a header page and three patterns of 8192, so the limit of 8192 passed below
        // decides the pattern size for one pass and for three alike.
        VBuf area(4 * 8192 + 4096, 4 * 8192 + 4096); // patterns of 8192 bytes
        WipeLayout *layout =
            BuildWipeLayout(area.Base(), area.Limit(), row.flags, row.sector, 8192);
        ASSERT_NE(layout, nullptr) << row.name;
        ASSERT_EQ(layout->patternSize, 8192u) << row.name;

        WipeLog log;
        log.path = path;
        log.size = row.size;
        int64_t counted = 0;
        WipeSetup setup;
        setup.jobFlags = row.flags;
        setup.sectorSize = row.sector;
        setup.nonBufMinSize = row.nonBufMin;
        setup.pieceLimit = row.pieceLimit;
        setup.writeBytes = &counted;
        setup.hooks = {&log, OpenLogged, WriteLogged, PaceLogged};
        ASSERT_TRUE(WriteRandomData(path.c_str(), row.size, *layout, setup)) << row.name;

        EXPECT_EQ((log.openFlags & FILE_FLAG_NO_BUFFERING) != 0, row.unbuffered) << row.name;
        const size_t perPass = row.lengths.size();
        // Stops the test on a wrong count, because the loop below splits the index into pass and
        // position by assuming equal passes.
        ASSERT_EQ(log.pieces.size(), perPass * layout->passes) << row.name;
        for (size_t i = 0; i < log.pieces.size(); i++) {
            const Piece &piece = log.pieces[i];
            size_t pass = i / perPass, index = i % perPass;
            uint64_t offset = 0;
            for (size_t k = 0; k < index; k++)
                offset += row.lengths[k];
            EXPECT_EQ(piece.length, row.lengths[index]) << row.name << ", piece " << i;
            EXPECT_EQ(piece.offset, offset) << row.name << ", piece " << i;
            // Each piece is taken from the start of the pattern of its pass, whatever its offset
            // in the file. This is why a piece can't be longer than a pattern.
            EXPECT_EQ(piece.data, layout->patterns[pass]) << row.name << ", piece " << i;
            EXPECT_TRUE(piece.replaced) << row.name << ", piece " << i;
        }
        // The pace hook runs once more than there are writes: 4 calls for a single pass of three
        // pieces.
        EXPECT_EQ(log.paces, 1 + int(log.pieces.size())) << row.name;
        // With 5000 bytes and three passes, 15000 are counted although each pass writes 5120.
        EXPECT_EQ(counted, row.size * layout->passes) << row.name << ": rounding is not counted";
        EXPECT_EQ(FileSize(path), 0) << row.name;
    }
}

TEST(WriteRandomData, PlainWritesAndFailures)
{
    TempDir dir;
    VBuf area(64 * KB, 64 * KB);
    WipeLayout *layout = BuildWipeLayout(area.Base(), area.Limit(), FLAG_NSA_DEL, 512, 16 * KB);
    ASSERT_NE(layout, nullptr);

    // Without hooks: the file ends empty and every pass is counted.
    ASSERT_TRUE(dir.WriteFile(L"plain", std::string(50000, 'p')));
    int64_t counted = 0;
    WipeSetup setup;
    setup.writeBytes = &counted;
    EXPECT_TRUE(WriteRandomData((dir / L"plain").c_str(), 50000, *layout, setup));
    EXPECT_EQ(FileSize(dir / L"plain"), 0);
    // The three comes from the layout built with FLAG_NSA_DEL; the flags in the setup were left at
    // their default here.
    EXPECT_EQ(counted, 3 * 50000);

    EXPECT_FALSE(WriteRandomData((dir / L"missing").c_str(), 10, *layout, setup));

    // A failing piece ends the wipe with the file as far as it got.
    ASSERT_TRUE(dir.WriteFile(L"full", std::string(5000, 'f')));
    WipeLog log;
    log.path = dir / L"full";
    log.size = 5000;
    log.failAtPiece = 1;
    // Hooks can be set one by one: the null entries for opening and pacing leave those steps to
    // the wipe itself.
    setup.hooks = {&log, nullptr, WriteLogged, nullptr};
    EXPECT_FALSE(WriteRandomData(log.path.c_str(), 5000, *layout, setup));
    // The code set by the hook must survive the cleanup after the failure, so that the caller can
    // report the real reason.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL));
    EXPECT_EQ(log.pieces.size(), 1u);
    // The size may have grown past 5000, because the piece that did arrive can be rounded up to
    // whole sectors.
    EXPECT_GE(FileSize(log.path), 5000) << "a failed wipe does not empty the file";
}

// Both names lead to the same data, so wiping one would destroy the other. The call reports
// success without writing or emptying anything.
TEST(WriteRandomData, HardLinkedFilesKeepTheirData)
{
    TempDir dir;
    ASSERT_TRUE(dir.WriteFile(L"first", "shared contents"));
    ASSERT_TRUE(CreateHardLinkW((dir / L"second").c_str(), (dir / L"first").c_str(), nullptr));
    VBuf area(64 * KB, 64 * KB);
    WipeLayout *layout =
        BuildWipeLayout(area.Base(), area.Limit(), FLAG_OVERWRITE_DEL, 512, 16 * KB);
    ASSERT_NE(layout, nullptr);

    WipeLog log;
    log.path = dir / L"first";
    WipeSetup setup;
    setup.hooks = {&log, nullptr, WriteLogged, nullptr};
    EXPECT_TRUE(WriteRandomData(log.path.c_str(), 15, *layout, setup));
    EXPECT_TRUE(log.pieces.empty());
    EXPECT_EQ(dir.ReadFile(L"first"), "shared contents");
    EXPECT_EQ(dir.ReadFile(L"second"), "shared contents");
}

namespace {

// The test for zero is needed because wcschr also finds the terminator and would accept it as a
// member.
bool InAlphabet(wchar_t c)
{
    return c && wcschr(RANDOM_NAME_ALPHABET, c) != nullptr;
}

} // namespace

TEST(RenameRandom, NamesComeFromTheAlphabetAndKeepTheDot)
{
    EXPECT_EQ(wcslen(RANDOM_NAME_ALPHABET), 64u);
    struct Row {
        const wchar_t *name;
        // Only the last dot keeps its place. In archive.tar.gz, 14 characters long, it stands at
        // 14 - 3 = 11, while the earlier dot must give way to a character of the alphabet. In
        // .hidden the distance of 7 is the whole length, so the dot stays in front.
        int dotFromEnd; // 0: no dot
    } rows[] = {
        {L"a", 0},
        {L"report.txt", 4},
        {L"archive.tar.gz", 3},
        {L".hidden", 7},
        {L"a long name without any dot at all", 0},
    };
    for (const Row &row : rows) {
        TempDir dir;
        ASSERT_TRUE(dir.WriteFile(row.name, "x"));
        std::wstring path = dir / row.name;
        // Counts the separator after the directory, so the new name starts exactly at this index
        // in the buffer.
        int pathLen = int(dir.Path().size() + 1);
        int nameLen = int(wcslen(row.name));
        // Holds the directory part, the longest name RenameRandom may try and the terminator,
        // since a name can grow when shorter ones are taken.
        std::vector<wchar_t> newPath(pathLen + RANDOM_NAME_MAX + 1);
        std::string shown = testing::PrintToString(std::wstring(row.name));
        ASSERT_TRUE(RenameRandom(path.c_str(), newPath.data(), pathLen, nameLen)) << shown;

        std::wstring renamed(newPath.data());
        EXPECT_EQ(renamed.substr(0, size_t(pathLen)), path.substr(0, size_t(pathLen))) << shown;
        std::wstring name = renamed.substr(size_t(pathLen));
        EXPECT_EQ(int(name.size()), nameLen) << shown << ": no name was taken";
        for (size_t i = 0; i < name.size(); i++) {
            bool dotHere = row.dotFromEnd && i == name.size() - size_t(row.dotFromEnd);
            if (dotHere)
                EXPECT_EQ(name[i], L'.') << shown;
            else
                EXPECT_TRUE(InAlphabet(name[i])) << shown << ", character " << i;
        }
        EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES) << shown;
        EXPECT_EQ(dir.ReadFile(name), "x") << shown;
    }
}

TEST(RenameRandom, TakenNamesLengthenTheNameAndOtherErrorsStop)
{
    TempDir dir;
    // Every one-character name is taken (letters without regard to case).
    for (const wchar_t *c = RANDOM_NAME_ALPHABET; *c; c++) {
        wchar_t name[2] = {*c, 0};
        // On a file system that ignores case, a letter may already exist in its other case; such a
        // name is taken and needs no second file.
        if (GetFileAttributesW((dir / name).c_str()) == INVALID_FILE_ATTRIBUTES) {
            ASSERT_TRUE(dir.WriteFile(name, "taken"));
        }
    }
    ASSERT_TRUE(dir.WriteFile(L"#", "mine"));
    int pathLen = int(dir.Path().size() + 1);
    std::vector<wchar_t> newPath(pathLen + RANDOM_NAME_MAX + 1);
    ASSERT_TRUE(RenameRandom((dir / L"#").c_str(), newPath.data(), pathLen, 1));
    std::wstring name = std::wstring(newPath.data()).substr(size_t(pathLen));
    // Asked for one character, the rename finds each such name in use and moves on to two.
    EXPECT_EQ(name.size(), 2u);
    EXPECT_EQ(dir.ReadFile(name), "mine");

    // A missing source is no name collision, so a longer name would not help: the call gives up
    // and leaves the error code for the caller.
    EXPECT_FALSE(RenameRandom((dir / L"gone").c_str(), newPath.data(), pathLen, 4));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}
