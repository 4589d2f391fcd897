// Path helpers: joining, parent folders, the long-path prefixes and the UTF-8
// file-name wrappers around the wide file calls.
#pragma once
#include <windows.h>

// Path buffers in units, terminator included.
constexpr int SHORT_PATH_SIZE = 260;
constexpr int LONG_PATH_SIZE = 32768;
// "\\?\" and "\\?\UNC".
constexpr int LOCAL_PREFIX_LEN = 4;
constexpr int UNC_PREFIX_LEN = 7;
extern const wchar_t LOCAL_PATH_PREFIX[];
extern const wchar_t UNC_PATH_PREFIX[];

// Copies `dir` into `dst` (unless it is `dst`), adds a backslash when the result
// is non-empty and lacks one, appends `name`; returns the total length.
int JoinPath(wchar_t *dst, const wchar_t *dir, const wchar_t *name);
// The absolute parent of `path`, with a trailing backslash only for a drive
// root. When the path cannot be resolved or has no last component, `path` is
// copied unchanged and the result is false.
bool ParentDirOf(const wchar_t *path, wchar_t *out, int size);
// Adds the long-path prefix: unchanged with a prefix already (returns 0),
// "\\?\UNC" for a network name (returns 7), "\\?\" otherwise (returns 4).
// `src` may be `dst`; separate buffers are bounded to LONG_PATH_SIZE units.
int AddLongPathPrefix(const wchar_t *src, wchar_t *dst);
// The inverse; returns the units removed (0, 4 or 7). `src` may be `dst`.
int StripLongPathPrefix(const wchar_t *src, wchar_t *dst);
// Whether two names or paths are equal as the file system compares them:
// unit by unit, ignoring letter case. A length of -1 means up to the terminator.
bool SameTextIgnoringCase(const wchar_t *a, int aLength, const wchar_t *b, int bLength);
inline bool SameTextIgnoringCase(const wchar_t *a, const wchar_t *b)
{
    return SameTextIgnoringCase(a, -1, b, -1);
}
// Backslashes to slashes within the first 260 units; returns the length seen.
int SlashPath(wchar_t *path);

// UTF-8 names for the wide file calls; a null name is an empty name.
// Creates or truncates for writing, unshared.
HANDLE CreateFileU8(const char *name);
bool DeleteFileU8(const char *name);
DWORD GetFileAttributesU8(const char *name);
// Replaces an existing target.
bool MoveFileU8(const char *from, const char *to);
