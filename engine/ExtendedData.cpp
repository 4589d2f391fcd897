// Extended data on its way through the engine. When the reader opens a file
// it collects the file's security data and extended attributes as blobs and
// its alternate streams as records of their own; they are sent behind the
// file's data, and the writer applies them before it closes the file. A
// directory's security data and a link directory's reparse data travel in the
// data area of the directory's announcement.
#include <cstring>
#include <cwchar>
#include <new>

#include "engine/BackupStreams.h"
#include "engine/CopyEngine.h"
#include "engine/ReparseData.h"
#include "foundation/Paths.h"

namespace {

constexpr uint64_t KB = 1024;
// Stat buffers grow in these steps and keep this much room behind a blob, so
// that the record that follows it always fits.
constexpr uint64_t BLOB_GROWTH = 256 * KB;
constexpr uint64_t BLOB_KEEP_FREE = 1228;
constexpr uint32_t STREAM_QUERY_SIZE = 512 * KB;

// `bytes` (rounded up to 8) at the end of a stat buffer; null when it cannot grow.
BYTE *ReserveStatRoom(VBuf &buffer, uint64_t bytes)
{
    uint64_t taken = RoundUpTo(bytes, 8);
    uint64_t needed = taken + BLOB_KEEP_FREE;
    if (buffer.RemainingRoom() < needed &&
        !buffer.Commit(RoundUpTo(needed - buffer.RemainingRoom(), BLOB_GROWTH)))
        return nullptr;
    BYTE *at = buffer.Base() + buffer.Used();
    buffer.AddUsed(taken);
    return at;
}

} // namespace

// The walk over a file's backup streams, on the thread that opened the file.
class FileExtSink final : public ExtDataSink {
public:
    FileExtSink(TCopyEngine &owner, wchar_t *path, FileStat *record, int pathLen)
        : engine(owner), path(path), record(record), pathLen(pathLen)
    {
    }
    BYTE *ReserveBlob(uint32_t bytes) override { return engine.ReserveFileBlob(bytes); }
    bool AddStream(const wchar_t *name, uint32_t nameBytes, int64_t size) override
    {
        return engine.AddStreamRecord(path, pathLen, size, name, nameBytes);
    }
    bool QueryStreams() override { return engine.QueryStreams(path, record, pathLen); }
    void Report(const wchar_t *text, uint32_t reportFlags) override
    {
        engine.ReportError(text, path + engine.srcPrefixLen, reportFlags);
    }

private:
    TCopyEngine &engine;
    wchar_t *path;
    FileStat *record;
    int pathLen;
};

// The walk over a directory's backup streams, on the reader's thread; blobs
// go to the directory stat buffer for as long as the announcement is made.
class DirExtSink final : public ExtDataSink {
public:
    DirExtSink(TCopyEngine &owner, const wchar_t *display) : engine(owner), display(display) {}
    BYTE *ReserveBlob(uint32_t bytes) override { return ReserveStatRoom(engine.dirStatBuf, bytes); }
    bool AddStream(const wchar_t *, uint32_t, int64_t) override { return true; }
    bool QueryStreams() override { return true; }
    void Report(const wchar_t *text, uint32_t reportFlags) override
    {
        engine.ReportError(text, display, reportFlags);
    }

private:
    TCopyEngine &engine;
    const wchar_t *display;
};

void TCopyEngine::SetExtDataCalls(ExtDataCalls *replacement)
{
    extCalls = replacement ? replacement : &SystemExtDataCalls();
}

void TCopyEngine::ReleaseExtBuffers()
{
    delete[] streamQueryBuf;
    streamQueryBuf = nullptr;
}

// ---- reader: files

bool TCopyEngine::ReadFileExt(wchar_t *path, FileStat *record, int pathLen)
{
    BackupReader reader(record->handle, saclAccess != 0);
    extCalls->StartBackupRead(record->handle, reader);
    ExtWalkOptions options{aclEnabled, streamsEnabled, info.flags, &FILE_EXT_TEXTS};
    FileExtSink sink(*this, path, record, pathLen);
    bool read = WalkBackupStreams(reader, record, options, sink);
    record->extIncomplete = !read;
    // Open workers walk files side by side.
    AcquireSRWLockExclusive(&openLock);
    if (read)
        counters->extReadOk++;
    else
        counters->errStreamRFiles++;
    ReleaseSRWLockExclusive(&openLock);
    return read;
}

BYTE *TCopyEngine::ReserveFileBlob(uint32_t bytes)
{
    AcquireSRWLockExclusive(&openLock);
    BYTE *blob = ReserveStatRoom(fileStatBuf, bytes);
    ReleaseSRWLockExclusive(&openLock);
    return blob;
}

