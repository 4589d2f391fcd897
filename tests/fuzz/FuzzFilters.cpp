// The pattern compiler and the entry classifier. Line 1 is the include list,
// line 2 the exclude list (";" between patterns, as the command line gives
// them), line 3 a date text, line 4 a size text, and every further line a path
// below the source, classified component by component as the scanner does.
#include <cstring>

#include "FuzzInput.h"
#include "engine/Filters.h"
#include "foundation/Paths.h"

namespace {

constexpr size_t PATH_LIMIT = 8000; // units of one classified path
const wchar_t BASE[] = L"C:\\base\\";

void Ignore(void *, const wchar_t *, const wchar_t *, uint32_t) {}

// Walks `relative` as the scanner would: each directory level is matched,
// then entered when the classifier lets it in.
void Classify(FilterSet &filters, wchar_t *buffer, const std::wstring &relative)
{
    int baseLength = int(wcslen(BASE));
    wmemcpy(buffer, BASE, baseLength + 1);
    filters.ResetDepthStacks(baseLength, baseLength, false);
    int dirLength = baseLength;
    int parent = filters.Kinds() & INC_DIR ? FILTER_ROUTE : FILTER_IN;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find_first_of(L"\\/", start);
        bool isDir = end != std::wstring::npos;
        std::wstring name = relative.substr(start, isDir ? end - start : std::wstring::npos);
        start = isDir ? end + 1 : relative.size() + 1;
        if (name.empty())
            continue;
        DWORD attributes = isDir ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
        int result = filters.MatchFilters(buffer, dirLength, attributes, name.c_str(),
                                          int64_t(name.size()) << 40, int64_t(name.size()), parent);
        if (!isDir || result == FILTER_OUT)
            break;
        dirLength += int(name.size());
        buffer[dirLength++] = L'\\';
        buffer[dirLength] = 0;
        filters.PushDepth(buffer, dirLength);
        parent = result;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::wstring> lines = Lines(WideFromBytes(data, size));
    lines.resize(std::max<size_t>(lines.size(), 4));
    ParseFilterDate(lines[2].c_str(), true);
    ParseFilterDate(lines[2].c_str(), false);
    int64_t limit = ParseFilterSize(lines[3].c_str());

    PathList includes, excludes;
    includes.AddPathList(lines[0].c_str(), L";");
    excludes.AddPathList(lines[1].c_str(), L";");
    static std::vector<wchar_t> src(LONG_PATH_SIZE), dst(LONG_PATH_SIZE), target(LONG_PATH_SIZE);
    FilterSet filters;
    filters.SetReporter(Ignore, nullptr);
    filters.SetPathBuffers(src.data(), dst.data(), target.data());
    filters.BeginJob(&includes, &excludes, 0, 0, -1, limit >= 0 ? limit : -1);
    if (!filters.SetupFilters(BASE))
        return 0;
    for (size_t i = 4; i < lines.size(); i++) {
        if (lines[i].size() < PATH_LIMIT)
            Classify(filters, src.data(), lines[i]);
    }

    // The sets alone, every pattern of both lists in one, matched against
    // every path with and without the partial answer.
    PatternSet set;
    for (const PathList *list : {&includes, &excludes}) {
        for (int i = 0; i < list->Count(); i++)
            set.AddPattern(list->Get(i));
    }
    for (size_t i = 4; i < lines.size(); i++) {
        bool partial;
        set.Match(lines[i].c_str(), &partial);
        set.Match(lines[i].c_str());
    }
    return 0;
}
