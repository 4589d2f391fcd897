// The writer's directories: the destination base with its missing parents,
// creating and entering directories, and what a directory receives only after
// everything inside it was written (reparse data, security data, times and
// attributes), with the stack of extended data kept for it meanwhile.
#include <cstring>

#include "engine/BackupStreams.h"
#include "engine/CopyEngine.h"
#include "engine/ForceOps.h"
#include "engine/ReparseData.h"

namespace {

constexpr uint64_t KB = 1024;
constexpr uint64_t EXT_STACK_COMMIT = 64 * KB;
constexpr uint64_t EXT_STACK_LIMIT = 2048 * KB;
constexpr uint64_t EXT_STACK_GROWTH = 64 * KB;
bool SetDirTimes(HANDLE dir, const FileStat *stat)
{
    FILETIME created{DWORD(stat->creationTime), DWORD(stat->creationTime >> 32)};
    FILETIME accessed{DWORD(stat->accessTime), DWORD(stat->accessTime >> 32)};
    FILETIME written{DWORD(stat->writeTime), DWORD(stat->writeTime >> 32)};
    return SetFileTime(dir, &created, &accessed, &written);
}

} // namespace

bool TCopyEngine::AllocWriterBuffers()
{
    dstDirExtBuf.SetExcludeFromDump(true);
    if (!dstDirExtBuf.Reserve(EXT_STACK_COMMIT, EXT_STACK_LIMIT)) {
        ReportError(L"Can't alloc memory(misc stat)", nullptr, REPORT_STOP);
        return false;
    }
    return true;
}

void TCopyEngine::ReleaseWriterBuffers()
{
    dstDirExtBuf.Release();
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
            WriteFileLog(DstDisplay(), MARK_DIR, -1, -1, nullptr);
            counters->writeDirs++;
        } else {
            made = false; // the first file of the directory reports the problem
        }
    }
    dstPath[separator] = saved;
    return made;
}

bool TCopyEngine::PushDirExt(FileStat *stat)
{
    // The directory's blobs travel in its request's data area, security data,
    // extended attributes and reparse data in this order; the request is gone
    // long before the directory is finished, so they are kept here.
    uint64_t total = uint64_t(stat->aclSize) + stat->eaSize + stat->reparseSize;
    const Request *req = writerCurrent;
    if (total == 0 || req->dataLen < total) {
        stat->aclSize = stat->eaSize = stat->reparseSize = 0;
        stat->aclData = stat->eaData = stat->reparseData = nullptr;
        return true;
    }
    uint64_t needed = RoundUpTo(total, 8);
    if (dstDirExtBuf.RemainingRoom() < needed) {
        uint64_t growth = RoundUpTo(needed - dstDirExtBuf.RemainingRoom(), EXT_STACK_GROWTH);
        if (!dstDirExtBuf.Commit(growth)) {
            ReportError(L"Can't alloc memory(dstDirExtBuf)", nullptr, REPORT_STOP);
            return false;
        }
    }
    BYTE *at = dstDirExtBuf.Base() + dstDirExtBuf.Used();
    memcpy(at, req->data, size_t(total));
    dstDirExtBuf.AddUsed(needed);
    stat->aclData = stat->aclSize ? at : nullptr;
    stat->eaData = stat->eaSize ? at + stat->aclSize : nullptr;
    stat->reparseData = stat->reparseSize ? at + stat->aclSize + stat->eaSize : nullptr;
    return true;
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
    bool isLink = CopiedAsLink(stat);

    int length = AppendDstName(pathLen, stat);
    uint64_t extMark = dstDirExtBuf.Used();
    if (!PushDirExt(stat))
        return false;
    bool created = false;
    if (kind == REQ_MAKE_DIR) {
        if (!isExec || CreateDirectoryW(dstPath, nullptr)) {
            created = true;
            if (!isLink)
                WriteFileLog(DstDisplay(), MARK_DIR, -1, -1, nullptr);
            counters->writeDirs++;
        } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
            counters->errWDirs++;
            ReportError(L"CreateDirectory", DstDisplay(), 0);
        }
    }
    // A link directory is copied as the link alone; the reader sends nothing
    // from inside it.
    bool filled = true;
    if (!isLink) {
        dstPath[length] = L'\\';
        dstPath[length + 1] = 0;
        filters.PushDepth(dstPath, length + 1);
        filled = WriteDirTree(length + 1);
        filters.PopDepth(dstPath);
    }
    if (IsAborting()) {
        dstDirExtBuf.SetUsed(extMark);
        return false;
    }
    dstPath[length] = 0;
    AwaitWriterDeletes();
    if (filled && stat->caseChanged)
        RenameLetterCase(dstPath);
    bool finished = !isExec || SetDirAttrs(stat, isLink);
    if (isLink && created) {
        // A directory that did not become the link would pass for a copy of it.
        if (!finished)
            ForceRemoveDirectory(dstPath, info.aclReset | FORCE_CLEAR_READONLY);
        else
            WriteFileLog(DstDisplay(), MARK_DIR | MARK_LINK, -1, -1, nullptr);
    }
    if (isLink)
        NoteLinkDirResult(stat, finished);
    dstDirExtBuf.SetUsed(extMark);
    return true;
}

