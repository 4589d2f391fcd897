// Fixture helpers of the installer tests.
#include "Fixtures.h"

#include "installer/Payload.h"
#include "installer/TargetFiles.h"

// Makes file contents and times that a test can work out again, writes them to disk and reads them
// back. The bytes come from a xorshift generator, so the same length and seed give the same string
// and the expected content need not be kept. Times travel as 64-bit counts of 100-ns units and
// become FILETIME only at the system calls.
std::string NoiseBytes(size_t len, uint32_t seed)
{
    std::string bytes(len, '\0');
    // The + 1 turns seed 0 into state 1; a state of 0 would stay 0 through every shift and yield
    // only zero bytes.
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < len; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = (char)(state >> 24);
    }
    return bytes;
}

int64_t FileTimeOf(int64_t unixSeconds, int64_t extraUnits)
{
    return unixSeconds * FILETIME_PER_SECOND + UNIX_EPOCH_FILETIME + extraUnits;
}

bool WriteFileWithTime(const std::wstring &path, const std::string &data, int64_t fileTime)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    FILETIME time = ToFileTime(fileTime);
    // The times are set after the data, since a later write would move the last-write time again.
    // A short write counts as failure.
    bool ok = WriteFile(file, data.data(), (DWORD)data.size(), &written, nullptr) &&
              written == data.size() && SetFileTime(file, &time, &time, &time);
    CloseHandle(file);
    return ok;
}

std::string ReadWhole(const std::wstring &path, bool *missing)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (missing)
        *missing = file == INVALID_HANDLE_VALUE;
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string data;
    char chunk[65536];
    DWORD got = 0;
    // A successful read of 0 bytes marks the end of the file.
    while (ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got > 0)
        data.append(chunk, got);
    CloseHandle(file);
    return data;
}

bool ReadTimes(const std::wstring &path, int64_t &created, int64_t &accessed, int64_t &written)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return false;
    created = FromFileTime(data.ftCreationTime);
    accessed = FromFileTime(data.ftLastAccessTime);
    written = FromFileTime(data.ftLastWriteTime);
    return true;
}

bool Exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}
