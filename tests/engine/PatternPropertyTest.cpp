// The bit-parallel pattern automaton against a plain backtracking matcher of
// the same pattern language, on generated patterns and names.
#include <gtest/gtest.h>

#include <cwctype>
#include <random>
#include <string>
#include <vector>

#include "engine/PatternSet.h"

namespace {
bool IsSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

bool SameLetter(wchar_t a, wchar_t b)
{
    return towlower(a) == towlower(b);
}

// One '[...]' class at `p`; sets `end` after its "]". Only the forms the
// generator writes occur: members, "a-c" ranges, a leading "!" or "^".
bool ClassAccepts(const wchar_t *p, wchar_t c, const wchar_t **end)
{
    p++;
    bool negated = *p == L'!' || *p == L'^';
    if (negated)
        p++;
    bool member = false;
    while (*p != L']') {
        wchar_t low = *p, high = *p;
        if (p[1] == L'-' && p[2] != L']') {
            high = p[2];
            p += 2;
        }
        p++;
        for (wchar_t form : {c, (wchar_t)towlower(c), (wchar_t)towupper(c)})
            member = member || (form >= low && form <= high);
    }
    *end = p + 1;
    return member != negated;
}

// Whether `p` matches all of `t`, or with `prefixWins` any start of it.
bool MatchFrom(const wchar_t *p, const wchar_t *t, bool prefixWins)
{
    if (!*p)
        return prefixWins || !*t;
    if (*p == L'*') {
        for (const wchar_t *s = t;; s++) {
            if (MatchFrom(p + 1, s, prefixWins))
                return true;
            if (!*s || IsSeparator(*s))
                return false;
        }
    }
    if (!*t)
        return false;
    if (*p == L'?')
        return !IsSeparator(*t) && MatchFrom(p + 1, t + 1, prefixWins);
    if (IsSeparator(*p))
        return IsSeparator(*t) && MatchFrom(p + 1, t + 1, prefixWins);
    if (*p == L'[') {
        const wchar_t *end;
        return ClassAccepts(p, *t, &end) && MatchFrom(end, t + 1, prefixWins);
    }
    return SameLetter(*p, *t) && MatchFrom(p + 1, t + 1, prefixWins);
}

// A pattern that ends in "*" matches as soon as the part before that "*" has
// matched (the rest of the text, separators included, no longer counts);
// any other pattern must take the whole text. A pattern of stars alone
// matches once the star has taken its first step: the end of the text or a
// character that is not a separator.
bool ReferenceMatch(const std::wstring &pattern, const wchar_t *t)
{
    size_t end = pattern.find_last_not_of(L'*');
    if (end == std::wstring::npos)
        return !*t || !IsSeparator(*t);
    if (end + 1 == pattern.size())
        return MatchFrom(pattern.c_str(), t, false);
    return MatchFrom(pattern.substr(0, end + 1).c_str(), t, true);
}

// Patterns never start or end with a separator: placement strips those
// before a pattern reaches its set.
std::wstring RandomPattern(std::mt19937 &rng)
{
    static const wchar_t *const tokens[] = {L"a",  L"b",    L"A",     L"*",     L"?",    L"\\",
                                            L"/",  L"[ab]", L"[!a]",  L"[a-c]", L"[^b]", L"[]",
                                            L"**", L"c",    L"[B-C]", L"*a*"};
    std::uniform_int_distribution<int> count(1, 5), pick(0, int(std::size(tokens)) - 1);
    std::wstring pattern;
    for (int n = count(rng); n > 0; n--) {
        const wchar_t *token = tokens[pick(rng)];
        if (!IsSeparator(*token) || (!pattern.empty() && n > 1))
            pattern += token;
    }
    return pattern.empty() ? L"a" : pattern;
}

std::wstring RandomName(std::mt19937 &rng)
{
    static const wchar_t letters[] = L"abcAB\\/";
    std::uniform_int_distribution<int> length(0, 6), pick(0, int(std::size(letters)) - 2);
    std::wstring name;
    for (int n = length(rng); n > 0; n--)
        name += letters[pick(rng)];
    return name;
}

std::string Show(const std::wstring &text)
{
    return testing::PrintToString(text);
}
} // namespace

TEST(PatternProperty, AutomatonAgreesWithBacktrackingMatcher)
{
    std::mt19937 rng(20261222);
    int disagreements = 0;
    for (int round = 0; round < 3000 && disagreements < 5; round++) {
        // Sets of one to three patterns: a name matches the set when it
        // matches any of them.
        std::vector<std::wstring> patterns(std::uniform_int_distribution<int>(1, 3)(rng));
        PatternSet set;
        for (std::wstring &pattern : patterns) {
            pattern = RandomPattern(rng);
            ASSERT_TRUE(set.AddPattern(pattern.c_str())) << Show(pattern);
        }
        for (int probe = 0; probe < 20; probe++) {
            std::wstring name = RandomName(rng);
            bool expected = false;
            for (const std::wstring &pattern : patterns)
                expected = expected || ReferenceMatch(pattern, name.c_str());
            if (set.Match(name.c_str()) != expected) {
                disagreements++;
                std::string shown;
                for (const std::wstring &pattern : patterns)
                    shown += Show(pattern) + " ";
                ADD_FAILURE() << "patterns " << shown << "name " << Show(name) << ": expected "
                              << expected;
            }
        }
    }
}
