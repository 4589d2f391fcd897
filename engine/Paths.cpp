// Preparing the destination and a source for a run: long-path forms, volume
// roots, volume probing, sector sizes and the per-request size limits.
#include <cwchar>
#include <cwctype>

#include "engine/CopyEngine.h"
#include "foundation/Paths.h"
#include "foundation/SystemInfo.h"

namespace {

constexpr uint64_t CHUNK_UNIT = 256 * 1024;
constexpr int DEFAULT_SECTOR_SIZE = 4096;
// Clusters above this size are not used as the unbuffered unit.
constexpr DWORD MAX_CLUSTER_UNIT = 4096;
constexpr int64_t NON_NTFS_MIN_GRACE = 10000; // 1 ms in 100-ns units

const wchar_t MISSING_BACKSLASH_TEXT[] =
    L"'\\' is missing after ':'. If you want to copy the contents of SourceDir to DestDir, "
    L"append '*' to the end of SourceDir";

bool IsLocalNtfs(uint32_t fsInfo)
{
    return (fsInfo & (FS_NTFS | FS_REFS)) && !(fsInfo & FS_NET);
}

// The volume root of a full path without long prefix: "C:\" or
// "\\server\share\"; false when the path has neither form.
bool VolumeRootOf(const wchar_t *path, wchar_t *root, int rootSize)
{
    int length;
    if (path[0] && path[1] == L':') {
        length = 2;
    } else if (path[0] == L'\\' && path[1] == L'\\') {
        const wchar_t *share = wcschr(path + 2, L'\\');
        if (!share)
            return false;
        const wchar_t *end = wcschr(share + 1, L'\\');
        length = end ? int(end - path) : int(wcslen(path));
    } else {
        return false;
    }
    if (length + 2 > rootSize)
        return false;
    wmemcpy(root, path, length);
    root[length] = L'\\';
    root[length + 1] = 0;
    return true;
}

} // namespace

int TCopyEngine::MakeLongPath(const wchar_t *path, wchar_t *out, wchar_t *root, int rootSize)
{
    if (path[0] && path[1] == L':' && path[2] != L'\\') {
        ReportError(MISSING_BACKSLASH_TEXT, path, REPORT_STOP | REPORT_NO_SYSERR);
        return -1;
    }
    DWORD length = GetFullPathNameW(path, LONG_PATH_SIZE, out, nullptr);
    if (length == 0 || length >= DWORD(LONG_PATH_SIZE)) {
        ReportError(L"GetFullPathName", path, REPORT_STOP);
        return -1;
    }
    StripLongPathPrefix(out, out);
    if (!VolumeRootOf(out, root, rootSize)) {
        SetLastError(ERROR_BAD_PATHNAME);
        ReportError(L"GetFullPathName", path, REPORT_STOP);
        return -1;
    }
    return AddLongPathPrefix(out, out);
}

