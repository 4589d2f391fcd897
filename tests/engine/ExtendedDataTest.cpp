// Whole copy runs with extended data: several names of one file arrive as hard
// links, security descriptors travel only when asked for, links (prepared
// reparse buffers, since Wine makes none) arrive as links or are followed,
// and alternate streams (prepared backup streams; under Wine a stream name
// opens a file of that name) arrive with their file.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "BackupSupport.h"
#include "EngineSupport.h"
#include "PathsSupport.h"
#include "engine/BackupStreams.h"
#include "engine/HardLinkTable.h"
#include "engine/ReparseData.h"
#include "support/TempDir.h"

namespace {

// Volume serial number and the two halves of the file index. As a tuple it compares and orders by
// value, so it can be a map key, and two paths name the same file exactly when their tuples are
// equal, whatever the paths look like.
typedef std::tuple<DWORD, DWORD, DWORD> Identity;

// Takes the identity from a handle already open, which is how the engine's calls reach the fake.
// The link count is read and dropped. On failure `out` keeps its old value, so callers must test
// the result first.
bool IdentityOfHandle(HANDLE handle, Identity *out)
{
    FileIdentity id;
    DWORD links = 0;
    if (!ReadFileIdentity(handle, &id, &links))
        return false;
    *out = Identity(id.volumeSerial, id.indexHigh, id.indexLow);
    return true;
}

bool IdentityOf(const std::wstring &path, Identity *out, DWORD *links = nullptr)
{
    // Access 0 is enough to query an identity and does not depend on read permission. Backup
    // semantics let a directory be opened, and the reparse flag opens a link itself instead of its
    // target.
    OwnedHandle file(CreateFileW(path.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr));
    FileIdentity id;
    DWORD count = 0;
    if (!file.Valid() || !ReadFileIdentity(file.Get(), &id, &count))
        return false;
    *out = Identity(id.volumeSerial, id.indexHigh, id.indexLow);
    // The count is optional and is written on success only, like the identity.
    if (links)
        *links = count;
    return true;
}

// Reparse data and backup streams kept by file identity, as the volume would
// keep them: an entry with reparse data is listed as a link, and a file with
// prepared streams serves them to the backup read.
class FakeExtData final : public ExtDataCalls {
public:
    // Marks an existing entry as a link; nothing on disk changes. The entry must exist first,
    // since its identity is the key. A second call for the same entry replaces the buffer. `sets`
    // is not raised, so that counter shows what the engine wrote and not what a test prepared.
    bool MakeLink(const std::wstring &path, const Bytes &buffer)
    {
        Identity id;
        if (!IdentityOf(path, &id))
            return false;
        links[id] = buffer;
        return true;
    }
    // Stores a copy of the prepared backup streams under the file's identity. The file must exist
    // already. Later writes to it do not alter the stored bytes.
    bool ServeStreams(const std::wstring &path, const Bytes &stream)
    {
        Identity id;
        if (!IdentityOf(path, &id))
            return false;
        streams[id] = stream;
        return true;
    }
    // Null means either that the path could not be opened or that the entry is not marked. The
    // pointer leads into the map, so it is valid until that link is deleted, and its contents
    // change if the link is set anew.
    const Bytes *LinkOf(const std::wstring &path) const
    {
        Identity id;
        if (!IdentityOf(path, &id))
            return nullptr;
        auto found = links.find(id);
        return found == links.end() ? nullptr : &found->second;
    }

    void Listed(const wchar_t *pattern, WIN32_FIND_DATAW *data) override
    {
        std::wstring path = pattern;
        // Cuts the search pattern after its last backslash and appends the entry found: a pattern
        // ending in `src\*` with the entry `junction` becomes a path ending in `src\junction`.
        path = path.substr(0, path.rfind(L'\\') + 1) + data->cFileName;
        Identity id;
        // An entry that cannot be opened is treated like one without reparse data: its listing
        // stays as the system gave it.
        auto found = IdentityOf(path, &id) ? links.find(id) : links.end();
        if (found == links.end())
            return;
        // The system lists a link with its own size, 0; its data are elsewhere.
        data->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        // For an entry with the reparse attribute, the find data carry the link's tag in this
        // field, which tells a symbolic link from a junction without opening it.
        data->dwReserved0 = ReparseTagOf(found->second.data());
        data->nFileSizeHigh = data->nFileSizeLow = 0;
    }
    // Copies the whole stored buffer or nothing. A return of 0 is failure with the last error set;
    // a buffer too small for the stored data gets the same answer as an entry that is no link.
    uint32_t GetReparse(HANDLE file, BYTE *buffer, uint32_t size) override
    {
        Identity id;
        auto found = IdentityOfHandle(file, &id) ? links.find(id) : links.end();
        if (found == links.end() || found->second.size() > size) {
            SetLastError(ERROR_NOT_A_REPARSE_POINT);
            return 0;
        }
        memcpy(buffer, found->second.data(), found->second.size());
        return uint32_t(found->second.size());
    }
    // The buffer is checked before it is stored, so malformed data leave the entry unmarked and
    // the counter unchanged. An accepted buffer replaces an earlier one under the same identity.
    bool SetReparse(HANDLE file, const BYTE *buffer, uint32_t size) override
    {
        Identity id;
        if (!IsValidReparse(buffer, size) || !IdentityOfHandle(file, &id)) {
            SetLastError(ERROR_INVALID_REPARSE_DATA);
            return false;
        }
        links[id] = Bytes(buffer, buffer + size);
        sets++;
        return true;
    }
    // `erase` returns how many entries it removed, so 0 means the file was not marked and the call
    // fails as it would on an ordinary file. The data passed in are not compared with the stored
    // link.
    bool DeleteReparse(HANDLE file, const BYTE *, uint32_t) override
    {
        Identity id;
        if (!IdentityOfHandle(file, &id) || !links.erase(id)) {
            SetLastError(ERROR_NOT_A_REPARSE_POINT);
            return false;
        }
        deletes++;
        return true;
    }
    // Files without prepared streams leave the reader untouched. For the others the reader is
    // given the map's own bytes, so tests call ServeStreams before a run and not during one.
    void StartBackupRead(HANDLE file, BackupReader &reader) override
    {
        Identity id;
        auto found = IdentityOfHandle(file, &id) ? streams.find(id) : streams.end();
        if (found != streams.end())
            reader.ServeFromMemory(found->second.data(), uint32_t(found->second.size()));
    }

