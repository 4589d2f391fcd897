// PathList: the ordered, de-duplicated lists of paths a run works on (sources,
// destination, include and exclude patterns). Each list owns its entries and is
// also a hash table, so that a path can be found by its case-folded key.
#pragma once
#include <windows.h>

#include <cstdint>

#include "foundation/HashTable.h"

// List flags, fixed when the list is made.
constexpr uint32_t ALLOW_SAME = 0x1;          // keep duplicates
constexpr uint32_t IGNORE_TRAILING_SEP = 0x2; // C:\a\ and C:\a are the same key
constexpr uint32_t KEEP_QUOTES = 0x4;         // AddPathList keeps double quotes

// One registered path. The hash id (of the key's bytes) lives in the base.
struct PathEntry : THashObjT<unsigned> {
    wchar_t *path = nullptr; // the text as registered
    wchar_t *key = nullptr;  // upper-case path, without its trailing separator
                             // when made with IGNORE_TRAILING_SEP
    int32_t length = 0;
    int32_t keyLength = 0;
    int32_t hasTrailingSep = 0;
    int32_t ignoreTrailingSep = 0;

    ~PathEntry() override;
};

class PathList : public THashTblT<unsigned> {
public:
    static constexpr int BUCKETS = 10000;

    explicit PathList(uint32_t listFlags = 0);
    PathList(const PathList &other);
    PathList &operator=(const PathList &other);
    ~PathList() override;

    // Registers `path`; false for an empty or null path, and when an equal entry
    // already exists (that entry then takes over the new text and its flags).
    bool AddPath(const wchar_t *path);
    // Splits `text` at any unit of `separators` (double-quoted runs are one
    // piece) and registers every piece; returns how many were added.
    int AddPathList(const wchar_t *text, const wchar_t *separators);
    // Writes the entries separated by `separator`, quoting an entry that holds any
    // unit of `quoteChars` (may be null); with `appendSeparator` one more
    // separator follows the last entry. Returns the length written, or -1 when
    // an entry did not fit (the entries written so far stay, terminated).
    int JoinPaths(wchar_t *buffer, int capacity, const wchar_t *separator,
                  const wchar_t *quoteChars, bool appendSeparator) const;
    // The capacity JoinPaths needs, terminator included.
    int JoinedLength(const wchar_t *separator, const wchar_t *quoteChars,
                     bool appendSeparator) const;

    // Text of entry `index`, or null.
    const wchar_t *Get(int index) const;
    const PathEntry *Entry(int index) const;
    // The entry whose key equals that of `path`, or null.
    const PathEntry *Lookup(const wchar_t *path);
    int Count() override { return count; }
    int Count() const { return count; }
    // Gives entry `index` a new text (and key); false when there is no such
    // entry or the text is empty.
    bool Replace(int index, const wchar_t *path);
    // Removes every entry; the list stays usable.
    void Clear() override;
    void Reset() override { Clear(); }
    uint32_t Flags() const { return flags; }

    bool IsSameKey(Obj *obj, const void *probe) override;

private:
    bool Grow();
    bool Append(PathEntry *entry);
    bool FillEntry(PathEntry *entry, const wchar_t *path) const;
    int QuotedLength(const PathEntry *entry, const wchar_t *quoteChars) const;

    uint32_t flags;
    PathEntry **entries = nullptr;
    int count = 0;
    int capacity = 0;
};
