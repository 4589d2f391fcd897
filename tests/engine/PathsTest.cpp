// Source and destination paths through SetupJob: the trailing-separator rule, long,
// network and relative forms, the refusals with their texts, the weights of
// run-time failures, filter re-basing per source and the volume probe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineSupport.h"
#include "PathsSupport.h"
#include "engine/EngineStrings.h"
#include "engine/ReparseData.h"
#include "support/TempDir.h"

namespace {

// "{T}" stands for the test folder, "{R}" for its volume root ("C:\").
std::wstring Expand(const wchar_t *text, const std::wstring &folder)
{
    // A null text counts as an empty one, since std::wstring cannot be built from a null pointer.
    std::wstring out(text ? text : L"");
    // Three characters make a root just for a plain drive path: "C:\work\t1" gives "C:\". A test
    // folder with a long-path prefix or on a share would break "{R}".
    std::wstring root = folder.substr(0, 3);
    // Each pass replaces the first marker left and searches again from the start, which ends
    // because the folder itself holds no marker. With the folder "C:\t1", "{T}\out" becomes
    // "C:\t1\out".
    for (size_t at; (at = out.find(L"{T}")) != std::wstring::npos;)
        out.replace(at, 3, folder);
    // The root brings its own separator, so "{R}*" becomes "C:\*", while "{T}" needs one written
    // after it.
    for (size_t at; (at = out.find(L"{R}")) != std::wstring::npos;)
        out.replace(at, 3, root);
    return out;
}

// Restores the process's current folder when the test leaves.
class CurrentFolder {
public:
    // The old folder is saved before the change, since afterwards the process no longer knows it.
    explicit CurrentFolder(const std::wstring &folder)
    {
        GetCurrentDirectoryW(MAX_PATH, saved);
        SetCurrentDirectoryW(folder.c_str());
    }
    // The current folder belongs to the whole process, so it must go back even when an ASSERT
    // leaves the test early; a destructor covers that way out too.
    ~CurrentFolder() { SetCurrentDirectoryW(saved); }

private:
    wchar_t saved[MAX_PATH] = {};
};

// A chain of folders whose full path is longer than 260 characters; returns
// that path without prefix.
std::wstring MakeLongTree(const std::wstring &folder, std::vector<std::wstring> *made)
{
    std::wstring path = folder;
    // Each level adds 25 characters while its number has one digit, so a folder of 50 characters
    // reaches 300 after ten levels. The number comes from the count of folders made so far, which
    // keeps the names distinct.
    while (path.size() < 300) {
        path += L"\\level_with_a_long_name_" + std::to_wstring(made->size());
        // Without the prefix CreateDirectoryW is held to the MAX_PATH limit, and the deeper levels
        // could not be made. The prefixed form is also the one stored, because removal meets the
        // same limit.
        std::wstring prefixed = L"\\\\?\\" + path;
        CreateDirectoryW(prefixed.c_str(), nullptr);
        made->push_back(prefixed);
    }
    return path;
}

// Goes from the deepest folder up, because RemoveDirectoryW takes empty folders only and each
// folder in the list holds the next one.
void RemoveLongTree(const std::vector<std::wstring> &made)
{
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        RemoveDirectoryW(it->c_str());
}

// A junction at `link` to `target`; false where the file system cannot make one.
bool MakeJunction(const std::wstring &link, const std::wstring &target)
{
    // A mount point can be set on an empty directory only, so a new one is made here; a name that
    // exists already ends in false.
    if (!CreateDirectoryW(link.c_str(), nullptr))
        return false;
    // Opening a directory takes FILE_FLAG_BACKUP_SEMANTICS, and FILE_FLAG_OPEN_REPARSE_POINT
    // addresses the link itself instead of what it leads to.
    HANDLE handle = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BYTE buffer[MAX_REPARSE_SIZE];
    std::wstring substitute = L"\\??\\" + target;
    uint32_t size = BuildMountPoint(buffer, sizeof(buffer), substitute.c_str(), target.c_str());
    DWORD done = 0;
    // A size of 0 from BuildMountPoint stops here, before anything is sent to the file system.
    bool made = size && DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer, size, nullptr, 0,
                                        &done, nullptr);
    CloseHandle(handle);
    // The result is checked on the disk as well. INVALID_FILE_ATTRIBUTES has every bit set and
    // would pass the reparse-point test below, so it is ruled out first.
    DWORD attributes = GetFileAttributesW(link.c_str());
    return made && attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The folder "a" holds both a file and a child folder, which the rows about copying or moving
// something into itself need. The names "new", "missing" and "ab" are used by rows as things that
// do not exist, so adding them here would change what those rows test.
void MakeFixture(const TempDir &dir)
{
    dir.WriteFile(L"data\\f.txt", "f");
    dir.WriteFile(L"data\\sub\\g.txt", "g");
    dir.WriteFile(L"a\\f.txt", "a");
    dir.MakeDir(L"a\\b");
    dir.MakeDir(L"out");
    dir.WriteFile(L"file.txt", "x");
}

} // namespace

