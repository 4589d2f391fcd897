// The writer on its own: requests made by the test are posted into a real ring
// and worked off by the writer's walk on the test thread, so names, times,
// attributes, overwrites and failures can be set up exactly. Also the forced
// operations with their access-refusal remedies.
#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "EngineSupport.h"
#include "engine/BackupStreams.h"
#include "engine/ForceOps.h"
#include "support/TempDir.h"

// Drives the writer of a registered engine without reader or generator.
class WriterProbe {
public:
    explicit WriterProbe(TCopyEngine &engine) : e(engine) {}

    // Registers a test-write job for `destination` and allocates the run's
    // buffers; requests then go straight to the writer's list.
    bool Setup(CopyInfo job, const std::wstring &destination, HWND notify)
    {
        // The job comes in by value, so this window handle and the flag below stay out of the
        // caller's CopyInfo. The window given here is the one whose questions the tests count.
        job.hNotifyWnd = notify;
        job.flags |= FLAG_FIX_DIFFDRIVE;
        PathList sources, destinations, none;
        sources.AddPath(L"w=1, 1, 1");
        destinations.AddPath(destination.c_str());
        // The steps build on each other: the run state is reset and the buffers are allocated
        // after the job is accepted. On a refusal the engine gets neither, and the test's
        // ASSERT_TRUE on Setup ends it before anything is posted.
        if (!e.SetupJob(sources, destinations, &job, none, none))
            return false;
        e.ResetRunState();
        return e.AllocBuffers();
    }
    void Post(uint32_t kind, const FileStat *stat = nullptr)
    {
        // The request has no data area, hence the null buffer. A failed ASSERT leaves just this
        // method, so the calling test goes on and shows further failures after the first one.
        ASSERT_TRUE(e.PostRequest(kind, nullptr, stat)) << "kind " << kind;
    }
    // A file whose data follows Pattern(offset, seed), in chunks of the ring.
    void PostFile(FileStat *stat, uint8_t seed)
    {
        // The number is drawn before the empty-file branch, so an empty file has a sequence number
        // of its own too. Nothing works off requests while a test posts, because RunWriter starts
        // the writer later on the same thread; the files of one test must therefore fit into the
        // run's buffers together.
        stat->fileSeq = e.nextFileSeq++;
        // The loop below would not run at all for size 0, so an empty file would never reach the
        // writer. It goes out as one REQ_FILE without data.
        if (stat->size == 0) {
            Post(REQ_FILE, stat);
            return;
        }
        int64_t sent = 0;
        uint32_t kind = REQ_FILE;
        while (sent < stat->size) {
            // The first request of a file is REQ_FILE and carries the record. The REQ_DATA
            // requests after it carry data alone and belong to the file by the same fileSeq.
            const FileStat *carried = kind == REQ_FILE ? stat : nullptr;
            // The call asks for room for all that remains, but the area it hands out may be
            // smaller. The size used is therefore read back from areaSize.
            Request *req = e.GetReqBuf(RequestHeaderBytes(carried), uint64_t(stat->size - sent),
                                       stat->fileSeq, stat->size, nullptr);
            // No buffer means the rest of the file cannot be posted. The message adds the abort
            // state and the engine's skip number next to this file's own number, to show whether
            // the run was stopping or the file was being skipped.
            ASSERT_NE(req, nullptr) << "aborting " << e.IsAborting() << " seq " << stat->fileSeq
                                    << " skip " << e.skipFileSeq;
            int64_t left = stat->size - sent;
            // The piece is the smaller of the remainder and the area. With areas of 262144 bytes,
            // a file of 700000 would travel as 262144, 262144 and 175712 bytes.
            req->dataLen = uint32_t(left < int64_t(req->areaSize) ? left : req->areaSize);
            // Each byte is computed from its offset in the file, not in the area, so the expected
            // contents do not depend on how the file was cut into pieces.
            for (uint32_t i = 0; i < req->dataLen; i++)
                req->data[i] = Pattern(uint64_t(sent) + i, seed);
            sent += req->dataLen;
            ASSERT_TRUE(e.PostRequest(kind, req, carried));
            // From here on the loop posts continuation requests; a second REQ_FILE would announce
            // a new file.
            kind = REQ_DATA;
        }
    }
    // Works off everything posted, ending with the end of the run.
    void RunWriter()
    {
        // The end request has to be the last one posted. WriteThread is called as a plain function
        // here, so it works on the test's own thread, and the tests look at the results once it
        // has returned.
        Post(REQ_END_OF_RUN);
        e.WriteThread();
    }
    static uint8_t Pattern(uint64_t offset, uint8_t seed)
    {
        // The sum is cut to a byte. With seed 1, offset 0 gives 1, offset 1 gives 8, and offset
        // 512 gives 1 + 3584 + 1 = 3586, which is 2. Without the shifted term the bytes would
        // repeat after 256, and a 512-byte block written in the place of its neighbour would look
        // right.
        return uint8_t(seed + offset * 7 + (offset >> 9));
    }
    // A directory request whose data area carries `blob` as its security data.
    void PostDirWithSecurity(uint32_t kind, FileStat *stat, const std::vector<BYTE> &blob)
    {
        // The size is set before the record is handed on, as PostWithData measures the header from
        // the record and posts the record with the blob.
        stat->aclSize = uint32_t(blob.size());
        PostWithData(kind, stat, blob);
    }
    // A request whose data area carries `bytes` as they are, as a link's
    // reparse data travels.
    void PostWithData(uint32_t kind, FileStat *stat, const std::vector<BYTE> &bytes)
    {
        stat->fileSeq = e.nextFileSeq++;
        // Unlike PostFile, this sends everything in one request and does not split it, so the
        // bytes must fit into a single area. The file size is given as 0 because the bytes are not
        // file contents.
        Request *req =
            e.GetReqBuf(RequestHeaderBytes(stat), bytes.size(), stat->fileSeq, 0, nullptr);
        ASSERT_NE(req, nullptr);
        memcpy(req->data, bytes.data(), bytes.size());
        req->dataLen = uint32_t(bytes.size());
        ASSERT_TRUE(e.PostRequest(kind, req, stat));
    }
    // Switched by hand after Setup, so that a test can have security blobs applied whatever the
    // destination volume supports.
    void EnableAcl() { e.aclEnabled = true; }
    HANDLE OpenWithRetry(const std::wstring &path, int tries)
    {
        // The open shares reading and writing itself, so a sharing violation comes from the other
        // holder of the file and not from what is asked for here.
        return e.OpenWithRetry(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0,
                               tries);
    }
    // Bytes still held for directories that were entered and not yet left. Zero after a run shows
    // that each blob was given back.
    uint64_t DirExtUsed() const { return e.dstDirExtBuf.Used(); }
    const RunCounters &Counters() const { return *e.counters; }
    bool IsAborting() const { return e.IsAborting(); }
    uint32_t &DstFsInfo() { return e.dstFsInfo; }

private:
    // Held by reference: the engine must outlive the probe, so the tests declare it first.
    TCopyEngine &e;
};

