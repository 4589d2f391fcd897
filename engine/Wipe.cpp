// Wiping: patterns made once per run, written over each file in pieces the
// throttle can pace, and random names drawn from one process-wide generator.
#include "engine/Wipe.h"

#include <cstring>
#include <random>

#include "engine/CopyInfo.h"
#include "foundation/Digest.h"
#include "foundation/Handle.h"
#include "foundation/Paths.h"

namespace {

constexpr uint64_t KB = 1024;
constexpr uint64_t MB = 1024 * KB;
// Allocation unit of the wipe area: a page, or the sector when that is larger,
// so that patterns may be written unbuffered.
constexpr uint32_t PAGE_SIZE = 4096;
constexpr int NAME_TRIES = 128;
// One write takes a 32-bit length; a pattern beyond that is written in parts.
constexpr uint64_t MAX_PIECE = 1u << 30;
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

constexpr uint64_t RoundUp(uint64_t n, uint64_t unit)
{
    return (n + unit - 1) / unit * unit;
}

constexpr uint64_t RoundDown(uint64_t n, uint64_t unit)
{
    return n / unit * unit;
}

void FillRandom(BYTE *pattern, uint64_t size, uint64_t jobFlags)
{
    if (jobFlags & FLAG_WIPE_CRYPTRAND)
        GenRandom(pattern, size_t(size));
    else
        GenRandomWith(0, pattern, size_t(size));
}

HANDLE OpenForWipe(const wchar_t *path, DWORD flags, const WipeHooks &hooks)
{
    // The link count is read through the same handle, which needs the attributes.
    const DWORD access = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
    if (hooks.open)
        return hooks.open(hooks.owner, path, access, flags);
    return CreateFileW(path, access, SHARE_ALL, nullptr, OPEN_EXISTING, flags, nullptr);
}

bool WritePieceAt(HANDLE file, const BYTE *data, DWORD length, uint64_t offset,
                  const WipeHooks &hooks)
{
    if (hooks.writePiece)
        return hooks.writePiece(hooks.owner, file, data, length, offset);
    OVERLAPPED at{};
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD written = 0;
    return WriteFile(file, data, length, &written, &at) && written == length;
}

void Pace(const WipeHooks &hooks)
{
    if (hooks.pace)
        hooks.pace(hooks.owner);
}

// One pass of `pattern` over the first `length` bytes (whole sectors when
// unbuffered); false when a piece fails.
bool WritePass(HANDLE file, const BYTE *pattern, uint64_t length, int64_t size,
               uint64_t patternSize, const WipeSetup &setup)
{
    const uint64_t sector = setup.sectorSize ? setup.sectorSize : 512;
    uint64_t pieceMax = setup.pieceLimit < patternSize ? setup.pieceLimit : patternSize;
    if (pieceMax > MAX_PIECE)
        pieceMax = MAX_PIECE;
    pieceMax = RoundDown(pieceMax, sector);
    if (pieceMax == 0)
        pieceMax = sector;
    uint64_t offset = 0;
    while (offset < length) {
        uint64_t left = length - offset;
        // The last piece is written in whole sectors; the end is cut off afterwards.
        uint64_t piece = left <= pieceMax ? RoundUp(left, sector) : pieceMax;
        if (!WritePieceAt(file, pattern, DWORD(piece), offset, setup.hooks))
            return false;
        offset += piece;
        if (setup.writeBytes)
            *setup.writeBytes += int64_t(piece);
        Pace(setup.hooks);
    }
    if (setup.writeBytes)
        *setup.writeBytes -= int64_t(offset) - size;
    FlushFileBuffers(file);
    return true;
}

} // namespace

uint32_t WipePasses(uint64_t jobFlags)
{
    return (jobFlags & FLAG_NSA_DEL) ? 3 : 1;
}

WipeLayout *BuildWipeLayout(BYTE *area, uint64_t areaSize, uint64_t jobFlags, uint32_t sectorSize,
                            uint64_t ioLimit)
{
    const uint32_t alignment = sectorSize > PAGE_SIZE ? sectorSize : PAGE_SIZE;
    if (!area)
        return nullptr;
    // The header takes the start; the patterns begin at the next boundary an
    // unbuffered write accepts, whatever the alignment of the area itself.
    const uintptr_t start = uintptr_t(area);
    const uint64_t patternsAt = RoundUp(start + sizeof(WipeLayout), alignment) - start;
    if (areaSize < patternsAt)
        return nullptr;
    const uint32_t passes = WipePasses(jobFlags);
    uint64_t space = areaSize - patternsAt;
    if (passes == 3)
        space = RoundDown(space / 3, alignment);
    uint64_t patternSize = RoundDown(ioLimit < space ? ioLimit : space, alignment);
    if (patternSize == 0)
        return nullptr;

    auto *layout = reinterpret_cast<WipeLayout *>(area);
    layout->passes = passes;
    layout->alignment = alignment;
    layout->patternSize = patternSize;
    for (uint32_t i = 0; i < 3; i++)
        layout->patterns[i] = i < passes ? area + patternsAt + i * patternSize : nullptr;
    FillRandom(layout->patterns[0], patternSize, jobFlags);
    if (passes == 3) {
        FillRandom(layout->patterns[1], patternSize, jobFlags);
        memset(layout->patterns[2], 0, size_t(patternSize));
    }
    return layout;
}