    // Successful calls from the engine. They add up over the runs of one ExtRun, so a test of a
    // second run compares with the value noted after the first.
    int sets = 0, deletes = 0;

private:
    // Keyed by identity, so hard-linked names of one file share an entry: marking one name as a
    // link marks its other names too.
    std::map<Identity, Bytes> links, streams;
};

// Engine runs over prepared volumes and extended data, which stay from one
// run to the next.
struct ExtRun {
    FakeVolumes volumes;
    // Outlives each engine that Run makes. Links set at the destination by one run are therefore
    // still there when the next run lists it.
    FakeExtData ext;

    // Makes a new engine and window for each call, so anything a second run knows of the first
    // comes from the disk or from the two members above. Both replacements must be installed
    // before RunJob starts the engine; it holds pointers to them, and being local it is gone
    // before they are.
    RunOutcome Run(const CopyInfo &job, const std::wstring &source, const std::wstring &target,
                   const std::vector<std::wstring> &excludes = {})
    {
        TCopyEngine engine;
        NoticeWindow window;
        engine.SetVolumeQueries(&volumes);
        engine.SetExtDataCalls(&ext);
        return RunJob(engine, window, job, {source}, target, {}, excludes);
    }
};

// Adds `flags` to the default ones, so a default flag cannot be cleared here, while `overWrite`
// replaces the default. With OVW_SIZEDATE a repeated run skips a file whose size and date are
// unchanged.
CopyInfo Job(uint32_t mode, uint64_t flags, uint32_t overWrite = OVW_SIZEDATE)
{
    CopyInfo job = DefaultJob(mode);
    job.flags |= flags;
    job.overWrite = overWrite;
    return job;
}

// False also when either path cannot be opened, so a missing destination counts as not linked.
bool SameFile(const std::wstring &a, const std::wstring &b)
{
    Identity x, y;
    return IdentityOf(a, &x) && IdentityOf(b, &y) && x == y;
}

// Returns 0 for a path that cannot be opened; a file that exists has at least 1, so a comparison
// with 1 also proves that the file arrived.
DWORD LinkCount(const std::wstring &path)
{
    Identity id;
    DWORD links = 0;
    return IdentityOf(path, &id, &links) ? links : 0;
}

// Turns engine text into something gtest can print. Characters beyond ASCII become '?', so
// different texts can give the same result.
std::string Text(const std::wstring &text)
{
    std::string out;
    for (wchar_t c : text)
        out += c < 128 ? char(c) : '?';
    return out;
}

// Tests loop over both flags so that their result is shown to hold under each drive mode.
const uint64_t DRIVE_MODES[] = {FLAG_FIX_DIFFDRIVE, FLAG_FIX_SAMEDRIVE};

} // namespace

// ---- hard links

TEST(HardLinkRun, NamesOfOneFileArriveAsLinksOnlyWhenAskedFor)
{
    // Each pass has its own directory and ExtRun, so no file, link mark or counter reaches the
    // next combination.
    for (uint64_t driveMode : DRIVE_MODES) {
        for (bool keepLinks : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << "drive mode " << driveMode << ", links kept " << keepLinks);
            TempDir dir;
            ASSERT_TRUE(dir.WriteFile(L"src\\a.bin", "shared data"));
            ASSERT_TRUE(dir.MakeDir(L"src\\sub"));
            ASSERT_TRUE(CreateHardLinkW((dir / L"src\\sub\\b.bin").c_str(),
                                        (dir / L"src\\a.bin").c_str(), nullptr));
            ASSERT_TRUE(CreateHardLinkW((dir / L"src\\c.bin").c_str(),
                                        (dir / L"src\\a.bin").c_str(), nullptr));
            // A file with a single name, as a control: it must be written in full whether links
            // are kept or not.
            ASSERT_TRUE(dir.WriteFile(L"src\\single.bin", "alone"));

            ExtRun run;
            uint64_t flags = driveMode | (keepLinks ? FLAG_LINK_DEST : 0);
            RunOutcome out = run.Run(Job(MODE_COPY, flags), dir / L"src", dir / L"dst");
            ASSERT_TRUE(out.ended && out.endOk) << Text(out.errText);
            EXPECT_EQ(out.errText, L"");
            for (const wchar_t *name : {L"a.bin", L"sub\\b.bin", L"c.bin"})
                EXPECT_EQ(dir.ReadFile(std::wstring(L"dst\\") + name), "shared data");
            EXPECT_EQ(dir.ReadFile(L"dst\\single.bin"), "alone");
            bool linked = SameFile(dir / L"dst\\a.bin", dir / L"dst\\sub\\b.bin") &&
                          SameFile(dir / L"dst\\a.bin", dir / L"dst\\c.bin");
            EXPECT_EQ(linked, keepLinks);
            // The count rules out a partial result. `linked` is already false when one of the two
            // pairs differs, but a count of 1 shows that a.bin shares its data with no other name.
            EXPECT_EQ(LinkCount(dir / L"dst\\a.bin"), keepLinks ? 3u : 1u);
            EXPECT_EQ(out.last.total.linkFiles, keepLinks ? 2 : 0);
            // The source has four names. With links kept, the first name of the shared file and
            // single.bin are written and the other two names are linked, giving 2 and 2. Without
            // them all four are written and none is linked.
            EXPECT_EQ(out.last.total.writeFiles, keepLinks ? 2 : 4);
        }
    }
}

