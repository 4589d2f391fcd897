// The system calls behind the engine's extended data that a test must be able
// to stand in for: what a directory listing says about an entry's reparse
// point, reading, setting and deleting reparse data on an open handle, and the
// start of a backup read. Wine creates no symbolic links, refuses to set
// reparse points and has no backup interface, so tests replace these with
// prepared data; otherwise the system's own calls are used.
#pragma once
#include <windows.h>

#include <cstdint>

class BackupReader;

class ExtDataCalls {
public:
    // Every entry a listing returns passes here, with the listed pattern
    // ("dir\*" or a single name); an entry may be marked as a reparse point
    // (FILE_ATTRIBUTE_REPARSE_POINT with its tag in dwReserved0).
    virtual void Listed(const wchar_t *pattern, WIN32_FIND_DATAW *data) = 0;
    // GetReparse, SetReparse and DeleteReparse of engine/ReparseData.h.
    virtual uint32_t GetReparse(HANDLE file, BYTE *buffer, uint32_t size) = 0;
    virtual bool SetReparse(HANDLE file, const BYTE *buffer, uint32_t size) = 0;
    virtual bool DeleteReparse(HANDLE file, const BYTE *existing, uint32_t size) = 0;
    // Before the backup streams of `file` are read: may have `reader` serve
    // prepared streams instead (BackupReader::ServeFromMemory).
    virtual void StartBackupRead(HANDLE file, BackupReader &reader) = 0;
    // GetFinalPathNameByHandleW in its normalized DOS form: the path of what
    // `file` was really opened on; 0 with the system error on failure, the
    // needed size in characters when `chars` is too small.
    virtual DWORD FinalPath(HANDLE file, wchar_t *buffer, DWORD chars)
    {
        return GetFinalPathNameByHandleW(file, buffer, chars,
                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }

protected:
    ~ExtDataCalls() = default;
};

// The running system's calls.
ExtDataCalls &SystemExtDataCalls();
