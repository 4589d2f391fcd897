// The wildcard automaton: one state per pattern element, a step map and a
// block map from characters to state sets, and the any-character moves, all
// run as 64-bit words so that every text unit costs a few word operations.
#include "engine/PatternSet.h"

#include <cwchar>
#include <new>

namespace {

// The terminator of the text is matched as a character of its own.
constexpr wchar_t END_OF_TEXT = 0;

// Stands in for a character no pattern mentions.
const PatternSet::StateBits NO_STATES{};

bool IsSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// The spellings a pattern character accepts: itself, the system's upper- and
// lower-case forms, and for a separator the other separator.
int CharForms(wchar_t c, wchar_t forms[3])
{
    if (IsSeparator(c)) {
        forms[0] = L'\\';
        forms[1] = L'/';
        return 2;
    }
    wchar_t upper = c, lower = c;
    CharUpperBuffW(&upper, 1);
    CharLowerBuffW(&lower, 1);
    int n = 0;
    forms[n++] = c;
    if (upper != c)
        forms[n++] = upper;
    if (lower != c && lower != upper)
        forms[n++] = lower;
    return n;
}

void SetBit(PatternSet::StateBits &bits, int state)
{
    bits.words[state >> 6] |= uint64_t(1) << (state & 63);
}

// Reads one class member, honouring the backslash escape; null at the end of
// the pattern.
const wchar_t *ReadClassUnit(const wchar_t *p, wchar_t *unit)
{
    if (*p == L'\\')
        p++;
    if (!*p)
        return nullptr;
    *unit = *p;
    return p + 1;
}

} // namespace

const wchar_t *ReadPatternClass(const wchar_t *open, bool *negated, ClassRangeFn onRange,
                                void *context)
{
    const wchar_t *p = open + 1;
    *negated = *p == L'^' || *p == L'!';
    if (*negated)
        p++;
    while (*p != L']') {
        wchar_t low, high;
        p = ReadClassUnit(p, &low);
        if (!p)
            return nullptr;
        high = low;
        if (*p == L'-') {
            if (p[1] == L']')
                return nullptr; // a range without its upper end, as in "[a-]"
            p = ReadClassUnit(p + 1, &high);
            if (!p)
                return nullptr;
        }
        if (onRange)
            onRange(context, low, high);
    }
    return p + 1;
}

PatternSet::CharMap::~CharMap()
{
    for (StateBits **page : pages) {
        if (!page)
            continue;
        for (int i = 0; i < 256; i++)
            delete page[i];
        delete[] page;
    }
}

const PatternSet::StateBits *PatternSet::CharMap::Find(wchar_t c) const
{
    StateBits **page = pages[c >> 8];
    return page ? page[c & 0xFF] : nullptr;
}

PatternSet::StateBits *PatternSet::CharMap::Get(wchar_t c)
{
    StateBits **&page = pages[c >> 8];
    if (!page) {
        page = new (std::nothrow) StateBits *[256]();
        if (!page)
            return nullptr;
    }
    StateBits *&bits = page[c & 0xFF];
    if (!bits)
        bits = new (std::nothrow) StateBits{};
    return bits;
}

PatternSet::PatternSet() = default;
PatternSet::~PatternSet() = default;

bool PatternSet::AddForms(CharMap &map, wchar_t c, int state)
{
    wchar_t forms[3];
    int n = CharForms(c, forms);
    for (int i = 0; i < n; i++) {
        StateBits *bits = map.Get(forms[i]);
        if (!bits)
            return false;
        SetBit(*bits, state);
    }
    return true;
}

