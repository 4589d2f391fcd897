// The writer thread: turns the request stream into the destination tree. This
// file holds the thread, its walk over the requests and the files: creating
// them, writing their data out of the ring with the I/O window, cutting
// unbuffered files to their exact length and giving them the source's times
// and attributes. Directories are in WritingDirs.cpp.
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "engine/CopyEngine.h"
#include "engine/FinalPaths.h"
#include "engine/ForceOps.h"
#include "engine/ReparseData.h"
#include "engine/VerifyRecord.h"
#include "foundation/Paths.h"

namespace {

constexpr int TAIL_OPEN_TRIES = 10;
constexpr DWORD SHARE_READ_WRITE = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Operation names of the writer's reports: the file form and the stream form.
struct OpName {
    const wchar_t *file;
    const wchar_t *stream;
    const wchar_t *For(bool isStream) const { return isStream ? stream : file; }
};
constexpr OpName OP_CREATE{L"CreateFile", L"CreateFile(st)"};
constexpr OpName OP_SET_END{L"SetEndOfFile", L"SetEndOfFile(st)"};
constexpr OpName OP_WRITE{L"WriteFile", L"WriteFile(st)"};
constexpr OpName OP_WRITE_WAIT{L"WriteFileWait", L"WriteFileWait(st)"};
constexpr OpName OP_CREATE2{L"CreateFile2", L"CreateFile2(st)"};
constexpr OpName OP_SET_END2{L"SetEndOfFile2", L"SetEndOfFile2(st)"};

FILETIME AsFileTime(uint64_t value)
{
    return FILETIME{DWORD(value), DWORD(value >> 32)};
}

bool SetPosition(HANDLE file, int64_t position)
{
    LARGE_INTEGER where;
    where.QuadPart = position;
    return SetFilePointerEx(file, where, nullptr, FILE_BEGIN);
}

bool SetTimes(HANDLE file, const FileStat *stat)
{
    FILETIME created = AsFileTime(stat->creationTime);
    FILETIME accessed = AsFileTime(stat->accessTime);
    FILETIME written = AsFileTime(stat->writeTime);
    return SetFileTime(file, &created, &accessed, &written);
}

// Until the file's own times replace it, the mark tells every later run that
// this file was never finished. Should the system refuse it, the file is no
// worse off than without it, so the write goes on.
void MarkUnfinished(HANDLE file)
{
    FILETIME mark = AsFileTime(UNFINISHED_MARK_TIME);
    SetFileTime(file, nullptr, &mark, &mark);
}

// The attributes that SetFileAttributesW can set; the others (compression,
// sparse, reparse point) belong to the file system.
constexpr DWORD SETTABLE_ATTRIBUTES = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                      FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                      FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_TEMPORARY |
                                      FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Times and attributes in one call on the open handle. SetFileAttributesW on
// the path opens and closes the file once more, which under Wine costs three
// server round trips per file, as much as creating it.
bool SetTimesAndAttributes(HANDLE file, const FileStat *stat)
{
    FILE_BASIC_INFO basic{};
    basic.CreationTime.QuadPart = LONGLONG(stat->creationTime);
    basic.LastAccessTime.QuadPart = LONGLONG(stat->accessTime);
    basic.LastWriteTime.QuadPart = LONGLONG(stat->writeTime);
    if (stat->attributes) { // 0 leaves them as they are
        DWORD attributes = stat->attributes & SETTABLE_ATTRIBUTES;
        basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    }
    return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof(basic));
}

// The source's times on the open file, and its attributes too unless they
// are to be set by path later; true when the attributes were set.
bool GiveSourceTimes(HANDLE file, const FileStat *stat, bool attributesLater)
{
    bool attributesSet = !attributesLater && SetTimesAndAttributes(file, stat);
    if (!attributesSet)
        SetTimes(file, stat);
    return attributesSet;
}

} // namespace

void TCopyEngine::ReportIllegalKind(const wchar_t *text, uint32_t kind)
{
    wchar_t kindText[12];
    swprintf(kindText, 12, L"%u", unsigned(kind));
    ReportError(text, kindText, REPORT_STOP | REPORT_NO_SYSERR);
}

DWORD WINAPI TCopyEngine::WriteThreadMain(void *engine)
{
    static_cast<TCopyEngine *>(engine)->WriteThread();
    return 0;
}

