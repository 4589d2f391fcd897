// The entry classifier: placement of each pattern (absolute, anchored or
// relative; file or directory; its depth) into the pattern sets, the depth
// stacks, the decision per directory entry, and the date and size texts.
#include "engine/Filters.h"

#include <algorithm>
#include <cwchar>

#include "engine/CopyInfo.h"
#include "foundation/Debug.h"
#include "foundation/Paths.h"

// Turns typed patterns and date limits into a verdict for each entry a directory scan meets.
// BeginJob stores the limits and lists, SetupFilters compiles the lists into pattern sets indexed
// by kind and then depth, and MatchFilters consults those sets during the walk. Stacks of name
// offsets let a pattern be tried against just the part of the path it can cover. SetupFilters has
// to run before ResetDepthStacks and PushDepth, because they leave the stacks alone until a
// compiled pattern has set a wildcard bit. The date parser at the end shares no state with the
// class.
const wchar_t BAD_PATTERN_TEXT[] = L"Bad or Too long windcard string";
const wchar_t DEPTH_ERROR_FORMAT[] = L"Depth Error(%d)";

namespace {

// These bits add up to the index into sets: an anchored directory exclusion is 1 + 2 + 4 = 7, the
// last of the eight slots.
constexpr int ANCHORED = 1;
constexpr int EXCLUDE = 2;
constexpr int DIRECTORY = 4;
constexpr size_t STACK_RESERVE = 256;

bool IsSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// "\\server..." (or a long-path form) and "C:\..." name a place on a volume
// rather than a name relative to the source.
bool IsAbsolutePattern(const wchar_t *pattern)
{
    // The tests run in an order that stays inside the string: pattern[2] is read only once
    // pattern[1] is a colon. "C:name", with no separator, is not absolute and goes on as a
    // relative pattern.
    return (pattern[0] == L'\\' && pattern[1] == L'\\') ||
           (pattern[0] && pattern[1] == L':' && IsSeparator(pattern[2]));
}

bool IsOnlySeparators(const std::wstring &text)
{
    // Empty text also gives true. CompilePattern relies on that to refuse it before calling
    // front() and back().
    for (wchar_t c : text) {
        if (!IsSeparator(c))
            return false;
    }
    return true;
}

// Whether `path` starts with `base`, ignoring case and the spelling of
// separators.
bool StartsWithBase(const std::wstring &path, const std::wstring &base)
{
    if (path.size() < base.size())
        return false;
    for (size_t i = 0; i < base.size(); i++) {
        if (IsSeparator(path[i]) && IsSeparator(base[i]))
            continue;
        if (!SameTextIgnoringCase(&path[i], 1, &base[i], 1))
            return false;
    }
    return true;
}

// Separators outside classes; a malformed class ends the count (the pattern
// is then refused when it is compiled).
int PatternDepth(const std::wstring &text)
{
    int depth = 0;
    for (const wchar_t *p = text.c_str(); p && *p;) {
        bool negated;
        if (*p == L'[') {
            // The whole class is stepped over, so a separator inside it adds no depth. A null
            // result ends the loop through its `p &&` test.
            p = ReadPatternClass(p, &negated, nullptr, nullptr);
            continue;
        }
        if (IsSeparator(*p))
            depth++;
        p++;
    }
    return depth;
}

std::wstring WithoutLongPrefix(const wchar_t *path)
{
    std::wstring text(path);
    StripLongPathPrefix(text.data(), text.data());
    // The prefix is stripped inside the string's own storage, which leaves its length unchanged.
    // Without this cut, size() and back() would still count the leftover characters.
    text.resize(wcslen(text.c_str()));
    return text;
}

} // namespace

void FilterSet::SetReporter(FilterReportFn report, void *context)
{
    reportFn = report;
    reportContext = context;
}

void FilterSet::SetPathBuffers(const wchar_t *srcPath, const wchar_t *dstPath,
                               const wchar_t *targetPath)
{
    srcBuffer = srcPath;
    dstBuffer = dstPath;
    targetBuffer = targetPath;
}

