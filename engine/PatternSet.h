// PatternSet: a group of wildcard patterns compiled into one non-deterministic
// automaton over wide characters, run bit-parallel, so that matching costs the
// same however many patterns share the set.
#pragma once
#include <windows.h>

#include <cstdint>

// The end of a '[...]' class that starts at `open`: the unit after its "]", or
// null when the class is not closed or its last range has no upper end.
// Calls onRange(low, high) for each member range unless `onRange` is null;
// `negated` tells whether "^" or "!" followed the "[".
typedef void (*ClassRangeFn)(void *context, wchar_t low, wchar_t high);
const wchar_t *ReadPatternClass(const wchar_t *open, bool *negated, ClassRangeFn onRange,
                                void *context);

class PatternSet {
public:
    static constexpr int MAX_STATES = 2048;
    static constexpr int STATE_WORDS = MAX_STATES / 64;
    // Every pattern of L units must satisfy n + L <= CAPACITY_LIMIT with n
    // states in use. A pattern adds at most L + 2 states (its start, one per
    // element, its final state), so the set never outgrows MAX_STATES.
    static constexpr int CAPACITY_LIMIT = 1918;

    PatternSet();
    ~PatternSet();
    PatternSet(const PatternSet &) = delete;
    PatternSet &operator=(const PatternSet &) = delete;

    // Adds one pattern; false when the pattern is malformed or does not fit
    // (the set is then unchanged) or memory runs out.
    bool AddPattern(const wchar_t *pattern);
    // Whether any pattern of the set matches `text`. With `partial`, also tells
    // whether the text is a prefix of a match that goes on with a separator.
    bool Match(const wchar_t *text, bool *partial = nullptr) const;
    int StateCount() const { return stateCount; }

    struct StateBits {
        uint64_t words[STATE_WORDS];
    };

private:
    // Two-level character map: high byte selects a page of 256 slots, low byte
    // the slot; pages and sets exist only for characters the patterns use.
    struct CharMap {
        StateBits **pages[256] = {};
        ~CharMap();
        const StateBits *Find(wchar_t c) const;
        StateBits *Get(wchar_t c);
    };

    int NewState() { return stateCount++; }
    bool AddClassMembers(const wchar_t *open, int from, int to, bool negated);
    bool AddForms(CharMap &map, wchar_t c, int state);

    CharMap step;  // state s+1 is in step[c] when the element from s accepts c
    CharMap block; // a state is in block[c] when an any-character move into it
                   // must not consume c
    // Any-character moves go either from a state to itself ("*") or from s to
    // s+1 ("?", negated classes); the start states are the moves of state 0.
    StateBits startStates{};
    StateBits selfMoves{};
    StateBits advanceMoves{};
    StateBits accept{};
    int stateCount = 1;
};
