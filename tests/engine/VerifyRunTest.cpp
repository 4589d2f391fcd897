// Copy runs with verification: every digest kind in both drive modes checked
// against digests the test takes of the source bytes itself, copies changed
// between writing and read-back (deleted, renamed or reported as resized), the
// verification record beside a good copy, and a stop in the middle of a batch.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "EngineSupport.h"
#include "PathsSupport.h"
#include "engine/VerifyRecord.h"
#include "foundation/Digest.h"
#include "support/TempDir.h"

namespace {

struct SourceFile {
    const wchar_t *name;
    size_t size;
};

// Empty, tiny, around a sector, a mid-sized overlapped file and files of
// several chunks of the read-back window.
const SourceFile SOURCE_FILES[] = {
    {L"empty.bin", 0},           {L"one.bin", 1},           {L"sector.bin", 4097},
    {L"sub\\cached.bin", 65536}, {L"sub\\mid.bin", 524291}, {L"sub\\deep\\large.bin", 3 * MiB + 5},
};
constexpr int SOURCE_FILE_COUNT = int(sizeof(SOURCE_FILES) / sizeof(SOURCE_FILES[0]));

bool WriteSources(const TempDir &dir)
{
    unsigned seed = 1;
    for (const SourceFile &file : SOURCE_FILES) {
        if (!dir.WriteFile(std::wstring(L"src\\") + file.name, Pattern(file.size, seed++)))
            return false;
    }
    return true;
}

int64_t SourceBytes()
{
    int64_t total = 0;
    for (const SourceFile &file : SOURCE_FILES)
        total += int64_t(file.size);
    return total;
}

// The digest column of the file-log line of the file ending in `name`.
std::wstring LoggedDigest(const std::wstring &log, const std::wstring &name,
                          const wchar_t *digestName)
{
    std::wstring key = L"\\" + name + L"   <" + digestName + L"=";
    size_t at = log.find(key);
    if (at == std::wstring::npos)
        return L"(no line)";
    size_t from = at + key.size();
    size_t end = log.find(L'>', from);
    return end == std::wstring::npos ? L"(cut line)" : log.substr(from, end - from);
}

CopyInfo VerifyJob(uint64_t flags, uint32_t verifyFlags)
{
    CopyInfo job = DefaultJob(MODE_COPY);
    job.flags |= flags | FLAG_FILE_LOG;
    job.verifyFlags = VERIFY_ON | verifyFlags;
    return job;
}

// What the read-back seam does to the copy of `target`: a byte is changed
// before the first read of it, a byte added once the writer is done with it.
enum class Change { None, FlipByte, Grow, StopRun };
struct ReadBackChange {
    std::wstring target; // file name the change applies to
    Change change = Change::None;
    TCopyEngine *engine = nullptr;
    int calls = 0;                   // copies read back whole, one call each
    std::vector<std::wstring> paths; // every path read back whole, in order
    bool changed = false;
};

void ChangeBeforeReadBack(void *context, const wchar_t *path, bool whole)
{
    auto *plan = static_cast<ReadBackChange *>(context);
    if (whole) {
        plan->calls++;
        plan->paths.push_back(path);
    }
    std::wstring text(path);
    bool isTarget =
        text.size() >= plan->target.size() &&
        text.compare(text.size() - plan->target.size(), plan->target.size(), plan->target) == 0;
    if (!isTarget || plan->change == Change::None || plan->changed)
        return;
    if (plan->change == Change::Grow && !whole)
        return;
    plan->changed = true;
    if (plan->change == Change::StopRun) {
        plan->engine->Aborted(false);
        return;
    }
    PatchByte(path, plan->change == Change::FlipByte ? 100 : -1);
}

} // namespace

