// Reading shell links and removing those that lead to the program.
#include "installer/Shortcuts.h"

#include "foundation/Handle.h"

#include <objbase.h>
#include <shlobj.h>

#include <cwchar>

namespace {

bool EndsWithNoCase(const std::wstring &text, const wchar_t *tail)
{
    size_t len = wcslen(tail);
    // The length test comes first because the subtraction would wrap for a shorter text: "a.exe"
    // (5) against "Tarvonex.exe" (12) stops there.
    return text.size() >= len && _wcsicmp(text.c_str() + text.size() - len, tail) == 0;
}

} // namespace

std::wstring ShortcutTarget(const wchar_t *linkPath)
{
    // Fails when the thread already runs COM in another mode; COM still works then, and only a
    // successful call, S_FALSE included, is balanced at the end.
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::wstring target;
    IShellLinkW *link = nullptr;
    IPersistFile *file = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   (void **)&link)) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, (void **)&file)) &&
        SUCCEEDED(file->Load(linkPath, STGM_READ))) {
        wchar_t path[MAX_PATH] = L"";
        // The raw path may keep environment variables unexpanded, which leaves a comparison of its
        // end unaffected.
        if (SUCCEEDED(link->GetPath(path, MAX_PATH, nullptr, SLGP_RAWPATH)))
            target = path;
    }
    // Both interfaces must be released before COM is closed; a step that failed left its pointer
    // null.
    if (file)
        file->Release();
    if (link)
        link->Release();
    if (SUCCEEDED(init))
        CoUninitialize();
    return target;
}

std::wstring DeleteShortcutsTo(const wchar_t *folder, const wchar_t *programName)
{
    std::wstring pattern = std::wstring(folder) + L"\\*.lnk";
    WIN32_FIND_DATAW entry;
    OwnedFind find(FindFirstFileW(pattern.c_str(), &entry));
    if (!find.Valid())
        return {};
    std::wstring last;
    do {
        std::wstring link = std::wstring(folder) + L"\\" + entry.cFileName;
        // An unreadable link yields an empty target, matches no program name and stays. A link
        // that cannot be deleted is not reported in `last`.
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            EndsWithNoCase(ShortcutTarget(link.c_str()), programName) && DeleteFileW(link.c_str()))
            last = link;
    } while (FindNextFileW(find.Get(), &entry));
    return last;
}
