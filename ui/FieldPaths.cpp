// Helpers for the paths of the main window's fields; see FieldPaths.h.
#include "ui/FieldPaths.h"

#include <windows.h>

std::wstring Trimmed(const std::wstring &text)
{
    size_t first = text.find_first_not_of(L" \t\r\n");
    if (first == std::wstring::npos)
        return L"";
    size_t last = text.find_last_not_of(L" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::vector<std::wstring> SplitEntry(const std::wstring &entry, wchar_t separator)
{
    std::vector<std::wstring> parts;
    size_t start = 0;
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

bool IsDirectory(const std::wstring &path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool EndsWithBackslash(const std::wstring &path)
{
    return !path.empty() && path.back() == L'\\';
}

std::wstring WithBackslash(const std::wstring &path)
{
    return EndsWithBackslash(path) ? path : path + L'\\';
}
