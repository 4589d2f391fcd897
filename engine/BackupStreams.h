// A file's extended data through the system's backup stream interface: the
// walk over its backup streams that collects security data and extended
// attributes as blobs and hands alternate-stream names on, the stream query
// for sparse files, and the writer that puts blobs back. Where the system
// lacks the backup interface (Wine), security data alone is carried through
// the kernel-object security calls in the same stream form.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "engine/Request.h"

// Stream id, attributes, 64-bit size and name size; the name and the data
// follow. An extended blob is this header (name size 0, since the blob keeps
// no name) followed by the stream's data.
constexpr uint32_t BACKUP_HEADER_SIZE = offsetof(WIN32_STREAM_ID, cStreamName);
static_assert(BACKUP_HEADER_SIZE == 20, "the backup stream header is 20 bytes");

// Stream ids the walk acts on; every other id is sought over.
constexpr DWORD STREAM_EA_DATA = BACKUP_EA_DATA;               // 2
constexpr DWORD STREAM_SECURITY_DATA = BACKUP_SECURITY_DATA;   // 3
constexpr DWORD STREAM_ALTERNATE_DATA = BACKUP_ALTERNATE_DATA; // 4
constexpr DWORD STREAM_SPARSE_BLOCK = BACKUP_SPARSE_BLOCK;     // 9

// A file may have at most this many stream records; the rest is refused.
constexpr int MAX_STREAM_RECORDS = 999;
// NTFS names are up to 255 characters; the system adds ":" before and
// ":$DATA" behind, so anything longer is not a stream name.
constexpr uint32_t MAX_STREAM_NAME_CHARS = 300;

struct BackupStreamHeader {
    DWORD id;
    DWORD attributes;
    uint64_t size;
    DWORD nameBytes;
};

// The header at the start of `bytes` (at least BACKUP_HEADER_SIZE of them).
BackupStreamHeader ReadBackupHeader(const BYTE *bytes);
void WriteBackupHeader(BYTE *bytes, const BackupStreamHeader &header);

// Whether `length` characters are a stream name in the system's form: a
// colon, the stream's name, a colon and the stream type (":name:$DATA").
bool IsStreamName(const wchar_t *name, uint32_t length);

// A backup stream held in memory, read and sought by the rules of the
// system's backup interface: a read ends at the end of the current header,
// name or data; a seek moves within the current stream's data only and, asked
// to go past its end, stops at the next header and fails.
class MemoryBackupStream {
public:
    MemoryBackupStream() = default;
    ~MemoryBackupStream() { delete[] bytes; }
    MemoryBackupStream(const MemoryBackupStream &) = delete;
    MemoryBackupStream &operator=(const MemoryBackupStream &) = delete;

    // Takes a copy of `size` bytes; false when the heap is exhausted.
    bool Assign(const BYTE *data, uint32_t size);
    bool Read(BYTE *out, DWORD length, DWORD *got);
    bool Seek(uint64_t distance, uint64_t *done);

private:
    struct Parts {
        uint64_t headerEnd, nameEnd, dataEnd;
    };
    // The parts of the stream that holds `position`; moves streamStart on when
    // the position has reached the end of its stream.
    Parts Locate();

    BYTE *bytes = nullptr;
    uint32_t size = 0;
    uint32_t position = 0;
    uint32_t streamStart = 0;
};

// Reads the backup streams of one open file (opened with READ_CONTROL, plus
// ACCESS_SYSTEM_SECURITY when `withSacl`). The first read decides: when the
// system call fails with ERROR_CALL_NOT_IMPLEMENTED or ERROR_NOT_SUPPORTED,
// the reader serves one security stream made from the file's security
// descriptor (owner, group, DACL, and the SACL when asked) instead.
class BackupReader {
public:
    BackupReader(HANDLE file, bool withSacl) : file(file), withSacl(withSacl) {}
    // Frees the system's backup context.
    ~BackupReader();
    BackupReader(const BackupReader &) = delete;
    BackupReader &operator=(const BackupReader &) = delete;

    // Up to `length` bytes of the stream; *got 0 at its end.
    bool Read(BYTE *out, DWORD length, DWORD *got);
    // Skips `distance` bytes of the current stream's data.
    bool Seek(uint64_t distance);
    // Serves `size` bytes in backup stream form instead of the file's: the
    // form of the fallback, and prepared streams in tests.
    bool ServeFromMemory(const BYTE *data, uint32_t size);
    bool Emulated() const { return emulated; }

private:
    bool StartEmulation();

