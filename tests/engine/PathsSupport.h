// Helpers of the path and drive tests: access to the prepared paths of the
// engine, and prepared answers for the volume and physical-drive questions.
#pragma once
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "EngineSupport.h"
#include "drives/DriveQueries.h"
#include "engine/CopyEngine.h"

// The friend of TCopyEngine through which the path tests read what the
// preparation produced.
class PathsProbe {
public:
    explicit PathsProbe(TCopyEngine &engine) : e(engine) {}

    std::wstring SrcPath() const { return e.srcPath; }
    std::wstring DstPath() const { return e.dstPath; }
    std::wstring TargetPath() const { return e.targetPath; }
    int SrcPrefixLen() const { return e.srcPrefixLen; }
    int DstPrefixLen() const { return e.dstPrefixLen; }
    int SrcBaseLen() const { return e.srcBaseLen; }
    int DstBaseLen() const { return e.dstBaseLen; }
    int CopyDirItself() const { return e.copyDirItself; }
    int DstIsContainer() const { return e.dstIsContainer; }
    int SameDirRename() const { return e.sameDirRename; }
    uint32_t OverWrite() const { return e.info.overWrite; }
    uint32_t SrcFsInfo() const { return e.srcFsInfo; }
    uint32_t DstFsInfo() const { return e.dstFsInfo; }
    int SrcSectorSize() const { return e.srcSectorSize; }
    int DstSectorSize() const { return e.dstSectorSize; }
    int MaxSectorSize() const { return e.maxSectorSize; }
    uint64_t DstNonBufMinSize() const { return e.dstNonBufMinSize; }
    int64_t EffectiveGrace() const { return e.effectiveGrace; }
    bool AclEnabled() const { return e.aclEnabled; }
    bool StreamsEnabled() const { return e.streamsEnabled; }
    uint32_t IsSameDrive() const { return e.isSameDrive; }
    int MoveRootOrder() const { return e.moveRootOrder; }
    uint64_t MaxReadSize() const { return e.maxReadSize; }
    uint64_t MaxWriteSize() const { return e.maxWriteSize; }
    uint32_t FilterKinds() const { return e.filterKinds; }
    FilterSet &Filters() { return e.filters; }
    wchar_t *DstPathBuffer() { return e.dstPath; }
    wchar_t *SrcPathBuffer() { return e.srcPath; }

    // The path preparation of a registration alone, for the modes whose
    // runs the engine still refuses.
    bool PreparePaths(const CopyInfo &job, const PathList &sources, const PathList &destination)
    {
        e.info = job;
        e.srcList = sources;
        e.dstList = destination;
        e.lastSrcRoot[0] = 0;
        e.maxReadSize = e.maxWriteSize = e.maxDigestSize = job.maxOvlSize;
        e.atRegistration = true;
        bool prepared = e.PrepareDestination() && e.PrepareSource(0);
        e.atRegistration = false;
        return prepared && !e.IsAborting();
    }
    // Source preparation as the reader does it for every entry during the run.
    bool PrepareSourceAtRunTime(int index) { return e.PrepareSource(index); }
    bool PrepareDeleteTargetAtRunTime(int index) { return e.PrepareDeleteTarget(index); }
    uint32_t ProbeVolume(const wchar_t *root) { return e.ProbeVolume(root); }
    int VolumeSectorSize(const wchar_t *root, bool allowCluster)
    {
        return e.VolumeSectorSize(root, allowCluster);
    }
    bool IsVolumeRoot(const wchar_t *path, int prefixLen, const wchar_t *root) const
    {
        return e.IsVolumeRoot(path, prefixLen, root);
    }

private:
    TCopyEngine &e;
};