void TCopyEngine::WriteThread()
{
    SetThrottleRecord(&writerThrottle, dstFsInfo);
    WriteDirTree(dstBaseLen);
    EndCreatingAhead();
    StopWriteWorkers();
    TakeAllWriteResults();
    mainCond.Lock();
    unwrittenEntries =
        IsAborting() ? CountEntryRequests(writeList, writerCurrent) + jobsSkipped : 0;
    writerCurrent = nullptr;
    writeList.Clear();
    writeWaitList.Clear();
    WakeAll();
    mainCond.Unlock();
}

int TCopyEngine::AppendDstName(wchar_t *path, int pathLen, const FileStat *stat)
{
    int room = LONG_PATH_SIZE - pathLen;
    wchar_t *out = path + pathLen;
    if (stat->dupNum == 0) {
        int length = int(wcslen(stat->name));
        if (length >= room) // cut at the path buffer's end
            length = room - 1;
        wmemcpy(out, stat->name, length);
        out[length] = 0;
        return pathLen + length;
    }
    bool isDir = stat->attributes & FILE_ATTRIBUTE_DIRECTORY;
    return pathLen + FormatDupName(stat->name, stat->dupNum, isDir, out, room);
}

bool TCopyEngine::WriteDirTree(int pathLen)
{
    while (!IsAborting()) {
        if (!TakeRequest(false, false))
            return false;
        Request *req = writerCurrent;
        // The workers' files are finished before anything else is written:
        // a directory's times come after its contents, a further name after
        // its first one, and the log keeps the order of the requests.
        if (WriteJobsPending() && !WorkersTake(req))
            TakeAllWriteResults();
        switch (req->kind) {
        case REQ_END_OF_RUN:
            if (DigestThreadsRun() && !IsAborting())
                VerifyPending(2); // the run's last batch, before the writer ends
            return true;
        case REQ_DSTBASE:
            MakeDstBase(dstBaseLen);
            break;
        case REQ_FILE:
        case REQ_FILE_EXT:
        case REQ_HARDLINK:
            if (WorkersTake(req))
                QueueWriteJob(pathLen);
            else
                WriteFileEntry(pathLen);
            break;
        case REQ_CASE_FIX:
            FixCase(pathLen);
            break;
        case REQ_MAKE_DIR:
        case REQ_ENTER_DIR:
            if (!MakeDstDir(pathLen, req->kind))
                return false;
            break;
        case REQ_DELETE:
            DeleteDstExtra(pathLen);
            break;
        case REQ_LEAVE_DIR:
            return true;
        case REQ_DATA:
        case REQ_DATA_ABORT:
        case REQ_ACL:
        case REQ_EA:
        case REQ_STREAM:
        case REQ_EXT_END:
            break; // the rest of a file that was given up
        default:
            ReportIllegalKind(L"Illegal Request (internal error)", req->kind);
            return false;
        }
    }
    return false;
}

void TCopyEngine::WriteFileEntry(int pathLen)
{
    const FileStat &stat = writerCurrent->stat;
    AppendDstName(pathLen, &stat);
    writerDirLen = pathLen;
    if (isExec) {
        uint64_t fileSeq = stat.fileSeq; // the request is released while the file is written
        // A further name is not read back: it shares the first name's data.
        bool readBack = (info.verifyFlags & VERIFY_ON) && writerCurrent->kind != REQ_HARDLINK;
        bool written = WriteFileBody(writerStat);
        // A moved source whose streams did not all arrive must stay.
        NoteWriteResult(fileSeq, written && !streamsLost, readBack);
        return;
    }
    // Listing and the estimate pass only count what would be written.
    bool isHardLink = writerCurrent->kind == REQ_HARDLINK;
    LogFileWritten(&stat, isHardLink, 0);
    if (isHardLink) {
        counters->linkFiles++;
    } else {
        counters->writeFiles++;
        counters->writeBytes += stat.size;
    }
    if (info.mode == MODE_MOVE)
        SetMoveState(stat.fileSeq, MOVE_TRANSFERRED);
}

void TCopyEngine::LogFileWritten(const FileStat *stat, bool isHardLink, uint32_t extraMark)
{
    if (isHardLink)
        WriteFileLog(DstDisplay(), MARK_HARDLINK, -1, -1, nullptr);
    else
        WriteFileLog(DstDisplay(), (CopiedAsLink(stat) ? MARK_LINK : MARK_FILE) | extraMark,
                     int64_t(stat->writeTime), stat->size, nullptr);
}