bool PatternSet::AddClassMembers(const wchar_t *open, int from, int to, bool negated)
{
    struct Members {
        PatternSet *set;
        int to;
        bool negated;
        bool ok;
    } members{this, to, negated, true};
    // A negated class is an any-character move that its members (and the end
    // of the text) block; a plain class steps on each member.
    auto onRange = [](void *context, wchar_t low, wchar_t high) {
        auto m = static_cast<Members *>(context);
        CharMap &map = m->negated ? m->set->block : m->set->step;
        for (unsigned c = low; c <= unsigned(high) && m->ok; c++)
            m->ok = m->set->AddForms(map, (wchar_t)c, m->to);
    };
    bool isNegated;
    ReadPatternClass(open, &isNegated, onRange, &members);
    if (!members.ok)
        return false;
    if (!negated)
        return true;
    SetBit(advanceMoves, from);
    StateBits *end = block.Get(END_OF_TEXT);
    if (!end)
        return false;
    SetBit(*end, to);
    return true;
}

bool PatternSet::AddPattern(const wchar_t *pattern)
{
    if (!pattern)
        return false;
    int length = (int)wcslen(pattern);
    if (stateCount + length > CAPACITY_LIMIT)
        return false;
    // Check every class first, so that a malformed pattern leaves the set as it was.
    for (const wchar_t *p = pattern; *p;) {
        bool negated;
        p = *p == L'[' ? ReadPatternClass(p, &negated, nullptr, nullptr) : p + 1;
        if (!p)
            return false;
    }

    int s = NewState();
    SetBit(startStates, s);
    bool endsWithStar = false;
    for (const wchar_t *p = pattern; *p;) {
        endsWithStar = *p == L'*';
        if (*p == L'*') {
            SetBit(selfMoves, s);
            p++;
            continue;
        }
        int next = NewState();
        bool ok;
        if (*p == L'?') {
            SetBit(advanceMoves, s);
            ok = AddForms(block, L'\\', next) && AddForms(block, END_OF_TEXT, next);
            p++;
        } else if (*p == L'[') {
            bool negated;
            const wchar_t *end = ReadPatternClass(p, &negated, nullptr, nullptr);
            ok = AddClassMembers(p, s, next, negated);
            p = end;
        } else {
            ok = AddForms(step, *p, next);
            p++;
        }
        if (!ok)
            return false;
        s = next;
    }
    if (!endsWithStar) {
        int final = NewState();
        if (!AddForms(step, END_OF_TEXT, final))
            return false;
        s = final;
    }
    SetBit(accept, s);
    return true;
}

bool PatternSet::Match(const wchar_t *text, bool *partial) const
{
    if (partial)
        *partial = false;
    int wordCount = (stateCount + 63) >> 6;
    StateBits current = startStates;
    const StateBits *separatorStep = step.Find(L'/');
    for (const wchar_t *p = text;; p++) {
        wchar_t c = *p;
        const StateBits *stepped = step.Find(c);
        const StateBits *blocked = block.Find(c);
        if (!stepped)
            stepped = &NO_STATES;
        if (!blocked)
            blocked = &NO_STATES;
        // A "*" never runs across a separator, so its self-moves stop there.
        bool selfMovesGo = !IsSeparator(c);
        uint64_t live = 0, accepted = 0, continues = 0;
        uint64_t carry = 0, advanceCarry = 0;
        for (int w = 0; w < wordCount; w++) {
            uint64_t cur = current.words[w];
            live |= cur;
            uint64_t shifted = (cur << 1) | carry;
            carry = cur >> 63;
            uint64_t advancing = cur & advanceMoves.words[w];
            uint64_t advanced = (advancing << 1) | advanceCarry;
            advanceCarry = advancing >> 63;
            uint64_t next = (shifted & stepped->words[w]) | (advanced & ~blocked->words[w]) |
                            (selfMovesGo ? cur & selfMoves.words[w] : 0);
            if (separatorStep)
                continues |= shifted & separatorStep->words[w];
            accepted |= next & accept.words[w];
            current.words[w] = next;
        }
        if (!live)
            return false;
        if (c == END_OF_TEXT && partial)
            *partial = continues != 0;
        if (accepted)
            return true;
        if (c == END_OF_TEXT)
            return false;
    }
}
