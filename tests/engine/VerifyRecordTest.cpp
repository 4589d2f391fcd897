// Verification pieces: the digest choice, whole-file digests of real files,
// the read-back record layouts, the mismatch text, the fate of a bad copy and
// the verification record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/CopyEngine.h"
#include "engine/VerifyRecord.h"
#include "foundation/Text.h"
#include "support/TempDir.h"

namespace {

// The kinds the MakeDigest tests loop over, so that a read path that works for one digest length
// is also tried with the others.
const DigestKind allKinds[] = {MD5, SHA1, SHA256, XXHASH};

// Turns the first n bytes into text for comparing and printing. The buffer has room for two digits
// per byte and a terminator, so n must not exceed MAX_DIGEST_LEN, and HexEncode has to terminate
// the text because `out` starts uninitialised.
std::string Hex(const BYTE *bytes, int n)
{
    char out[2 * MAX_DIGEST_LEN + 1];
    HexEncode(bytes, n, out);
    return out;
}

// Repeatable test data: the same seed gives the same bytes, and the unsigned arithmetic wraps by
// definition.
std::string PatternBytes(size_t size, uint32_t seed)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; i++) {
        seed = seed * 1664525 + 1013904223;
        // The top byte is taken because the low bits of such a generator repeat quickly. The low
        // byte would recur after at most 256 steps, so chunks of 8192 bytes would look alike and a
        // chunk digested twice or out of order could go unnoticed.
        data[i] = char(seed >> 24);
    }
    return data;
}

// The reference value for the file tests, made with a single Update over the bytes in memory. The
// word "failed" is not hex, so a failure here cannot pass for a matching digest.
std::string MemoryDigest(DigestKind kind, const std::string &data)
{
    DigestCtx ctx;
    BYTE out[MAX_DIGEST_LEN] = {};
    if (!ctx.Init(kind) || !ctx.Update(data.data(), DWORD(data.size())) || !ctx.GetDigest(out))
        return "failed";
    return Hex(out, DigestLen(kind));
}

// The value expected where there is nothing to read, such as an empty file or a link that is not
// followed.
std::string EmptyHex(DigestKind kind)
{
    BYTE out[MAX_DIGEST_LEN];
    EmptyDigest(kind, out);
    return Hex(out, DigestLen(kind));
}

// What one MakeDigest call gave back, with the digest as hex so that a failed comparison prints
// readably.
struct DigestRun {
    bool ok;
    std::string hex;
    int64_t digested;
};

// Runs MakeDigest with a fresh context and buffer, so no state carries over from one case to the
// next.
DigestRun Digest(const std::wstring &path, int64_t size, uint32_t attributes,
                 const DigestReadSetup &setup, DigestKind kind)
{
    DigestCtx ctx;
    VBuf buffer;
    BYTE value[MAX_DIGEST_LEN];
    // The filler makes a value that MakeDigest left untouched show up as ee bytes instead of
    // passing for a real or an empty digest.
    memset(value, 0xee, sizeof(value));
    // Starts at -1 so that a count of 0 in the result proves MakeDigest stored it, on failure too.
    int64_t digested = -1;
    if (!ctx.Init(kind))
        return {false, "init", 0};
    bool ok = MakeDigest(path.c_str(), size, attributes, setup, ctx, value, buffer, &digested);
    return {ok, Hex(value, DigestLen(kind)), digested};
}

} // namespace

