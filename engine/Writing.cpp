// The writer thread: turns the request stream into the destination tree,
// creating directories and files, writing file data out of the ring with the
// I/O window, cutting unbuffered files to their exact length and giving them
// the source's times and attributes.
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <winternl.h>

#include "engine/CopyEngine.h"
#include "foundation/Paths.h"
#include "foundation/SystemInfo.h"

namespace {

constexpr int64_t OVERLAPPED_MIN_SIZE = 512 * 1024;
constexpr uint32_t FORCE_CLEAR_READONLY = 0x100;
constexpr uint32_t ACL_RESET_INHERITED = 0x1;
constexpr int TAIL_OPEN_TRIES = 10;
constexpr DWORD SHARE_READ_WRITE = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Asks the network redirector not to keep file data in its local cache.
constexpr ULONG IOCTL_LMR_DISABLE_LOCAL_BUFFERING = 0x140390;
constexpr DWORD DIR_COPY_ATTRIBUTES =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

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

uint64_t RoundUpTo(uint64_t value, uint64_t unit)
{
    return (value + unit - 1) / unit * unit;
}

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

void DisableLocalBuffering(HANDLE file)
{
    auto control = LoadNtEntryPoints().fsControlFile;
    if (!control)
        return;
    IO_STATUS_BLOCK status{};
    // A redirector that does not know the request simply keeps caching.
    control(file, nullptr, nullptr, nullptr, &status, IOCTL_LMR_DISABLE_LOCAL_BUFFERING, nullptr, 0,
            nullptr, 0);
}

} // namespace

DWORD WINAPI TCopyEngine::WriteThreadMain(void *engine)
{
    static_cast<TCopyEngine *>(engine)->WriteThread();
    return 0;
}

void TCopyEngine::WriteThread()
{
    SetThrottleRecord(&writerThrottle, dstFsInfo);
    WriteDirTree(dstBaseLen);
    mainCond.Lock();
    writerCurrent = nullptr;
    writeList.Clear();
    writeWaitList.Clear();
    WakeAll();
    mainCond.Unlock();
}

int TCopyEngine::AppendDstName(int pathLen, const FileStat *stat)
{
    const wchar_t *name = stat->name;
    int room = LONG_PATH_SIZE - pathLen;
    int written;
    if (stat->dupNum == 0) {
        written = swprintf(dstPath + pathLen, room, L"%ls", name);
    } else if (stat->attributes & FILE_ATTRIBUTE_DIRECTORY) {
        written = swprintf(dstPath + pathLen, room, L"%.*ls(%d)", MAX_PATH, name, stat->dupNum);
    } else {
        const wchar_t *dot = wcsrchr(name, L'.');
        int stem = dot ? int(dot - name) : int(wcslen(name));
        written = swprintf(dstPath + pathLen, room, L"%.*ls(%d)%ls", stem, name, stat->dupNum,
                           dot ? dot : L"");
    }
    if (written < 0) { // cut at the path buffer's end
        dstPath[LONG_PATH_SIZE - 1] = 0;
        written = LONG_PATH_SIZE - 1 - pathLen;
    }
    return pathLen + written;
}

