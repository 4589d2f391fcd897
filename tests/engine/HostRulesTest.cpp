// The engine's own rules for what a host puts behind a name, through its seams
// with prepared answers in the forms Windows gives them: names whose final
// path is elsewhere (a link the job does not follow), a source folder that
// lists two names equal but for case, and a run that stops early.
#include <gtest/gtest.h>

#include "EngineSupport.h"
#include "HostAnswers.h"
#include "engine/ExtDataCalls.h"
#include "engine/FinalPaths.h"
#include "engine/ReparseData.h"
#include "foundation/Handle.h"
#include "support/TempDir.h"

namespace {

// The engine gets only a pointer to the answers, so they must outlive the run. Engine and window
// are made anew for each call, and nothing but the files on disk carries over from one run to the
// next.
RunOutcome RunWith(HostAnswers &answers, const CopyInfo &job, const std::wstring &source,
                   const std::wstring &destination)
{
    TCopyEngine engine;
    NoticeWindow window;
    engine.SetExtDataCalls(&answers);
    return RunJob(engine, window, job, {source}, destination);
}

// The given flags are added to those of the default job, while the overwrite rule replaces the
// default. ERRMODE_NONSTOP lets a run go on past a refused entry, so the tests can check the
// refusal and the treatment of the other entries in one run.
CopyInfo Job(uint32_t mode, uint64_t flags = 0, uint32_t overWrite = OVW_SIZEDATE)
{
    CopyInfo job = DefaultJob(mode);
    job.flags |= flags;
    job.overWrite = overWrite;
    job.errMode = ERRMODE_NONSTOP;
    return job;
}

// A plain, case-sensitive search for a part, since the error text holds more than the one message
// looked for. An empty part would match any text.
bool Holds(const std::wstring &text, const std::wstring &part)
{
    return text.find(part) != std::wstring::npos;
}

} // namespace

TEST(FinalPaths, ComparedWithoutPrefixFormOrCase)
{
    // The first path is the one the system reports, the second the one the walk used. The rows
    // cover differences in prefix, in the UNC form and in case, which must not matter, and
    // differences in drive, folder or name, which must.
    struct Row {
        const wchar_t *finalPath, *walked;
        bool same;
    } rows[] = {
        {L"\\\\?\\C:\\dir\\file", L"\\\\?\\C:\\dir\\file", true},
        {L"\\\\?\\C:\\DIR\\File", L"\\\\?\\c:\\dir\\file", true},
        {L"\\\\?\\C:\\dir\\file", L"C:\\dir\\file", true},
        {L"\\\\?\\UNC\\server\\share\\f", L"\\\\server\\share\\f", true},
        {L"\\\\?\\UNC\\server\\share\\f", L"\\\\?\\UNC\\server\\share\\f", true},
        {L"\\\\?\\C:\\other\\file", L"\\\\?\\C:\\dir\\file", false},
        {L"\\\\?\\C:\\dir\\file2", L"\\\\?\\C:\\dir\\file", false},
        {L"\\\\?\\D:\\dir\\file", L"\\\\?\\C:\\dir\\file", false},
        // Wine's final path drops the dots and spaces a name ends in.
        {L"\\\\?\\Z:\\dir\\dot", L"\\\\?\\Z:\\dir\\dot.", true},
        {L"\\\\?\\Z:\\dir\\sp", L"\\\\?\\Z:\\dir\\sp .", true},
        {L"\\\\?\\Z:\\dir", L"\\\\?\\Z:\\dir\\.", false},
        {L"\\\\?\\Z:\\dir\\do", L"\\\\?\\Z:\\dir\\dot.", false},
    };
    for (const Row &row : rows)
        EXPECT_EQ(SameFinalPath(row.finalPath, row.walked), row.same)
            << testing::PrintToString(std::wstring(row.finalPath)) << " "
            << testing::PrintToString(std::wstring(row.walked));

    // The final path must be the named entry directly inside the parent. A parent that ends in a
    // separator, such as the root of a drive, needs no second one; "realx" only shares its
    // beginning with "real"; and "real\x\z" lies one level too deep.
    struct ParentRow {
        const wchar_t *finalPath, *parent, *name;
        bool inParent;
    } parentRows[] = {
        {L"\\\\?\\D:\\real\\x", L"\\\\?\\D:\\real", L"x", true},
        {L"\\\\?\\D:\\REAL\\X", L"\\\\?\\D:\\real", L"x", true},
        {L"\\\\?\\D:\\x", L"\\\\?\\D:\\", L"x", true},
        {L"\\\\?\\D:\\realx", L"\\\\?\\D:\\real", L"x", false},
        {L"\\\\?\\D:\\real\\y", L"\\\\?\\D:\\real", L"x", false},
        {L"\\\\?\\D:\\real\\x\\z", L"\\\\?\\D:\\real", L"x", false},
        {L"\\\\?\\D:\\real", L"\\\\?\\D:\\real", L"x", false},
    };
    for (const ParentRow &row : parentRows)
        EXPECT_EQ(FinalPathInParent(row.finalPath, row.parent, row.name), row.inParent)
            << testing::PrintToString(std::wstring(row.finalPath));
}

