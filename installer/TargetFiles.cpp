// Writing installed files in place: folders on the way, files that are in use
// renamed aside until the next restart, and the copy from setup's own folder
// that stands in for the payload when there is none.
#include "installer/TargetFiles.h"

#include "installer/Payload.h"

#include "foundation/Debug.h"
#include "foundation/Handle.h"
#include "foundation/Paths.h"

#include <cwchar>

std::wstring LongName(const wchar_t *path)
{
    std::wstring full(LONG_PATH_SIZE, L'\0');
    DWORD len = GetFullPathNameW(path, LONG_PATH_SIZE, full.data(), nullptr);
    if (len == 0 || len >= LONG_PATH_SIZE)
        full = path;
    std::wstring prefixed(LONG_PATH_SIZE + UNC_PREFIX_LEN, L'\0');
    AddLongPathPrefix(full.c_str(), prefixed.data());
    prefixed.resize(wcslen(prefixed.c_str()));
    return prefixed;
}

std::wstring InFolder(const std::wstring &folder, const wchar_t *name)
{
    std::wstring path = folder;
    if (!path.empty() && path.back() != L'\\')
        path += L'\\';
    return path + name;
}

bool PathExists(const std::wstring &path)
{
    return GetFileAttributesW(LongName(path.c_str()).c_str()) != INVALID_FILE_ATTRIBUTES;
}

