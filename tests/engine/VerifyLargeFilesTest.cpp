// Verification of large files, read back beside the copy of later files (and
// behind their own writes) where the host caches or the destination does not
// seek, in batches elsewhere; each with overlapped and with synchronous I/O:
// damaged copies and read errors are caught and keep their moved sources, a
// stop leaves nothing reported verified that was not, and every file is
// judged once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "EngineSupport.h"
#include "PathsSupport.h"
#include "engine/VerifyRecord.h"
#include "foundation/Digest.h"
#include "support/TempDir.h"

namespace {

struct ReadBackSetup {
    const char *name;
    bool hostCaches; // copies read back beside the writing, else in batches
    uint32_t ovlNum; // 1: synchronous handles
};
const ReadBackSetup SETUPS[] = {
    {"beside the writing, overlapped", true, 20},
    {"beside the writing, synchronous", true, 1},
    {"in batches, overlapped", false, 20},
    {"in batches, synchronous", false, 1},
};

struct SourceFile {
    const wchar_t *name;
    size_t size;
};
// Large files of several requests each, with a small one between them that
// the writer's workers write and read back.
const SourceFile FILES[] = {
    {L"big1.bin", 5 * MiB + 3},
    {L"mid.bin", 3000},
    {L"big2.bin", 4 * MiB + 100},
    {L"big3.bin", 6 * MiB + 511},
};
constexpr int FILE_COUNT = int(sizeof(FILES) / sizeof(FILES[0]));
const std::wstring TARGET = L"big2.bin";

std::string Contents(int index)
{
    return Pattern(FILES[index].size, unsigned(index + 11));
}

bool WriteSources(const TempDir &dir)
{
    for (int i = 0; i < FILE_COUNT; i++) {
        if (!dir.WriteFile(std::wstring(L"src\\") + FILES[i].name, Contents(i)))
            return false;
    }
    return true;
}

std::wstring XxHex(const std::string &data)
{
    DigestCtx ctx;
    BYTE value[MAX_DIGEST_LEN] = {};
    if (!ctx.Init(XXHASH) || !ctx.Update(data.data(), DWORD(data.size())) || !ctx.GetDigest(value))
        return L"(digest failed)";
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring text;
    for (int i = 0; i < DigestLen(XXHASH); i++) {
        text += digits[value[i] >> 4];
        text += digits[value[i] & 0xf];
    }
    return text;
}

size_t Occurrences(const std::wstring &text, const std::wstring &part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

bool EndsWith(const std::wstring &text, const std::wstring &end)
{
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// What happens to the copy of TARGET between its writing and its read-back.
enum class Damage { None, FlipFirstByte, FlipLastByte, Grow, ReadError, Stop };
struct DamagePlan {
    Damage damage = Damage::None;
    TCopyEngine *engine = nullptr;
    bool done = false;
    int wholeCalls = 0;
};

// The first byte is changed before the first read of the copy, which may be
// while the writer is still at its end; the last byte and the length only
// once the writer is done, since until then it writes them itself.
void DamageBeforeReadBack(void *context, const wchar_t *path, bool whole)
{
    auto *plan = static_cast<DamagePlan *>(context);
    plan->wholeCalls += whole;
    if (!EndsWith(path, L"\\" + TARGET) || plan->done)
        return;
    switch (plan->damage) {
    case Damage::FlipFirstByte:
        PatchByte(path, 0);
        break;
    case Damage::Stop:
        plan->engine->Aborted(false);
        break;
    case Damage::FlipLastByte:
    case Damage::Grow:
        if (!whole)
            return;
        PatchByte(path, plan->damage == Damage::Grow ? -1 : int64_t(FILES[2].size) - 1);
        break;
    default:
        return;
    }
    plan->done = true;
}

// Reads of TARGET's copy from its second mebibyte on fail as a bad medium would.
std::atomic<bool> failCopyReads{false};

BOOL WINAPI FailingCopyRead(HANDLE file, LPVOID buffer, DWORD length, LPDWORD done,
                            LPOVERLAPPED ovl)
{
    if (failCopyReads && IoOffsetOf(file, ovl) + length > MiB) {
        wchar_t path[MAX_PATH * 2] = L"";
        DWORD chars = GetFinalPathNameByHandleW(file, path, MAX_PATH * 2, 0);
        std::wstring name(path, chars < MAX_PATH * 2 ? chars : 0);
        if (name.find(L"\\out") != std::wstring::npos && EndsWith(name, L"\\" + TARGET)) {
            SetLastError(ERROR_CRC);
            return FALSE;
        }
    }
    return ReadFile(file, buffer, length, done, ovl);
}

// One verified run of the source folder to `out`, as `setup` says.
struct LargeRun {
    FakeDrives drives;
    FakeVolumes volumes;
    TCopyEngine engine;
    NoticeWindow window;
    DamagePlan plan;
    RunOutcome outcome;

    void Run(const ReadBackSetup &setup, uint32_t mode, uint32_t verifyFlags, Damage damage,
             const std::wstring &src, const std::wstring &out)
    {
        drives.hostCaches = setup.hostCaches;
        engine.Drives().SetQueries(&drives);
        engine.SetVolumeQueries(&volumes);
        plan.damage = damage;
        plan.engine = &engine;
        engine.SetReadBackHook(DamageBeforeReadBack, &plan);
        failCopyReads = damage == Damage::ReadError;
        EngineProbe(engine).SetReadHook(FailingCopyRead);
        CopyInfo job = DefaultJob(mode);
        job.flags |= FLAG_FIX_DIFFDRIVE | FLAG_FILE_LOG;
        job.verifyFlags = VERIFY_ON | HASH_XXHASH | verifyFlags;
        job.maxOvlNum = setup.ovlNum;
        outcome = RunJob(engine, window, job, {src}, out);
        failCopyReads = false;
    }
};

std::wstring LoggedLine(const std::wstring &name, int index)
{
    return L"\\" + name + L"   <xxhash=" + XxHex(Contents(index)) + L">";
}

} // namespace

TEST(VerifyLargeFiles, DamagedCopyKeepsItsMovedSource)
{
    struct Row {
        const char *name;
        Damage damage;
        const wchar_t *report; // in the error text, naming the copy
        bool copyRemoved;      // a mismatch deletes the copy (VERIFY_REMOVE)
    } rows[] = {
        {"first byte changed", Damage::FlipFirstByte, L"and it was deleted.", true},
        {"last byte changed", Damage::FlipLastByte, L"and it was deleted.", true},
        {"copy grown", Damage::Grow, L"Size is changed", false},
        {"read error", Damage::ReadError, L"ReadFile(digest", false},
    };
    TempDir dir;
    int index = 0;
    for (const ReadBackSetup &setup : SETUPS) {
        for (const Row &r : rows) {
            const std::string where = std::string(setup.name) + ", " + r.name;
            ASSERT_TRUE(WriteSources(dir)) << where;
            std::wstring out = L"out" + std::to_wstring(index++);
            LargeRun run;
            run.Run(setup, MODE_MOVE, VERIFY_REMOVE, r.damage, dir / L"src", dir / out);
            const RunOutcome &o = run.outcome;
            ASSERT_TRUE(o.setupOk && o.startOk && o.ended) << where << ": " << Narrow(o.errText);
            EXPECT_TRUE(o.released) << where;
            EXPECT_NE(std::wstring::npos, o.errText.find(r.report))
                << where << ": " << Narrow(o.errText);
            int targetQuestions = 0;
            for (const std::wstring &text : run.window.questionTexts)
                targetQuestions += text.find(TARGET) != std::wstring::npos;
            EXPECT_EQ(1, targetQuestions) << where << ": " << Narrow(o.errText);
            EXPECT_EQ(1, o.last.total.errRFiles) << where;
            EXPECT_EQ(FILE_COUNT - 1, o.last.total.verifyFiles) << where;
            EXPECT_EQ(1u, Occurrences(o.fileLog, L"\\" + TARGET + L" !!")) << where << "\n"
                                                                           << Narrow(o.fileLog);
            EXPECT_EQ(r.copyRemoved, FileSizeOf(dir / (out + L"\\" + TARGET)) < 0) << where;
            for (int i = 0; i < FILE_COUNT; i++) {
                const std::wstring name = FILES[i].name;
                const std::wstring source = L"src\\" + name;
                if (name == TARGET) {
                    // The only good copy is the source; it stays as it was.
                    EXPECT_TRUE(dir.ReadFile(source) == Contents(i)) << where;
                    EXPECT_EQ(std::wstring::npos, o.fileLog.find(LoggedLine(name, i))) << where;
                    continue;
                }
                EXPECT_LT(FileSizeOf(dir / source), 0) << where << ": " << Narrow(name);
                EXPECT_TRUE(dir.ReadFile(out + L"\\" + name) == Contents(i))
                    << where << ": " << Narrow(name);
                EXPECT_EQ(1u, Occurrences(o.fileLog, LoggedLine(name, i)))
                    << where << ": " << Narrow(name) << "\n"
                    << Narrow(o.fileLog);
            }
            RemoveTree(dir / L"src");
            RemoveTree(dir / out);
        }
    }
}

// A stop while a large copy is read back, which beside the writing is while
// it is still written: nothing unverified is reported verified, no source
// goes without a verified copy, and the note counts what was written and not
// verified.
TEST(VerifyLargeFiles, StopDuringTheReadBackOfALargeFile)
{
    TempDir dir;
    int index = 0;
    for (const ReadBackSetup &setup : SETUPS) {
        ASSERT_TRUE(WriteSources(dir)) << setup.name;
        std::wstring out = L"out" + std::to_wstring(index++);
        LargeRun run;
        run.Run(setup, MODE_MOVE, 0, Damage::Stop, dir / L"src", dir / out);
        const RunOutcome &o = run.outcome;
        ASSERT_TRUE(o.setupOk && o.startOk) << setup.name;
        EXPECT_TRUE(o.ended && o.endOk && o.released) << setup.name;
        EXPECT_TRUE(run.plan.done) << setup.name << ": the stop was never made";
        EXPECT_NE(std::wstring::npos, o.errText.find(L" Aborted by User")) << setup.name;
        EXPECT_EQ(std::wstring::npos, o.errText.find(L"(digest")) << Narrow(o.errText);
        EXPECT_EQ(std::wstring::npos, o.errText.find(L"Verify Error")) << Narrow(o.errText);
        EXPECT_EQ(0, run.window.questions) << setup.name << ": " << Narrow(o.errText);
        const RunCounters &total = o.last.total;
        EXPECT_LT(total.verifyFiles, FILE_COUNT) << setup.name;
        int verifiedLines = 0;
        for (int i = 0; i < FILE_COUNT; i++) {
            const std::wstring name = FILES[i].name;
            bool logged = o.fileLog.find(LoggedLine(name, i)) != std::wstring::npos;
            verifiedLines += logged;
            if (name == TARGET) {
                EXPECT_FALSE(logged) << setup.name;
            }
            // A source is gone only where its copy is whole and was verified.
            if (FileSizeOf(dir / (L"src\\" + name)) < 0) {
                EXPECT_TRUE(logged) << setup.name << ": " << Narrow(name);
                EXPECT_TRUE(dir.ReadFile(out + L"\\" + name) == Contents(i))
                    << setup.name << ": " << Narrow(name);
            } else {
                EXPECT_TRUE(dir.ReadFile(L"src\\" + name) == Contents(i))
                    << setup.name << ": " << Narrow(name);
            }
        }
        EXPECT_EQ(total.verifyFiles, verifiedLines) << setup.name << "\n" << Narrow(o.fileLog);
        int unverified = total.writeFiles - total.verifyFiles;
        std::wstring note = L"Not verified: " + std::to_wstring(unverified) + L" written files";
        if (unverified > 0) {
            EXPECT_NE(std::wstring::npos, o.errText.find(note))
                << setup.name << ": " << Narrow(o.errText);
        } else {
            EXPECT_EQ(std::wstring::npos, o.errText.find(L"Not verified"))
                << setup.name << ": " << Narrow(o.errText);
        }
        RemoveTree(dir / L"src");
        RemoveTree(dir / out);
    }
}

// Large files in a row with a small one between them: each is read back
// whole once, gets one line in the file log with its own digest, and its
// verification record beside it.
TEST(VerifyLargeFiles, EachFileIsJudgedOnce)
{
    TempDir dir;
    ASSERT_TRUE(WriteSources(dir));
    int64_t bytes = 0;
    for (const SourceFile &file : FILES)
        bytes += int64_t(file.size);
    int index = 0;
    for (const ReadBackSetup &setup : SETUPS) {
        std::wstring out = L"out" + std::to_wstring(index++);
        LargeRun run;
        run.Run(setup, MODE_COPY, VERIFY_INFO, Damage::None, dir / L"src", dir / out);
        const RunOutcome &o = run.outcome;
        ASSERT_TRUE(o.setupOk && o.startOk && o.ended) << setup.name << ": " << Narrow(o.errText);
        EXPECT_EQ(L"", o.errText) << setup.name;
        EXPECT_EQ(0, run.window.questions) << setup.name;
        EXPECT_EQ(FILE_COUNT, o.last.total.verifyFiles) << setup.name;
        EXPECT_EQ(bytes, o.last.total.verifyBytes) << setup.name;
        EXPECT_EQ(FILE_COUNT, run.plan.wholeCalls) << setup.name;
        for (int i = 0; i < FILE_COUNT; i++) {
            const std::wstring name = FILES[i].name;
            EXPECT_EQ(1u, Occurrences(o.fileLog, L"\\" + name + L"   <")) << setup.name << "\n"
                                                                          << Narrow(o.fileLog);
            EXPECT_EQ(1u, Occurrences(o.fileLog, LoggedLine(name, i)))
                << setup.name << ": " << Narrow(name);
            std::string record = dir.ReadFile(out + L"\\" + name + L":tx_verify");
            std::string expected = ", size=" + std::to_string(FILES[i].size) +
                                   ", xxHash=" + Narrow(XxHex(Contents(i))) + "}";
            EXPECT_NE(std::string::npos, record.find(expected))
                << setup.name << ": " << Narrow(name) << ": " << record;
        }
        RemoveTree(dir / out);
    }
}
