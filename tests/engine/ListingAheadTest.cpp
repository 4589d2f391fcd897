// Runs whose directories are listed ahead of the walk: the results equal those
// of a walk that lists every directory itself (diff and sync over trees with
// differences on one drive and on two, case-only pairs, names that lead
// elsewhere, a directory that cannot be listed), a directory removed or
// renamed after its listing was made, a stop midway, and a look-ahead that
// stays near the walk in a wide and in a deep tree. The same runs with the
// destination listed by the list helper, the helper killed midway, and
// listings the helper cannot fit or answers that do not check out.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "EngineSupport.h"
#include "HostAnswers.h"
#include "engine/FinalPaths.h"
#include "engine/ListHelper.h"
#include "support/HostCommand.h"
#include "support/TempDir.h"
#include "support/TestMain.h"

// The engine starts its helper from the executable it runs in: this one.
const TakeoverRegistration listHelperEntry(RunListHelper);

class ListHelperProbe {
public:
    explicit ListHelperProbe(TCopyEngine &engine) : e(engine) {}
    // The helper from the run's first listing on, with `room` bytes an answer.
    void StartAtOnce(uint64_t room)
    {
        e.listHelperStartAt = 1;
        e.listHelperRoom = room;
        e.listHelperAwaitsStart = true;
    }
    uint64_t Served() const { return e.listHelper.Served(); }
    HANDLE Process() const { return e.listHelper.Process(); }

private:
    TCopyEngine &e;
};