void FilterSet::BeginJob(const PathList *includeList, const PathList *excludeList, int64_t from,
                         int64_t to, int64_t minimum, int64_t maximum)
{
    // This empties the base too, so the next SetupFilters compiles the new lists even when the
    // source is the same as in the last job.
    ClearFilters();
    includes = includeList;
    excludes = excludeList;
    fromDate = from;
    toDate = to;
    minSize = minimum;
    maxSize = maximum;
    hasAbsoluteFilter = false;
    filterKinds = 0;
    if (fromDate != 0 || toDate != 0)
        filterKinds |= FILTER_DATE;
    if (minSize != -1 || maxSize != -1)
        filterKinds |= FILTER_SIZE;
}

void FilterSet::ClearFilters()
{
    for (SetsByDepth &byDepth : sets)
        byDepth.clear();
    filterBase.clear();
    // Compiling sets the wildcard bits again for each new base. The date and size bits come from
    // BeginJob alone and would be lost if cleared here.
    filterKinds &= ~FILTER_WILDCARDS;
}

void FilterSet::Report(const wchar_t *message, const wchar_t *path)
{
    if (reportFn)
        reportFn(reportContext, message, path, REPORT_STOP | REPORT_NO_SYSERR);
}

bool FilterSet::SetupFilters(const wchar_t *baseDir)
{
    std::wstring base = WithoutLongPrefix(baseDir);
    // The trailing backslash keeps base "C:\src\" from accepting "C:\srcold\a", and CompilePattern
    // later reuses it as the leading separator of the shortened pattern.
    if (base.empty() || base.back() != L'\\')
        base += L'\\';
    if (SameTextIgnoringCase(base.c_str(), int(base.size()), filterBase.c_str(),
                             int(filterBase.size())))
        return true;
    // Relative patterns do not depend on the base: compiled once, they serve
    // every source. Only absolute ones must be placed again.
    if (!filterBase.empty() && !hasAbsoluteFilter)
        return true;
    ClearFilters();
    // Must be set before compiling, since CompilePattern measures absolute patterns against it.
    filterBase = base;
    if (!CompileList(includes, false) || !CompileList(excludes, true)) {
        // With an empty base neither early return above can apply, so the next call compiles again
        // instead of accepting half-filled sets.
        filterBase.clear();
        return false;
    }
    return true;
}

bool FilterSet::CompileList(const PathList *list, bool exclude)
{
    for (int i = 0; list && i < list->Count(); i++) {
        if (!CompilePattern(list->Get(i), exclude))
            return false;
    }
    return true;
}

bool FilterSet::CompilePattern(const wchar_t *pattern, bool exclude)
{
    std::wstring text;
    if (IsAbsolutePattern(pattern)) {
        text = WithoutLongPrefix(pattern);
        // Set even for an exclusion that is dropped below: it may lie under the next source, so a
        // change of base must compile the lists again.
        hasAbsoluteFilter = true;
        if (!StartsWithBase(text, filterBase)) {
            DebugW(L"no match base=%ls path=%ls\n", filterBase.c_str(), text.c_str());
            // An exclusion elsewhere cannot touch this source; an inclusion
            // elsewhere could never be met, so the run is refused.
            if (exclude)
                return true;
            Report(BAD_PATTERN_TEXT, pattern);
            return false;
        }
        // Keeps the base's last backslash so that the rest counts as anchored. With base "C:\src\"
        // (7 characters), "C:\src\sub\*.txt" loses 6 and becomes "\sub\*.txt".
        text.erase(0, filterBase.size() - 1);
        DebugW(L"reg base=%ls path=%ls len=%d\n", filterBase.c_str(), text.c_str(),
               (int)text.size());
    } else {
        text = pattern;
    }
    // Also catches an absolute pattern that names just the base: "C:\src\" shrinks to "\", which
    // leaves nothing to match.
    if (IsOnlySeparators(text)) {
        Report(BAD_PATTERN_TEXT, pattern);
        return false;
    }
    int kind = exclude ? EXCLUDE : 0;
    if (IsSeparator(text.front())) {
        text.erase(0, 1);
        kind |= ANCHORED;
    }
    // Removed before the depth is counted: "sub\" is a directory pattern of depth 0, while
    // "sub\*.txt" is a file pattern of depth 1.
    if (IsSeparator(text.back())) {
        text.pop_back();
        kind |= DIRECTORY;
    }
    return AddToSet(kind, PatternDepth(text), text.c_str(), pattern);
}