TEST(VerifyRun, LoggedDigestsMatchTheSourceBytes)
{
    struct Row {
        const char *name;
        uint32_t hashBit;
        DigestKind kind;
        const wchar_t *logName;
        uint64_t flags;
        uint32_t ovlNum;
    } rows[] = {
        {"md5, different drives", HASH_MD5, MD5, L"md5", FLAG_FIX_DIFFDRIVE, 20},
        {"sha1, same drive", HASH_SHA1, SHA1, L"sha1", FLAG_FIX_SAMEDRIVE, 20},
        {"sha256, different drives", HASH_SHA256, SHA256, L"sha256", FLAG_FIX_DIFFDRIVE, 20},
        {"xxhash, same drive", HASH_XXHASH, XXHASH, L"xxhash", FLAG_FIX_SAMEDRIVE, 20},
        {"no digest bit is xxhash", 0, XXHASH, L"xxhash", FLAG_FIX_DIFFDRIVE, 20},
        {"md5, synchronous I/O", HASH_MD5, MD5, L"md5", FLAG_FIX_SAMEDRIVE, 1},
        {"sha256, estimate pass first", HASH_SHA256, SHA256, L"sha256",
         FLAG_FIX_DIFFDRIVE | FLAG_PRE_SEARCH, 20},
        {"sha1, through the system cache", HASH_SHA1, SHA1, L"sha1",
         FLAG_FIX_DIFFDRIVE | FLAG_READ_OSBUF | FLAG_WRITE_OSBUF, 20},
    };
    TempDir dir;
    ASSERT_TRUE(WriteSources(dir));
    int index = 0;
    for (const Row &r : rows) {
        std::wstring dst = dir / (L"dst" + std::to_wstring(index++));
        CopyInfo job = VerifyJob(r.flags, r.hashBit);
        job.maxOvlNum = r.ovlNum;
        TCopyEngine engine;
        NoticeWindow window;
        ReadBackChange plan;
        engine.SetReadBackHook(ChangeBeforeReadBack, &plan);
        RunOutcome run = RunJob(engine, window, job, {dir / L"src"}, dst);
        ASSERT_TRUE(run.setupOk && run.startOk && run.ended)
            << r.name << ": " << Narrow(run.errText);
        EXPECT_EQ(L"", run.errText) << r.name;
        EXPECT_EQ(0, window.questions) << r.name;
        unsigned seed = 1;
        for (const SourceFile &file : SOURCE_FILES) {
            std::string data = Pattern(file.size, seed++);
            EXPECT_EQ(DigestHex(r.kind, data), LoggedDigest(run.fileLog, file.name, r.logName))
                << r.name << ": " << Narrow(file.name) << "\n"
                << Narrow(run.fileLog);
            EXPECT_TRUE(dir.ReadFile(dst.substr(dir.Path().size() + 1) + L"\\" + file.name) == data)
                << r.name << ": " << Narrow(file.name);
        }
        // Each file once in the log: verified files have no second line of the writer.
        EXPECT_EQ(std::wstring::npos, run.fileLog.find(L".bin\r\n")) << r.name;
        EXPECT_EQ(SOURCE_FILE_COUNT, run.last.total.verifyFiles) << r.name;
        EXPECT_EQ(SourceBytes(), run.last.total.verifyBytes) << r.name;
        EXPECT_EQ(SOURCE_FILE_COUNT, run.last.total.writeFiles) << r.name;
        EXPECT_EQ(0, run.last.total.errRFiles) << r.name;
        // The empty file is never opened for read-back.
        EXPECT_EQ(SOURCE_FILE_COUNT - 1, plan.calls) << r.name;
        EXPECT_TRUE(run.released) << r.name;
        RemoveTree(dst);
    }
}

