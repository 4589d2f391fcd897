// Reparse buffers: validation, comparison, the three file-system controls and
// the mount-point and symbolic-link forms.
#include "engine/ReparseData.h"

#include <winioctl.h>

#include <cstring>
#include <cwchar>

namespace {

// Behind the common header, both link forms start with four 16-bit words:
// substitute offset and length, print offset and length (bytes, counted from
// the start of the name area). A symbolic link then has a 32-bit flag word.
constexpr uint32_t NAME_WORDS_SIZE = 8;
constexpr uint32_t SYMLINK_FLAGS_SIZE = 4;

// The fields are copied with memcpy because a byte buffer need not be aligned for wider types.
uint16_t ReadWord(const BYTE *at)
{
    uint16_t value;
    memcpy(&value, at, sizeof(value));
    return value;
}

uint32_t ReadDword(const BYTE *at)
{
    uint32_t value;
    memcpy(&value, at, sizeof(value));
    return value;
}

// Keeps only the low 16 bits. BuildLink stays within that range because it refuses totals above
// MAX_REPARSE_SIZE before it writes any length or offset.
void WriteWord(BYTE *at, uint32_t value)
{
    uint16_t word = uint16_t(value);
    memcpy(at, &word, sizeof(word));
}

void WriteDword(BYTE *at, uint32_t value)
{
    memcpy(at, &value, sizeof(value));
}

// The length word follows the 4-byte tag. It counts neither the common header nor the GUID of a
// tag without the Microsoft bit, so callers add the GUID's 16 bytes themselves through
// ReparseHeaderSize.
uint32_t DataLengthOf(const BYTE *buffer)
{
    return ReadWord(buffer + 4);
}

// Size of the link form's fixed part behind the common header.
uint32_t LinkFixedSize(uint32_t tag)
{
    return NAME_WORDS_SIZE + (tag == REPARSE_TAG_SYMLINK ? SYMLINK_FLAGS_SIZE : 0);
}

bool IsLinkTag(uint32_t tag)
{
    return tag == REPARSE_TAG_MOUNT_POINT || tag == REPARSE_TAG_SYMLINK;
}

// Reads 16 bytes behind the common header, so the caller must first have checked that the buffer
// holds the longer GUID header.
bool HasNullGuid(const BYTE *buffer)
{
    static const BYTE zero[16] = {};
    return memcmp(buffer + REPARSE_HEADER_SIZE, zero, sizeof(zero)) == 0;
}

// Writes the header and name words of a link buffer whose names are laid out
// as given (byte offsets into the name area); returns the total size or 0.
uint32_t BuildLink(BYTE *out, uint32_t outSize, uint32_t tag, uint32_t flags,
                   const wchar_t *substitute, const wchar_t *print, bool terminated)
{
    size_t substituteBytes = wcslen(substitute) * sizeof(wchar_t);
    size_t printBytes = wcslen(print) * sizeof(wchar_t);
    size_t gap = terminated ? sizeof(wchar_t) : 0;
    size_t fixed = REPARSE_HEADER_SIZE + LinkFixedSize(tag);
    // For a junction with a 13-character substitute name and a 9-character print name this is 16 +
    // 26 + 2 + 18 + 2 = 64 bytes. A symbolic link with the same names has 4 more fixed bytes but
    // no terminators, which also gives 64.
    size_t total = fixed + substituteBytes + gap + printBytes + gap;
    if (total > MAX_REPARSE_SIZE || total > outSize)
        return 0;
    // Zeroing provides the reserved word and, for junctions, both name terminators; none of them
    // is written separately below.
    memset(out, 0, total);
    WriteDword(out, tag);
    WriteWord(out + 4, uint32_t(total - REPARSE_HEADER_SIZE));
    BYTE *words = out + REPARSE_HEADER_SIZE;
    // The print name follows the substitute name and its terminator, if there is one: offset 28
    // for a 13-character junction name, 26 for a symbolic link.
    uint32_t printOffset = uint32_t(substituteBytes + gap);
    WriteWord(words + 0, 0);
    // The stored lengths leave the terminators out; only the offsets and the total account for
    // them.
    WriteWord(words + 2, uint32_t(substituteBytes));
    WriteWord(words + 4, printOffset);
    WriteWord(words + 6, uint32_t(printBytes));
    if (tag == REPARSE_TAG_SYMLINK)
        WriteDword(words + NAME_WORDS_SIZE, flags);
    BYTE *names = out + fixed;
    memcpy(names, substitute, substituteBytes);
    memcpy(names + printOffset, print, printBytes);
    return uint32_t(total);
}

} // namespace

