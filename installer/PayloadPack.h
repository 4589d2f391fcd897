// The packer's side of the payload: file records compressed into a packet
// dictionary with the version first and the digest over everything else last,
// written behind a program image after the marker line.
#pragma once
#include <windows.h>

#include "foundation/PacketDict.h"

#include <cstddef>
#include <cstdint>

class PayloadPacker {
public:
    explicit PayloadPacker(const char *version);

    // Adds the file at `path` under `key` with its size and last-write time.
    // False, with the system's reason in GetLastError() (ERROR_FILE_TOO_LARGE
    // past PAYLOAD_MAX_FILE_SIZE), when it cannot be packed.
    bool AddFile(const char *key, const wchar_t *path);
    // Adds a record made from bytes in memory.
    bool AddBytes(const char *key, const void *bytes, size_t len, int64_t mtime);
    // The marker followed by the packet with the "sha256" entry last.
    bool Build(DynBuf &out);
    // Writes `image` and the payload behind it to `output` (which may be `image`).
    bool WriteInstaller(const wchar_t *image, const wchar_t *output);

    // The entries packed so far, for callers that add entries of their own.
    PacketDict &Dict() { return dict; }

private:
    PacketDict dict;
};
