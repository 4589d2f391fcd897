// Helpers of the extended-data tests: prepared backup streams, and the access
// list of a real file or directory set and read through its handle.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

typedef std::vector<BYTE> Bytes;

// One stream of a prepared backup: id, name and data; `claimedSize` makes the
// header announce another size than the data has.
struct Part {
    DWORD id;
    std::wstring name;
    std::string data;
    uint64_t claimedSize = UINT64_MAX;
};

Bytes BuildBackup(const std::vector<Part> &parts);

// Replaces the access list of the open file with one entry that grants
// everyone `access`; false with the system error when it cannot.
bool SetEveryoneAccess(HANDLE handle, DWORD access);
// The file's security descriptor holding its access list only; empty when
// it cannot be read.
Bytes DaclOf(HANDLE handle);