TEST(VerifyRun, CopyChangedBeforeReadBack)
{
    struct Row {
        const char *name;
        uint32_t mode;
        Change change;
        uint32_t verifyFlags;
        uint64_t flags;
        const wchar_t *outcome; // expected in the error text after the mismatch text
        bool copyStays;         // the changed copy keeps its name
        bool renamed;           // it is found under the suffix instead
    } rows[] = {
        {"mismatch deleted, different drives", MODE_COPY, Change::FlipByte,
         VERIFY_REMOVE | HASH_SHA256, FLAG_FIX_DIFFDRIVE, L"and it was deleted.", false, false},
        {"mismatch deleted, same drive", MODE_COPY, Change::FlipByte, VERIFY_REMOVE | HASH_MD5,
         FLAG_FIX_SAMEDRIVE, L"and it was deleted.", false, false},
        {"mismatch renamed, different drives", MODE_COPY, Change::FlipByte, HASH_XXHASH,
         FLAG_FIX_DIFFDRIVE, L"and it was renamed.\r\n Please check later", false, true},
        {"mismatch renamed, same drive", MODE_COPY, Change::FlipByte, HASH_SHA1, FLAG_FIX_SAMEDRIVE,
         L"and it was renamed.\r\n Please check later", false, true},
        {"grown copy", MODE_COPY, Change::Grow, VERIFY_REMOVE | HASH_MD5, FLAG_FIX_DIFFDRIVE,
         L"Size is changed", true, false},
        // Last: moving takes the sources away.
        {"move keeps the source of a mismatch", MODE_MOVE, Change::FlipByte, HASH_MD5,
         FLAG_FIX_DIFFDRIVE, L"and it was renamed.\r\n Please check later", false, true},
    };
    const std::wstring bad = L"large.bin";
    const std::wstring badSource = L"src\\sub\\deep\\large.bin";
    TempDir dir;
    ASSERT_TRUE(WriteSources(dir));
    const std::string sourceData = dir.ReadFile(badSource);
    int index = 0;
    for (const Row &r : rows) {
        std::wstring dstName = L"dst" + std::to_wstring(index++);
        std::wstring badCopy = dstName + L"\\sub\\deep\\" + bad;
        // An older rejected copy is replaced by the new one.
        ASSERT_TRUE(dir.WriteFile(badCopy + L".tx_verify_err", "older rejected copy"));
        TCopyEngine engine;
        NoticeWindow window;
        ReadBackChange plan;
        plan.target = bad;
        plan.change = r.change;
        engine.SetReadBackHook(ChangeBeforeReadBack, &plan);
        CopyInfo job = VerifyJob(r.flags, r.verifyFlags);
        job.mode = r.mode;
        RunOutcome run = RunJob(engine, window, job, {dir / L"src"}, dir / dstName);
        ASSERT_TRUE(run.setupOk && run.startOk && run.ended)
            << r.name << ": " << Narrow(run.errText);

        std::string changed = sourceData;
        if (r.change == Change::FlipByte) {
            changed[100] = char(changed[100] ^ 0x5a);
            DigestKind kind = DigestKindOf(r.verifyFlags);
            std::wstring mismatch = L"Verify Error src:" + DigestHex(kind, sourceData) + L" dst:" +
                                    DigestHex(kind, changed) + L" in ";
            EXPECT_NE(std::wstring::npos, run.errText.find(mismatch))
                << r.name << ": " << Narrow(run.errText);
        } else {
            changed += '\0';
        }
        EXPECT_NE(std::wstring::npos, run.errText.find(r.outcome))
            << r.name << ": " << Narrow(run.errText);
        EXPECT_NE(std::wstring::npos, run.errText.find(bad)) << r.name;
        int verifyQuestions = 0;
        for (const std::wstring &text : window.questionTexts)
            verifyQuestions += text.find(bad) != std::wstring::npos;
        EXPECT_EQ(1, verifyQuestions) << r.name << ": " << Narrow(run.errText);
        if (r.mode == MODE_COPY) {
            EXPECT_EQ(1, window.questions) << r.name << ": " << Narrow(run.errText);
        }
        EXPECT_EQ(1, run.last.total.errRFiles) << r.name;
        EXPECT_EQ(SOURCE_FILE_COUNT - 1, run.last.total.verifyFiles) << r.name;
        EXPECT_NE(std::wstring::npos, run.fileLog.find(bad + L" !!")) << r.name;

        EXPECT_EQ(r.copyStays, FileSizeOf(dir / badCopy) >= 0) << r.name;
        std::string suffixed = dir.ReadFile(badCopy + L".tx_verify_err");
        if (r.renamed)
            EXPECT_TRUE(suffixed == changed) << r.name;
        else
            EXPECT_EQ("older rejected copy", suffixed) << r.name;
        // The other files were verified as usual; a move leaves only the source
        // whose copy failed.
        EXPECT_TRUE(dir.ReadFile(dstName + L"\\sub\\mid.bin") == Pattern(524291, 5)) << r.name;
        bool moved = r.mode == MODE_MOVE;
        EXPECT_EQ(moved, FileSizeOf(dir / L"src\\sub\\mid.bin") < 0) << r.name;
        EXPECT_TRUE(dir.ReadFile(badSource) == sourceData) << r.name;
        EXPECT_TRUE(run.released) << r.name;
        RemoveTree(dir / dstName);
    }
}