bool FilterSet::AddToSet(int kind, int depth, const wchar_t *text, const wchar_t *original)
{
    SetsByDepth &byDepth = sets[kind];
    // Depths that no pattern uses stay null, so readers of these vectors test the pointer before
    // matching.
    if ((int)byDepth.size() <= depth)
        byDepth.resize(depth + 1);
    std::unique_ptr<PatternSet> &set = byDepth[depth];
    if (!set)
        set.reset(new (std::nothrow) PatternSet);
    if (!set || !set->AddPattern(text)) {
        Report(BAD_PATTERN_TEXT, original);
        return false;
    }
    bool isDir = kind & DIRECTORY;
    if (kind & EXCLUDE)
        filterKinds |= isDir ? EXC_DIR : EXC_FILE;
    else
        filterKinds |= isDir ? INC_DIR : INC_FILE;
    return true;
}

void FilterSet::ResetDepthStacks(int srcBaseLen, int dstBaseLen, bool dirItself)
{
    copyDirItself = dirItself;
    if (!HasWildcards())
        return;
    // Room for deep trees up front, so that entering a directory during the
    // scan does not allocate.
    for (std::vector<int32_t> *stack : {&srcStack, &dstStack, &targetStack})
        stack->reserve(STACK_RESERVE);
    // Each stack starts with one level. When the directory itself is copied, that level holds its
    // own name, and MatchFilters skips it so that patterns begin at its contents.
    srcStack.assign(1, srcBaseLen);
    dstStack.assign(1, dstBaseLen);
    targetStack.assign(1, dstBaseLen);
}

std::vector<int32_t> &FilterSet::StackOf(const wchar_t *pathBuffer)
{
    // Buffers are told apart by address, not by content, so callers must pass the same pointers
    // they gave to SetPathBuffers.
    if (pathBuffer == srcBuffer)
        return srcStack;
    if (pathBuffer == dstBuffer)
        return dstStack;
    return targetStack;
}

void FilterSet::PushDepth(const wchar_t *pathBuffer, int offset)
{
    if (HasWildcards())
        StackOf(pathBuffer).push_back(offset);
}

void FilterSet::PopDepth(const wchar_t *pathBuffer)
{
    std::vector<int32_t> &stack = StackOf(pathBuffer);
    if (HasWildcards() && !stack.empty())
        stack.pop_back();
}

bool FilterSet::MatchesAny(int kind, const wchar_t *path, const int32_t *offsets, int depth) const
{
    // A relative set of depth k sees the item's last k + 1 components.
    const SetsByDepth &relative = sets[kind];
    // For "C:\abc\def\x.txt" with offsets {3, 7, 11} and depth 3, the set for k = 1 starts at
    // offsets[1] = 7 and sees "def\x.txt", which "def\*.txt" can match.
    for (int k = std::min((int)relative.size(), depth) - 1; k >= 0; k--) {
        if (relative[k] && relative[k]->Match(path + offsets[depth - 1 - k]))
            return true;
    }
    // An anchored set sees the whole path below the base, at its own depth only.
    const SetsByDepth &anchored = sets[kind | ANCHORED];
    int level = depth - 1;
    return level < (int)anchored.size() && anchored[level] &&
           anchored[level]->Match(path + offsets[0]);
}

bool FilterSet::RouteLeadsDeeper(const wchar_t *path, const int32_t *offsets, int depth) const
{
    const SetsByDepth &anchored = sets[DIRECTORY | ANCHORED];
    // Starts one level below the directory's own, depth - 1, which MatchesAny has already tried. A
    // partial match is enough, because the walk still has components to add.
    for (int level = depth; level < (int)anchored.size(); level++) {
        bool partial = false;
        if (anchored[level] && (anchored[level]->Match(path + offsets[0], &partial) || partial))
            return true;
    }
    return false;
}