// Registers one job per row and compares the prepared paths with the table. The rows differ in the
// three things that decide the outcome: a separator after the destination, the number of sources,
// and whether the source is a directory, a file, a pattern or a drive root.
TEST(PathArguments, ItemOrContentsFollowsTheSeparatorRule)
{
    struct Row {
        const char *name;
        std::vector<const wchar_t *> sources;
        const wchar_t *destination;
        // With 1 the directory goes over under its own name, "data" to "out\data"; with 0 its
        // contents do, "data\*" to "out\*". Files and patterns expect 0 as well.
        int copyDirItself;
        // 1 when the destination ends with a separator or there is more than one source. It does
        // not imply copyDirItself: a file, a pattern and a drive root leave that at 0 even in a
        // container.
        int container;
        const wchar_t *srcPath;
        // The destination folder followed by the item's name, or by "*" when contents are copied.
        const wchar_t *targetPath;
        // This is the folder that holds what is copied: the parent when the directory goes as an
        // item, the directory itself when its contents go.
        const wchar_t *srcBase; // srcPath up to srcBaseLen
        // Here a directory is its own base in both forms, and a file's base is its folder. For
        // "data" as an item srcBase is thus "{T}\" with the prefix, but the filter base is
        // "{T}\data\" without it.
        const wchar_t *filterBase;
        // OVW_SIZEDATE is expected where the destination folder exists. The rows with OVW_ALWAYS
        // name destinations that are not there, so there is nothing to compare with.
        uint32_t overWrite;
    } rows[] = {
        {"directory into a destination without separator gives its contents",
         {L"{T}\\data"},
         L"{T}\\out",
         0,
         0,
         L"\\\\?\\{T}\\data\\*",
         L"\\\\?\\{T}\\out\\*",
         L"\\\\?\\{T}\\data\\",
         L"{T}\\data\\",
         OVW_SIZEDATE},
        {"destination with separator takes the directory itself",
         {L"{T}\\data"},
         L"{T}\\out\\",
         1,
         1,
         L"\\\\?\\{T}\\data",
         L"\\\\?\\{T}\\out\\data",
         L"\\\\?\\{T}\\",
         L"{T}\\data\\",
         OVW_SIZEDATE},
        {"two sources make the destination a container",
         {L"{T}\\data", L"{T}\\a"},
         L"{T}\\out",
         1,
         1,
         L"\\\\?\\{T}\\data",
         L"\\\\?\\{T}\\out\\data",
         L"\\\\?\\{T}\\",
         L"{T}\\data\\",
         OVW_SIZEDATE},
        {"a separator after the source changes nothing",
         {L"{T}\\data\\"},
         L"{T}\\out",
         0,
         0,
         L"\\\\?\\{T}\\data\\*",
         L"\\\\?\\{T}\\out\\*",
         L"\\\\?\\{T}\\data\\",
         L"{T}\\data\\",
         OVW_SIZEDATE},
        {"a file goes into the destination",
         {L"{T}\\data\\f.txt"},
         L"{T}\\out",
         0,
         0,
         L"\\\\?\\{T}\\data\\f.txt",
         L"\\\\?\\{T}\\out\\f.txt",
         L"\\\\?\\{T}\\data\\",
         L"{T}\\data\\",
         OVW_SIZEDATE},
        {"a wildcard matching nothing stays the pattern",
         {L"{T}\\data\\*.none"},
         L"{T}\\out\\",
         0,
         1,
         L"\\\\?\\{T}\\data\\*.none",
         L"\\\\?\\{T}\\out\\*.none",
         L"\\\\?\\{T}\\data\\",
         L"{T}\\data\\",
         OVW_SIZEDATE},
        // On another volume, since a drive root holds every folder of its own.
        {"a drive root gives its contents even into a container",
         {L"{R}"},
         L"Z:\\tx_absent\\out\\",
         0,
         1,
         L"\\\\?\\{R}*",
         L"\\\\?\\Z:\\tx_absent\\out\\*",
         L"\\\\?\\{R}",
         L"{R}",
         OVW_ALWAYS},
        {"long-path prefixes as given",
         {L"\\\\?\\{T}\\data"},
         L"\\\\?\\{T}\\out\\",
         1,
         1,
         L"\\\\?\\{T}\\data",
         L"\\\\?\\{T}\\out\\data",
         L"\\\\?\\{T}\\",
         L"{T}\\data\\",
         OVW_SIZEDATE},
        {"relative names resolve against the current folder",
         {L"data"},
         L"out",
         0,
         0,
         L"\\\\?\\{T}\\data\\*",
         L"\\\\?\\{T}\\out\\*",
         L"\\\\?\\{T}\\data\\",
         L"{T}\\data\\",
         OVW_SIZEDATE},
        {"forward slashes are separators",
         {L"{T}/data/f.txt"},
         L"{T}/out/",
         0,
         1,
         L"\\\\?\\{T}\\data\\f.txt",
         L"\\\\?\\{T}\\out\\f.txt",
         L"\\\\?\\{T}\\data\\",
         L"{T}\\data\\",
         OVW_SIZEDATE},
        {"a destination that does not exist yet is written without comparing",
         {L"{T}\\data"},
         L"{T}\\new",
         0,
         0,
         L"\\\\?\\{T}\\data\\*",
         L"\\\\?\\{T}\\new\\*",
         L"\\\\?\\{T}\\data\\",
         L"{T}\\data\\",
         OVW_ALWAYS},
        {"network source",
         {L"\\\\srv\\share\\docs\\report.txt"},
         L"{T}\\out",
         0,
         0,
         L"\\\\?\\UNC\\srv\\share\\docs\\report.txt",
         L"\\\\?\\{T}\\out\\report.txt",
         L"\\\\?\\UNC\\srv\\share\\docs\\",
         L"\\\\srv\\share\\docs\\",
         OVW_SIZEDATE},
        {"network destination",
         {L"{T}\\data"},
         L"\\\\srv\\share\\out\\",
         1,
         1,
         L"\\\\?\\{T}\\data",
         L"\\\\?\\UNC\\srv\\share\\out\\data",
         L"\\\\?\\{T}\\",
         L"{T}\\data\\",
         OVW_ALWAYS},
    };
    TempDir dir;
    MakeFixture(dir);
    // The row with relative names resolves "data" and "out" through this. Declared after dir, it
    // is destroyed first, so the process has left the test folder before dir goes; Windows does
    // not remove a folder that is still some process's current one.
    CurrentFolder current(dir.Path());
    for (const Row &row : rows) {
        // A new engine for each row, so that no path or filter base of the row before can satisfy
        // the checks.
        Registration reg;
        JobSpec spec;
        for (const wchar_t *source : row.sources)
            spec.sources.push_back(Expand(source, dir.Path()));
        spec.destination = Expand(row.destination, dir.Path());
        // After a refusal the paths below would mean nothing, so the test stops here and prints
        // the engine's own text as the reason.
        ASSERT_TRUE(reg.Setup(spec))
            << row.name << ": " << testing::PrintToString(reg.probe.ErrText());
        const PathsProbe &paths = reg.paths;
        EXPECT_EQ(paths.CopyDirItself(), row.copyDirItself) << row.name;
        EXPECT_EQ(paths.DstIsContainer(), row.container) << row.name;
        EXPECT_EQ(paths.SrcPath(), Expand(row.srcPath, dir.Path())) << row.name;
        EXPECT_EQ(paths.TargetPath(), Expand(row.targetPath, dir.Path())) << row.name;
        EXPECT_EQ(paths.SrcPath().substr(0, paths.SrcBaseLen()), Expand(row.srcBase, dir.Path()))
            << row.name;
        EXPECT_EQ(reg.paths.Filters().Base(), Expand(row.filterBase, dir.Path())) << row.name;
        EXPECT_EQ(paths.OverWrite(), row.overWrite) << row.name;
        // Whatever form the destination was given in, the prepared one ends with a separator, and
        // dstBaseLen covers all of it. A name can therefore be written straight at that offset.
        std::wstring dst = paths.DstPath();
        EXPECT_EQ(dst.back(), L'\\') << row.name;
        EXPECT_EQ(paths.DstBaseLen(), int(dst.size())) << row.name;
        // No row copies something onto itself, so the renaming of duplicates must stay off.
        EXPECT_EQ(paths.SameDirRename(), 0) << row.name;
    }
}