    HANDLE file;
    bool withSacl;
    bool started = false;
    bool emulated = false;
    void *context = nullptr;
    MemoryBackupStream memory;
};

// Puts extended blobs back on an open file (opened with WRITE_OWNER and
// WRITE_DAC, plus ACCESS_SYSTEM_SECURITY for a SACL). Where the system lacks
// BackupWrite, security blobs are applied with SetKernelObjectSecurity;
// extended attributes cannot be written that way and fail with
// ERROR_NOT_SUPPORTED.
class BackupWriter {
public:
    explicit BackupWriter(HANDLE file) : file(file) {}
    // Frees the system's backup context.
    ~BackupWriter();
    BackupWriter(const BackupWriter &) = delete;
    BackupWriter &operator=(const BackupWriter &) = delete;

    // One whole blob: header and data, `size` bytes in all. A blob whose size
    // disagrees with its header is refused with ERROR_INVALID_DATA, since the
    // system would wait for the missing rest.
    bool Write(const BYTE *blob, uint32_t size);
    bool Emulated() const { return emulated; }

private:
    bool WriteEmulated(const BYTE *blob, uint32_t size);

    HANDLE file;
    bool emulated = false;
    void *context = nullptr;
};

// What a walk over a file's backup streams needs from its owner.
class ExtDataSink {
public:
    virtual ~ExtDataSink() = default;
    // Room for a blob of `bytes` at the end of the owner's stat buffer; null
    // when the buffer cannot grow.
    virtual BYTE *ReserveBlob(uint32_t bytes) = 0;
    // One alternate stream: its terminated name in the system's form, the
    // name's size in bytes (without the terminator) and the stream's size.
    // False stops the walk.
    virtual bool AddStream(const wchar_t *name, uint32_t nameBytes, int64_t size) = 0;
    // The file is sparse and its sparse blocks came before any stream: its
    // streams are to be listed through the stream query instead.
    virtual bool QueryStreams() = 0;
    // A failure worth reporting, with ReportError flags (REPORT_STOP,
    // REPORT_NO_SYSERR); the system error is still in GetLastError().
    virtual void Report(const wchar_t *text, uint32_t reportFlags) = 0;
};

// A report text and the job flags under which it is reported (0: always).
struct ExtReportText {
    const wchar_t *text;
    uint64_t reportWhen;
};

struct ExtWalkTexts {
    ExtReportText head, name, duplicate, data, seek, alloc, tooManyStreams;
};
extern const ExtWalkTexts FILE_EXT_TEXTS;
extern const ExtWalkTexts DIR_EXT_TEXTS;

struct ExtWalkOptions {
    bool withAcl;     // collect security data and extended attributes
    bool withStreams; // hand alternate streams on (never for directories)
    uint64_t jobFlags;
    const ExtWalkTexts *texts;
};

// Walks the streams of `reader`'s file: security data and extended attributes
// become blobs in `stat` (aclData/aclSize, eaData/eaSize, sizes counting the
// header), alternate streams go to the sink, everything else is sought over.
// Stops at the end of the streams, at the sparse blocks or at the first
// failure; true when nothing failed.
bool WalkBackupStreams(BackupReader &reader, FileStat *stat, const ExtWalkOptions &options,
                       ExtDataSink &sink);

// Hands one stream to the sink unless the file already has
// MAX_STREAM_RECORDS of them; `count` counts the streams handed on so far.
bool OfferStream(ExtDataSink &sink, int *count, const wchar_t *name, uint32_t nameChars,
                 int64_t size, const ExtWalkOptions &options);

// NtQueryInformationFile(FileStreamInformation) into `buffer`, the list's
// length in `listBytes`; false with the system error set (ERROR_PROC_NOT_FOUND
// when ntdll lacks the call, ERROR_MORE_DATA when the list did not fit).
bool QueryStreamInfo(HANDLE file, BYTE *buffer, uint32_t size, uint32_t *listBytes);
// Hands every named stream of a stream-information list to the sink (the
// unnamed main stream, "::$DATA", is left out); stops at the first refusal.
// A list whose entries leave the buffer gives false with ERROR_INVALID_DATA.
bool OfferStreamEntries(ExtDataSink &sink, const BYTE *list, uint32_t listBytes,
                        const ExtWalkOptions &options);
