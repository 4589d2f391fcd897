// Turning what the user typed into the engine's working paths: long-path
// forms and volume roots, the trailing-separator rule (a directory's contents
// or the directory itself), the checks against copying onto itself or moving
// into its own subtree, filter re-basing per source, the physical drives a run
// uses, volume probing, sector sizes and the per-request size limits.
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "engine/CopyEngine.h"
#include "engine/EngineStrings.h"
#include "foundation/Paths.h"
#include "foundation/SystemInfo.h"

namespace {

constexpr int DEFAULT_SECTOR_SIZE = 4096;
constexpr int MIN_SECTOR_SIZE = 512;
// Clusters above this size are not used as the unbuffered unit.
constexpr DWORD MAX_CLUSTER_UNIT = 4096;
constexpr int64_t NON_NTFS_MIN_GRACE = 10000; // 1 ms in 100-ns units
// Copying or synchronising a tree into its own subtree; moving has its own text.
const wchar_t COPY_INTO_CHILD_TEXT[] = L"Can not copy parent directory to child directory";
// GetVolumeInformationW is given name buffers of this many characters.
constexpr DWORD FS_NAME_CHARS = MAX_PATH;

bool IsLocalNtfs(uint32_t fsInfo)
{
    return (fsInfo & (FS_NTFS | FS_REFS)) && !(fsInfo & FS_NET);
}

// "C:x" and "C:/x" are relative to the drive's current directory, which the
// user rarely means; they are refused before any file-system call.
bool IsDriveRelative(const wchar_t *path)
{
    return path[0] && path[1] == L':' && path[2] != L'\\';
}

// A heap buffer of one long path, released on every exit of the caller.
class WorkPath {
public:
    WorkPath() : buffer(new (std::nothrow) wchar_t[LONG_PATH_SIZE]) {}
    wchar_t *Get() const { return buffer.get(); }

private:
    std::unique_ptr<wchar_t[]> buffer;
};

void AppendText(wchar_t *path, const wchar_t *text)
{
    wcscpy(path + wcslen(path), text);
}

} // namespace

void TCopyEngine::InitDrivesAndRuns()
{
    volumeQueries = &SystemVolumeQueries();
    extCalls = &SystemExtDataCalls();
    driveTable.SetRunTable(&runTable);
    // Without the shared table every run waits until started at once, and
    // network names stay unidentified; the engine itself works on.
    runTable.Open(&driveTable);
}

void TCopyEngine::SetVolumeQueries(VolumeQueries *replacement)
{
    volumeQueries = replacement ? replacement : &SystemVolumeQueries();
}

uint32_t TCopyEngine::PathReportFlags(uint32_t registrationFlags, uint32_t runFlags) const
{
    // Once the threads run, a source that cannot be prepared is skipped (or
    // asked about) instead of ending the whole run.
    return atRegistration ? registrationFlags : runFlags;
}

bool TCopyEngine::PreparePath(const wchar_t *given, wchar_t *out, int *prefixLen, wchar_t *root)
{
    if (IsDriveRelative(given)) {
        ReportError(EngineString(STR_MISSING_BACKSLASH), given,
                    PathReportFlags(REPORT_STOP | REPORT_NO_SYSERR, REPORT_NO_SYSERR));
        return false;
    }
    DWORD length = GetFullPathNameW(given, LONG_PATH_SIZE, out, nullptr);
    if (length == 0 || length >= DWORD(LONG_PATH_SIZE)) {
        if (length)
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
        ReportError(L"GetFullPathName", given, PathReportFlags(REPORT_STOP, 0));
        return false;
    }
    StripLongPathPrefix(out, out);
    if (!DriveTable::VolumeRootOf(out, root, VOLUME_ROOT_CHARS)) {
        SetLastError(ERROR_BAD_PATHNAME);
        ReportError(L"GetFullPathName", given, PathReportFlags(REPORT_STOP, 0));
        return false;
    }
    if (int(wcslen(out)) + UNC_PREFIX_LEN >= LONG_PATH_SIZE) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        ReportError(L"GetFullPathName", given, PathReportFlags(REPORT_STOP, 0));
        return false;
    }
    *prefixLen = AddLongPathPrefix(out, out);
    return true;
}

bool TCopyEngine::IsVolumeRoot(const wchar_t *path, int prefixLen, const wchar_t *root) const
{
    // After "\\?\UNC" a network path keeps one backslash of its leading two,
    // so it is compared with the root's second character onwards. A share
    // named without its final separator is therefore no root.
    const wchar_t *rootText = prefixLen == UNC_PREFIX_LEN ? root + 1 : root;
    return SameTextIgnoringCase(path + prefixLen, rootText);
}