bool TCopyEngine::SetDirReparse(HANDLE dir, const FileStat *stat)
{
    BYTE existing[MAX_REPARSE_SIZE];
    uint32_t existingSize = extCalls->GetReparse(dir, existing, sizeof(existing));
    if (existingSize && SameReparse(existing, existingSize, stat->reparseData, stat->reparseSize))
        return true; // copied onto itself: nothing to change
    // A directory holds one reparse point; another one must go first.
    if (existingSize)
        extCalls->DeleteReparse(dir, existing, existingSize);
    return extCalls->SetReparse(dir, stat->reparseData, stat->reparseSize);
}

bool TCopyEngine::SetDirAttrs(const FileStat *stat, bool isLink)
{
    bool hasSecurity = stat->aclSize && aclEnabled;
    DWORD access = GENERIC_WRITE | READ_CONTROL;
    if (hasSecurity)
        access |= WRITE_OWNER | WRITE_DAC | saclAccess;
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (isLink ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    OwnedHandle dir(ForceCreateFile(dstPath, access, SHARE_ALL, OPEN_EXISTING, flags,
                                    info.aclReset | FORCE_CLEAR_READONLY));
    bool ownerGranted = dir.Valid() && hasSecurity;
    if (!dir.Valid()) {
        // Without the owner right the times and attributes can still be set.
        dir.Reset(CreateFileW(dstPath, access & ~DWORD(WRITE_OWNER), SHARE_ALL, nullptr,
                              OPEN_EXISTING, flags, nullptr));
    }
    if (!dir.Valid()) {
        if (isLink || (info.flags & FLAG_REPORT_ACL_ERR)) {
            counters->errWDirs++;
            ReportError(isLink ? L"CreateDir(reparse)" : L"CreateDir(ACL)", DstDisplay(), 0);
        }
        return false;
    }
    bool result = true;
    if (isLink && !stat->reparseData) {
        result = false; // the reader could not read the link's reparse data and said so
    } else if (isLink && !SetDirReparse(dir.Get(), stat)) {
        counters->errWDirs++;
        ReportError(L"WriteReparsePoint(dir)", DstDisplay(), 0);
        result = false;
    } else if (ownerGranted) {
        BackupWriter security(dir.Get());
        // The directory stays usable without its security data; that is only
        // worth a line when the job asks for such lines.
        if (!security.Write(stat->aclData, stat->aclSize) && (info.flags & FLAG_REPORT_ACL_ERR))
            ReportError(L"BackupWrite(DIRACL)", DstDisplay(), 0);
    }
    SetDirTimes(dir.Get(), stat);
    dir.Close();
    if (stat->attributes & DIR_LATE_ATTRIBUTES)
        SetFileAttributesW(dstPath, stat->attributes);
    return result;
}