namespace {

// File times count units of 100 nanoseconds, ten million to the second, so a day is 864000000000
// of them.
constexpr uint64_t DAY = 24ull * 3600 * 10000000;
constexpr uint64_t BASE_TIME = 0x01d0000000000000ull; // early 2015

// A record for a name, built on its own storage.
struct Stat {
    // The record is laid over raw bytes, so the array needs the alignment of its 64-bit fields and
    // room for the name. It is sized for a name of MAX_PATH characters; a test's name must not be
    // longer.
    alignas(8) BYTE bytes[FileStatShortSize(MAX_PATH)];
    // The pointer leads into this object, so it is good only while the Stat lives. The tests keep
    // each Stat until RunWriter has returned.
    FileStat *Get() { return reinterpret_cast<FileStat *>(bytes); }
    Stat(const wchar_t *name, uint32_t attributes, int64_t size, uint64_t time)
    {
        InitFileStat(Get(), name, attributes, size, time);
        // The creation time lies a day before the write time and the access time a day after it.
        // The three differ, so a writer that mixed them up would leave a wrong write time.
        Get()->creationTime = time - DAY;
        Get()->accessTime = time + DAY;
    }
};

// Times are kept as the 64-bit numbers a FileStat uses, so they can be compared with a row's
// values directly.
struct EntryTimes {
    uint64_t created, accessed, written;
    DWORD attributes;
};

bool ReadEntry(const std::wstring &path, EntryTimes *out)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    // When the entry does not exist or cannot be read, the result is false and *out stays as it
    // was.
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return false;
    auto value = [](const FILETIME &t) {
        // The two halves are joined into one number: a high part of 0x01d00000 with a low part of
        // 0 gives BASE_TIME. The cast comes before the shift, as a 32-bit value cannot be shifted
        // by 32.
        return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    *out = {value(data.ftCreationTime), value(data.ftLastAccessTime), value(data.ftLastWriteTime),
            data.dwFileAttributes};
    return true;
}

// The name the directory listing shows for `path` (its letter case).
std::wstring ListedName(const std::wstring &path)
{
    WIN32_FIND_DATAW data;
    // Looking a name up ignores letter case, so opening the file would succeed under either
    // spelling. The search returns the name as it is stored, which is what a case test needs. The
    // path must hold no wildcard, or the first match would be returned instead.
    HANDLE find = FindFirstFileW(path.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return L"";
    FindClose(find);
    return data.cFileName;
}

bool HasPattern(const std::wstring &path, int64_t size, uint8_t seed)
{
    // Only reading is shared, so the open fails while any handle with write access is still open.
    // A match therefore also shows that the writer has closed the file.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    // One byte more than expected is asked for, so that a file that is too long is noticed. For
    // size 3 the buffer takes 4 bytes; a file of 5 then yields 4, which is not 3.
    std::vector<uint8_t> data(size_t(size) + 1);
    DWORD got = 0;
    bool read = ReadFile(file, data.data(), DWORD(data.size()), &got, nullptr);
    CloseHandle(file);
    // Too short and too long both end here, before the bytes are compared. For size 0 the loop
    // below does nothing and this test alone decides.
    if (!read || got != uint64_t(size))
        return false;
    for (int64_t i = 0; i < size; i++) {
        if (data[size_t(i)] != WriterProbe::Pattern(uint64_t(i), seed))
            return false;
    }
    return true;
}

uint64_t FileIndexOf(const std::wstring &path)
{
    // Asking for no access is enough to read the file's identity, and sharing everything keeps the
    // open from clashing with other handles. Two hard links to one file give the same number,
    // while a file deleted and made anew gets its own; the overwrite test tells the two cases
    // apart by this.
    HANDLE file =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    bool got = file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &info);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return got ? (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow : 0;
}

// The calling user's account, in a buffer that outlives the call.
PSID CurrentUser()
{
    // The token data is a TOKEN_USER followed by the account's SID, and User.Sid points into these
    // same bytes. That is why the storage is static and has room for the longest SID.
    alignas(8) static BYTE storage[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
    // The lambda runs on the first call, and later calls return the same pointer. It belongs to
    // the static storage, so callers must not free it.
    static PSID sid = [] {
        HANDLE token = nullptr;
        DWORD size = 0;
        OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
        GetTokenInformation(token, TokenUser, storage, sizeof(storage), &size);
        CloseHandle(token);
        return reinterpret_cast<TOKEN_USER *>(storage)->User.Sid;
    }();
    return sid;
}

// Gives `path` a protected access list that lets the user only read (and
// change the list, as an owner always may).
bool DenyWriting(const std::wstring &path)
{
    EXPLICIT_ACCESS_W entry{};
    entry.grfAccessPermissions = GENERIC_READ | READ_CONTROL | WRITE_DAC;
    entry.grfAccessMode = SET_ACCESS;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_USER;
    // With TRUSTEE_IS_SID the name field holds a pointer to a SID instead of text, hence the cast.
    entry.Trustee.ptstrName = static_cast<LPWSTR>(CurrentUser());
    PACL acl = nullptr;
    // No old list is passed in, so the new one consists of this single entry and grants nobody
    // else anything.
    if (SetEntriesInAclW(1, &entry, nullptr, &acl) != ERROR_SUCCESS)
        return false;
    // The protected flag cuts the entry off from its parent's list. Without it, entries inherited
    // from the temporary directory could let the user write again.
    DWORD result =
        SetNamedSecurityInfoW(const_cast<wchar_t *>(path.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, acl, nullptr);
    // SetEntriesInAclW allocated the list and leaves freeing it to the caller. It is freed before
    // the result is looked at, so a failure does not leak it.
    LocalFree(acl);
    return result == ERROR_SUCCESS;
}

// Refuses the forced operations' calls on one guarded entry the way Windows
// does: writing, replacing and deleting a read-only entry or one whose access
// list shuts the user out; changing attributes under such a list. Under Wine,
// run as the superuser, the system itself refuses none of these. Everything
// else, and every call that is let through, goes to the system.
class RefusingFileSystem {
public:
    RefusingFileSystem(const std::wstring &path, bool readOnly, bool deniedList)
    {
        // The calls are plain function pointers without a context argument, so what they guard has
        // to be static, and one object of this class can exist at a time. The guard is filled
        // before the table goes in, so the first call through it finds the right path.
        guard = {path, readOnly, deniedList, {}};
        // The table is static because the engine may keep the pointer it is given, and a local one
        // would be gone after the constructor.
        static const ForceSystemCalls calls = {Create, Delete, RemoveDir, SetAttributes, SetDacl};
        SetForceSystemCalls(&calls);
    }
    // The seam is taken back when the object goes, so its scope must enclose the operation under
    // test.
    ~RefusingFileSystem() { SetForceSystemCalls(nullptr); }
    // A copy's destructor would take the seam away while the original still relied on it, so
    // copying is ruled out.
    RefusingFileSystem(const RefusingFileSystem &) = delete;
    RefusingFileSystem &operator=(const RefusingFileSystem &) = delete;

    // The remedies that reached the guarded entry, in order.
    std::wstring Remedies() const { return guard.remedies; }

private:
    // The two obstacles change during a test: a remedy that gets through clears its obstacle, and
    // the next try then succeeds or meets the one that is left.
    struct Guard {
        std::wstring path;
        bool readOnly, deniedList;
        std::wstring remedies;
    };
    static Guard guard;

    static bool Guarded(LPCWSTR path)
    {
        // Tests give the guarded path in its plain form, while the operations may use the long
        // form. Dropping the four-character prefix makes \\?\C:\t\entry and C:\t\entry the same
        // entry; case is ignored because Windows names ignore it.
        if (wcsncmp(path, L"\\\\?\\", 4) == 0)
            path += 4;
        return _wcsicmp(path, guard.path.c_str()) == 0;
    }
    static bool Refuse()
    {
        // Sets the error a real refusal would leave, and the false result lets a BOOL function
        // return the refusal in one statement.
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    static void Note(const wchar_t *remedy)
    {
        // The comma goes in front of each remedy but the first, so two remedies read as
        // "inherit,grant" without one at the end.
        if (!guard.remedies.empty())
            guard.remedies += L",";
        guard.remedies += remedy;
    }
    static HANDLE WINAPI Create(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                                DWORD disposition, DWORD flags, HANDLE model)
    {
        // A generic right and a specific one are separate bits until the system maps them, so both
        // forms are tested. CREATE_ALWAYS and TRUNCATE_EXISTING destroy the contents and count as
        // writing whatever access is asked for.
        bool writes = (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)) ||
                      disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
        if (Guarded(path) && writes && (guard.readOnly || guard.deniedList)) {
            // The result is not passed on here: a failed create must return INVALID_HANDLE_VALUE,
            // and false would turn into a null handle.
            Refuse();
            return INVALID_HANDLE_VALUE;
        }
        return CreateFileW(path, access, share, sa, disposition, flags, model);
    }
    static BOOL WINAPI Delete(LPCWSTR path)
    {
        // Either obstacle is enough to refuse, so with both present the two must be lifted before
        // a delete gets through.
        if (Guarded(path) && (guard.readOnly || guard.deniedList))
            return Refuse();
        return DeleteFileW(path);
    }
    static BOOL WINAPI RemoveDir(LPCWSTR path)
    {
        if (Guarded(path) && (guard.readOnly || guard.deniedList))
            return Refuse();
        return RemoveDirectoryW(path);
    }
    static BOOL WINAPI SetAttributes(LPCWSTR path, DWORD attributes)
    {
        if (Guarded(path)) {
            // The list is checked before anything is noted. A change of attributes that was
            // refused never reached the entry and must not appear among the remedies.
            if (guard.deniedList)
                return Refuse();
            Note(L"attributes");
            // The flag follows the attributes just set: clearing the read-only bit lets the next
            // create or delete through, and setting it again would block them.
            guard.readOnly = attributes & FILE_ATTRIBUTE_READONLY;
        }
        return SetFileAttributesW(path, attributes);
    }
    static DWORD WINAPI SetDacl(LPWSTR path, SE_OBJECT_TYPE type, SECURITY_INFORMATION what,
                                PSID owner, PSID group, PACL dacl, PACL sacl)
    {
        if (Guarded(path)) {
            // The list is recognised by its address, which works as long as InheritOnlyAcl and
            // UserFullAccessAcl return the same pointer on each call. Any other list is noted as a
            // question mark and fails the comparison with the expected remedies.
            Note(dacl == InheritOnlyAcl()      ? L"inherit"
                 : dacl == UserFullAccessAcl() ? L"grant"
                                               : L"?");
            // A new access list removes the denied list but not the read-only bit, so a read-only
            // entry goes on refusing after it.
            guard.deniedList = false;
        }
        return SetNamedSecurityInfoW(path, type, what, owner, group, dacl, sacl);
    }
};
RefusingFileSystem::Guard RefusingFileSystem::guard;

void AllowEverything(const std::wstring &path)
{
    // The access list goes first, because a list that denies writing could also refuse the change
    // of attributes below. The unprotected flag undoes the protection DenyWriting sets. Results
    // are ignored, as RemedyLadder also calls this for entries that its operation has deleted.
    SetNamedSecurityInfoW(const_cast<wchar_t *>(path.c_str()), SE_FILE_OBJECT,
                          DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                          nullptr, nullptr, const_cast<ACL *>(InheritOnlyAcl()), nullptr);
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The write seam: every write fails as on a full volume.
BOOL WINAPI DiskFullWriteFile(HANDLE, LPCVOID, DWORD, LPDWORD done, LPOVERLAPPED)
{
    // The count is set to 0 so the caller does not read a stale one. The error is not
    // ERROR_IO_PENDING, so an overlapped write counts as failed at once as well.
    if (done)
        *done = 0;
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

// A security blob as the reader carries it: the backup stream header and a
// descriptor that lets everyone in; `valid` false announces more data than
// the blob holds.
std::vector<BYTE> SecurityBlob(bool valid)
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    ULONG sdSize = 0;
    std::vector<BYTE> blob;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)",
                                                              SDDL_REVISION_1, &sd, &sdSize))
        return blob;
    // The blob is the header followed directly by the descriptor. If the conversion above fails,
    // the vector comes back empty.
    blob.resize(BACKUP_HEADER_SIZE + sdSize);
    // Only the header's number changes and the blob keeps its true length. A descriptor of 48
    // bytes would be announced as 112, so the header promises 64 bytes that are not there.
    uint64_t announced = valid ? sdSize : sdSize + 64;
    WriteBackupHeader(blob.data(), BackupStreamHeader{STREAM_SECURITY_DATA, 0, announced, 0});
    memcpy(blob.data() + BACKUP_HEADER_SIZE, sd, sdSize);
    LocalFree(sd);
    return blob;
}

} // namespace

TEST(WriterDirs, TimesAndAttributesFollowTheContents)
{
    // The order of these locals matters: they are destroyed in reverse, so the engine goes before
    // the window it notifies and before the directory it writes to.
    TempDir dir;
    NoticeWindow window;
    TCopyEngine engine;
    WriterProbe writer(engine);
    ASSERT_TRUE(writer.Setup(DefaultJob(MODE_TEST), dir / L"out", window.Handle()));
    // Made ahead of the run so that REQ_ENTER_DIR finds it. This also creates out itself, so
    // neither adds to writeDirs.
    ASSERT_TRUE(dir.MakeDir(L"out\\kept"));

    struct Row {
        const wchar_t *path; // below out
        uint32_t attributes;
        uint64_t written;
        bool isDir;
    } rows[] = {
        {L"top", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM,
         BASE_TIME, true},
        {L"top\\inner", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN, BASE_TIME + 5 * DAY,
         true},
        {L"top\\inner\\file.bin", FILE_ATTRIBUTE_ARCHIVE, BASE_TIME + 9 * DAY, false},
        {L"top\\first.txt", FILE_ATTRIBUTE_READONLY, BASE_TIME + 2 * DAY, false},
        {L"kept", FILE_ATTRIBUTE_DIRECTORY, BASE_TIME + 30 * DAY, true},
        {L"kept\\late.txt", FILE_ATTRIBUTE_NORMAL, BASE_TIME + 31 * DAY, false},
    };
    // top { inner { file.bin } first.txt }, then the existing kept { late.txt }.
    Stat top(L"top", rows[0].attributes, 0, rows[0].written);
    Stat inner(L"inner", rows[1].attributes, 0, rows[1].written);
    Stat file(L"file.bin", rows[2].attributes, 3000, rows[2].written);
    Stat first(L"first.txt", rows[3].attributes, 100000, rows[3].written);
    Stat kept(L"kept", rows[4].attributes, 0, rows[4].written);
    Stat late(L"late.txt", rows[5].attributes, 1, rows[5].written);
    // The base request comes before all others, since the names after it are placed below the
    // directory it opens.
    writer.Post(REQ_DSTBASE);
    writer.Post(REQ_MAKE_DIR, top.Get());
    writer.Post(REQ_MAKE_DIR, inner.Get());
    writer.PostFile(file.Get(), 1);
    // Each leave closes the directory entered last, here inner. The file that follows is therefore
    // written into top, after one of top's subdirectories has already been finished.
    writer.Post(REQ_LEAVE_DIR);
    writer.PostFile(first.Get(), 2);
    writer.Post(REQ_LEAVE_DIR);
    // This directory exists, so it is entered instead of made. It still gets its recorded write
    // time, although late.txt is created in it afterwards.
    writer.Post(REQ_ENTER_DIR, kept.Get());
    writer.PostFile(late.Get(), 3);
    writer.Post(REQ_LEAVE_DIR);
    writer.RunWriter();

    for (const Row &row : rows) {
        std::wstring path = dir / (std::wstring(L"out\\") + row.path);
        EntryTimes times{};
        ASSERT_TRUE(ReadEntry(path, &times)) << testing::PrintToString(std::wstring(row.path));
        std::string name = testing::PrintToString(std::wstring(row.path));
        // Wine keeps no creation time and no read-only attribute on directories,
        // so those are not compared.
        EXPECT_EQ(times.written, row.written) << name;
        // Only these bits are compared, so an archive bit the system sets by itself does not
        // matter.
        DWORD compared = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                         (row.isDir ? 0 : FILE_ATTRIBUTE_READONLY);
        EXPECT_EQ(times.attributes & compared, row.attributes & compared) << name;
        EXPECT_EQ(IsDirectory(path), row.isDir) << name;
    }
    EXPECT_TRUE(HasPattern(dir / L"out\\top\\inner\\file.bin", 3000, 1));
    EXPECT_TRUE(HasPattern(dir / L"out\\top\\first.txt", 100000, 2));
    EXPECT_EQ(writer.Counters().writeDirs, 2); // top and inner; out and kept existed
    EXPECT_EQ(writer.Counters().writeFiles, 3);
    EXPECT_EQ(writer.Counters().errWFiles + writer.Counters().errWDirs, 0);
    EXPECT_EQ(window.questions, 0);
    // The read-only, hidden and system bits set by the run are cleared again, so that the
    // temporary directory can be removed.
    for (const wchar_t *made : {L"out\\top\\first.txt", L"out\\top\\inner", L"out\\top"})
        AllowEverything(dir / made);
    engine.End();
}

TEST(WriterDirs, SecurityDataStaysWithItsDirectory)
{
    // Each directory's security blob travels in its request and waits on the
    // writer's stack until the directory's contents are written. A blob whose
    // size disagrees with its header is refused when it is applied, so the
    // reports show which blob reached which directory, and when. (Wine keeps
    // no access list set on a directory handle, so the lists themselves
    // cannot be compared here.)
    struct Row {
        // The two flags say whether a directory's blob is well formed; refused lists the
        // directories whose blob should be turned down, in the order of leaving them.
        const char *name;
        bool outerValid, innerValid;
        std::vector<std::wstring> refused; // directories, in report order
    } rows[] = {
        {"both applied", true, true, {}},
        {"inner refused", true, false, {L"out\\outer\\inner"}},
        {"outer refused after the inner one", false, true, {L"out\\outer"}},
        {"both refused, inner first", false, false, {L"out\\outer\\inner", L"out\\outer"}},
    };
    for (const Row &row : rows) {
        TempDir dir;
        NoticeWindow window;
        TCopyEngine engine;
        WriterProbe writer(engine);
        CopyInfo job = DefaultJob(MODE_TEST);
        // Refusals are read from the window's question texts below, so the job has to ask for them
        // to be reported.
        job.flags |= FLAG_REPORT_ACL_ERR;
        ASSERT_TRUE(writer.Setup(job, dir / L"out", window.Handle())) << row.name;
        writer.EnableAcl();
        Stat outer(L"outer", FILE_ATTRIBUTE_DIRECTORY, 0, BASE_TIME);
        Stat inner(L"inner", FILE_ATTRIBUTE_DIRECTORY, 0, BASE_TIME + DAY);
        Stat file(L"file.txt", FILE_ATTRIBUTE_NORMAL, 100, BASE_TIME);
        writer.Post(REQ_DSTBASE);
        writer.PostDirWithSecurity(REQ_MAKE_DIR, outer.Get(), SecurityBlob(row.outerValid));
        writer.PostDirWithSecurity(REQ_MAKE_DIR, inner.Get(), SecurityBlob(row.innerValid));
        writer.PostFile(file.Get(), 6);
        // The first leave finishes inner and the second outer, so the blobs are used in the
        // reverse of the order in which they were posted. With both bad, the report on inner
        // therefore comes first.
        writer.Post(REQ_LEAVE_DIR);
        writer.Post(REQ_LEAVE_DIR);
        writer.RunWriter();

        EXPECT_TRUE(HasPattern(dir / L"out\\outer\\inner\\file.txt", 100, 6)) << row.name;
        // An ASSERT, because the loop below indexes the texts by the row's entries.
        ASSERT_EQ(window.questionTexts.size(), row.refused.size()) << row.name;
        for (size_t k = 0; k < row.refused.size(); k++) {
            const std::wstring &text = window.questionTexts[k];
            // The separator before the path belongs to the ending. A report on out\outer\inner
            // does not end in " : " and the path of out\outer, so the two directories cannot be
            // confused.
            std::wstring ending = L" : " + dir / row.refused[k];
            EXPECT_EQ(text.rfind(L"BackupWrite(DIRACL)", 0), 0u) << row.name;
            // The length is tested first, as the subtraction would wrap round for a text shorter
            // than the ending.
            EXPECT_TRUE(text.size() >= ending.size() &&
                        text.compare(text.size() - ending.size(), ending.size(), ending) == 0)
                << row.name << ": " << testing::PrintToString(text);
        }
        EntryTimes times{};
        ASSERT_TRUE(ReadEntry(dir / L"out\\outer\\inner", &times)) << row.name;
        // The write times are expected in all rows: a refused access list must not keep the
        // directory from getting its time.
        EXPECT_EQ(times.written, BASE_TIME + DAY) << row.name;
        ASSERT_TRUE(ReadEntry(dir / L"out\\outer", &times)) << row.name;
        EXPECT_EQ(times.written, BASE_TIME) << row.name;
        EXPECT_EQ(writer.DirExtUsed(), 0u) << row.name;
        engine.End();
    }
}

TEST(WriterListing, CountsAndLogsWithoutTouchingAnything)
{
    TempDir dir;
    NoticeWindow window;
    TCopyEngine engine;
    WriterProbe writer(engine);
    EngineProbe probe(engine);
    CopyInfo job = DefaultJob(MODE_TEST);
    job.flags |= FLAG_LISTING;
    ASSERT_TRUE(writer.Setup(job, dir / L"out", window.Handle()));
    const DWORD link = FILE_ATTRIBUTE_REPARSE_POINT;
    Stat sub(L"sub", FILE_ATTRIBUTE_DIRECTORY, 0, BASE_TIME);
    Stat file(L"a.txt", FILE_ATTRIBUTE_NORMAL, 5, BASE_TIME);
    Stat fileLink(L"l.lnk", FILE_ATTRIBUTE_NORMAL | link, 0, BASE_TIME);
    Stat dirLink(L"j", FILE_ATTRIBUTE_DIRECTORY | link, 0, BASE_TIME);
    Stat caseFix(L"B.TXT", FILE_ATTRIBUTE_NORMAL, 7, BASE_TIME);
    Stat duplicate(L"c.txt", FILE_ATTRIBUTE_NORMAL, 9, BASE_TIME);
    // A duplicate number of 2 turns c.txt into c(2).txt, in the log as in a real run.
    duplicate.Get()->dupNum = 2;
    writer.Post(REQ_DSTBASE);
    writer.Post(REQ_MAKE_DIR, sub.Get());
    writer.PostFile(file.Get(), 0);
    // A link has size 0 here, so PostFile sends one request without data. The log marks it with an
    // arrow and it counts as a written file.
    writer.PostFile(fileLink.Get(), 0);
    writer.Post(REQ_LEAVE_DIR);
    writer.Post(REQ_MAKE_DIR, dirLink.Get()); // a link directory has no contents of its own
    writer.Post(REQ_CASE_FIX, caseFix.Get());
    writer.PostFile(duplicate.Get(), 0);
    writer.RunWriter();

    std::wstring out = dir / L"out";
    // The base first, then every entry in request order.
    const wchar_t *entries[] = {L"\\",           L"\\sub\\",
                                L"\\sub\\a.txt", L"\\sub\\l.lnk ->",
                                L"\\j\\ ->",     L"\\B.TXT (CaseChanged)",
                                L"\\c(2).txt"};
    std::wstring expected;
    for (const wchar_t *entry : entries)
        expected += L"+ " + out + entry + L"\r\n";
    EXPECT_EQ(probe.FileLogText(), expected);
    // The three are out, sub and the link directory j. The base counts here because it did not
    // exist before, unlike in the test of directory times.
    EXPECT_EQ(writer.Counters().writeDirs, 3);
    // a.txt, l.lnk and c(2).txt count. The case fix of B.TXT is logged but is no written file, so
    // its 7 bytes are missing from the sum below too.
    EXPECT_EQ(writer.Counters().writeFiles, 3);
    EXPECT_EQ(writer.Counters().writeBytes, 5 + 9);
    EXPECT_FALSE(IsDirectory(out)) << "a listing created the destination";
    EXPECT_EQ(window.questions, 0);
    engine.End();
}

TEST(WriterNames, DuplicatesAndLetterCase)
{
    TempDir dir;
    NoticeWindow window;
    TCopyEngine engine;
    WriterProbe writer(engine);
    ASSERT_TRUE(writer.Setup(DefaultJob(MODE_TEST), dir / L"out", window.Handle()));
    // The three entries exist under another letter case than the requests use, so a changed
    // listing shows that the writer renamed them.
    ASSERT_TRUE(dir.WriteFile(L"out\\README.txt", "old"));
    ASSERT_TRUE(dir.WriteFile(L"out\\NOTES.MD", "old notes"));
    ASSERT_TRUE(dir.MakeDir(L"out\\PHOTOS"));

    struct Row {
        // dupNum is the number put into the name, with 0 for none. caseChanged tells the writer
        // that the destination has the same name in other letters.
        const char *name;
        const wchar_t *source;
        uint32_t kind;
        uint32_t attributes;
        int dupNum;
        bool caseChanged;
        const wchar_t *expected; // as listed
        bool expectDir;
    } rows[] = {
        {"file with extension", L"report.txt", REQ_FILE, FILE_ATTRIBUTE_NORMAL, 1, false,
         L"report(1).txt", false},
        {"split at the last dot", L"archive.tar.gz", REQ_FILE, FILE_ATTRIBUTE_NORMAL, 3, false,
         L"archive.tar(3).gz", false},
        {"file without extension", L"Makefile", REQ_FILE, FILE_ATTRIBUTE_NORMAL, 2, false,
         L"Makefile(2)", false},
        {"directory keeps its dots", L"v1.2", REQ_MAKE_DIR, FILE_ATTRIBUTE_DIRECTORY, 1, false,
         L"v1.2(1)", true},
        {"case fix of a skipped file", L"Readme.TXT", REQ_CASE_FIX, FILE_ATTRIBUTE_NORMAL, 0, false,
         L"Readme.TXT", false},
        {"rewritten file takes the new case", L"Notes.md", REQ_FILE, FILE_ATTRIBUTE_NORMAL, 0, true,
         L"Notes.md", false},
        {"entered directory takes the new case", L"Photos", REQ_ENTER_DIR, FILE_ATTRIBUTE_DIRECTORY,
         0, true, L"Photos", true},
    };
    writer.Post(REQ_DSTBASE);
    // The records are made on the heap and their pointers collected, so that all of them are still
    // there when the writer runs after the loop. They are deleted at the end of the test.
    std::vector<Stat *> stats;
    for (const Row &row : rows) {
        stats.push_back(new Stat(row.source, row.attributes, 10, BASE_TIME));
        FileStat *stat = stats.back()->Get();
        stat->dupNum = row.dupNum;
        stat->caseChanged = row.caseChanged;
        if (row.kind == REQ_FILE) {
            writer.PostFile(stat, 4);
        } else {
            writer.Post(row.kind, stat);
            // A case fix opens no directory, so it has none to leave. Leaving out the request for
            // the other kinds would put the entries of later rows inside that directory.
            if (row.kind != REQ_CASE_FIX)
                writer.Post(REQ_LEAVE_DIR);
        }
    }
    writer.RunWriter();
    for (const Row &row : rows) {
        std::wstring path = dir / (std::wstring(L"out\\") + row.expected);
        // The path would be found under either spelling, so the comparison is made with the name
        // as listed.
        EXPECT_EQ(ListedName(path), row.expected) << row.name;
        EXPECT_EQ(IsDirectory(path), row.expectDir) << row.name;
    }
    EXPECT_EQ(dir.ReadFile(L"out\\Readme.TXT"), "old"); // renamed, not rewritten
    EXPECT_TRUE(HasPattern(dir / L"out\\Notes.md", 10, 4));
    EXPECT_EQ(window.questions, 0);
    for (Stat *stat : stats)
        delete stat;
    engine.End();
}

TEST(WriterFiles, ExistingDestinationsAreReplaced)
{
    // The partner is a second hard link of the destination: writing through
    // the destination changes it, recreating the destination leaves it alone.
    struct Row {
        const char *name;
        uint64_t flags;
        bool readOnly;
        bool partnerGetsNewData;
    } rows[] = {
        {"overwrite in place", 0, false, true},
        {"read-only destination", 0, true, true},
        {"recreate", FLAG_RECREATE, false, false},
        {"recreate a read-only destination", FLAG_RECREATE, true, false},
    };
    for (const Row &row : rows) {
        TempDir dir;
        NoticeWindow window;
        TCopyEngine engine;
        WriterProbe writer(engine);
        CopyInfo job = DefaultJob(MODE_TEST);
        job.flags |= row.flags;
        ASSERT_TRUE(writer.Setup(job, dir / L"out", window.Handle())) << row.name;
        ASSERT_TRUE(dir.WriteFile(L"out\\data.bin", std::string(5000, 'x'))) << row.name;
        std::wstring target = dir / L"out\\data.bin";
        std::wstring partner = dir / L"partner.bin";
        // The link has to exist before the run, as it is what keeps the old file alive when the
        // destination is deleted and made anew.
        ASSERT_TRUE(CreateHardLinkW(partner.c_str(), target.c_str(), nullptr)) << row.name;
        uint64_t oldIndex = FileIndexOf(target);
        // Attributes belong to the file and not to one of its names, so this makes the partner
        // read-only as well. The cleanup at the end of the row goes through the partner for the
        // same reason.
        if (row.readOnly)
            SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY);
        RefusingFileSystem refusing(target, row.readOnly, false);

        // The new contents are much longer than the 5000 old bytes, so neither the old data nor
        // the old length can pass for a good copy.
        Stat data(L"data.bin", FILE_ATTRIBUTE_ARCHIVE, 700000, BASE_TIME);
        writer.Post(REQ_DSTBASE);
        writer.PostFile(data.Get(), 9);
        writer.RunWriter();

        EXPECT_TRUE(HasPattern(target, 700000, 9)) << row.name;
        EXPECT_EQ(HasPattern(partner, 700000, 9), row.partnerGetsNewData) << row.name;
        // In place, both names still lead to one file, with the same index and the new data.
        // Recreated, the destination is another file with its own index, and the partner keeps the
        // old bytes.
        EXPECT_EQ(FileIndexOf(target) != oldIndex, !row.partnerGetsNewData) << row.name;
        EXPECT_EQ(writer.Counters().writeFiles, 1) << row.name;
        EXPECT_EQ(window.questions, 0) << row.name;
        // One clearing of the attributes must be enough, and a destination that is not read-only
        // must need no remedy at all.
        EXPECT_EQ(refusing.Remedies(), row.readOnly ? L"attributes" : L"") << row.name;
        AllowEverything(partner);
        engine.End();
    }
}

