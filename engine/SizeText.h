// Size texts of size limits and test-write job texts.
#pragma once
#include <cstdint>

constexpr int64_t SIZE_TEXT_NONE = -1;  // only blanks: no limit
constexpr int64_t SIZE_TEXT_ERROR = -2; // not a size

// A non-negative 32-bit number ("0x" hexadecimal, leading "0" octal, else
// decimal) followed at once by an optional unit K, M, G or T (either case);
// what follows the unit is ignored, and a blank right after the number ends it.
int64_t ParseFilterSize(const wchar_t *text);
