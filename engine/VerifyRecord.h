// Verification pieces of the copy engine: the digest choice of a job, the
// records of its read-back lists, digesting a whole file, the mismatch text,
// what is done with a bad copy, and the verification record beside a good one.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "engine/RecordRing.h"
#include "engine/Request.h"
#include "foundation/Digest.h"
#include "foundation/VBuf.h"

// The digest a job's verifyFlags choose; HASH_XXHASH and no digest bit both
// give XXHASH. Its length is DigestLength(verifyFlags) of CopyEngine.h.
DigestKind DigestKindOf(uint32_t verifyFlags);
// "md5", "sha1", "sha256", "xxHash", or "none" for any other value.
const char *DigestName(int kind);

// Status of a record of written files awaiting read-back.
constexpr uint32_t VERIFY_WRITTEN = 0;
constexpr uint32_t VERIFY_WRITE_FAILED = 1;
constexpr uint32_t VERIFY_NOTHING_TO_COMPARE = 2; // a reparse point copied as a link
// A small file whose copy was read back where it was written: the record
// carries what was read; or whose read-back there failed and was reported.
constexpr uint32_t VERIFY_READ_BACK = 3;
constexpr uint32_t VERIFY_READ_BACK_FAILED = 4;
// A file still being written, read back as its writes complete; the writer
// gives it one of the other states when it is done with it.
constexpr uint32_t VERIFY_WRITING = 5;

// One written file awaiting read-back.
struct VerifyRecord {
    uint64_t fileSeq;
    int64_t size; // 0 when there is nothing to compare
    uint64_t writeTime;
    uint32_t attributes;
    uint32_t status;
    BYTE srcDigest[MAX_DIGEST_LEN];
    uint32_t dataLen;  // bytes of data, VERIFY_READ_BACK only
    uint64_t readable; // VERIFY_WRITING: bytes from the start whose writes are done
    BYTE *data;        // behind the path; null without data
    int32_t pathLen;   // characters of path, terminator included
    wchar_t path[1];   // the destination, with its long-path prefix
};

// Appends the record of one written file to `ring`; null when the ring has no
// room. `srcDigest` holds the source's digest of the job's kind; `data` the
// `dataLen` bytes a VERIFY_READ_BACK record carries.
VerifyRecord *AppendVerifyRecord(RecordRing &ring, const FileStat &stat, uint32_t status,
                                 const BYTE *srcDigest, const wchar_t *path,
                                 const BYTE *data = nullptr, uint32_t dataLen = 0);

// Status of a chunk handed to the destination-digest thread.
constexpr uint32_t ITEM_FILLING = 0;    // not yet visible to the thread
constexpr uint32_t ITEM_CHUNK = 1;      // a data chunk of the file
constexpr uint32_t ITEM_LAST_CHUNK = 2; // the last chunk, or the only item of an empty file
constexpr uint32_t ITEM_COPY_FAILED = 3;
constexpr uint32_t ITEM_VERIFY_FAILED = 4;
constexpr uint32_t ITEM_READ_FAILED = 5;
constexpr uint32_t ITEM_END = 6; // the destination-digest thread stops

constexpr uint64_t ITEM_NO_FILE = ~uint64_t(0);

// One chunk of a file read back from the destination. Its data area starts at
// a multiple of the destination's sector size, so unbuffered reads go into it.
struct DigestItem {
    uint64_t fileSeq; // ITEM_NO_FILE for the end marker
    int64_t size;
    uint64_t writeTime;
    uint32_t attributes;
    uint32_t status;
    uint32_t dataLen; // bytes read so far into data
    BYTE srcDigest[MAX_DIGEST_LEN];
    BYTE *data; // null when the item carries no data
    int32_t pathLen;
    wchar_t path[1];
};

// Payload bytes of an item with a path of pathLen characters (terminator
// included) and room for `readLen` bytes of data aligned to `sectorSize`.
uint64_t DigestItemPayloadSize(int pathLen, uint32_t readLen, uint32_t sectorSize);
// Appends an item (status ITEM_FILLING) for `record`, or the end marker when
// it is null, with room to read `readLen` bytes; null when the ring has no room.
DigestItem *AppendDigestItem(RecordRing &ring, const VerifyRecord *record, uint32_t readLen,
                             uint32_t sectorSize);

