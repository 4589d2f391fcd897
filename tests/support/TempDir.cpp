// Temporary test folders under the prefix's temporary directory.
#include "support/TempDir.h"

#include <atomic>

namespace {
// Tells apart folders that one process makes within the same tick; being atomic, it also does so
// for folders made on several threads.
std::atomic<unsigned> folderSerial;
}

TempDir::TempDir()
{
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    wchar_t name[MAX_PATH + 64];
    // GetTempPathW returns the path with its trailing backslash, so the folder name follows it
    // directly.
    swprintf(name, MAX_PATH + 64, L"%lstxtest_%lu_%u_%u", base, GetCurrentProcessId(),
             GetTickCount(), folderSerial.fetch_add(1));
    path = name;
    CreateDirectoryW(path.c_str(), nullptr);
}

TempDir::~TempDir()
{
    RemoveTree(path);
}

// Creates one level after another: "a\b" makes path\a, then path\a\b. A level that already exists
// is accepted, so calls may overlap.
bool TempDir::MakeDir(const std::wstring &name) const
{
    std::wstring full = path;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find(L'\\', start);
        if (end == std::wstring::npos)
            end = name.size();
        full += L"\\" + name.substr(start, end - start);
        if (!CreateDirectoryW(full.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
        start = end + 1;
    }
    return true;
}

bool TempDir::WriteFile(const std::wstring &name, const std::string &data) const
{
    size_t slash = name.rfind(L'\\');
    if (slash != std::wstring::npos && !MakeDir(name.substr(0, slash)))
        return false;
    HANDLE h = CreateFileW((*this / name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD done = 0;
    // The :: is needed because the member of the same name hides the Windows function.
    BOOL ok = ::WriteFile(h, data.data(), (DWORD)data.size(), &done, nullptr);
    CloseHandle(h);
    return ok && done == data.size();
}

std::string TempDir::ReadFile(const std::wstring &name) const
{
    return ReadWholeFile(*this / name);
}

// Returns an empty string for a file that cannot be opened as well as for an empty one; callers
// cannot tell the two apart.
std::string ReadWholeFile(const std::wstring &path)
{
    // A log may still be open for writing while a test reads it.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return {};
    std::string data;
    char chunk[65536];
    DWORD got = 0;
    while (::ReadFile(h, chunk, sizeof(chunk), &got, nullptr) && got > 0)
        data.append(chunk, got);
    CloseHandle(h);
    return data;
}

// Succeeds when nothing is left at the path, so a path that was already missing counts as removed.
bool RemoveTree(const std::wstring &path)
{
    DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES)
        return true;
    // Windows refuses to delete a read-only file, so the attribute has to go first.
    if (attrs & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
    // A link or junction is removed itself and never entered; descending into it would delete the
    // contents of its target.
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY) || (attrs & FILE_ATTRIBUTE_REPARSE_POINT))
        return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str())
                                                  : DeleteFileW(path.c_str());
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &fd);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            // The result of each child is not checked here: a child that stays makes the final
            // RemoveDirectoryW fail, since the folder is not empty.
            if (wcscmp(fd.cFileName, L".") && wcscmp(fd.cFileName, L".."))
                RemoveTree(path + L"\\" + fd.cFileName);
        } while (FindNextFileW(find, &fd));
        // Closed before the folder is removed, since an open search handle can keep it in place.
        FindClose(find);
    }
    return RemoveDirectoryW(path.c_str());
}

// Damages a file in one of two ways: an offset of zero or more changes the byte there, a negative
// one appends a zero byte.
void PatchByte(const wchar_t *path, int64_t offset)
{
    HANDLE file =
        CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    BYTE byte = 0;
    DWORD done = 0;
    LARGE_INTEGER at;
    at.QuadPart = offset;
    if (offset >= 0) {
        SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
        ReadFile(file, &byte, 1, &done, nullptr);
        // XOR with a nonzero value always changes the byte, 0x00 to 0x5a for example, and a second
        // call restores it.
        byte ^= 0x5a;
        // The read moved the file pointer on by one, so it is set back to overwrite the same byte.
        SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
    } else {
        SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_END);
    }
    ::WriteFile(file, &byte, 1, &done, nullptr);
    CloseHandle(file);
}
