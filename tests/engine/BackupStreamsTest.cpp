// Backup streams: the in-memory stream's read and seek rules, the walk over
// prepared streams (blobs, alternate streams, sparse blocks, failures and the
// report flags), the stream-information list, and security data carried
// between real files through the reader and the writer.
#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "BackupSupport.h"
#include "engine/BackupStreams.h"
#include "engine/CopyInfo.h"
#include "foundation/Handle.h"
#include "support/TempDir.h"

namespace {

// Drops the last `count` bytes of a prepared backup, so that it ends in the middle of a header or
// of its data while the headers keep their sizes. Cutting 4 from a stream holding "0123456789"
// leaves "012345" behind a header that still announces 10. `count` must not exceed the size, or
// the unsigned subtraction wraps. The argument is a copy, so the caller's bytes stay whole.
Bytes CutLast(Bytes bytes, size_t count)
{
    bytes.resize(bytes.size() - count);
    return bytes;
}

// One call of Report. The text is copied, so it can be compared after the walk has returned.
struct Reported {
    std::wstring text;
    uint32_t flags;
};

// One call of AddStream. The byte count is kept beside the name, so that a count that includes a
// terminator, or counts characters instead of bytes, shows in the comparison.
struct Offered {
    std::wstring name;
    uint32_t nameBytes;
    int64_t size;
};

// Receives what a walk or a stream list hands on and notes it in order of arrival. The two
// switches let a test play a consumer that has no room for blobs or that turns streams down.
class RecordingSink : public ExtDataSink {
public:
    // Hands out a zeroed buffer of exactly the requested size, or null when the test plays an
    // exhausted buffer. In that case nothing is added to `blobs`.
    BYTE *ReserveBlob(uint32_t bytes) override
    {
        if (failReserve)
            return nullptr;
        blobs.emplace_back(bytes);
        return blobs.back().data();
    }
    // Records the stream before answering, so a refused one is still listed. That is how the row
    // with a refused stream can tell that the walk stopped at the first of three.
    bool AddStream(const wchar_t *name, uint32_t nameBytes, int64_t size) override
    {
        streams.push_back({name, nameBytes, size});
        return acceptStreams;
    }
    // Only counts the request and answers with success. The rows check that the walk asked, while
    // the list itself is tested through OfferStreamEntries.
    bool QueryStreams() override
    {
        queries++;
        return true;
    }
    void Report(const wchar_t *text, uint32_t flags) override { reports.push_back({text, flags}); }

