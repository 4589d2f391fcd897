// The drive table's questions answered by the running system: volume disk
// extents, the storage seek-penalty property, mounted-device records and
// universal names of mapped drives.
#include "drives/DriveQueries.h"

#include "foundation/SystemInfo.h"

#include <winioctl.h>
#include <winnetwk.h>

#include <cstdio>
#include <cwchar>

namespace {

// Extent lists are read into 32 KB; a list that does not fit counts as none.
constexpr DWORD extentBufferBytes = 32768;
constexpr DWORD universalBufferBytes = 2048;

// Owns a block of the process heap. The extent list is read on the engine's
// reader thread, whose stack need not have 32 KB to spare.
class HeapBlock {
public:
    explicit HeapBlock(size_t bytes) : block(HeapAlloc(GetProcessHeap(), 0, bytes)) {}
    ~HeapBlock()
    {
        if (block)
            HeapFree(GetProcessHeap(), 0, block);
    }
    HeapBlock(const HeapBlock &) = delete;
    HeapBlock &operator=(const HeapBlock &) = delete;

    void *Get() const { return block; }

private:
    void *block;
};

// Owns a handle from CreateFileW.
class DeviceHandle {
public:
    explicit DeviceHandle(const wchar_t *name)
        : handle(CreateFileW(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr))
    {
    }
    ~DeviceHandle()
    {
        if (IsOpen())
            CloseHandle(handle);
    }
    DeviceHandle(const DeviceHandle &) = delete;
    DeviceHandle &operator=(const DeviceHandle &) = delete;

    bool IsOpen() const { return handle != INVALID_HANDLE_VALUE; }
    bool Control(DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize,
                 DWORD *returned) const
    {
        return DeviceIoControl(handle, code, const_cast<void *>(in), inSize, out, outSize, returned,
                               nullptr);
    }

private:
    HANDLE handle;
};

class Win32DriveQueries final : public DriveQueries {
public:
    UINT DriveType(const wchar_t *root) override { return GetDriveTypeW(root); }

    bool UniversalName(const wchar_t *root, wchar_t *out, size_t outChars) override
    {
        alignas(REMOTE_NAME_INFOW) BYTE buffer[universalBufferBytes];
        DWORD size = sizeof(buffer);
        // The network library loads only where a drive of the table is remote.
        static OptionalFunction<decltype(&WNetGetUniversalNameW)> universalName(
            L"mpr.dll", "WNetGetUniversalNameW");
        auto query = universalName.Get();
        if (!query || query(root, REMOTE_NAME_INFO_LEVEL, buffer, &size) != NO_ERROR)
            return false;
        const wchar_t *name = reinterpret_cast<REMOTE_NAME_INFOW *>(buffer)->lpUniversalName;
        if (!name)
            return false;
        size_t length = wcslen(name);
        if (length + 1 > outChars)
            return false;
        wmemcpy(out, name, length + 1);
        return true;
    }

    bool FirstExtentDisk(const wchar_t *root, DWORD *diskNumber) override
    {
        wchar_t volume[MAX_PATH];
        if (!GetVolumeNameForVolumeMountPointW(root, volume, MAX_PATH))
            return false;
        // The volume is opened as a device, which its trailing backslash would prevent.
        size_t length = wcslen(volume);
        if (length && volume[length - 1] == L'\\')
            volume[length - 1] = 0;
        DeviceHandle device(volume);
        if (!device.IsOpen())
            return false;
        HeapBlock buffer(extentBufferBytes);
        DWORD returned = 0;
        if (!buffer.Get() || !device.Control(IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0,
                                             buffer.Get(), extentBufferBytes, &returned))
            return false;
        const auto *extents = static_cast<const VOLUME_DISK_EXTENTS *>(buffer.Get());
        // Wine answers this query with an empty list; the caller then falls
        // back to the mounted-device records.
        if (returned < sizeof(VOLUME_DISK_EXTENTS) || extents->NumberOfDiskExtents == 0)
            return false;
        *diskNumber = extents->Extents[0].DiskNumber;
        return true;
    }

    bool DiskHasNoSeekPenalty(DWORD diskNumber) override
    {
        wchar_t name[64];
        swprintf(name, 64, L"\\\\.\\PhysicalDrive%lu", (unsigned long)diskNumber);
        DeviceHandle device(name);
        if (!device.IsOpen())
            return false;
        STORAGE_PROPERTY_QUERY query = {};
        query.PropertyId = StorageDeviceSeekPenaltyProperty;
        query.QueryType = PropertyStandardQuery;
        DEVICE_SEEK_PENALTY_DESCRIPTOR answer = {};
        DWORD returned = 0;
        // Wine and some USB bridges refuse this query (error 50); such a disk
        // simply is not known to be solid state.
        if (!device.Control(IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), &answer,
                            sizeof(answer), &returned))
            return false;
        return returned >= sizeof(answer) && !answer.IncursSeekPenalty;
    }

    bool MountedDeviceRecord(wchar_t letter, BYTE *data, DWORD capacity, DWORD *size) override
    {
        wchar_t value[32];
        swprintf(value, 32, L"\\DosDevices\\%lc:", letter);
        DWORD bytes = capacity;
        if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\MountedDevices", value, RRF_RT_ANY, nullptr,
                         data, &bytes) != ERROR_SUCCESS)
            return false;
        *size = bytes;
        return true;
    }

    bool HostCachesUnbufferedIo() override { return RunsUnderWine(); }
    bool HostSerialisesFileRequests() override { return RunsUnderWine(); }
    bool HostSerialisesDirectoryQueries() override { return RunsUnderWine(); }
};

} // namespace

DriveQueries &SystemDriveQueries()
{
    static Win32DriveQueries system;
    return system;
}
