// Hard links kept at the destination: the reader registers every name of a
// multi-name file in the hard-link table and sends further names as links;
// the writer makes each of them a hard link to the first name's copy.
#include <cwchar>
#include <new>

#include "engine/CopyEngine.h"

bool TCopyEngine::AllocLinkBuffers()
{
    keepsLinks = false;
    if (info.mode == MODE_DELETE || !(info.flags & FLAG_LINK_DEST) || !(dstFsInfo & FS_HARDLINK))
        return true;
    linkBuffer = new (std::nothrow) wchar_t[LINK_PATH_SIZE];
    if (!linkBuffer || !hardLinks.Init(int(info.maxLinkHash ? info.maxLinkHash : 1))) {
        ReportError(L"Can't alloc memory(hardlink)", nullptr, REPORT_STOP | REPORT_NO_SYSERR);
        return false;
    }
    return true;
}

void TCopyEngine::ReleaseLinkBuffers()
{
    hardLinks.Clear();
    delete[] linkBuffer;
    linkBuffer = nullptr;
    keepsLinks = false;
}

LinkCheck TCopyEngine::RegisterLink(const wchar_t *path, HANDLE handle, BYTE *identity)
{
    DWORD openFlags = backupPriv ? FILE_FLAG_BACKUP_SEMANTICS : 0;
    return hardLinks.CheckLink(path, 0, srcBaseLen, handle, openFlags, identity);
}

bool TCopyEngine::MakeHardLink(const FileStat *stat)
{
    // The first name's copy lies at its source path below the destination base.
    wmemcpy(linkBuffer, dstPath, size_t(dstBaseLen));
    bool found = hardLinks.GetLinkPath(stat->digest, linkBuffer, LINK_PATH_SIZE, dstBaseLen);
    if (!found && GetLastError() == ERROR_NOT_FOUND) {
        ReportError(L"HardLinkInfo is gone(internal error)", DstDisplay(), REPORT_NO_SYSERR);
        return false;
    }
    if (!found || !CreateHardLinkW(dstPath, linkBuffer, nullptr)) {
        ReportError(L"CreateHardLink", DstDisplay(), 0);
        return false;
    }
    return true;
}
