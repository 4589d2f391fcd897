// Hard links kept at the destination: the reader registers every name of a
// multi-name file in the hard-link table and sends further names as links;
// the writer makes each of them a hard link to the first name's copy.
#include <cwchar>
#include <new>
#include <string>

#include "engine/CopyEngine.h"

// Wine's volumes hold hard links without reporting the capability: where the
// flag is missing, one link made and removed in the destination folder (or
// the nearest folder above it that exists yet) tells, once per run. FAT never
// holds links, and a listing writes nothing, so neither is probed.
void TCopyEngine::LearnHardLinkSupport()
{
    if ((dstFsInfo & (FS_HARDLINK | FS_FAT)) || isListing)
        return;
    std::wstring folder(dstPath, size_t(dstBaseLen));
    while (folder.size() > size_t(dstRootLen)) {
        DWORD attributes = GetFileAttributesW(folder.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            break;
        size_t parent = folder.find_last_of(L'\\', folder.size() - 2);
        if (parent == std::wstring::npos)
            return;
        folder.resize(parent + 1);
    }
    if (volumeQueries->MakesHardLinks(folder.c_str()))
        dstFsInfo |= FS_HARDLINK;
}

bool TCopyEngine::AllocLinkBuffers()
{
    keepsLinks = false;
    if (info.mode == MODE_DELETE || !(info.flags & FLAG_LINK_DEST))
        return true;
    LearnHardLinkSupport();
    if (!(dstFsInfo & FS_HARDLINK))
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
