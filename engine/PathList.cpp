// Ordered path lists: entries in an array that grows in steps of 100 slots,
// filed by the hash of their upper-case key so that a repeated path is found
// without a scan.
#include "engine/PathList.h"

#include <cstdlib>
#include <cwchar>
#include <new>

#include "foundation/Text.h"

namespace {

// With the array empty after Clear, the first Append allocates 100 slots and the 101st entry takes
// it to 200.
constexpr int GROW_STEP = 100;

bool IsSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// Copies `length` characters and adds the terminator itself, so the text may be cut short, as
// FillEntry does to drop a trailing separator. Returns null when memory runs out; the caller frees
// the result with delete[].
wchar_t *CopyOf(const wchar_t *text, int length)
{
    wchar_t *copy = new (std::nothrow) wchar_t[length + 1];
    if (copy) {
        wmemcpy(copy, text, length);
        copy[length] = 0;
    }
    return copy;
}

template <class T> void Swap(T &a, T &b)
{
    T kept = a;
    a = b;
    b = kept;
}

// Moves the text and flags of `from` into `to`; `from` ends up holding the old
// text of `to`, so deleting it frees what `to` no longer needs.
void TakeOver(PathEntry *to, PathEntry *from)
{
    // hashId is not exchanged. In AddPath both entries have the same key and so the same hash;
    // Replace passes the new hash to Insert.
    Swap(to->path, from->path);
    Swap(to->key, from->key);
    Swap(to->length, from->length);
    Swap(to->keyLength, from->keyLength);
    Swap(to->hasTrailingSep, from->hasTrailingSep);
    Swap(to->ignoreTrailingSep, from->ignoreTrailingSep);
}

} // namespace

// An entry owns both buffers. Lookup and Replace rely on this to free the text of their entries on
// the stack.
PathEntry::~PathEntry()
{
    delete[] path;
    delete[] key;
}

PathList::PathList(uint32_t listFlags) : flags(listFlags)
{
    Init(BUCKETS);
}

// The base table is built empty instead of being copied, because each list must file its own
// entries. The assignment then fills it.
PathList::PathList(const PathList &other) : THashTblT<unsigned>(), flags(other.flags)
{
    Init(BUCKETS);
    *this = other;
}

PathList::~PathList()
{
    // Must run here, while the base table still exists, since Clear takes each entry out of it.
    Clear();
}

PathList &PathList::operator=(const PathList &other)
{
    if (this == &other)
        return *this;
    Clear();
    flags = other.flags;
    for (int i = 0; i < other.count; i++) {
        const PathEntry *source = other.entries[i];
        PathEntry *copy = new (std::nothrow) PathEntry;
        if (!copy)
            break;
        copy->path = CopyOf(source->path, source->length);
        copy->key = CopyOf(source->key, source->keyLength);
        copy->length = source->length;
        copy->keyLength = source->keyLength;
        copy->hasTrailingSep = source->hasTrailingSep;
        copy->ignoreTrailingSep = source->ignoreTrailingSep;
        copy->hashId = source->hashId;
        // An entry belongs to the list only once Append succeeds. On failure it is deleted here
        // and the list keeps the entries copied so far.
        if (!copy->path || !copy->key || !Append(copy)) {
            delete copy;
            break;
        }
    }
    return *this;
}

bool PathList::IsSameKey(Obj *obj, const void *probe)
{
    auto filed = static_cast<const PathEntry *>(obj);
    auto wanted = static_cast<const PathEntry *>(probe);
    // The lengths are compared first, so wmemcmp never reads past the shorter key. Both keys are
    // already upper case, which makes the exact comparison ignore case.
    return filed->keyLength == wanted->keyLength &&
           wmemcmp(filed->key, wanted->key, wanted->keyLength) == 0;
}

// Sets text, key and hash together, so that they always agree. With IGNORE_TRAILING_SEP, `C:\Dir\`
// keeps its 7 characters as path but gets the 6-character key `C:\DIR`, the same key as `c:\dir`.
bool PathList::FillEntry(PathEntry *entry, const wchar_t *path) const
{
    int length = (int)wcslen(path);
    bool trailing = length > 0 && IsSeparator(path[length - 1]);
    bool ignoreTrailing = (flags & IGNORE_TRAILING_SEP) != 0;
    int keyLength = trailing && ignoreTrailing ? length - 1 : length;

    wchar_t *text = CopyOf(path, length);
    wchar_t *key = CopyOf(path, keyLength);
    if (!text || !key) {
        delete[] text;
        delete[] key;
        return false;
    }
    if (keyLength > 0)
        CharUpperBuffW(key, keyLength);
    // The old buffers go only after both copies exist, so a failed call leaves the entry
    // unchanged.
    delete[] entry->path;
    delete[] entry->key;
    entry->path = text;
    entry->key = key;
    entry->length = length;
    entry->keyLength = keyLength;
    entry->hasTrailingSep = trailing;
    entry->ignoreTrailingSep = ignoreTrailing;
    entry->hashId = HashBytes32(key, keyLength * sizeof(wchar_t));
    return true;
}

bool PathList::Grow()
{
    int grown = capacity + GROW_STEP;
    // realloc leaves the old block intact on failure, so `entries` is overwritten only after the
    // check.
    auto slots = static_cast<PathEntry **>(realloc(entries, grown * sizeof(PathEntry *)));
    if (!slots)
        return false;
    entries = slots;
    capacity = grown;
    return true;
}

bool PathList::Append(PathEntry *entry)
{
    // The slot is secured before the entry is filed: a failed Grow must not leave the table
    // pointing to an entry that the caller then deletes.
    if (count == capacity && !Grow())
        return false;
    if (!Insert(entry, entry->hashId))
        return false;
    entries[count++] = entry;
    return true;
}

