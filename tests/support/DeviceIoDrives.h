// The running system's drive answers, except that the host hands unbuffered
// I/O to the device, as Windows does: the engine then takes overlapped
// handles and the whole ring, where under Wine it would take synchronous
// handles and a ring of the I/O windows alone; and the small files are
// written by threads of this process, not by a helper process. A test that
// sets `hostCaches` gets the host's cached path instead, the small files
// still written in this process unless the test asks for helpers.
#pragma once
#include "drives/DriveQueries.h"

class DeviceIoDrives final : public DriveQueries {
public:
    UINT DriveType(const wchar_t *root) override { return system.DriveType(root); }
    bool UniversalName(const wchar_t *root, wchar_t *out, size_t outChars) override
    {
        return system.UniversalName(root, out, outChars);
    }
    bool FirstExtentDisk(const wchar_t *root, DWORD *diskNumber) override
    {
        return system.FirstExtentDisk(root, diskNumber);
    }
    bool DiskHasNoSeekPenalty(DWORD diskNumber) override
    {
        return system.DiskHasNoSeekPenalty(diskNumber);
    }
    bool MountedDeviceRecord(wchar_t letter, BYTE *data, DWORD capacity, DWORD *size) override
    {
        return system.MountedDeviceRecord(letter, data, capacity, size);
    }
    bool hostCaches = false;

    bool HostCachesUnbufferedIo() override { return hostCaches; }
    bool HostSerialisesFileRequests() override { return false; }
    bool HostSerialisesDirectoryQueries() override { return false; }

private:
    DriveQueries &system = SystemDriveQueries();
};