TEST(LinkRules, NamesThatLeadElsewhereAreNeitherCopiedNorRemoved)
{
    // A null fileText marks the row in which links are followed: there the run must report no
    // error at all.
    struct Row {
        const char *name;
        uint32_t mode;
        uint64_t flags;
        bool copiesLinks; // what the links lead to arrives at the destination
        bool removesOwn;  // own.txt leaves the source
        const wchar_t *fileText, *dirText;
    } rows[] = {
        {"delete", MODE_DELETE, 0, false, true, L"DeleteFile(link not followed) : ",
         L"RemoveDirectory(link not followed) : "},
        {"wipe", MODE_DELETE, FLAG_OVERWRITE_DEL, false, true, L"DeleteFile(link not followed) : ",
         L"RemoveDirectory(link not followed) : "},
        {"copy", MODE_COPY, 0, false, false, L"OpenFile(link not followed) : ",
         L"OpenDir(link not followed) : "},
        {"move", MODE_MOVE, 0, false, true, L"OpenFile(link not followed) : ",
         L"OpenDir(link not followed) : "},
        {"copy following links", MODE_COPY, FLAG_FOLLOW_REPARSE, true, false, nullptr, nullptr},
    };
    for (const Row &row : rows) {
        TempDir dir;
        ASSERT_TRUE(dir.WriteFile(L"src\\own.txt", "own"));
        ASSERT_TRUE(dir.WriteFile(L"src\\linked.txt", "target data"));
        ASSERT_TRUE(dir.WriteFile(L"src\\ldir\\inner.txt", "inner"));
        HostAnswers answers;
        // The mark is kept by file identity, not by path, so the entry has to exist already. From
        // then on each handle opened to it reports a final path elsewhere.
        ASSERT_TRUE(answers.MarkElsewhere(dir / L"src\\linked.txt"));
        ASSERT_TRUE(answers.MarkElsewhere(dir / L"src\\ldir"));
        bool deletes = row.mode == MODE_DELETE;
        // A delete job has no destination and gets an empty path for it.
        RunOutcome run =
            RunWith(answers, Job(row.mode, row.flags), dir / L"src", deletes ? L"" : dir / L"dst");
        ASSERT_TRUE(run.ended) << row.name;
        const RunCounters &total = run.last.total;

        // The targets must survive in every mode. A delete or a move that went through the link
        // would destroy data outside the source tree.
        EXPECT_EQ(dir.ReadFile(L"src\\linked.txt"), "target data") << row.name;
        EXPECT_EQ(dir.ReadFile(L"src\\ldir\\inner.txt"), "inner") << row.name;
        // An empty text stands for a file that is gone. This works because each file made above
        // has contents.
        EXPECT_EQ(dir.ReadFile(L"src\\own.txt").empty(), row.removesOwn) << row.name;
        if (!deletes) {
            EXPECT_EQ(dir.ReadFile(L"dst\\own.txt"), "own") << row.name;
            EXPECT_EQ(dir.ReadFile(L"dst\\linked.txt"), row.copiesLinks ? "target data" : "")
                << row.name;
            EXPECT_EQ(IsDirectory(dir / L"dst\\ldir"), row.copiesLinks) << row.name;
        }
        // Without expected messages there are no refusals to count, so the row ends here.
        if (!row.fileText) {
            EXPECT_EQ(run.errText, L"") << row.name;
            continue;
        }
        EXPECT_TRUE(Holds(run.errText, row.fileText + (dir / L"src\\linked.txt")))
            << row.name << ": " << testing::PrintToString(run.errText);
        EXPECT_TRUE(Holds(run.errText, row.dirText + (dir / L"src\\ldir")))
            << row.name << ": " << testing::PrintToString(run.errText);
        if (deletes) {
            // linked.txt is the one refused file and own.txt the one deleted.
            EXPECT_EQ(total.errDFiles, 1) << row.name;
            EXPECT_EQ(total.deleteFiles, 1) << row.name;
        } else {
            // linked.txt and ldir give one error each. inner.txt adds none, as its folder is never
            // entered, and own.txt is the only file written.
            EXPECT_EQ(total.errRFiles, 1) << row.name;
            EXPECT_EQ(total.errRDirs, 1) << row.name;
            EXPECT_EQ(total.writeFiles, 1) << row.name;
        }
    }
}

