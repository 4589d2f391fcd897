// The system questions the drive table asks about a volume root: drive type,
// universal name, disk extents, seek penalty and mounted-device records.
// Tests replace them with prepared answers.
#pragma once
#include <windows.h>

#include <cstddef>

class DriveQueries {
public:
    // GetDriveTypeW of the root ("C:\").
    virtual UINT DriveType(const wchar_t *root) = 0;
    // The universal name of a mapped drive's root; false when it cannot be
    // resolved or does not fit into `outChars` characters.
    virtual bool UniversalName(const wchar_t *root, wchar_t *out, size_t outChars) = 0;
    // The disk number of the first extent of the volume mounted at `root`;
    // false without a volume name or without any extent.
    virtual bool FirstExtentDisk(const wchar_t *root, DWORD *diskNumber) = 0;
    // True only when the seek-penalty query of the disk succeeds and says
    // the disk has none.
    virtual bool DiskHasNoSeekPenalty(DWORD diskNumber) = 0;
    // The raw mounted-device record of a drive letter, at most `capacity`
    // bytes; false when the key or the value cannot be read.
    virtual bool MountedDeviceRecord(wchar_t letter, BYTE *data, DWORD capacity, DWORD *size) = 0;
    // True where the system hands unbuffered I/O to a page cache that orders
    // the device's reads and writes by itself (Wine on a Linux host).
    virtual bool HostCachesUnbufferedIo() = 0;
    // True where the host serves one process's handle opens and closes one at
    // a time (Wine's server), so that more processes, not more threads, open
    // and close more files at once.
    virtual bool HostSerialisesFileRequests() = 0;
    // True where one process's directory queries run one at a time (Wine
    // lists a directory under a lock of the process), so that a second
    // process, not a second thread, lists more directories at once.
    virtual bool HostSerialisesDirectoryQueries() = 0;

protected:
    ~DriveQueries() = default;
};

// The answers of the running system.
DriveQueries &SystemDriveQueries();
