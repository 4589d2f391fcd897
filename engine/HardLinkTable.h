// The hard-link table: files met under several names at the source, keyed by
// their file identity, so that later names become hard links to the first
// name's copy at the destination. The reader registers names, the writer asks
// for the copy's path; the table has its own lock because both do so at once.
#pragma once
#include <windows.h>

#include <cstdint>

#include "foundation/HashTable.h"

// The writer's link buffer: the longest path plus room for a name.
constexpr int LINK_PATH_SIZE = 32768 + 260;

// What GetFileInformationByHandle says makes two names one file.
struct FileIdentity {
    DWORD volumeSerial;
    DWORD indexHigh;
    DWORD indexLow;
};
static_assert(sizeof(FileIdentity) == 12, "the identity travels as 12 bytes of a stat record");

// The identity and link count of an open file; false when the system cannot say.
bool ReadFileIdentity(HANDLE file, FileIdentity *identity, DWORD *linkCount);

// Results of HardLinkTable::CheckLink.
enum LinkCheck : int {
    LINK_NOT_OPENED = 0, // the file could not be opened
    LINK_SINGLE = 1,     // one name only (or the system cannot tell): copy it
    LINK_FURTHER = 2,    // another name of a file already in the table: make a link
    LINK_FIRST = 3,      // first name of a multi-name file, now in the table: copy it
};

// One multi-name file: its identity, the first name's path relative to the
// source base (a private copy) and how many names are still expected.
class HardLinkEntry : public THashObj {
public:
    HardLinkEntry(const FileIdentity &id, wchar_t *path, DWORD expected)
        : identity(id), relativePath(path), namesExpected(expected)
    {
    }
    ~HardLinkEntry() override { delete[] relativePath; }

    FileIdentity identity;
    wchar_t *relativePath;
    DWORD namesExpected;
};

class HardLinkTable : public THashTbl {
public:
    HardLinkTable() = default;

    bool IsSameKey(THashObj *obj, const void *key) override;

    // Looks the file at `path` up, registering its first name. Without a handle
    // the path is opened without access rights (`openFlags` adds backup
    // semantics where the engine holds the backup right) and closed again.
    // `pathLength` counts the whole path (0: up to its terminator); the stored
    // copy is the part from `baseLength` on. The identity goes to
    // `identityOut` (12 bytes, any alignment) when given.
    LinkCheck CheckLink(const wchar_t *path, int pathLength, int baseLength, HANDLE handle,
                        DWORD openFlags, BYTE *identityOut);

    // Puts the first name's destination path into `linkBuffer` (`bufferSize`
    // characters, already holding the destination base up to `dstBaseLen`) and
    // counts one expected name as handled; the entry leaves the table with its
    // last expected name. False with ERROR_NOT_FOUND when the identity is not
    // in the table, with ERROR_FILENAME_EXCED_RANGE when the path does not fit.
    bool GetLinkPath(const BYTE *identity, wchar_t *linkBuffer, int bufferSize, int dstBaseLen);

    // Reset() (inherited) empties the table; the engine calls it only while no
    // request is in flight, at the end of the estimate pass.

private:
    HardLinkEntry *FindEntry(const FileIdentity &identity);

    SRWLOCK lock = SRWLOCK_INIT;
};