    bool failReserve = false;
    bool acceptStreams = true;
    int queries = 0;
    // A list, because its elements stay in place when more are added: buffers handed out earlier
    // remain valid until the sink is destroyed. The sink must therefore outlive any use of those
    // pointers.
    std::list<Bytes> blobs;
    std::vector<Offered> streams;
    std::vector<Reported> reports;
};

// A zeroed file-stat record without blobs.
struct StatRecord {
    StatRecord() { InitFileStat(Stat(), L"f", FILE_ATTRIBUTE_NORMAL, 0, 0); }
    // The pointer leads into this object, so the StatRecord has to live as long as the record is
    // used.
    FileStat *Stat() { return reinterpret_cast<FileStat *>(storage); }
    // Raw bytes read as a FileStat, hence the explicit alignment. The 1 matches the single
    // character of the name given in the constructor.
    alignas(8) BYTE storage[FileStatShortSize(1)];
};

// Returns the data behind the header of a collected blob. `size` counts the header too and must be
// at least BACKUP_HEADER_SIZE, since the subtraction is unsigned. The header must announce no
// name, or the name would be taken for data.
std::string BlobData(const BYTE *blob, uint32_t size)
{
    return std::string(reinterpret_cast<const char *>(blob) + BACKUP_HEADER_SIZE,
                       size - BACKUP_HEADER_SIZE);
}

// Joins the report texts for failure messages. PrintToString turns the wide text into something a
// narrow message can hold.
std::string Show(const std::vector<Reported> &reports)
{
    std::string out;
    for (const Reported &report : reports)
        out += testing::PrintToString(report.text) + " ";
    return out;
}

const DWORD DATA = BACKUP_DATA;
const DWORD SECURITY = STREAM_SECURITY_DATA;
const DWORD EA = STREAM_EA_DATA;
const DWORD ALT = STREAM_ALTERNATE_DATA;
const DWORD SPARSE = STREAM_SPARSE_BLOCK;
// The two report flags are 64 bits wide like the job flags they are passed as, while the stream
// ids above are DWORDs like the header's id field.
const uint64_t ACL_ERR = FLAG_REPORT_ACL_ERR;
const uint64_t STREAM_ERR = FLAG_REPORT_STREAM_ERR;

// Runs one stream through a fixed series of reads and seeks. Every step starts at the position the
// step before it left, so the steps can be neither reordered nor run alone.
TEST(MemoryBackupStream, ReadsStopAtPartEndsAndSeeksStayInData)
{
    MemoryBackupStream stream;
    // The first stream has a name of 4 characters, which is 8 bytes, and 6 bytes of data. The
    // second has no name and 3 bytes of data. The expected counts in the steps follow from these.
    Bytes bytes = BuildBackup({{DATA, L":n:x", "abcdef"}, {SECURITY, L"", "xyz"}});
    ASSERT_TRUE(stream.Assign(bytes.data(), uint32_t(bytes.size())));
    enum Op { READ, SEEK };
    struct Step {
        const char *name;
        Op op;
        uint32_t amount;
        bool ok;
        // Also checked when the step fails: the refused seek inside the name must report 0, and
        // the seek of 10 over "xyz" must report the 3 bytes it could move.
        uint32_t moved; // bytes read or sought
        std::string readData;
    } steps[] = {
        {"a large read returns the header only", READ, 100, true, BACKUP_HEADER_SIZE, ""},
        {"seeking inside the name is refused", SEEK, 2, false, 0, ""},
        {"then the name", READ, 100, true, 8, ""},
        {"seek within the data", SEEK, 2, true, 2, ""},
        {"the read ends with the data", READ, 100, true, 4, "cdef"},
        {"the next header is whole", READ, BACKUP_HEADER_SIZE, true, BACKUP_HEADER_SIZE, ""},
        {"seeking past the data fails", SEEK, 10, false, 3, ""},
        {"and leaves the position at the end", READ, 100, true, 0, ""},
    };
    for (const Step &step : steps) {
        if (step.op == SEEK) {
            // Starts at a value that no step expects, so a Seek that leaves the count unset is
            // noticed. The same holds for `got` below.
            uint64_t done = 99;
            EXPECT_EQ(stream.Seek(step.amount, &done), step.ok) << step.name;
            EXPECT_EQ(done, step.moved) << step.name;
            continue;
        }
        // Larger than the longest read of the table, which asks for 100 bytes.
        BYTE out[128];
        DWORD got = 99;
        EXPECT_EQ(stream.Read(out, step.amount, &got), step.ok) << step.name;
        // Stops the test on a mismatch, because `got` is used as the length of the text taken from
        // `out`.
        ASSERT_EQ(got, step.moved) << step.name;
        // Header and name reads leave `readData` empty, so for them the byte count is the check.
        // After the seek by 2 into "abcdef" the next read must give "cdef".
        if (!step.readData.empty()) {
            EXPECT_EQ(std::string(reinterpret_cast<char *>(out), got), step.readData) << step.name;
        }
    }
}

// Each row is a prepared backup with the walk's options and the sink's behaviour, followed by all
// that must come out: the result, the two blobs, the streams handed on, the queries and the
// reports.
TEST(BackupWalk, CollectsBlobsHandsStreamsOnAndReportsFailures)
{
    // The colon and ":$DATA" come on top of MAX_STREAM_NAME_CHARS letters, so the name is 7
    // characters beyond that number although its form is correct.
    std::wstring longName = L":" + std::wstring(MAX_STREAM_NAME_CHARS, L'n') + L":$DATA";
    Bytes mixed =
        BuildBackup({{DATA, L"", "hello"}, {SECURITY, L"", "sec-bytes"}, {EA, L"", "ea"}});
    // The alternate streams hold 1, 2 and 3 bytes, so the size of the stream at index i must be i
    // + 1. The check after the walk relies on this.
    Bytes threeStreams = BuildBackup({{DATA, L"", "main"},
                                      {ALT, L":a:$DATA", "1"},
                                      {ALT, L":b:$DATA", "22"},
                                      {ALT, L":c:$DATA", "333"}});
    // The two texts differ, so the rows can tell that the first descriptor is kept and not
    // replaced when the second is refused.
    Bytes twoSecurity = BuildBackup({{SECURITY, L"", "first"}, {SECURITY, L"", "second"}});
    struct Row {
        const char *name;
        Bytes backup;
        // Passed on in ExtWalkOptions. With `withAcl` off, security data and attributes are
        // expected to be sought over, and with `withStreams` off the alternate streams are.
        bool withAcl, withStreams;
        uint64_t jobFlags;
        // Copied into the sink's switches before the walk: the first makes ReserveBlob return
        // null, the second is the answer of AddStream.
        bool failReserve, acceptStreams;
        bool ok;
        const char *acl, *ea; // expected blob data, null for none
        // Names expected in the sink, in order. A stream that the sink refuses belongs here as
        // well, because the sink records it first.
        std::vector<std::wstring> streams;
        int queries;
        std::vector<std::wstring> reports;
        // Rows that end without this field get the file texts; the two directory rows at the end
        // name their own.
        const ExtWalkTexts *texts = &FILE_EXT_TEXTS;
    } rows[] = {
        {"security data and attributes collected, main data sought over",
         mixed,
         true,
         true,
         0,
         false,
         true,
         true,
         "sec-bytes",
         "ea",
         {},
         0,
         {}},
        {"without ACL transfer they are sought over",
         mixed,
         false,
         true,
         0,
         false,
         true,
         true,
         nullptr,
         nullptr,
         {},
         0,
         {}},
        {"three alternate streams",
         threeStreams,
         true,
         true,
         0,
         false,
         true,
         true,
         nullptr,
         nullptr,
         {L":a:$DATA", L":b:$DATA", L":c:$DATA"},
         0,
         {}},
        {"streams not enabled are sought over",
         threeStreams,
         true,
         false,
         0,
         false,
         true,
         true,
         nullptr,
         nullptr,
         {},
         0,
         {}},
        {"sparse blocks before any stream hand over to the stream query",
         BuildBackup({{DATA, L"", "d"}, {SPARSE, L"", "blocks"}, {ALT, L":late:$DATA", "x"}}),
         true,
         true,
         0,
         false,
         true,
         true,
         nullptr,
         nullptr,
         {},
         1,
         {}},
        {"sparse blocks after a stream end the walk without a query",
         BuildBackup({{ALT, L":a:$DATA", "1"}, {SPARSE, L"", "b"}, {ALT, L":b:$DATA", "2"}}),
         true,
         true,
         0,
         false,
         true,
         true,
         nullptr,
         nullptr,
         {L":a:$DATA"},
         0,
         {}},
        {"sparse blocks end the walk when streams are not enabled",
         BuildBackup({{SPARSE, L"", "b"}, {SECURITY, L"", "s"}}),
         true,
         false,
         0,
         false,
         true,
         true,
         nullptr,
         nullptr,
         {},
         0,
         {}},
        {"a second security stream is refused",
         twoSecurity,
         true,
         true,
         ACL_ERR,
         false,
         true,
         false,
         "first",
         nullptr,
         {},
         0,
         {L"Duplicate or Too big ACL/EADATA"}},
        {"refusal is silent without the report flag",
         twoSecurity,
         true,
         true,
         STREAM_ERR,
         false,
         true,
         false,
         "first",
         nullptr,
         {},
         0,
         {}},
        {"security data beyond 32 bits",
         BuildBackup({{SECURITY, L"", "s", 0x100000000ULL}}),
         true,
         true,
         ACL_ERR,
         false,
         true,
         false,
         nullptr,
         nullptr,
         {},
         0,
         {L"Duplicate or Too big ACL/EADATA"}},
        {"a header cut short, reported for stream errors too",
         CutLast(BuildBackup({{DATA, L"", "abc"}, {SECURITY, L"", ""}}), 5),
         true,
         true,
         STREAM_ERR,
         false,
         true,
         false,
         nullptr,
         nullptr,
         {},
         0,
         {L"BackupRead(head)"}},
        {"security data cut short",
         CutLast(BuildBackup({{SECURITY, L"", "0123456789"}}), 4),
         true,
         true,
         ACL_ERR,
         false,
         true,
         false,
         nullptr,
         nullptr,
         {},
         0,
         {L"BackupRead(ACL/EADATA)"}},
        {"other data cut short fails the seek",
         CutLast(BuildBackup({{DATA, L"", "hello"}}), 2),
         true,
         true,
         ACL_ERR,
         false,
         true,
         false,
         nullptr,
         nullptr,
         {},
         0,
         {L"BackupSeek"}},
        {"a stream name without its type",
         BuildBackup({{ALT, L":bad", "x"}}),
         true,
         true,
         STREAM_ERR,
         false,
         true,
         false,
         nullptr,
         nullptr,
         {},
         0,
         {L"BackupRead(name)"}},
        {"a stream name longer than any the system makes",
         BuildBackup({{ALT, longName, "x"}}),
         true,
         true,
         STREAM_ERR,
         false,
         true,
         false,
         nullptr,
         nullptr,
         {},
         0,
         {L"BackupRead(name)"}},
        {"name errors are reported only for stream errors",
         BuildBackup({{ALT, L":bad", "x"}}),
         true,
         true,
         ACL_ERR,
         false,
         true,
         false,
         nullptr,
         nullptr,
         {},
         0,
         {}},
        {"an exhausted stat buffer is fatal whatever the flags",
         mixed,
         true,
         true,
         0,
         true,
         true,
         false,
         nullptr,
         nullptr,
         {},
         0,
         {L"Can't alloc memory(fileStat(ACL/EADATA))"}},
        {"a refused stream stops the walk",
         threeStreams,
         true,
         true,
         0,
         false,
         false,
         false,
         nullptr,
         nullptr,
         {L":a:$DATA"},
         0,
         {}},
        {"directories use their own texts",
         twoSecurity,
         true,
         false,
         ACL_ERR,
         false,
         true,
         false,
         "first",
         nullptr,
         {},
         0,
         {L"Duplicate or Too big ACL/EADATA(dir)"},
         &DIR_EXT_TEXTS},
        {"directory reports need the ACL flag",
         twoSecurity,
         true,
         false,
         STREAM_ERR,
         false,
         true,
         false,
         "first",
         nullptr,
         {},
         0,
         {},
         &DIR_EXT_TEXTS},
    };
    // Reader, sink and record are made anew for each row, so nothing collected or reported in one
    // row can satisfy the next.
    for (const Row &row : rows) {
        // No file is behind this reader. The invalid handle is enough because ServeFromMemory
        // supplies the bytes before the first read.
        BackupReader reader(INVALID_HANDLE_VALUE, false);
        ASSERT_TRUE(reader.ServeFromMemory(row.backup.data(), uint32_t(row.backup.size())));
        RecordingSink sink;
        sink.failReserve = row.failReserve;
        sink.acceptStreams = row.acceptStreams;
        StatRecord record;
        FileStat *stat = record.Stat();
        ExtWalkOptions options{row.withAcl, row.withStreams, row.jobFlags, row.texts};

        EXPECT_EQ(WalkBackupStreams(reader, stat, options, sink), row.ok) << row.name;

        // Puts the security and attribute fields of the record side by side, so that one loop
        // checks both by the same rules.
        struct Blob {
            const char *kind;
            const char *expected;
            BYTE *data;
            uint32_t size;
            DWORD id;
        } blobs[] = {{"acl", row.acl, stat->aclData, stat->aclSize, SECURITY},
                     {"ea", row.ea, stat->eaData, stat->eaSize, EA}};
        for (const Blob &blob : blobs) {
            // No blob expected means that the pointer must still be null, also after a walk that
            // failed halfway, such as one whose security data was cut short.
            if (!blob.expected) {
                EXPECT_EQ(blob.data, nullptr) << row.name << ": " << blob.kind;
                continue;
            }
            // Ends the test on null, because the header is read through this pointer next.
            ASSERT_NE(blob.data, nullptr) << row.name << ": " << blob.kind;
            // The stored size covers header and data: "sec-bytes" must give 9 more than
            // BACKUP_HEADER_SIZE.
            EXPECT_EQ(blob.size, strlen(blob.expected) + BACKUP_HEADER_SIZE) << row.name;
            // The blob keeps its stream header in front of the data. The security tests below rely
            // on that when they give such a blob to BackupWriter unchanged.
            BackupStreamHeader header = ReadBackupHeader(blob.data);
            EXPECT_EQ(header.id, blob.id) << row.name;
            EXPECT_EQ(header.size, strlen(blob.expected)) << row.name;
            EXPECT_EQ(header.nameBytes, 0u) << row.name;
            EXPECT_EQ(BlobData(blob.data, blob.size), blob.expected) << row.name;
        }
        // Checked fatally, because the loop below indexes the recorded streams by the number of
        // expected ones.
        ASSERT_EQ(sink.streams.size(), row.streams.size()) << row.name;
        for (size_t i = 0; i < row.streams.size(); i++) {
            EXPECT_EQ(sink.streams[i].name, row.streams[i]) << row.name;
            // The name length is in bytes and counts no terminator: ":a:$DATA" has 8 characters,
            // so 8 times the size of wchar_t.
            EXPECT_EQ(sink.streams[i].nameBytes, row.streams[i].size() * sizeof(wchar_t))
                << row.name;
            EXPECT_EQ(sink.streams[i].size, int64_t(i + 1)) << row.name;
        }
        EXPECT_EQ(sink.queries, row.queries) << row.name;
        ASSERT_EQ(sink.reports.size(), row.reports.size())
            << row.name << ": " << Show(sink.reports);
        for (size_t i = 0; i < row.reports.size(); i++)
            EXPECT_EQ(sink.reports[i].text, row.reports[i]) << row.name;
        // Running out of buffer must carry REPORT_STOP. The row sets no report flag at all, so the
        // report has to come without being asked for.
        if (row.failReserve && !sink.reports.empty()) {
            EXPECT_TRUE(sink.reports[0].flags & REPORT_STOP) << row.name;
        }
    }
}

// A backup with one stream more than the limit: the walk must hand on all streams up to the limit,
// then fail. The report depends on the stream-error flag, the failure does not.
TEST(BackupWalk, AFileKeepsAtMost999Streams)
{
    std::vector<Part> parts;
    // Numbered names ":s0:$DATA" to ":s999:$DATA", without data, so each stream is just a header
    // and a name.
    for (int i = 0; i < 1000; i++)
        parts.push_back({ALT, L":s" + std::to_wstring(i) + L":$DATA", ""});
    Bytes backup = BuildBackup(parts);
    struct Row {
        const char *name;
        uint64_t jobFlags;
        size_t reports;
    } rows[] = {
        {"reported with stream errors", STREAM_ERR, 1},
        {"silent otherwise", ACL_ERR, 0},
    };
    for (const Row &row : rows) {
        BackupReader reader(INVALID_HANDLE_VALUE, false);
        ASSERT_TRUE(reader.ServeFromMemory(backup.data(), uint32_t(backup.size())));
        RecordingSink sink;
        StatRecord record;
        ExtWalkOptions options{true, true, row.jobFlags, &FILE_EXT_TEXTS};
        EXPECT_FALSE(WalkBackupStreams(reader, record.Stat(), options, sink)) << row.name;
        // Fatal, since back() must not be called on an empty vector.
        ASSERT_EQ(sink.streams.size(), size_t(MAX_STREAM_RECORDS)) << row.name;
        // Counting starts at 0, so the 999th stream is number 998. Number 999 is the one turned
        // down.
        EXPECT_EQ(sink.streams.back().name, L":s998:$DATA") << row.name;
        ASSERT_EQ(sink.reports.size(), row.reports) << row.name;
        if (row.reports) {
            EXPECT_EQ(sink.reports[0].text, L"Too Many AltStream") << row.name;
        }
    }
}

// A stream-information list as the system returns it, entries 8-aligned.
struct Entry {
    std::wstring name;
    int64_t size;
};

// Lays out each entry as the offset to the next one at 0, the name's byte length at 4, the stream
// size at 8 and the name at 24. Bytes 16 to 23 stay zero. For "::$DATA" followed by ":one:$DATA",
// the first entry takes 24 + 14 = 38 bytes, so the second starts at 40 and the first one's offset
// becomes 40.
Bytes BuildStreamList(const std::vector<Entry> &entries)
{
    Bytes out;
    size_t previous = 0;
    for (size_t i = 0; i < entries.size(); i++) {
        // Rounds the end of the data up to the next multiple of 8, so 38 becomes 40 and 40 stays
        // 40.
        size_t at = (out.size() + 7) & ~size_t(7);
        // The distance is known only once the next entry's place is, so each entry is linked from
        // its successor. The last one is never linked and keeps 0, which marks the end of the
        // list.
        if (i)
            *reinterpret_cast<uint32_t *>(out.data() + previous) = uint32_t(at - previous);
        uint32_t nameBytes = uint32_t(entries[i].name.size() * sizeof(wchar_t));
        // Zero-fills the padding, the offset field and the unused bytes. It may move the buffer,
        // so addresses are taken from data() afresh after it.
        out.resize(at + 24 + nameBytes, 0);
        memcpy(out.data() + at + 4, &nameBytes, 4);
        memcpy(out.data() + at + 8, &entries[i].size, 8);
        memcpy(out.data() + at + 24, entries[i].name.data(), nameBytes);
        previous = at;
    }
    return out;
}

// Parses prepared lists. Named streams must be offered in order, the main stream must not be, and
// a list that points outside its buffer must fail with ERROR_INVALID_DATA.
TEST(StreamList, OffersNamedStreamsAndRefusesBrokenLists)
{
    Bytes good = BuildStreamList({{L"::$DATA", 10}, {L":one:$DATA", 1}, {L":two:$DATA", 2}});
    // Overwrites the name length of the first entry, which is the main stream. Since the row
    // expects a failure, the length has to be checked even for an entry that would not be offered.
    Bytes nameBeyondEnd = good;
    uint32_t hugeName = 4000;
    memcpy(nameBeyondEnd.data() + 4, &hugeName, 4);
    // The first entry is whole and only its offset to the next leads out of the buffer. It is
    // therefore offered before the list is refused.
    Bytes nextBeyondEnd = BuildStreamList({{L":one:$DATA", 1}, {L":two:$DATA", 2}});
    uint32_t farAway = 0x10000;
    memcpy(nextBeyondEnd.data(), &farAway, 4);
    struct Row {
        const char *name;
        Bytes list;
        bool ok;
        // Streams offered up to the end or up to the point of failure; a refused list does not
        // take back what was offered before.
        std::vector<std::wstring> offered;
    } rows[] = {
        {"main stream left out", good, true, {L":one:$DATA", L":two:$DATA"}},
        {"main stream only", BuildStreamList({{L"::$DATA", 5}}), true, {}},
        {"no streams at all", Bytes(), true, {}},
        {"a name that leaves the buffer", nameBeyondEnd, false, {}},
        {"a next entry beyond the buffer", nextBeyondEnd, false, {L":one:$DATA"}},
        {"a name without a type", BuildStreamList({{L":odd", 1}}), false, {}},
    };
    for (const Row &row : rows) {
        RecordingSink sink;
        ExtWalkOptions options{true, true, STREAM_ERR, &FILE_EXT_TEXTS};
        // For the empty list, data() may be null and the length is 0. This must count as a file
        // without streams, not as an error.
        EXPECT_EQ(OfferStreamEntries(sink, row.list.data(), uint32_t(row.list.size()), options),
                  row.ok)
            << row.name;
        if (!row.ok) {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA)) << row.name;
        }
        ASSERT_EQ(sink.streams.size(), row.offered.size()) << row.name;
        for (size_t i = 0; i < row.offered.size(); i++) {
            EXPECT_EQ(sink.streams[i].name, row.offered[i]) << row.name;
            // The named streams of the lists have sizes 1 and 2 in order, while the main streams
            // have 10 and 5. A main stream offered by mistake would break the size check too.
            EXPECT_EQ(sink.streams[i].size, int64_t(i + 1)) << row.name;
        }
    }
}

