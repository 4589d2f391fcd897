// Verification pieces that need no engine thread: record layouts, whole-file
// digests, mismatch handling and the verification record stream.
#include "engine/VerifyRecord.h"

#include <cstring>
#include <memory>
#include <new>

#include "engine/CopyInfo.h"
#include "foundation/Text.h"

namespace {

// Integer division drops the remainder, so any nonzero unit works, not just powers of two:
// RoundUp(70, 8) is 77 / 8 * 8 = 72, and a multiple such as 72 stays as it is. A unit of 0 would
// divide by zero.
constexpr uint64_t RoundUp(uint64_t n, uint64_t unit)
{
    return (n + unit - 1) / unit * unit;
}

// A heap buffer of wide characters that frees itself; paths may run to 32768
// characters, too many for the stacks of the engine's threads.
std::unique_ptr<wchar_t[]> NewText(size_t chars)
{
    // The nothrow form gives null instead of throwing, so callers must test the result. The
    // characters are not initialised.
    return std::unique_ptr<wchar_t[]>(new (std::nothrow) wchar_t[chars]);
}

size_t TextLength(const wchar_t *text)
{
    return text ? wcslen(text) : 0;
}

SYSTEMTIME LocalTimeOf(uint64_t utc)
{
    // FILETIME keeps the 64-bit count as two 32-bit halves; the first cast keeps the low half, the
    // shift yields the high one.
    FILETIME fileTime{DWORD(utc), DWORD(utc >> 32)};
    SYSTEMTIME universal{}, local{};
    FileTimeToSystemTime(&fileTime, &universal);
    // The zone's rule for that date, so a summer time stamp read in winter
    // still shows the hour it had.
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local))
        local = universal;
    return local;
}

uint64_t CurrentFileTime()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

} // namespace

// The bits are tested in a fixed order, so if several are set the first match wins: MD5, then
// SHA1, then SHA256.
DigestKind DigestKindOf(uint32_t verifyFlags)
{
    if (verifyFlags & HASH_MD5)
        return MD5;
    if (verifyFlags & HASH_SHA1)
        return SHA1;
    if (verifyFlags & HASH_SHA256)
        return SHA256;
    return XXHASH;
}

const char *DigestName(int kind)
{
    switch (kind) {
    case MD5:
        return "md5";
    case SHA1:
        return "sha1";
    case SHA256:
        return "sha256";
    case XXHASH:
        return "xxHash";
    default:
        return "none";
    }
}

// Lays out one block as the fixed fields, the path and then the data, which starts at the next
// multiple of 8 from the start of the record. With a path ending at offset 150 the data begins at
// 152. Without data only the bytes up to the path's end are allocated.
VerifyRecord *AppendVerifyRecord(RecordRing &ring, const FileStat &stat, uint32_t status,
                                 const BYTE *srcDigest, const wchar_t *path, const BYTE *data,
                                 uint32_t dataLen)
{
    size_t pathLen = wcslen(path) + 1;
    uint64_t pathEnd = offsetof(VerifyRecord, path) + pathLen * sizeof(wchar_t);
    uint64_t dataAt = RoundUp(pathEnd, 8);
    auto *record = static_cast<VerifyRecord *>(ring.Alloc(dataLen ? dataAt + dataLen : pathEnd));
    if (!record)
        return nullptr;
    record->dataLen = dataLen;
    record->readable = 0;
    record->data = dataLen ? reinterpret_cast<BYTE *>(record) + dataAt : nullptr;
    if (dataLen)
        memcpy(record->data, data, dataLen);
    record->fileSeq = stat.fileSeq;
    // A size of 0 also tells AppendDigestItem to leave the item's source digest zeroed.
    record->size = status == VERIFY_NOTHING_TO_COMPARE ? 0 : stat.size;
    record->writeTime = stat.writeTime;
    record->attributes = stat.attributes;
    record->status = status;
    // The full MAX_DIGEST_LEN bytes are copied whatever the digest kind, so srcDigest must point
    // to a buffer of that length even for a short digest.
    memcpy(record->srcDigest, srcDigest, MAX_DIGEST_LEN);
    record->pathLen = int32_t(pathLen);
    memcpy(record->path, path, pathLen * sizeof(wchar_t));
    return record;
}

uint64_t DigestItemPayloadSize(int pathLen, uint32_t readLen, uint32_t sectorSize)
{
    uint64_t size = offsetof(DigestItem, path) + uint64_t(pathLen) * sizeof(wchar_t);
    // The slack of one sector lets the data start at the next sector boundary
    // wherever the record lands.
    return readLen ? size + readLen + sectorSize : size;
}