TEST(PathArguments, LongPathsKeepEveryCharacter)
{
    TempDir dir;
    MakeFixture(dir);
    std::vector<std::wstring> made;
    std::wstring longDir = MakeLongTree(dir.Path(), &made);
    // Makes sure that the tree really passes the limit of 260; with a shorter path the checks
    // below would hold without testing long paths.
    ASSERT_GT(longDir.size(), size_t(MAX_PATH));
    // The name of the deepest folder without its separator, which is what the target must end with
    // when the folder is copied as an item.
    std::wstring lastName = longDir.substr(longDir.rfind(L'\\') + 1);
    {
        Registration reg;
        JobSpec spec;
        spec.sources = {longDir};
        // The separator after "out" makes the long folder an item, so SrcPath is expected without
        // "\*" at its end.
        spec.destination = dir / L"out\\";
        // EXPECT lets the test run on after a failure; an ASSERT would return at once and skip
        // RemoveLongTree at the end.
        EXPECT_TRUE(reg.Setup(spec)) << testing::PrintToString(reg.probe.ErrText());
        EXPECT_EQ(reg.paths.SrcPath(), L"\\\\?\\" + longDir);
        EXPECT_EQ(reg.paths.TargetPath(), L"\\\\?\\" + dir.Path() + L"\\out\\" + lastName);
        EXPECT_EQ(reg.paths.CopyDirItself(), 1);
    }
    {
        // A long destination: its contents form keeps every character.
        Registration reg;
        JobSpec spec;
        spec.sources = {dir / L"data"};
        // This folder exists and has no separator after it, so "data" gives its contents and the
        // target ends in "\*" after the full long name.
        spec.destination = longDir;
        EXPECT_TRUE(reg.Setup(spec)) << testing::PrintToString(reg.probe.ErrText());
        EXPECT_EQ(reg.paths.TargetPath(), L"\\\\?\\" + longDir + L"\\*");
    }
    RemoveLongTree(made);
}