int FilterSet::MatchFilters(wchar_t *pathBuffer, int dirLength, DWORD attributes,
                            const wchar_t *name, int64_t writeTime, int64_t size, int parentState)
{
    if (!filterKinds)
        return FILTER_IN;
    bool isDir = attributes & FILE_ATTRIBUTE_DIRECTORY;
    // Directories are never held to the windows, so that an old directory is
    // still searched for new files.
    if (!isDir) {
        // Both limits are inclusive. A toDate of 0 needs its own test, or it would reject files
        // for being later than zero.
        if ((filterKinds & FILTER_DATE) &&
            (writeTime < fromDate || (toDate != 0 && writeTime > toDate)))
            return FILTER_OUT;
        if ((filterKinds & FILTER_SIZE) && (size < minSize || (maxSize != -1 && size > maxSize)))
            return FILTER_OUT;
    }
    if (!HasWildcards())
        return FILTER_IN;
    // A routed directory is walked only to reach deeper ones, so files lying directly in it are
    // left out.
    if (!isDir && parentState != FILTER_IN)
        return FILTER_OUT;

    // The returns above leave pathBuffer untouched; the name is appended only when patterns have
    // to be tried.
    wcscpy(pathBuffer + dirLength, name);
    const std::vector<int32_t> &stack = StackOf(pathBuffer);
    int skip = copyDirItself ? 1 : 0;
    // With copyDirItself the top directory is met while the stack holds only its own level. It has
    // no component below the base to match, so it takes the parent's state.
    if ((int)stack.size() <= skip) {
        if (isDir)
            return parentState;
        wchar_t message[32];
        swprintf(message, 32, DEPTH_ERROR_FORMAT, skip);
        Report(message, pathBuffer);
        return FILTER_OUT;
    }
    const int32_t *offsets = stack.data() + skip;
    int depth = (int)stack.size() - skip;
    int dirKind = isDir ? DIRECTORY : 0;

    // Exclusions are tried first, so they win over a matching inclusion and also over a parent
    // that is already taken.
    if ((filterKinds & (isDir ? EXC_DIR : EXC_FILE)) &&
        MatchesAny(dirKind | EXCLUDE, pathBuffer, offsets, depth))
        return FILTER_OUT;
    if (isDir && parentState == FILTER_IN)
        return FILTER_IN;
    // Without inclusions of this kind there is nothing to satisfy. A file gets here only under a
    // taken parent, so it is taken too.
    if (!(filterKinds & (isDir ? INC_DIR : INC_FILE)))
        return parentState;
    if (MatchesAny(dirKind, pathBuffer, offsets, depth))
        return FILTER_IN;
    if (!isDir)
        return FILTER_OUT;
    // A relative directory pattern can match at any depth, so no branch can be ruled out yet. With
    // anchored patterns alone, RouteLeadsDeeper can prune.
    if (!sets[DIRECTORY].empty())
        return FILTER_ROUTE;
    return RouteLeadsDeeper(pathBuffer, offsets, depth) ? FILTER_ROUTE : FILTER_OUT;
}

namespace {

constexpr int64_t TICKS_PER_SECOND = 10000000;

int64_t NowFileTime()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (int64_t)(((uint64_t)now.dwHighDateTime << 32) | now.dwLowDateTime);
}

int64_t RelativeDate(const wchar_t *text, size_t length)
{
    struct Unit {
        wchar_t letter;
        int64_t seconds;
    };
    static const Unit units[] = {
        {L'W', 604800}, {L'D', 86400}, {L'h', 3600}, {L'm', 60}, {L's', 1}};
    int64_t seconds = 0;
    for (const Unit &unit : units) {
        if (text[length - 1] == unit.letter)
            seconds = unit.seconds;
    }
    size_t digits = length - 2; // between the sign and the unit
    if (!seconds || digits == 0)
        return -1;
    // The largest count whose product still fits in 64 bits; for weeks it is 1525028. Checking
    // after each digit stops a long number before it can overflow.
    int64_t limit = INT64_MAX / (seconds * TICKS_PER_SECOND);
    int64_t count = 0;
    for (size_t i = 1; i <= digits; i++) {
        if (text[i] < L'0' || text[i] > L'9')
            return -1;
        count = count * 10 + (text[i] - L'0');
        if (count > limit)
            return -1;
    }
    int64_t offset = count * seconds * TICKS_PER_SECOND;
    int64_t now = NowFileTime();
    if (text[0] == L'+')
        return offset > INT64_MAX - now ? -1 : now + offset;
    // A moment before 1601 is no file time at all.
    return offset > now ? -1 : now - offset;
}

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// The digit count of each form, told apart by value as typed.
int DateWidth(uint64_t value)
{
    if (value > 16010000000000ULL)
        return 14;
    if (value > 160100000000ULL)
        return 12;
    if (value > 1601000000ULL)
        return 10;
    if (value > 16010000ULL)
        return 8;
    return 0;
}