bool TCopyEngine::WriteDirTree(int pathLen)
{
    while (!IsAborting()) {
        if (!TakeRequest(false, false))
            return false;
        Request *req = writerCurrent;
        switch (req->kind) {
        case REQ_END_OF_RUN:
            return true;
        case REQ_DSTBASE:
            MakeDstBase(dstBaseLen);
            break;
        case REQ_FILE: {
            AppendDstName(pathLen, &req->stat);
            if (isExec) {
                WriteFileBody();
            } else {
                bool isLink = (req->stat.attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                              !(info.flags & FLAG_FOLLOW_REPARSE);
                WriteFileLog(DstDisplay(), isLink ? MARK_LINK : MARK_FILE,
                             int64_t(req->stat.writeTime), req->stat.size, nullptr);
                counters->writeFiles++;
                counters->writeBytes += req->stat.size;
            }
            break;
        }
        case REQ_CASE_FIX:
            AppendDstName(pathLen, &req->stat);
            if (isExec)
                MoveFileW(dstPath, dstPath); // the same name in the source's letter case
            break;
        case REQ_MAKE_DIR:
        case REQ_ENTER_DIR:
            if (!MakeDstDir(pathLen, req->kind))
                return false;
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
        default: {
            // Extended-data files, hard links and sync deletions have no writer
            // side yet; they stop the run like any unexpected kind.
            wchar_t kindText[2] = {wchar_t(L'0' + req->kind), 0};
            ReportError(L"Illegal Request (internal error)", kindText,
                        REPORT_STOP | REPORT_NO_SYSERR);
            return false;
        }
        }
    }
    return false;
}

bool TCopyEngine::MakeDstBase(int length)
{
    int separator = length - 1;
    wchar_t saved = dstPath[separator];
    dstPath[separator] = 0;
    bool made = true;
    if (GetFileAttributesW(dstPath) == INVALID_FILE_ATTRIBUTES) {
        // Missing parents first; the search never enters the volume root, so a
        // single-letter top directory is created as well.
        int parent = separator - 1;
        while (parent >= dstRootLen && dstPath[parent] != L'\\')
            parent--;
        if (parent >= dstRootLen)
            MakeDstBase(parent + 1);
        if (!isExec || CreateDirectoryW(dstPath, nullptr)) {
            if (useListBuf)
                WriteFileLog(DstDisplay(), MARK_DIR, -1, -1, nullptr);
            counters->writeDirs++;
        } else {
            made = false; // the first file of the directory reports the problem
        }
    }
    dstPath[separator] = saved;
    return made;
}

bool TCopyEngine::MakeDstDir(int pathLen, uint32_t kind)
{
    // The request is released during the recursion, so the directory keeps its
    // own copy of the record; directory names never exceed MAX_PATH.
    alignas(8) BYTE copyBytes[FileStatShortSize(MAX_PATH)];
    auto stat = reinterpret_cast<FileStat *>(copyBytes);
    const FileStat &source = writerCurrent->stat;
    uint32_t copySize = source.shortSize < sizeof(copyBytes) ? source.shortSize : sizeof(copyBytes);
    memcpy(stat, &source, copySize);
    stat->name[(copySize - FILESTAT_HEADER_SIZE) / sizeof(wchar_t) - 1] = 0;
    bool isLink =
        (stat->attributes & FILE_ATTRIBUTE_REPARSE_POINT) && !(info.flags & FLAG_FOLLOW_REPARSE);

    int length = AppendDstName(pathLen, stat);
    if (kind == REQ_MAKE_DIR) {
        if (!isExec || CreateDirectoryW(dstPath, nullptr)) {
            if (useListBuf && !isLink)
                WriteFileLog(DstDisplay(), MARK_DIR, -1, -1, nullptr);
            counters->writeDirs++;
        } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
            counters->errWDirs++;
            ReportError(L"CreateDirectory", DstDisplay(), 0);
        }
    }
    dstPath[length] = L'\\';
    dstPath[length + 1] = 0;
    bool filled = isLink || WriteDirTree(length + 1);
    if (IsAborting())
        return false;
    dstPath[length] = 0;
    if (filled && stat->caseChanged)
        MoveFileW(dstPath, dstPath);
    if (isExec)
        SetDirAttrs(stat);
    return true;
}

bool TCopyEngine::SetDirAttrs(const FileStat *stat)
{
    // Security data and reparse data of directories are applied here as well
    // once extended data is carried; times and attributes come after the contents.
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    HANDLE handle = ForceCreateFile(dstPath, GENERIC_WRITE | READ_CONTROL, SHARE_ALL, OPEN_EXISTING,
                                    flags, info.aclReset | FORCE_CLEAR_READONLY);
    OwnedHandle dir(handle);
    if (!dir.Valid()) {
        if (info.flags & FLAG_REPORT_ACL_ERR) {
            counters->errWDirs++;
            ReportError(L"CreateDir(ACL)", DstDisplay(), 0);
        }
        return false;
    }
    SetTimes(dir.Get(), stat);
    dir.Close();
    if (stat->attributes & DIR_COPY_ATTRIBUTES)
        SetFileAttributesW(dstPath, stat->attributes);
    return true;
}