// Room FormatVerifyError needs for any digest kind, terminator included.
constexpr int VERIFY_ERROR_TEXT_SIZE = 32 + 4 * MAX_DIGEST_LEN;
// "Verify Error src:<hex> dst:<hex> " with `len` bytes of each digest in
// lower-case hex; returns the length.
int FormatVerifyError(wchar_t *out, const BYTE *srcDigest, const BYTE *dstDigest, int len);

// What HandleVerifyError needs from the engine: its forced delete (with the
// job's access-list fallbacks and read-only clearing), and its reporting of a
// question with the path; errorCode 0 means no system text.
struct VerifyErrorHooks {
    void *owner;
    bool (*deleteCopy)(void *owner, const wchar_t *path);
    void (*report)(void *owner, const wchar_t *text, const wchar_t *displayPath, DWORD errorCode);
};

enum class BadCopyFate { Deleted, Renamed, Kept };

// Suffix of a copy that failed verification and was kept.
constexpr wchar_t VERIFY_ERR_SUFFIX[] = L".tx_verify_err";

// Deals with a copy whose digest did not match: with VERIFY_REMOVE it is
// deleted; otherwise, or when that fails, it is renamed to its name followed by
// VERIFY_ERR_SUFFIX, replacing an older file of that name. Each outcome is
// reported once, the text starting with `mismatchText` (FormatVerifyError).
BadCopyFate HandleVerifyError(const wchar_t *path, const wchar_t *displayPath, uint32_t verifyFlags,
                              const wchar_t *mismatchText, const VerifyErrorHooks &hooks);

// Name of the alternate stream holding the verification record.
constexpr wchar_t VERIFY_INFO_STREAM[] = L":tx_verify";
// Room FormatVerifyInfo needs, terminator included.
constexpr int VERIFY_INFO_SIZE = 256;

// The verification record line for a file of `size` bytes last written at
// `writeTime` (both times UTC FILETIME values), verified at `nowUtc`; returns the length.
int FormatVerifyInfo(char *out, int outSize, uint64_t nowUtc, uint64_t writeTime, int64_t size,
                     int kind, const BYTE *digest);
// Stores the verification record in the file's VERIFY_INFO_STREAM, keeping the
// file's last-write time; false when the stream cannot be written.
bool WriteVerifyInfo(const wchar_t *path, uint64_t writeTime, int64_t size, int kind,
                     const BYTE *digest, bool backupPriv);

// How MakeDigest reads one side of a job.
struct DigestReadSetup {
    uint64_t flags = 0; // the job's flags: FLAG_READ_OSBUF, FLAG_FOLLOW_REPARSE
    bool backupPriv = false;
    bool isNetwork = false;       // the side's volume is a network volume
    uint32_t sectorSize = 512;    // the side's sector size
    uint32_t chunkSize = 1 << 20; // bytes per read, a multiple of sectorSize
    // The engine's open with retry on sharing violations; null opens once.
    void *owner = nullptr;
    HANDLE(*open)
    (void *owner, const wchar_t *path, DWORD access, DWORD share, DWORD flags) = nullptr;
};

// Digests the whole file `path` of `size` bytes into `value` (DigestLen bytes of
// digest's kind), reading into `readBuffer` (reserved to one chunk when smaller)
// unbuffered unless FLAG_READ_OSBUF. An empty file, or a reparse point that is
// not followed, gets the empty digest without reading. False when the file
// cannot be opened or read, or holds fewer bytes than `size`.
bool MakeDigest(const wchar_t *path, int64_t size, uint32_t attributes,
                const DigestReadSetup &setup, DigestCtx &digest, BYTE *value, VBuf &readBuffer,
                int64_t *bytesDigested);

// Asks the network redirector to serve reads of `file` from the server rather
// than its cache; false when it refuses or the call is missing.
bool DisableLocalBuffering(HANDLE file);