// Where the destination volume does not report hard links, one probe in the
// nearest existing folder decides; a reported flag is taken as it is.
TEST(HardLinkRun, VolumeThatDoesNotReportLinksIsProbedOnce)
{
    // The first row reports the flag while its probe would refuse, so the link it expects can come
    // only from the flag. The next two leave the decision to the probe. The listing row must not
    // probe at all, because a probe writes to the destination volume.
    const struct {
        const char *name;
        bool reportsLinks;
        bool probeMakesLinks;
        uint64_t flags;
        bool linked;
        size_t probes;
    } rows[] = {
        {"flag reported", true, false, 0, true, 0},
        {"flag missing, link made", false, true, 0, true, 1},
        {"flag missing, link refused", false, false, 0, false, 1},
        {"flag missing, listing", false, true, FLAG_LISTING, false, 0},
    };
    for (const auto &row : rows) {
        TempDir dir;
        ASSERT_TRUE(dir.WriteFile(L"src\\a.bin", "shared"));
        ASSERT_TRUE(
            CreateHardLinkW((dir / L"src\\b.bin").c_str(), (dir / L"src\\a.bin").c_str(), nullptr));
        ExtRun run;
        VolumeAnswer answer;
        if (!row.reportsLinks)
            answer.flags &= ~DWORD(FILE_SUPPORTS_HARD_LINKS);
        // Answers are found by the root of the volume in upper case, so the temporary directory's
        // root is brought into that form. The row's flag is cleared beforehand, since the answer
        // is stored as a copy.
        run.volumes.answers[UpperRootOf(dir.Path())] = answer;
        run.volumes.makesHardLinks = row.probeMakesLinks;
        RunOutcome out =
            run.Run(Job(MODE_COPY, FLAG_LINK_DEST | row.flags), dir / L"src", dir / L"new\\dst");
        ASSERT_TRUE(out.ended && out.endOk) << row.name << ": " << Text(out.errText);
        EXPECT_EQ(out.last.total.linkFiles, row.linked ? 1 : 0) << row.name;
        if (!(row.flags & FLAG_LISTING)) {
            EXPECT_EQ(SameFile(dir / L"new\\dst\\a.bin", dir / L"new\\dst\\b.bin"), row.linked)
                << row.name;
        }
        // An assertion and not an expectation, because the check below reads the first probe and
        // would run past an empty list.
        ASSERT_EQ(run.volumes.linkProbes.size(), row.probes) << row.name;
        // The destination does not exist yet: the folder above it is asked.
        if (row.probes) {
            // The recorded folder has a prefix of four characters that the temporary path lacks,
            // so it is cut off before the comparison. Both `new` and `new\dst` are missing, which
            // makes the temporary directory the nearest folder that exists.
            EXPECT_EQ(Text(run.volumes.linkProbes[0]).substr(4), Text(dir / L"")) << row.name;
        }
    }
}

// Runs the real probe and not the fake. It has to create files to find its answer, so the folder
// is listed afterwards and must hold nothing but the two dot entries. For a folder that does not
// exist the answer is false.
TEST(HardLinkRun, SystemProbeMakesALinkAndLeavesNothingBehind)
{
    TempDir dir;
    std::wstring folder = dir / L"";
    // The probe is given a folder that ends in a backslash, and the search pattern below relies on
    // the same ending.
    if (folder.back() != L'\\')
        folder += L'\\';
    EXPECT_TRUE(SystemVolumeQueries().MakesHardLinks(folder.c_str()));
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"*").c_str(), &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    int entries = 0;
    // The first entry comes from FindFirstFileW itself, so it is examined before the next one is
    // asked for.
    do {
        if (wcscmp(found.cFileName, L".") && wcscmp(found.cFileName, L".."))
            entries++;
    } while (FindNextFileW(find, &found));
    FindClose(find);
    EXPECT_EQ(entries, 0);
    EXPECT_FALSE(SystemVolumeQueries().MakesHardLinks((folder + L"missing\\").c_str()));
}

