// VBuf: reserve at the limit, commit on demand, release as a whole.
#include "foundation/VBuf.h"

#include <cstdint>

namespace {
// The reservation is one page longer than the limit. That page is never
// committed, so a write past the limit faults instead of reaching whatever
// allocation would otherwise follow.
constexpr uint64_t guardSize = 4096;
// Room AdvanceKeepRoom keeps committed after `used`: the largest record its
// writers emit.
constexpr uint64_t keptRoom = 0x10000;

// Set once by the crash handler at start, before any buffer that asks for
// exclusion is reserved.
DumpExclusionHooks dumpHooks;
} // namespace

void SetDumpExclusionHooks(const DumpExclusionHooks &hooks)
{
    dumpHooks = hooks;
}

VBuf::VBuf(uint64_t initSize, uint64_t limit)
{
    if (initSize || limit)
        Reserve(initSize, limit);
}

VBuf::~VBuf()
{
    if (base)
        Release();
}

bool VBuf::Reserve(uint64_t initSize, uint64_t newLimit)
{
    Release();
    uint64_t effectiveLimit = newLimit ? newLimit : initSize;
    if (effectiveLimit > SIZE_MAX - guardSize)
        return false; // the guard page would wrap the size around
    base = (BYTE *)VirtualAlloc(nullptr, (SIZE_T)(effectiveLimit + guardSize), MEM_RESERVE,
                                PAGE_READWRITE);
    if (!base)
        return false;
    limit = effectiveLimit;
    if (excludeFromDump && dumpHooks.add)
        registeredForDump = dumpHooks.add(base, (size_t)(effectiveLimit + guardSize));
    return Commit(initSize);
}

bool VBuf::Commit(uint64_t n)
{
    if (committed + n > limit)
        return false;
    if (n == 0)
        return true;
    // Commits whole pages; a page already committed by the previous step is
    // committed again, which the system allows.
    if (!VirtualAlloc(base + committed, (SIZE_T)n, MEM_COMMIT, PAGE_READWRITE))
        return false;
    committed += n;
    return true;
}

void VBuf::Release()
{
    if (base) {
        VirtualFree(base, 0, MEM_RELEASE);
        // Whatever was registered leaves the list, committed or not: a stale
        // entry would name freed memory and take one of the list's few places.
        if (registeredForDump && dumpHooks.remove)
            dumpHooks.remove(base);
    }
    registeredForDump = false;
    base = nullptr;
    committed = used = limit = 0;
}

BYTE *VBuf::AdvanceKeepRoom(uint64_t n)
{
    used += n;
    if (committed - used < keptRoom || used > committed) {
        // An owner that ran past the committed end is brought back to the
        // kept room beyond its position rather than left pointing at
        // inaccessible memory.
        uint64_t overrun = used > committed ? used - committed : 0;
        if (!Commit(keptRoom + overrun))
            return nullptr;
    }
    return base + used;
}