int TCopyEngine::SplitLastComponent(wchar_t *path, const wchar_t *failText)
{
    WorkPath work;
    wchar_t *filePart = nullptr;
    DWORD length = work.Get() ? GetFullPathNameW(path, LONG_PATH_SIZE, work.Get(), &filePart) : 0;
    if (length == 0 || length >= DWORD(LONG_PATH_SIZE) || !filePart || !*filePart) {
        // A name that ends in a separator without being a directory has no
        // last component to copy.
        if (length)
            SetLastError(ERROR_PATH_NOT_FOUND);
        ReportError(failText, path, PathReportFlags(REPORT_STOP, 0));
        return -1;
    }
    int parentLen = int(filePart - work.Get());
    wcscpy(path, work.Get());
    return parentLen;
}

bool TCopyEngine::RebaseFilters(const wchar_t *path, int parentLen)
{
    // The base is the directory whose entries are enumerated: the directory
    // itself when it is transferred as an item, its parent otherwise.
    WorkPath base;
    if (!base.Get()) {
        ReportError(L"Can't alloc memory(filter)", nullptr, REPORT_STOP);
        return false;
    }
    int baseLen = copyDirItself ? int(wcslen(path)) : parentLen;
    wmemcpy(base.Get(), path, baseLen);
    base.Get()[baseLen] = 0;
    bool compiled = filters.SetupFilters(base.Get());
    filterKinds = filters.Kinds();
    return compiled;
}

void TCopyEngine::NoteDrive(const wchar_t *path)
{
    WorkPath full;
    if (!path || !path[0] || IsDriveRelative(path) || !full.Get())
        return;
    DWORD length = GetFullPathNameW(path, LONG_PATH_SIZE, full.Get(), nullptr);
    if (length == 0 || length >= DWORD(LONG_PATH_SIZE))
        return;
    wchar_t root[VOLUME_ROOT_CHARS];
    StripLongPathPrefix(full.Get(), full.Get());
    if (!DriveTable::VolumeRootOf(full.Get(), root, VOLUME_ROOT_CHARS))
        return;
    int id = driveTable.GetDriveId(root);
    if (id >= 0 && id < DriveTable::slotCount)
        driveMask |= uint64_t(1) << id;
}

void TCopyEngine::NoteJobDrives(const PathList &sources, const PathList &destination)
{
    driveTable.Init(int(info.netDrvMode));
    char driveMap[sizeof(info.driveMap) + 1];
    memcpy(driveMap, info.driveMap, sizeof(info.driveMap));
    driveMap[sizeof(info.driveMap)] = 0;
    driveTable.SetDriveMap(driveMap);
    // The test-write job text is no path, and a delete run has no destination.
    if (info.mode != MODE_TEST) {
        for (int i = 0; i < sources.Count(); i++)
            NoteDrive(sources.Get(i));
    }
    if (info.mode != MODE_DELETE)
        NoteDrive(destination.Get(0));
    driveMask = driveTable.ExpandGroups(driveMask);
}

uint32_t TCopyEngine::ProbeVolume(const wchar_t *root)
{
    uint32_t fsInfo = 0;
    if (driveTable.IsNoSeekPenalty(root))
        fsInfo |= FS_SSD;
    if (driveTable.IsWebDav(root))
        fsInfo |= FS_WEBDAV;
    bool remote = volumeQueries->DriveType(root) == DRIVE_REMOTE;
    if (remote)
        fsInfo |= FS_NET;
    wchar_t fsName[FS_NAME_CHARS] = L"";
    DWORD volumeFlags = 0;
    if (!volumeQueries->VolumeInformation(root, &volumeFlags, fsName, FS_NAME_CHARS)) {
        // Many network servers answer nothing useful here; the share is still usable.
        if (!remote)
            ReportError(L"GetVolumeInformation", root, REPORT_STOP);
        return fsInfo;
    }
    if (_wcsicmp(fsName, L"NTFS") == 0)
        fsInfo |= FS_NTFS;
    else if (_wcsnicmp(fsName, L"FAT", 3) == 0 || _wcsicmp(fsName, L"exFAT") == 0)
        fsInfo |= FS_FAT;
    else if (_wcsicmp(fsName, L"REFS") == 0)
        fsInfo |= FS_REFS;
    else
        fsInfo |= FS_OTHER;
    if (volumeFlags & FILE_PERSISTENT_ACLS)
        fsInfo |= FS_ACL;
    if (volumeFlags & FILE_NAMED_STREAMS)
        fsInfo |= FS_STREAM;
    if (volumeFlags & FILE_SUPPORTS_REPARSE_POINTS)
        fsInfo |= FS_REPARSE;
    if (volumeFlags & FILE_SUPPORTS_HARD_LINKS)
        fsInfo |= FS_HARDLINK;
    // Systems before 6.1 do not report the hard-link flag.
    if (!IsWindowsAtLeast(6, 1) && (fsInfo & (FS_NTFS | FS_REFS)) && (fsInfo & FS_REPARSE))
        fsInfo |= FS_STREAM | FS_REPARSE | FS_HARDLINK;
    return fsInfo;
}

