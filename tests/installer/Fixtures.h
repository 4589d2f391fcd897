// Fixture helpers of the installer tests: generated file contents, files with
// chosen times, and the times and contents read back.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

// Deterministic bytes that zlib cannot shrink much, so large records stay large.
std::string NoiseBytes(size_t len, uint32_t seed);
// Seconds since 1970 (and extra 100-ns units) as a file time value.
int64_t FileTimeOf(int64_t unixSeconds, int64_t extraUnits = 0);
// Writes `data` to `path` and sets all three times to `fileTime`.
bool WriteFileWithTime(const std::wstring &path, const std::string &data, int64_t fileTime);
// The whole file, or `missing` set when it cannot be opened.
std::string ReadWhole(const std::wstring &path, bool *missing = nullptr);
// Creation, last-access and last-write time; false when the file cannot be read.
bool ReadTimes(const std::wstring &path, int64_t &created, int64_t &accessed, int64_t &written);
bool Exists(const std::wstring &path);