// Returns true only for a new entry. Without ALLOW_SAME, a repeated path keeps its place in the
// order but takes the latest spelling: `C:\dir` followed by `c:\DIR` leaves one entry reading
// `c:\DIR`, and the result is false.
bool PathList::AddPath(const wchar_t *path)
{
    if (!path || !*path)
        return false;
    PathEntry *entry = new (std::nothrow) PathEntry;
    if (!entry)
        return false;
    if (!FillEntry(entry, path)) {
        delete entry;
        return false;
    }
    if (!(flags & ALLOW_SAME)) {
        auto existing = static_cast<PathEntry *>(Find(entry, entry->hashId));
        if (existing) {
            TakeOver(existing, entry);
            delete entry;
            return false;
        }
    }
    if (!Append(entry)) {
        delete entry;
        return false;
    }
    return true;
}

int PathList::AddPathList(const wchar_t *text, const wchar_t *separators)
{
    if (!text || !*text)
        return 0;
    // The pieces are cut from a private copy because `text` is const. AddPath copies each piece,
    // so the buffer can be freed after the loop.
    wchar_t *work = CopyOf(text, (int)wcslen(text));
    if (!work)
        return 0;
    bool stripQuotes = !(flags & KEEP_QUOTES);
    int added = 0;
    wchar_t *saved = nullptr;
    for (wchar_t *piece = SplitToken(work, separators, &saved, stripQuotes); piece;
         piece = SplitToken(nullptr, separators, &saved, stripQuotes)) {
        // Repeated paths that only refresh an entry are not counted.
        if (AddPath(piece))
            added++;
    }
    delete[] work;
    return added;
}

// Must stay the one place that decides on quoting: JoinPaths recognises a quoted entry by the 2
// extra characters, and JoinedLength sizes the buffer with the same result.
int PathList::QuotedLength(const PathEntry *entry, const wchar_t *quoteChars) const
{
    bool quoted = quoteChars && *quoteChars && wcspbrk(entry->path, quoteChars);
    return entry->length + (quoted ? 2 : 0);
}

// Returns the length without the terminator, or -1 if the text does not fit; the buffer then holds
// the whole entries that did, terminated. `a` and `b c` with separator `;`, a space as quote
// character and a final separator give `a;"b c";`, which returns 8 and needs a capacity of 9.
int PathList::JoinPaths(wchar_t *buffer, int capacity, const wchar_t *separator,
                        const wchar_t *quoteChars, bool appendSeparator) const
{
    if (!buffer || capacity <= 0)
        return -1;
    int separatorLength = (int)wcslen(separator);
    // The final separator and the terminator must always find room.
    int reserve = (appendSeparator ? separatorLength : 0) + 1;
    int pos = 0;
    for (int i = 0; i < count; i++) {
        const PathEntry *entry = entries[i];
        int lead = i > 0 ? separatorLength : 0;
        int length = QuotedLength(entry, quoteChars);
        if (pos + lead + length + reserve > capacity) {
            buffer[pos] = 0;
            return -1;
        }
        wmemcpy(buffer + pos, separator, lead);
        pos += lead;
        bool quoted = length != entry->length;
        if (quoted)
            buffer[pos++] = L'"';
        wmemcpy(buffer + pos, entry->path, entry->length);
        pos += entry->length;
        if (quoted)
            buffer[pos++] = L'"';
    }
    if (appendSeparator && count > 0) {
        wmemcpy(buffer + pos, separator, separatorLength);
        pos += separatorLength;
    }
    buffer[pos] = 0;
    return pos;
}

// Counts the terminator, unlike the result of JoinPaths, so it can be passed on as the capacity.
// An empty list gives 1, even with appendSeparator.
int PathList::JoinedLength(const wchar_t *separator, const wchar_t *quoteChars,
                           bool appendSeparator) const
{
    int separatorLength = (int)wcslen(separator);
    int length = 1;
    for (int i = 0; i < count; i++)
        length += (i > 0 ? separatorLength : 0) + QuotedLength(entries[i], quoteChars);
    if (appendSeparator && count > 0)
        length += separatorLength;
    return length;
}

// The pointer belongs to the list and dies when the entry is replaced, cleared or given a new
// spelling by AddPath.
const wchar_t *PathList::Get(int index) const
{
    const PathEntry *entry = Entry(index);
    return entry ? entry->path : nullptr;
}

const PathEntry *PathList::Entry(int index) const
{
    return index >= 0 && index < count ? entries[index] : nullptr;
}

const PathEntry *PathList::Lookup(const wchar_t *path)
{
    if (!path)
        return nullptr;
    // The probe is built with the list's own flags, so case and an ignored trailing separator are
    // treated as they were for the filed entries.
    PathEntry probe;
    if (!FillEntry(&probe, path))
        return nullptr;
    return static_cast<const PathEntry *>(Find(&probe, probe.hashId));
}

bool PathList::Replace(int index, const wchar_t *path)
{
    if (index < 0 || index >= count || !path || !*path)
        return false;
    PathEntry fresh;
    // `path` is copied before anything changes, so it may even be the current text of this entry.
    if (!FillEntry(&fresh, path))
        return false;
    PathEntry *entry = entries[index];
    // The entry leaves the table while its old key and hash still hold, and is filed again under
    // the new ones. Its index stays the same.
    Remove(entry);
    TakeOver(entry, &fresh);
    Insert(entry, fresh.hashId);
    return true;
}

void PathList::Clear()
{
    for (int i = 0; i < count; i++) {
        // Unfiled before deletion, so the table never refers to a freed entry.
        Remove(entries[i]);
        delete entries[i];
    }
    free(entries);
    entries = nullptr;
    count = 0;
    capacity = 0;
}
