// A temporary folder that a test creates and removes, with helpers to make
// fixture files of known contents.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::wstring &Path() const { return path; }
    std::wstring operator/(const std::wstring &name) const { return path + L"\\" + name; }

    // Creates the file (and its parent folders) holding `data`.
    bool WriteFile(const std::wstring &name, const std::string &data) const;
    // Reads the whole file; empty when it cannot be read.
    std::string ReadFile(const std::wstring &name) const;
    bool MakeDir(const std::wstring &name) const;

private:
    std::wstring path;
};

// The whole file at `path`; empty when it cannot be read.
std::string ReadWholeFile(const std::wstring &path);

// Spoils a copy as a bad medium or a meddler would: flips the byte at
// `offset`, or appends one byte when `offset` is negative. The file may still
// be open for writing elsewhere.
void PatchByte(const wchar_t *path, int64_t offset);

// Deletes a file or folder tree; true when nothing is left.
bool RemoveTree(const std::wstring &path);
