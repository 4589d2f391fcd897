// Delete runs through the engine: whole trees with every kind of entry, files
// that cannot be deleted, the filter rules for what stays, wiping before the
// delete (one pass and three), and listing runs that only say what would go.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>

#include "EngineSupport.h"
#include "engine/ReparseData.h"
#include "support/TempDir.h"

namespace {

// Creates the path level by level from the drive down and judges success by the last level alone.
// A failure on the way is ignored, since a parent that exists already fails in the same way, and a
// parent that is really missing makes the last call fail too.
bool MakeDirs(const std::wstring &path)
{
    // Index 3 is the first character after a drive root such as "C:\", so the path has to be
    // absolute with a drive letter. For "C:\a\b" the loop makes "C:\a" and leaves "C:\a\b" to the
    // last call.
    size_t at = path.find(L'\\', 3);
    while (at != std::wstring::npos) {
        CreateDirectoryW(Long(path.substr(0, at)).c_str(), nullptr);
        at = path.find(L'\\', at + 1);
    }
    return CreateDirectoryW(Long(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// Makes the parent directories first, then writes the contents in one call. A size of 0 still
// succeeds: nothing is written, and `done` equals the size. Tests that compare contents later rely
// on the fill character, 'x' unless given.
bool MakeFile(const std::wstring &path, size_t size, char fill = 'x')
{
    size_t slash = path.rfind(L'\\');
    if (!MakeDirs(path.substr(0, slash)))
        return false;
    HANDLE file = CreateFileW(Long(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    std::string data(size, fill);
    DWORD done = 0;
    BOOL ok = WriteFile(file, data.data(), DWORD(size), &done, nullptr);
    CloseHandle(file);
    return ok && done == size;
}

// The entries of a fixture tree below its top directory.
struct Entry {
    const wchar_t *path; // relative; a trailing backslash marks a directory
    size_t size;
    DWORD attributes; // set after the tree is made
};

// A deep chain of 20-character names: well over 260 characters in all.
const wchar_t DEEP[] = L"deep_level_aaaaaaaaa\\deep_level_bbbbbbbbb\\deep_level_ccccccccc\\"
                       L"deep_level_ddddddddd\\deep_level_eeeeeeeee\\deep_level_fffffffff\\"
                       L"deep_level_ggggggggg\\deep_level_hhhhhhhhh\\deep_level_iiiiiiiii\\"
                       L"deep_level_jjjjjjjjj\\deep_level_kkkkkkkkk\\deep_level_lllllllll\\";

// Ten files with 70470 bytes in eight directories, so MakeTree reports nine directories with the
// top. The tests lean on these names and sizes: b.tmp has to stay the one empty file for the count
// of overwritten files, and keep.txt has to stay 5 bytes long for the error totals.
const Entry TREE[] = {
    {L"a.txt", 100, 0},
    {L"b.tmp", 0, 0},
    {L"readonly.txt", 10, FILE_ATTRIBUTE_READONLY},
    {L"hidden.tmp", 7, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
    {L"empty\\", 0, 0},
    {L"rodir\\", 0, FILE_ATTRIBUTE_READONLY},
    {L"rodir\\inner.tmp", 300, 0},
    {L"d1\\d2\\d3\\deep.tmp", 70000, 0},
    {L"d1\\d2\\keep.txt", 5, 0},
    {L"d1\\cache\\c.bin", 33, 0},
    {L"\uD55C\uAE00\\\uD30C\uC77C.txt", 12, 0},  // Korean directory and file name
    {L"\U0001F600 smile\\\U0001F389.tmp", 3, 0}, // names outside the basic plane
};

struct TreeTotals {
    int files = 0, dirs = 0;
    int64_t bytes = 0;
};

// Makes the fixture below `top` and returns what it holds, `top` counted as a
// directory. Every directory on the way to an entry is counted once.
TreeTotals MakeTree(const std::wstring &top, bool withDeepPath)
{
    TreeTotals totals;
    // A set, because several entries share ancestors: d1 lies on the way to three files but counts
    // once. It starts with the top, which no entry names.
    std::set<std::wstring> dirs{top};
    std::vector<Entry> entries(std::begin(TREE), std::end(TREE));
    // Entry holds a bare pointer, so this string has to outlive `entries`; a temporary in the
    // push_back below would leave the pointer dangling.
    std::wstring deepFile = std::wstring(DEEP) + L"far.txt";
    // The deep path adds one file, 4096 bytes and twelve directories, which makes 11 files, 21
    // directories and 74566 bytes in all.
    if (withDeepPath)
        entries.push_back({deepFile.c_str(), 4096, 0});
    for (const Entry &entry : entries) {
        std::wstring path = top + L"\\" + entry.path;
        bool isDir = path.back() == L'\\';
        if (isDir)
            path.pop_back();
        // The search starts behind the backslash that follows the top, so just the levels below it
        // are added. "top\d1\cache\c.bin" gives "top\d1" and "top\d1\cache"; the last part has no
        // backslash behind it and is left to the code below.
        for (size_t at = path.find(L'\\', top.size() + 1); at != std::wstring::npos;
             at = path.find(L'\\', at + 1))
            dirs.insert(path.substr(0, at));
        if (isDir) {
            // The trailing backslash was cut off above, so the loop did not see the directory
            // itself. It is added here, or "empty" would be missing from the total.
            dirs.insert(path);
            EXPECT_TRUE(MakeDirs(path));
        } else {
            EXPECT_TRUE(MakeFile(path, entry.size));
            totals.files++;
            totals.bytes += int64_t(entry.size);
        }
    }
    // Attributes last, so that a read-only directory is filled first.
    for (const Entry &entry : entries) {
        std::wstring path = top + L"\\" + entry.path;
        if (path.back() == L'\\')
            path.pop_back();
        // Zero means that the entry keeps the attributes it was created with.
        if (entry.attributes) {
            EXPECT_TRUE(SetFileAttributesW(Long(path).c_str(), entry.attributes));
        }
    }
    totals.dirs = int(dirs.size());
    return totals;
}

// A delete run has targets and no destination.
RunOutcome RunDelete(TCopyEngine &engine, NoticeWindow &window, CopyInfo job,
                     const std::vector<std::wstring> &targets,
                     const std::vector<std::wstring> &includes = {},
                     const std::vector<std::wstring> &excludes = {})
{
    return RunJob(engine, window, job, targets, L"", includes, excludes);
}

// Names in a directory, "." and ".." left out; -1 when it cannot be listed.
int EntriesIn(const std::wstring &path)
{
    // An empty directory still lists "." and "..", so it gives 0 and not -1. A test that expects 0
    // therefore also proves that the directory is there.
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return -1;
    int count = 0;
    do {
        // The condition counts as 1 or 0, so the two dot names add nothing.
        count += wcscmp(data.cFileName, L".") != 0 && wcscmp(data.cFileName, L"..") != 0;
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return count;
}

// The "-" lines of a file log, each without its mark and blank.
std::set<std::wstring> DeleteLines(const std::wstring &log)
{
    // A set drops the order of the lines and any repeats, so callers compare which paths were
    // logged and not when.
    std::set<std::wstring> lines;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find(L"\r\n", start);
        // The last line may lack a line break. `end` then is the length of the log, and adding 2
        // moves `start` past it, which ends the loop.
        if (end == std::wstring::npos)
            end = log.size();
        // "- C:\top\" becomes "C:\top\". Directories keep the trailing backslash they are logged
        // with, and files have none.
        if (log.compare(start, 2, L"- ") == 0)
            lines.insert(log.substr(start + 2, end - start - 2));
        start = end + 2;
    }
    return lines;
}

} // namespace

// Each row gets its own tree, window and engine, so no counter carries over. The totals of the run
// are compared with what MakeTree counted, and the disk is checked apart from them. A failed
// ASSERT leaves the test, so the rows after it do not run.
TEST(DeleteRun, RemovesWholeTrees)
{
    struct Row {
        const char *name;
        uint64_t flags;
        bool contentsOnly; // the target is "top\*": top itself stays
        bool deepPath;
    } rows[] = {
        {"the directory itself, through the workers", 0, false, true},
        {"only the contents of the directory", 0, true, false},
        {"after an estimate pass", FLAG_PRE_SEARCH, false, false},
        {"wiped, on the delete thread alone", FLAG_OVERWRITE_DEL, false, true},
        {"with a file log", FLAG_FILE_LOG, false, false},
    };
    for (const Row &row : rows) {
        TempDir dir;
        NoticeWindow window;
        TCopyEngine engine;
        std::wstring top = dir / L"top";
        TreeTotals made = MakeTree(top, row.deepPath);
        CopyInfo job = DefaultJob(MODE_DELETE);
        job.flags |= row.flags;
        // With "top\*" the pattern matches the entries inside, and the directory that holds them
        // is not a target.
        RunOutcome run = RunDelete(engine, window, job, {row.contentsOnly ? top + L"\\*" : top});
        ASSERT_TRUE(run.setupOk) << row.name << ": " << testing::PrintToString(run.errText);
        ASSERT_TRUE(run.startOk) << row.name;
        ASSERT_TRUE(run.ended) << row.name;
        EXPECT_TRUE(run.endOk) << row.name;
        EXPECT_TRUE(run.released) << row.name;
        EXPECT_EQ(run.errText, L"") << row.name;
        EXPECT_EQ(window.questions, 0) << row.name;

        const RunCounters &total = run.last.total;
        // The top is part of made.dirs but stays when its contents are the target: 9 directories
        // were made and 8 go.
        int dirs = row.contentsOnly ? made.dirs - 1 : made.dirs;
        EXPECT_EQ(total.deleteFiles, made.files) << row.name;
        EXPECT_EQ(total.deleteDirs, dirs) << row.name;
        EXPECT_EQ(total.deleteBytes, made.bytes) << row.name;
        EXPECT_EQ(total.errFiles + total.errDirs, 0) << row.name;
        if (row.contentsOnly) {
            EXPECT_TRUE(IsDirectory(top)) << row.name;
            EXPECT_EQ(EntriesIn(top), 0) << row.name;
        } else {
            EXPECT_EQ(EntriesIn(dir.Path()), 0) << row.name; // no renamed leftovers either
        }
        if (row.flags & FLAG_PRE_SEARCH) {
            // The estimate has to reach the same numbers as the delete that follows it, for files,
            // directories and bytes alike.
            EXPECT_EQ(run.last.preTotal.deleteFiles, made.files) << row.name;
            EXPECT_EQ(run.last.preTotal.deleteDirs, dirs) << row.name;
            EXPECT_EQ(run.last.preTotal.deleteBytes, made.bytes) << row.name;
        }
        if (row.flags & FLAG_OVERWRITE_DEL) {
            // Only files with contents are overwritten, each once.
            EXPECT_EQ(total.writeFiles, made.files - 1) << row.name;
            EXPECT_EQ(total.writeBytes, made.bytes) << row.name;
        }
        if (row.flags & FLAG_FILE_LOG) {
            std::set<std::wstring> lines = DeleteLines(run.fileLog);
            // Every file and every directory has a line of its own, the top included: 10 + 9 = 19
            // different lines.
            EXPECT_EQ(int(lines.size()), made.files + dirs) << row.name;
            EXPECT_EQ(lines.count(top + L"\\"), 1u) << row.name;
            EXPECT_EQ(lines.count(top + L"\\rodir\\"), 1u) << row.name;
            EXPECT_EQ(lines.count(top + L"\\\uD55C\uAE00\\\uD30C\uC77C.txt"), 1u) << row.name;
        }
    }
}

// One file is held open while the rest of the tree goes. The run has to report the file, carry on
// with its neighbours, and then report each directory that could not be emptied because of it.
TEST(DeleteRun, FileThatCannotGoIsReportedAndKeepsItsDirectories)
{
    TempDir dir;
    NoticeWindow window;
    TCopyEngine engine;
    std::wstring top = dir / L"top";
    MakeTree(top, false);
    std::wstring held = top + L"\\d1\\d2\\keep.txt";
    // Open without delete sharing: the system refuses to delete it.
    HANDLE file = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    RunOutcome run = RunDelete(engine, window, DefaultJob(MODE_DELETE), {top});
    // The handle stays open until the run is over, so the refusal holds throughout, and the file
    // is let go before the temporary directory is cleaned up.
    CloseHandle(file);
    ASSERT_TRUE(run.ended);

    const RunCounters &total = run.last.total;
    EXPECT_EQ(total.errDFiles, 1);
    EXPECT_EQ(total.errDBytes, 5);
    // Its directory and every ancestor up to the target fail to go as well.
    EXPECT_EQ(total.errDDirs, 3);
    EXPECT_TRUE(Exists(held));
    // The neighbours of the held file are gone, so the failure did not end the walk.
    EXPECT_FALSE(Exists(top + L"\\d1\\d2\\d3"));
    EXPECT_FALSE(Exists(top + L"\\d1\\cache"));
    EXPECT_FALSE(Exists(top + L"\\a.txt"));
    EXPECT_NE(run.errText.find(L"DeleteFile("), std::wstring::npos);
    EXPECT_NE(run.errText.find(held), std::wstring::npos);
    EXPECT_NE(run.errText.find(L"RemoveDirectory("), std::wstring::npos);
    // An ASSERT, because the next line reads element 0.
    ASSERT_GE(window.questionTexts.size(), 1u);
    // Searching backwards from position 0 can match at the start alone, so this tests for a
    // prefix: the first question is about the file and not about a directory.
    EXPECT_EQ(window.questionTexts[0].rfind(L"DeleteFile(", 0), 0u);
}

// The same kind of refusal as in the test before, but the window answers with a stop. The answer
// has to be in place before the run begins, because the question comes up during it.
TEST(DeleteRun, StopAnswerEndsTheRun)
{
    TempDir dir;
    NoticeWindow window;
    window.answers = {ANSWER_STOP};
    TCopyEngine engine;
    std::wstring top = dir / L"top";
    MakeTree(top, false);
    HANDLE file = CreateFileW((top + L"\\a.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    RunOutcome run = RunDelete(engine, window, DefaultJob(MODE_DELETE), {top});
    CloseHandle(file);
    ASSERT_TRUE(run.ended);
    // No second question follows the stop, although the directory above the held file could not
    // have gone either.
    EXPECT_EQ(window.questions, 1);
    EXPECT_EQ(run.last.total.userAborts, 1);
    EXPECT_NE(run.errText.find(L" Aborted by User"), std::wstring::npos);
    EXPECT_TRUE(IsDirectory(top)); // the walk stopped before the top could go
    // Stopping at the user's wish still ends the run in an orderly way; the stop shows in
    // userAborts instead.
    EXPECT_TRUE(run.endOk);
}

// Three kinds of target in one list: a directory, a pattern and a single file. The totals have to
// add up over all of them.
TEST(DeleteRun, EveryTargetOfTheListInTurn)
{
    TempDir dir;
    NoticeWindow window;
    TCopyEngine engine;
    std::wstring top = dir / L"top";
    TreeTotals made = MakeTree(top, false);
    ASSERT_TRUE(MakeFile(dir / L"mixed\\one.tmp", 11));
    ASSERT_TRUE(MakeFile(dir / L"mixed\\two.tmp", 22));
    ASSERT_TRUE(MakeFile(dir / L"mixed\\stays.txt", 33));
    ASSERT_TRUE(MakeFile(dir / L"single.bin", 44));
    RunOutcome run = RunDelete(engine, window, DefaultJob(MODE_DELETE),
                               {top, dir / L"mixed\\*.tmp", dir / L"single.bin"});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.errText, L"");
    EXPECT_FALSE(Exists(top));
    // The pattern takes the two .tmp files. The directory that holds them stays, because it is not
    // itself a target.
    EXPECT_EQ(EntriesIn(dir / L"mixed"), 1);
    EXPECT_TRUE(Exists(dir / L"mixed\\stays.txt"));
    EXPECT_FALSE(Exists(dir / L"single.bin"));
    // Two files from the pattern and the single one: 10 + 3 = 13 files and 70470 + 77 = 70547
    // bytes. The directory count is that of the tree alone, since "mixed" stays.
    EXPECT_EQ(run.last.total.deleteFiles, made.files + 3);
    EXPECT_EQ(run.last.total.deleteDirs, made.dirs);
    EXPECT_EQ(run.last.total.deleteBytes, made.bytes + 11 + 22 + 44);
}

TEST(DeleteRun, TargetThatIsMissingIsReported)
{
    TempDir dir;
    NoticeWindow window;
    TCopyEngine engine;
    ASSERT_TRUE(MakeFile(dir / L"there.txt", 3));
    RunOutcome run =
        RunDelete(engine, window, DefaultJob(MODE_DELETE), {dir / L"missing", dir / L"there.txt"});
    ASSERT_TRUE(run.ended);
    // A target that cannot be found is counted among the directory errors, whatever it might have
    // been.
    EXPECT_EQ(run.last.total.errDDirs, 1);
    EXPECT_EQ(run.errText.rfind(L"FindFirstFileEx(del)(", 0), 0u)
        << testing::PrintToString(run.errText);
    EXPECT_NE(run.errText.find(dir / L"missing"), std::wstring::npos);
    // The run goes on with the next target.
    EXPECT_FALSE(Exists(dir / L"there.txt"));
    EXPECT_EQ(run.last.total.deleteFiles, 1);
}

// Each row runs the same tree through one set of filters and then checks a sample of paths, not
// every entry. A directory stays as long as something in it stays. A filter that ends in a
// backslash is for directories, and one without is for files.
TEST(DeleteRun, FiltersDecideWhatStays)
{
    struct Row {
        const char *name;
        std::vector<std::wstring> includes, excludes;
        // FLAG_DELDIR_WITH_FILTER matters with file includes: under "*.tmp" alone "empty" and the
        // emptied "rodir" stay, and with the flag both go.
        uint64_t flags;
        // With -1 there is no lower bound, so even the empty b.tmp goes in the "*.tmp" rows. With
        // 50 the files of 10, 5 and 33 bytes stay, while a.txt with 100 goes; "rodir" follows
        // because its one file has 300.
        int64_t minSize;
        std::vector<std::wstring> kept; // relative to the top; "" is the top itself
        // Naming a directory here covers its contents as well, since nothing can exist below a
        // path that is gone.
        std::vector<std::wstring> gone;
    } rows[] = {
        {"an excluded file keeps its ancestors",
         {},
         {L"keep.txt"},
         0,
         -1,
         {L"", L"d1", L"d1\\d2", L"d1\\d2\\keep.txt"},
         {L"a.txt", L"empty", L"rodir", L"d1\\d2\\d3", L"d1\\cache", L"\uD55C\uAE00"}},
        {"file includes take files only",
         {L"*.tmp"},
         {},
         0,
         -1,
         {L"", L"a.txt", L"empty", L"rodir", L"d1\\d2\\d3", L"d1\\d2\\keep.txt",
          L"\U0001F600 smile"},
         {L"b.tmp", L"hidden.tmp", L"rodir\\inner.tmp", L"d1\\d2\\d3\\deep.tmp",
          L"\U0001F600 smile\\\U0001F389.tmp"}},
        {"file includes with directories asked for",
         {L"*.tmp"},
         {},
         FLAG_DELDIR_WITH_FILTER,
         -1,
         {L"", L"a.txt", L"d1", L"d1\\d2", L"d1\\d2\\keep.txt", L"d1\\cache\\c.bin"},
         {L"b.tmp", L"empty", L"rodir", L"d1\\d2\\d3", L"\U0001F600 smile"}},
        {"an excluded directory stays whole",
         {},
         {L"cache\\"},
         0,
         -1,
         {L"", L"d1", L"d1\\cache\\c.bin"},
         {L"a.txt", L"empty", L"d1\\d2", L"rodir"}},
        {"directory includes: routes stay, matches go whole",
         {L"d2\\", L"rodir\\"},
         {},
         0,
         -1,
         {L"", L"a.txt", L"empty", L"d1", L"d1\\cache\\c.bin"},
         {L"rodir", L"d1\\d2"}},
        {"an exclusion alone lets empty directories go",
         {},
         {L"*.bin"},
         0,
         -1,
         {L"", L"d1", L"d1\\cache\\c.bin"},
         {L"empty", L"rodir", L"d1\\d2", L"a.txt"}},
        {"a size window spares small files, not directories",
         {},
         {},
         0,
         50,
         {L"", L"readonly.txt", L"d1\\d2\\keep.txt", L"d1\\cache\\c.bin"},
         {L"a.txt", L"empty", L"rodir", L"d1\\d2\\d3"}},
    };
    for (const Row &row : rows) {
        TempDir dir;
        NoticeWindow window;
        TCopyEngine engine;
        std::wstring top = dir / L"top";
        MakeTree(top, false);
        CopyInfo job = DefaultJob(MODE_DELETE);
        job.flags |= row.flags;
        job.minSize = row.minSize;
        RunOutcome run = RunDelete(engine, window, job, {top}, row.includes, row.excludes);
        ASSERT_TRUE(run.setupOk) << row.name << ": " << testing::PrintToString(run.errText);
        ASSERT_TRUE(run.ended) << row.name;
        // A directory that stays because of a filter is no failure, so the run must not report it
        // as one that could not be removed.
        EXPECT_EQ(run.errText, L"") << row.name;
        for (const std::wstring &name : row.kept) {
            // The empty name stands for the top, which is tested without a trailing backslash.
            std::wstring path = name.empty() ? top : top + L"\\" + name;
            EXPECT_TRUE(Exists(path)) << row.name << ": " << testing::PrintToString(name);
        }
        for (const std::wstring &name : row.gone) {
            EXPECT_FALSE(Exists(top + L"\\" + name))
                << row.name << ": " << testing::PrintToString(name);
        }
        // Every row holds something back, so a count of zero would mean that the filter had not
        // been applied.
        EXPECT_GT(run.last.total.filterDelSkips, 0) << row.name;
    }
}

namespace {

// What the wipe wrote to the one file a test watches, read back through the
// test's own handle right after each write reached the system.
struct WipeWatch {
    // The hook takes this for each write, and the test takes it to set up a row and to withdraw
    // the reader. The results are read without it once the run has ended.
    std::mutex lock;
    HANDLE reader = INVALID_HANDLE_VALUE;
    // The volume and index numbers of the watched file. They are compared instead of the path
    // because the wipe renames the file.
    BY_HANDLE_FILE_INFORMATION id{};
    std::vector<std::string> passes; // contents after each pass, a pass starting at offset 0
    // Starts as true for each row, and one mismatch makes it false for the rest of that row.
    bool readBackMatches = true;
    bool aligned = true; // offsets, lengths and buffers in whole 512-byte sectors
    int writes = 0;
} watch;

// The volume serial number and the two halves of the file index together identify a file, whatever
// name it was opened by.
bool SameFile(const BY_HANDLE_FILE_INFORMATION &a, const BY_HANDLE_FILE_INFORMATION &b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// Stands in for WriteFile during the wipe: it does the real write, reads the same range back
// through the reader, and files the bytes under the current pass. The engine gets the result of
// the real call, whatever the comparison finds.
BOOL WINAPI WatchingWriteFile(HANDLE file, LPCVOID buffer, DWORD length, LPDWORD done,
                              LPOVERLAPPED ovl)
{
    // Taken before the write, because a write without an OVERLAPPED moves the file pointer and the
    // offset would then be that of the next piece.
    uint64_t offset = IoOffsetOf(file, ovl);
    BOOL ok = WriteFile(file, buffer, length, done, ovl);
    BY_HANDLE_FILE_INFORMATION about;
    std::lock_guard<std::mutex> hold(watch.lock);
    // A failed write goes straight back to the engine. Writes to other files also pass through
    // here and must not count as part of the wipe.
    if (!ok || !GetFileInformationByHandle(file, &about) || !SameFile(about, watch.id))
        return ok;
    watch.writes++;
    // One piece out of line is enough to clear the flag. A write of 512 bytes at offset 1024 from
    // a buffer on a 512-byte boundary keeps it, and a length of 5 clears it.
    watch.aligned =
        watch.aligned && offset % 512 == 0 && length % 512 == 0 && uintptr_t(buffer) % 512 == 0;
    std::string seen(length, '\0');
    // The reader is a synchronous handle, so the OVERLAPPED just gives the position, split into
    // its low and high 32 bits, and the read is complete when the call returns.
    OVERLAPPED at{};
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(watch.reader, &seen[0], length, &got, &at) || got != length ||
        memcmp(seen.data(), buffer, length) != 0)
        watch.readBackMatches = false;
    // A pass runs from the start of the file to its end, so a write at offset 0 opens the next one
    // and later pieces are added to it. 3 MiB + 5 bytes written in several pieces is still one
    // pass.
    if (offset == 0)
        watch.passes.emplace_back();
    // A write that comes before any write at offset 0 has no pass to belong to.
    if (!watch.passes.empty())
        watch.passes.back().append(seen);
    return ok;
}

} // namespace

// The file is filled with 'S' and watched through a second handle while the engine wipes and
// deletes it. What reached the file is judged pass by pass, and the counters and the log are
// checked apart from that.
TEST(DeleteRun, WipeOverwritesBeforeDeleting)
{
    struct Row {
        const char *name;
        uint64_t flags;
        size_t size;
        int passes; // passes expected to reach the file
        // Alignment is checked for the rows that set this, since unbuffered writing demands whole
        // sectors. The other rows make no claim about it.
        bool unbuffered;
    } rows[] = {
        {"one byte, written as a whole sector", FLAG_OVERWRITE_DEL, 1, 1, false},
        {"sector multiple, unbuffered", FLAG_OVERWRITE_DEL, 8192, 1, true},
        {"pieces of the write limit", FLAG_OVERWRITE_DEL, 3 * MiB + 5, 1, true},
        {"three passes end in zeros", FLAG_NSA_DEL, 100000, 3, true},
        {"three passes replace one", FLAG_OVERWRITE_DEL | FLAG_NSA_DEL, 5000, 3, false},
        {"patterns from the system source", FLAG_OVERWRITE_DEL | FLAG_WIPE_CRYPTRAND, 70000, 1,
         true},
        {"an empty file has nothing to overwrite", FLAG_NSA_DEL, 0, 0, false},
    };
    for (const Row &row : rows) {
        TempDir dir;
        NoticeWindow window;
        TCopyEngine engine;
        EngineProbe probe(engine);
        // The hook has to be in place before the run starts, or the first writes would go unseen.
        probe.SetWriteHook(WatchingWriteFile);
        std::wstring path = dir / L"secret.dat";
        ASSERT_TRUE(MakeFile(path, row.size, 'S'));
        // Opened before the run, since the name is gone afterwards. Sharing read, write and delete
        // keeps this handle from blocking the engine's overwriting, renaming and deleting.
        HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(reader, INVALID_HANDLE_VALUE) << row.name;
        {
            // The watch is shared by all rows, so everything that the checks below use is reset
            // here and the new file's identity is stored.
            std::lock_guard<std::mutex> hold(watch.lock);
            watch.reader = reader;
            GetFileInformationByHandle(reader, &watch.id);
            watch.passes.clear();
            watch.readBackMatches = true;
            watch.aligned = true;
            watch.writes = 0;
        }
        CopyInfo job = DefaultJob(MODE_DELETE);
        job.flags |= row.flags | FLAG_FILE_LOG;
        RunOutcome run = RunDelete(engine, window, job, {path});
        LARGE_INTEGER left{};
        // Asked through the reader, which still reaches the file after its deletion, so the size
        // left at the end can be seen.
        GetFileSizeEx(reader, &left);
        {
            std::lock_guard<std::mutex> hold(watch.lock);
            // Withdrawn before the handle is closed, so the hook cannot read through a closed
            // handle.
            watch.reader = INVALID_HANDLE_VALUE;
        }
        CloseHandle(reader);
        ASSERT_TRUE(run.ended) << row.name;
        EXPECT_EQ(run.errText, L"") << row.name;
        // Counted after the reader is closed, because a deleted file can keep its name in the
        // directory until the last handle to it goes.
        EXPECT_EQ(EntriesIn(dir.Path()), 0) << row.name; // gone under its random name too
        EXPECT_EQ(left.QuadPart, 0) << row.name << ": the file is emptied before it goes";
        // The log shows the name the user gave and not the random one the file had when it went.
        EXPECT_EQ(DeleteLines(run.fileLog), std::set<std::wstring>{path}) << row.name;

        // An ASSERT, because the loop below indexes the passes by number.
        ASSERT_EQ(int(watch.passes.size()), row.passes) << row.name;
        EXPECT_TRUE(watch.readBackMatches) << row.name;
        const std::string original(row.size, 'S');
        for (int pass = 0; pass < row.passes; pass++) {
            const std::string &seen = watch.passes[size_t(pass)];
            // A pass covers the whole file and ends on a sector boundary: 100000 bytes need at
            // least 196 sectors, which is 100352 bytes.
            ASSERT_GE(seen.size(), row.size) << row.name << " pass " << pass;
            EXPECT_EQ(seen.size() % 512, 0u) << row.name << " pass " << pass;
            // Cuts off what was written beyond the old end of the file, so that just the range of
            // the original data is judged.
            std::string covered = seen.substr(0, row.size);
            bool zeros = std::all_of(covered.begin(), covered.end(), [](char c) { return !c; });
            // A few random bytes may by chance be zeros or the old contents.
            if (pass == 2) {
                // The third pass has index 2, so a row with a single pass never gets here.
                EXPECT_TRUE(zeros) << row.name << " pass " << pass;
            } else if (row.size >= 64) {
                EXPECT_FALSE(zeros) << row.name << " pass " << pass;
                EXPECT_NE(covered, original) << row.name << " pass " << pass;
            }
        }
        if (row.passes == 3 && row.size >= 64) {
            // The first two passes must not repeat the same pattern.
            EXPECT_NE(watch.passes[0], watch.passes[1]) << row.name;
        }
        if (row.unbuffered) {
            EXPECT_TRUE(watch.aligned) << row.name;
        }
        const RunCounters &total = run.last.total;
        // The counter goes by the length of the file and not by the padded sectors: one byte
        // counts as 1, and 100000 bytes in three passes count as 300000.
        EXPECT_EQ(total.writeBytes, int64_t(row.size) * row.passes) << row.name;
        // A file counts once however many passes it takes, and an empty file not at all.
        EXPECT_EQ(total.writeFiles, row.size > 0 ? 1 : 0) << row.name;
        EXPECT_EQ(total.deleteFiles, 1) << row.name;
        EXPECT_EQ(total.deleteBytes, int64_t(row.size)) << row.name;
    }
}

// Both names lead to the same data, so overwriting through one would destroy what the other still
// holds. The run therefore has to remove the name without writing anything.
TEST(DeleteRun, WipeLeavesTheDataOfOtherHardLinks)
{
    TempDir dir;
    NoticeWindow window;
    TCopyEngine engine;
    std::wstring path = dir / L"linked.dat";
    std::wstring other = dir / L"other.dat";
    ASSERT_TRUE(MakeFile(path, 10000, 'L'));
    ASSERT_TRUE(CreateHardLinkW(other.c_str(), path.c_str(), nullptr));
    CopyInfo job = DefaultJob(MODE_DELETE);
    job.flags |= FLAG_NSA_DEL;
    RunOutcome run = RunDelete(engine, window, job, {path});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.errText, L"");
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(dir.ReadFile(L"other.dat"), std::string(10000, 'L'));
    EXPECT_EQ(run.last.total.writeBytes, 0);
    EXPECT_EQ(run.last.total.deleteFiles, 1);
}

// Two runs over one tree: the listing first, which must leave everything in place, then the real
// one. Both have to name the same paths.
TEST(DeleteRun, ListingChangesNothingAndListsWhatWouldGo)
{
    struct Row {
        const char *name;
        uint64_t flags;
        // How often the contents would be written. The listing counts these bytes although it
        // writes none of them: three passes over 74566 bytes give 223698.
        int passes;
    } rows[] = {
        {"plain", 0, 0},
        {"wiping one pass", FLAG_OVERWRITE_DEL, 1},
        {"wiping three passes", FLAG_NSA_DEL, 3},
        {"after an estimate pass", FLAG_PRE_SEARCH, 0},
    };
    for (const Row &row : rows) {
        TempDir dir;
        std::wstring top = dir / L"top";
        TreeTotals made = MakeTree(top, true);
        CopyInfo job = DefaultJob(MODE_DELETE);
        job.flags |= row.flags;

        NoticeWindow listingWindow;
        TCopyEngine listingEngine;
        // Copied before FLAG_FILE_LOG is added to `job`, so the listing runs without that flag;
        // its lines arrive in fileLog all the same.
        CopyInfo listing = job;
        listing.flags |= FLAG_LISTING;
        RunOutcome listed = RunDelete(listingEngine, listingWindow, listing, {top});
        ASSERT_TRUE(listed.ended) << row.name << ": " << testing::PrintToString(listed.errText);
        EXPECT_EQ(listed.errText, L"") << row.name;
        EXPECT_TRUE(Exists(top + L"\\readonly.txt")) << row.name;
        EXPECT_TRUE(Exists(top + L"\\" + DEEP + L"far.txt")) << row.name;
        EXPECT_TRUE(Exists(top + L"\\empty")) << row.name;
        EXPECT_EQ(listed.last.total.deleteFiles, made.files) << row.name;
        EXPECT_EQ(listed.last.total.deleteDirs, made.dirs) << row.name;
        EXPECT_EQ(listed.last.total.deleteBytes, made.bytes) << row.name;
        EXPECT_EQ(listed.last.total.writeBytes, made.bytes * row.passes) << row.name;

        // The real run deletes exactly what the listing named.
        NoticeWindow window;
        TCopyEngine engine;
        job.flags |= FLAG_FILE_LOG;
        RunOutcome run = RunDelete(engine, window, job, {top});
        ASSERT_TRUE(run.ended) << row.name;
        EXPECT_FALSE(Exists(top)) << row.name;
        std::set<std::wstring> wouldGo = DeleteLines(listed.fileLog);
        // 11 files and 21 directories give 32 lines. The count is checked first, because two empty
        // sets would also be equal.
        EXPECT_EQ(int(wouldGo.size()), made.files + made.dirs) << row.name;
        EXPECT_EQ(wouldGo, DeleteLines(run.fileLog)) << row.name;
    }
}

// A junction inside the tree points at a directory outside it. The delete has to take the link and
// leave what it points to alone.
TEST(DeleteRun, JunctionGoesAsALink)
{
    TempDir dir;
    std::wstring target = dir / L"target";
    std::wstring tree = dir / L"tree";
    std::wstring link = tree + L"\\link";
    ASSERT_TRUE(MakeFile(target + L"\\precious.txt", 10));
    ASSERT_TRUE(MakeFile(tree + L"\\plain.txt", 10));
    ASSERT_TRUE(CreateDirectoryW(link.c_str(), nullptr));
    // Opening a directory needs the backup flag, and the reparse flag makes the handle stand for
    // the link itself instead of its target.
    HANDLE handle = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    BYTE buffer[MAX_REPARSE_SIZE];
    std::wstring substitute = L"\\??\\" + target;
    uint32_t size = BuildMountPoint(buffer, sizeof(buffer), substitute.c_str(), target.c_str());
    bool made = SetReparse(handle, buffer, size);
    // Read before CloseHandle, which could replace the error code.
    DWORD error = GetLastError();
    CloseHandle(handle);
    // Wine 8 refuses to make reparse points at all.
    if (!made && error == ERROR_NOT_SUPPORTED)
        GTEST_SKIP() << "this system cannot make junctions";
    ASSERT_TRUE(made) << error;

    NoticeWindow window;
    TCopyEngine engine;
    CopyInfo job = DefaultJob(MODE_DELETE);
    // Overwriting is switched on so that following the link by mistake would also show in the
    // contents of precious.txt.
    job.flags |= FLAG_FILE_LOG | FLAG_OVERWRITE_DEL;
    RunOutcome run = RunDelete(engine, window, job, {tree});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.errText, L"");
    EXPECT_FALSE(Exists(tree));
    EXPECT_EQ(dir.ReadFile(L"target\\precious.txt"), std::string(10, 'x'));
    // A link is logged like a directory, with " ->" behind the backslash.
    EXPECT_EQ(DeleteLines(run.fileLog).count(link + L"\\ ->"), 1u);
    // The tree and the link count as directories, and plain.txt is the one file; precious.txt is
    // not counted.
    EXPECT_EQ(run.last.total.deleteDirs, 2);
    EXPECT_EQ(run.last.total.deleteFiles, 1);
}

namespace {

// Name changes below a folder as the system reports them, collected while a
// run goes on: (action, path relative to the folder).
class ChangeLog {
public:
    // Starts watching at once, so changes made after the constructor are caught even if Collect is
    // called much later. The system writes into `ovl` and `buffer` while a request is pending, so
    // the object must not move in memory.
    explicit ChangeLog(const std::wstring &folder)
        : dir(CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED,
                          nullptr))
    {
        ovl.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        Arm();
    }
    // Waits for the cancelled request to finish before the memory goes, since the system may write
    // to it until then. CancelIo reaches the requests of the calling thread alone, so the object
    // has to be destroyed on the thread that armed it.
    ~ChangeLog()
    {
        CancelIo(dir);
        DWORD done;
        GetOverlappedResult(dir, &ovl, &done, TRUE);
        CloseHandle(ovl.hEvent);
        CloseHandle(dir);
    }
    bool Armed() const { return armed; }

    // Collects until no change has arrived for `quietMs`.
    std::vector<std::pair<DWORD, std::wstring>> Collect(DWORD quietMs)
    {
        std::vector<std::pair<DWORD, std::wstring>> changes;
        while (armed && WaitForSingleObject(ovl.hEvent, quietMs) == WAIT_OBJECT_0) {
            DWORD done = 0;
            // Does not wait, as the event has already said that the request is done.
            if (!GetOverlappedResult(dir, &ovl, &done, FALSE))
                break;
            // Zero bytes means that the system had more changes than it could hand over, and then
            // there are no records to read.
            for (size_t at = 0; done;) {
                auto record = reinterpret_cast<const FILE_NOTIFY_INFORMATION *>(buffer + at);
                // The name is not terminated, and its length is given in bytes, hence the
                // division.
                changes.emplace_back(
                    record->Action,
                    std::wstring(record->FileName, record->FileNameLength / sizeof(wchar_t)));
                if (!record->NextEntryOffset)
                    break;
                // The offset counts from the current record and not from the start of the buffer.
                at += record->NextEntryOffset;
            }
            // Armed again after the records are copied, because the next request reuses the
            // buffer. The system keeps changes that happen between two requests on the same
            // handle.
            Arm();
        }
        return changes;
    }

private:
    void Arm()
    {
        // The event is a manual-reset one, so it would stay signalled from the last request and
        // Collect would not wait.
        ResetEvent(ovl.hEvent);
        armed = ReadDirectoryChangesW(dir, buffer, sizeof(buffer), TRUE,
                                      FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME,
                                      nullptr, &ovl, nullptr);
    }

    HANDLE dir;
    OVERLAPPED ovl{};
    // ReadDirectoryChangesW needs a buffer aligned to a DWORD.
    alignas(DWORD) BYTE buffer[64 * 1024];
    bool armed = false;
};

} // namespace

// Follows the names that entries bear during a wipe. Each one has to be renamed inside its own
// directory, under a name of the same shape, and then removed under that new name.
TEST(DeleteRun, WipeRenamesEveryEntryBeforeItGoes)
{
    TempDir dir;
    std::wstring top = dir / L"top";
    ASSERT_TRUE(MakeFile(top + L"\\secret.dat", 10));
    ASSERT_TRUE(MakeFile(top + L"\\inner\\x", 20));
    // Watches the directory above the top, because the top itself is renamed too. It is opened
    // after the files are made, so their creation is not in the log.
    auto log = std::make_unique<ChangeLog>(dir.Path());
    ASSERT_TRUE(log->Armed());

    NoticeWindow window;
    TCopyEngine engine;
    CopyInfo job = DefaultJob(MODE_DELETE);
    job.flags |= FLAG_OVERWRITE_DEL;
    RunOutcome run = RunDelete(engine, window, job, {top});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.errText, L"");
    EXPECT_EQ(EntriesIn(dir.Path()), 0);

    std::vector<std::pair<DWORD, std::wstring>> changes = log->Collect(500);
    // The old names are written with the original names of their parents, so a directory may be
    // renamed only after what it holds has been dealt with.
    struct Expected {
        const wchar_t *oldName;
        const wchar_t *parent;
    } expected[] = {
        {L"top\\secret.dat", L"top\\"},
        {L"top\\inner\\x", L"top\\inner\\"},
        {L"top\\inner", L"top\\"},
        {L"top", L""},
    };
    for (const Expected &entry : expected) {
        auto old = std::find(
            changes.begin(), changes.end(),
            std::make_pair(DWORD(FILE_ACTION_RENAMED_OLD_NAME), std::wstring(entry.oldName)));
        ASSERT_NE(old, changes.end()) << testing::PrintToString(entry.oldName);
        // The system reports a rename as two records, the old name and then the new one, so the
        // record after `old` has to exist before it is read.
        ASSERT_NE(old + 1, changes.end()) << testing::PrintToString(entry.oldName);
        const std::wstring &renamed = (old + 1)->second;
        EXPECT_EQ((old + 1)->first, DWORD(FILE_ACTION_RENAMED_NEW_NAME));
        std::wstring oldName = entry.oldName;
        EXPECT_EQ(renamed.size(), oldName.size()) << testing::PrintToString(renamed);
        // The length and the place of the last dot stay the same: "top\secret.dat" has 14
        // characters with the dot at index 10. Names without a dot give npos on both sides.
        EXPECT_EQ(renamed.rfind(L'.'), oldName.rfind(L'.')) << testing::PrintToString(renamed);
        EXPECT_EQ(renamed.rfind(entry.parent, 0), 0u) << testing::PrintToString(renamed);
        // The search starts behind the pair of rename records, so a removal counts only if it came
        // after the rename.
        EXPECT_NE(
            std::find(old + 2, changes.end(), std::make_pair(DWORD(FILE_ACTION_REMOVED), renamed)),
            changes.end())
            << "removed under its new name " << testing::PrintToString(renamed);
    }
}
