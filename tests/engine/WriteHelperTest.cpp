// The small files' helper processes: the same tree copied with one or two
// helpers and with the in-process workers gives the same counters, file log
// (in order), error texts and destination tree, for a copy, a verified copy, a
// move and destinations that refuse files; a helper killed midway costs no
// file and leaves the others serving, and a stop leaves only whole copies
// that the run counts. A copy read back through the handle that wrote it
// still shows a spoilt copy to the verify.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "EngineSupport.h"
#include "engine/WriteHelper.h"
#include "support/DeviceIoDrives.h"
#include "support/TempDir.h"
#include "support/TestMain.h"

// The engine starts its helper from the executable it runs in: this one.
const TakeoverRegistration writeHelperEntry(RunWriteHelper);

class WriteHelperProbe {
public:
    explicit WriteHelperProbe(TCopyEngine &engine) : e(engine) {}
    void SetJobTakenHook(TCopyEngine::JobTakenHook hook, void *context)
    {
        e.jobTakenHook = hook;
        e.jobTakenContext = context;
    }
    // The jobs go through the section, the helper started on it or not.
    bool Serves() const { return e.helperServes; }
    uint32_t Helpers() const { return e.helperCount; }
    uint32_t ThreadsEach() const { return e.helperView ? e.helperView->threads : 0; }
    // The writer still hands jobs to a helper.
    bool Running() const { return e.helperRunning; }
    // Jobs a helper began that the writer did again.
    uint64_t Redone() const { return e.jobsRedone; }
    // Helper `index` took a seat in the section and serves it.
    bool Ready(uint32_t index) const
    {
        const WriteHelperSeat *seat = e.helperView ? e.SeatOf(index) : nullptr;
        return seat && seat->ready.load();
    }
    HANDLE Process(uint32_t index) const { return e.helperProcesses[index].Get(); }

private:
    TCopyEngine &e;
};