TEST(LinkRules, AListedNameThatCannotBeOpenedIsReportedNotCopiedEmpty)
{
    // A link to nothing: the folder lists the name, opening it finds nothing.
    TempDir dir;
    // The file is empty so that the listing shows size 0. An engine that trusted the listing and
    // skipped the open would create an empty dangling.txt at the destination.
    ASSERT_TRUE(dir.WriteFile(L"src\\empty.txt", ""));
    ASSERT_TRUE(dir.WriteFile(L"src\\kept.txt", "kept"));
    HostAnswers answers;
    // Only the listed name changes. No file called dangling.txt exists on disk, so opening it
    // fails as a link to nothing would.
    answers.ListAs(L"empty.txt", L"dangling.txt");
    RunOutcome run = RunWith(answers, Job(MODE_COPY), dir / L"src\\", dir / L"dst");
    ASSERT_TRUE(run.ended);
    EXPECT_TRUE(Holds(run.errText, L"OpenFile(")) << testing::PrintToString(run.errText);
    EXPECT_TRUE(Holds(run.errText, dir / L"src\\dangling.txt"))
        << testing::PrintToString(run.errText);
    EXPECT_EQ(run.last.total.errRFiles, 1);
    // A size of -1 tells a missing file from an empty one, which comparing contents with "" could
    // not do.
    EXPECT_EQ(FileSizeOf(dir / L"dst\\dangling.txt"), -1);
    EXPECT_EQ(dir.ReadFile(L"dst\\kept.txt"), "kept");
}

