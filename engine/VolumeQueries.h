// The system questions the engine asks about a volume root when it probes it:
// drive type, file-system name and capability flags, sector and cluster size,
// and whether hard links can be made where the flags do not say.
// Tests replace them with prepared answers, since the volumes Wine offers
// report NTFS without the stream, reparse-point and hard-link flags.
#pragma once
#include <windows.h>

class VolumeQueries {
public:
    // GetDriveTypeW of the root.
    virtual UINT DriveType(const wchar_t *root) = 0;
    // GetVolumeInformationW: the file-system flags and name; false with the
    // system error left in GetLastError().
    virtual bool VolumeInformation(const wchar_t *root, DWORD *flags, wchar_t *fsName,
                                   DWORD fsNameChars) = 0;
    // GetDiskFreeSpaceW: sectors per cluster and bytes per sector.
    virtual bool DiskGeometry(const wchar_t *root, DWORD *sectorsPerCluster,
                              DWORD *bytesPerSector) = 0;
    // Whether a second name can be given to a file in `folder` (a path ending
    // in a separator): a scratch file and a hard link to it are made and both
    // removed again. Asked where the volume does not report the capability.
    virtual bool MakesHardLinks(const wchar_t *folder) = 0;

protected:
    ~VolumeQueries() = default;
};

// The answers of the running system.
VolumeQueries &SystemVolumeQueries();
