// Files dropped on the main window, and the swap of source and destination.
// A drop on the destination field sets the destination; anywhere else the
// dropped items become the sources (with Ctrl held they are added). Folder
// shortcuts are replaced by their targets, except for a delete, which must
// remove the shortcut itself and never its target.
#include "ui/MainWindow.h"

#include <shellapi.h>

#include "foundation/Paths.h"
#include "resources/ResourceIds.h"
#include "ui/FieldPaths.h"

namespace {

// "C:\" or "\\server\share\": nothing above it to swap to.
bool IsRoot(const std::wstring &path)
{
    std::wstring bare = WithBackslash(path);
    if (bare.size() == 3 && bare[1] == L':')
        return true;
    if (bare.compare(0, 2, L"\\\\") != 0)
        return false;
    size_t server = bare.find(L'\\', 2);
    return server != std::wstring::npos && bare.find(L'\\', server + 1) == bare.size() - 1;
}

// A path is as long as the system allows, at most.
constexpr size_t SWAP_PATH_MAX = 32767;

} // namespace

BOOL TMainWindow::EvDropFiles(HDROP drop)
{
    POINT at = {};
    DragQueryPoint(drop, &at);
    const bool deleting = SelectedMode().mode == MODE_DELETE;
    std::vector<std::wstring> paths;
    bool fromShortcut = false;
    UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; i++) {
        UINT units = DragQueryFileW(drop, i, nullptr, 0);
        std::wstring path(units + 1, L'\0');
        path.resize(DragQueryFileW(drop, i, path.data(), units + 1));
        std::wstring target;
        if (!deleting && ResolveFolderShortcut(path.c_str(), target)) {
            path = target;
            fromShortcut = true;
        }
        if (IsDirectory(path))
            path = WithBackslash(path);
        paths.push_back(path);
    }
    DragFinish(drop);
    if (paths.empty())
        return TRUE;
    RECT dest;
    ::GetWindowRect(GetDlgItem(IDC_DEST_COMBO), &dest);
    MapWindowPoints(nullptr, hWnd, (POINT *)&dest, 2);
    if (PtInRect(&dest, at)) {
        SetFieldText(IDC_DEST_COMBO, paths[0]);
        return TRUE;
    }
    // The drag ran in another program, which had the keyboard: only the
    // keyboard's present state tells whether Ctrl is held at the drop.
    bool add = (GetAsyncKeyState(VK_CONTROL) & 0x8000) != 0;
    SetSources(paths, add);
    options.srcFromShortcut = fromShortcut || (add && options.srcFromShortcut);
    return TRUE;
}

bool TMainWindow::SwapPossible()
{
    if (running || waiting)
        return false;
    std::vector<std::wstring> sources = SourceLines();
    std::wstring dest = Trimmed(FieldText(IDC_DEST_COMBO));
    if (sources.size() > 1 || (sources.empty() && dest.empty()))
        return false;
    if (dest.find(L';') != std::wstring::npos || dest.size() > SWAP_PATH_MAX)
        return false;
    return sources.empty() || sources[0].size() <= SWAP_PATH_MAX;
}

void TMainWindow::Swap()
{
    if (!SwapPossible())
        return;
    std::vector<std::wstring> sources = SourceLines();
    std::wstring source = sources.empty() ? L"" : sources[0];
    std::wstring dest = Trimmed(FieldText(IDC_DEST_COMBO));
    std::wstring newSource = dest;
    std::wstring newDest = source;
    if (!source.empty() && !dest.empty() && !IsRoot(source)) {
        DWORD attributes = GetFileAttributesW(source.c_str());
        bool exists = attributes != INVALID_FILE_ATTRIBUTES;
        bool isFile = exists && (!(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
                                 ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && options.reparse));
        bool folderInto =
            exists && !isFile && !EndsWithBackslash(source) && EndsWithBackslash(dest);
        if (isFile || folderInto) {
            // The item was copied into the destination: running again copies
            // it back into the folder it came from.
            std::wstring bare = source;
            while (EndsWithBackslash(bare))
                bare.pop_back();
            size_t slash = bare.find_last_of(L'\\');
            if (slash != std::wstring::npos) {
                newSource = WithBackslash(dest) + bare.substr(slash + 1);
                newDest = bare.substr(0, slash + 1);
            }
        }
    }
    SetFieldText(IDC_SOURCE_EDIT, newSource);
    SetFieldText(IDC_DEST_COMBO, newDest);
    options.srcFromShortcut = 0;
}