void TCopyEngine::FixCase(int pathLen)
{
    const FileStat &stat = writerCurrent->stat;
    AppendDstName(pathLen, &stat);
    // Renaming an entry to its own name in other letters keeps everything
    // else about it; the file system only takes the new spelling.
    if (isExec && !RenameLetterCase(dstPath))
        return;
    WriteFileLog(DstDisplay(), MARK_FILE | MARK_CASE, int64_t(stat.writeTime), stat.size, nullptr);
}

HANDLE TCopyEngine::OpenWithRetry(const wchar_t *path, DWORD access, DWORD share, DWORD flags,
                                  int tries)
{
    for (int i = 0; i < tries; i++) {
        HANDLE handle = CreateFileW(path, access, share, nullptr, OPEN_EXISTING, flags, nullptr);
        if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION)
            return handle;
        // The writer's workers read copies back through this as well.
        InterlockedIncrement(reinterpret_cast<volatile LONG *>(&counters->openRetries));
        Sleep(DWORD(i * i * 10));
    }
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
}

bool TCopyEngine::WriteFileBody(FileStat *copy)
{
    // The file's requests are released while it is written, so its record is
    // kept in the writer's own copy (a stream's in a second one, since the
    // file's record is still needed after its streams).
    const FileStat &source = writerCurrent->stat;
    memcpy(copy, &source, source.shortSize);
    const FileStat *stat = copy;
    WriteParams params{};
    params.stat = stat;
    params.kind = writerCurrent->kind;
    params.size = stat->size;
    params.isStream = params.kind == REQ_STREAM;
    params.isHardLink = params.kind == REQ_HARDLINK;
    params.isLink = CopiedAsLink(stat);
    params.unbuffered = !params.isLink && WritesUnbuffered(params.size);
    if (!params.isStream)
        streamsLost = false;
    const bool preDelete = DeletesBeforeWrite(stat);
    const uint32_t forceOptions = info.aclReset | FORCE_CLEAR_READONLY;

    ThrottleWait();
    OwnedHandle file;
    DWORD createError = 0;
    // Deleting a name that leads elsewhere would delete what it leads to.
    const bool refused = preDelete && !params.isStream && RefuseDstEntry(false);
    if (preDelete && !refused)
        ForceDeleteFile(dstPath, forceOptions); // a missing file is what is wanted
    bool written = !refused && (params.isHardLink ? MakeHardLink(stat)
                                                  : CreateAndWrite(file, params, &createError));
    bool created = file.Valid();
    if (written && params.kind == REQ_FILE_EXT)
        written = ApplyFileExt(file.Get(), int(wcslen(dstPath)));
    if (!written) {
        mainCond.Lock();
        skipFileSeq = stat->fileSeq;
        mainCond.Unlock();
    }
    // A WebDAV file is opened for writing again below and a case fix renames
    // it, so those get their attributes by path at the end.
    bool attributesLater = (dstFsInfo & FS_WEBDAV) || (stat->caseChanged && !preDelete);
    bool attributesSet = false;
    if (created) {
        if (written && !params.isStream)
            attributesSet = GiveSourceTimes(file.Get(), stat, attributesLater);
        file.Close();
        if (written && !params.isStream && (dstFsInfo & FS_WEBDAV)) {
            // WebDAV sets the modification time again when the file is closed.
            OwnedHandle again(
                CreateFileW(dstPath, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            if (again.Valid())
                SetTimes(again.Get(), stat);
        }
    }
    uint32_t caseMark = 0;
    if (written && !params.isStream) {
        if (stat->caseChanged && !preDelete && RenameLetterCase(dstPath))
            caseMark = MARK_CASE;
        if (stat->attributes && !attributesSet)
            SetFileAttributesW(dstPath, stat->attributes);
        if (params.isHardLink)
            counters->linkFiles++;
        else
            counters->writeFiles++;
    } else if (written) {
        counters->streamFiles++;
    } else {
        // A file the reader gave up was reported and counted by the reader.
        if (!writerCurrent || writerCurrent->kind != REQ_DATA_ABORT)
            CountError(params.isStream, params.size, true);
        if (!params.isStream && (created || createError == ERROR_NO_SYSTEM_RESOURCES))
            ForceDeleteFile(dstPath, forceOptions); // a partial copy is worse than none
    }
    // Every file the writer finished is read back, a failed one only to
    // account for it; a verified file gets its log line from the verification.
    // A further name shares the data of its first name, which was verified.
    bool verifies = DigestThreadsRun() && !params.isStream && !params.isHardLink;
    // A file read back while it was written is always given its end, so that
    // the read-back stops waiting for it.
    if (verifies && (!IsAborting() || growingRecord)) {
        uint32_t status = !written        ? VERIFY_WRITE_FAILED
                          : params.isLink ? VERIFY_NOTHING_TO_COMPARE
                                          : VERIFY_WRITTEN;
        written = AddVerifyRecord(stat, status) && written;
    }
    // A file that failed has its error line in the log instead of a "+" line.
    if (written && !params.isStream && !verifies)
        LogFileWritten(stat, params.isHardLink, caseMark);
    return written;
}

DWORD TCopyEngine::DstCreateFlags(const WriteParams &params) const
{
    bool netDst = dstFsInfo & FS_NET;
    bool ovl = ovlFlag && params.size >= OVERLAPPED_MIN_SIZE &&
               !((info.flags & FLAG_NETDST_NO_OVL) && netDst && params.kind != REQ_FILE);
    DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN;
    if (backupPriv)
        flags |= FILE_FLAG_BACKUP_SEMANTICS;
    if (params.unbuffered)
        flags |= FILE_FLAG_NO_BUFFERING;
    if (ovl)
        flags |= FILE_FLAG_OVERLAPPED;
    if (params.isLink)
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    return flags;
}

HANDLE TCopyEngine::CreateNewMarked(const wchar_t *path, DWORD flags)
{
    HANDLE handle =
        CreateFileW(path, GENERIC_WRITE, SHARE_READ_WRITE, nullptr, CREATE_NEW, flags, nullptr);
    if (handle != INVALID_HANDLE_VALUE)
        MarkUnfinished(handle);
    return handle;
}

bool TCopyEngine::CreateAndWrite(OwnedHandle &file, const WriteParams &params, DWORD *createError)
{
    bool netDst = dstFsInfo & FS_NET;
    DWORD access = GENERIC_WRITE;
    bool carriesSecurity = (params.kind == REQ_FILE_EXT || params.kind == REQ_STREAM) &&
                           params.stat->aclSize && aclEnabled;
    if (carriesSecurity)
        access |= WRITE_OWNER | WRITE_DAC | saclAccess;
    const DWORD flags = DstCreateFlags(params);
    const bool plainFile = params.kind == REQ_FILE && !params.isLink;
    HANDLE handle =
        plainFile ? TakeCreatedAhead(params.stat, flags) : INVALID_HANDLE_VALUE; // marked already
    const bool createdAhead = handle != INVALID_HANDLE_VALUE;
    if (!createdAhead) {
        const wchar_t *refusal = nullptr;
        handle = CreateDstFile(dstPath, access, flags, !params.isStream, &refusal);
        if (refusal) {
            ReportError(refusal, DstDisplay(), REPORT_NO_SYSERR);
            return false;
        }
        if (handle == INVALID_HANDLE_VALUE) {
            *createError = GetLastError();
            if (!params.isStream || (info.flags & FLAG_REPORT_STREAM_ERR))
                ReportError(OP_CREATE.For(params.isStream), DstDisplay(), 0);
            return false;
        }
        if (!params.isStream && !params.isLink)
            MarkUnfinished(handle);
    }
    file.Reset(handle);
    if (plainFile)
        CreateNextAhead();
    if (params.isLink) {
        // A link carries its reparse data in its first request instead of data.
        const Request *req = writerCurrent;
        if (!extCalls->SetReparse(handle, req->data, req->dataLen)) {
            ReportError(L"WriteReparsePoint(File)", DstDisplay(), 0);
            return false;
        }
        return true;
    }
    if (netDst)
        DisableLocalBuffering(handle); // a redirector that does not know it keeps caching
    return WriteFileCore(handle, params, access, flags);
}

void TCopyEngine::WriteJobFile(WriteJob &job)
{
    // The same steps as WriteFileBody takes for a small plain file, in one
    // synchronous write; what they report waits for the writer in the job.
    const FileStat *stat = job.stat;
    WriteJobState &state = *job.state;
    const uint32_t forceOptions = info.aclReset | FORCE_CLEAR_READONLY;
    if (state.preDelete) {
        if (const wchar_t *refusal = DstEntryRefusal(job.path, false))
            return FailJob(state.writeFailure, refusal, REPORT_NO_SYSERR, 0);
        ForceDeleteFile(job.path, forceOptions); // a missing file is what is wanted
    }
    const DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN | (backupPriv ? FILE_FLAG_BACKUP_SEMANTICS : 0);
    const wchar_t *refusal = nullptr;
    bool readsThrough = state.readBack && readsBackThroughWriter;
    const DWORD access = GENERIC_WRITE | (readsThrough ? GENERIC_READ : 0);
    OwnedHandle file(CreateDstFile(job.path, access, flags, true, &refusal));
    if (!file.Valid() && !refusal && readsThrough && GetLastError() == ERROR_ACCESS_DENIED) {
        // A destination that takes writes but refuses reads to the writer:
        // the copy is read back through an open of its own, as elsewhere.
        readsThrough = false;
        file.Reset(CreateDstFile(job.path, GENERIC_WRITE, flags, true, &refusal));
    }
    if (refusal)
        return FailJob(state.writeFailure, refusal, REPORT_NO_SYSERR, 0);
    if (!file.Valid()) {
        DWORD error = GetLastError();
        if (error == ERROR_NO_SYSTEM_RESOURCES)
            ForceDeleteFile(job.path, forceOptions); // a partial copy is worse than none
        return FailJob(state.writeFailure, OP_CREATE.file, 0, error);
    }
    MarkUnfinished(file.Get());
    if (dstFsInfo & FS_NET)
        DisableLocalBuffering(file.Get()); // a redirector that does not know it keeps caching
    const DWORD size = DWORD(stat->size);
    DWORD done = 0;
    bool written = size == 0 || writeFileFn(file.Get(), job.data, size, &done, nullptr);
    if (written && done < size) {
        SetLastError(ERROR_DISK_FULL); // the volume took less than was written
        written = false;
    }
    if (!written) {
        DWORD error = GetLastError();
        uint32_t weight = WriteFailureWeight(stat->size, false);
        file.Close();
        ForceDeleteFile(job.path, forceOptions);
        return FailJob(state.writeFailure, OP_WRITE.file, weight, error);
    }
    // A stop from here on leaves the file: its one write is done, so it is a
    // whole copy, and it is counted as one. Read back through the writing
    // handle before the times are set, so that the read does not move the
    // access time the copy is given.
    if (readsThrough)
        ReadBackJobFile(job, file.Get());
    bool attributesSet = GiveSourceTimes(file.Get(), stat, false);
    file.Close();
    if (stat->attributes && !attributesSet)
        SetFileAttributesW(job.path, stat->attributes);
    state.written = true;
    if (state.readBack && !readsThrough)
        ReadBackJobFile(job);
}

bool TCopyEngine::WritesUnbuffered(int64_t size) const
{
    // Where the host writes through its page cache whatever the flag says, an
    // unbuffered handle only costs a file of odd length its rounded tail: a
    // second handle, a truncation and a second close, 0.65 ms of the writer's
    // time for each such file here (1,017 mid-size files: 0.66 s of 3.9 s).
    return !hostCaches && uint64_t(size) >= dstNonBufMinSize && !(info.flags & FLAG_WRITE_OSBUF) &&
           !(dstFsInfo & FS_NET);
}

bool TCopyEngine::DeletesBeforeWrite(const FileStat *stat) const
{
    // Writing through an existing entry would keep its identity: its other hard
    // links, or the file a destination link points to.
    return stat->replaceLink || (info.flags & FLAG_RECREATE) ||
           ((info.flags & FLAG_WRITE_OSBUF) && (info.flags & FLAG_FOLLOW_REPARSE)) || keepsLinks;
}

HANDLE TCopyEngine::CreateDstFile(const wchar_t *path, DWORD access, DWORD flags, bool checkEntry,
                                  const wchar_t **refusal)
{
    // The replacement must not be a link whose target it would truncate.
    HANDLE handle =
        ForceCreateFile(path, access, SHARE_READ_WRITE, CREATE_NEW, flags, FORCE_CLEAR_READONLY);
    if (handle == INVALID_HANDLE_VALUE &&
        (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)) {
        if (checkEntry && (*refusal = DstEntryRefusal(path, true)) != nullptr)
            return INVALID_HANDLE_VALUE;
        handle = ForceCreateFile(path, access, SHARE_READ_WRITE, CREATE_ALWAYS, flags,
                                 FORCE_CLEAR_READONLY);
    }
    // An access list that shuts the user out goes only where the job allows it.
    if (handle == INVALID_HANDLE_VALUE && (info.aclReset || aclEnabled))
        handle = ForceCreateFile(path, access, SHARE_READ_WRITE, CREATE_ALWAYS, flags,
                                 info.aclReset | FORCE_RESET_INHERITED);
    return handle;
}

const wchar_t *TCopyEngine::DstEntryRefusal(const wchar_t *path, bool exists)
{
    // A name known to exist that cannot be found when opened is a link to
    // nothing: writing it would create its target.
    OwnedHandle entry(OpenForAttributes(path, false));
    const DWORD openError = entry.Valid() ? 0 : GetLastError();
    const bool dangling =
        exists && (openError == ERROR_FILE_NOT_FOUND || openError == ERROR_PATH_NOT_FOUND);
    // Data written into a FIFO or a device would pass for a copy and be gone.
    const bool special = entry.Valid() && GetFileType(entry.Get()) != FILE_TYPE_DISK;
    if (!dangling && !special && (!entry.Valid() || !LeadsElsewhere(entry.Get(), path))) {
        SetLastError(ERROR_FILE_EXISTS);
        return nullptr;
    }
    return special ? L"CreateFile(not a regular file)" : L"CreateFile(link not followed)";
}

bool TCopyEngine::RefuseDstEntry(bool exists)
{
    const wchar_t *refusal = DstEntryRefusal(dstPath, exists);
    if (refusal)
        ReportError(refusal, DstDisplay(), REPORT_NO_SYSERR);
    return refusal != nullptr;
}

uint32_t TCopyEngine::WriteFailureWeight(int64_t size, bool isStream) const
{
    // A full disk stops the run for a small file, since the next ones would not
    // fit either; a large one may leave room for the rest.
    bool diskFull = GetLastError() == ERROR_DISK_FULL;
    return diskFull && uint64_t(size) < info.allowContFsize && !isStream ? REPORT_STOP : 0;
}

bool TCopyEngine::CollectWrites(HANDLE file, bool all, const WriteParams &params,
                                bool *oneCompleted, bool growing)
{
    while (OvlNode *node = writePool.Oldest()) {
        bool done = WaitOvl(node, file);
        if (done && node->transferred < node->requested) {
            SetLastError(ERROR_DISK_FULL); // the volume took less than was written
            done = false;
        }
        if (!done) {
            if (!IsAborting())
                ReportError(OP_WRITE_WAIT.For(params.isStream), DstDisplay(),
                            WriteFailureWeight(params.size, params.isStream));
            return false;
        }
        counters->writeBytes += node->transferred;
        // Writes complete oldest first, so everything before this one's end is written.
        if (growing)
            GrowReadable(NodeOffset(node) + node->transferred);
        writePool.Retire(node);
        *oneCompleted = true;
        if (!all)
            break;
    }
    return true;
}

bool TCopyEngine::WriteFileCore(HANDLE file, const WriteParams &params, DWORD access, DWORD flags)
{
    const int64_t size = params.size;
    const uint64_t sector = uint64_t(dstSectorSize);
    const bool tailFix = params.unbuffered && uint64_t(size) % sector != 0;
    if (!writePool.AllFree()) {
        ReportError(L"Not clear wOvl in WriteFileCore", DstDisplay(),
                    REPORT_STOP | REPORT_NO_SYSERR);
        return false;
    }
    // The unbuffered handle can only write whole sectors; a buffered second
    // handle cuts the file back to its real length afterwards.
    const DWORD tailFlags = flags & ~DWORD(FILE_FLAG_NO_BUFFERING | FILE_FLAG_OVERLAPPED);
    OwnedHandle tail;
    if (tailFix)
        tail.Reset(CreateFileW(dstPath, access, SHARE_READ_WRITE, nullptr, OPEN_EXISTING, tailFlags,
                               nullptr));

    // A plain file's synchronous handle is written in file order from offset
    // 0; extended data may write through the same handle.
    const IoAccess ioAccess = (flags & FILE_FLAG_OVERLAPPED) ? IO_OVERLAPPED
                              : params.kind == REQ_FILE      ? IO_SEQUENTIAL
                                                             : IO_AT_OFFSET;
    Request *req = writerCurrent;
    if (uint64_t(size) > req->dataLen) {
        // Extending first lets the file system allocate the file in one piece;
        // only a full disk matters here, the writes report anything else.
        int64_t end = params.unbuffered ? int64_t(RoundUpTo(size, sector)) : size;
        if ((!SetPosition(file, end) || !SetEndOfFile(file)) && GetLastError() == ERROR_DISK_FULL) {
            ReportError(OP_SET_END.For(params.isStream), DstDisplay(),
                        WriteFailureWeight(params.size, params.isStream));
            return false;
        }
        SetPosition(file, 0);
    }
    // A stream of the file is written while the file's own record may still
    // wait for its end; only the file itself grows its record.
    bool growing = false;
    if (ReadsBackWhileWriting(params, req)) {
        BeginGrowingRecord(params.stat);
        growing = growingRecord != nullptr;
    }

    bool failed = false;
    int64_t issued = 0;  // data bytes handed to writes
    uint64_t offset = 0; // file offset, in whole sectors when unbuffered
    while (size > 0) {
        uint32_t length = req->dataLen;
        if (issued + length > size) {
            ReportError(L"Internal Error(write)", DstDisplay(), REPORT_STOP | REPORT_NO_SYSERR);
            failed = true;
            break;
        }
        OvlNode *node = writePool.Issue(offset, req, ioAccess);
        DWORD ioLength = params.unbuffered ? DWORD(RoundUpTo(length, sector)) : length;
        if (!WriteFileWithReduce(file, req->data, ioLength, node)) {
            if (!params.isStream || (info.flags & FLAG_REPORT_STREAM_ERR))
                ReportError(OP_WRITE.For(params.isStream), DstDisplay(),
                            WriteFailureWeight(params.size, params.isStream));
            failed = true;
            break;
        }
        ThrottleWait();
        issued += length;
        offset += ioLength;
        bool lastChunk = issued == size;
        bool drainAll = lastChunk || drainNow || !node->pending || req->flushMark || WaitLevel();
        bool oneCompleted = false;
        if ((drainAll || !writePool.HasFree()) &&
            !CollectWrites(file, drainAll, params, &oneCompleted, growing)) {
            failed = true;
            break;
        }
        if (lastChunk) {
            counters->writeBytes -= int64_t(offset) - size; // the rounded tail was not data
            break;
        }
        if (!TakeRequest(!writePool.AllFree(), oneCompleted)) {
            failed = true;
            break;
        }
        req = writerCurrent;
        if (req->kind == REQ_DATA) {
            if (params.kind == REQ_FILE)
                CreateNextAhead();
            continue;
        }
        if (req->kind != REQ_DATA_ABORT)
            ReportIllegalKind(L"Illegal Request2 (internal error)", req->kind);
        failed = true;
        break;
    }

    if (!failed && offset > uint64_t(size)) {
        if (!tail.Valid()) {
            tail.Reset(
                OpenWithRetry(dstPath, access, SHARE_READ_WRITE, tailFlags, TAIL_OPEN_TRIES));
            if (!tail.Valid() && GetLastError() != ERROR_SHARING_VIOLATION) {
                DWORD plainAccess =
                    access & ~DWORD(ACCESS_SYSTEM_SECURITY | WRITE_OWNER | WRITE_DAC);
                tail.Reset(OpenWithRetry(dstPath, plainAccess, SHARE_READ_WRITE, tailFlags,
                                         TAIL_OPEN_TRIES));
            }
        }
        if (!tail.Valid()) {
            ReportError(OP_CREATE2.For(params.isStream), DstDisplay(), 0);
            failed = true;
        } else if (!SetPosition(tail.Get(), size) || !SetEndOfFile(tail.Get())) {
            ReportError(OP_SET_END2.For(params.isStream), DstDisplay(), 0);
            failed = true;
        }
    }
    if (failed)
        CancelOvl(file, writePool);
    return !failed && !IsAborting();
}
