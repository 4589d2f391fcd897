// Wiping before deletion: the overwrite patterns laid out in the main buffer,
// overwriting a file's contents with them (one pass, or three), and renaming an
// entry to a random name so that its old name does not survive either.
#pragma once
#include <windows.h>

#include <cstdint>

// Characters of random names: 64 of them, so each takes 6 random bits.
constexpr wchar_t RANDOM_NAME_ALPHABET[] =
    L"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz@$";
// Longest name RenameRandom tries.
constexpr int RANDOM_NAME_MAX = 255;

// The header page at the start of the wipe area and the patterns after it.
struct WipeLayout {
    uint32_t passes;      // 1, or 3 with FLAG_NSA_DEL
    uint32_t alignment;   // the larger of the sector size and 4096
    uint64_t patternSize; // a multiple of alignment
    BYTE *patterns[3];    // random, random, zeros; only the first `passes` are set
};

// Passes a job's flags ask for.
uint32_t WipePasses(uint64_t jobFlags);
// Lays the header and the patterns out in `area` (8-aligned, `areaSize` bytes;
// the patterns start at the first multiple of the alignment after the header):
// each pattern holds at most `ioLimit` bytes (maxOvlNum × maxOvlSize),
// random bytes from the system provider with FLAG_WIPE_CRYPTRAND, else from the
// Mersenne Twister. Null when the area cannot hold one aligned unit per pattern.
WipeLayout *BuildWipeLayout(BYTE *area, uint64_t areaSize, uint64_t jobFlags, uint32_t sectorSize,
                            uint64_t ioLimit);

// Largest piece one write of a wipe may take: 1 MB, or 256 KB above level 10,
// while a throttled run has FLAG_AUTOSLOW_IO; else maxWriteSize.
uint64_t WipePieceLimit(uint64_t jobFlags, uint32_t waitLevel, uint64_t maxWriteSize);

// What a wipe needs from the engine. Null hooks: the file is opened with
// CreateFileW, each piece is written synchronously at its offset, and nothing
// paces the loop.
struct WipeHooks {
    void *owner = nullptr;
    // The engine's forced create (OPEN_EXISTING, share all) with the job's options.
    HANDLE (*open)(void *owner, const wchar_t *path, DWORD access, DWORD flags) = nullptr;
    // One piece at `offset`; false ends the wipe.
    bool (*writePiece)(void *owner, HANDLE file, const BYTE *data, DWORD length,
                       uint64_t offset) = nullptr;
    // The speed throttle, after the open and after every piece.
    void (*pace)(void *owner) = nullptr;
};

// The destination side of a delete run as a wipe sees it.
struct WipeSetup {
    uint64_t jobFlags = 0;  // FLAG_WRITE_OSBUF decides buffering too
    bool isNetwork = false; // network volumes are written buffered
    bool backupPriv = false;
    uint32_t sectorSize = 512;
    uint64_t nonBufMinSize = 0; // smaller files are written buffered, unless whole sectors
    uint64_t pieceLimit = 1 << 20;
    int64_t *writeBytes = nullptr; // counter of bytes written, rounding excess excluded
    WipeHooks hooks;
};

// Whether a wipe of a file of `size` bytes writes unbuffered.
bool WipeUnbuffered(int64_t size, const WipeSetup &setup);
// Overwrites the contents of the file `path` of `size` bytes with every pass
// of `layout`, flushing after each, then empties the file. A file with more
// than one hard link is left as it is: its data is also that of its other
// names, which must keep it. False when it cannot be opened or examined, or a
// piece cannot be written.
bool WriteRandomData(const wchar_t *path, int64_t size, const WipeLayout &layout,
                     const WipeSetup &setup);

// Renames `path`, whose name of `nameLen` characters starts at `pathLen`, to a
// random name of at least the same length in the same folder, written into
// `newPath`, a buffer apart from `path` with room for pathLen + RANDOM_NAME_MAX + 1
// characters. A name with
// a "." keeps one at the same distance from its end. False when no free name
// was found or the rename failed for another reason than an existing name.
bool RenameRandom(const wchar_t *path, wchar_t *newPath, int pathLen, int nameLen);