TEST(WriterFiles, LinkWithUnusableReparseDataIsNotLeftBehind)
{
    // A link file is created empty and given the reparse data of its first
    // request instead of data; data the system refuses leaves no plain file
    // in the link's place, and the run goes on.
    TempDir dir;
    NoticeWindow window;
    TCopyEngine engine;
    WriterProbe writer(engine);
    ASSERT_TRUE(writer.Setup(DefaultJob(MODE_TEST), dir / L"out", window.Handle()));
    Stat link(L"link.txt", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT, 0, BASE_TIME);
    link.Get()->reparseTag = IO_REPARSE_TAG_SYMLINK;
    Stat after(L"after.txt", FILE_ATTRIBUTE_NORMAL, 3, BASE_TIME);
    writer.Post(REQ_DSTBASE);
    writer.PostWithData(REQ_FILE, link.Get(), std::vector<BYTE>(16, 0)); // tag 0, no data
    writer.PostFile(after.Get(), 2);
    writer.RunWriter();

    ASSERT_EQ(window.questionTexts.size(), 1u);
    EXPECT_EQ(window.questionTexts[0].rfind(L"WriteReparsePoint(File)", 0), 0u)
        << testing::PrintToString(window.questionTexts[0]);
    // No attributes means there is no entry: the empty file made for the link has been removed
    // again.
    EXPECT_EQ(GetFileAttributesW((dir / L"out\\link.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(HasPattern(dir / L"out\\after.txt", 3, 2));
    // The failed link counts as one error and the file after it as one written, so the failure
    // stayed with its own entry.
    EXPECT_EQ(writer.Counters().errWFiles, 1);
    EXPECT_EQ(writer.Counters().writeFiles, 1);
    engine.End();
}

TEST(WriterFiles, FullDiskWeightFollowsTheFileSize)
{
    // Two files, the first of which meets a full disk: below allowContFsize
    // the run stops, from it on the user is asked and the next file is written.
    struct Row {
        // The run stops if size is below allowContFsize: 2 MiB against 8 MiB stops, 2 MiB against
        // 1 MiB asks, equal values ask, and 1000 bytes against 1 MiB stops.
        const char *name;
        uint64_t allowContFsize;
        int64_t size;
        bool stops;
    } rows[] = {
        {"small file stops the run", 8 * MiB, 2 * MiB, true},
        {"large file asks", 1 * MiB, 2 * MiB, false},
        {"exactly at the bound asks", 2 * MiB, 2 * MiB, false},
        {"buffered small file stops", 1 * MiB, 1000, true},
    };
    for (const Row &row : rows) {
        TempDir dir;
        NoticeWindow window;
        TCopyEngine engine;
        WriterProbe writer(engine);
        EngineProbe probe(engine);
        CopyInfo job = DefaultJob(MODE_TEST);
        job.allowContFsize = row.allowContFsize;
        ASSERT_TRUE(writer.Setup(job, dir / L"out", window.Handle())) << row.name;
        Stat full(L"full.bin", FILE_ATTRIBUTE_NORMAL, row.size, BASE_TIME);
        // The second file is empty and so needs no write. It can succeed although the hook fails
        // all of them, and its presence shows whether the run went on.
        Stat next(L"next.bin", FILE_ATTRIBUTE_NORMAL, 0, BASE_TIME);
        writer.Post(REQ_DSTBASE);
        writer.PostFile(full.Get(), 1);
        writer.PostFile(next.Get(), 2);
        // The hook goes in after the requests are posted and before the writer starts, so the
        // first write of the run already meets the full disk.
        probe.SetWriteHook(DiskFullWriteFile);
        writer.RunWriter();

        std::wstring errText = probe.ErrText();
        EXPECT_NE(errText.find(L"WriteFile("), std::wstring::npos) << row.name;
        EXPECT_EQ(writer.IsAborting(), row.stops) << row.name;
        ASSERT_EQ(window.questionCanContinue.size(), 1u) << row.name;
        // There is one question in both cases, and this value tells them apart: 0 when the user is
        // not offered to continue, 1 when he is.
        EXPECT_EQ(window.questionCanContinue[0], row.stops ? 0u : 1u) << row.name;
        EXPECT_EQ(FileSizeOf(dir / L"out\\full.bin"), -1) << row.name << ": partial file kept";
        // A size of -1 stands for a file that is not there, and 0 for one that was created empty.
        EXPECT_EQ(FileSizeOf(dir / L"out\\next.bin"), row.stops ? -1 : 0) << row.name;
        EXPECT_EQ(writer.Counters().errWFiles, 1) << row.name;
        // The whole size of the file counts as failed, whatever part of it had been handed to the
        // system.
        EXPECT_EQ(writer.Counters().errWBytes, row.size) << row.name;
        engine.End();
    }
}

TEST(WriterFiles, AccessListResetsOpenADeniedDestination)
{
    // The second try of the create always adds the inherited reset.
    struct Row {
        const char *name;
        // The grant row expects "inherit" as well: the first create is refused, the second try
        // brings in the inherited list, and that already lifts the obstacle, so the grant is not
        // reached.
        uint32_t aclReset;
        bool written;
        const wchar_t *remedies;
    } rows[] = {
        {"no reset: refused", 0, false, L""},
        {"inherited access list", FORCE_RESET_INHERITED, true, L"inherit"},
        {"full access for the user", FORCE_GRANT_USER, true, L"inherit"},
    };
    for (const Row &row : rows) {
        TempDir dir;
        NoticeWindow window;
        TCopyEngine engine;
        WriterProbe writer(engine);
        CopyInfo job = DefaultJob(MODE_TEST);
        job.aclReset = row.aclReset;
        ASSERT_TRUE(writer.Setup(job, dir / L"out", window.Handle())) << row.name;
        ASSERT_TRUE(dir.WriteFile(L"out\\locked.txt", "locked")) << row.name;
        std::wstring target = dir / L"out\\locked.txt";
        ASSERT_TRUE(DenyWriting(target)) << row.name;
        // The denied list is set on the real file and simulated as well, so the row behaves the
        // same where the system itself would let the user in.
        RefusingFileSystem refusing(target, false, true);

        Stat locked(L"locked.txt", FILE_ATTRIBUTE_NORMAL, 20, BASE_TIME);
        writer.Post(REQ_DSTBASE);
        writer.PostFile(locked.Get(), 5);
        writer.RunWriter();

        EXPECT_EQ(HasPattern(target, 20, 5), row.written) << row.name;
        // A refused destination must keep its old contents, so a create that emptied the file
        // before failing would show here.
        EXPECT_EQ(dir.ReadFile(L"out\\locked.txt") == "locked", !row.written) << row.name;
        EXPECT_EQ(window.questions, row.written ? 0 : 1) << row.name;
        EXPECT_EQ(refusing.Remedies(), row.remedies) << row.name;
        // The size is tested before the first text is read, as the EXPECT on the number of
        // questions does not end the test.
        if (!row.written && !window.questionTexts.empty()) {
            EXPECT_EQ(window.questionTexts[0].rfind(L"CreateFile(", 0), 0u) << row.name;
        }
        AllowEverything(target);
        engine.End();
    }
}

TEST(WriterFiles, ReopenWaitsOutSharingViolations)
{
    // Another program holds the file without sharing for holdMs; the pauses
    // between tries grow as 0, 10, 40, 90, 160 ... ms.
    struct Row {
        const char *name;
        // For 120 ms with ten tries, the tries fall at about 0, 0, 10, 50 and 140 ms, so the fifth
        // finds the file free. Three tries are over long before 600 ms. The wide margins leave
        // room for imprecise sleeps.
        DWORD holdMs;
        int tries;
        bool opened;
        int retries; // at least this many
    } rows[] = {
        {"released while retrying", 120, 10, true, 1},
        {"a single try does not wait", 600, 1, false, 1},
        {"every try refused", 600, 3, false, 3},
    };
    for (const Row &row : rows) {
        TempDir dir;
        NoticeWindow window;
        TCopyEngine engine;
        WriterProbe writer(engine);
        ASSERT_TRUE(writer.Setup(DefaultJob(MODE_TEST), dir / L"out", window.Handle())) << row.name;
        ASSERT_TRUE(dir.WriteFile(L"held.bin", "held")) << row.name;
        std::wstring path = dir / L"held.bin";
        // A share mode of 0 makes any other open of the file fail with a sharing violation until
        // this handle is closed.
        HANDLE held =
            CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE) << row.name;
        std::thread holder([&] {
            Sleep(row.holdMs);
            CloseHandle(held);
        });
        HANDLE opened = writer.OpenWithRetry(path, row.tries);
        // The error is fetched right after the open, before the counter, the join or a check can
        // overwrite it.
        DWORD error = GetLastError();
        int retries = writer.Counters().openRetries;
        // The thread is joined before the checks and before the directory is removed: it still
        // refers to the row and the handle, and a thread that is destroyed unjoined ends the
        // program.
        holder.join();
        EXPECT_EQ(opened != INVALID_HANDLE_VALUE, row.opened) << row.name;
        if (opened != INVALID_HANDLE_VALUE)
            CloseHandle(opened);
        else
            EXPECT_EQ(error, DWORD(ERROR_SHARING_VIOLATION)) << row.name;
        // The exact number depends on timing when the file is released midway, so only a lower
        // bound is checked. When all tries are refused, the number must equal the tries, as
        // checked below.
        EXPECT_GE(retries, row.retries) << row.name;
        if (!row.opened) {
            EXPECT_EQ(retries, row.tries) << row.name;
        }
        engine.End();
    }
}

TEST(ForceOps, RemedyLadder)
{
    // Each row prepares an entry that refuses the operation and says which
    // remedies the options reach, in order, and whether the operation then
    // goes through.
    enum Operation { OP_CREATE, OP_DELETE, OP_REMOVE_DIR };
    // With both obstacles and all options, the inherited list lifts the denial, but the read-only
    // bit still refuses; the grant cannot change that, and clearing the attributes finally lets
    // the create through, hence "inherit,grant,attributes". With a denied list and only the
    // clearing, that clearing is itself refused and leaves no note.
    struct Row {
        const char *name;
        Operation operation;
        bool readOnly, deniedList;
        uint32_t options;
        bool succeeds;
        const wchar_t *remedies;
    } rows[] = {
        {"create, read-only, no options", OP_CREATE, true, false, 0, false, L""},
        {"create, read-only, clear", OP_CREATE, true, false, FORCE_CLEAR_READONLY, true,
         L"attributes"},
        {"create, read-only, a reset alone cannot help", OP_CREATE, true, false,
         FORCE_RESET_INHERITED, false, L"inherit"},
        {"create, read-only, reset then clear", OP_CREATE, true, false,
         FORCE_RESET_INHERITED | FORCE_CLEAR_READONLY, true, L"inherit,attributes"},
        {"create, denied list, clearing is refused too", OP_CREATE, false, true,
         FORCE_CLEAR_READONLY, false, L""},
        {"create, denied list, reset", OP_CREATE, false, true, FORCE_RESET_INHERITED, true,
         L"inherit"},
        {"create, denied list, grant", OP_CREATE, false, true, FORCE_GRANT_USER, true, L"grant"},
        {"create, both obstacles, every remedy", OP_CREATE, true, true,
         FORCE_RESET_INHERITED | FORCE_GRANT_USER | FORCE_CLEAR_READONLY, true,
         L"inherit,grant,attributes"},
        {"delete, read-only, no options", OP_DELETE, true, false, 0, false, L""},
        {"delete, read-only, clear", OP_DELETE, true, false, FORCE_CLEAR_READONLY, true,
         L"attributes"},
        {"delete, denied list, grant", OP_DELETE, false, true, FORCE_GRANT_USER, true, L"grant"},
        {"remove directory, read-only, clear", OP_REMOVE_DIR, true, false, FORCE_CLEAR_READONLY,
         true, L"attributes"},
        {"remove directory, read-only, reset then clear", OP_REMOVE_DIR, true, false,
         FORCE_RESET_INHERITED | FORCE_CLEAR_READONLY, true, L"inherit,attributes"},
        {"remove directory, read-only, no options", OP_REMOVE_DIR, true, false, 0, false, L""},
    };
    // The notes tell the two lists apart by address, so both must exist before any row's remedies
    // can be compared.
    ASSERT_NE(InheritOnlyAcl(), nullptr);
    ASSERT_NE(UserFullAccessAcl(), nullptr);
    for (const Row &row : rows) {
        TempDir dir;
        std::wstring path = dir / L"entry";
        bool isDir = row.operation == OP_REMOVE_DIR;
        ASSERT_TRUE(isDir ? dir.MakeDir(L"entry") : dir.WriteFile(L"entry", "before")) << row.name;
        // Only the read-only bit is set on the real entry. The denied list exists in the
        // simulation alone, so the entry needs no real access list for these rows.
        if (row.readOnly) {
            ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY)) << row.name;
        }
        // The operations get the long form and the simulation the plain one, so the rows also
        // depend on the prefix being dropped in the comparison.
        std::wstring longPath = L"\\\\?\\" + path;
        bool succeeded = false;
        DWORD error = 0;
        {
            // The inner block ends the simulation before the entry is looked at and cleaned up, so
            // those calls cannot add to the remedies.
            RefusingFileSystem refusing(path, row.readOnly, row.deniedList);
            switch (row.operation) {
            case OP_CREATE: {
                HANDLE file = TCopyEngine::ForceCreateFile(longPath.c_str(), GENERIC_WRITE, 0,
                                                           CREATE_ALWAYS, 0, row.options);
                succeeded = file != INVALID_HANDLE_VALUE;
                // Taken before the handle is closed. CREATE_ALWAYS sets ERROR_ALREADY_EXISTS when
                // it replaces a file, even though it succeeds, so the value is compared for
                // failures only.
                error = GetLastError();
                if (succeeded)
                    CloseHandle(file);
                break;
            }
            case OP_DELETE:
                succeeded = TCopyEngine::ForceDeleteFile(longPath.c_str(), row.options);
                error = GetLastError();
                break;
            case OP_REMOVE_DIR:
                succeeded = TCopyEngine::ForceRemoveDirectory(longPath.c_str(), row.options);
                error = GetLastError();
                break;
            }
            EXPECT_EQ(refusing.Remedies(), row.remedies) << row.name;
        }
        EXPECT_EQ(succeeded, row.succeeds) << row.name;
        if (!succeeded) {
            // The caller must see the refusal of the operation, not an error left behind by one of
            // the remedies.
            EXPECT_EQ(error, DWORD(ERROR_ACCESS_DENIED)) << row.name;
        }
        bool gone = GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
        // A delete or a removed directory must leave nothing, while a create leaves the new file
        // and a refused operation leaves the old entry.
        EXPECT_EQ(gone, succeeded && row.operation != OP_CREATE) << row.name;
        AllowEverything(path);
    }
}

