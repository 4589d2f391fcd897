// copyloop SRC DST: copies a directory tree with one CopyFileW call per file
// and nothing else. The benchmark runs it beside Tarvonex to show what the
// system's own per-file copy costs under the same conditions.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {
struct Totals {
    unsigned long long files = 0;
    unsigned long long failures = 0;
};

void CopyTree(const std::wstring &src, const std::wstring &dst, Totals &totals)
{
    CreateDirectoryW(dst.c_str(), nullptr);
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileExW((src + L"\\*").c_str(), FindExInfoBasic, &fd,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        if (!wcscmp(fd.cFileName, L".") || !wcscmp(fd.cFileName, L".."))
            continue;
        std::wstring from = src + L"\\" + fd.cFileName;
        std::wstring to = dst + L"\\" + fd.cFileName;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            CopyTree(from, to, totals);
        } else if (CopyFileW(from.c_str(), to.c_str(), FALSE)) {
            totals.files++;
        } else {
            totals.failures++;
        }
    } while (FindNextFileW(find, &fd));
    FindClose(find);
}
} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc != 3) {
        fwprintf(stderr, L"usage: copyloop SRC DST\n");
        return 2;
    }
    Totals totals;
    CopyTree(argv[1], argv[2], totals);
    wprintf(L"%llu files copied, %llu failed\n", totals.files, totals.failures);
    return totals.failures ? 1 : 0;
}
