// The nine input histories: most-recently-used lists of a fixed length, kept in
// their own sections under the keys "0", "1", ...
#include "config/ConfigStore.h"

#include "config/StoreHelpers.h"
#include "foundation/Text.h"

#include <algorithm>
#include <cwchar>

namespace {
// Loads, updates and saves the recent-input lists, one section per kind. ReadHistories sizes each
// list to historyLen, padding with empty strings, and AddToHistory only reorders or overwrites
// entries, so that length holds until the next read. Reading has to come first, because additions
// to an unsized list are dropped. The section names are indexed by HistoryKind and must stay in
// the enum's order.
const char *const historySections[HISTORY_COUNT] = {
    "src_history",      "dst_history",    "del_history",     "include_history", "exclude_history",
    "fromdate_history", "todate_history", "minsize_history", "maxsize_history"};

// Keys past the list length are left over from a longer max_history; a file
// edited by hand could hold any number, so the clean-up stops somewhere.
constexpr int maxStaleKeys = 30;

bool IsFilterHistory(int kind)
{
    return kind == INCLUDE_HISTORY || kind == EXCLUDE_HISTORY;
}

void IndexKey(char *key, int index)
{
    FormatBounded(key, 16, "%d", index);
}
} // namespace

void ConfigStore::ReadHistories()
{
    char key[16];
    for (int kind = 0; kind < HISTORY_COUNT; kind++) {
        SetSection(historySections[kind]);
        std::vector<std::wstring> &list = histories[kind];
        list.assign(historyLen, std::wstring());
        for (int i = 0; i < historyLen; i++) {
            IndexKey(key, i);
            list[i] = IsFilterHistory(kind) ? ReadFilter(key) : ReadText(key);
        }
        // With historyLen 10 this tries keys "10" to "39" and stops at the first one DelKey does
        // not delete.
        for (int i = historyLen; i < historyLen + maxStaleKeys; i++) {
            IndexKey(key, i);
            if (!DelKey(key))
                break;
        }
    }
}

void ConfigStore::WriteHistories()
{
    char key[16];
    for (int kind = 0; kind < HISTORY_COUNT; kind++) {
        SetSection(historySections[kind]);
        const std::vector<std::wstring> &list = histories[kind];
        for (int i = 0; i < (int)list.size(); i++) {
            IndexKey(key, i);
            // maxHistory may have been edited since the lists were sized: with 20 entries and a
            // new limit of 10, keys 0-9 are written and 10-19 deleted.
            if (i < maxHistory)
                WriteText(key, list[i]);
            else
                DelKey(key);
        }
    }
}

bool ConfigStore::AddToHistory(HistoryKind kind, const wchar_t *text)
{
    if (!text || !text[0] || wcslen(text) > historyMaxChars)
        return false;
    std::vector<std::wstring> &list = histories[kind];
    // A zero-length list has no last entry to rotate; the text itself was acceptable, so this is
    // not a refusal.
    if (list.empty())
        return true;
    auto found = std::find_if(list.begin(), list.end(), [text](const std::wstring &entry) {
        return EqualsNoCase(entry, text);
    });
    // A new text recycles the oldest place: adding d to a, b, c rotates to c, a, b and then
    // overwrites c.
    if (found == list.end()) {
        std::rotate(list.begin(), list.end() - 1, list.end());
        list.front() = text;
    } else {
        // Moves the match to the front and shifts only the entries before it. The stored spelling
        // stays, even if the new text differs in case.
        std::rotate(list.begin(), found, found + 1);
    }
    return true;
}

bool ConfigStore::AddHistory(const wchar_t *srcText, const wchar_t *dstText)
{
    bool srcAdded = AddToHistory(SRC_HISTORY, srcText);
    bool dstAdded = AddToHistory(DST_HISTORY, dstText);
    return srcAdded && dstAdded;
}

bool ConfigStore::AddDelHistory(const wchar_t *srcText)
{
    return AddToHistory(DEL_HISTORY, srcText);
}

bool ConfigStore::AddFilterHistory(const wchar_t *include, const wchar_t *exclude,
                                   const wchar_t *fromDate, const wchar_t *toDate,
                                   const wchar_t *minSize, const wchar_t *maxSize)
{
    const wchar_t *texts[] = {include, exclude, fromDate, toDate, minSize, maxSize};
    const HistoryKind kinds[] = {INCLUDE_HISTORY, EXCLUDE_HISTORY, FROMDATE_HISTORY,
                                 TODATE_HISTORY,  MINSIZE_HISTORY, MAXSIZE_HISTORY};
    bool allAdded = true;
    // The call stands left of && so that a refused text does not keep the later lists from being
    // updated.
    for (int i = 0; i < 6; i++)
        allAdded = AddToHistory(kinds[i], texts[i]) && allAdded;
    return allAdded;
}