// Here the marked entries lie at the destination and the source is ordinary, so the refusals must
// come from the writing and deleting side.
TEST(LinkRules, DestinationNamesThatLeadElsewhereAreNotWrittenOrRemoved)
{
    struct Row {
        const char *name;
        uint32_t mode;
        uint32_t overWrite;
    } rows[] = {
        {"copy over everything, no listing", MODE_COPY, OVW_ALWAYS},
        {"copy what differs", MODE_COPY, OVW_SIZEDATE},
        {"sync", MODE_SYNC, OVW_SIZEDATE},
    };
    for (const Row &row : rows) {
        TempDir dir;
        // The texts differ in length, 3 bytes against 7, so f.txt also needs copying under the
        // rule that compares size and date.
        ASSERT_TRUE(dir.WriteFile(L"src\\f.txt", "new"));
        ASSERT_TRUE(dir.WriteFile(L"src\\ldir\\inner.txt", "new inner"));
        ASSERT_TRUE(dir.WriteFile(L"dst\\f.txt", "outside"));
        ASSERT_TRUE(dir.WriteFile(L"dst\\ldir\\kept.txt", "outside kept"));
        ASSERT_TRUE(dir.WriteFile(L"dst\\extra.txt", "outside extra"));
        ASSERT_TRUE(dir.WriteFile(L"dst\\extradir\\x.txt", "outside x"));
        HostAnswers answers;
        for (const wchar_t *name :
             {L"dst\\f.txt", L"dst\\ldir", L"dst\\extra.txt", L"dst\\extradir"})
            ASSERT_TRUE(answers.MarkElsewhere(dir / name));
        RunOutcome run =
            RunWith(answers, Job(row.mode, 0, row.overWrite), dir / L"src\\", dir / L"dst");
        ASSERT_TRUE(run.ended) << row.name;
        const RunCounters &total = run.last.total;

        EXPECT_EQ(dir.ReadFile(L"dst\\f.txt"), "outside") << row.name;
        EXPECT_EQ(dir.ReadFile(L"dst\\ldir\\kept.txt"), "outside kept") << row.name;
        // A refused folder must stop its whole subtree: writing inner.txt below it would land in
        // the folder the link leads to.
        EXPECT_EQ(dir.ReadFile(L"dst\\ldir\\inner.txt"), "") << row.name;
        EXPECT_EQ(dir.ReadFile(L"dst\\extra.txt"), "outside extra") << row.name;
        EXPECT_EQ(dir.ReadFile(L"dst\\extradir\\x.txt"), "outside x") << row.name;
        EXPECT_TRUE(Holds(run.errText, L"CreateFile(link not followed) : " + (dir / L"dst\\f.txt")))
            << row.name << ": " << testing::PrintToString(run.errText);
        EXPECT_TRUE(
            Holds(run.errText, L"CreateDirectory(link not followed) : " + (dir / L"dst\\ldir")))
            << row.name << ": " << testing::PrintToString(run.errText);
        // f.txt is the single file error. inner.txt is not counted as a second one, because the
        // error for ldir already covers it.
        EXPECT_EQ(total.errWFiles, 1) << row.name;
        EXPECT_EQ(total.errWDirs, 1) << row.name;
        EXPECT_EQ(total.writeFiles, 0) << row.name;
        // Only a sync removes what the source lacks, so only here do extra.txt and extradir
        // produce deletion errors. In the copy rows they are simply left alone.
        if (row.mode == MODE_SYNC) {
            EXPECT_EQ(total.errDFiles, 1) << row.name;
            EXPECT_EQ(total.errDDirs, 1) << row.name;
            EXPECT_EQ(total.deleteFiles + total.deleteDirs, 0) << row.name;
        }
    }
}

// If both names were copied, the second would overwrite the first at a destination that ignores
// case, and a move would then delete both sources. The second name must therefore be reported and
// its source left alone.
TEST(CaseRules, TheSecondOfTwoNamesEqualButForCaseIsReportedAndKept)
{
    struct Row {
        const char *name;
        uint32_t mode;
        uint64_t flags;
    } rows[] = {
        {"copy", MODE_COPY, 0},
        {"verified move", MODE_MOVE, 0},
    };
    for (const Row &row : rows) {
        TempDir dir;
        ASSERT_TRUE(dir.WriteFile(L"src\\A.txt", "upper"));
        ASSERT_TRUE(dir.WriteFile(L"src\\b.txt", "lower"));
        ASSERT_TRUE(dir.WriteFile(L"src\\D\\one.txt", "one"));
        ASSERT_TRUE(dir.WriteFile(L"src\\e\\two.txt", "two"));
        // The folder lists b.txt as a.txt and e as d.
        HostAnswers answers;
        // On disk the files keep their own names, which is why the checks below look for b.txt and
        // e in the source while the messages speak of a.txt and d.
        answers.ListAs(L"b.txt", L"a.txt");
        answers.ListAs(L"e", L"d");
        CopyInfo job = Job(row.mode, row.flags);
        if (row.mode == MODE_MOVE)
            job.verifyFlags |= VERIFY_ON;
        // The second pass meets a destination that is already up to date. The collisions must be
        // reported again, although there is nothing left to write.
        for (int pass = 0; pass < 2; pass++) {
            RunOutcome run = RunWith(answers, job, dir / L"src\\", dir / L"dst");
            ASSERT_TRUE(run.ended) << row.name << " " << pass;
            const RunCounters &total = run.last.total;
            EXPECT_TRUE(Holds(run.errText, L"a.txt collides with A.txt at the destination : " +
                                               (dir / L"src\\a.txt")))
                << row.name << ": " << testing::PrintToString(run.errText);
            EXPECT_TRUE(
                Holds(run.errText, L"d collides with D at the destination : " + (dir / L"src\\d")))
                << row.name << ": " << testing::PrintToString(run.errText);
            // One error for a.txt and one for d. two.txt is not counted, since the walk does not
            // enter the refused folder.
            EXPECT_EQ(total.errRFiles, 1) << row.name << " " << pass;
            EXPECT_EQ(total.errRDirs, 1) << row.name << " " << pass;
            EXPECT_EQ(dir.ReadFile(L"dst\\A.txt"), "upper") << row.name << " " << pass;
            EXPECT_EQ(dir.ReadFile(L"dst\\D\\one.txt"), "one") << row.name << " " << pass;
            // Neither the listed name nor the real one may bring the second file across. A.txt
            // keeping the text "upper" shows the former, the absence of b.txt the latter.
            EXPECT_EQ(dir.ReadFile(L"dst\\b.txt"), "") << row.name << " " << pass;
            EXPECT_FALSE(IsDirectory(dir / L"dst\\e")) << row.name << " " << pass;
            // What was not copied stays where it was.
            EXPECT_EQ(dir.ReadFile(L"src\\b.txt"), "lower") << row.name << " " << pass;
            EXPECT_EQ(dir.ReadFile(L"src\\e\\two.txt"), "two") << row.name << " " << pass;
            if (row.mode == MODE_MOVE)
                break; // the moved names are gone: a second run has nothing to collide
            // The first pass writes A.txt and D\one.txt, and the second finds both unchanged.
            EXPECT_EQ(total.writeFiles, pass ? 0 : 2) << row.name << " " << pass;
        }
    }
}