namespace {

// Rotated names stop at ".10": older leftovers are replaced, not kept.
constexpr int MAX_ROTATED = 10;

std::wstring RotatedName(const wchar_t *path, int n)
{
    if (n == 0)
        return path;
    wchar_t suffix[16];
    swprintf(suffix, 16, L".%d", n);
    return std::wstring(path) + suffix;
}

bool Exists(const std::wstring &longName)
{
    return GetFileAttributesW(longName.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The first component that may be created: past "\\?\C:\" or "\\?\UNC\server\share\".
size_t FirstCreatableComponent(const std::wstring &name)
{
    if (name.compare(0, UNC_PREFIX_LEN + 1, std::wstring(UNC_PATH_PREFIX) + L"\\") == 0) {
        size_t server = name.find(L'\\', UNC_PREFIX_LEN + 1);
        size_t share = server == std::wstring::npos ? server : name.find(L'\\', server + 1);
        return share == std::wstring::npos ? name.size() : share + 1;
    }
    size_t root = name.find(L'\\', LOCAL_PREFIX_LEN);
    return root == std::wstring::npos ? name.size() : root + 1;
}

HANDLE OpenForWriting(const std::wstring &longName)
{
    return CreateFileW(longName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool CreateParentFolders(const std::wstring &longName)
{
    size_t last = longName.rfind(L'\\');
    return last != std::wstring::npos && CreateFolderPath(longName.substr(0, last).c_str());
}

bool ReadSizeAndTime(const wchar_t *path, uint64_t &size, int64_t &lastWrite)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(LongName(path).c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    size = ((uint64_t)data.nFileSizeHigh << 32) | data.nFileSizeLow;
    lastWrite = FromFileTime(data.ftLastWriteTime);
    return true;
}

bool WriteAll(HANDLE file, const void *bytes, size_t len)
{
    // One write call carries a 32-bit length; packaged files stay far below it.
    if (len > MAXDWORD)
        return false;
    DWORD written = 0;
    return WriteFile(file, bytes, (DWORD)len, &written, nullptr) && written == len;
}

} // namespace

FILETIME ToFileTime(int64_t value)
{
    FILETIME time;
    time.dwLowDateTime = (DWORD)value;
    time.dwHighDateTime = (DWORD)(value >> 32);
    return time;
}

int64_t FromFileTime(const FILETIME &time)
{
    return (int64_t)(((uint64_t)time.dwHighDateTime << 32) | time.dwLowDateTime);
}

bool CreateFolderPath(const wchar_t *folder)
{
    std::wstring name = LongName(folder);
    while (!name.empty() && name.back() == L'\\')
        name.pop_back();
    // Every component has at least one unit, so the first folder to create
    // ends one unit past its start at the earliest; a root creates nothing.
    for (size_t end = FirstCreatableComponent(name) + 1; end <= name.size(); ++end) {
        if (end < name.size() && name[end] != L'\\')
            continue;
        std::wstring part = name.substr(0, end);
        if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    // With its backslash, a drive or share root reads as the folder it is.
    DWORD attributes = GetFileAttributesW((name + L"\\").c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool RotateBusyFile(const wchar_t *path)
{
    bool allMoved = true;
    for (int n = MAX_ROTATED - 1; n >= 0; --n) {
        std::wstring from = LongName(RotatedName(path, n).c_str());
        if (!Exists(from))
            continue;
        std::wstring to = LongName(RotatedName(path, n + 1).c_str());
        if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            allMoved = false;
            continue;
        }
        // Scheduling needs write access to the session manager's key, which
        // only administrators have; without it the leftover simply stays
        // until the next install deletes it.
        MoveFileExW(to.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    }
    return allMoved;
}

bool DeleteRotated(const wchar_t *path)
{
    bool allGone = true;
    for (int n = MAX_ROTATED; n >= 1; --n) {
        std::wstring name = LongName(RotatedName(path, n).c_str());
        if (Exists(name) && !DeleteFileW(name.c_str()))
            allGone = false;
    }
    return allGone;
}

HANDLE CreateTargetFile(const wchar_t *target, bool &needsReboot)
{
    std::wstring name = LongName(target);
    HANDLE file = OpenForWriting(name);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND &&
        CreateParentFolders(name))
        file = OpenForWriting(name);
    if (file == INVALID_HANDLE_VALUE) {
        // A running program cannot be opened for writing, but it can be
        // renamed: its image stays in use under the new name.
        RotateBusyFile(target);
        needsReboot = true;
        file = OpenForWriting(name);
    }
    if (file == INVALID_HANDLE_VALUE)
        DebugW(L"dst(%ls) open err(%x)\n", target, (unsigned)GetLastError());
    return file;
}

bool SetUnixTimes(HANDLE file, int64_t unixSeconds)
{
    FILETIME time = ToFileTime(unixSeconds * FILETIME_PER_SECOND + UNIX_EPOCH_FILETIME);
    return SetFileTime(file, &time, &time, &time);
}

bool CopyFileFrom(const wchar_t *source, const wchar_t *target, bool &needsReboot)
{
    OwnedHandle in(CreateFileW(LongName(source).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!in) {
        DebugW(L"src(%ls) open err(%x)\n", source, (unsigned)GetLastError());
        return false;
    }
    LARGE_INTEGER size;
    FILETIME created, accessed, written;
    if (!GetFileSizeEx(in.Get(), &size) || !GetFileTime(in.Get(), &created, &accessed, &written))
        return false;
    DeleteRotated(target);
    OwnedHandle out(CreateTargetFile(target, needsReboot));
    if (!out)
        return false;
    // An empty file cannot be mapped; there is nothing to write then.
    if (size.QuadPart > 0) {
        OwnedHandle mapping(CreateFileMappingW(in.Get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
        MappedView<BYTE> view;
        if (mapping)
            view.Reset(MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 0));
        if (!view || !WriteAll(out.Get(), view.Get(), (size_t)size.QuadPart))
            return false;
    }
    return SetFileTime(out.Get(), &created, &accessed, &written);
}

bool SameFile(const wchar_t *source, const wchar_t *target)
{
    uint64_t sourceSize, targetSize;
    int64_t sourceTime, targetTime;
    if (!ReadSizeAndTime(source, sourceSize, sourceTime) ||
        !ReadSizeAndTime(target, targetSize, targetTime) || sourceSize != targetSize)
        return false;
    if (sourceTime == targetTime)
        return true;
    // A time in whole seconds comes from a file system that keeps no finer
    // time (FAT keeps two-second steps), so the other side may be rounded.
    bool wholeSeconds =
        sourceTime % FILETIME_PER_SECOND == 0 || targetTime % FILETIME_PER_SECOND == 0;
    int64_t distance = sourceTime > targetTime ? sourceTime - targetTime : targetTime - sourceTime;
    return wholeSeconds && distance <= 2 * FILETIME_PER_SECOND;
}

bool FileSizeAndUnixTime(const wchar_t *path, uint64_t &size, int64_t &unixSeconds)
{
    int64_t lastWrite;
    if (!ReadSizeAndTime(path, size, lastWrite))
        return false;
    int64_t sinceEpoch = lastWrite - UNIX_EPOCH_FILETIME;
    unixSeconds = sinceEpoch / FILETIME_PER_SECOND;
    if (sinceEpoch % FILETIME_PER_SECOND < 0)
        --unixSeconds;
    return true;
}