int64_t AbsoluteDate(const wchar_t *text, size_t length, bool isToDate)
{
    uint64_t value = 0;
    int digits = 0, groupDigits = 0;
    for (size_t i = 0; i < length; i++) {
        wchar_t c = text[i];
        if (c >= L'0' && c <= L'9') {
            // Fourteen digits is the longest form, and the cap also keeps value far below the
            // 64-bit limit.
            if (++digits > 14)
                return -1;
            groupDigits++;
            value = value * 10 + (c - L'0');
        } else if (c == L' ' || c == L'/' || c == L':') {
            // Groups are whole two-digit fields, so "2009/1/1" is refused.
            if (groupDigits % 2)
                return -1;
            groupDigits = 0;
        } else {
            return -1;
        }
    }
    // The digit count must agree with the form the value selects, or a
    // mistyped field would shift all the others (nine digits would be read
    // as a five-digit year).
    int width = DateWidth(value);
    if (!width || digits != width)
        return -1;

    int fields[7] = {0, 0, 0, 0, 0, 0, 0}; // year, month, day, hour, minute, second, ms
    // Fields that were not typed take their last value, so an upper limit of 20090101 lasts until
    // 23:59:59.999, while a lower one starts at midnight.
    if (isToDate) {
        fields[3] = 23;
        fields[4] = fields[5] = 59;
        fields[6] = 999;
    }
    // Peels two digits at a time from the right. 2009010112 has width 10, so it starts at field 3:
    // hour 12, day 1, month 1, and 2009 remains as the year.
    for (int field = (width - 8) / 2 + 2; field >= 1; field--) {
        fields[field] = (int)(value % 100);
        value /= 100;
    }
    fields[0] = (int)value;
    int year = fields[0], month = fields[1], day = fields[2];
    // The month is checked before DaysInMonth is called, because that function indexes its table
    // with month - 1.
    if (year < 1601 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
        fields[3] > 23 || fields[4] > 59 || fields[5] > 59)
        return -1;

    SYSTEMTIME local = {};
    local.wYear = (WORD)year;
    local.wMonth = (WORD)month;
    local.wDay = (WORD)day;
    local.wHour = (WORD)fields[3];
    local.wMinute = (WORD)fields[4];
    local.wSecond = (WORD)fields[5];
    local.wMilliseconds = (WORD)fields[6];
    SYSTEMTIME utc;
    FILETIME time;
    // A null zone means the system's current time zone, so the same text gives different file
    // times on machines set to different zones.
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) ||
        !SystemTimeToFileTime(&utc, &time))
        return -1;
    return (int64_t)(((uint64_t)time.dwHighDateTime << 32) | time.dwLowDateTime);
}

bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

} // namespace

int64_t ParseFilterDate(const wchar_t *text, bool isToDate)
{
    if (!text)
        return -1;
    while (IsBlank(*text))
        text++;
    size_t length = wcslen(text);
    // Only the length shrinks; the trailing blanks stay in the text, so the parsers must stop at
    // length and not at the terminator.
    while (length > 0 && IsBlank(text[length - 1]))
        length--;
    if (length == 0)
        return -1;
    // The shortest relative form is a sign, one digit and a unit. The check also keeps the
    // unsigned length - 2 in RelativeDate from wrapping on a lone sign.
    if (text[0] == L'+' || text[0] == L'-')
        return length < 3 ? -1 : RelativeDate(text, length);
    return AbsoluteDate(text, length, isToDate);
}
