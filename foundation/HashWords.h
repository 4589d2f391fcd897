// The fixed word table shared by the two byte hashes; read as 1514 32-bit
// words or, over the same bytes, as 757 little-endian 64-bit words.
#pragma once
#include <cstdint>

constexpr int HASH_WORD_COUNT = 1514;
extern const uint32_t hashWords[HASH_WORD_COUNT];
