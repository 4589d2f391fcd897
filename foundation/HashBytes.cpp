// The two table-driven byte hashes that make the ids of the hash tables.
#include "foundation/HashTable.h"

#include "foundation/HashWords.h"

#include <cstring>

namespace {
// Prime moduli below the table's length in 32-bit and in 64-bit words.
constexpr uint32_t wordIndexes32 = 1511;
constexpr uint64_t wordIndexes64 = 757;

uint32_t Word32(uint32_t index)
{
    return hashWords[index];
}

uint64_t Word64(uint64_t index)
{
    uint64_t word;
    memcpy(&word, (const BYTE *)hashWords + index * 8, 8);
    return word;
}

template <class Word> Word Ror(Word value, int bits)
{
    return value >> bits | value << (sizeof(Word) * 8 - bits);
}

template <class Word> Word ReadWord(const BYTE *p)
{
    Word word = 0;
    for (size_t i = 0; i < sizeof(Word); i++)
        word |= (Word)p[i] << (8 * i);
    return word;
}

// The bytes left after the whole words, little-endian in the low bytes, with
// the filler 0x11 times their count in every byte above them; `empty` when
// none are left.
template <class Word> Word TailWord(const BYTE *p, size_t count, Word empty)
{
    if (count == 0)
        return empty;
    Word tail = 0;
    for (size_t i = 0; i < sizeof(Word); i++) {
        Word byte = i < count ? p[i] : 0x11 * count;
        tail |= byte << (8 * i);
    }
    return tail;
}
} // namespace

uint32_t HashBytes32(const void *bytes, size_t length)
{
    const BYTE *p = (const BYTE *)bytes;
    uint32_t rest = (uint32_t)(length % 4);
    uint32_t a = Word32((uint32_t)(length % wordIndexes32)) ^ 0xE31A021D;
    uint32_t b = a ^ 0x8F8E053A;
    for (size_t i = 0; i + 4 <= length; i += 4) {
        uint32_t c = (ReadWord<uint32_t>(p + i) ^ 0x3C0F9791) * 0x7B2FCBC3;
        a = Ror(a, 7) ^ Word32((c ^ b) % wordIndexes32) ^ c;
        b += 11;
    }
    uint32_t e =
        (TailWord<uint32_t>(p + length - rest, rest, 0x44444444) ^ 0x3C0F9791) * 0x7B2FCBC3;
    a = Ror(a, 7);
    return a ^ Word32(((b + rest) ^ e) % wordIndexes32) ^ e;
}

uint64_t HashBytes64(const void *bytes, size_t length)
{
    const BYTE *p = (const BYTE *)bytes;
    uint64_t rest = length % 8;
    uint64_t a = Word64(length % wordIndexes64) ^ 0x313B88A34190944BULL;
    uint64_t b = a ^ 0xA0F643CCCF82B318ULL;
    for (size_t i = 0; i + 8 <= length; i += 8) {
        uint64_t c = (ReadWord<uint64_t>(p + i) ^ 0x57FF7A3AD28CB573ULL) * 0xDA5174B5A1D8414FULL;
        a = Ror(a, 17) ^ Word64((c ^ b) % wordIndexes64) ^ c;
        b += 23;
    }
    uint64_t e = (TailWord<uint64_t>(p + length - rest, rest, 0x8888888888888888ULL) ^
                  0x57FF7A3AD28CB573ULL) *
                 0xDA5174B5A1D8414FULL;
    a = Ror(a, 17);
    return a ^ Word64(((b + rest) ^ e) % wordIndexes64) ^ e;
}