bool TCopyEngine::AddStreamRecord(wchar_t *path, int pathLen, int64_t size, const wchar_t *name,
                                  uint32_t nameBytes)
{
    size_t nameLen = nameBytes / sizeof(wchar_t);
    if (size_t(pathLen) + nameLen >= size_t(LONG_PATH_SIZE)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        if (info.flags & FLAG_REPORT_STREAM_ERR)
            ReportError(L"OpenFile(st)", path + srcPrefixLen, 0);
        return false; // the file goes on without its streams
    }
    // Stream records follow their file in the stat buffer and in the open
    // table; only the reader opens files that have streams, so the table's
    // order is the reader's.
    AcquireSRWLockExclusive(&openLock);
    auto stat =
        reinterpret_cast<FileStat *>(ReserveStatRoom(fileStatBuf, FileStatShortSize(nameLen)));
    if (stat)
        reinterpret_cast<FileStat **>(openTableBuf.Base())[openCount++] = stat;
    ReleaseSRWLockExclusive(&openLock);
    if (!stat) {
        ReportError(L"Can't alloc memory(fileStatBuf2)", nullptr, REPORT_STOP | REPORT_NO_SYSERR);
        return false;
    }
    InitFileStat(stat, name, 0, size, 0);
    stat->fileSeq = nextFileSeq++;

    bool ovl = size >= OVERLAPPED_MIN_SIZE && ovlFlag && !(srcFsInfo & FS_NET);
    DWORD flags = SourceReadFlags();
    if (ovl)
        flags |= FILE_FLAG_OVERLAPPED;
    wmemcpy(path + pathLen, name, nameLen + 1); // the path names the stream now
    HANDLE handle = CreateFileW(path, GENERIC_READ | READ_CONTROL | saclAccess, SHARE_ALL, nullptr,
                                OPEN_EXISTING, flags, nullptr);
    path[pathLen] = 0;
    // A stream that cannot be opened is reported when its turn to be read comes.
    if (handle == INVALID_HANDLE_VALUE) {
        stat->openError = GetLastError();
        return true;
    }
    stat->handle = handle;
    if (ovl)
        stat->ovlHandle = handle;
    return true;
}

bool TCopyEngine::QueryStreams(wchar_t *path, FileStat *record, int pathLen)
{
    if (!streamQueryBuf)
        streamQueryBuf = new (std::nothrow) BYTE[STREAM_QUERY_SIZE];
    uint32_t listBytes = 0;
    bool listed = streamQueryBuf &&
                  QueryStreamInfo(record->handle, streamQueryBuf, STREAM_QUERY_SIZE, &listBytes);
    if (!streamQueryBuf)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    if (!listed) {
        if (info.flags & FLAG_REPORT_STREAM_ERR)
            ReportError(L"NtQueryInformationFile", path + srcPrefixLen, 0);
        return false;
    }
    ExtWalkOptions options{aclEnabled, streamsEnabled, info.flags, &FILE_EXT_TEXTS};
    FileExtSink sink(*this, path, record, pathLen);
    return OfferStreamEntries(sink, streamQueryBuf, listBytes, options);
}

bool TCopyEngine::SendFileExt(int index, int pathLen, FileStat *record)
{
    auto table = reinterpret_cast<FileStat **>(openTableBuf.Base());
    bool streamsSent = true;
    for (int i = index + 1; i < openCount && table[i]->attributes == 0 && !IsAborting(); i++)
        streamsSent = ReadOne(i, pathLen) && streamsSent;
    RestorePath(srcPath, index, pathLen); // the streams' reads named themselves there
    bool blobsSent = SendExtBlob(REQ_ACL, record, true) && SendExtBlob(REQ_EA, record, false);
    return streamsSent && blobsSent;
}

bool TCopyEngine::SendExtBlob(uint32_t kind, FileStat *record, bool isAcl)
{
    BYTE *&data = isAcl ? record->aclData : record->eaData;
    uint32_t &size = isAcl ? record->aclSize : record->eaSize;
    if (!data)
        return true;
    Request *req = GetReqBuf(REQUEST_HEADER_SIZE, size, record->fileSeq, 0, nullptr);
    if (!req)
        return false; // the writer gave the file up, or the run ends
    if (req->areaSize < size) {
        PutBackReqBuf(req);
        data = nullptr;
        size = 0;
        if (info.flags & FLAG_REPORT_ACL_ERR)
            ReportError(isAcl ? L"Too big acl" : L"Too big ead", srcPath + srcPrefixLen,
                        REPORT_NO_SYSERR);
        return true; // the file itself is copied without it
    }
    memcpy(req->data, data, size);
    req->dataLen = size;
    return PostRequest(kind, req, nullptr);
}

// ---- reader: directories