int TCopyEngine::VolumeSectorSize(const wchar_t *root, bool allowCluster)
{
    DWORD sectorsPerCluster = 0, bytesPerSector = 0;
    if (!volumeQueries->DiskGeometry(root, &sectorsPerCluster, &bytesPerSector))
        return DEFAULT_SECTOR_SIZE;
    if (!allowCluster || sectorsPerCluster == 0)
        return int(bytesPerSector);
    DWORD cluster = sectorsPerCluster * bytesPerSector;
    if (cluster <= MAX_CLUSTER_UNIT)
        return int(cluster);
    return int(bytesPerSector > MAX_CLUSTER_UNIT ? bytesPerSector : MAX_CLUSTER_UNIT);
}

int TCopyEngine::SideSectorSize(const wchar_t *root, uint32_t fsInfo)
{
    // A forced minimum alignment means sectors, not clusters; network
    // volumes report clusters that mean nothing for the wire.
    bool allowCluster = !(fsInfo & FS_NET) && info.minSectorSize == 0;
    int size = VolumeSectorSize(root, allowCluster);
    return size < info.minSectorSize ? info.minSectorSize : size;
}

bool TCopyEngine::PrepareDestination()
{
    const wchar_t *given = dstList.Get(0);
    if (!given) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        ReportError(L"GetFullPathName", nullptr, REPORT_STOP);
        return false;
    }
    dstVolumeProbed = false;
    if (!PreparePath(given, dstPath, &dstPrefixLen, dstRoot))
        return false;
    dstRootLen = dstPrefixLen + int(wcslen(dstRoot)) - (dstPrefixLen == UNC_PREFIX_LEN ? 1 : 0);
    dstList.AddPath(dstRoot);

    DWORD attributes = GetFileAttributesW(dstPath);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        info.overWrite = OVW_ALWAYS; // nothing there to compare with
    } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ReportError(L"Not a directory", dstPath + dstPrefixLen, REPORT_STOP | REPORT_NO_SYSERR);
        return false;
    }
    int length = int(wcslen(dstPath));
    bool hadSeparator = dstPath[length - 1] == L'\\';
    if (!hadSeparator) {
        dstPath[length++] = L'\\';
        dstPath[length] = 0;
    }
    dstIsContainer = hadSeparator || srcList.Count() > 1;
    dstBaseLen = length;
    dstFsInfo = ProbeVolume(dstRoot);
    if (IsAborting())
        return false;
    dstSectorSize = SideSectorSize(dstRoot, dstFsInfo);
    dstVolumeProbed = true;
    dstNonBufMinSize = IsLocalNtfs(dstFsInfo) ? info.nonBufMinNtfs : info.nonBufMinFat;
    wmemcpy(targetPath, dstPath, length + 1);
    return true;
}

bool TCopyEngine::CheckSameDirectory()
{
    if (!SameTextIgnoringCase(srcPath, targetPath)) {
        sameDirRename = 0;
        return true;
    }
    if (info.mode == MODE_COPY && (info.flags & FLAG_SAMEDIR_RENAME)) {
        // The writer gives every item a new name beside the original.
        targetPath[dstBaseLen] = L'*';
        targetPath[dstBaseLen + 1] = 0;
        sameDirRename = 1;
        return true;
    }
    ReportError(EngineString(STR_SAME_SOURCE_AND_DEST), srcPath + srcPrefixLen,
                REPORT_STOP | REPORT_NO_SYSERR);
    return false;
}