// The first run copies a.bin alone. Its second name is made afterwards, so the second run finds
// a.bin unchanged and skips it, yet must still remember it as the file that b.bin links to.
TEST(HardLinkRun, FurtherNameLinksToAnUnchangedFirstCopy)
{
    TempDir dir;
    ASSERT_TRUE(dir.WriteFile(L"src\\a.bin", "first"));
    {
        // This ExtRun ends with the block, so the second run can learn of the first copy from the
        // destination alone.
        ExtRun run;
        RunOutcome out = run.Run(Job(MODE_COPY, FLAG_LINK_DEST), dir / L"src", dir / L"dst");
        ASSERT_TRUE(out.endOk) << Text(out.errText);
    }
    ASSERT_TRUE(
        CreateHardLinkW((dir / L"src\\b.bin").c_str(), (dir / L"src\\a.bin").c_str(), nullptr));
    ExtRun run;
    RunOutcome out = run.Run(Job(MODE_COPY, FLAG_LINK_DEST), dir / L"src", dir / L"dst");
    ASSERT_TRUE(out.endOk) << Text(out.errText);
    // One skip and one link: nothing is copied again, and b.bin is neither skipped nor written as
    // a file of its own.
    EXPECT_EQ(out.last.total.skipFiles, 1);
    EXPECT_EQ(out.last.total.linkFiles, 1);
    EXPECT_TRUE(SameFile(dir / L"dst\\a.bin", dir / L"dst\\b.bin"));
}

// Linking has to survive an additional pass over the source and the removal of the source. In the
// move rows one name may not take the data away before the other has been linked.
TEST(HardLinkRun, TheEstimatePassAndTheMoveKeepTheLinks)
{
    struct Row {
        const char *name;
        uint32_t mode;
        uint64_t flags;
        uint32_t verifyFlags;
    } rows[] = {
        {"copy with estimate", MODE_COPY, FLAG_PRE_SEARCH, 0},
        {"move", MODE_MOVE, 0, 0},
        {"move with verification", MODE_MOVE, 0, VERIFY_ON},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        ASSERT_TRUE(dir.WriteFile(L"src\\a.bin", "moved data"));
        ASSERT_TRUE(
            CreateHardLinkW((dir / L"src\\b.bin").c_str(), (dir / L"src\\a.bin").c_str(), nullptr));
        ExtRun run;
        // The file log is switched on in each row because the last check searches its text.
        CopyInfo job = Job(row.mode, row.flags | FLAG_LINK_DEST | FLAG_FILE_LOG);
        job.verifyFlags |= row.verifyFlags;
        RunOutcome out = run.Run(job, dir / L"src", dir / L"dst");
        ASSERT_TRUE(out.endOk) << Text(out.errText);
        EXPECT_EQ(out.errText, L"");
        EXPECT_EQ(dir.ReadFile(L"dst\\b.bin"), "moved data");
        EXPECT_TRUE(SameFile(dir / L"dst\\a.bin", dir / L"dst\\b.bin"));
        EXPECT_EQ(out.last.total.linkFiles, 1);
        bool moved = row.mode == MODE_MOVE;
        // Both names must be gone after a move, including the one that was linked and not copied,
        // and both must still be there after a copy.
        EXPECT_EQ(GetFileAttributesW((dir / L"src\\a.bin").c_str()) == INVALID_FILE_ATTRIBUTES,
                  moved);
        EXPECT_EQ(GetFileAttributesW((dir / L"src\\b.bin").c_str()) == INVALID_FILE_ATTRIBUTES,
                  moved);
        EXPECT_NE(out.fileLog.find(L" =>"), std::wstring::npos) << Text(out.fileLog);
    }
}

// The source file reports two links, but only one of its names lies in the tree. The link count
// alone therefore must not lead to a link: the copy has one name and no link is counted.
TEST(HardLinkRun, NameWhosePartnerLiesOutsideIsAPlainCopy)
{
    TempDir dir;
    ASSERT_TRUE(dir.WriteFile(L"outside.bin", "partner"));
    ASSERT_TRUE(dir.MakeDir(L"src"));
    ASSERT_TRUE(CreateHardLinkW((dir / L"src\\inside.bin").c_str(), (dir / L"outside.bin").c_str(),
                                nullptr));
    ExtRun run;
    RunOutcome out = run.Run(Job(MODE_COPY, FLAG_LINK_DEST), dir / L"src", dir / L"dst");
    ASSERT_TRUE(out.endOk) << Text(out.errText);
    EXPECT_EQ(dir.ReadFile(L"dst\\inside.bin"), "partner");
    EXPECT_EQ(LinkCount(dir / L"dst\\inside.bin"), 1u);
    EXPECT_EQ(out.last.total.linkFiles, 0);
}

// The old destination shares its data with elsewhere.bin. Opening it and writing in place would
// change both names, so the engine has to put a new file there; that elsewhere.bin still reads
// "old" proves it.
TEST(HardLinkRun, DestinationLinkedElsewhereIsReplacedNotWrittenThrough)
{
    TempDir dir;
    ASSERT_TRUE(dir.WriteFile(L"src\\x.bin", "new contents"));
    ASSERT_TRUE(dir.WriteFile(L"dst\\x.bin", "old"));
    ASSERT_TRUE(
        CreateHardLinkW((dir / L"elsewhere.bin").c_str(), (dir / L"dst\\x.bin").c_str(), nullptr));
    ExtRun run;
    RunOutcome out =
        run.Run(Job(MODE_COPY, FLAG_LINK_DEST, OVW_ALWAYS), dir / L"src", dir / L"dst");
    ASSERT_TRUE(out.endOk) << Text(out.errText);
    EXPECT_EQ(dir.ReadFile(L"dst\\x.bin"), "new contents");
    EXPECT_EQ(dir.ReadFile(L"elsewhere.bin"), "old");
}

// ---- security descriptors