TEST(PathArguments, JunctionSourceIsTheItemItself)
{
    // A junction is the item itself, even into a destination without
    // separator, unless links are followed.
    TempDir dir;
    MakeFixture(dir);
    // The link is made before any row runs, since both rows use it, and a file system without
    // junctions skips the test instead of failing it.
    if (!MakeJunction(dir / L"link", dir / L"data")) {
        GTEST_SKIP() << "this file system makes no junctions";
    }
    struct Row {
        const char *name;
        uint64_t flags;
        int copyDirItself;
        const wchar_t *targetName;
    } rows[] = {
        {"link not followed is the item", 0, 1, L"link"},
        {"followed link gives the contents", FLAG_FOLLOW_REPARSE, 0, L"*"},
    };
    for (const Row &row : rows) {
        Registration reg;
        JobSpec spec;
        spec.flags = row.flags;
        // Source and destination are the same in both rows, so the flag alone decides between
        // "out\link" and "out\*".
        spec.sources = {dir / L"link"};
        spec.destination = dir / L"out";
        EXPECT_TRUE(reg.Setup(spec)) << row.name;
        EXPECT_EQ(reg.paths.CopyDirItself(), row.copyDirItself) << row.name;
        EXPECT_EQ(reg.paths.TargetPath(), L"\\\\?\\" + dir.Path() + L"\\out\\" + row.targetName)
            << row.name;
    }
    // RemoveDirectoryW on a junction removes the link and leaves the files in "data" alone. It
    // runs while dir still exists, so the link is gone before the folder around it.
    RemoveDirectoryW((dir / L"link").c_str());
}