// Without a hash flag the choice falls to xxHash, and VERIFY_ON has no influence on it. Where
// several hash flags are set, MD5 and SHA1 each win over SHA256, and SHA1 also wins over xxHash.
TEST(DigestChoice, VerifyFlagsPickKindLengthAndName)
{
    struct Row {
        uint32_t flags;
        DigestKind kind;
        int length;
        const char *name;
    } rows[] = {
        {0, XXHASH, 8, "xxHash"},
        {VERIFY_ON, XXHASH, 8, "xxHash"},
        {HASH_XXHASH, XXHASH, 8, "xxHash"},
        {HASH_MD5, MD5, 16, "md5"},
        {HASH_SHA1, SHA1, 20, "sha1"},
        {HASH_SHA256 | VERIFY_ON, SHA256, 32, "sha256"},
        {HASH_MD5 | HASH_SHA256, MD5, 16, "md5"},
        {HASH_SHA1 | HASH_SHA256 | HASH_XXHASH, SHA1, 20, "sha1"},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(DigestKindOf(row.flags), row.kind) << "flags " << row.flags;
        EXPECT_EQ(DigestLength(row.flags), row.length) << "flags " << row.flags;
        // The length can be reached from the flags directly or through the kind. Both ways have to
        // agree, since buffers and comparisons may use either.
        EXPECT_EQ(DigestLen(DigestKindOf(row.flags)), row.length) << "flags " << row.flags;
        EXPECT_STREQ(DigestName(DigestKindOf(row.flags)), row.name) << "flags " << row.flags;
    }
    // A number that is no known kind still gets a printable name.
    EXPECT_STREQ(DigestName(7), "none");
}

// The sizes sit around the sector and chunk borders. For example 4099 is eight sectors of 512 and
// 3 bytes, so an unbuffered read asks for more than the file holds and the surplus must stay out
// of the digest. 4 * 16384 ends exactly on a chunk border, where no partial read marks the end.
TEST(MakeDigest, WholeFilesMatchTheDigestOfTheirBytes)
{
    TempDir dir;
    struct Row {
        const char *name;
        size_t size;
        // Bytes to ask for per read. The 5000 of one row is no multiple of 512, though unbuffered
        // reads must have sector-sized lengths, so MakeDigest has to cope with such a setting
        // itself.
        uint32_t chunk;
        uint32_t sector;
        uint64_t flags;
    } rows[] = {
        {"one byte", 1, 8192, 512, 0},
        {"one sector", 512, 8192, 512, 0},
        {"sector and a bit", 4099, 8192, 512, 0},
        {"several chunks with a tail", 3 * 8192 + 100, 8192, 512, 0},
        {"exact chunks, 4096 sectors", 4 * 16384, 16384, 4096, 0},
        {"chunk not in whole sectors", 20000, 5000, 512, 0},
        {"buffered reads", 3 * 8192 + 7, 8192, 512, FLAG_READ_OSBUF},
    };
    for (const Row &row : rows) {
        // The size is also the seed, so each row has different bytes and a file left over from the
        // row before would not match.
        std::string data = PatternBytes(row.size, uint32_t(row.size));
        ASSERT_TRUE(dir.WriteFile(L"f.bin", data)) << row.name;
        DigestReadSetup setup;
        setup.flags = row.flags;
        setup.chunkSize = row.chunk;
        setup.sectorSize = row.sector;
        for (DigestKind kind : allKinds) {
            DigestRun run = Digest(dir / L"f.bin", int64_t(row.size), 0, setup, kind);
            EXPECT_TRUE(run.ok) << row.name << ", kind " << kind;
            EXPECT_EQ(run.hex, MemoryDigest(kind, data)) << row.name << ", kind " << kind;
            // The count is of file bytes, not of the length requested: for the one-byte file it is
            // 1, although a whole sector is asked for.
            EXPECT_EQ(run.digested, int64_t(row.size)) << row.name << ", kind " << kind;
        }
    }
}