// Fills an item from the record, or with neutral values for the end marker. AllocDigestItem calls
// this while holding the queue's lock and has already waited for enough free space.
DigestItem *AppendDigestItem(RecordRing &ring, const VerifyRecord *record, uint32_t readLen,
                             uint32_t sectorSize)
{
    // The end marker still has a path, made of the terminator alone.
    int pathLen = record ? record->pathLen : 1;
    auto *item =
        static_cast<DigestItem *>(ring.Alloc(DigestItemPayloadSize(pathLen, readLen, sectorSize)));
    if (!item)
        return nullptr;
    item->fileSeq = record ? record->fileSeq : ITEM_NO_FILE;
    item->size = record ? record->size : 0;
    item->writeTime = record ? record->writeTime : 0;
    item->attributes = record ? record->attributes : 0;
    // DestDigestThread waits while the head item has this status, so the data can be read in
    // without the lock until PublishDigestItem sets the final status.
    item->status = ITEM_FILLING;
    item->dataLen = 0;
    memset(item->srcDigest, 0, MAX_DIGEST_LEN);
    if (record && record->size != 0)
        memcpy(item->srcDigest, record->srcDigest, MAX_DIGEST_LEN);
    item->pathLen = pathLen;
    if (record)
        memcpy(item->path, record->path, size_t(pathLen) * sizeof(wchar_t));
    else
        item->path[0] = 0;
    item->data = nullptr;
    if (readLen) {
        uintptr_t pathEnd = reinterpret_cast<uintptr_t>(item->path + pathLen);
        // The address itself is rounded, not the offset in the record, because unbuffered reads
        // need an aligned buffer in memory. With 512-byte sectors a path ending at 0x1234 puts the
        // data at 0x1400. At most sectorSize - 1 bytes are skipped, which the slack in
        // DigestItemPayloadSize covers.
        item->data = reinterpret_cast<BYTE *>(RoundUp(pathEnd, sectorSize));
    }
    return item;
}

int FormatVerifyError(wchar_t *out, const BYTE *srcDigest, const BYTE *dstDigest, int len)
{
    wchar_t srcHex[2 * MAX_DIGEST_LEN + 1], dstHex[2 * MAX_DIGEST_LEN + 1];
    // Each byte becomes two hex digits, so a longer len would run past srcHex and dstHex. The
    // fixed text takes 23 characters, and with a 16-byte digest the whole line has 23 + 4 * 16 =
    // 87.
    if (len > MAX_DIGEST_LEN)
        len = MAX_DIGEST_LEN;
    HexEncodeW(srcDigest, len, srcHex);
    HexEncodeW(dstDigest, len, dstHex);
    return FormatBoundedW(out, VERIFY_ERROR_TEXT_SIZE, L"Verify Error src:%ls dst:%ls ", srcHex,
                          dstHex);
}

namespace {

// Reports `mismatchText` followed by `outcome`, which holds one "%ls" for the path.
void ReportFate(const VerifyErrorHooks &hooks, const wchar_t *mismatchText, const wchar_t *outcome,
                const wchar_t *displayPath, DWORD errorCode)
{
    // Either text may be null and then counts as empty. The "%ls" in outcome is counted too
    // although the path replaces it, so the size is slightly more than needed.
    size_t size = TextLength(mismatchText) + wcslen(outcome) + TextLength(displayPath) + 1;
    std::unique_ptr<wchar_t[]> text = NewText(size);
    if (!text) {
        // Without room for the whole sentence the question is still asked.
        hooks.report(hooks.owner, mismatchText, displayPath, errorCode);
        return;
    }
    int length = WStrCopyLen(text.get(), mismatchText ? mismatchText : L"");
    FormatBoundedW(text.get() + length, int(size) - length, outcome, displayPath);
    hooks.report(hooks.owner, text.get(), displayPath, errorCode);
}

} // namespace