uint32_t ReparseTagOf(const BYTE *buffer)
{
    return ReadDword(buffer);
}

// Fills names only when every check has passed. The pointers it hands out refer to the caller's
// buffer, so they are valid only as long as that buffer is.
bool ParseLinkNames(const BYTE *buffer, uint32_t size, LinkNames *names)
{
    if (size < REPARSE_HEADER_SIZE)
        return false;
    uint32_t tag = ReparseTagOf(buffer);
    if (!IsLinkTag(tag))
        return false;
    uint32_t dataLength = DataLengthOf(buffer);
    uint32_t fixed = LinkFixedSize(tag);
    // The first test keeps the nameArea subtraction from going below zero, the second keeps all
    // later reads inside the buffer.
    if (dataLength < fixed || REPARSE_HEADER_SIZE + dataLength > size)
        return false;
    const BYTE *words = buffer + REPARSE_HEADER_SIZE;
    uint32_t nameArea = dataLength - fixed;
    uint32_t substituteOffset = ReadWord(words + 0), substituteBytes = ReadWord(words + 2);
    uint32_t printOffset = ReadWord(words + 4), printBytes = ReadWord(words + 6);
    // An odd value in any of the four words leaves the lowest bit set in the combined value, and
    // an odd byte count or offset cannot describe whole wchar_t characters.
    bool evenSizes = ((substituteOffset | substituteBytes | printOffset | printBytes) & 1) == 0;
    // The words were widened to 32 bits, so these sums cannot overflow. Names may overlap or leave
    // gaps; they only have to end inside the name area.
    if (!evenSizes || substituteOffset + substituteBytes > nameArea ||
        printOffset + printBytes > nameArea)
        return false;
    const BYTE *area = words + fixed;
    names->tag = tag;
    names->flags = tag == REPARSE_TAG_SYMLINK ? ReadDword(words + NAME_WORDS_SIZE) : 0;
    names->substitute = reinterpret_cast<const wchar_t *>(area + substituteOffset);
    names->substituteLength = substituteBytes / sizeof(wchar_t);
    names->print = reinterpret_cast<const wchar_t *>(area + printOffset);
    names->printLength = printBytes / sizeof(wchar_t);
    return true;
}

bool IsValidReparse(const BYTE *buffer, uint32_t size)
{
    if (size < REPARSE_HEADER_SIZE || size > MAX_REPARSE_SIZE)
        return false;
    uint32_t tag = ReparseTagOf(buffer);
    // Tags 0 and 1 are reserved and never name real reparse data.
    if (tag <= 1)
        return false;
    uint32_t headerSize = ReparseHeaderSize(tag);
    // The size must match exactly, with no bytes left over. A tag without the Microsoft bit and 10
    // data bytes needs 34 bytes: 24 - 8 + 10 equals 34 - 8. The size test comes first so that the
    // GUID read below stays inside the buffer.
    if (size < headerSize ||
        headerSize - REPARSE_HEADER_SIZE + DataLengthOf(buffer) != size - REPARSE_HEADER_SIZE)
        return false;
    if (!IsMicrosoftTag(tag) && HasNullGuid(buffer))
        return false;
    LinkNames names;
    return !IsLinkTag(tag) || ParseLinkNames(buffer, size, &names);
}