TEST(VerifyRun, RecordBesideAVerifiedCopyKeepsItsTime)
{
    struct Row {
        const char *name;
        DWORD volumeFlags;
        bool recorded;
    } rows[] = {
        {"volume with streams", FILE_NAMED_STREAMS | FILE_PERSISTENT_ACLS, true},
        {"volume without streams", FILE_PERSISTENT_ACLS, false},
    };
    TempDir dir;
    ASSERT_TRUE(dir.WriteFile(L"src\\a.bin", Pattern(70000, 3)));
    const std::wstring expectedDigest = DigestHex(SHA256, Pattern(70000, 3));
    int index = 0;
    for (const Row &r : rows) {
        std::wstring dstName = L"dst" + std::to_wstring(index++);
        FakeVolumes volumes;
        VolumeAnswer answer;
        answer.flags = r.volumeFlags;
        volumes.answers[dir.Path().substr(0, 3)] = answer;
        TCopyEngine engine;
        engine.SetVolumeQueries(&volumes);
        NoticeWindow window;
        RunOutcome run =
            RunJob(engine, window, VerifyJob(FLAG_FIX_DIFFDRIVE, VERIFY_INFO | HASH_SHA256),
                   {dir / L"src"}, dir / dstName);
        ASSERT_TRUE(run.setupOk && run.startOk && run.ended)
            << r.name << ": " << Narrow(run.errText);
        EXPECT_EQ(1, run.last.total.verifyFiles) << r.name;

        std::wstring copy = dstName + L"\\a.bin";
        std::string record = dir.ReadFile(copy + L":tx_verify");
        if (!r.recorded) {
            EXPECT_EQ("", record) << r.name;
            continue;
        }
        EXPECT_EQ(0u, record.find("{date=")) << r.name << ": " << record;
        EXPECT_NE(std::string::npos,
                  record.find(", size=70000, sha256=" + Narrow(expectedDigest) + "}"))
            << r.name << ": " << record;
        // The copy keeps the source's modification time.
        WIN32_FILE_ATTRIBUTE_DATA source{}, target{};
        ASSERT_TRUE(
            GetFileAttributesExW((dir / L"src\\a.bin").c_str(), GetFileExInfoStandard, &source));
        ASSERT_TRUE(GetFileAttributesExW((dir / copy).c_str(), GetFileExInfoStandard, &target));
        EXPECT_EQ(source.ftLastWriteTime.dwLowDateTime, target.ftLastWriteTime.dwLowDateTime)
            << r.name;
        EXPECT_EQ(source.ftLastWriteTime.dwHighDateTime, target.ftLastWriteTime.dwHighDateTime)
            << r.name;
    }
}

TEST(VerifyRun, StopDuringABatchEndsBothDigestThreads)
{
    const uint64_t modes[] = {FLAG_FIX_DIFFDRIVE, FLAG_FIX_SAMEDRIVE};
    TempDir dir;
    ASSERT_TRUE(WriteSources(dir));
    int index = 0;
    for (uint64_t mode : modes) {
        std::wstring dst = dir / (L"dst" + std::to_wstring(index++));
        TCopyEngine engine;
        NoticeWindow window;
        ReadBackChange plan;
        plan.target = L"cached.bin";
        plan.change = Change::StopRun;
        plan.engine = &engine;
        engine.SetReadBackHook(ChangeBeforeReadBack, &plan);
        RunOutcome run = RunJob(engine, window, VerifyJob(mode, HASH_MD5), {dir / L"src"}, dst);
        ASSERT_TRUE(run.setupOk && run.startOk) << mode;
        EXPECT_TRUE(run.ended) << mode;
        EXPECT_TRUE(run.endOk) << mode;
        EXPECT_TRUE(run.released) << mode;
        EXPECT_NE(std::wstring::npos, run.errText.find(L" Aborted by User")) << mode;
        EXPECT_EQ(std::wstring::npos, run.errText.find(L"(digest")) << Narrow(run.errText);
        EXPECT_EQ(std::wstring::npos, run.errText.find(L"Verify Error")) << Narrow(run.errText);
        EXPECT_EQ(0, window.questions) << mode;
        EXPECT_LT(run.last.total.verifyFiles, SOURCE_FILE_COUNT) << mode;
    }
}

