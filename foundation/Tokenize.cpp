// The quote-aware in-place tokenizer and the command-line splitter built on it.
#include "foundation/Text.h"

#include <cstring>
#include <cwchar>
#include <new>

namespace {
bool IsSeparator(wchar_t unit, const wchar_t *seps)
{
    return wcschr(seps, unit) != nullptr;
}

bool IsSeparator(char unit, const char *seps)
{
    return strchr(seps, unit) != nullptr;
}

template <class Char>
Char *SplitTokenOf(Char *str, const Char *seps, Char **saved, bool stripQuotes)
{
    if (str)
        *saved = str;
    Char *pos = *saved;
    if (!pos || !*pos)
        return nullptr;
    while (*pos && (*pos == ' ' || IsSeparator(*pos, seps)))
        pos++;
    // Only separators were left: that is no token, not an empty one (an empty
    // token needs a pair of quotes).
    if (!*pos) {
        *saved = nullptr;
        return nullptr;
    }
    Char *token = pos;
    Char *out = pos;
    bool inQuotes = false;
    for (; *pos; pos++) {
        if (*pos == '"') {
            inQuotes = !inQuotes;
            if (!stripQuotes)
                *out++ = *pos;
            continue;
        }
        if (!inQuotes && IsSeparator(*pos, seps))
            break;
        *out++ = *pos;
    }
    *saved = *pos ? pos + 1 : nullptr;
    *out = 0;
    while (out > token && out[-1] == ' ')
        *--out = 0;
    return token;
}

// The array grows in steps of this many entries.
constexpr int argStep = 16;

bool GrowArgs(wchar_t ***args, int *capacity)
{
    wchar_t **grown = new (std::nothrow) wchar_t *[*capacity + argStep];
    if (!grown)
        return false;
    memcpy(grown, *args, sizeof(wchar_t *) * *capacity);
    delete[] * args;
    *args = grown;
    *capacity += argStep;
    return true;
}
} // namespace

wchar_t *SplitToken(wchar_t *str, const wchar_t *seps, wchar_t **saved, bool stripQuotes)
{
    return SplitTokenOf(str, seps, saved, stripQuotes);
}

char *SplitToken(char *str, const char *seps, char **saved, bool stripQuotes)
{
    return SplitTokenOf(str, seps, saved, stripQuotes);
}

wchar_t **SplitArgs(wchar_t *cmdLine, int *argc)
{
    *argc = 0;
    int capacity = argStep;
    wchar_t **args = new (std::nothrow) wchar_t *[capacity];
    if (!args)
        return nullptr;
    wchar_t *saved = nullptr;
    for (wchar_t *token = SplitToken(cmdLine, L" \t", &saved, true); token;
         token = SplitToken(nullptr, L" \t", &saved, true)) {
        // One entry is always kept free for the closing null.
        if (*argc + 1 >= capacity && !GrowArgs(&args, &capacity)) {
            delete[] args;
            *argc = 0;
            return nullptr;
        }
        args[(*argc)++] = token;
    }
    args[*argc] = nullptr;
    return args;
}
