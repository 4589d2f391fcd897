// Open addressing over the upper-cased names' hashes; a slot belongs to the
// current directory when it carries its generation, so starting a directory
// clears nothing.
#include "engine/NameCollisions.h"

#include <windows.h>

#include <cwchar>

#include "engine/Decisions.h"
#include "foundation/Paths.h"

namespace {

constexpr size_t FIRST_SLOTS = 256;
// Names longer than a system name hash by their first MAX_PATH - 1 characters.
constexpr int NAME_CHARS = MAX_PATH;

} // namespace

uint32_t NameCollisions::FoldedHash(const wchar_t *name)
{
    wchar_t upper[NAME_CHARS];
    int length = int(wcsnlen(name, NAME_CHARS - 1));
    UpperCaseName(name, length, upper);
    return UpperNameHash(upper, length);
}

void NameCollisions::Clear()
{
    used = 0;
    if (++generation == 0) {
        // After four thousand million directories the stamps start over.
        for (Slot &slot : slots)
            slot.generation = 0;
        generation = 1;
    }
}

size_t NameCollisions::SlotFor(const wchar_t *name, uint32_t hash) const
{
    const size_t mask = slots.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot &slot = slots[at];
        if (slot.generation != generation ||
            (slot.hash == hash && SameTextIgnoringCase(slot.name, name)))
            return at;
    }
}

const wchar_t *NameCollisions::Add(const wchar_t *name, uint32_t hash)
{
    if (2 * (used + 1) > slots.size())
        Grow();
    Slot &slot = slots[SlotFor(name, hash)];
    if (slot.generation == generation)
        return slot.name;
    slot = Slot{generation, hash, name};
    used++;
    return nullptr;
}

const wchar_t *NameCollisions::Find(const wchar_t *name) const
{
    if (slots.empty())
        return nullptr;
    const Slot &slot = slots[SlotFor(name, FoldedHash(name))];
    return slot.generation == generation ? slot.name : nullptr;
}

void NameCollisions::Grow()
{
    std::vector<Slot> old;
    old.swap(slots);
    slots.assign(old.empty() ? FIRST_SLOTS : 2 * old.size(), Slot{0, 0, nullptr});
    const size_t mask = slots.size() - 1;
    for (const Slot &slot : old) {
        if (slot.generation != generation)
            continue;
        size_t at = slot.hash & mask;
        while (slots[at].generation == generation)
            at = (at + 1) & mask;
        slots[at] = slot;
    }
}