bool SameReparse(const BYTE *a, uint32_t aSize, const BYTE *b, uint32_t bSize)
{
    if (aSize < REPARSE_HEADER_SIZE || bSize < REPARSE_HEADER_SIZE)
        return false;
    uint32_t tag = ReparseTagOf(a);
    if (tag != ReparseTagOf(b) || DataLengthOf(a) != DataLengthOf(b))
        return false;
    // The reserved word is not part of what the link means.
    uint32_t compared = ReparseHeaderSize(tag) - REPARSE_HEADER_SIZE + DataLengthOf(a);
    // The stated length is checked against both buffers before comparing. Bytes beyond it are
    // ignored, so buffers of different sizes can still be equal.
    if (REPARSE_HEADER_SIZE + compared > aSize || REPARSE_HEADER_SIZE + compared > bSize)
        return false;
    // Starting behind the common header skips the reserved word but includes the GUID, which
    // ReparseHeaderSize counted in.
    return memcmp(a + REPARSE_HEADER_SIZE, b + REPARSE_HEADER_SIZE, compared) == 0;
}

uint32_t GetReparse(HANDLE file, BYTE *buffer, uint32_t bufferSize)
{
    DWORD got = 0;
    if (!DeviceIoControl(file, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer, bufferSize, &got,
                         nullptr))
        return 0;
    // The control succeeded here, so there is no system error to pass on and one is set for the
    // caller.
    if (!IsValidReparse(buffer, got)) {
        SetLastError(ERROR_INVALID_REPARSE_DATA);
        return 0;
    }
    return got;
}

bool SetReparse(HANDLE file, const BYTE *buffer, uint32_t size)
{
    if (!IsValidReparse(buffer, size)) {
        SetLastError(ERROR_INVALID_REPARSE_DATA);
        return false;
    }
    // DeviceIoControl requires this count when no OVERLAPPED is given, even though nothing is
    // returned.
    DWORD got = 0;
    return DeviceIoControl(file, FSCTL_SET_REPARSE_POINT, const_cast<BYTE *>(buffer), size, nullptr,
                           0, &got, nullptr);
}

uint32_t BuildDeleteHeader(const BYTE *existing, uint32_t existingSize,
                           BYTE out[REPARSE_GUID_HEADER_SIZE])
{
    if (existingSize < REPARSE_HEADER_SIZE)
        return 0;
    uint32_t headerSize = ReparseHeaderSize(ReparseTagOf(existing));
    if (existingSize < headerSize)
        return 0;
    // Copies the GUID along with the tag where there is one, as the system needs both to match the
    // reparse point being deleted.
    memcpy(out, existing, headerSize);
    // Deletion takes a header without data, so the length copied from the existing buffer has to
    // be cleared.
    WriteWord(out + 4, 0);
    WriteWord(out + 6, 0);
    return headerSize;
}

bool DeleteReparse(HANDLE file, const BYTE *existing, uint32_t existingSize)
{
    // Sized for the longer header form; headerSize tells the system how much of it is used.
    BYTE header[REPARSE_GUID_HEADER_SIZE];
    uint32_t headerSize = BuildDeleteHeader(existing, existingSize, header);
    if (!headerSize) {
        SetLastError(ERROR_INVALID_REPARSE_DATA);
        return false;
    }
    DWORD got = 0;
    return DeviceIoControl(file, FSCTL_DELETE_REPARSE_POINT, header, headerSize, nullptr, 0, &got,
                           nullptr);
}

uint32_t BuildMountPoint(BYTE *out, uint32_t outSize, const wchar_t *substitute,
                         const wchar_t *print)
{
    // Junction names are stored with their terminators, as the system writes them.
    return BuildLink(out, outSize, REPARSE_TAG_MOUNT_POINT, 0, substitute, print, true);
}

uint32_t BuildSymbolicLink(BYTE *out, uint32_t outSize, const wchar_t *substitute,
                           const wchar_t *print, uint32_t flags)
{
    return BuildLink(out, outSize, REPARSE_TAG_SYMLINK, flags, substitute, print, false);
}