// Tries deletion first if asked for, then renaming. A failed deletion is reported and control goes
// on to the rename, so that case produces two reports. Kept means the bad copy still has its
// original name.
BadCopyFate HandleVerifyError(const wchar_t *path, const wchar_t *displayPath, uint32_t verifyFlags,
                              const wchar_t *mismatchText, const VerifyErrorHooks &hooks)
{
    if (verifyFlags & VERIFY_REMOVE) {
        if (hooks.deleteCopy(hooks.owner, path)) {
            ReportFate(hooks, mismatchText, L"in %ls and it was deleted.", displayPath, 0);
            return BadCopyFate::Deleted;
        }
        ReportFate(hooks, mismatchText,
                   L"in %ls and it was tried to delete, but it was failed.\r\n So try to rename...",
                   displayPath, GetLastError());
    }

    size_t pathLen = wcslen(path);
    // sizeof counts the terminator, hence the - 1. The suffix has 14 characters, so a path of 8
    // needs 8 + 14 + 1 = 23.
    const size_t suffixLen = sizeof(VERIFY_ERR_SUFFIX) / sizeof(wchar_t) - 1;
    std::unique_ptr<wchar_t[]> newPath = NewText(pathLen + suffixLen + 1);
    bool renamed = false;
    // Stands as the reported error if the allocation fails and no rename is attempted.
    DWORD error = ERROR_NOT_ENOUGH_MEMORY;
    if (newPath) {
        wmemcpy(newPath.get(), path, pathLen);
        wmemcpy(newPath.get() + pathLen, VERIFY_ERR_SUFFIX, suffixLen + 1);
        renamed = MoveFileExW(path, newPath.get(), MOVEFILE_REPLACE_EXISTING);
        error = renamed ? 0 : GetLastError();
    }
    if (renamed)
        ReportFate(hooks, mismatchText, L"in %ls and it was renamed.\r\n Please check later",
                   displayPath, 0);
    else
        ReportFate(hooks, mismatchText,
                   L"in %ls and it was tried to rename, but it was failed.\r\n Please check later",
                   displayPath, error);
    return renamed ? BadCopyFate::Renamed : BadCopyFate::Kept;
}

// Each time is written twice: as local date and clock, such as 20240305-140709, and as the raw UTC
// value in hex, which does not depend on the time zone of the machine that wrote it.
int FormatVerifyInfo(char *out, int outSize, uint64_t nowUtc, uint64_t writeTime, int64_t size,
                     int kind, const BYTE *digest)
{
    SYSTEMTIME now = LocalTimeOf(nowUtc);
    SYSTEMTIME file = LocalTimeOf(writeTime);
    char hex[2 * MAX_DIGEST_LEN + 1];
    HexEncode(digest, DigestLen(kind), hex);
    return FormatBounded(out, outSize,
                         "{date=%04d%02d%02d-%02d%02d%02d, fdate=%04d%02d%02d-%02d%02d%02d, "
                         "time=%llx, ftime=%llx, size=%lld, %s=%s}",
                         now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                         file.wYear, file.wMonth, file.wDay, file.wHour, file.wMinute, file.wSecond,
                         (unsigned long long)nowUtc, (unsigned long long)writeTime, (long long)size,
                         DigestName(kind), hex);
}

