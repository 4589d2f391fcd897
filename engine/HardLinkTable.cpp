// The hard-link table: registration of multi-name files by the reader and the
// lookup of the first copy's path by the writer.
#include "engine/HardLinkTable.h"

#include <cstring>
#include <cwchar>
#include <new>

#include "foundation/Handle.h"

namespace {

uint32_t IdentityHash(const FileIdentity &identity)
{
    return HashBytes32(&identity, sizeof(identity));
}

// A private, terminated copy of `length` characters of `text`; null when the
// heap is exhausted.
wchar_t *CopyText(const wchar_t *text, size_t length)
{
    wchar_t *copy = new (std::nothrow) wchar_t[length + 1];
    if (!copy)
        return nullptr;
    wmemcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

} // namespace

bool ReadFileIdentity(HANDLE file, FileIdentity *identity, DWORD *linkCount)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info))
        return false;
    identity->volumeSerial = info.dwVolumeSerialNumber;
    identity->indexHigh = info.nFileIndexHigh;
    identity->indexLow = info.nFileIndexLow;
    *linkCount = info.nNumberOfLinks;
    return true;
}

bool HardLinkTable::IsSameKey(THashObj *obj, const void *key)
{
    return memcmp(&static_cast<HardLinkEntry *>(obj)->identity, key, sizeof(FileIdentity)) == 0;
}

HardLinkEntry *HardLinkTable::FindEntry(const FileIdentity &identity)
{
    return static_cast<HardLinkEntry *>(Find(&identity, IdentityHash(identity)));
}

LinkCheck HardLinkTable::CheckLink(const wchar_t *path, int pathLength, int baseLength,
                                   HANDLE handle, DWORD openFlags, BYTE *identityOut)
{
    OwnedHandle opened;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        // No access rights are needed to read the identity, so even a file
        // that refuses reading can be recognised.
        opened.Reset(CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, openFlags, nullptr));
        if (!opened.Valid())
            return LINK_NOT_OPENED;
        handle = opened.Get();
    }
    FileIdentity identity;
    DWORD linkCount = 0;
    if (!ReadFileIdentity(handle, &identity, &linkCount) || linkCount <= 1)
        return LINK_SINGLE;
    if (identityOut)
        memcpy(identityOut, &identity, sizeof(identity));

    size_t length = pathLength > 0 ? size_t(pathLength) : wcslen(path);
    size_t start = size_t(baseLength) < length ? size_t(baseLength) : length;
    AcquireSRWLockExclusive(&lock);
    LinkCheck result = LINK_FURTHER;
    if (!FindEntry(identity)) {
        // Without memory for an entry the file is copied as a single name:
        // its other names become copies too, which loses no data.
        result = LINK_SINGLE;
        wchar_t *relative = CopyText(path + start, length - start);
        HardLinkEntry *entry =
            relative ? new (std::nothrow) HardLinkEntry(identity, relative, linkCount) : nullptr;
        if (entry && Insert(entry, IdentityHash(identity)))
            result = LINK_FIRST;
        else if (entry)
            delete entry;
        else
            delete[] relative;
    }
    ReleaseSRWLockExclusive(&lock);
    return result;
}

bool HardLinkTable::GetLinkPath(const BYTE *identityBytes, wchar_t *linkBuffer, int bufferSize,
                                int dstBaseLen)
{
    FileIdentity identity;
    memcpy(&identity, identityBytes, sizeof(identity));
    AcquireSRWLockExclusive(&lock);
    HardLinkEntry *entry = FindEntry(identity);
    if (!entry) {
        ReleaseSRWLockExclusive(&lock);
        SetLastError(ERROR_NOT_FOUND);
        return false;
    }
    size_t length = wcslen(entry->relativePath);
    bool fits = dstBaseLen >= 0 && size_t(dstBaseLen) + length < size_t(bufferSize);
    if (fits)
        wmemcpy(linkBuffer + dstBaseLen, entry->relativePath, length + 1);
    // The name has had its turn even when its path did not fit, so it counts
    // as handled; the last expected name takes the entry away.
    if (entry->namesExpected <= 2) {
        Remove(entry);
        delete entry;
    } else {
        entry->namesExpected--;
    }
    ReleaseSRWLockExclusive(&lock);
    if (!fits)
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return fits;
}
