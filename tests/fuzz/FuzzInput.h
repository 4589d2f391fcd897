// Turning the fuzzer's bytes into what the targets parse: 16-bit text units
// (held in the host's wchar_t) and lines.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ASCII bytes stand for themselves, so that seeds stay readable; a byte at or
// above 0x80 takes the next byte with it as one 16-bit unit. A zero unit, which
// no terminated text can hold, becomes a blank.
inline std::wstring WideFromBytes(const uint8_t *data, size_t size)
{
    std::wstring text;
    for (size_t i = 0; i < size; i++) {
        unsigned unit = data[i];
        if (unit >= 0x80 && i + 1 < size)
            unit = (unit | unsigned(data[++i]) << 8) & 0xFFFF;
        text += wchar_t(unit ? unit : L' ');
    }
    return text;
}

// The text cut at line feeds; the last line need not end with one.
inline std::vector<std::wstring> Lines(const std::wstring &text)
{
    std::vector<std::wstring> lines(1);
    for (wchar_t c : text) {
        if (c == L'\n')
            lines.emplace_back();
        else
            lines.back() += c;
    }
    return lines;
}