HANDLE TCopyEngine::ForceCreateFile(const wchar_t *path, DWORD access, DWORD share,
                                    DWORD disposition, DWORD flags, uint32_t options)
{
    HANDLE handle = CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
    if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED)
        return handle;
    // A read-only entry refuses writing and replacing; the access-list resets
    // (options 0x1 and 0x2) come with the transfer of security data.
    if ((options & FORCE_CLEAR_READONLY) && SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL))
        handle = CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
    return handle;
}

bool TCopyEngine::ForceDeleteFile(const wchar_t *path, uint32_t options)
{
    if (DeleteFileW(path))
        return true;
    if (GetLastError() != ERROR_ACCESS_DENIED || !(options & FORCE_CLEAR_READONLY))
        return false;
    return SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL) && DeleteFileW(path);
}

HANDLE TCopyEngine::OpenWithRetry(const wchar_t *path, DWORD access, DWORD share, DWORD flags,
                                  int tries)
{
    for (int i = 0; i < tries; i++) {
        HANDLE handle = CreateFileW(path, access, share, nullptr, OPEN_EXISTING, flags, nullptr);
        if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION)
            return handle;
        counters->openRetries++;
        Sleep(DWORD(i * i * 10));
    }
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
}

bool TCopyEngine::WriteFileBody()
{
    // The file's requests are released while it is written, so its record is
    // kept in the writer's own copy.
    const FileStat &source = writerCurrent->stat;
    memcpy(writerStat, &source, source.shortSize);
    const FileStat *stat = writerStat;
    WriteParams params{};
    params.kind = writerCurrent->kind;
    params.size = stat->size;
    params.isStream = params.kind == REQ_STREAM;
    params.isLink =
        (stat->attributes & FILE_ATTRIBUTE_REPARSE_POINT) && !(info.flags & FLAG_FOLLOW_REPARSE);
    params.unbuffered = !(uint64_t(params.size) < dstNonBufMinSize ||
                          (info.flags & FLAG_WRITE_OSBUF) || params.isLink || (dstFsInfo & FS_NET));
    bool keepsLinks =
        (info.flags & FLAG_LINK_DEST) && (srcFsInfo & FS_HARDLINK) && (dstFsInfo & FS_HARDLINK);
    bool preDelete = stat->replaceLink || (info.flags & FLAG_RECREATE) ||
                     ((info.flags & FLAG_WRITE_OSBUF) && (info.flags & FLAG_FOLLOW_REPARSE)) ||
                     keepsLinks;
    const uint32_t forceOptions = info.aclReset | FORCE_CLEAR_READONLY;

    ThrottleWait();
    if (preDelete)
        ForceDeleteFile(dstPath, forceOptions); // a missing file is what is wanted
    OwnedHandle file;
    DWORD createError = 0;
    bool written = CreateAndWrite(file, params, &createError);
    bool created = file.Valid();
    if (!written) {
        mainCond.Lock();
        skipFileSeq = stat->fileSeq;
        mainCond.Unlock();
    }
    if (created) {
        if (written && !params.isStream)
            SetTimes(file.Get(), stat);
        file.Close();
        if (written && !params.isStream && (dstFsInfo & FS_WEBDAV)) {
            // WebDAV sets the modification time again when the file is closed.
            OwnedHandle again(
                CreateFileW(dstPath, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            if (again.Valid())
                SetTimes(again.Get(), stat);
        }
    }
    if (written && !params.isStream) {
        if (stat->caseChanged && !preDelete)
            MoveFileW(dstPath, dstPath);
        if (stat->attributes)
            SetFileAttributesW(dstPath, stat->attributes);
        counters->writeFiles++;
    } else if (written) {
        counters->streamFiles++;
    } else {
        CountError(params.isStream, params.size, true);
        if (!params.isStream && (created || createError == ERROR_NO_SYSTEM_RESOURCES))
            ForceDeleteFile(dstPath, forceOptions);
    }
    // A file that failed has its error line in the log instead of a "+" line.
    if (written && useListBuf && !params.isStream)
        WriteFileLog(DstDisplay(), params.isLink ? MARK_LINK : MARK_FILE, int64_t(stat->writeTime),
                     params.size, nullptr);
    return written;
}

bool TCopyEngine::CreateAndWrite(OwnedHandle &file, const WriteParams &params, DWORD *createError)
{
    bool netDst = dstFsInfo & FS_NET;
    bool ovl = ovlFlag && params.size >= OVERLAPPED_MIN_SIZE &&
               !((info.flags & FLAG_NETDST_NO_OVL) && netDst && params.kind != REQ_FILE);
    DWORD access = GENERIC_WRITE;
    DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN;
    if (backupPriv)
        flags |= FILE_FLAG_BACKUP_SEMANTICS;
    if (params.unbuffered)
        flags |= FILE_FLAG_NO_BUFFERING;
    if (ovl)
        flags |= FILE_FLAG_OVERLAPPED;
    if (params.isLink)
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE handle = ForceCreateFile(dstPath, access, SHARE_READ_WRITE, CREATE_ALWAYS, flags,
                                    FORCE_CLEAR_READONLY);
    if (handle == INVALID_HANDLE_VALUE && (info.aclReset || aclEnabled))
        handle = ForceCreateFile(dstPath, access, SHARE_READ_WRITE, CREATE_ALWAYS, flags,
                                 info.aclReset | ACL_RESET_INHERITED);
    if (handle == INVALID_HANDLE_VALUE) {
        *createError = GetLastError();
        if (!params.isStream || (info.flags & FLAG_REPORT_STREAM_ERR))
            ReportError(OP_CREATE.For(params.isStream), DstDisplay(), 0);
        return false;
    }
    file.Reset(handle);
    // A link's reparse data is set here instead of data once extended data is carried.
    if (netDst)
        DisableLocalBuffering(handle);
    return WriteFileCore(handle, params, access, flags);
}

bool TCopyEngine::CollectWrites(HANDLE file, bool all, const WriteParams &params,
                                bool *oneCompleted)
{
    while (OvlNode *node = writePool.Oldest()) {
        bool done = WaitOvl(node, file);
        if (done && node->transferred < node->requested) {
            SetLastError(ERROR_DISK_FULL); // the volume took less than was written
            done = false;
        }
        if (!done) {
            if (!IsAborting())
                ReportError(OP_WRITE_WAIT.For(params.isStream), DstDisplay(), 0);
            return false;
        }
        counters->writeBytes += node->transferred;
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

    Request *req = writerCurrent;
    if (uint64_t(size) > req->dataLen) {
        // Extending first lets the file system allocate the file in one piece.
        int64_t end = params.unbuffered ? int64_t(RoundUpTo(size, sector)) : size;
        if (!SetPosition(file, end) || !SetEndOfFile(file)) {
            if (GetLastError() == ERROR_DISK_FULL) {
                uint32_t weight = uint64_t(size) < info.allowContFsize ? REPORT_STOP : 0;
                ReportError(OP_SET_END.For(params.isStream), DstDisplay(), weight);
                return false;
            }
        }
        SetPosition(file, 0);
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
        OvlNode *node = writePool.Issue(offset, req);
        DWORD ioLength = params.unbuffered ? DWORD(RoundUpTo(length, sector)) : length;
        if (!WriteFileWithReduce(file, req->data, ioLength, node)) {
            bool diskFull = GetLastError() == ERROR_DISK_FULL;
            bool fatal = diskFull && uint64_t(size) < info.allowContFsize && !params.isStream;
            if (!params.isStream || (info.flags & FLAG_REPORT_STREAM_ERR))
                ReportError(OP_WRITE.For(params.isStream), DstDisplay(), fatal ? REPORT_STOP : 0);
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
            !CollectWrites(file, drainAll, params, &oneCompleted)) {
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
        if (req->kind == REQ_DATA)
            continue;
        if (req->kind != REQ_DATA_ABORT) {
            wchar_t kindText[2] = {wchar_t(L'0' + req->kind), 0};
            ReportError(L"Illegal Request2 (internal error)", kindText,
                        REPORT_STOP | REPORT_NO_SYSERR);
        }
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
