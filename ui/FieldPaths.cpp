// Helpers for the paths of the main window's fields; see FieldPaths.h.
#include "ui/FieldPaths.h"

#include <windows.h>

#include <algorithm>
#include <utility>

std::wstring Trimmed(const std::wstring &text)
{
    size_t first = text.find_first_not_of(L" \t\r\n");
    // Text that is empty or all white space ends here; going on would call substr with npos as its
    // start, which throws.
    if (first == std::wstring::npos)
        return L"";
    size_t last = text.find_last_not_of(L" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::vector<std::wstring> SplitEntry(const std::wstring &entry, wchar_t separator)
{
    std::vector<std::wstring> parts;
    size_t start = 0;
    // The end itself is a valid start, which gives an empty last part that is then dropped. With
    // ';', "a; ;b" yields "a" and "b": the blank middle part goes, and start becomes 6, past the
    // size of 5.
    while (start <= entry.size()) {
        size_t end = entry.find(separator, start);
        if (end == std::wstring::npos)
            end = entry.size();
        std::wstring part = Trimmed(entry.substr(start, end - start));
        if (!part.empty())
            parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

std::vector<std::wstring> SortedUniqueSources(const std::vector<std::wstring> &lines)
{
    std::vector<std::pair<std::wstring, std::wstring>> keyed;
    for (const std::wstring &line : lines) {
        std::wstring upper = line;
        CharUpperBuffW(upper.data(), (DWORD)upper.size());
        keyed.emplace_back(std::move(upper), line);
    }
    // Sorting brings equal keys together, as std::unique needs, and its stability keeps the first
    // spelling in front: "b", "A", "a" becomes "A", "b".
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    keyed.erase(std::unique(keyed.begin(), keyed.end(),
                            [](const auto &a, const auto &b) { return a.first == b.first; }),
                keyed.end());
    std::vector<std::wstring> sorted;
    for (auto &entry : keyed)
        sorted.push_back(std::move(entry.second));
    return sorted;
}

bool IsDirectory(const std::wstring &path)
{
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so a failed query must be
    // ruled out first.
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool EndsWithBackslash(const std::wstring &path)
{
    return !path.empty() && path.back() == L'\\';
}

std::wstring WithBackslash(const std::wstring &path)
{
    // An empty path becomes a lone backslash.
    return EndsWithBackslash(path) ? path : path + L'\\';
}