TEST(ForceOps, RemoveDirectoryWaitsForLateDeletions)
{
    struct Row {
        const char *name;
        // The second and third rows fail for different reasons: without the option the file is
        // still there when the directory is tried, and with it the waiting must end before the
        // 1000 ms are over.
        uint32_t options;
        DWORD deleteAfterMs; // the last file goes this long after the first try
        bool removed;
    } rows[] = {
        {"waits for a deletion that arrives", FORCE_WAIT_DELETIONS, 50, true},
        {"no wait without the option", 0, 50, false},
        {"gives up when nothing changes", FORCE_WAIT_DELETIONS, 1000, false},
    };
    for (const Row &row : rows) {
        TempDir dir;
        ASSERT_TRUE(dir.WriteFile(L"busy\\last.txt", "x")) << row.name;
        std::wstring busy = dir / L"busy";
        std::wstring last = dir / L"busy\\last.txt";
        // The deletion comes from another thread because the call under test blocks this one while
        // it waits. No simulation is used here; the real file system refuses to remove a directory
        // that is not empty.
        std::thread deleter([&] {
            Sleep(row.deleteAfterMs);
            DeleteFileW(last.c_str());
        });
        bool removed = TCopyEngine::ForceRemoveDirectory(busy.c_str(), row.options);
        DWORD error = GetLastError();
        // The join follows the saved error, as it could change the thread's last error. It must
        // come before the row ends, since the thread uses the path and the temporary directory is
        // about to go.
        deleter.join();
        EXPECT_EQ(removed, row.removed) << row.name;
        if (!removed) {
            EXPECT_EQ(error, DWORD(ERROR_DIR_NOT_EMPTY)) << row.name;
        }
    }
}
