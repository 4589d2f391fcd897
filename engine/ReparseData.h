// Reparse data, what makes a junction or a symbolic link a link: reading and
// writing it with the reparse-point file-system controls, checking a buffer
// before it is handed to the system, and building and reading the mount-point
// and symbolic-link forms with their substitute and print names.
#pragma once
#include <windows.h>

#include <cstdint>

// The system never returns more than this for one reparse point.
constexpr uint32_t MAX_REPARSE_SIZE = 16 * 1024;
// Tag, data length and a reserved word; tags without the Microsoft bit carry
// a 16-byte GUID behind them.
constexpr uint32_t REPARSE_HEADER_SIZE = 8;
constexpr uint32_t REPARSE_GUID_HEADER_SIZE = 24;

constexpr uint32_t REPARSE_TAG_MOUNT_POINT = 0xA0000003;
constexpr uint32_t REPARSE_TAG_SYMLINK = 0xA000000C;
// Symbolic-link flag: the substitute name is relative to the link's folder.
constexpr uint32_t SYMLINK_RELATIVE = 0x1;

constexpr bool IsMicrosoftTag(uint32_t tag)
{
    return (tag & 0x80000000) != 0;
}
// Junctions and symbolic links stand for another name; placeholders of
// deduplication or cloud files do not and are copied as ordinary files.
constexpr bool IsNameSurrogate(uint32_t tag)
{
    return (tag & 0x20000000) != 0;
}
constexpr uint32_t ReparseHeaderSize(uint32_t tag)
{
    return IsMicrosoftTag(tag) ? REPARSE_HEADER_SIZE : REPARSE_GUID_HEADER_SIZE;
}

// The tag of a buffer of at least 4 bytes.
uint32_t ReparseTagOf(const BYTE *buffer);

// Whether `size` bytes form one reparse buffer the system would accept: a
// usable tag, a data length that makes up the rest of the buffer, at most
// MAX_REPARSE_SIZE bytes, a non-null GUID for a tag without the Microsoft bit,
// and names inside the data for mount points and symbolic links.
bool IsValidReparse(const BYTE *buffer, uint32_t size);

// Equal tag, data length, GUID (where present) and data.
bool SameReparse(const BYTE *a, uint32_t aSize, const BYTE *b, uint32_t bSize);

// FSCTL_GET_REPARSE_POINT into `buffer`; the size read, 0 on failure (the
// system error is left in GetLastError(); a buffer that does not hold valid
// reparse data gives ERROR_INVALID_REPARSE_DATA).
uint32_t GetReparse(HANDLE file, BYTE *buffer, uint32_t bufferSize);
// FSCTL_SET_REPARSE_POINT; an invalid buffer is refused with
// ERROR_INVALID_REPARSE_DATA before the system sees it.
bool SetReparse(HANDLE file, const BYTE *buffer, uint32_t size);
// FSCTL_DELETE_REPARSE_POINT with the header of the existing reparse data.
bool DeleteReparse(HANDLE file, const BYTE *existing, uint32_t existingSize);
// The header that deletes the reparse data `existing`: its tag, data length 0
// and, for a tag without the Microsoft bit, its GUID. Returns 8 or 24, or 0
// when `existing` is too short to hold its own header.
uint32_t BuildDeleteHeader(const BYTE *existing, uint32_t existingSize,
                           BYTE out[REPARSE_GUID_HEADER_SIZE]);

// The names of a mount point or symbolic link, pointing into its buffer (not
// terminated there); lengths in characters.
struct LinkNames {
    uint32_t tag;
    uint32_t flags; // symbolic links only
    const wchar_t *substitute;
    uint32_t substituteLength;
    const wchar_t *print;
    uint32_t printLength;
};

// A mount point (junction) to `substitute` (an NT path such as
// "\??\C:\target"), shown as `print`. Returns the buffer size, 0 when it does
// not fit into `outSize` or MAX_REPARSE_SIZE bytes.
uint32_t BuildMountPoint(BYTE *out, uint32_t outSize, const wchar_t *substitute,
                         const wchar_t *print);
// A symbolic link; `flags` is 0 or SYMLINK_RELATIVE.
uint32_t BuildSymbolicLink(BYTE *out, uint32_t outSize, const wchar_t *substitute,
                           const wchar_t *print, uint32_t flags);
// Reads the names of a mount-point or symbolic-link buffer; false for other
// tags and for names that lie outside the data.
bool ParseLinkNames(const BYTE *buffer, uint32_t size, LinkNames *names);