bool WriteVerifyInfo(const wchar_t *path, uint64_t writeTime, int64_t size, int kind,
                     const BYTE *digest, bool backupPriv)
{
    size_t pathLen = wcslen(path);
    const size_t streamLen = sizeof(VERIFY_INFO_STREAM) / sizeof(wchar_t) - 1;
    std::unique_ptr<wchar_t[]> streamPath = NewText(pathLen + streamLen + 1);
    if (!streamPath)
        return false;
    wmemcpy(streamPath.get(), path, pathLen);
    wmemcpy(streamPath.get() + pathLen, VERIFY_INFO_STREAM, streamLen + 1);

    // Reading the times back through the same handle needs FILE_READ_ATTRIBUTES,
    // which GENERIC_WRITE does not carry.
    DWORD flags = backupPriv ? FILE_FLAG_BACKUP_SEMANTICS : 0;
    // CREATE_ALWAYS empties an older record first, so a shorter line leaves no remains of a longer
    // one behind it.
    HANDLE stream =
        CreateFileW(streamPath.get(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, flags, nullptr);
    if (stream == INVALID_HANDLE_VALUE)
        return false;
    // Times belong to the file, not to the stream: writing the stream moves the
    // file's last-write time, so it is put back afterwards.
    FILETIME lastWrite{};
    bool haveTime = GetFileTime(stream, nullptr, nullptr, &lastWrite);

    char line[VERIFY_INFO_SIZE];
    int length =
        FormatVerifyInfo(line, VERIFY_INFO_SIZE, CurrentFileTime(), writeTime, size, kind, digest);
    DWORD written = 0;
    // Only the characters of the line are stored, without the terminator. A short write counts as
    // failure.
    bool ok = WriteFile(stream, line, DWORD(length), &written, nullptr) && written == DWORD(length);
    if (haveTime)
        SetFileTime(stream, nullptr, nullptr, &lastWrite);
    CloseHandle(stream);
    return ok;
}

namespace {

// Uses the caller's open function when there is one, otherwise a single CreateFileW. Without
// FLAG_READ_OSBUF the handle is unbuffered, and MakeDigest must then read in whole sectors into
// aligned memory.
HANDLE OpenForDigest(const wchar_t *path, const DigestReadSetup &setup)
{
    DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN;
    if (!(setup.flags & FLAG_READ_OSBUF))
        flags |= FILE_FLAG_NO_BUFFERING;
    if (setup.backupPriv)
        flags |= FILE_FLAG_BACKUP_SEMANTICS;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    if (setup.open)
        return setup.open(setup.owner, path, GENERIC_READ, share, flags);
    return CreateFileW(path, GENERIC_READ, share, nullptr, OPEN_EXISTING, flags, nullptr);
}

} // namespace

// Reads the file chunk by chunk through the caller's digest context, which is reset first because
// it is reused from file to file. The recorded size, not the end of the file, decides how much is
// digested.
bool MakeDigest(const wchar_t *path, int64_t size, uint32_t attributes,
                const DigestReadSetup &setup, DigestCtx &digest, BYTE *value, VBuf &readBuffer,
                int64_t *bytesDigested)
{
    // Set before any return, so the caller can add the count to its totals even after a failure.
    if (bytesDigested)
        *bytesDigested = 0;
    if (!digest.Reset())
        return false;
    if (size == 0 || CopiedAsLink(attributes, setup.flags)) {
        EmptyDigest(digest.Type(), value);
        return true;
    }
    // Clears MAX_DIGEST_LEN bytes, so value must have that much room even for a shorter digest
    // kind.
    memset(value, 0, MAX_DIGEST_LEN);

    const uint64_t sector = setup.sectorSize ? setup.sectorSize : 512;
    const bool unbuffered = !(setup.flags & FLAG_READ_OSBUF);
    // Unbuffered reads need lengths (and so offsets) in whole sectors.
    uint64_t chunk = setup.chunkSize / sector * sector;
    // A chunkSize below one sector has been rounded down to 0, and reads of no bytes would end the
    // loop at once.
    if (chunk == 0)
        chunk = sector;
    if (readBuffer.Committed() < chunk && !readBuffer.Reserve(chunk))
        return false;

    HANDLE handle = OpenForDigest(path, setup);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    if (setup.isNetwork && unbuffered)
        DisableLocalBuffering(handle); // a cache that stays on costs accuracy, not the digest

    int64_t done = 0;
    while (done < size) {
        // For a file of 1050000 bytes with 1 MiB chunks and 512-byte sectors, the second pass
        // wants 1424 bytes and asks for 1536; the read stops at the end of the file and returns
        // 1424. The rounded length still fits the buffer, since chunk is itself a whole number of
        // sectors.
        uint64_t want = uint64_t(size - done) < chunk ? uint64_t(size - done) : chunk;
        DWORD length = DWORD(unbuffered ? RoundUp(want, sector) : want);
        DWORD got = 0;
        // Reading nothing means the file ends before its recorded size; done then stays below size
        // and the result is false.
        if (!ReadFile(handle, readBuffer.Base(), length, &got, nullptr) || got == 0)
            break;
        if (got > want)
            got = DWORD(want); // the file grew since it was listed; its recorded size counts
        if (!digest.Update(readBuffer.Base(), got))
            break;
        done += got;
    }
    CloseHandle(handle);
    // After a failure this is the part digested so far, which DigestSide still adds to the byte
    // counter.
    if (bytesDigested)
        *bytesDigested = done;
    return done == size && digest.GetDigest(value);
}

namespace {

// Matches the layout the system call writes its result into, so the order and the pointer-sized
// members must stay.
struct IoStatusBlock {
    union {
        LONG status;
        void *pointer;
    };
    ULONG_PTR information;
};

typedef LONG(NTAPI *FsControlFileFunc)(HANDLE file, HANDLE event, void *apcRoutine,
                                       void *apcContext, IoStatusBlock *ioStatus, ULONG code,
                                       void *input, ULONG inputLength, void *output,
                                       ULONG outputLength);

// The redirector's control code that turns off its local cache for one handle.
constexpr ULONG IOCTL_LMR_DISABLE_LOCAL_BUFFERING = 0x140390;

// Finds the function at run time. ntdll is loaded in every Windows process, so its handle can be
// fetched without loading or freeing it.
FsControlFileFunc LookUpFsControlFile()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll ? reinterpret_cast<FsControlFileFunc>(
                       reinterpret_cast<void *>(GetProcAddress(ntdll, "ZwFsControlFile")))
                 : nullptr;
}

} // namespace

bool DisableLocalBuffering(HANDLE file)
{
    // Looked up once, on the first call; the language makes this initialisation thread-safe. A
    // failed lookup is remembered as null too.
    static const FsControlFileFunc fsControlFile = LookUpFsControlFile();
    if (!fsControlFile)
        return false;
    IoStatusBlock ioStatus{};
    LONG status = fsControlFile(file, nullptr, nullptr, nullptr, &ioStatus,
                                IOCTL_LMR_DISABLE_LOCAL_BUFFERING, nullptr, 0, nullptr, 0);
    // NTSTATUS values for errors and warnings are negative as a signed LONG; success and
    // informational ones are not.
    return status >= 0;
}