// What one volume answers; the default is a local NTFS volume with every
// capability and 4096-byte clusters of 512-byte sectors.
struct VolumeAnswer {
    UINT driveType = DRIVE_FIXED;
    bool infoOk = true;
    const wchar_t *fsName = L"NTFS";
    DWORD flags = FILE_PERSISTENT_ACLS | FILE_NAMED_STREAMS | FILE_SUPPORTS_REPARSE_POINTS |
                  FILE_SUPPORTS_HARD_LINKS;
    bool geometryOk = true;
    DWORD sectorsPerCluster = 8;
    DWORD bytesPerSector = 512;
};

// Volume answers by root (upper case, "C:\" or "\\SRV\SHARE\"); a root
// without an answer gets the default one.
class FakeVolumes final : public VolumeQueries {
public:
    std::map<std::wstring, VolumeAnswer> answers;
    // The answer of the hard-link probe, and every folder it was asked about.
    bool makesHardLinks = false;
    std::vector<std::wstring> linkProbes;
    // How often each root (upper case) was asked for its volume information.
    std::map<std::wstring, int> infoQuestions;

    UINT DriveType(const wchar_t *root) override;
    bool VolumeInformation(const wchar_t *root, DWORD *flags, wchar_t *fsName,
                           DWORD fsNameChars) override;
    bool DiskGeometry(const wchar_t *root, DWORD *sectorsPerCluster,
                      DWORD *bytesPerSector) override;
    bool MakesHardLinks(const wchar_t *folder) override;

private:
    VolumeAnswer For(const wchar_t *root) const;
};

// What one drive letter answers to the drive table.
struct DriveAnswer {
    UINT driveType = DRIVE_FIXED;
    int disk = -1; // first extent's disk number; -1 for no extents
    bool noSeekPenalty = false;
    const wchar_t *universalName = nullptr; // for a remote drive
};

// Drive answers by upper-case letter; a letter without one has neither
// extents nor a mounted-device record.
class FakeDrives final : public DriveQueries {
public:
    std::map<wchar_t, DriveAnswer> answers;
    bool hostCaches = false;

    UINT DriveType(const wchar_t *root) override;
    bool UniversalName(const wchar_t *root, wchar_t *out, size_t outChars) override;
    bool FirstExtentDisk(const wchar_t *root, DWORD *diskNumber) override;
    bool DiskHasNoSeekPenalty(DWORD diskNumber) override;
    bool MountedDeviceRecord(wchar_t letter, BYTE *data, DWORD capacity, DWORD *size) override;
    bool HostCachesUnbufferedIo() override { return hostCaches; }
    bool HostSerialisesFileRequests() override { return false; }
    bool HostSerialisesDirectoryQueries() override { return false; }

private:
    const DriveAnswer *For(const wchar_t *root) const;
};

// Upper-case volume root of an existing or made-up path ("C:\", "\\SRV\S\").
std::wstring UpperRootOf(const std::wstring &path);

struct JobSpec {
    uint32_t mode = MODE_COPY;
    uint64_t flags = 0;
    std::vector<std::wstring> sources;
    std::wstring destination;
    std::vector<std::wstring> includes;
    std::vector<std::wstring> excludes;
    const char *driveMap = "";
    uint32_t netDrvMode = 0;
    int32_t minSectorSize = 0;
    // Ring and request sizes; 0 keeps the defaults.
    uint64_t bufSize = 0;
    uint64_t maxOvlSize = 0;
    uint32_t maxOvlNum = 0;
};

// Registers a job with every volume answering as local NTFS (or as `volumes`
// says) and every drive unidentified (or as `drives` says).
class Registration {
public:
    Registration() : probe(engine), paths(engine)
    {
        engine.SetVolumeQueries(&volumes);
        engine.Drives().SetQueries(&drives);
    }

    // Sync and move go through the path preparation alone: the engine
    // refuses to run them while their threads do not exist, but their path
    // rules hold already.
    bool Setup(const JobSpec &spec);

    FakeVolumes volumes;
    FakeDrives drives;
    NoticeWindow window;
    TCopyEngine engine;
    EngineProbe probe;
    PathsProbe paths;
    CopyInfo job{};
};