namespace {

constexpr uint64_t BASE_TIME = 132223104000000000ull;
constexpr uint64_t HOUR = 3600ull * 10000000;
constexpr int AHEAD_THREADS = 4;

struct TreeFile {
    std::wstring name;
    std::string data;
    uint64_t time;
};

bool PutAll(const TempDir &dir, const std::vector<TreeFile> &files)
{
    for (const TreeFile &file : files) {
        if (!dir.WriteFile(file.name, file.data) || !SetWriteTime(dir / file.name, file.time))
            return false;
    }
    return true;
}

// Source and destination differing in every way at each of `depth` levels of
// `fanout` directories: files equal on both sides, grown, touched (same size,
// later time), new, gone from the source; a directory only in the source and
// one only at the destination.
void AddDifferences(std::vector<TreeFile> &files, const std::wstring &at, int fanout, int depth)
{
    for (int i = 0; i < fanout; i++) {
        std::wstring d = at + L"d" + std::to_wstring(i) + L"\\";
        auto both = [&](const std::wstring &name, const std::string &src, uint64_t srcTime,
                        const std::string &dst) {
            files.push_back({L"src\\" + d + name, src, srcTime});
            files.push_back({L"dst\\" + d + name, dst, BASE_TIME});
        };
        both(L"same.txt", "same", BASE_TIME, "same");
        both(L"grown.txt", "grown", BASE_TIME, "gro");
        both(L"touched.txt", "touch", BASE_TIME + 3 * HOUR + 1, "touch");
        files.push_back({L"src\\" + d + L"new.txt", "new", BASE_TIME});
        files.push_back({L"dst\\" + d + L"gone.txt", "gone", BASE_TIME});
        files.push_back({L"src\\" + d + L"newdir\\n.txt", "n", BASE_TIME});
        files.push_back({L"dst\\" + d + L"olddir\\o.txt", "o", BASE_TIME});
        if (depth > 1)
            AddDifferences(files, d, fanout, depth - 1);
    }
}

// Every entry below `root` with its size and time (directories end in "\"),
// sorted, as one text.
void Snapshot(const std::wstring &root, const std::wstring &relative,
              std::vector<std::wstring> &out)
{
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(Long(root + relative + L"*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            out.push_back(relative + name + L"\\");
            Snapshot(root, relative + name + L"\\", out);
            continue;
        }
        uint64_t time = (uint64_t(entry.ftLastWriteTime.dwHighDateTime) << 32) |
                        entry.ftLastWriteTime.dwLowDateTime;
        out.push_back(relative + name + L" " + std::to_wstring(entry.nFileSizeLow) + L" " +
                      std::to_wstring(time));
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}

std::wstring TreeText(const std::wstring &root)
{
    std::vector<std::wstring> entries;
    Snapshot(root, L"\\", entries);
    std::sort(entries.begin(), entries.end());
    std::wstring text;
    for (const std::wstring &entry : entries)
        text += entry + L"\n";
    return text;
}

// The lines of a text with the test folder's path taken out; the lines of
// written files ("+ ") in their order, then every other line sorted (the
// reader's and the writer's reports, deletions by the delete workers).
std::wstring LinesOf(std::wstring text, const std::wstring &folder)
{
    for (size_t at = text.find(folder); at != std::wstring::npos; at = text.find(folder, at))
        text.replace(at, folder.size(), L"<dir>");
    std::vector<std::wstring> written, others;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(L"\r\n", at);
        if (end == std::wstring::npos)
            end = text.size();
        std::wstring line = text.substr(at, end - at);
        at = end + 2;
        (line.rfind(L"+ ", 0) == 0 ? written : others).push_back(line);
    }
    std::sort(others.begin(), others.end());
    std::wstring lines;
    for (const auto *part : {&written, &others}) {
        for (const std::wstring &line : *part)
            lines += line + L"\n";
    }
    return lines;
}

std::wstring CountersText(const RunCounters &c)
{
    const int64_t values[] = {
        c.readDirs,  c.readFiles,  c.writeDirs,   c.writeFiles,     c.writeBytes,     c.skipFiles,
        c.skipBytes, c.deleteDirs, c.deleteFiles, c.filterSrcSkips, c.filterDstSkips, c.errRDirs,
        c.errRFiles, c.errWDirs,   c.errWFiles,   c.errDDirs,       c.errDFiles};
    std::wstring text;
    for (int64_t value : values)
        text += std::to_wstring(value) + L" ";
    return text;
}

struct Outcome {
    bool ended = false;
    bool released = false;
    std::wstring errText, fileLog, counters, destination;
    uint64_t takenAhead = 0;
    uint64_t servedByHelper = 0;
    bool helperKilled = false;
};

typedef std::function<bool(const TempDir &, HostAnswers &)> Preparation;

// Where the destination's listings made ahead are made.
enum HelperUse {
    HELPER_OFF,
    HELPER_ON,
    HELPER_KILLED,  // in the helper, which is killed after its third listing
    HELPER_NO_ROOM, // in the helper, with room for an answer of a few entries
};

struct HelperKill {
    ListHelperProbe probe;
    std::atomic<bool> killed{false};
};

void KillHelperAfterThirdListing(void *context, const wchar_t *)
{
    auto &kill = *static_cast<HelperKill *>(context);
    if (kill.probe.Served() < 3 || kill.killed.exchange(true))
        return;
    TerminateProcess(kill.probe.Process(), 9);
    WaitForSingleObject(kill.probe.Process(), INFINITE);
}

// Builds the fixture in a folder of its own, runs the job with `threads`
// listing ahead and says what came of it, paths without the folder.
Outcome RunOnce(int threads, const std::vector<TreeFile> &files, const Preparation &setup,
                CopyInfo job, HelperUse helper = HELPER_OFF)
{
    Outcome outcome;
    TempDir dir;
    HostAnswers answers;
    if (!PutAll(dir, files) || !dir.MakeDir(L"dst") || (setup && !setup(dir, answers)))
        return outcome;
    TCopyEngine engine;
    engine.SetListingAheadThreads(threads);
    engine.SetExtDataCalls(&answers);
    engine.SetListHelperUse(helper == HELPER_OFF ? TCopyEngine::LIST_HELPER_NEVER
                                                 : TCopyEngine::LIST_HELPER_ALWAYS);
    HelperKill kill{ListHelperProbe(engine)};
    kill.probe.StartAtOnce(helper == HELPER_NO_ROOM ? 1024 : 1024 * 1024);
    if (helper == HELPER_KILLED)
        engine.SetListedAheadHook(KillHelperAfterThirdListing, &kill);
    NoticeWindow window;
    job.flags |= FLAG_FILE_LOG;
    job.errMode = ERRMODE_NONSTOP;
    RunOutcome run = RunJob(engine, window, job, {dir / L"src"}, dir / L"dst");
    EngineProbe probe(engine);
    outcome.ended = run.ended;
    outcome.released = run.released;
    outcome.errText = LinesOf(run.errText, dir.Path());
    outcome.fileLog = LinesOf(run.fileLog, dir.Path());
    outcome.counters = CountersText(run.last.total);
    outcome.destination = TreeText(dir / L"dst");
    outcome.takenAhead = probe.ListingsTakenAhead();
    outcome.servedByHelper = kill.probe.Served();
    outcome.helperKilled = kill.killed;
    // Removing the tree through a host link would empty the folder it leads to.
    if (UnderWine())
        RunHostScript("find '" + HostPath(dir.Path()) + "' -type l -delete");
    return outcome;
}

// A run listing ahead with `helper`, made again when it shows nothing of the
// listings ahead or fewer than `wantServed` answers of the helper: on a loaded
// machine the walk may list every directory itself before a look-ahead thread
// or the helper has started. Every such run must still end as the walk alone.
Outcome RunShowingHelper(const std::vector<TreeFile> &files, const Preparation &setup,
                         const CopyInfo &job, HelperUse helper, uint64_t wantServed)
{
    Outcome outcome;
    for (int attempt = 0; attempt < 5; attempt++) {
        outcome = RunOnce(AHEAD_THREADS, files, setup, job, helper);
        if (!outcome.ended || (outcome.takenAhead > 0 && outcome.servedByHelper >= wantServed))
            break;
    }
    return outcome;
}

// Host-made entries in the first level of the trees: a second name for a file
// and for a directory that differs only in case, a link to a folder on each
// side, a FIFO and an empty folder on both sides.
bool MakeHostEntries(const TempDir &dir, HostAnswers &)
{
    const std::string host = HostPath(dir.Path());
    return !host.empty() &&
           RunHostScript("cd '" + host +
                         "' && printf same >src/d0/SAME.TXT && mkdir src/D1 && "
                         "printf x >src/D1/x.txt && ln -s ../d1 src/d0/linked && "
                         "mkdir -p src/d0/tolink dst/d0 && ln -s ../d1 dst/d0/tolink && "
                         "printf t >src/d0/tolink/t.txt && mkfifo src/d2/fifo && "
                         "mkdir src/d2/empty dst/d2/empty && touch -d @1577836800 src/d0/SAME.TXT "
                         "src/D1/x.txt src/d0/tolink/t.txt");
}

// Every entry of a listing with what the walk reads of it, as one text.
std::wstring ListingText(const DirListing &listing)
{
    std::wstring text = L"first error " + std::to_wstring(listing.FirstError()) + L", end error " +
                        std::to_wstring(listing.EndError()) + L"\n";
    DirEntries entries(&listing);
    WIN32_FIND_DATAW data;
    for (bool more = entries.First(L"", FindExInfoBasic, 0, &data); more;
         more = entries.Next(&data)) {
        auto value = [](const FILETIME &time) {
            return std::to_wstring((uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime);
        };
        text += std::wstring(data.cFileName) + L" " + std::to_wstring(data.dwFileAttributes) +
                L" " + std::to_wstring(data.nFileSizeLow) + L" " + value(data.ftCreationTime) +
                L" " + value(data.ftLastAccessTime) + L" " + value(data.ftLastWriteTime) + L" " +
                std::to_wstring(data.dwReserved0) + L"\n";
    }
    return text;
}

} // namespace

TEST(ListingAhead, RunsEndAsWhenTheWalkListsEveryDirectoryItself)
{
    struct Row {
        const char *name;
        uint32_t mode;
        uint64_t flags;
        int fanout, depth;
        Preparation setup;
    } rows[] = {
        {"diff, one drive", MODE_COPY, FLAG_FIX_SAMEDRIVE, 3, 3, nullptr},
        {"diff, two drives", MODE_COPY, FLAG_FIX_DIFFDRIVE, 3, 3, nullptr},
        {"sync, one drive", MODE_SYNC, FLAG_FIX_SAMEDRIVE, 3, 3, nullptr},
        {"sync, two drives", MODE_SYNC, FLAG_FIX_DIFFDRIVE, 3, 3, nullptr},
        {"sync, wider than the look-ahead", MODE_SYNC, FLAG_FIX_DIFFDRIVE, 9, 2, nullptr},
        {"case-only pairs", MODE_SYNC, FLAG_FIX_DIFFDRIVE, 3, 2,
         [](const TempDir &, HostAnswers &answers) {
             answers.ListAs(L"new.txt", L"SAME.TXT");
             answers.ListAs(L"newdir", L"D1");
             return true;
         }},
        {"names that lead elsewhere", MODE_SYNC, FLAG_FIX_DIFFDRIVE, 3, 2,
         [](const TempDir &dir, HostAnswers &answers) {
             return answers.MarkElsewhere(dir / L"src\\d1") &&
                    answers.MarkElsewhere(dir / L"dst\\d2\\d0");
         }},
        {"links followed", MODE_COPY, FLAG_FIX_DIFFDRIVE | FLAG_FOLLOW_REPARSE, 3, 2,
         [](const TempDir &dir, HostAnswers &answers) {
             return answers.MarkElsewhere(dir / L"src\\d1");
         }},
        {"host-made links, case-only pairs, a FIFO and empty folders", MODE_SYNC,
         FLAG_FIX_DIFFDRIVE, 3, 2, UnderWine() ? MakeHostEntries : Preparation()},
        {"directories that cannot be listed", MODE_SYNC, FLAG_FIX_SAMEDRIVE, 3, 2,
         [](const TempDir &, HostAnswers &answers) {
             answers.ListAsDirectory(L"grown.txt");
             return true;
         }},
    };
    for (const Row &row : rows) {
        std::vector<TreeFile> files;
        AddDifferences(files, L"", row.fanout, row.depth);
        CopyInfo job = DefaultJob(row.mode);
        job.flags |= row.flags;
        // Listed ahead, a directory is listed through the handle its check
        // opened; the walk alone lists it by name, and so does the helper.
        Outcome alone = RunOnce(0, files, row.setup, job);
        ASSERT_TRUE(alone.ended) << row.name;
        EXPECT_EQ(alone.takenAhead, 0u) << row.name;
        for (HelperUse helper : {HELPER_OFF, HELPER_ON}) {
            Outcome ahead = RunShowingHelper(files, row.setup, job, helper, helper ? 1 : 0);
            const std::string name = row.name + std::string(helper ? ", helper" : "");
            ASSERT_TRUE(ahead.ended) << name;
            EXPECT_TRUE(ahead.released) << name;
            EXPECT_GT(ahead.takenAhead, 0u) << name;
            EXPECT_EQ(ahead.servedByHelper > 0, helper == HELPER_ON) << name;
            EXPECT_EQ(ahead.counters, alone.counters) << name;
            EXPECT_EQ(ahead.errText, alone.errText) << name;
            EXPECT_EQ(ahead.fileLog, alone.fileLog) << name;
            EXPECT_EQ(ahead.destination, alone.destination) << name;
        }
    }
}

TEST(ListHelper, KilledOrShortOfRoomLeavesTheRunAsTheWalkAloneEndsIt)
{
    // Every destination directory holds files that a sync would remove if a
    // listing were taken as whole without them; the widest holds the most.
    std::vector<TreeFile> files;
    AddDifferences(files, L"", 4, 3);
    for (int i = 0; i < 60; i++)
        files.push_back({L"dst\\d1\\keep\\f" + std::to_wstring(i) + L".txt", "k", BASE_TIME});
    for (int i = 0; i < 60; i++)
        files.push_back({L"src\\d1\\keep\\f" + std::to_wstring(i) + L".txt", "k", BASE_TIME});
    struct Row {
        const char *name;
        uint32_t mode;
        HelperUse helper;
    } rows[] = {
        {"diff, helper killed", MODE_COPY, HELPER_KILLED},
        {"sync, helper killed", MODE_SYNC, HELPER_KILLED},
        {"sync, answers too large for the section", MODE_SYNC, HELPER_NO_ROOM},
    };
    for (const Row &row : rows) {
        CopyInfo job = DefaultJob(row.mode);
        job.flags |= FLAG_FIX_DIFFDRIVE;
        Outcome alone = RunOnce(0, files, nullptr, job);
        Outcome helped =
            RunShowingHelper(files, nullptr, job, row.helper, row.helper == HELPER_KILLED ? 3 : 1);
        ASSERT_TRUE(alone.ended && helped.ended) << row.name;
        EXPECT_TRUE(helped.released) << row.name;
        if (row.helper == HELPER_KILLED) {
            EXPECT_TRUE(helped.helperKilled) << row.name;
            EXPECT_GE(helped.servedByHelper, 3u) << row.name;
        } else {
            // Small directories fit, the one of 60 files more does not.
            EXPECT_GT(helped.servedByHelper, 0u) << row.name;
        }
        EXPECT_EQ(helped.counters, alone.counters) << row.name;
        EXPECT_EQ(helped.errText, alone.errText) << row.name;
        EXPECT_EQ(helped.fileLog, alone.fileLog) << row.name;
        EXPECT_EQ(helped.destination, alone.destination) << row.name;
    }
}

TEST(ListingAhead, DirectoryChangedAfterItsListingWasMadeIsReportedNotCopied)
{
    struct Row {
        const char *name;
        bool rename;
    } rows[] = {{"removed", false}, {"renamed", true}};
    for (const Row &row : rows) {
        TempDir dir;
        ASSERT_TRUE(dir.WriteFile(L"src\\a\\1.txt", "a1") && dir.WriteFile(L"src\\a\\2.txt", "a2"));
        ASSERT_TRUE(dir.WriteFile(L"src\\b\\1.txt", "b1") && dir.WriteFile(L"src\\b\\2.txt", "b2"));
        ASSERT_TRUE(dir.WriteFile(L"src\\b\\deep\\3.txt", "b3"));
        ASSERT_TRUE(dir.WriteFile(L"src\\c\\1.txt", "c1") && dir.WriteFile(L"src\\c\\2.txt", "c2"));
        struct Change {
            std::wstring listed, renamed;
            bool rename;
            std::atomic<bool> done{false};
        } change{Long(dir / L"src\\b"), dir / L"src\\b-renamed", row.rename};
        TCopyEngine engine;
        engine.SetListedAheadHook(
            [](void *context, const wchar_t *dirPath) {
                auto &c = *static_cast<Change *>(context);
                if (c.listed != dirPath)
                    return;
                bool changed = c.rename ? MoveFileW(c.listed.c_str(), Long(c.renamed).c_str())
                                        : RemoveTree(c.listed.substr(4));
                c.done = changed;
            },
            &change);
        NoticeWindow window;
        CopyInfo job = DefaultJob(MODE_COPY);
        job.errMode = ERRMODE_NONSTOP;
        RunOutcome run = RunJob(engine, window, job, {dir / L"src"}, dir / L"dst");
        ASSERT_TRUE(run.ended) << row.name;
        ASSERT_TRUE(change.done) << row.name << ": the directory was not listed ahead";
        const RunCounters &total = run.last.total;
        EXPECT_EQ(total.errRFiles, 2) << row.name << ": " << Narrow(run.errText);
        EXPECT_EQ(total.errRDirs, 1) << row.name << ": " << Narrow(run.errText);
        EXPECT_NE(run.errText.find(L"OpenFile"), std::wstring::npos) << row.name;
        EXPECT_NE(run.errText.find(L"FindFirstFileEx"), std::wstring::npos) << row.name;
        for (const wchar_t *name : {L"a\\1.txt", L"a\\2.txt", L"c\\1.txt", L"c\\2.txt"})
            EXPECT_EQ(ReadWholeFile(dir / (L"dst\\" + std::wstring(name))),
                      ReadWholeFile(dir / (L"src\\" + std::wstring(name))))
                << row.name;
        for (const wchar_t *name : {L"b\\1.txt", L"b\\2.txt", L"b\\deep\\3.txt", L"b-renamed"})
            EXPECT_FALSE(Exists(dir / (L"dst\\" + std::wstring(name)))) << row.name;
    }
}

TEST(ListingAhead, StopMidwayEndsTheRunWithEveryThreadJoined)
{
    TempDir dir;
    for (int i = 0; i < 40; i++) {
        std::wstring name = L"src\\d" + std::to_wstring(100 + i) + L"\\f.txt";
        ASSERT_TRUE(dir.WriteFile(name, "data"));
    }
    // Listed as a directory, the file makes its directory's walk fail.
    ASSERT_TRUE(dir.WriteFile(L"src\\d105\\stop.txt", "stop"));
    HostAnswers answers;
    answers.ListAsDirectory(L"stop.txt");
    const std::wstring root = Long(dir / L"src");
    std::vector<std::wstring> read; // the directories the walk read, in order
    answers.SetListedCallback([&](const wchar_t *pattern) {
        std::wstring path = pattern;
        if (path.rfind(root, 0) == 0 && (read.empty() || read.back() != path))
            read.push_back(path);
    });
    TCopyEngine engine;
    engine.SetExtDataCalls(&answers);
    NoticeWindow window;
    window.answers = {ANSWER_STOP};
    RunOutcome run = RunJob(engine, window, DefaultJob(MODE_COPY), {dir / L"src"}, dir / L"dst");
    ASSERT_TRUE(run.ended);
    EXPECT_TRUE(run.released);
    EXPECT_EQ(window.questions, 1);
    EXPECT_NE(run.errText.find(L"FindFirstFileEx"), std::wstring::npos) << Narrow(run.errText);
    // Nothing was read after the directory whose walk was stopped, and at most
    // the one file of each directory read before it was written.
    ASSERT_FALSE(read.empty());
    EXPECT_EQ(read.back(), root + L"\\d105\\*");
    EXPECT_LE(run.last.total.writeFiles, int(read.size()) - 1);
}

TEST(ListingAhead, StaysNearTheWalkInWideAndDeepTrees)
{
    struct Row {
        const char *name;
        int levels, leaves; // a chain of `levels` directories, each with `leaves` beside it
        // In one level every listing made ahead is held until the walk reads
        // it; deeper down, a deeper level takes the place of what a shallower
        // one asked for, which is listed again when the walk gets there.
        bool heldUntilRead;
    } rows[] = {{"wide", 1, 150, true}, {"deep", 30, 3, false}};
    for (const Row &row : rows) {
        TempDir dir;
        std::wstring at = L"src\\";
        int files = 0;
        for (int level = 0; level < row.levels; level++) {
            for (int leaf = 0; leaf < row.leaves; leaf++, files++)
                ASSERT_TRUE(dir.WriteFile(at + L"l" + std::to_wstring(leaf) + L"\\f.txt", "f"));
            at += L"n\\";
            ASSERT_TRUE(dir.WriteFile(at + L"f.txt", "f"));
            files++;
        }
        // What the walk has read (seen on the walk's thread) against what was
        // listed ahead of it (seen on the look-ahead's threads).
        struct Watch {
            std::wstring root;
            std::wstring last;
            std::atomic<int> read{0}, listed{0}, deepestRead{0};
            std::atomic<int> mostAhead{0}, deepestAhead{0};
            int DepthOf(const std::wstring &path) const
            {
                return int(std::count(path.begin() + root.size(), path.end(), L'\\'));
            }
        } watch;
        watch.root = Long(dir / L"src");
        HostAnswers answers;
        answers.SetListedCallback([&watch](const wchar_t *pattern) {
            std::wstring path = pattern;
            if (path.rfind(watch.root, 0) != 0 || path == watch.last)
                return;
            watch.last = path;
            watch.read++;
            // "...\*": the pattern's last separator is not a level.
            int depth = watch.DepthOf(path) - 1;
            if (depth > watch.deepestRead)
                watch.deepestRead = depth;
        });
        TCopyEngine engine;
        engine.SetExtDataCalls(&answers);
        engine.SetListedAheadHook(
            [](void *context, const wchar_t *dirPath) {
                auto &w = *static_cast<Watch *>(context);
                std::wstring path = dirPath;
                if (path.rfind(w.root, 0) != 0)
                    return;
                int ahead = ++w.listed - w.read;
                if (ahead > w.mostAhead)
                    w.mostAhead = ahead;
                int below = w.DepthOf(path) - w.deepestRead;
                if (below > w.deepestAhead)
                    w.deepestAhead = below;
            },
            &watch);
        NoticeWindow window;
        RunOutcome run =
            RunJob(engine, window, DefaultJob(MODE_COPY), {dir / L"src"}, dir / L"dst");
        ASSERT_TRUE(run.ended) << row.name;
        EngineProbe probe(engine);
        EXPECT_EQ(run.last.total.writeFiles, files) << row.name << ": " << Narrow(run.errText);
        EXPECT_GT(probe.ListingsTakenAhead(), 0u) << row.name;
        EXPECT_LE(probe.PeakListingsHeld(), ListingAhead::SLOT_COUNT) << row.name;
        // Ahead of the walk by no more than the listings held, and never more
        // than one level below the deepest directory it has read.
        if (row.heldUntilRead) {
            EXPECT_LE(watch.mostAhead, ListingAhead::SLOT_COUNT) << row.name;
            EXPECT_EQ(probe.ListingsTakenAhead(), uint64_t(watch.listed))
                << row.name << ": listings made ahead that the walk did not take";
        }
        EXPECT_LE(watch.deepestAhead, 1) << row.name;
        EXPECT_GT(watch.listed, 0) << row.name;
    }
}

namespace {

// A folder of 400 names long enough that it takes several queries of a
// handle, a case-only pair, an empty folder, and under Wine a host link to a
// folder beside it and a FIFO; a file and a folder beside the tree.
bool MakeListingFixture(const TempDir &dir)
{
    const std::wstring longName(120, L'n');
    for (int i = 0; i < 400; i++) {
        if (!dir.WriteFile(L"tree\\" + longName + std::to_wstring(i), "data"))
            return false;
    }
    if (!dir.WriteFile(L"tree\\same.txt", "same") || !dir.MakeDir(L"tree\\empty") ||
        !dir.WriteFile(L"other\\o.txt", "o") || !dir.WriteFile(L"file.txt", "f"))
        return false;
    return !UnderWine() || RunHostScript("cd '" + HostPath(dir.Path()) +
                                         "' && printf s >tree/SAME.TXT && ln -s ../other "
                                         "tree/linked && mkfifo tree/fifo");
}

} // namespace

TEST(ListingAhead, ListingThroughTheOpenDirectoryEqualsTheListingByName)
{
    TempDir dir;
    ASSERT_TRUE(MakeListingFixture(dir));
    const std::string host = HostPath(dir.Path());
    struct Row {
        const char *name;
        const wchar_t *opened;  // the directory whose handle is given
        bool listAccess;        // opened for listing, else for its attributes only
        const wchar_t *pattern; // the name the listing falls back to
        const wchar_t *byName;  // the listing by name it must equal
    } rows[] = {
        {"through the handle", L"tree", true, L"other\\*", L"tree\\*"},
        {"an empty folder through the handle", L"tree\\empty", true, L"other\\*",
         L"tree\\empty\\*"},
        {"a handle without list access, by name", L"tree", false, L"other\\*", L"other\\*"},
        {"a file's handle, by name", L"file.txt", true, L"file.txt\\*", L"file.txt\\*"},
        {"a link to a folder through its handle", L"tree\\linked", true, L"tree\\*", L"other\\*"},
    };
    std::atomic<uint32_t> noAbort{0};
    for (const Row &row : rows) {
        if (!UnderWine() && wcsstr(row.opened, L"linked"))
            continue;
        std::wstring opened = Long(dir / row.opened);
        OwnedHandle handle(row.listAccess ? OpenDirForListing(opened.c_str(), false)
                                          : OpenForAttributes(opened.c_str(), false));
        ASSERT_TRUE(handle.Valid()) << row.name;
        DirListing through, byName;
        ASSERT_TRUE(through.Reserve(ListingAhead::LISTING_LIMIT) &&
                    byName.Reserve(ListingAhead::LISTING_LIMIT));
        ASSERT_TRUE(through.Fill(Long(dir / row.pattern).c_str(), handle.Get(), FindExInfoBasic,
                                 FIND_FIRST_EX_LARGE_FETCH, noAbort))
            << row.name;
        ASSERT_TRUE(byName.Fill(Long(dir / row.byName).c_str(), INVALID_HANDLE_VALUE,
                                FindExInfoBasic, FIND_FIRST_EX_LARGE_FETCH, noAbort))
            << row.name;
        EXPECT_EQ(Narrow(ListingText(through)), Narrow(ListingText(byName))) << row.name;
        EXPECT_EQ(through.Count(), byName.Count()) << row.name;
    }
    if (UnderWine())
        RunHostScript("rm '" + host + "/tree/linked'");
}

TEST(ListHelper, AnAnswerIsTakenOnlyWhenItsEntriesCheckOut)
{
    TempDir dir;
    for (const wchar_t *name : {L"tree\\a.txt", L"tree\\bb.txt", L"tree\\ccc.txt"})
        ASSERT_TRUE(dir.WriteFile(name, "data"));
    std::atomic<uint32_t> noAbort{0};
    DirListing made;
    ASSERT_TRUE(made.Reserve(ListingAhead::LISTING_LIMIT));
    ASSERT_TRUE(made.Fill(Long(dir / L"tree\\*").c_str(), INVALID_HANDLE_VALUE, FindExInfoBasic, 0,
                          noAbort));
    const std::string bytes(reinterpret_cast<const char *>(made.EntryData()),
                            size_t(made.EntryBytes()));
    const uint32_t count = made.Count();
    ASSERT_GE(count, 5u); // ".", ".." and the three files
    const size_t nameAt = offsetof(WIN32_FIND_DATAW, cFileName);
    auto withName = [&](const wchar_t *name) {
        std::string changed = bytes;
        memcpy(&changed[nameAt], name, wcslen(name) * sizeof(wchar_t));
        return changed;
    };
    struct Row {
        const char *name;
        std::string bytes;
        uint32_t count;
        DWORD firstError;
        bool taken;
    } rows[] = {
        {"as made", bytes, count, 0, true},
        {"one entry fewer than counted", bytes, count + 1, 0, false},
        {"one entry more than counted", bytes, count - 1, 0, false},
        {"cut inside the last entry", bytes.substr(0, bytes.size() - 8), count, 0, false},
        {"a name without its end", bytes.substr(0, nameAt + 2), 1, 0, false},
        {"a name with a separator", withName(L"..\\x"), count, 0, false},
        {"a name with a slash", withName(L"a/"), count, 0, false},
        {"an empty name", bytes, count, 0, false},
        {"no entries, no first error", "", 0, 0, false},
        {"entries and a first error", bytes, count, ERROR_ACCESS_DENIED, false},
        {"a first error alone", "", 0, ERROR_ACCESS_DENIED, true},
    };
    // The empty name: a terminator where the first name starts.
    rows[7].bytes = bytes;
    rows[7].bytes[nameAt] = rows[7].bytes[nameAt + 1] = 0;
    for (const Row &row : rows) {
        DirListing adopted;
        ASSERT_TRUE(adopted.Reserve(ListingAhead::LISTING_LIMIT));
        bool taken =
            adopted.Adopt(reinterpret_cast<const BYTE *>(row.bytes.data()), row.bytes.size(),
                          row.count, row.firstError, ERROR_NO_MORE_FILES);
        EXPECT_EQ(taken, row.taken) << row.name;
        if (taken && row.firstError == 0) {
            EXPECT_EQ(Narrow(ListingText(adopted)), Narrow(ListingText(made))) << row.name;
        }
        if (!taken) {
            EXPECT_EQ(adopted.Count(), 0u) << row.name;
        }
    }
}

TEST(ListHelper, ListsAsThisProcessListsByName)
{
    TempDir dir;
    ASSERT_TRUE(MakeListingFixture(dir));
    const std::string host = HostPath(dir.Path());
    ListHelper helper;
    helper.Begin(1, 1024 * 1024, true);
    std::atomic<uint32_t> noAbort{0};
    // What does not sit at its own path (a link, by the time the helper looks
    // at it) or cannot be opened is left to the asker's own rules.
    struct Row {
        const wchar_t *folder;
        bool listed;
    } rows[] = {
        {L"tree", true},          {L"tree\\empty", true}, {L"file.txt", true},
        {L"tree\\linked", false}, {L"missing", false},
    };
    uint64_t answered = 0;
    for (const Row &r : rows) {
        const wchar_t *folder = r.folder;
        if (!UnderWine() && wcsstr(folder, L"linked"))
            continue;
        const std::wstring path = Long(dir / folder);
        DirListing helped, here;
        ASSERT_TRUE(helped.Reserve(ListingAhead::LISTING_LIMIT) &&
                    here.Reserve(ListingAhead::LISTING_LIMIT));
        ASSERT_EQ(r.listed, helper.List(path.c_str(), FindExInfoBasic, FIND_FIRST_EX_LARGE_FETCH,
                                        noAbort, &helped))
            << Narrow(folder);
        if (!r.listed)
            continue;
        EXPECT_EQ(helper.Served(), ++answered) << Narrow(folder);
        ASSERT_TRUE(here.Fill((path + L"\\*").c_str(), INVALID_HANDLE_VALUE, FindExInfoBasic,
                              FIND_FIRST_EX_LARGE_FETCH, noAbort))
            << Narrow(folder);
        EXPECT_EQ(Narrow(ListingText(helped)), Narrow(ListingText(here))) << Narrow(folder);
    }
    helper.End();
    if (UnderWine())
        RunHostScript("rm '" + host + "/tree/linked'");
}