namespace {

// Read access to the descriptor serves DaclOf and the right to change it serves GrantEveryone.
// Backup semantics are needed because the tests pass directories as well as files.
OwnedHandle OpenForSecurity(const std::wstring &path)
{
    return OwnedHandle(CreateFileW(path.c_str(), READ_CONTROL | WRITE_DAC, SHARE_ALL, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// Returns void because gtest's fatal assertions require it. A failure here leaves this helper
// only: the test is marked failed but goes on with its next statement.
void GrantEveryone(const std::wstring &path, DWORD access)
{
    OwnedHandle file = OpenForSecurity(path);
    ASSERT_TRUE(file.Valid() && SetEveryoneAccess(file.Get(), access)) << GetLastError();
}

Bytes DaclOf(const std::wstring &path)
{
    OwnedHandle file = OpenForSecurity(path);
    // The global helper of the same name takes a handle. Without the `::` the lookup would stop at
    // this function, which takes a path. A file that cannot be opened gives an empty result.
    return file.Valid() ? ::DaclOf(file.Get()) : Bytes();
}

} // namespace

// Compares the access lists of source and destination for a file with data, an empty file and a
// directory, each of which must carry its descriptor with the flag and must not without it.
TEST(SecurityRun, DescriptorsArriveOnlyWithTheAclFlag)
{
    // Wine keeps a file's access list as its Unix mode bits: a list that lets
    // everyone write shows only where it was carried, since no attribute of
    // the file says so.
    const DWORD everyoneWrites =
        FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE | WRITE_DAC;
    for (uint64_t driveMode : DRIVE_MODES) {
        for (bool withAcl : {true, false}) {
            SCOPED_TRACE(testing::Message() << "drive mode " << driveMode << ", ACL " << withAcl);
            TempDir dir;
            ASSERT_TRUE(dir.WriteFile(L"src\\guarded\\file.txt", "guarded contents"));
            ASSERT_TRUE(dir.WriteFile(L"src\\empty.txt", ""));
            const std::wstring guardedDir = dir / L"src\\guarded";
            const std::wstring guardedFile = guardedDir + L"\\file.txt";
            GrantEveryone(guardedFile, everyoneWrites);
            GrantEveryone(dir / L"src\\empty.txt", everyoneWrites);
            GrantEveryone(guardedDir, FILE_ALL_ACCESS);
            ASSERT_TRUE(dir.WriteFile(L"fresh.txt", ""));
            // Checks the fixture: if new files had the prepared list anyway, source and
            // destination would match without any copying of descriptors. The fresh file lies
            // outside `src`, so the run does not touch it.
            ASSERT_NE(DaclOf(guardedFile), DaclOf(dir / L"fresh.txt")) << "fixture";

            ExtRun run;
            // Error reporting goes along with the ACL flag, so a descriptor that fails to travel
            // shows in the error text, which must stay empty.
            uint64_t flags = driveMode | (withAcl ? FLAG_WITH_ACL | FLAG_REPORT_ACL_ERR : 0);
            RunOutcome out = run.Run(Job(MODE_COPY, flags), dir / L"src", dir / L"dst");
            ASSERT_TRUE(out.endOk) << Text(out.errText);
            EXPECT_EQ(out.errText, L"");
            EXPECT_EQ(dir.ReadFile(L"dst\\guarded\\file.txt"), "guarded contents");
            for (const wchar_t *name : {L"guarded\\file.txt", L"empty.txt", L"guarded"}) {
                std::wstring from = dir / (std::wstring(L"src\\") + name);
                std::wstring to = dir / (std::wstring(L"dst\\") + name);
                // The equality itself is compared with `withAcl`, so the pass without the flag
                // fails if the lists happen to match.
                EXPECT_EQ(DaclOf(to) == DaclOf(from), withAcl) << Text(name);
            }
            if (withAcl) {
                EXPECT_GE(out.last.total.extReadOk, 2);
            }
            // Gives everyone full access again on both sides before the temporary directory goes
            // out of scope, the folder before the file inside it. A side without the folder is
            // passed over, since GrantEveryone would fail on it.
            for (const std::wstring &side : {dir / L"src", dir / L"dst"}) {
                if (GetFileAttributesW((side + L"\\guarded").c_str()) == INVALID_FILE_ATTRIBUTES)
                    continue;
                GrantEveryone(side + L"\\guarded", FILE_ALL_ACCESS);
                GrantEveryone(side + L"\\guarded\\file.txt", FILE_ALL_ACCESS);
                GrantEveryone(side + L"\\empty.txt", FILE_ALL_ACCESS);
            }
        }
    }
}

// ---- links (reparse points)

namespace {

Bytes SymbolicLinkTo(const wchar_t *target)
{
    Bytes buffer(MAX_REPARSE_SIZE);
    std::wstring nt = std::wstring(L"\\??\\") + target;
    buffer.resize(BuildSymbolicLink(buffer.data(), uint32_t(buffer.size()), nt.c_str(), target, 0));
    return buffer;
}

// The junction counterpart of SymbolicLinkTo, with the same two names and the same empty result
// for a length of 0.
Bytes JunctionTo(const wchar_t *target)
{
    Bytes buffer(MAX_REPARSE_SIZE);
    std::wstring nt = std::wstring(L"\\??\\") + target;
    buffer.resize(BuildMountPoint(buffer.data(), uint32_t(buffer.size()), nt.c_str(), target));
    return buffer;
}

// A tree with a file symbolic link, a directory symbolic link and a junction;
// each link entry is a real file or directory (with contents, which only a
// followed link shows) that the prepared data marks as a link.
struct LinkTree {
    // The targets are mere text to the fake: none of the tests creates them, and following a link
    // here shows the contents of the marked entry itself.
    Bytes fileLink = SymbolicLinkTo(L"C:\\elsewhere\\target.txt");
    Bytes dirLink = SymbolicLinkTo(L"C:\\elsewhere\\folder");
    Bytes junction = JunctionTo(L"C:\\elsewhere\\junction");

    // The order matters: MakeLink needs an entry that exists, so the files are written first, and
    // writing the files inside them creates the two linked directories. The chain stops at the
    // first failure.
    bool Build(const TempDir &dir, FakeExtData &ext) const
    {
        return !fileLink.empty() && !dirLink.empty() && !junction.empty() &&
               dir.WriteFile(L"src\\plain.txt", "plain") &&
               dir.WriteFile(L"src\\file_link", "seen through the link") &&
               dir.WriteFile(L"src\\dir_link\\inside.txt", "inside the folder") &&
               dir.WriteFile(L"src\\junction\\deep\\x.txt", "inside the junction") &&
               ext.MakeLink(dir / L"src\\file_link", fileLink) &&
               ext.MakeLink(dir / L"src\\dir_link", dirLink) &&
               ext.MakeLink(dir / L"src\\junction", junction);
    }
};

} // namespace

// Runs the same tree both ways. Copied as links, the buffers must arrive byte for byte with
// nothing behind them; followed, the contents must arrive and no destination entry may be a link.
TEST(LinkRun, LinksArriveAsLinksOrAreFollowed)
{
    for (uint64_t driveMode : DRIVE_MODES) {
        for (bool follow : {false, true}) {
            SCOPED_TRACE(testing::Message() << "drive mode " << driveMode << ", follow " << follow);
            TempDir dir;
            ExtRun run;
            LinkTree tree;
            ASSERT_TRUE(tree.Build(dir, run.ext));
            uint64_t flags = driveMode | (follow ? FLAG_FOLLOW_REPARSE : 0);
            RunOutcome out = run.Run(Job(MODE_COPY, flags), dir / L"src", dir / L"dst");
            ASSERT_TRUE(out.endOk) << Text(out.errText);
            EXPECT_EQ(out.errText, L"");
            EXPECT_EQ(dir.ReadFile(L"dst\\plain.txt"), "plain");
            // `followedFile` is where the contents show up if the link was followed: the entry
            // itself for the file link, a file further down for the two directories.
            struct Expect {
                const wchar_t *name;
                const Bytes *buffer;
                const wchar_t *followedFile;
                const char *followedData;
            } expects[] = {
                {L"file_link", &tree.fileLink, L"file_link", "seen through the link"},
                {L"dir_link", &tree.dirLink, L"dir_link\\inside.txt", "inside the folder"},
                {L"junction", &tree.junction, L"junction\\deep\\x.txt", "inside the junction"},
            };
            for (const Expect &e : expects) {
                std::wstring to = dir / (std::wstring(L"dst\\") + e.name);
                const Bytes *arrived = run.ext.LinkOf(to);
                std::string followed = dir.ReadFile(std::wstring(L"dst\\") + e.followedFile);
                if (follow) {
                    EXPECT_EQ(arrived, nullptr) << Text(e.name);
                    EXPECT_EQ(followed, e.followedData) << Text(e.name);
                } else {
                    // Fatal, because the next line dereferences the pointer.
                    ASSERT_NE(arrived, nullptr) << Text(e.name);
                    EXPECT_EQ(*arrived, *e.buffer) << Text(e.name);
                    // For the file link this means an empty entry, for the directory links that
                    // the inner file was not copied.
                    EXPECT_EQ(followed, "") << Text(e.name) << ": nothing behind a copied link";
                }
            }
        }
    }
}

// Three runs share one ExtRun, so the destination links made by the first are seen by the others.
// The counters then tell whether an equal link was left alone or written again.
TEST(LinkRun, LinkCopiedOntoAnEqualLinkIsNotRewritten)
{
    TempDir dir;
    ExtRun run;
    LinkTree tree;
    ASSERT_TRUE(tree.Build(dir, run.ext));
    RunOutcome first = run.Run(Job(MODE_COPY, FLAG_FIX_DIFFDRIVE), dir / L"src", dir / L"dst");
    ASSERT_TRUE(first.endOk) << Text(first.errText);
    int setsAfterFirst = run.ext.sets;
    // One set for each link in the tree. The links prepared by Build do not count, as MakeLink
    // leaves the counter alone.
    EXPECT_EQ(setsAfterFirst, 3);

    RunOutcome second = run.Run(Job(MODE_COPY, FLAG_FIX_DIFFDRIVE), dir / L"src", dir / L"dst");
    ASSERT_TRUE(second.endOk) << Text(second.errText);
    EXPECT_EQ(second.errText, L"");
    EXPECT_EQ(run.ext.sets, setsAfterFirst);
    EXPECT_EQ(run.ext.deletes, 0);
    EXPECT_EQ(*run.ext.LinkOf(dir / L"dst\\junction"), tree.junction);

    // A different link of the same name replaces the old one.
    Bytes moved = JunctionTo(L"C:\\elsewhere\\moved");
    // Replaces the buffer of the source entry in place; its destination still carries the old one.
    ASSERT_TRUE(run.ext.MakeLink(dir / L"src\\junction", moved));
    RunOutcome changed = run.Run(Job(MODE_COPY, FLAG_FIX_DIFFDRIVE), dir / L"src", dir / L"dst");
    ASSERT_TRUE(changed.endOk) << Text(changed.errText);
    // One deletion for the changed junction; the two symbolic links are still equal and keep
    // theirs.
    EXPECT_EQ(run.ext.deletes, 1);
    EXPECT_EQ(*run.ext.LinkOf(dir / L"dst\\junction"), moved);
}

// The destination entry is marked as a link and shares its data with target.txt. The regular file
// must take its place: the new contents arrive, the mark is gone, and target.txt keeps its old
// data.
TEST(LinkRun, RegularFileOverADestinationLinkRemovesTheLinkFirst)
{
    TempDir dir;
    ExtRun run;
    ASSERT_TRUE(dir.WriteFile(L"src\\f.txt", "regular file"));
    ASSERT_TRUE(dir.WriteFile(L"dst\\f.txt", "link"));
    // What the link points to is another name of the destination entry here,
    // so writing through the link would change it.
    ASSERT_TRUE(
        CreateHardLinkW((dir / L"target.txt").c_str(), (dir / L"dst\\f.txt").c_str(), nullptr));
    ASSERT_TRUE(run.ext.MakeLink(dir / L"dst\\f.txt", SymbolicLinkTo(L"C:\\target.txt")));
    RunOutcome out = run.Run(Job(MODE_COPY, FLAG_FIX_DIFFDRIVE), dir / L"src", dir / L"dst");
    ASSERT_TRUE(out.endOk) << Text(out.errText);
    EXPECT_EQ(dir.ReadFile(L"dst\\f.txt"), "regular file");
    EXPECT_EQ(dir.ReadFile(L"target.txt"), "link");
    EXPECT_EQ(run.ext.LinkOf(dir / L"dst\\f.txt"), nullptr);
}

// ---- alternate streams

namespace {

// Backup streams of a file: one alternate-data header per stream name, with
// data that is only sought over.
Bytes AlternateStreams(const std::vector<std::pair<std::wstring, size_t>> &named)
{
    std::vector<Part> parts;
    // Only the names and sizes matter: the stream called one in the test below has a size of 12
    // for "first stream", while its contents are read from the stream opened by name.
    for (const auto &stream : named)
        parts.push_back({STREAM_ALTERNATE_DATA, stream.first, std::string(stream.second, '\0')});
    return BuildBackup(parts);
}

} // namespace

TEST(StreamRun, StreamsArriveWithTheirFile)
{
    const std::string small = "first stream";
    const std::string large(700 * 1024, 's'); // read with overlapped I/O
    for (uint64_t driveMode : DRIVE_MODES) {
        SCOPED_TRACE(testing::Message() << "drive mode " << driveMode);
        TempDir dir;
        ExtRun run;
        ASSERT_TRUE(dir.WriteFile(L"src\\a.txt", "main data"));
        // On a volume with streams this creates a real one; under Wine it creates a file with that
        // name. Both are read back by the same path, so the checks below do not depend on the
        // system.
        ASSERT_TRUE(dir.WriteFile(L"src\\a.txt:one:$DATA", small));
        ASSERT_TRUE(dir.WriteFile(L"src\\a.txt:two:$DATA", large));
        ASSERT_TRUE(dir.WriteFile(L"src\\b.txt", "no streams"));
        ASSERT_TRUE(run.ext.ServeStreams(
            dir / L"src\\a.txt", AlternateStreams({{L":one:$DATA", uint32_t(small.size())},
                                                   {L":two:$DATA", uint32_t(large.size())}})));
        // Stream errors are reported so that a stream left out cannot go unnoticed: the error text
        // must be empty.
        uint64_t flags = driveMode | FLAG_WITH_ALTSTREAM | FLAG_REPORT_STREAM_ERR;
        // Under Wine a stream is a file of its own name; the listing must not
        // take it for a file of the tree.
        RunOutcome out = run.Run(Job(MODE_COPY, flags), dir / L"src", dir / L"dst", {L"*:$DATA"});
        ASSERT_TRUE(out.endOk) << Text(out.errText);
        EXPECT_EQ(out.errText, L"");
        EXPECT_EQ(dir.ReadFile(L"dst\\a.txt"), "main data");
        EXPECT_EQ(dir.ReadFile(L"dst\\a.txt:one:$DATA"), small);
        EXPECT_EQ(dir.ReadFile(L"dst\\a.txt:two:$DATA"), large);
        EXPECT_EQ(dir.ReadFile(L"dst\\b.txt"), "no streams");
        EXPECT_EQ(out.last.total.streamFiles, 2);
        // The two files a.txt and b.txt. Streams have a counter of their own and do not raise this
        // one.
        EXPECT_EQ(out.last.total.writeFiles, 2);
    }
}

TEST(StreamRun, StreamsThatCannotBeReadKeepTheMovedSource)
{
    // A stream whose name opens nothing, and backup streams that break off in
    // the middle of a header.
    const Bytes missing = AlternateStreams({{L":gone:$DATA", 5}});
    Bytes broken = AlternateStreams({{L":one:$DATA", 5}});
    // Appends half a header of zeros after one complete stream. The reader gets through the first
    // stream and fails on the next header, which is there but too short.
    broken.resize(broken.size() + BACKUP_HEADER_SIZE / 2, 0);
    // The same damage is tried as a copy and as a move, with and without reporting. In the silent
    // rows the error text must be empty, so in the moves the surviving source is the sign that the
    // loss was noticed.
    struct Row {
        const char *name;
        uint32_t mode;
        uint64_t flags;
        const Bytes *backup;
        const wchar_t *report; // expected in the error text, or null for none
    } rows[] = {
        {"copy, stream errors reported", MODE_COPY, FLAG_REPORT_STREAM_ERR, &missing,
         L"OpenFile(st)"},
        {"copy, silent", MODE_COPY, 0, &missing, nullptr},
        {"move", MODE_MOVE, 0, &missing, nullptr},
        {"broken backup, reported", MODE_COPY, FLAG_REPORT_STREAM_ERR, &broken,
         L"BackupRead(head)"},
        {"broken backup, move", MODE_MOVE, 0, &broken, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        ExtRun run;
        ASSERT_TRUE(dir.WriteFile(L"src\\a.txt", "main data"));
        ASSERT_TRUE(dir.WriteFile(L"src\\a.txt:one:$DATA", "first"));
        ASSERT_TRUE(run.ext.ServeStreams(dir / L"src\\a.txt", *row.backup));
        uint64_t flags = FLAG_FIX_DIFFDRIVE | FLAG_WITH_ALTSTREAM | row.flags;
        RunOutcome out = run.Run(Job(row.mode, flags), dir / L"src", dir / L"dst", {L"*:$DATA"});
        // Only the end of the run is required, not its success, since a stream that was lost may
        // count as an error.
        ASSERT_TRUE(out.ended) << Text(out.errText);
        EXPECT_EQ(dir.ReadFile(L"dst\\a.txt"), "main data");
        if (row.report)
            EXPECT_NE(out.errText.find(row.report), std::wstring::npos) << Text(out.errText);
        else
            EXPECT_EQ(out.errText, L"");
        // This is decisive for the moves: deleting the source would destroy the streams that did
        // not arrive. The main data are still copied in each row.
        EXPECT_EQ(dir.ReadFile(L"src\\a.txt"), "main data") << "the source stays";
    }
}

// The backup data begin with a sparse block and name no stream, so the engine has to ask the
// system for the list. The run must succeed either way; a failed query costs an error text and a
// count, not the file.
TEST(StreamRun, SparseFileListsItsStreamsThroughTheStreamQuery)
{
    TempDir dir;
    ExtRun run;
    ASSERT_TRUE(dir.WriteFile(L"src\\sparse.bin", "sparse data"));
    Bytes sparse = BuildBackup({{STREAM_SPARSE_BLOCK, L"", std::string(16, '\0')}});
    ASSERT_TRUE(run.ext.ServeStreams(dir / L"src\\sparse.bin", sparse));
    uint64_t flags = FLAG_FIX_DIFFDRIVE | FLAG_WITH_ALTSTREAM | FLAG_REPORT_STREAM_ERR;
    RunOutcome out = run.Run(Job(MODE_COPY, flags), dir / L"src", dir / L"dst", {L"*:$DATA"});
    ASSERT_TRUE(out.endOk) << Text(out.errText);
    EXPECT_EQ(dir.ReadFile(L"dst\\sparse.bin"), "sparse data");
    // Where the system has no stream query (Wine), its failure shows that it
    // was asked; where it has one, the file's only stream is its main one.
    OwnedHandle probe(CreateFileW((dir / L"src\\sparse.bin").c_str(), GENERIC_READ, SHARE_ALL,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
    // Room for the stream list of this check, which makes the same query as the engine on the same
    // file to learn what the system can do.
    Bytes list(64 * 1024);
    uint32_t listBytes = 0;
    bool systemQueries =
        QueryStreamInfo(probe.Get(), list.data(), uint32_t(list.size()), &listBytes);
    // Holds in both directions: the failure must be reported where the query is missing and must
    // not appear where it works.
    EXPECT_EQ(out.errText.find(L"NtQueryInformationFile") != std::wstring::npos, !systemQueries)
        << Text(out.errText);
    EXPECT_EQ(out.last.total.errStreamRFiles, systemQueries ? 0 : 1);
}

// Losing a descriptor must not cost the file. The contents arrive and the run ends well, while the
// error text names the descriptor that was dropped.
TEST(SecurityRun, DescriptorLargerThanARequestIsDroppedAndTheFileCopied)
{
    TempDir dir;
    ExtRun run;
    ASSERT_TRUE(dir.WriteFile(L"src\\big_acl.txt", "contents"));
    // Requests are cut to 256 KB at the least when the I/O unit is smaller.
    Bytes huge = BuildBackup({{STREAM_SECURITY_DATA, L"", std::string(300 * 1024, '\0')}});
    // The descriptor has 300 KB, or 307200 bytes, and so exceeds the 256 KB, or 262144 bytes, that
    // a request is allowed at the least. A smaller one could fit and the case would not arise.
    ASSERT_TRUE(run.ext.ServeStreams(dir / L"src\\big_acl.txt", huge));
    CopyInfo job = Job(MODE_COPY, FLAG_FIX_DIFFDRIVE | FLAG_WITH_ACL | FLAG_REPORT_ACL_ERR);
    job.maxOvlSize = 64 * 1024; // no request carries more than this
    RunOutcome out = run.Run(job, dir / L"src", dir / L"dst");
    ASSERT_TRUE(out.endOk) << Text(out.errText);
    EXPECT_EQ(dir.ReadFile(L"dst\\big_acl.txt"), "contents");
    EXPECT_NE(out.errText.find(L"Too big acl"), std::wstring::npos) << Text(out.errText);
    EXPECT_EQ(out.last.total.writeFiles, 1);
}