namespace {

constexpr uint64_t BASE_TIME = 132223104000000000ull;
constexpr uint64_t DIR_TIME = BASE_TIME + 86400ull * 10000000ull;
constexpr int TREE_FILES = 400;
constexpr int TREE_DIRS = 4;

uint64_t AsUint64(FILETIME time)
{
    return (uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// File `index` of the tree: small files of many sizes, empty ones among
// them, and last one large file that the writer writes itself.
struct TreeFile {
    std::wstring name;
    std::string contents;
    uint64_t writeTime;
};

TreeFile FileOfTree(int index)
{
    if (index == TREE_FILES)
        return {L"d0\\large.bin", Pattern(size_t(3 * MiB), 7), BASE_TIME};
    wchar_t name[32];
    swprintf(name, 32, L"d%d\\f%05d.bin", index % TREE_DIRS, index);
    return {name, Pattern(size_t(index * 131 % 20000), unsigned(index + 1)),
            BASE_TIME + uint64_t(index)};
}

std::wstring FileName(int index)
{
    return FileOfTree(index).name;
}

// The tree under `root`; its directories get their times last.
bool MakeTree(const TempDir &dir, const std::wstring &root)
{
    for (int i = 0; i <= TREE_FILES; i++) {
        TreeFile file = FileOfTree(i);
        std::wstring path = root + L"\\" + file.name;
        if (!dir.WriteFile(path, file.contents) || !SetWriteTime(dir / path, file.writeTime))
            return false;
    }
    for (int d = 0; d < TREE_DIRS; d++) {
        if (!SetWriteTime(dir / (root + L"\\d" + std::to_wstring(d)), DIR_TIME))
            return false;
    }
    return true;
}

// What a tree holds: every entry's kind, contents, write time and read-only bit.
typedef std::map<std::wstring, std::string> TreeImage;

// How an image names a file by its write time, before its contents.
std::string FileEntry(uint64_t writeTime)
{
    std::string entry("file ");
    entry += std::to_string(writeTime);
    return entry;
}

void AddToImage(const std::wstring &root, const std::wstring &relative, TreeImage &image)
{
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(Long(root + relative + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        std::wstring path = relative + L"\\" + name;
        const bool isDir = found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        std::string entry(isDir ? "dir " : "file ");
        entry += std::to_string(AsUint64(found.ftLastWriteTime));
        if (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
            entry += " ro";
        if (!isDir) {
            entry += ' ';
            entry += ReadWholeFile(root + path);
        }
        image[path] = entry;
        if (isDir)
            AddToImage(root, path, image);
    } while (FindNextFileW(find, &found));
    FindClose(find);
}

TreeImage ImageOf(const std::wstring &root)
{
    TreeImage image;
    AddToImage(root, L"", image);
    return image;
}

std::wstring WithoutDir(std::wstring text, const TempDir &dir)
{
    const std::wstring &path = dir.Path();
    for (size_t at = text.find(path); at != std::wstring::npos; at = text.find(path, at))
        text.replace(at, path.size(), L"<dir>");
    return text;
}

// The first entry in which two images differ, for a failure's message.
std::string FirstDifference(const TreeImage &a, const TreeImage &b)
{
    for (const auto &entry : a) {
        auto other = b.find(entry.first);
        if (other == b.end())
            return Narrow(entry.first) + " only in the first";
        if (other->second != entry.second)
            return Narrow(entry.first) + ": " + entry.second.substr(0, 40) + " / " +
                   other->second.substr(0, 40);
    }
    return a.size() == b.size() ? "" : "entries only in the second";
}

// The log's lines of one kind ('+' written, '-' deleted), in order: a moved
// source is deleted beside the copying, so only each kind keeps its order.
// Where copies are read back beside the writing, a verified file's line comes
// once its compare is done, after directory lines the writer logged later:
// `filesApart` then puts the file lines first, each group in its own order.
std::vector<std::wstring> LogLines(const std::wstring &log, wchar_t kind, bool filesApart)
{
    std::vector<std::wstring> lines;
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find(L"\r\n", at);
        if (end == std::wstring::npos)
            end = log.size();
        if (log[at] == kind)
            lines.push_back(log.substr(at, end - at));
        at = end + 2;
    }
    if (filesApart)
        std::stable_partition(lines.begin(), lines.end(),
                              [](const std::wstring &line) { return line.back() != L'\\'; });
    return lines;
}

std::vector<int64_t> CountersOf(const RunCounters &c)
{
    return {c.readDirs,    c.readFiles,   c.readBytes,   c.writeDirs, c.writeFiles, c.writeBytes,
            c.verifyFiles, c.verifyBytes, c.deleteFiles, c.skipFiles, c.errFiles,   c.errDirs,
            c.errBytes,    c.errWFiles,   c.errWBytes,   c.errRFiles, c.errDFiles};
}

// What the writer's hook does once `at` results are taken: nothing, stop
// the run, or kill the helper.
enum class Midway { NONE, STOP, KILL };

// Results taken before the hook waits for the helper to serve, so that the
// rest of the tree goes through it; the helper starts after the first files.
constexpr uint64_t HELPER_SERVES_AT = 200;

struct HookState {
    TCopyEngine *engine;
    Midway midway;
    uint64_t at;
    uint32_t helpersWanted;
    bool sectionSeen = false; // the jobs went through the section
    bool readySeen = false;   // every helper process served them
    bool acted = false;
    uint32_t threadsEach = 0;
    bool servedAfter = false;      // a helper still took jobs well after the kill
    std::vector<HANDLE> helpers{}; // handles of our own, to see them gone after the run
};

// Results taken after a kill before the hook looks whether a helper serves.
constexpr uint64_t SERVED_AFTER = 60;

void OnJobTaken(void *context, uint64_t taken)
{
    auto &state = *static_cast<HookState *>(context);
    WriteHelperProbe probe(*state.engine);
    if (taken == 1)
        state.sectionSeen = probe.Serves();
    if (taken == HELPER_SERVES_AT && state.sectionSeen) {
        auto allReady = [&probe, &state] {
            bool ready = probe.Helpers() == state.helpersWanted;
            for (uint32_t i = 0; ready && i < probe.Helpers(); i++)
                ready = probe.Ready(i);
            return ready;
        };
        for (int i = 0; i < 6000 && !allReady(); i++)
            Sleep(10);
        state.readySeen = allReady();
        state.threadsEach = probe.ThreadsEach();
        for (uint32_t i = 0; state.readySeen && i < probe.Helpers(); i++) {
            HANDLE own = nullptr;
            DuplicateHandle(GetCurrentProcess(), probe.Process(i), GetCurrentProcess(), &own,
                            SYNCHRONIZE, FALSE, 0);
            state.helpers.push_back(own);
        }
    }
    if (state.acted && taken == state.at + SERVED_AFTER)
        state.servedAfter = probe.Running();
    if (taken != state.at || state.midway == Midway::NONE)
        return;
    state.acted = true;
    if (state.midway == Midway::STOP) {
        state.engine->Aborted(false);
    } else if (probe.Ready(0)) {
        TerminateProcess(probe.Process(0), 9);
        WaitForSingleObject(probe.Process(0), 10000);
    }
}

// A destination made ready for one row, before its run.
typedef bool (*Preparation)(const TempDir &dir);

// A file of the tree already at the destination, and read-only.
bool ReadOnlyCopyThere(const TempDir &dir)
{
    std::wstring path = L"dst\\" + FileName(5);
    return dir.WriteFile(path, "old") &&
           SetFileAttributesW(Long(dir / path).c_str(), FILE_ATTRIBUTE_READONLY);
}

// A directory where the tree has a file: no file can be made there.
bool DirectoryInTheWay(const TempDir &dir)
{
    const std::wstring path = L"dst\\" + FileName(9);
    return dir.WriteFile(path + L"\\keep", "k") &&
           SetWriteTime(dir / (path + L"\\keep"), BASE_TIME) && SetWriteTime(dir / path, DIR_TIME);
}

struct Row {
    const char *name;
    uint32_t mode;
    uint32_t verifyFlags;
    Preparation prepare;
    Midway midway;
    uint32_t helpers;
    bool hostCaches; // verified copies are read back through the handle that wrote them
};

struct Result {
    RunOutcome run;
    TreeImage tree;
    TreeImage sourceLeft;
    HookState hook;
    uint64_t redone = 0;
};

Result RunRow(const Row &r, bool helper)
{
    Result result;
    TempDir dir;
    EXPECT_TRUE(MakeTree(dir, L"src")) << r.name;
    if (r.prepare) {
        EXPECT_TRUE(r.prepare(dir)) << r.name;
    }
    TCopyEngine engine;
    DeviceIoDrives drives;
    drives.hostCaches = r.hostCaches;
    engine.Drives().SetQueries(&drives);
    engine.SetWriteHelperUse(
        helper ? TCopyEngine::WRITE_HELPER_ALWAYS : TCopyEngine::WRITE_HELPER_NEVER, r.helpers);
    result.hook = HookState{&engine, r.midway, r.midway == Midway::KILL ? 250u : 150u, r.helpers};
    WriteHelperProbe(engine).SetJobTakenHook(OnJobTaken, &result.hook);
    CopyInfo job = DefaultJob(r.mode);
    job.flags |= FLAG_FILE_LOG | FLAG_FIX_DIFFDRIVE;
    job.verifyFlags = r.verifyFlags;
    NoticeWindow window;
    result.run = RunJob(engine, window, job, {dir / L"src"}, dir / L"dst");
    result.run.fileLog = WithoutDir(result.run.fileLog, dir);
    result.run.errText = WithoutDir(result.run.errText, dir);
    result.tree = ImageOf(dir / L"dst");
    result.sourceLeft = ImageOf(dir / L"src");
    result.redone = WriteHelperProbe(engine).Redone();
    return result;
}

constexpr uint32_t VERIFIED = VERIFY_ON | HASH_XXHASH;

const Row rows[] = {
    {"copy", MODE_COPY, 0, nullptr, Midway::NONE, 1, false},
    {"verified copy", MODE_COPY, VERIFIED, nullptr, Midway::NONE, 1, false},
    {"verified move", MODE_MOVE, VERIFIED, nullptr, Midway::NONE, 1, false},
    {"read-only copy at the destination", MODE_COPY, 0, ReadOnlyCopyThere, Midway::NONE, 1, false},
    {"directory in a file's place", MODE_COPY, VERIFIED, DirectoryInTheWay, Midway::NONE, 1, false},
    {"helper killed midway", MODE_COPY, VERIFIED, nullptr, Midway::KILL, 1, false},
    {"copy, two helpers", MODE_COPY, 0, nullptr, Midway::NONE, 2, false},
    {"verified copy through the writing handles", MODE_COPY, VERIFIED, nullptr, Midway::NONE, 2,
     true},
    {"verified move through the writing handles", MODE_MOVE, VERIFIED, nullptr, Midway::NONE, 2,
     true},
    {"directory in a file's place, two helpers", MODE_COPY, VERIFIED, DirectoryInTheWay,
     Midway::NONE, 2, true},
    {"one of two helpers killed midway", MODE_COPY, VERIFIED, nullptr, Midway::KILL, 2, true},
};

} // namespace

TEST(WriteHelper, GivesTheSameRunAsTheWorkersInThisProcess)
{
    for (const Row &r : rows) {
        Result without = RunRow(r, false);
        Result with = RunRow(r, true);
        for (const Result *result : {&without, &with}) {
            ASSERT_TRUE(result->run.ended) << r.name;
            EXPECT_TRUE(result->run.released) << r.name;
        }
        EXPECT_FALSE(without.hook.sectionSeen) << r.name;
        EXPECT_TRUE(with.hook.sectionSeen) << r.name;
        EXPECT_TRUE(with.hook.readySeen) << r.name;
        EXPECT_EQ(with.hook.helpers.size(), r.helpers) << r.name;
        if (r.midway == Midway::KILL) {
            EXPECT_TRUE(with.hook.acted) << r.name;
            // The survivor goes on serving; only the killed helper's jobs in
            // hand, one per worker at most, are done again by the writer, so
            // no file was written by two at once.
            EXPECT_EQ(with.hook.servedAfter, r.helpers > 1) << r.name;
            EXPECT_LE(with.redone, with.hook.threadsEach) << r.name;
        } else {
            EXPECT_EQ(with.redone, 0u) << r.name;
        }
        // No helper outlives its run.
        for (HANDLE helper : with.hook.helpers) {
            EXPECT_EQ(WaitForSingleObject(helper, 0), WAIT_OBJECT_0) << r.name;
            CloseHandle(helper);
        }
        EXPECT_EQ(CountersOf(without.run.last.total), CountersOf(with.run.last.total)) << r.name;
        const bool filesApart = r.hostCaches && r.verifyFlags;
        for (wchar_t kind : {L'+', L'-'}) {
            EXPECT_TRUE(LogLines(without.run.fileLog, kind, filesApart) ==
                        LogLines(with.run.fileLog, kind, filesApart))
                << r.name << ": " << char(kind) << " lines differ";
        }
        EXPECT_EQ(without.run.errText, with.run.errText)
            << r.name << ": " << Narrow(with.run.errText);
        EXPECT_EQ(FirstDifference(without.tree, with.tree), "") << r.name;
        EXPECT_EQ(FirstDifference(without.sourceLeft, with.sourceLeft), "") << r.name;
        EXPECT_EQ(r.prepare == DirectoryInTheWay, !with.run.errText.empty())
            << r.name << ": " << Narrow(with.run.errText);
        // A moved source goes once its copy is verified, so none is left.
        int sourceFilesLeft = 0;
        for (const auto &entry : with.sourceLeft)
            sourceFilesLeft += entry.second.rfind("file ", 0) == 0;
        EXPECT_EQ(sourceFilesLeft, r.mode == MODE_MOVE ? 0 : TREE_FILES + 1) << r.name;
        // Every file of the tree arrived, except the one a directory holds.
        const int expected = TREE_FILES + 1 - (r.prepare == DirectoryInTheWay);
        EXPECT_EQ(with.run.last.total.writeFiles, expected) << r.name;
    }
}

TEST(WriteHelper, AStopMidwayLeavesOnlyWholeCopiesThatTheRunCounts)
{
    const Row stop{"stopped midway", MODE_COPY, 0, nullptr, Midway::STOP, 1, false};
    for (bool helper : {false, true}) {
        Result result = RunRow(stop, helper);
        ASSERT_TRUE(result.run.ended);
        EXPECT_TRUE(result.hook.acted) << helper;
        EXPECT_EQ(result.hook.sectionSeen, helper);
        int whole = 0;
        for (int i = 0; i <= TREE_FILES; i++) {
            const TreeFile file = FileOfTree(i);
            auto copy = result.tree.find(L"\\" + file.name);
            if (copy == result.tree.end())
                continue;
            std::string wholeCopy = FileEntry(file.writeTime);
            wholeCopy += ' ';
            wholeCopy += file.contents;
            const bool isWhole = copy->second == wholeCopy;
            const bool unfinished = copy->second.rfind(FileEntry(UNFINISHED_MARK_TIME), 0) == 0;
            EXPECT_TRUE(isWhole || unfinished) << helper << ": " << Narrow(copy->first);
            whole += isWhole;
        }
        EXPECT_GE(whole, 150) << helper;
        EXPECT_LT(whole, TREE_FILES) << helper;
        EXPECT_EQ(result.run.last.total.writeFiles, whole) << helper;
    }
}

namespace {

// The read-back seam: the copy of `target` gets one byte changed between its
// write and its read-back, while the writer may still hold it open.
void SpoilBeforeReadBack(void *context, const wchar_t *path, bool)
{
    const std::wstring &target = *static_cast<const std::wstring *>(context);
    std::wstring text(path);
    if (text.size() >= target.size() &&
        text.compare(text.size() - target.size(), target.size(), target) == 0)
        PatchByte(path, 100);
}

} // namespace

// The seam keeps the jobs in this process, where the same job steps run.
TEST(WriteHelper, ACopyReadBackThroughItsWritingHandleIsStillVerified)
{
    const TreeFile spoilt = FileOfTree(100);
    std::string changed = spoilt.contents;
    changed[100] = char(changed[100] ^ 0x5a);
    const std::wstring mismatch = L"Verify Error src:" + DigestHex(XXHASH, spoilt.contents) +
                                  L" dst:" + DigestHex(XXHASH, changed) + L" in ";
    for (bool hostCaches : {false, true}) {
        TempDir dir;
        ASSERT_TRUE(MakeTree(dir, L"src"));
        TCopyEngine engine;
        DeviceIoDrives drives;
        drives.hostCaches = hostCaches;
        engine.Drives().SetQueries(&drives);
        std::wstring target = L"\\" + spoilt.name;
        engine.SetReadBackHook(SpoilBeforeReadBack, &target);
        CopyInfo job = DefaultJob(MODE_COPY);
        job.flags |= FLAG_FILE_LOG | FLAG_FIX_DIFFDRIVE;
        job.verifyFlags = VERIFIED;
        NoticeWindow window;
        RunOutcome run = RunJob(engine, window, job, {dir / L"src"}, dir / L"dst");
        ASSERT_TRUE(run.ended) << hostCaches;
        EXPECT_NE(run.errText.find(mismatch), std::wstring::npos)
            << hostCaches << ": " << Narrow(run.errText);
        EXPECT_NE(run.errText.find(spoilt.name), std::wstring::npos) << hostCaches;
        EXPECT_NE(run.fileLog.find(spoilt.name + L" !!"), std::wstring::npos) << hostCaches;
        EXPECT_EQ(run.last.total.errRFiles, 1) << hostCaches;
        EXPECT_EQ(run.last.total.verifyFiles, TREE_FILES) << hostCaches;
        // The rejected copy is set aside with the spoilt byte in it.
        EXPECT_TRUE(dir.ReadFile(L"dst\\" + spoilt.name + L".tx_verify_err") == changed)
            << hostCaches;
    }
}