// Checks accepted and refused jobs in one table. The pairs that matter most lie close together:
// "{T}\a" into "{T}\a\b" is a child and refused, while "{T}\ab" merely begins with the same
// letters and is accepted, so the comparison has to end at a separator. "{T}\a" and "{T}\A" count
// as the same folder, since case makes no difference.
TEST(PathArguments, RefusalsNameTheirReason)
{
    // These texts are taken from the engine's string table, so the rows follow its wording; the
    // remaining ones are written out and have to match the engine's text.
    const std::wstring missingBackslash = EngineString(STR_MISSING_BACKSLASH);
    const std::wstring identical = EngineString(STR_SAME_SOURCE_AND_DEST);
    const std::wstring intoChild = EngineString(STR_MOVE_INTO_CHILD);
    const std::wstring copyIntoChild = L"Can not copy parent directory to child directory";
    // Windows paths end at 32,767 characters even with the long-path prefix, so 33,000 cannot be
    // resolved on any volume.
    std::wstring tooLong = L"{T}\\" + std::wstring(33000, L'x');
    struct Row {
        const char *name;
        uint32_t mode;
        uint64_t flags;
        std::vector<std::wstring> sources;
        const wchar_t *destination;
        std::wstring text; // empty: accepted
        // 1 when the source and destination are the same place and a copy with FLAG_SAMEDIR_RENAME
        // makes duplicates. The target then ends in "*" even for a single file, while sync and
        // move refuse the job in spite of the flag.
        int sameDirRename;
        const wchar_t *targetPath; // when accepted, or null
    } rows[] = {
        {"drive-relative source",
         MODE_COPY,
         0,
         {L"C:data"},
         L"{T}\\out",
         missingBackslash,
         0,
         nullptr},
        {"drive letter and forward slash",
         MODE_COPY,
         0,
         {L"C:/data"},
         L"{T}\\out",
         missingBackslash,
         0,
         nullptr},
        {"drive-relative destination",
         MODE_COPY,
         0,
         {L"{T}\\data"},
         L"C:out",
         missingBackslash,
         0,
         nullptr},
        {"drive-relative delete target",
         MODE_DELETE,
         0,
         {L"C:"},
         L"",
         missingBackslash,
         0,
         nullptr},
        {"destination is a file",
         MODE_COPY,
         0,
         {L"{T}\\data"},
         L"{T}\\file.txt",
         L"Not a directory",
         0,
         nullptr},
        {"full path too long",
         MODE_COPY,
         0,
         {tooLong},
         L"{T}\\out",
         L"GetFullPathName",
         0,
         nullptr},
        {"a separator after a name that is no directory",
         MODE_COPY,
         0,
         {L"{T}\\missing\\"},
         L"{T}\\out",
         L"GetFullPathName2",
         0,
         nullptr},
        {"delete target with a separator that is no directory",
         MODE_DELETE,
         0,
         {L"{T}\\missing\\"},
         L"",
         L"GetFullPathName3",
         0,
         nullptr},
        {"file into its own directory",
         MODE_COPY,
         0,
         {L"{T}\\a\\f.txt"},
         L"{T}\\a\\",
         identical,
         0,
         nullptr},
        {"file into its own directory makes a duplicate",
         MODE_COPY,
         FLAG_SAMEDIR_RENAME,
         {L"{T}\\a\\f.txt"},
         L"{T}\\a\\",
         L"",
         1,
         L"\\\\?\\{T}\\a\\*"},
        {"directory contents onto themselves make duplicates",
         MODE_COPY,
         FLAG_SAMEDIR_RENAME,
         {L"{T}\\a"},
         L"{T}\\A",
         L"",
         1,
         L"\\\\?\\{T}\\A\\*"},
        {"sync never renames",
         MODE_SYNC,
         FLAG_SAMEDIR_RENAME,
         {L"{T}\\a"},
         L"{T}\\a",
         identical,
         0,
         nullptr},
        {"move never renames",
         MODE_MOVE,
         FLAG_SAMEDIR_RENAME,
         {L"{T}\\a\\f.txt"},
         L"{T}\\a",
         identical,
         0,
         nullptr},
        {"move into its own child", MODE_MOVE, 0, {L"{T}\\a"}, L"{T}\\a\\b", intoChild, 0, nullptr},
        {"move as item into its own child",
         MODE_MOVE,
         0,
         {L"{T}\\a"},
         L"{T}\\a\\b\\",
         intoChild,
         0,
         nullptr},
        {"move of a drive root into a folder on it",
         MODE_MOVE,
         0,
         {L"{R}"},
         L"{T}\\out",
         intoChild,
         0,
         nullptr},
        {"move beside a name that only begins alike",
         MODE_MOVE,
         0,
         {L"{T}\\a"},
         L"{T}\\ab",
         L"",
         0,
         L"\\\\?\\{T}\\ab\\*"},
        {"move as item beside a name that only begins alike",
         MODE_MOVE,
         0,
         {L"{T}\\a"},
         L"{T}\\ab\\",
         L"",
         0,
         L"\\\\?\\{T}\\ab\\a"},
        {"move of a file into a subfolder is no tree move",
         MODE_MOVE,
         0,
         {L"{T}\\a\\f.txt"},
         L"{T}\\a\\b",
         L"",
         0,
         L"\\\\?\\{T}\\a\\b\\f.txt"},
        {"copy into its own child",
         MODE_COPY,
         0,
         {L"{T}\\a"},
         L"{T}\\a\\b",
         copyIntoChild,
         0,
         nullptr},
        {"sync into its own child",
         MODE_SYNC,
         0,
         {L"{T}\\a"},
         L"{T}\\a\\b",
         copyIntoChild,
         0,
         nullptr},
        {"move of contents named with a wildcard into a child",
         MODE_MOVE,
         0,
         {L"{T}\\a\\*"},
         L"{T}\\a\\b",
         intoChild,
         0,
         nullptr},
    };
    TempDir dir;
    MakeFixture(dir);
    for (const Row &row : rows) {
        Registration reg;
        JobSpec spec;
        spec.mode = row.mode;
        spec.flags = row.flags;
        for (const std::wstring &source : row.sources)
            spec.sources.push_back(Expand(source.c_str(), dir.Path()));
        spec.destination = Expand(row.destination, dir.Path());
        // Both outcomes are valid here, so the result is kept and judged against the row below.
        bool accepted = reg.Setup(spec);
        std::wstring text = reg.probe.ErrText();
        if (row.text.empty()) {
            EXPECT_TRUE(accepted) << row.name << ": " << testing::PrintToString(text);
            EXPECT_EQ(reg.paths.SameDirRename(), row.sameDirRename) << row.name;
            // Copy jobs reach the engine by address, and the flag is written back to reg.job. Sync
            // and move work on a copy of the job inside PreparePaths, so reg.job would not show
            // it.
            if (row.mode == MODE_COPY) {
                EXPECT_EQ(reg.job.sameDirRename, row.sameDirRename) << row.name;
            }
            EXPECT_EQ(reg.paths.TargetPath(), Expand(row.targetPath, dir.Path())) << row.name;
            continue;
        }
        EXPECT_FALSE(accepted) << row.name;
        // A result of 0 means that the message begins with the expected text; what the engine adds
        // after it is left open.
        EXPECT_EQ(text.find(row.text), size_t(0))
            << row.name << ": " << testing::PrintToString(text);
        // Every refusal at registration ends the run: the question offers no way on.
        EXPECT_TRUE(reg.probe.IsAborting()) << row.name;
        // An ASSERT, because the next line reads element 0 and must not do so on an empty list.
        // The exact count also shows that one refusal asks one question.
        ASSERT_EQ(reg.window.questionCanContinue.size(), 1u) << row.name;
        EXPECT_EQ(reg.window.questionCanContinue[0], 0u) << row.name;
    }
}

