// FilterSet: the engine's classifier of directory entries. It compiles the
// include and exclude patterns against each source base, keeps the depth
// stacks of component offsets for the three path buffers, and decides for every
// entry whether it is taken, skipped or only walked through. Also the text
// form of the date limits.
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/PathList.h"
#include "engine/PatternSet.h"
#include "engine/SizeText.h" // ParseFilterSize, the size limits' text form

// Bits of FilterSet::Kinds().
constexpr uint32_t INC_FILE = 0x1;
constexpr uint32_t EXC_FILE = 0x2;
constexpr uint32_t INC_DIR = 0x4;
constexpr uint32_t EXC_DIR = 0x8;
constexpr uint32_t FILTER_DATE = 0x10;
constexpr uint32_t FILTER_SIZE = 0x20;
constexpr uint32_t FILTER_WILDCARDS = INC_FILE | EXC_FILE | INC_DIR | EXC_DIR;

// Results of MatchFilters.
constexpr int FILTER_OUT = 1;   // skip the entry
constexpr int FILTER_IN = 2;    // take it (and, for a directory, all below it)
constexpr int FILTER_ROUTE = 3; // a directory walked only to reach what lies below

// Texts of the classifier's reports.
extern const wchar_t BAD_PATTERN_TEXT[];   // "Bad or Too long windcard string"
extern const wchar_t DEPTH_ERROR_FORMAT[]; // "Depth Error(%d)"

// How the classifier reports: the engine routes this into its error report.
// `flags` are the engine's report flags (always stop and no system text here).
typedef void (*FilterReportFn)(void *context, const wchar_t *message, const wchar_t *path,
                               uint32_t flags);

class FilterSet {
public:
    FilterSet() = default;
    FilterSet(const FilterSet &) = delete;
    FilterSet &operator=(const FilterSet &) = delete;

    void SetReporter(FilterReportFn report, void *context);
    // The engine's three path buffers, which select the depth stack MatchFilters
    // uses; any other buffer uses the target stack.
    void SetPathBuffers(const wchar_t *srcPath, const wchar_t *dstPath, const wchar_t *targetPath);

    // Takes over a job's filter inputs: the lists stay owned by the caller and
    // must outlive the job. Clears the compiled sets, forgets absolute patterns
    // and sets the date and size bits. fromDate/toDate 0 and minSize/maxSize -1
    // mean no limit.
    void BeginJob(const PathList *includeList, const PathList *excludeList, int64_t fromDate,
                  int64_t toDate, int64_t minSize, int64_t maxSize);
    // Compiles the patterns against `baseDir` (the directory whose entries the
    // scan enumerates) when needed; false after a bad pattern has been reported.
    bool SetupFilters(const wchar_t *baseDir);
    // Frees the compiled sets and the base (the date and size bits stay).
    void ClearFilters();
    // Restarts the depth stacks for a source entry whose names begin at
    // srcBaseLen / dstBaseLen; `copyDirItself` makes the first level the base.
    void ResetDepthStacks(int srcBaseLen, int dstBaseLen, bool copyDirItself);
    // The scanners push the offset where the names inside a directory begin
    // when they enter it, and pop it when they leave.
    void PushDepth(const wchar_t *pathBuffer, int offset);
    void PopDepth(const wchar_t *pathBuffer);

    // Classifies one directory entry: appends `name` to pathBuffer at dirLength
    // (the caller guarantees room) and returns FILTER_OUT, FILTER_IN,
    // FILTER_ROUTE or parentState.
    int MatchFilters(wchar_t *pathBuffer, int dirLength, DWORD attributes, const wchar_t *name,
                     int64_t writeTime, int64_t size, int parentState);

    uint32_t Kinds() const { return filterKinds; }
    bool HasWildcards() const { return (filterKinds & FILTER_WILDCARDS) != 0; }
    bool HasAbsoluteFilter() const { return hasAbsoluteFilter; }
    // The base the patterns were compiled against (no long-path prefix, with a
    // trailing backslash), empty before the first compile or after a failure.
    const std::wstring &Base() const { return filterBase; }

private:
    // Kind index: anchored + 2 * exclude + 4 * directory.
    static constexpr int KIND_COUNT = 8;
    typedef std::vector<std::unique_ptr<PatternSet>> SetsByDepth;

    bool CompileList(const PathList *list, bool exclude);
    bool CompilePattern(const wchar_t *pattern, bool exclude);
    bool AddToSet(int kind, int depth, const wchar_t *text, const wchar_t *original);
    void Report(const wchar_t *message, const wchar_t *path);
    std::vector<int32_t> &StackOf(const wchar_t *pathBuffer);
    bool MatchesAny(int kind, const wchar_t *path, const int32_t *offsets, int depth) const;
    bool RouteLeadsDeeper(const wchar_t *path, const int32_t *offsets, int depth) const;

    const PathList *includes = nullptr;
    const PathList *excludes = nullptr;
    int64_t fromDate = 0, toDate = 0;
    int64_t minSize = -1, maxSize = -1;
    uint32_t filterKinds = 0;
    bool hasAbsoluteFilter = false;
    bool copyDirItself = false;
    std::wstring filterBase;
    SetsByDepth sets[KIND_COUNT];

    const wchar_t *srcBuffer = nullptr;
    const wchar_t *dstBuffer = nullptr;
    const wchar_t *targetBuffer = nullptr;
    std::vector<int32_t> srcStack, dstStack, targetStack;

    FilterReportFn reportFn = nullptr;
    void *reportContext = nullptr;
};

// A date limit as typed: "+n" or "-n" with a unit W, D, h, m or s relative to
// now, or YYYYMMDD[hh[mm[ss]]] local time (digits grouped by " ", "/" or ":").
// Returns the UTC file time, or -1 when the text is not a date.
int64_t ParseFilterDate(const wchar_t *text, bool isToDate);