TEST(VerifyRun, ListingComparesTheFilesItWouldSkip)
{
    const uint64_t modes[] = {FLAG_FIX_DIFFDRIVE, FLAG_FIX_SAMEDRIVE};
    TempDir dir;
    ASSERT_TRUE(WriteSources(dir));
    int index = 0;
    for (uint64_t mode : modes) {
        std::wstring dstName = L"dst" + std::to_wstring(index++);
        {
            TCopyEngine engine;
            NoticeWindow window;
            CopyInfo copy = DefaultJob(MODE_COPY);
            copy.flags |= mode;
            ASSERT_TRUE(RunJob(engine, window, copy, {dir / L"src"}, dir / dstName).ended);
        }
        // Same size and time, other contents: only a digest tells them apart.
        std::wstring changed = dir / (dstName + L"\\sub\\mid.bin");
        HANDLE file = CreateFileW(changed.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, file);
        FILETIME written{};
        GetFileTime(file, nullptr, nullptr, &written);
        DWORD done = 0;
        SetFilePointer(file, 10, nullptr, FILE_BEGIN);
        WriteFile(file, "#", 1, &done, nullptr);
        SetFileTime(file, nullptr, nullptr, &written);
        CloseHandle(file);
        const std::string changedData = dir.ReadFile(dstName + L"\\sub\\mid.bin");
        // A copy held without sharing cannot be digested.
        HANDLE held = CreateFileW((dir / (dstName + L"\\sector.bin")).c_str(), GENERIC_READ, 0,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, held);

        TCopyEngine engine;
        NoticeWindow window;
        CopyInfo job = DefaultJob(MODE_COPY);
        job.flags |= mode | FLAG_LISTING;
        job.verifyFlags = VERIFY_ON | HASH_MD5;
        RunOutcome run = RunJob(engine, window, job, {dir / L"src"}, dir / dstName);
        CloseHandle(held);
        ASSERT_TRUE(run.setupOk && run.startOk && run.ended) << mode << Narrow(run.errText);

        std::wstring mismatch = L"Verify Error src:" +
                                DigestHex(MD5, dir.ReadFile(L"src\\sub\\mid.bin")) + L" dst:" +
                                DigestHex(MD5, changedData) + L"  : ";
        EXPECT_NE(std::wstring::npos, run.errText.find(mismatch)) << Narrow(run.errText);
        EXPECT_NE(std::wstring::npos, run.errText.find(L"Can't get dst digest : "))
            << Narrow(run.errText);
        EXPECT_EQ(2, window.questions) << mode;
        EXPECT_EQ(2, run.last.total.errRFiles) << mode;
        EXPECT_EQ(SOURCE_FILE_COUNT - 2, run.last.total.verifyFiles) << mode;
        // Compared files are listed with a blank mark and the source digest.
        std::wstring oneLine = L"\\one.bin   <md5=" + DigestHex(MD5, Pattern(1, 2)) + L">";
        size_t at = run.fileLog.find(oneLine);
        ASSERT_NE(std::wstring::npos, at) << Narrow(run.fileLog);
        size_t lineStart = run.fileLog.rfind(L'\n', at);
        lineStart = lineStart == std::wstring::npos ? 0 : lineStart + 1;
        EXPECT_EQ(L"  ", run.fileLog.substr(lineStart, 2)) << Narrow(run.fileLog);
        EXPECT_NE(std::wstring::npos,
                  run.fileLog.find(L"\\empty.bin   <md5=d41d8cd98f00b204e9800998ecf8427e>"))
            << Narrow(run.fileLog);
        // A listing changes nothing.
        EXPECT_TRUE(dir.ReadFile(dstName + L"\\sub\\mid.bin") == changedData) << mode;
    }
}

