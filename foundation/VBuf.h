// VBuf: one range of address space reserved at its limit and committed as it
// grows, so a buffer never moves and the commit charge follows what is used.
#pragma once
#include <windows.h>

#include <cstdint>

// The crash handler keeps the list of ranges left out of its dumps; buffers
// marked excludeFromDump enter their range through these hooks. Until they
// are set, nothing is registered.
struct DumpExclusionHooks {
    bool (*add)(void *base, size_t size);
    bool (*remove)(void *base);
};
void SetDumpExclusionHooks(const DumpExclusionHooks &hooks);

class VBuf {
public:
    // Reserves at once when either size is non-zero.
    explicit VBuf(uint64_t initSize = 0, uint64_t limit = 0);
    ~VBuf();
    VBuf(const VBuf &) = delete;
    VBuf &operator=(const VBuf &) = delete;

    // Releases any current range, reserves the limit (initSize when limit is 0)
    // plus one page, and commits initSize. False leaves the buffer empty.
    bool Reserve(uint64_t initSize, uint64_t limit = 0);
    // Commits the n bytes after the committed part; false, with nothing
    // changed, when that would pass the limit or the system refuses.
    bool Commit(uint64_t n);
    void Release();
    // Adds n to used and keeps at least 64 KiB of committed room after it;
    // returns base + used, or null when the room could not be committed.
    BYTE *AdvanceKeepRoom(uint64_t n);

    BYTE *Base() const { return base; }
    uint64_t Committed() const { return committed; }
    uint64_t Used() const { return used; }
    void SetUsed(uint64_t n) { used = n; }
    void AddUsed(uint64_t n) { used += n; }
    uint64_t Limit() const { return limit; }
    uint64_t RemainingRoom() const { return committed - used; }
    // Set before Reserve to leave the range out of crash dumps.
    void SetExcludeFromDump(bool exclude) { excludeFromDump = exclude; }
    bool ExcludeFromDump() const { return excludeFromDump; }

private:
    BYTE *base = nullptr;
    uint64_t committed = 0;
    uint64_t used = 0;
    uint64_t limit = 0;
    int32_t excludeFromDump = 0;
    bool registeredForDump = false;
};
