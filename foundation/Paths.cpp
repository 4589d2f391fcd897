// Path joining, parent folders, the long-path prefixes and the UTF-8 file-name
// wrappers.
#include "foundation/Paths.h"

#include "foundation/Text.h"

#include <cwchar>
#include <new>

const wchar_t LOCAL_PATH_PREFIX[] = L"\\\\?\\";
const wchar_t UNC_PATH_PREFIX[] = L"\\\\?\\UNC";

namespace {
bool HasLocalPrefix(const wchar_t *path)
{
    return wcsncmp(path, LOCAL_PATH_PREFIX, LOCAL_PREFIX_LEN) == 0;
}

// Only "\\?\UNC\" is a network path. Looking at the second unit after the
// prefix alone would also take volume names ("\\?\Volume{...}\") for one.
bool HasUncPrefix(const wchar_t *path)
{
    return HasLocalPrefix(path) && _wcsnicmp(path + LOCAL_PREFIX_LEN, L"UNC\\", 4) == 0;
}

struct PathRoot {
    size_t length; // with its closing backslash when present
    bool isDrive;
};

// The part of a full path that has no parent: "C:\", "\\server\share\" and
// their long-path forms.
PathRoot RootOf(const wchar_t *path)
{
    size_t start = HasUncPrefix(path)     ? UNC_PREFIX_LEN
                   : HasLocalPrefix(path) ? LOCAL_PREFIX_LEN
                                          : 0;
    bool network = start == UNC_PREFIX_LEN || (start == 0 && path[0] == L'\\' && path[1] == L'\\');
    if (!network) {
        bool drive = path[start] && path[start + 1] == L':';
        size_t length = drive ? start + (path[start + 2] == L'\\' ? 3 : 2) : start;
        return {length, drive};
    }
    size_t pos = start;
    while (path[pos] == L'\\')
        pos++;
    for (int name = 0; name < 2; name++) { // server, then share
        while (path[pos] && path[pos] != L'\\')
            pos++;
        if (path[pos])
            pos++;
    }
    return {pos, false};
}

// The length of the parent of a full path, or 0 when it has no last component.
size_t ParentLength(const wchar_t *full, size_t len)
{
    PathRoot root = RootOf(full);
    while (len > root.length && full[len - 1] == L'\\')
        len--;
    if (len <= root.length)
        return 0;
    size_t cut = len;
    while (cut > root.length && full[cut - 1] != L'\\')
        cut--;
    bool keepBackslash = cut == root.length && root.isDrive;
    return cut > 0 && full[cut - 1] == L'\\' && !keepBackslash ? cut - 1 : cut;
}

// Writes `prefixLen` units of `prefix` and then `body` (which may lie inside
// `dst`) so that the whole fits LONG_PATH_SIZE units; returns the total length.
int PrefixedCopy(const wchar_t *prefix, int prefixLen, const wchar_t *body, wchar_t *dst)
{
    int bodyLen = (int)wcslen(body);
    if (bodyLen > LONG_PATH_SIZE - 1 - prefixLen) {
        bodyLen = LONG_PATH_SIZE - 1 - prefixLen;
        if (IS_HIGH_SURROGATE(body[bodyLen - 1]))
            bodyLen--;
    }
    wmemmove(dst + prefixLen, body, bodyLen);
    wmemcpy(dst, prefix, prefixLen);
    dst[prefixLen + bodyLen] = 0;
    return prefixLen + bodyLen;
}

void CopyUnchanged(const wchar_t *src, wchar_t *dst)
{
    if (src != dst)
        PrefixedCopy(L"", 0, src, dst);
}

// A UTF-8 name turned into a wide one for the length of a system call. The
// call's error survives the freeing of the copy.
class WideName {
public:
    explicit WideName(const char *name) : wide(Utf8ToUtf16Dup(name ? name : "")) {}
    ~WideName()
    {
        DWORD error = GetLastError();
        delete[] wide;
        SetLastError(error);
    }
    WideName(const WideName &) = delete;
    WideName &operator=(const WideName &) = delete;

    // Null (with the error set) when the copy could not be made.
    const wchar_t *Get() const
    {
        if (!wide)
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return wide;
    }

private:
    wchar_t *wide;
};
} // namespace

int JoinPath(wchar_t *dst, const wchar_t *dir, const wchar_t *name)
{
    int len = dir == dst ? (int)wcslen(dst) : WStrCopyLen(dst, dir);
    if (len > 0 && dst[len - 1] != L'\\')
        dst[len++] = L'\\';
    return len + WStrCopyLen(dst + len, name);
}

bool ParentDirOf(const wchar_t *path, wchar_t *out, int size)
{
    wchar_t *full = new (std::nothrow) wchar_t[LONG_PATH_SIZE];
    DWORD fullLen = full ? GetFullPathNameW(path, LONG_PATH_SIZE, full, nullptr) : 0;
    size_t parentLen =
        fullLen > 0 && fullLen < (DWORD)LONG_PATH_SIZE ? ParentLength(full, fullLen) : 0;
    // A parent cut short by `out` would name another folder: that is a failure.
    bool found = parentLen > 0 && parentLen < (size_t)size;
    if (found)
        full[parentLen] = 0;
    WStrCopyN(out, found ? full : path, size);
    delete[] full;
    return found;
}

int AddLongPathPrefix(const wchar_t *src, wchar_t *dst)
{
    if (HasLocalPrefix(src)) {
        CopyUnchanged(src, dst);
        return 0;
    }
    if (src[0] == L'\\') {
        PrefixedCopy(UNC_PATH_PREFIX, UNC_PREFIX_LEN, src + 1, dst);
        return UNC_PREFIX_LEN;
    }
    PrefixedCopy(LOCAL_PATH_PREFIX, LOCAL_PREFIX_LEN, src, dst);
    return LOCAL_PREFIX_LEN;
}

int StripLongPathPrefix(const wchar_t *src, wchar_t *dst)
{
    if (HasUncPrefix(src)) {
        PrefixedCopy(L"\\", 1, src + UNC_PREFIX_LEN, dst);
        return UNC_PREFIX_LEN;
    }
    if (HasLocalPrefix(src)) {
        PrefixedCopy(L"", 0, src + LOCAL_PREFIX_LEN, dst);
        return LOCAL_PREFIX_LEN;
    }
    CopyUnchanged(src, dst);
    return 0;
}

bool SameTextIgnoringCase(const wchar_t *a, int aLength, const wchar_t *b, int bLength)
{
    return CompareStringOrdinal(a, aLength, b, bLength, TRUE) == CSTR_EQUAL;
}

int SlashPath(wchar_t *path)
{
    int len = 0;
    for (; len < SHORT_PATH_SIZE && path[len]; len++) {
        if (path[len] == L'\\')
            path[len] = L'/';
    }
    return len;
}

HANDLE CreateFileU8(const char *name)
{
    WideName wide(name);
    if (!wide.Get())
        return INVALID_HANDLE_VALUE;
    return CreateFileW(wide.Get(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

bool DeleteFileU8(const char *name)
{
    WideName wide(name);
    return wide.Get() && DeleteFileW(wide.Get());
}

DWORD GetFileAttributesU8(const char *name)
{
    WideName wide(name);
    return wide.Get() ? GetFileAttributesW(wide.Get()) : INVALID_FILE_ATTRIBUTES;
}

bool MoveFileU8(const char *from, const char *to)
{
    WideName wideFrom(from);
    WideName wideTo(to);
    return wideFrom.Get() && wideTo.Get() &&
           MoveFileExW(wideFrom.Get(), wideTo.Get(), MOVEFILE_REPLACE_EXISTING);
}
