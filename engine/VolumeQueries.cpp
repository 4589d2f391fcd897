// The running system's answers to the engine's volume questions.
#include "engine/VolumeQueries.h"

#include <cwchar>
#include <string>

namespace {

// The volume name is asked for only because the call wants a buffer for it.
constexpr DWORD VOLUME_NAME_CHARS = MAX_PATH + 1;

// Holds no fields: each method works on its arguments and its own stack, so one object can serve
// several callers.
class SystemQueries final : public VolumeQueries {
public:
    UINT DriveType(const wchar_t *root) override { return GetDriveTypeW(root); }

    // The flags start at zero, so a failed call does not leave the caller's old bits looking like
    // capabilities.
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

    bool MakesHardLinks(const wchar_t *folder) override
    {
        // The longest suffix is 14 + 10 + 1 + 20 = 45 characters, so 64 leaves room for the
        // terminator.
        wchar_t suffix[64];
        swprintf(suffix, 64, L".tx-linkprobe-%lu-%llu", GetCurrentProcessId(),
                 (unsigned long long)GetTickCount64());
        std::wstring first = std::wstring(folder) + suffix;
        std::wstring second = first + L"-2";
        // CREATE_NEW refuses an existing name, so the file deleted below is one made here. A
        // folder that refuses new files also answers false.
        HANDLE file = CreateFileW(first.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        // The handle shares nothing; while it stayed open, deleting the first name would fail.
        CloseHandle(file);
        bool linked = CreateHardLinkW(second.c_str(), first.c_str(), nullptr) != FALSE;
        if (linked)
            DeleteFileW(second.c_str());
        DeleteFileW(first.c_str());
        return linked;
    }
};

} // namespace

VolumeQueries &SystemVolumeQueries()
{
    // Built on the first call and kept until the process exits, so callers may hold the reference.
    static SystemQueries queries;
    return queries;
}