TEST(PathArguments, RunTimeSourceFailuresSkipTheEntry)
{
    // The reader prepares each source as it reaches it; a source that cannot
    // be prepared then is asked about or skipped, and the run goes on.
    struct Row {
        const char *name;
        const wchar_t *source;
        const wchar_t *text;
    } rows[] = {
        {"drive-relative", L"C:data", L"'\\' is missing after ':'"},
        {"no last component", L"{T}\\missing\\", L"GetFullPathName2"},
    };
    TempDir dir;
    MakeFixture(dir);
    for (const Row &row : rows) {
        Registration reg;
        JobSpec spec;
        // The good source comes first, so registration succeeds although the second one cannot be
        // prepared; the failure shows only when index 1 is asked for.
        spec.sources = {dir / L"data", Expand(row.source, dir.Path())};
        spec.destination = dir / L"out";
        ASSERT_TRUE(reg.Setup(spec)) << row.name;
        EXPECT_FALSE(reg.paths.PrepareSourceAtRunTime(1)) << row.name;
        // The same two mistakes end the run when they are met at registration, as
        // RefusalsNameTheirReason checks. Here the question has to offer a way on instead.
        EXPECT_FALSE(reg.probe.IsAborting()) << row.name;
        ASSERT_EQ(reg.window.questionCanContinue.size(), 1u) << row.name;
        EXPECT_EQ(reg.window.questionCanContinue[0], 1u) << row.name;
        std::wstring text = reg.window.questionTexts[0];
        EXPECT_EQ(text.find(row.text), size_t(0))
            << row.name << ": " << testing::PrintToString(text);
        // Preparing the good source again shows that the failed one left the engine able to
        // continue.
        EXPECT_TRUE(reg.paths.PrepareSourceAtRunTime(0)) << row.name;
    }
}

