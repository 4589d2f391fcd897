// The final-path rule for links: an entry whose handle reports a final path
// other than the path walked to it is not the entry the walk found but what a
// link there leads to. Deletion, wiping and moving never act through such a
// name, and the reader copies it only where the job follows links.
#include "engine/FinalPaths.h"

#include <cwchar>
#include <memory>
#include <string>

#include "engine/CopyEngine.h"
#include "foundation/Handle.h"
#include "foundation/Paths.h"

namespace {

// Most paths fit here; a longer final path is fetched into the heap.
constexpr DWORD FINAL_PATH_STACK_CHARS = 1024;
constexpr DWORD FINAL_PATH_MAX_CHARS = 32768;

// Skips "\\?\" and turns "\\?\UNC\server" into "\server" so that it meets a
// UNC path given without the prefix ("\\server" skipped by one).
const wchar_t *PlainForm(const wchar_t *path)
{
    if (wcsncmp(path, L"\\\\?\\UNC\\", 8) == 0)
        return path + 7;
    if (wcsncmp(path, L"\\\\?\\", 4) == 0)
        return path + 4;
    if (path[0] == L'\\' && path[1] == L'\\')
        return path + 1;
    return path;
}

// A final path in a buffer of its own size.
class FinalPathText {
public:
    bool Fetch(ExtDataCalls &calls, HANDLE file)
    {
        DWORD length = calls.FinalPath(file, stackText, FINAL_PATH_STACK_CHARS);
        if (length >= FINAL_PATH_STACK_CHARS && length < FINAL_PATH_MAX_CHARS) {
            heapText.reset(new (std::nothrow) wchar_t[length + 1]);
            if (!heapText)
                return false;
            length = calls.FinalPath(file, heapText.get(), length + 1);
            text = heapText.get();
        }
        return length > 0 && length < FINAL_PATH_MAX_CHARS;
    }
    const wchar_t *Text() const { return text; }

private:
    wchar_t stackText[FINAL_PATH_STACK_CHARS];
    std::unique_ptr<wchar_t[]> heapText;
    const wchar_t *text = stackText;
};

// The parent asked for last on this thread: the entries of one directory are
// checked one after another, so a walk from an alias (a mapped or substituted
// drive, a short name) asks the system for each parent's final path once.
struct ParentAnswer {
    const ExtDataCalls *calls = nullptr;
    std::wstring walked;
    std::wstring finalPath;
};
thread_local ParentAnswer lastParent;

// The final path of the first parentLen characters of `walked`; null when the
// parent cannot be opened or asked.
const std::wstring *ParentFinalPath(ExtDataCalls &calls, const wchar_t *walked, size_t parentLen)
{
    if (lastParent.calls == &calls && lastParent.walked.size() == parentLen &&
        lastParent.walked.compare(0, parentLen, walked, parentLen) == 0)
        return &lastParent.finalPath;
    std::wstring parentPath(walked, parentLen);
    OwnedHandle parent(OpenForAttributes(parentPath.c_str(), false));
    FinalPathText parentFinal;
    if (!parent.Valid() || !parentFinal.Fetch(calls, parent.Get()))
        return nullptr;
    lastParent.calls = &calls;
    lastParent.walked.swap(parentPath);
    lastParent.finalPath = parentFinal.Text();
    return &lastParent.finalPath;
}

} // namespace

HANDLE OpenForAttributes(const wchar_t *path, bool followLink)
{
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return CreateFileW(path, FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING, flags,
                       nullptr);
}

HANDLE OpenDirForListing(const wchar_t *path, bool followLink)
{
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE dir = CreateFileW(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                             OPEN_EXISTING, flags, nullptr);
    if (dir == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        return OpenForAttributes(path, followLink);
    return dir;
}

bool SameFinalPath(const wchar_t *finalPath, const wchar_t *walked)
{
    const wchar_t *plainFinal = PlainForm(finalPath);
    const wchar_t *plainWalked = PlainForm(walked);
    if (SameTextIgnoringCase(plainFinal, -1, plainWalked, -1))
        return true;
    // Wine names an entry whose name ends in dots or spaces (which Windows
    // names cannot end in) without them in its final path.
    int walkedLen = int(wcslen(plainWalked));
    while (walkedLen > 0 &&
           (plainWalked[walkedLen - 1] == L'.' || plainWalked[walkedLen - 1] == L' '))
        walkedLen--;
    return walkedLen > 0 && plainWalked[walkedLen - 1] != L'\\' &&
           walkedLen < int(wcslen(plainWalked)) &&
           SameTextIgnoringCase(plainFinal, -1, plainWalked, walkedLen);
}

bool FinalPathInParent(const wchar_t *finalPath, const wchar_t *parentFinal, const wchar_t *name)
{
    const wchar_t *child = PlainForm(finalPath);
    const wchar_t *parent = PlainForm(parentFinal);
    const int parentLen = int(wcslen(parent));
    const int childLen = int(wcslen(child));
    // A volume root's final path already ends in its separator.
    const int nameAt = parentLen > 0 && parent[parentLen - 1] == L'\\' ? parentLen : parentLen + 1;
    if (childLen <= nameAt || !SameTextIgnoringCase(child, parentLen, parent, parentLen))
        return false;
    if (nameAt > parentLen && child[parentLen] != L'\\')
        return false;
    return SameTextIgnoringCase(child + nameAt, -1, name, -1);
}

bool HandleIsAt(HANDLE handle, const wchar_t *walked)
{
    FinalPathText entry;
    return entry.Fetch(SystemExtDataCalls(), handle) && SameFinalPath(entry.Text(), walked);
}

bool TCopyEngine::LeadsElsewhere(HANDLE handle, const wchar_t *walked)
{
    ExtDataCalls &calls = *extCalls;
    FinalPathText entry;
    // A file system that cannot say where a handle is gives no evidence of a
    // link; the attributes' own link rules still apply to it.
    if (!entry.Fetch(calls, handle))
        return false;
    if (SameFinalPath(entry.Text(), walked))
        return false;
    // The walk may have started from a name of its own (a short name, a
    // linked or substituted folder the user gave): the entry is then still
    // itself when it sits by its own name in the place its parent really is.
    const wchar_t *slash = wcsrchr(walked, L'\\');
    if (!slash)
        return true;
    const size_t parentLen = size_t(slash - walked) + (slash > walked && slash[-1] == L':');
    const std::wstring *parentFinal = ParentFinalPath(calls, walked, parentLen);
    return !parentFinal || !FinalPathInParent(entry.Text(), parentFinal->c_str(), slash + 1);
}

bool TCopyEngine::NameLeadsElsewhere(const wchar_t *walked)
{
    OwnedHandle handle(OpenForAttributes(walked, false));
    // What cannot be opened cannot be acted on through a link either; the
    // operation that follows reports why.
    return handle.Valid() && LeadsElsewhere(handle.Get(), walked);
}
