// The names of one source directory under the destination's name rules: the
// destination holds names without regard to letter case, while a source (a
// Linux folder under Wine, a case-sensitive folder on Windows) may list two
// names that differ only in case. The later of such a pair has no place of its
// own at the destination; this table finds it.
#pragma once
#include <cstdint>
#include <vector>

class NameCollisions {
public:
    // Starts a new directory; the table's room is kept for the next one.
    void Clear();
    // Adds `name` (kept by the caller until the next Clear) and returns null,
    // or returns the earlier name it equals when case is ignored. `hash` is
    // FoldedHash(name), which a listing record with an upper-case name
    // already holds as its name hash.
    const wchar_t *Add(const wchar_t *name, uint32_t hash);
    static uint32_t FoldedHash(const wchar_t *name);
    // The name added since Clear that equals `name` when case is ignored, or null.
    const wchar_t *Find(const wchar_t *name) const;

private:
    struct Slot {
        uint32_t generation; // the directory that filled the slot
        uint32_t hash;
        const wchar_t *name;
    };
    void Grow();
    // The slot holding a name equal to `name` with this hash, or the free slot
    // where it belongs.
    size_t SlotFor(const wchar_t *name, uint32_t hash) const;
    std::vector<Slot> slots;
    uint32_t generation = 1;
    uint32_t used = 0;
};