// Follows the filter base while the sources are prepared one after another. Relative patterns such
// as "*.tmp" mean the same under any source, so the base stays at the first one; an absolute
// pattern has to be compiled again against each source, and the base moves along.
TEST(PathArguments, FiltersAreRebasedPerSource)
{
    struct Row {
        const char *name;
        uint32_t mode;
        std::vector<const wchar_t *> sources;
        const wchar_t *destination;
        std::vector<const wchar_t *> includes;
        std::vector<const wchar_t *> excludes;
        bool accepted;
        // Entry i is the base expected after source i. With the exclude "{T}\a\b\" and the sources
        // "data" and "a" it goes from "{T}\data\" to "{T}\a\"; with "*.tmp" both entries are
        // "{T}\data\". Refused rows leave the list empty.
        std::vector<const wchar_t *> bases; // after preparing each source in turn
    } rows[] = {
        {"relative patterns are compiled once for all sources",
         MODE_COPY,
         {L"{T}\\data", L"{T}\\a"},
         L"{T}\\out",
         {},
         {L"*.tmp"},
         true,
         {L"{T}\\data\\", L"{T}\\data\\"}},
        {"an absolute pattern follows every source",
         MODE_COPY,
         {L"{T}\\data", L"{T}\\a"},
         L"{T}\\out",
         {},
         {L"{T}\\a\\b\\"},
         true,
         {L"{T}\\data\\", L"{T}\\a\\"}},
        {"a file source is based on its folder",
         MODE_COPY,
         {L"{T}\\a\\f.txt", L"{T}\\data"},
         L"{T}\\out",
         {},
         {L"{T}\\data\\sub\\"},
         true,
         {L"{T}\\a\\", L"{T}\\data\\"}},
        {"an absolute include outside a later source refuses the run",
         MODE_COPY,
         {L"{T}\\data", L"{T}\\a"},
         L"{T}\\out",
         {L"{T}\\data\\sub\\"},
         {},
         false,
         {}},
        {"a deleted directory is its own base",
         MODE_DELETE,
         {L"{T}\\a\\b", L"{T}\\data"},
         L"",
         {},
         {L"{T}\\a\\b\\keep\\"},
         true,
         {L"{T}\\a\\b\\", L"{T}\\data\\"}},
        {"a bad pattern refuses the run",
         MODE_COPY,
         {L"{T}\\data"},
         L"{T}\\out",
         {L"[a-]"},
         {},
         false,
         {}},
    };
    TempDir dir;
    MakeFixture(dir);
    for (const Row &row : rows) {
        Registration reg;
        JobSpec spec;
        spec.mode = row.mode;
        for (const wchar_t *source : row.sources)
            spec.sources.push_back(Expand(source, dir.Path()));
        spec.destination = Expand(row.destination, dir.Path());
        for (const wchar_t *pattern : row.includes)
            spec.includes.push_back(Expand(pattern, dir.Path()));
        for (const wchar_t *pattern : row.excludes)
            spec.excludes.push_back(Expand(pattern, dir.Path()));
        bool accepted = reg.Setup(spec);
        EXPECT_EQ(accepted, row.accepted) << row.name;
        if (!accepted) {
            // Both kinds of refusal give this one message: a malformed pattern, and an absolute
            // include that lies outside one of the sources. The second is found at registration,
            // although it concerns a later source.
            EXPECT_EQ(reg.probe.ErrText().find(L"Bad or Too long windcard string"), size_t(0))
                << row.name << ": " << testing::PrintToString(reg.probe.ErrText());
            continue;
        }
        // The order counts, because the base after a source can be the one left by the source
        // before it. Index 0 is prepared a second time here and must give the same base again.
        for (size_t i = 0; i < row.bases.size(); i++) {
            // Delete jobs have targets and no sources, so they go through a preparation of their
            // own.
            bool prepared = row.mode == MODE_DELETE ? reg.paths.PrepareDeleteTargetAtRunTime(int(i))
                                                    : reg.paths.PrepareSourceAtRunTime(int(i));
            EXPECT_TRUE(prepared) << row.name << " source " << i;
            EXPECT_EQ(reg.paths.Filters().Base(), Expand(row.bases[i], dir.Path()))
                << row.name << " source " << i;
        }
    }
}