namespace {

// Takes the place of WriteFile and fails each call as a full volume does: nothing written, the
// error set and FALSE returned. The count pointer may be null, as it may be for the real function.
BOOL WINAPI DiskFullWrite(HANDLE, LPCVOID, DWORD, LPDWORD done, LPOVERLAPPED)
{
    if (done)
        *done = 0;
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

} // namespace

TEST(StopRules, ARunStoppedByAFullDiskSaysHowManyEntriesItDidNotReach)
{
    TempDir dir;
    // Four files of equal size, all with contents, so the first one to reach the disk already runs
    // into the failing write.
    for (const wchar_t *name : {L"src\\f1.bin", L"src\\f2.bin", L"src\\f3.bin", L"src\\f4.bin"})
        ASSERT_TRUE(dir.WriteFile(name, Pattern(1000, 3)));
    TCopyEngine engine;
    NoticeWindow window;
    EngineProbe(engine).SetWriteHook(DiskFullWrite);
    // The error mode stays that of the default job here, not the ERRMODE_NONSTOP that Job sets.
    CopyInfo job = DefaultJob(MODE_COPY);
    RunOutcome run = RunJob(engine, window, job, {dir / L"src\\"}, dir / L"dst");
    ASSERT_TRUE(run.ended);
    EXPECT_TRUE(Holds(run.errText, L"WriteFile(")) << testing::PrintToString(run.errText);
    // Of four files one fails in writing, which leaves 4 - 1 = 3 that were not reached.
    EXPECT_TRUE(Holds(run.errText, L" Stopped early: 3 entries not reached"))
        << testing::PrintToString(run.errText);
    // Entries that were not reached appear only in the message. They do not count as write errors.
    EXPECT_EQ(run.last.total.errWFiles, 1);
}

TEST(StopRules, AMissingSourceMakesNoDestinationFolder)
{
    TempDir dir;
    TCopyEngine engine;
    NoticeWindow window;
    // The destination lies two levels deep and neither level exists, so a folder created too early
    // would show up as "dst".
    RunOutcome run =
        RunJob(engine, window, Job(MODE_COPY), {dir / L"missing"}, dir / L"dst\\deeper");
    ASSERT_TRUE(run.ended);
    // A source that does not exist counts as one directory that could not be read.
    EXPECT_EQ(run.last.total.errRDirs, 1);
    // Checking the upper level is enough: without "dst" there can be no "deeper" either.
    EXPECT_FALSE(IsDirectory(dir / L"dst"));
}