uint64_t WipePieceLimit(uint64_t jobFlags, uint32_t waitLevel, uint64_t maxWriteSize)
{
    if (waitLevel != 0 && (jobFlags & FLAG_AUTOSLOW_IO))
        return waitLevel < 11 ? 1 * MB : 256 * KB;
    return maxWriteSize;
}

bool WipeUnbuffered(int64_t size, const WipeSetup &setup)
{
    if (setup.isNetwork || (setup.jobFlags & FLAG_WRITE_OSBUF))
        return false;
    uint64_t minSize = setup.nonBufMinSize > PAGE_SIZE ? setup.nonBufMinSize : PAGE_SIZE;
    uint64_t sector = setup.sectorSize ? setup.sectorSize : 512;
    return uint64_t(size) >= minSize || uint64_t(size) % sector == 0;
}

bool WriteRandomData(const wchar_t *path, int64_t size, const WipeLayout &layout,
                     const WipeSetup &setup)
{
    const bool unbuffered = WipeUnbuffered(size, setup);
    DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN;
    if (setup.backupPriv)
        flags |= FILE_FLAG_BACKUP_SEMANTICS;
    if (unbuffered)
        flags |= FILE_FLAG_NO_BUFFERING;
    // A successful close leaves the last error alone, so a caller still reads
    // the failure's own code.
    OwnedHandle file(OpenForWipe(path, flags, setup.hooks));
    if (!file.Valid())
        return false;
    Pace(setup.hooks);

    BY_HANDLE_FILE_INFORMATION about;
    if (!GetFileInformationByHandle(file.Get(), &about))
        return false;
    // Hard links share one set of data: overwriting or emptying it through this
    // name would destroy what the other names still hold. Deleting this name
    // only unlinks it.
    if (about.nNumberOfLinks > 1)
        return true;

    const uint64_t sector = setup.sectorSize ? setup.sectorSize : 512;
    const uint64_t length = unbuffered ? RoundUp(uint64_t(size), sector) : uint64_t(size);
    for (uint32_t pass = 0; pass < layout.passes; pass++)
        if (!WritePass(file.Get(), layout.patterns[pass], length, size, layout.patternSize, setup))
            return false;
    LARGE_INTEGER start{};
    return SetFilePointerEx(file.Get(), start, nullptr, FILE_BEGIN) && SetEndOfFile(file.Get());
}

namespace {

// One generator for the whole process, seeded once from the system's random
// device; the delete workers share it under its lock.
class NameRandom {
public:
    void Fill(wchar_t *out, int count)
    {
        AcquireSRWLockExclusive(&lock);
        uint64_t bits = 0;
        int left = 0;
        for (int i = 0; i < count; i++) {
            if (left == 0) {
                bits = twister();
                left = 10; // 10 × 6 of the 64 bits
            }
            out[i] = RANDOM_NAME_ALPHABET[bits & 63];
            bits >>= 6;
            left--;
        }
        ReleaseSRWLockExclusive(&lock);
    }

    static NameRandom &Instance()
    {
        static NameRandom instance;
        return instance;
    }

private:
    NameRandom() : twister(std::random_device{}()) {}

    SRWLOCK lock = SRWLOCK_INIT;
    std::mt19937_64 twister;
};

// Characters from the last "." of the name to its end, the dot included; 0 without one.
int DotDistanceFromEnd(const wchar_t *name, int nameLen)
{
    for (int i = nameLen - 1; i >= 0; i--)
        if (name[i] == L'.')
            return nameLen - i;
    return 0;
}

} // namespace

bool RenameRandom(const wchar_t *path, wchar_t *newPath, int pathLen, int nameLen)
{
    wmemcpy(newPath, path, size_t(pathLen));
    const int dotDistance = DotDistanceFromEnd(path + pathLen, nameLen);
    wchar_t *name = newPath + pathLen;
    for (int length = nameLen > 0 ? nameLen : 1; length <= RANDOM_NAME_MAX; length++) {
        for (int attempt = 0; attempt < NAME_TRIES; attempt++) {
            NameRandom::Instance().Fill(name, length);
            if (dotDistance)
                name[length - dotDistance] = L'.';
            name[length] = 0;
            // A name that differs only in letter case is the same name to the
            // file system: the rename would succeed and keep the old name.
            if (length == nameLen && SameTextIgnoringCase(name, length, path + pathLen, nameLen))
                continue;
            if (MoveFileW(path, newPath))
                return true;
            DWORD error = GetLastError();
            if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS)
                return false;
        }
    }
    return false;
}