TEST(PathArguments, AbsoluteExcludeKeepsPartOfADeletedTree)
{
    TempDir dir;
    MakeFixture(dir);
    Registration reg;
    JobSpec spec;
    spec.mode = MODE_DELETE;
    spec.sources = {dir / L"a"};
    // The separator at the end makes this a pattern for a directory. It is absolute and lies below
    // the deleted folder, so relative to the base "a\" it comes down to "keep\".
    spec.excludes = {dir / L"a\\keep\\"};
    ASSERT_TRUE(reg.Setup(spec));
    // Deletion takes the named directory itself and not just its contents.
    EXPECT_EQ(reg.paths.CopyDirItself(), 1);
    // The delete scanner enters the deleted directory itself first.
    wchar_t *path = reg.paths.DstPathBuffer();
    // The separator is added in the engine's own buffer. With a length of 20 it goes to index 20
    // and the terminator to 21, and length becomes 21, so it counts the separator but not the
    // terminator.
    int length = int(wcslen(path));
    path[length++] = L'\\';
    path[length] = 0;
    FilterSet &filters = reg.paths.Filters();
    // The depth of the folder is pushed before its entries are matched, in the order a scan meets
    // them.
    filters.PushDepth(path, length);
    struct Row {
        const wchar_t *name;
        // FILTER_OUT means that the entry is kept from deletion. "KEEP" shows that case does not
        // matter, and "other" that an exclude alone leaves everything else in.
        int expected;
    } rows[] = {{L"keep", FILTER_OUT}, {L"KEEP", FILTER_OUT}, {L"other", FILTER_IN}};
    for (const Row &row : rows) {
        // The entries are passed as directories, because the pattern with its separator at the end
        // is meant for directories.
        EXPECT_EQ(
            filters.MatchFilters(path, length, FILE_ATTRIBUTE_DIRECTORY, row.name, 0, 0, FILTER_IN),
            row.expected)
            << testing::PrintToString(std::wstring(row.name));
    }
}

// A path is a root only if it equals the whole root, with its last separator and without regard to
// case. "\\srv\share" without that separator is therefore no root, and neither is a folder below
// it.
TEST(PathArguments, VolumeRootTest)
{
    struct Row {
        const wchar_t *path;
        // 4 covers "\\?\" and 7 covers "\\?\UNC". In the second case the rest of the path starts
        // with one backslash, "\srv\share\", while the root starts with two, and the comparison
        // has to allow for that.
        int prefixLen;
        const wchar_t *root;
        bool isRoot;
    } rows[] = {
        {L"\\\\?\\C:\\", 4, L"C:\\", true},
        {L"\\\\?\\c:\\", 4, L"C:\\", true},
        {L"\\\\?\\C:\\a", 4, L"C:\\", false},
        {L"\\\\?\\UNC\\srv\\share\\", 7, L"\\\\srv\\share\\", true},
        {L"\\\\?\\UNC\\SRV\\Share\\", 7, L"\\\\srv\\share\\", true},
        {L"\\\\?\\UNC\\srv\\share", 7, L"\\\\srv\\share\\", false},
        {L"\\\\?\\UNC\\srv\\share\\d", 7, L"\\\\srv\\share\\", false},
    };
    // One engine serves all rows and no job is registered, since path, prefix length and root are
    // all passed in.
    TCopyEngine engine;
    PathsProbe paths(engine);
    for (const Row &row : rows) {
        EXPECT_EQ(paths.IsVolumeRoot(row.path, row.prefixLen, row.root), row.isRoot)
            << testing::PrintToString(std::wstring(row.path));
    }
}