TEST(StreamList, QueryOfARealFileListsItsMainStream)
{
    TempDir dir;
    ASSERT_TRUE(dir.WriteFile(L"plain", "data"));
    OwnedHandle file(CreateFileW((dir / L"plain").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file.Valid());
    std::vector<BYTE> buffer(64 * 1024);
    uint32_t listBytes = 0;
    if (!QueryStreamInfo(file.Get(), buffer.data(), uint32_t(buffer.size()), &listBytes)) {
        // Wine 8 does not implement the stream query.
        EXPECT_NE(GetLastError(), 0u);
        // Leaves the test here, so the checks below run only where the system answered the query.
        GTEST_SKIP() << "no stream query here, error " << GetLastError();
    }
    RecordingSink sink;
    ExtWalkOptions options{true, true, STREAM_ERR, &FILE_EXT_TEXTS};
    // An empty list would also offer nothing, so this check is needed to show that the main stream
    // was listed and then left out.
    EXPECT_GT(listBytes, 0u);
    EXPECT_TRUE(OfferStreamEntries(sink, buffer.data(), listBytes, options));
    EXPECT_TRUE(sink.streams.empty());
}

// Security data between real files: what a copy with ACL transfer does with
// a file's or directory's descriptor.
TEST(BackupSecurity, DescriptorTravelsFromSourceToDestination)
{
    // Grants no right to write data, which sets the list apart from the destination's. DELETE and
    // WRITE_DAC stay granted, so the entry can still be removed and its list changed while this
    // one is in force.
    const DWORD readOnly = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE | DELETE | WRITE_DAC;
    struct Row {
        const char *name;
        bool directory;
    } rows[] = {
        {"file", false},
        {"directory", true},
    };
    for (const Row &row : rows) {
        TempDir dir;
        // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS.
        DWORD flags = row.directory ? FILE_FLAG_BACKUP_SEMANTICS : 0;
        for (const wchar_t *name : {L"src", L"dst"}) {
            if (row.directory)
                ASSERT_TRUE(dir.MakeDir(name)) << row.name;
            else
                ASSERT_TRUE(dir.WriteFile(name, "contents")) << row.name;
        }
        // READ_CONTROL is needed to read a descriptor, WRITE_DAC and WRITE_OWNER to set its access
        // list and owner. Both handles get the same rights, as both have their lists read and set
        // here.
        DWORD access = GENERIC_READ | READ_CONTROL | WRITE_DAC | WRITE_OWNER;
        DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        OwnedHandle src(CreateFileW((dir / L"src").c_str(), access, share, nullptr, OPEN_EXISTING,
                                    flags, nullptr));
        OwnedHandle dst(CreateFileW((dir / L"dst").c_str(), access, share, nullptr, OPEN_EXISTING,
                                    flags, nullptr));
        ASSERT_TRUE(src.Valid() && dst.Valid()) << row.name;
        ASSERT_TRUE(SetEveryoneAccess(src.Get(), readOnly));
        // Checks the preparation: if both lists were equal from the start, the comparison at the
        // end would pass without anything being written.
        ASSERT_NE(DaclOf(src.Get()), DaclOf(dst.Get())) << row.name << ": fixture";

        RecordingSink sink;
        StatRecord record;
        FileStat *stat = record.Stat();
        // Directories are walked without alternate streams and with their own report texts, files
        // with both enabled.
        ExtWalkOptions options{true, !row.directory, ACL_ERR | STREAM_ERR,
                               row.directory ? &DIR_EXT_TEXTS : &FILE_EXT_TEXTS};
        {
            // The reader lives only in this block. What is used afterwards are the record and the
            // buffers owned by the sink.
            BackupReader reader(src.Get(), false);
            EXPECT_TRUE(WalkBackupStreams(reader, stat, options, sink))
                << row.name << ": " << Show(sink.reports);
        }
        ASSERT_NE(stat->aclData, nullptr) << row.name;
        BackupStreamHeader header = ReadBackupHeader(stat->aclData);
        EXPECT_EQ(header.id, SECURITY) << row.name;
        EXPECT_EQ(header.nameBytes, 0u) << row.name;
        // The header announces no name, so the descriptor starts directly behind it.
        PSECURITY_DESCRIPTOR carried = stat->aclData + BACKUP_HEADER_SIZE;
        EXPECT_TRUE(IsValidSecurityDescriptor(carried)) << row.name;
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        ASSERT_TRUE(GetSecurityDescriptorControl(carried, &control, &revision));
        // The reader was made with false as its second argument, so the audit list must be absent
        // from what it delivers.
        EXPECT_FALSE(control & SE_SACL_PRESENT) << row.name << ": the SACL was not asked for";

        {
            BackupWriter writer(dst.Get());
            // The blob goes back exactly as it was collected, header included. The block ends the
            // writer before the destination's list is read.
            EXPECT_TRUE(writer.Write(stat->aclData, stat->aclSize))
                << row.name << ": error " << GetLastError();
        }
        EXPECT_EQ(DaclOf(dst.Get()), DaclOf(src.Get())) << row.name;
        // Full access is given back while the handles are still open. They close before the
        // temporary directory goes, as `dir` was declared first and is destroyed last.
        EXPECT_TRUE(SetEveryoneAccess(src.Get(), FILE_ALL_ACCESS));
        EXPECT_TRUE(SetEveryoneAccess(dst.Get(), FILE_ALL_ACCESS));
    }
}

// The handle lacks ACCESS_SYSTEM_SECURITY, which reading a SACL requires, yet the reader is made
// with true and so asks for it. The walk must still succeed and deliver the rest of the
// descriptor.
TEST(BackupSecurity, ASaclAskedForWithoutTheRightIsLeftOut)
{
    TempDir dir;
    ASSERT_TRUE(dir.WriteFile(L"f", "x"));
    OwnedHandle file(CreateFileW((dir / L"f").c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ,
                                 nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file.Valid());
    BackupReader reader(file.Get(), true);
    RecordingSink sink;
    StatRecord record;
    ExtWalkOptions options{true, true, ACL_ERR, &FILE_EXT_TEXTS};
    EXPECT_TRUE(WalkBackupStreams(reader, record.Stat(), options, sink)) << Show(sink.reports);
    EXPECT_NE(record.Stat()->aclData, nullptr);
}

// Offers the writer blobs whose header and length disagree, one that holds no descriptor, and at
// last a correct one. Each refusal must leave the error code that tells the cases apart.
TEST(BackupSecurity, WriterRefusesBlobsThatDisagreeWithThemselves)
{
    TempDir dir;
    ASSERT_TRUE(dir.WriteFile(L"f", "x"));
    OwnedHandle file(CreateFileW(
        (dir / L"f").c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL | WRITE_DAC | WRITE_OWNER,
        FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file.Valid());
    // The file's own descriptor serves as the valid data, so writing it back sets the access list
    // the file already has.
    Bytes own(4096);
    DWORD needed = 0;
    ASSERT_TRUE(GetKernelObjectSecurity(file.Get(), DACL_SECURITY_INFORMATION, own.data(),
                                        DWORD(own.size()), &needed));
    // Cuts the buffer to the descriptor's real length. Otherwise the unused rest of the 4096 bytes
    // would become part of the stream's data.
    own.resize(GetSecurityDescriptorLength(own.data()));
    std::string descriptor(own.begin(), own.end());
    Bytes valid = BuildBackup({{SECURITY, L"", descriptor}});
    // The header announces 8 bytes more than follow it. The next blob is the opposite case: a
    // correct header with one byte too many behind its data.
    Bytes claimsMore = BuildBackup({{SECURITY, L"", descriptor, descriptor.size() + 8}});
    Bytes bytesBehind = valid;
    bytesBehind.push_back(0);
    struct Row {
        const char *name;
        Bytes blob;
        bool ok;
        DWORD error;
    } rows[] = {
        {"shorter than a header", Bytes(12, 0), false, ERROR_INVALID_DATA},
        {"header announces more data", claimsMore, false, ERROR_INVALID_DATA},
        {"bytes behind the announced data", bytesBehind, false, ERROR_INVALID_DATA},
        {"not a security descriptor", BuildBackup({{SECURITY, L"", std::string(40, '\x7f')}}),
         false, ERROR_INVALID_SECURITY_DESCR},
        {"the file's own descriptor", valid, true, 0},
    };
    // One writer serves all rows, so the last row also shows that a refused blob does not keep a
    // later valid one from being written.
    BackupWriter writer(file.Get());
    for (const Row &row : rows) {
        EXPECT_EQ(writer.Write(row.blob.data(), uint32_t(row.blob.size())), row.ok) << row.name;
        if (!row.ok) {
            EXPECT_EQ(GetLastError(), row.error) << row.name;
        }
    }
    // Extended attributes cannot be carried by the fallback: it must say so
    // rather than pretend they were written.
    if (writer.Emulated()) {
        // Header and data agree here, so the refusal has to come from the kind of stream and not
        // from its length.
        Bytes ea = BuildBackup({{EA, L"", "attributes"}});
        EXPECT_FALSE(writer.Write(ea.data(), uint32_t(ea.size())));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
    }
}

} // namespace