// Fixed values for "abc". The test above compares two results of the same DigestCtx, so an error
// in the hashing itself would cancel out there; here it shows.
TEST(MakeDigest, KnownDigestsOfAFile)
{
    TempDir dir;
    ASSERT_TRUE(dir.WriteFile(L"abc", "abc"));
    struct Row {
        DigestKind kind;
        const char *hex;
    } rows[] = {
        {MD5, "900150983cd24fb0d6963f7d28e17f72"},
        {SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {SHA256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {XXHASH, "44bc2cf5ad770999"},
    };
    for (const Row &row : rows) {
        DigestRun run = Digest(dir / L"abc", 3, 0, DigestReadSetup{}, row.kind);
        EXPECT_TRUE(run.ok) << "kind " << row.kind;
        EXPECT_EQ(run.hex, row.hex) << "kind " << row.kind;
    }
}

// Covers the ways a digest can end without reading the full listed size. The empty file and the
// unfollowed link point to a path that does not exist, so their success proves that nothing was
// opened.
TEST(MakeDigest, EmptyUnreadableAndShortFiles)
{
    TempDir dir;
    ASSERT_TRUE(dir.WriteFile(L"short", "12345"));
    const std::wstring missing = dir / L"missing";
    DigestReadSetup follow;
    follow.flags = FLAG_FOLLOW_REPARSE;
    struct Row {
        const char *name;
        std::wstring path;
        // The size the caller believes the file has. In the last row it is 9 while the file holds
        // 5 bytes: the digest fails, and the count says how far it got.
        int64_t size;
        uint32_t attributes;
        DigestReadSetup setup;
        bool ok;
        bool empty; // the value is the empty digest
        int64_t digested;
    } rows[] = {
        {"empty file is not opened", missing, 0, 0, DigestReadSetup{}, true, true, 0},
        {"link is not followed", missing, 100, FILE_ATTRIBUTE_REPARSE_POINT, DigestReadSetup{},
         true, true, 0},
        {"followed link must be readable", missing, 100, FILE_ATTRIBUTE_REPARSE_POINT, follow,
         false, false, 0},
        {"missing file", missing, 10, 0, DigestReadSetup{}, false, false, 0},
        {"file shorter than listed", dir / L"short", 9, 0, DigestReadSetup{}, false, false, 5},
    };
    for (const Row &row : rows) {
        for (DigestKind kind : allKinds) {
            DigestRun run = Digest(row.path, row.size, row.attributes, row.setup, kind);
            EXPECT_EQ(run.ok, row.ok) << row.name << ", kind " << kind;
            EXPECT_EQ(run.digested, row.digested) << row.name << ", kind " << kind;
            // A failed read must not yield the empty digest, or it would look the same as a file
            // with nothing in it.
            if (row.empty)
                EXPECT_EQ(run.hex, EmptyHex(kind)) << row.name << ", kind " << kind;
            else
                EXPECT_NE(run.hex, EmptyHex(kind)) << row.name << ", kind " << kind;
        }
    }
}

namespace {
// Counts the opens and keeps the arguments of the latest one, which is enough because the test
// expects a single open per digest.
struct OpenLog {
    int calls = 0;
    DWORD access = 0, share = 0, flags = 0;
};

// Stands in for the engine's open function: it notes the request, then really opens the file with
// the same flags, so the digest is read under the conditions being checked.
HANDLE LoggedOpen(void *owner, const wchar_t *path, DWORD access, DWORD share, DWORD flags)
{
    auto *log = static_cast<OpenLog *>(owner);
    log->calls++;
    log->access = access;
    log->share = share;
    log->flags = flags;
    return CreateFileW(path, access, share, nullptr, OPEN_EXISTING, flags, nullptr);
}
} // namespace

// Checks that MakeDigest opens through the callback in its setup and derives the flags from it.
// They are compared for equality, so an extra flag fails the test as much as a missing one.
TEST(MakeDigest, OpensThroughTheEngineWithTheSidesFlags)
{
    TempDir dir;
    ASSERT_TRUE(dir.WriteFile(L"f", "data"));
    // Sharing for read, write and delete lets the digest open a file that another handle still has
    // open for writing.
    const DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    struct Row {
        const char *name;
        uint64_t flags;
        bool backupPriv;
        DWORD expected;
    } rows[] = {
        {"unbuffered", 0, false, FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN},
        {"system cache", FLAG_READ_OSBUF, false, FILE_FLAG_SEQUENTIAL_SCAN},
        {"backup privilege", 0, true,
         FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS},
    };
    for (const Row &row : rows) {
        OpenLog log;
        DigestReadSetup setup;
        setup.flags = row.flags;
        setup.backupPriv = row.backupPriv;
        // The pointer comes back as the first argument of LoggedOpen, so `log` has to outlive the
        // Digest call. It is new for each row, which keeps the expected number of calls at 1.
        setup.owner = &log;
        setup.open = LoggedOpen;
        EXPECT_TRUE(Digest(dir / L"f", 4, 0, setup, XXHASH).ok) << row.name;
        EXPECT_EQ(log.calls, 1) << row.name;
        EXPECT_EQ(log.access, DWORD(GENERIC_READ)) << row.name;
        EXPECT_EQ(log.share, shareAll) << row.name;
        EXPECT_EQ(log.flags, row.expected) << row.name;
    }
}

// The switch concerns files reached over the network, so a local one must be reported as refused.
// This relies on the temporary folder being on a local disk.
TEST(MakeDigest, LocalFilesRefuseTheRedirectorsCacheSwitch)
{
    TempDir dir;
    ASSERT_TRUE(dir.WriteFile(L"f", "x"));
    HANDLE file = CreateFileW((dir / L"f").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(DisableLocalBuffering(file));
    CloseHandle(file);
}

// Follows one file's data through both lists: a FileStat becomes a verify record, and the record
// becomes a digest item with room for the read-back. Nothing is taken out, so the rings must hold
// all the entries at once.
TEST(VerifyLists, RecordsKeepTheirFieldsAndItemsAlignTheirData)
{
    RecordRing records, items;
    ASSERT_TRUE(records.Init(4096, 1 << 20));
    ASSERT_TRUE(items.Init(4096, 4 << 20));
    BYTE digest[MAX_DIGEST_LEN];
    // Counting from 1 keeps the leading bytes nonzero, so a source digest that was left blank
    // cannot match by chance.
    for (int i = 0; i < MAX_DIGEST_LEN; i++)
        digest[i] = BYTE(i + 1);
    struct Row {
        const wchar_t *path;
        uint32_t status;
        int64_t size;
        // Bytes reserved for reading the copy; 0 asks for an item without data. It may exceed the
        // file size: the last row has 3 bytes but reads a whole sector of 512.
        uint32_t readLen;
        uint32_t sector;
    } rows[] = {
        {L"\\\\?\\C:\\a", VERIFY_WRITTEN, 5000, 8192, 512},
        {L"\\\\?\\C:\\dir\\longer name.bin", VERIFY_WRITTEN, 1 << 20, 65536, 4096},
        {L"\\\\?\\C:\\link", VERIFY_NOTHING_TO_COMPARE, 77, 0, 512},
        {L"\\\\?\\C:\\bad", VERIFY_WRITE_FAILED, 10, 0, 4096},
        {L"\\\\?\\C:\\odd", VERIFY_WRITTEN, 3, 512, 512},
    };
    for (const Row &row : rows) {
        std::wstring where = row.path;
        alignas(8) BYTE statSpace[256] = {};
        auto *stat = reinterpret_cast<FileStat *>(statSpace);
        InitFileStat(stat, L"n", FILE_ATTRIBUTE_ARCHIVE, row.size, 0x1234);
        stat->fileSeq = 42;
        VerifyRecord *record = AppendVerifyRecord(records, *stat, row.status, digest, row.path);
        ASSERT_NE(record, nullptr) << testing::PrintToString(where);
        // With nothing to compare the record's size becomes 0, whatever the file's size was (77
        // for the link). A failed write keeps its size, here 10.
        bool compared = row.status != VERIFY_NOTHING_TO_COMPARE;
        EXPECT_EQ(record->size, compared ? row.size : 0) << testing::PrintToString(where);
        // The length includes the terminator: the first path has 8 characters and gives 9.
        EXPECT_EQ(record->pathLen, int(wcslen(row.path) + 1)) << testing::PrintToString(where);
        EXPECT_STREQ(record->path, row.path);
        EXPECT_EQ(record->writeTime, 0x1234u);

        DigestItem *item = AppendDigestItem(items, record, row.readLen, row.sector);
        ASSERT_NE(item, nullptr) << testing::PrintToString(where);
        EXPECT_EQ(item->status, ITEM_FILLING);
        EXPECT_EQ(item->fileSeq, 42u);
        EXPECT_STREQ(item->path, row.path);
        // The source digest is carried over just where the record has a size. For the link, with
        // size 0, the item must not hold it.
        EXPECT_EQ(memcmp(item->srcDigest, digest, MAX_DIGEST_LEN) == 0, record->size != 0)
            << testing::PrintToString(where);
        if (!row.readLen) {
            EXPECT_EQ(item->data, nullptr) << testing::PrintToString(where);
            continue;
        }
        ASSERT_NE(item->data, nullptr);
        // Unbuffered reads need a buffer address on a sector border, so the data may start some
        // bytes after the path.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(item->data) % row.sector, 0u)
            << testing::PrintToString(where);
        EXPECT_GE(item->data, reinterpret_cast<BYTE *>(item->path + item->pathLen));
        const BYTE *payloadEnd = reinterpret_cast<const BYTE *>(item) +
                                 DigestItemPayloadSize(item->pathLen, row.readLen, row.sector);
        // The payload size has to include the gap left by the alignment as well as the read
        // itself; otherwise the end of the read would run past the record.
        EXPECT_LE(item->data + row.readLen, payloadEnd) << testing::PrintToString(where);
        memset(item->data, 0xab, row.readLen); // the whole read fits the record
    }
    // An item made without a record belongs to no file and is recognised by its fileSeq.
    DigestItem *end = AppendDigestItem(items, nullptr, 0, 512);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->fileSeq, ITEM_NO_FILE);
    EXPECT_EQ(end->data, nullptr);
    // Five rows and the item without a file. Items without data count too.
    EXPECT_EQ(items.Count(), 6u);
}

// The text ends in a space so that "in" and the path can be appended. The returned length leaves
// out the terminator: for 8 bytes it is 17 + 16 + 5 + 16 + 1 = 55 characters, for 32 bytes 151,
// which the buffer must hold with its terminator.
TEST(VerifyError, TextShowsBothDigestsInLowerCaseHex)
{
    BYTE src[MAX_DIGEST_LEN], dst[MAX_DIGEST_LEN];
    for (int i = 0; i < MAX_DIGEST_LEN; i++) {
        src[i] = BYTE(0xA0 + i);
        // Gives bytes below 0x10, which need their leading zero, and wraps past 255: 17 gives ff
        // and 18 gives 0e.
        dst[i] = BYTE(0x0F * i);
    }
    struct Row {
        int len;
        const wchar_t *expected;
    } rows[] = {
        {8, L"Verify Error src:a0a1a2a3a4a5a6a7 dst:000f1e2d3c4b5a69 "},
        {16, L"Verify Error src:a0a1a2a3a4a5a6a7a8a9aaabacadaeaf "
             L"dst:000f1e2d3c4b5a69788796a5b4c3d2e1 "},
        {32, L"Verify Error src:a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf "
             L"dst:000f1e2d3c4b5a69788796a5b4c3d2e1f0ff0e1d2c3b4a5968778695a4b3c2d1 "},
    };
    for (const Row &row : rows) {
        wchar_t text[VERIFY_ERROR_TEXT_SIZE];
        int length = FormatVerifyError(text, src, dst, row.len);
        EXPECT_STREQ(text, row.expected) << "len " << row.len;
        EXPECT_EQ(length, int(wcslen(row.expected))) << "len " << row.len;
    }
}

namespace {

// One call of the report hook. The texts are copied, so they can be checked after
// HandleVerifyError has returned and its buffers are gone.
struct Reported {
    std::wstring text;
    std::wstring path;
    DWORD code;
};

// Shared by both hooks through their owner pointer: it steers the delete and collects what was
// reported.
struct FateLog {
    bool deleteWorks;
    int deletes = 0;
    std::vector<Reported> reports;
};

bool DeleteCopy(void *owner, const wchar_t *path)
{
    auto *log = static_cast<FateLog *>(owner);
    log->deletes++;
    if (log->deleteWorks)
        return DeleteFileW(path);
    // Leaves a Windows error behind as a real failed delete would; the table expects a nonzero
    // code with that report.
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
}

void RecordReport(void *owner, const wchar_t *text, const wchar_t *displayPath, DWORD code)
{
    static_cast<FateLog *>(owner)->reports.push_back({text, displayPath, code});
}

} // namespace

// Walks the fallbacks for a bad copy: delete if VERIFY_REMOVE is set, rename if that is not wanted
// or fails, and leave the copy in place if the rename fails too. Each step that is tried and fails
// gives a report of its own, so a row can expect two.
TEST(VerifyError, BadCopyIsDeletedOrRenamed)
{
    const std::wstring mismatch = L"Verify Error src:01 dst:02 ";
    // An old file under the error name is replaced by the rename, while a folder there makes it
    // fail.
    enum Blocker { NONE, OLD_FILE, FOLDER };
    struct Row {
        const char *name;
        uint32_t flags;
        bool deleteWorks;
        Blocker atErrName; // what already has the ".tx_verify_err" name
        BadCopyFate fate;
        std::vector<const wchar_t *> outcomes; // reports in order, after the mismatch and path
        // For each report, whether it carries an error code: failures do, the final success does
        // not.
        std::vector<bool> withCode;
    } rows[] = {
        {"removed",
         VERIFY_REMOVE,
         true,
         NONE,
         BadCopyFate::Deleted,
         {L" and it was deleted."},
         {false}},
        {"renamed without remove",
         0,
         true,
         NONE,
         BadCopyFate::Renamed,
         {L" and it was renamed.\r\n Please check later"},
         {false}},
        {"rename replaces an older one",
         0,
         true,
         OLD_FILE,
         BadCopyFate::Renamed,
         {L" and it was renamed.\r\n Please check later"},
         {false}},
        {"delete fails, rename follows",
         VERIFY_REMOVE,
         false,
         OLD_FILE,
         BadCopyFate::Renamed,
         {L" and it was tried to delete, but it was failed.\r\n So try to rename...",
          L" and it was renamed.\r\n Please check later"},
         {true, false}},
        {"nothing works",
         VERIFY_REMOVE,
         false,
         FOLDER,
         BadCopyFate::Kept,
         {L" and it was tried to delete, but it was failed.\r\n So try to rename...",
          L" and it was tried to rename, but it was failed.\r\n Please check later"},
         {true, true}},
    };
    for (const Row &row : rows) {
        // A new folder per row, since the rows leave behind a renamed copy, a kept one or a
        // blocking folder.
        TempDir dir;
        const std::wstring copy = dir / L"copy.bin";
        const std::wstring errName = copy + L".tx_verify_err";
        ASSERT_TRUE(dir.WriteFile(L"copy.bin", "bad copy")) << row.name;
        if (row.atErrName == OLD_FILE) {
            ASSERT_TRUE(dir.WriteFile(L"copy.bin.tx_verify_err", "older")) << row.name;
        }
        if (row.atErrName == FOLDER) {
            ASSERT_TRUE(dir.MakeDir(L"copy.bin.tx_verify_err")) << row.name;
        }

        FateLog log{row.deleteWorks, 0, {}};
        VerifyErrorHooks hooks{&log, DeleteCopy, RecordReport};
        // Differs from the real path on purpose: reports must show this one, while the delete and
        // rename must act on the real file.
        const std::wstring display = L"D:\\shown\\copy.bin";
        BadCopyFate fate =
            HandleVerifyError(copy.c_str(), display.c_str(), row.flags, mismatch.c_str(), hooks);

        EXPECT_EQ(int(fate), int(row.fate)) << row.name;
        // The delete is tried once if asked for and not at all otherwise, even when it would have
        // worked.
        EXPECT_EQ(log.deletes, (row.flags & VERIFY_REMOVE) ? 1 : 0) << row.name;
        ASSERT_EQ(log.reports.size(), row.outcomes.size()) << row.name;
        for (size_t i = 0; i < row.outcomes.size(); i++) {
            // For the first row this gives "Verify Error src:01 dst:02 in D:\shown\copy.bin and it
            // was deleted."
            std::wstring expected = mismatch + L"in " + display + row.outcomes[i];
            EXPECT_EQ(log.reports[i].text, expected) << row.name << ", report " << i;
            EXPECT_EQ(log.reports[i].path, display) << row.name << ", report " << i;
            EXPECT_EQ(log.reports[i].code != 0, row.withCode[i]) << row.name << ", report " << i;
        }
        // Renaming also clears the copy's own name, so a file remains there just for Kept.
        bool copyStays = row.fate == BadCopyFate::Kept;
        EXPECT_EQ(GetFileAttributesW(copy.c_str()) != INVALID_FILE_ATTRIBUTES, copyStays)
            << row.name;
        if (row.fate == BadCopyFate::Renamed) {
            // The content tells the renamed copy from the older file that had the name before.
            EXPECT_EQ(dir.ReadFile(L"copy.bin.tx_verify_err"), "bad copy") << row.name;
        }
    }
}

TEST(VerifyInfo, LineCarriesTimesSizeAndDigest)
{
    // The third field is the weekday, which the conversion ignores, so these are 2 January 2024
    // 03:04:05 and 15 July 2023 22:58:59 UTC.
    SYSTEMTIME nowUtc{2024, 1, 2, 2, 3, 4, 5, 0};
    SYSTEMTIME writtenUtc{2023, 7, 1, 15, 22, 58, 59, 0};
    FILETIME now, written;
    ASSERT_TRUE(SystemTimeToFileTime(&nowUtc, &now));
    ASSERT_TRUE(SystemTimeToFileTime(&writtenUtc, &written));
    // A FILETIME is two 32-bit halves; joined they give the 64-bit value that the record prints in
    // hex.
    uint64_t nowValue = (uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    uint64_t writtenValue = (uint64_t(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    SYSTEMTIME nowLocal, writtenLocal;
    // The dates in the record are local time, so the expected ones are converted on the machine
    // running the test. With one date in winter and one in summer, a zone with daylight saving
    // needs a different offset for each.
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &nowUtc, &nowLocal));
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &writtenUtc, &writtenLocal));
    char dates[64];
    FormatBounded(dates, 64, "date=%04d%02d%02d-%02d%02d%02d, fdate=%04d%02d%02d-%02d%02d%02d",
                  nowLocal.wYear, nowLocal.wMonth, nowLocal.wDay, nowLocal.wHour, nowLocal.wMinute,
                  nowLocal.wSecond, writtenLocal.wYear, writtenLocal.wMonth, writtenLocal.wDay,
                  writtenLocal.wHour, writtenLocal.wMinute, writtenLocal.wSecond);

    BYTE digest[MAX_DIGEST_LEN];
    for (int i = 0; i < MAX_DIGEST_LEN; i++)
        digest[i] = BYTE(i * 7);
    struct Row {
        // The last row uses a number that is no known kind: the line is still complete, with the
        // name "none" and 8 digest bytes.
        int kind;
        const char *tail;
    } rows[] = {
        {MD5, "md5=00070e151c232a31383f464d545b6269}"},
        {SHA1, "sha1=00070e151c232a31383f464d545b626970777e85}"},
        {SHA256, "sha256=00070e151c232a31383f464d545b626970777e858c939aa1a8afb6bdc4cbd2d9}"},
        {XXHASH, "xxHash=00070e151c232a31}"},
        {9, "none=00070e151c232a31}"},
    };
    for (const Row &row : rows) {
        char line[VERIFY_INFO_SIZE];
        int length = FormatVerifyInfo(line, VERIFY_INFO_SIZE, nowValue, writtenValue,
                                      123456789012LL, row.kind, digest);
        // Both times appear again as raw hex without leading zeros. The size is decimal and larger
        // than 32 bits can hold, so a cut-off value would show.
        std::string expected = std::string("{") + dates +
                               ", time=" + FormatTmp("%llx", (unsigned long long)nowValue) +
                               ", ftime=" + FormatTmp("%llx", (unsigned long long)writtenValue) +
                               ", size=123456789012, " + row.tail;
        EXPECT_EQ(std::string(line), expected) << "kind " << row.kind;
        EXPECT_EQ(length, int(expected.size())) << "kind " << row.kind;
    }
}

// Under Wine a name with a stream suffix is a file of its own; the record is
// read back by the same name, which on NTFS opens the stream.
TEST(VerifyInfo, StreamHoldsTheLineAndTheFileKeepsItsTime)
{
    TempDir dir;
    ASSERT_TRUE(dir.WriteFile(L"f.txt", "contents"));
    const std::wstring path = dir / L"f.txt";
    // Low half first: this is 0x01d0000012345600, the same value passed to WriteVerifyInfo below.
    // It lies well before the present, so a changed write time is noticed.
    FILETIME old{0x12345600u, 0x01d00000u};
    {
        HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &old));
        CloseHandle(file);
    }
    BYTE digest[8] = {0x44, 0xbc, 0x2c, 0xf5, 0xad, 0x77, 0x09, 0x99};
    FILETIME before;
    // The record is stamped with the current time, which cannot be known exactly, so it is
    // bracketed by one reading before the call and one after.
    GetSystemTimeAsFileTime(&before);
    ASSERT_TRUE(WriteVerifyInfo(path.c_str(), 0x01d0000012345600ULL, 8, XXHASH, digest, false));
    FILETIME after;
    GetSystemTimeAsFileTime(&after);

    std::string line = dir.ReadFile(L"f.txt:tx_verify");
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.front(), '{');
    EXPECT_NE(line.find(", ftime=1d0000012345600, size=8, xxHash=44bc2cf5ad770999}"),
              std::string::npos)
        << line;
    // The first match is the stamp, because "time=" comes before "ftime=" in the line and neither
    // "date=" nor "fdate=" contains it. Skipping 5 characters reaches the hex digits, and the
    // parsing stops at the comma.
    size_t at = line.find("time=");
    ASSERT_NE(at, std::string::npos);
    unsigned long long stamped = strtoull(line.c_str() + at + 5, nullptr, 16);
    auto value = [](const FILETIME &t) {
        return (unsigned long long)((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    };
    EXPECT_GE(stamped, value(before)) << line;
    EXPECT_LE(stamped, value(after)) << line;

    EXPECT_EQ(dir.ReadFile(L"f.txt"), "contents");
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes));
    // On NTFS writing a stream also changes the last write time of its file, so WriteVerifyInfo
    // has to keep the old one; otherwise the copy would no longer carry the time named in its own
    // record.
    EXPECT_EQ(value(attributes.ftLastWriteTime), value(old));

    // A path that cannot be opened is reported through the return value.
    EXPECT_FALSE(WriteVerifyInfo((dir / L"no folder\\f.txt").c_str(), 0, 0, MD5, digest, false));
}