// Wine takes misaligned unbuffered reads that Windows refuses, so the
// alignment is checked here: with 4096-byte sectors on the volume every read,
// the read-back's included, starts, ends and lands on a sector boundary.
TEST(VerifyRun, ReadBackIsSectorAligned)
{
    const uint64_t modes[] = {FLAG_FIX_DIFFDRIVE, FLAG_FIX_SAMEDRIVE};
    TempDir dir;
    ASSERT_TRUE(WriteSources(dir));
    FakeVolumes volumes;
    VolumeAnswer answer;
    answer.bytesPerSector = 4096;
    answer.sectorsPerCluster = 1;
    volumes.answers[dir.Path().substr(0, 3)] = answer;
    int index = 0;
    for (uint64_t mode : modes) {
        std::wstring dst = dir / (L"dst" + std::to_wstring(index++));
        recordedReads.clear();
        TCopyEngine engine;
        engine.SetVolumeQueries(&volumes);
        EngineProbe(engine).SetReadHook(RecordingReadFile);
        NoticeWindow window;
        RunOutcome run = RunJob(engine, window, VerifyJob(mode, HASH_MD5), {dir / L"src"}, dst);
        ASSERT_TRUE(run.setupOk && run.startOk && run.ended) << mode << Narrow(run.errText);
        EXPECT_EQ(SOURCE_FILE_COUNT, run.last.total.verifyFiles) << mode;
        uint64_t readBytes = 0;
        for (const IoCall &call : recordedReads) {
            EXPECT_EQ(0u, call.offset % 4096) << mode << " offset " << call.offset;
            EXPECT_EQ(0u, call.length % 4096) << mode << " length " << call.length;
            EXPECT_EQ(0u, call.buffer % 4096) << mode << " buffer " << call.buffer;
            readBytes += call.length;
        }
        // Source and copy were both read, each at least once whole.
        EXPECT_GE(readBytes, uint64_t(2 * SourceBytes())) << mode;
        RemoveTree(dst);
    }
}

namespace {

// A volume that fills up: the first writes arrive, every later one fails.
std::atomic<int> writesBeforeFull{0};

BOOL WINAPI FillingWriteFile(HANDLE file, LPCVOID data, DWORD length, LPDWORD done,
                             LPOVERLAPPED overlapped)
{
    if (writesBeforeFull.fetch_sub(1) > 0)
        return WriteFile(file, data, length, done, overlapped);
    if (done)
        *done = 0;
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

} // namespace

// A full disk stops a verified copy; the files written before it that were
// never read back and compared are named as not verified, in the number that
// is missing. On one drive the files are read back in batches; on two, small
// files are read back as they are written, and the note still has to match.
TEST(VerifyRun, FullDiskNamesTheFilesLeftUnverified)
{
    TempDir dir;
    constexpr int FILES = 40;
    for (int i = 0; i < FILES; i++)
        ASSERT_TRUE(dir.WriteFile(L"src\\f" + std::to_wstring(i) + L".bin", Pattern(3000, i + 1)));
    for (uint64_t drives : {FLAG_FIX_SAMEDRIVE, FLAG_FIX_DIFFDRIVE}) {
        for (int before : {0, 12}) {
            TCopyEngine engine;
            EngineProbe probe(engine);
            probe.SetWriteHook(FillingWriteFile);
            writesBeforeFull = before;
            NoticeWindow window;
            std::wstring dst = dir / (L"dst" + std::to_wstring(before) +
                                      (drives == FLAG_FIX_SAMEDRIVE ? L"same" : L"diff"));
            RunOutcome run =
                RunJob(engine, window, VerifyJob(drives, HASH_MD5), {dir / L"src"}, dst);
            ASSERT_TRUE(run.setupOk && run.startOk && run.ended) << before;
            const RunCounters &total = run.last.total;
            EXPECT_EQ(total.writeFiles, before) << before << " " << drives;
            int unverified = total.writeFiles - total.verifyFiles;
            // In batches the files are read back only once the writer hands
            // them over, which the full disk forestalls: some are always left.
            if (before > 0 && drives == FLAG_FIX_SAMEDRIVE) {
                EXPECT_GT(unverified, 0)
                    << "every written file was read back; the note went untested";
            }
            std::wstring note = L"Not verified: " + std::to_wstring(unverified) + L" written files";
            if (unverified > 0)
                EXPECT_NE(std::wstring::npos, run.errText.find(note)) << Narrow(run.errText);
            else
                EXPECT_EQ(std::wstring::npos, run.errText.find(L"Not verified"))
                    << Narrow(run.errText);
        }
    }
}