uint32_t TCopyEngine::ProbeVolume(const wchar_t *root)
{
    uint32_t fsInfo = 0;
    // Solid-state and WebDAV marks come from the physical drive table, which
    // is not consulted here yet: every volume counts as a hard disk.
    bool remote = GetDriveTypeW(root) == DRIVE_REMOTE;
    if (remote)
        fsInfo |= FS_NET;
    wchar_t volumeName[MAX_PATH];
    wchar_t fsName[MAX_PATH];
    DWORD serial = 0, maxComponent = 0, volumeFlags = 0;
    if (!GetVolumeInformationW(root, volumeName, MAX_PATH, &serial, &maxComponent, &volumeFlags,
                               fsName, MAX_PATH)) {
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
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    if (!GetDiskFreeSpaceW(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters))
        return DEFAULT_SECTOR_SIZE;
    if (!allowCluster || sectorsPerCluster == 0)
        return int(bytesPerSector);
    DWORD cluster = sectorsPerCluster * bytesPerSector;
    if (cluster <= MAX_CLUSTER_UNIT)
        return int(cluster);
    return int(bytesPerSector > MAX_CLUSTER_UNIT ? bytesPerSector : MAX_CLUSTER_UNIT);
}

bool TCopyEngine::PrepareDestination()
{
    const wchar_t *given = dstList.Get(0);
    wchar_t root[MAX_PATH];
    if (!given) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        ReportError(L"GetFullPathName", nullptr, REPORT_STOP);
        return false;
    }
    int prefix = MakeLongPath(given, dstPath, root, MAX_PATH);
    if (prefix < 0)
        return false;
    dstPrefixLen = prefix;
    dstRootLen = prefix + int(wcslen(root)) - (prefix == UNC_PREFIX_LEN ? 1 : 0);
    dstList.AddPath(root);

    DWORD attributes = GetFileAttributesW(dstPath);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        info.overWrite = OVW_ALWAYS; // nothing there to compare with
    } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ReportError(L"Not a directory", dstPath + dstPrefixLen, REPORT_STOP | REPORT_NO_SYSERR);
        return false;
    }
    int length = int(wcslen(dstPath));
    bool hadSeparator = length > 0 && dstPath[length - 1] == L'\\';
    if (!hadSeparator) {
        dstPath[length++] = L'\\';
        dstPath[length] = 0;
    }
    dstIsContainer = hadSeparator || srcList.Count() > 1;
    dstBaseLen = length;
    dstFsInfo = ProbeVolume(root);
    if (IsAborting())
        return false;
    bool allowCluster = !(dstFsInfo & FS_NET) && info.minSectorSize == 0;
    dstSectorSize = VolumeSectorSize(root, allowCluster);
    if (dstSectorSize < info.minSectorSize)
        dstSectorSize = info.minSectorSize;
    dstNonBufMinSize = IsLocalNtfs(dstFsInfo) ? info.nonBufMinNtfs : info.nonBufMinFat;
    wmemcpy(targetPath, dstPath, length + 1);
    return true;
}

bool TCopyEngine::PrepareSource(int index)
{
    const wchar_t *given = srcList.Get(index);
    wchar_t root[MAX_PATH];
    if (!given)
        return false;
    int prefix = MakeLongPath(given, srcPath, root, MAX_PATH);
    if (prefix < 0)
        return false;
    srcPrefixLen = prefix;
    const wchar_t *lastSeparator = wcsrchr(srcPath, L'\\');
    srcBaseLen = int(lastSeparator - srcPath) + 1;

    if (wcscmp(root, lastSrcRoot) != 0) {
        srcFsInfo = ProbeVolume(root);
        if (IsAborting())
            return false;
        bool allowCluster = !(srcFsInfo & FS_NET) && info.minSectorSize == 0;
        srcSectorSize = VolumeSectorSize(root, allowCluster);
        if (srcSectorSize < info.minSectorSize)
            srcSectorSize = info.minSectorSize;
        maxSectorSize = srcSectorSize > dstSectorSize ? srcSectorSize : dstSectorSize;
        if (maxSectorSize < 512)
            maxSectorSize = 512;
        // The physical drive table is not consulted yet: without a fixed disk
        // mode, one volume root counts as one drive and two roots as two.
        if (info.flags & FLAG_FIX_SAMEDRIVE)
            isSameDrive = 1;
        else if (info.flags & FLAG_FIX_DIFFDRIVE)
            isSameDrive = 0;
        else
            isSameDrive = _wcsicmp(root, dstList.Get(dstList.Count() - 1)) == 0 ? 1 : 0;
        wcsncpy(lastSrcRoot, root, MAX_PATH - 1);
    }
    aclEnabled = (srcFsInfo & FS_ACL) && (dstFsInfo & FS_ACL) && (info.flags & FLAG_WITH_ACL);
    streamsEnabled =
        (srcFsInfo & FS_STREAM) && (dstFsInfo & FS_STREAM) && (info.flags & FLAG_WITH_ALTSTREAM);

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
    return true;
}
