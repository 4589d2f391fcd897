// The running system's answers to the engine's volume questions.
#include "engine/VolumeQueries.h"

namespace {

// The volume name is asked for only because the call wants a buffer for it.
constexpr DWORD VOLUME_NAME_CHARS = MAX_PATH + 1;

class SystemQueries final : public VolumeQueries {
public:
    UINT DriveType(const wchar_t *root) override { return GetDriveTypeW(root); }

    bool VolumeInformation(const wchar_t *root, DWORD *flags, wchar_t *fsName,
                           DWORD fsNameChars) override
    {
        wchar_t volumeName[VOLUME_NAME_CHARS];
        DWORD serial = 0, maxComponent = 0;
        *flags = 0;
        return GetVolumeInformationW(root, volumeName, VOLUME_NAME_CHARS, &serial, &maxComponent,
                                     flags, fsName, fsNameChars) != FALSE;
    }

    bool DiskGeometry(const wchar_t *root, DWORD *sectorsPerCluster, DWORD *bytesPerSector) override
    {
        DWORD freeClusters = 0, clusters = 0;
        return GetDiskFreeSpaceW(root, sectorsPerCluster, bytesPerSector, &freeClusters,
                                 &clusters) != FALSE;
    }
};

} // namespace

VolumeQueries &SystemVolumeQueries()
{
    static SystemQueries queries;
    return queries;
}