bool TCopyEngine::CheckIntoOwnTree(const wchar_t *source)
{
    // The source tree is a directory: its contents ("dir\*") or the
    // directory itself ("dir"). A target inside it would be read again as
    // source while it is written, nesting copies until the path limit; a move
    // would then delete its own copy.
    int length = int(wcslen(source));
    if (length > 0 && source[length - 1] == L'*')
        length--;
    bool endsWithSeparator = length > 0 && source[length - 1] == L'\\';
    int targetLength = int(wcslen(targetPath));
    bool inside = targetLength >= length &&
                  SameTextIgnoringCase(targetPath, length, source, length) &&
                  (endsWithSeparator || targetPath[length] == 0 || targetPath[length] == L'\\');
    if (!inside)
        return true;
    const wchar_t *text =
        info.mode == MODE_MOVE ? EngineString(STR_MOVE_INTO_CHILD) : COPY_INTO_CHILD_TEXT;
    ReportError(text, source + srcPrefixLen, REPORT_STOP | REPORT_NO_SYSERR);
    return false;
}

void TCopyEngine::ProbeSourceVolume(const wchar_t *root)
{
    // Most runs read and write on one volume, whose answers the destination
    // has just had; under Wine each volume's questions cost 3-4 ms of server
    // and device requests.
    if (dstVolumeProbed && SameTextIgnoringCase(root, dstRoot)) {
        srcFsInfo = dstFsInfo;
        srcSectorSize = dstSectorSize;
    } else {
        srcFsInfo = ProbeVolume(root);
        srcSectorSize = SideSectorSize(root, srcFsInfo);
    }
    maxSectorSize = srcSectorSize > dstSectorSize ? srcSectorSize : dstSectorSize;
    if (maxSectorSize < MIN_SECTOR_SIZE)
        maxSectorSize = MIN_SECTOR_SIZE;
    if (info.flags & FLAG_FIX_SAMEDRIVE)
        isSameDrive = 1;
    else if (info.flags & FLAG_FIX_DIFFDRIVE)
        isSameDrive = 0;
    else
        isSameDrive = driveTable.CopyTakesTurns(root, dstRoot) ? 1 : 0;
    if (info.mode == MODE_MOVE) {
        int order = CompareStringOrdinal(root, -1, dstRoot, -1, TRUE);
        moveRootOrder = order == CSTR_LESS_THAN ? -1 : order == CSTR_EQUAL ? 0 : 1;
    }
    wcscpy(lastSrcRoot, root);
}

bool TCopyEngine::PrepareSource(int index)
{
    const wchar_t *given = srcList.Get(index);
    if (!given) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        ReportError(L"GetFullPathName", nullptr, PathReportFlags(REPORT_STOP, 0));
        return false;
    }
    wchar_t root[VOLUME_ROOT_CHARS];
    if (!PreparePath(given, srcPath, &srcPrefixLen, root))
        return false;

    // The trailing-separator rule: a directory's contents go into the
    // destination, unless the destination is a container (given with a final
    // separator, or shared by several sources) or the directory is a link
    // that is not followed; then the directory itself is the item. A drive
    // or share root always gives its contents.
    copyDirItself = 0;
    DWORD attributes = GetFileAttributesW(srcPath);
    bool isDirectory =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    bool isLink = isDirectory && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if (isDirectory) {
        bool isRoot = IsVolumeRoot(srcPath, srcPrefixLen, root);
        int length = int(wcslen(srcPath));
        if (!isRoot && srcPath[length - 1] == L'\\')
            srcPath[--length] = 0;
        bool linkIsItem = isLink && !(info.flags & FLAG_FOLLOW_REPARSE);
        if (!isRoot && (dstIsContainer || linkIsItem))
            copyDirItself = 1;
        else
            AppendText(srcPath, srcPath[length - 1] == L'\\' ? L"*" : L"\\*");
    }
    int parentLen = SplitLastComponent(srcPath, L"GetFullPathName2");
    if (parentLen < 0)
        return false;
    if (dstBaseLen + int(wcslen(srcPath + parentLen)) >= LONG_PATH_SIZE) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        ReportError(L"GetFullPathName2", srcPath + srcPrefixLen, PathReportFlags(REPORT_STOP, 0));
        return false;
    }
    wcscpy(targetPath + dstBaseLen, srcPath + parentLen);

    // The test-write source is only a probe of the system drive; nothing is
    // read from it, so it cannot collide with the destination.
    if (info.mode != MODE_TEST) {
        if (!CheckSameDirectory())
            return false;
        bool isTree = (isDirectory && !isLink) || wcscmp(srcPath + parentLen, L"*") == 0;
        if (isTree && !sameDirRename && !CheckIntoOwnTree(srcPath))
            return false;
    }
    if (!RebaseFilters(srcPath, parentLen))
        return false;
    srcBaseLen = parentLen;

    if (wcscmp(root, lastSrcRoot) != 0) {
        ProbeSourceVolume(root);
        if (IsAborting())
            return false;
    }
    aclEnabled = (srcFsInfo & FS_ACL) && (dstFsInfo & FS_ACL) && (info.flags & FLAG_WITH_ACL);
    streamsEnabled =
        (srcFsInfo & FS_STREAM) && (dstFsInfo & FS_STREAM) && (info.flags & FLAG_WITH_ALTSTREAM);
    // A source volume that does not report links still tells through each
    // file's link count, which is one wherever links cannot exist.
    bool sourceMayLink = (srcFsInfo & FS_HARDLINK) || !(srcFsInfo & FS_FAT);
    keepsLinks = linkBuffer && sourceMayLink && (dstFsInfo & FS_HARDLINK);
    bool bothLocalWithReparse =
        !((srcFsInfo | dstFsInfo) & FS_NET) && (srcFsInfo & FS_REPARSE) && (dstFsInfo & FS_REPARSE);
    saclAccess = securityPriv && aclEnabled && !(info.flags & FLAG_NO_SACL) && bothLocalWithReparse
                     ? ACCESS_SYSTEM_SECURITY
                     : 0;

    // Reader and writer share the ring on one drive; on two, a request may take
    // at most a quarter of it so that both sides always have room.
    uint64_t ringShare = isSameDrive ? info.bufSize : info.bufSize / 4;
    uint64_t readSize = maxReadSize < ringShare ? maxReadSize : ringShare;
    if (readSize < CHUNK_UNIT)
        readSize = CHUNK_UNIT;
    maxReadSize = readSize / CHUNK_UNIT * CHUNK_UNIT;
    if (maxWriteSize > maxReadSize)
        maxWriteSize = maxReadSize;
    if (maxDigestSize > maxReadSize)
        maxDigestSize = maxReadSize;

    effectiveGrace = info.timeDiffGrace;
    if ((!IsLocalNtfs(srcFsInfo) || !IsLocalNtfs(dstFsInfo)) && effectiveGrace < NON_NTFS_MIN_GRACE)
        effectiveGrace = NON_NTFS_MIN_GRACE;
    filters.ResetDepthStacks(srcBaseLen, dstBaseLen, copyDirItself);
    return true;
}