Request *TCopyEngine::ReadDirExt(const MkdirEntry &entry)
{
    // srcPath still runs through every queued directory: cut it after this one.
    FileStat *record = entry.record;
    int end = entry.pathLen + int(wcslen(record->name));
    wchar_t separator = srcPath[end];
    srcPath[end] = 0;
    const wchar_t *display = srcPath + srcPrefixLen;
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (entry.isLink ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    DWORD access = READ_CONTROL | saclAccess;
    OwnedHandle dir(CreateFileW(srcPath, GENERIC_READ | access, SHARE_ALL, nullptr, OPEN_EXISTING,
                                flags, nullptr));
    if (!dir.Valid())
        dir.Reset(CreateFileW(srcPath, access, SHARE_ALL, nullptr, OPEN_EXISTING, flags, nullptr));
    Request *req = nullptr;
    uint64_t statMark = dirStatBuf.Used();
    if (!dir.Valid()) {
        if (entry.isLink || (info.flags & FLAG_REPORT_ACL_ERR))
            ReportError(entry.isLink ? L"OpenDir (reparse)" : L"OpenDir(ACL/EADATA)", display, 0);
    } else if (ReadDirBlobs(dir.Get(), record, entry.isLink)) {
        req = CarryDirBlobs(record, display);
    }
    dirStatBuf.SetUsed(statMark);
    srcPath[end] = separator;
    if (!req)
        record->aclSize = record->eaSize = record->reparseSize = 0;
    return req;
}

bool TCopyEngine::ReadDirBlobs(HANDLE dir, FileStat *record, bool isLink)
{
    const wchar_t *display = srcPath + srcPrefixLen;
    record->aclData = record->eaData = record->reparseData = nullptr;
    record->aclSize = record->eaSize = record->reparseSize = 0;
    if (isLink) {
        BYTE *room = ReserveStatRoom(dirStatBuf, MAX_REPARSE_SIZE);
        if (!room) {
            ReportError(L"Can't alloc memory(dirStatBuf)", nullptr, REPORT_STOP | REPORT_NO_SYSERR);
            return false;
        }
        uint32_t size = extCalls->GetReparse(dir, room, MAX_REPARSE_SIZE);
        if (!size) {
            counters->errRDirs++;
            ReportError(L"ReadReparse(Dir)", display, 0);
            return false;
        }
        record->reparseData = room;
        record->reparseSize = size;
    }
    if (aclEnabled) {
        BackupReader reader(dir, saclAccess != 0);
        extCalls->StartBackupRead(dir, reader);
        ExtWalkOptions options{true, false, info.flags, &DIR_EXT_TEXTS};
        DirExtSink sink(*this, display);
        if (!WalkBackupStreams(reader, record, options, sink)) {
            // The directory is still copied, a link still as a link; only its
            // security data and extended attributes stay behind.
            record->aclData = record->eaData = nullptr;
            record->aclSize = record->eaSize = 0;
            if (IsAborting())
                return false;
        }
    }
    return true;
}

Request *TCopyEngine::CarryDirBlobs(FileStat *record, const wchar_t *display)
{
    uint64_t total = uint64_t(record->aclSize) + record->eaSize + record->reparseSize;
    if (total == 0)
        return nullptr;
    Request *req = GetReqBuf(RequestHeaderBytes(record), total, record->fileSeq, 0, nullptr);
    if (!req)
        return nullptr;
    if (req->areaSize < total) {
        PutBackReqBuf(req);
        if (info.flags & FLAG_REPORT_ACL_ERR)
            ReportError(L"Too big acl/ead/rep(DIR)", display, REPORT_NO_SYSERR);
        return nullptr;
    }
    // Security data, extended attributes and reparse data, in this order.
    BYTE *at = req->data;
    auto carry = [&at](BYTE *&blob, uint32_t size) {
        if (!blob)
            return;
        memcpy(at, blob, size);
        blob = at;
        at += size;
    };
    carry(record->aclData, record->aclSize);
    carry(record->eaData, record->eaSize);
    carry(record->reparseData, record->reparseSize);
    req->dataLen = uint32_t(total);
    return req;
}

// ---- writer

bool TCopyEngine::ApplyFileExt(HANDLE file, int nameEnd)
{
    BackupWriter blobs(file);
    for (;;) {
        if (!TakeRequest(false, false)) {
            if (!IsAborting())
                ReportError(L"Illegal Request3 (internal error)", DstDisplay(),
                            REPORT_STOP | REPORT_NO_SYSERR);
            return false;
        }
        const Request *req = writerCurrent;
        switch (req->kind) {
        case REQ_EXT_END:
            return true;
        case REQ_STREAM:
            // The stream's path is the file's with the stream's name behind.
            wcsncpy(dstPath + nameEnd, req->stat.name, size_t(LONG_PATH_SIZE - nameEnd - 1));
            dstPath[LONG_PATH_SIZE - 1] = 0;
            if (!WriteFileBody(writerStreamStat))
                streamsLost = true;
            dstPath[nameEnd] = 0;
            break;
        case REQ_ACL:
        case REQ_EA:
            if (!blobs.Write(req->data, req->dataLen) && (info.flags & FLAG_REPORT_ACL_ERR))
                ReportError(L"BackupWrite(ACL/EADATA)", DstDisplay(), 0);
            break;
        case REQ_DATA:
            break; // the rest of a stream that was given up
        case REQ_DATA_ABORT:
            return false;
        default:
            ReportIllegalKind(L"Illegal Request4 (internal error)", req->kind);
            return false;
        }
    }
}