bool TCopyEngine::PrepareDeleteTarget(int index)
{
    const wchar_t *given = srcList.Get(index);
    if (!given) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        ReportError(L"GetFullPathName", nullptr, PathReportFlags(REPORT_STOP, 0));
        return false;
    }
    dstVolumeProbed = false;
    if (!PreparePath(given, dstPath, &dstPrefixLen, dstRoot))
        return false;
    dstRootLen = dstPrefixLen + int(wcslen(dstRoot)) - (dstPrefixLen == UNC_PREFIX_LEN ? 1 : 0);
    bool wipes = info.flags & (FLAG_OVERWRITE_DEL | FLAG_NSA_DEL);
    if (wipes) {
        dstFsInfo = ProbeVolume(dstRoot);
        if (IsAborting())
            return false;
        dstSectorSize = SideSectorSize(dstRoot, dstFsInfo);
        dstNonBufMinSize =
            (dstFsInfo & (FS_NTFS | FS_REFS)) ? info.nonBufMinNtfs : info.nonBufMinFat;
    }

    // A directory is deleted as a whole, itself included; only a drive or
    // share root keeps itself and loses its contents. A link is always
    // removed as the link, never what it points to.
    copyDirItself = 0;
    DWORD attributes = GetFileAttributesW(dstPath);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        bool isLink = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
        bool isRoot = IsVolumeRoot(dstPath, dstPrefixLen, dstRoot);
        int length = int(wcslen(dstPath));
        if (isRoot && !isLink) {
            AppendText(dstPath, dstPath[length - 1] == L'\\' ? L"*" : L"\\*");
        } else {
            if (dstPath[length - 1] == L'\\' && !isRoot)
                dstPath[length - 1] = 0;
            copyDirItself = 1;
        }
    }
    int parentLen = SplitLastComponent(dstPath, L"GetFullPathName3");
    if (parentLen < 0)
        return false;
    dstBaseLen = parentLen;
    if (!RebaseFilters(dstPath, parentLen))
        return false;
    if (wipes) {
        wcscpy(targetPath, dstPath);
        uint64_t writeSize = maxWriteSize < info.bufSize ? maxWriteSize : info.bufSize;
        maxWriteSize = writeSize > CHUNK_UNIT ? writeSize : CHUNK_UNIT;
    }
    filters.ResetDepthStacks(srcBaseLen, dstBaseLen, copyDirItself);
    return true;
}
