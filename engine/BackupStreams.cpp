// Backup streams: the in-memory stream of the fallback, the reader and writer
// over the system's backup interface, the walk that collects extended data and
// the stream query of sparse files.
#include "engine/BackupStreams.h"

#include <cstring>
#include <cwchar>
#include <new>

#include "engine/CopyInfo.h"

namespace {

// Moves security descriptors and extended attributes between an open file and in-memory blobs, and
// finds the names and sizes of its alternate streams. WalkBackupStreams pulls header, name and
// data in turn from a BackupReader, fills the FileStat and passes streams to the sink through
// OfferStream; a sparse file's list goes through OfferStreamEntries instead, which ends in the
// same OfferStream. Reader and writer each hold a system context and an emulated flag that, once
// set, stays set. Failures travel as false plus GetLastError, so a step between a failure and its
// report must not disturb that error.
constexpr uint64_t ACL_OR_STREAM_ERR = FLAG_REPORT_ACL_ERR | FLAG_REPORT_STREAM_ERR;

// Wine 8 answers BackupRead, BackupSeek and BackupWrite with one of these;
// only then does the fallback take over.
bool MeansNoBackupInterface(DWORD error)
{
    return error == ERROR_CALL_NOT_IMPLEMENTED || error == ERROR_NOT_SUPPORTED;
}

// Copies byte by byte, since fields in a raw buffer need not be aligned for a direct 32-bit load.
uint32_t ReadDword(const BYTE *at)
{
    uint32_t value;
    memcpy(&value, at, sizeof(value));
    return value;
}

uint64_t ReadQword(const BYTE *at)
{
    uint64_t value;
    memcpy(&value, at, sizeof(value));
    return value;
}

void ReportIf(ExtDataSink &sink, const ExtWalkOptions &options, const ExtReportText &text,
              uint32_t reportFlags)
{
    if (!text.reportWhen || (options.jobFlags & text.reportWhen))
        sink.Report(text.text, reportFlags);
}

// Reads until `length` bytes are in or the stream has no more; true unless a
// read failed. A short result is the caller's to judge.
bool ReadFully(BackupReader &reader, BYTE *out, uint32_t length, uint32_t *total)
{
    *total = 0;
    // One read may return less than asked even in mid-stream, because a read stops at the end of
    // the current header, name or data. Only a count of zero means the end.
    while (*total < length) {
        DWORD got = 0;
        if (!reader.Read(out + *total, length - *total, &got))
            return false;
        if (got == 0)
            break;
        *total += got;
    }
    return true;
}

// A self-relative security descriptor of the file, in one security stream;
// null with the system error set when it cannot be read.
BYTE *MakeSecurityStream(HANDLE file, bool withSacl, uint32_t *streamSize)
{
    SECURITY_INFORMATION parts =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    if (withSacl)
        parts |= SACL_SECURITY_INFORMATION;
    // A first guess; a larger descriptor makes the call fail and report its real size. If 700
    // bytes are needed, the next turn allocates 720, header included.
    DWORD capacity = 512;
    // A few turns: one to leave the SACL out, one to grow, one more in case
    // the descriptor grew in between.
    for (int attempt = 0; attempt < 4; attempt++) {
        BYTE *stream = new (std::nothrow) BYTE[BACKUP_HEADER_SIZE + capacity];
        if (!stream) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        DWORD needed = 0;
        if (GetKernelObjectSecurity(file, parts, stream + BACKUP_HEADER_SIZE, capacity, &needed)) {
            // The buffer may be larger than the descriptor, so the header takes the descriptor's
            // own length: 200 bytes in a 512-byte buffer give a stream of 220.
            DWORD length = GetSecurityDescriptorLength(stream + BACKUP_HEADER_SIZE);
            WriteBackupHeader(stream, {STREAM_SECURITY_DATA, STREAM_CONTAINS_SECURITY, length, 0});
            *streamSize = BACKUP_HEADER_SIZE + length;
            return stream;
        }
        // Saved before the delete, which may change the thread's last error; it is put back before
        // the final return.
        DWORD error = GetLastError();
        delete[] stream;
        // Asking for more than the present capacity ensures that each retry grows; otherwise the
        // error is treated as final.
        if (error == ERROR_INSUFFICIENT_BUFFER && needed > capacity) {
            capacity = needed;
            continue;
        }
        // Like BackupRead, leave the SACL out when the handle may not read it.
        if ((parts & SACL_SECURITY_INFORMATION) &&
            (error == ERROR_ACCESS_DENIED || error == ERROR_PRIVILEGE_NOT_HELD)) {
            // Dropped for good, so a second refusal finds no SACL bit left and ends in the error
            // return.
            parts &= ~SACL_SECURITY_INFORMATION;
            continue;
        }
        SetLastError(error);
        return nullptr;
    }
    // Reached only when all four turns ended in a retry.
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nullptr;
}

// Reads a security or extended-attribute stream into a blob of the record.
bool ReadBlob(BackupReader &reader, const BackupStreamHeader &header, FileStat *stat,
              const ExtWalkOptions &options, ExtDataSink &sink)
{
    // The caller passes only security and extended-attribute streams, so anything that is not
    // security goes to the eaData pair.
    bool isAcl = header.id == STREAM_SECURITY_DATA;
    BYTE *&data = isAcl ? stat->aclData : stat->eaData;
    uint32_t &dataSize = isAcl ? stat->aclSize : stat->eaSize;
    // A pointer already set means a second stream of the same kind. The size limit keeps size plus
    // 20 within 32 bits: 4294967275 data bytes are the most accepted.
    if (data || header.size > UINT32_MAX - BACKUP_HEADER_SIZE) {
        ReportIf(sink, options, options.texts->duplicate, REPORT_NO_SYSERR);
        return false;
    }
    uint32_t size = uint32_t(header.size);
    BYTE *blob = sink.ReserveBlob(size + BACKUP_HEADER_SIZE);
    if (!blob) {
        ReportIf(sink, options, options.texts->alloc, REPORT_STOP | REPORT_NO_SYSERR);
        return false;
    }
    // The blob keeps no name, so its header says so.
    WriteBackupHeader(blob, {header.id, header.attributes, size, 0});
    uint32_t got = 0;
    bool read = ReadFully(reader, blob + BACKUP_HEADER_SIZE, size, &got);
    // A stream that ends early is no system failure, so an error is set here for the report to
    // show.
    if (read && got < size)
        SetLastError(ERROR_HANDLE_EOF);
    if (!read || got < size) {
        ReportIf(sink, options, options.texts->data, 0);
        return false;
    }
    // Recorded only after the data is complete, so the record does not point to a half-filled
    // blob.
    data = blob;
    dataSize = size + BACKUP_HEADER_SIZE;
    return true;
}

// Moves past the data of a stream that is not read, so that the next read starts at the following
// header. A size of zero is passed on too and must succeed.
bool SeekOver(BackupReader &reader, uint64_t size, const ExtWalkOptions &options, ExtDataSink &sink)
{
    if (reader.Seek(size))
        return true;
    ReportIf(sink, options, options.texts->seek, 0);
    return false;
}

} // namespace

// The entries are positional, in the order head, name, duplicate, data, seek, alloc,
// tooManyStreams; moving one would attach its text and flags to another failure.
const ExtWalkTexts FILE_EXT_TEXTS = {
    {L"BackupRead(head)", ACL_OR_STREAM_ERR},
    {L"BackupRead(name)", FLAG_REPORT_STREAM_ERR},
    {L"Duplicate or Too big ACL/EADATA", FLAG_REPORT_ACL_ERR},
    {L"BackupRead(ACL/EADATA)", FLAG_REPORT_ACL_ERR},
    {L"BackupSeek", ACL_OR_STREAM_ERR},
    {L"Can't alloc memory(fileStat(ACL/EADATA))", 0},
    {L"Too Many AltStream", FLAG_REPORT_STREAM_ERR},
};

const ExtWalkTexts DIR_EXT_TEXTS = {
    {L"BackupRead(DIR)", FLAG_REPORT_ACL_ERR},
    {L"BackupRead(name)", FLAG_REPORT_ACL_ERR},
    {L"Duplicate or Too big ACL/EADATA(dir)", FLAG_REPORT_ACL_ERR},
    {L"BackupRead(DirACL/EADATA)", FLAG_REPORT_ACL_ERR},
    {L"BackupSeek(DIR)", FLAG_REPORT_ACL_ERR},
    {L"Can't alloc memory(dirStat(ACL/EADATA))", 0},
    {L"Too Many AltStream", FLAG_REPORT_STREAM_ERR},
};

BackupStreamHeader ReadBackupHeader(const BYTE *bytes)
{
    return {ReadDword(bytes), ReadDword(bytes + 4), ReadQword(bytes + 8), ReadDword(bytes + 16)};
}

// Writes field by field at offsets 0, 4, 8 and 16. The struct may be padded beyond 20 bytes, so
// copying it whole could overrun the header and spill into the data.
void WriteBackupHeader(BYTE *bytes, const BackupStreamHeader &header)
{
    memcpy(bytes, &header.id, 4);
    memcpy(bytes + 4, &header.attributes, 4);
    memcpy(bytes + 8, &header.size, 8);
    memcpy(bytes + 16, &header.nameBytes, 4);
}

bool IsStreamName(const wchar_t *name, uint32_t length)
{
    if (length < 3 || length > MAX_STREAM_NAME_CHARS || name[0] != L':')
        return false;
    // Zero can stand for "none yet", because the search starts at index 1.
    uint32_t typeColon = 0;
    for (uint32_t i = 1; i < length; i++) {
        wchar_t c = name[i];
        if (c == 0 || c == L'\\' || c == L'/')
            return false;
        if (c == L':') {
            if (typeColon)
                return false;
            typeColon = i;
        }
    }
    // A name before the type and a type behind it.
    return typeColon > 1 && typeColon + 1 < length;
}

// Replaces the old contents and rewinds to the first header. The old buffer is freed before the
// copy, so the source must not lie inside it.
bool MemoryBackupStream::Assign(const BYTE *data, uint32_t length)
{
    delete[] bytes;
    // At least one byte is requested, so a null pointer can only mean that the allocation failed,
    // also for empty input.
    bytes = new (std::nothrow) BYTE[length ? length : 1];
    size = bytes ? length : 0;
    position = streamStart = 0;
    if (!bytes) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    memcpy(bytes, data, length);
    return true;
}

MemoryBackupStream::Parts MemoryBackupStream::Locate()
{
    for (;;) {
        Parts parts;
        parts.headerEnd = uint64_t(streamStart) + BACKUP_HEADER_SIZE;
        // While the header is still being read, or is cut off by the end of the buffer, its name
        // and data sizes are not used. Both later ends collapse onto headerEnd, which makes Seek
        // refuse the position.
        if (parts.headerEnd > size || position < parts.headerEnd) {
            parts.nameEnd = parts.dataEnd = parts.headerEnd;
            return parts;
        }
        BackupStreamHeader header = ReadBackupHeader(bytes + streamStart);
        parts.nameEnd = parts.headerEnd + header.nameBytes;
        // A size larger than the whole buffer is replaced by an end one past it, which avoids
        // overflow in the addition and still marks the data as cut off.
        parts.dataEnd = header.size > size ? uint64_t(size) + 1 : parts.nameEnd + header.size;
        // With two streams of 20 + 10 bytes, position 30 equals the first dataEnd and 60 bytes
        // exist, so streamStart moves to 30 and the next headerEnd is 50. A dataEnd at or behind
        // the buffer's end has no successor to move to.
        if (position < parts.dataEnd || parts.dataEnd >= size)
            return parts;
        streamStart = uint32_t(parts.dataEnd);
    }
}

bool MemoryBackupStream::Read(BYTE *out, DWORD length, DWORD *got)
{
    *got = 0;
    // The end is a success with a count of zero, as ReadFully expects.
    if (position >= size)
        return true;
    Parts parts = Locate();
    // Picks the first boundary ahead of the position. Without a name, nameEnd equals headerEnd and
    // the choice falls to dataEnd: at position 20 with 200 data bytes, a request for 500 yields
    // 200.
    uint64_t partEnd = position < parts.headerEnd ? parts.headerEnd
                       : position < parts.nameEnd ? parts.nameEnd
                                                  : parts.dataEnd;
    if (partEnd > size)
        partEnd = size;
    uint64_t count = partEnd - position;
    if (count > length)
        count = length;
    memcpy(out, bytes + position, size_t(count));
    position += uint32_t(count);
    *got = DWORD(count);
    return true;
}

bool MemoryBackupStream::Seek(uint64_t distance, uint64_t *done)
{
    *done = 0;
    // Succeeds at any position, so an empty stream can be skipped even when it is the last one.
    if (distance == 0)
        return true;
    Parts parts = Locate();
    // Only a position within data can be moved; header and name must have been read first.
    if (position < parts.nameEnd || position >= size) {
        SetLastError(ERROR_SEEK);
        return false;
    }
    uint64_t dataEnd = parts.dataEnd > size ? size : parts.dataEnd;
    uint64_t room = dataEnd - position;
    // With 30 bytes left and 50 asked, the position moves 30, done is 30 and the call fails,
    // leaving the next header to be read.
    uint64_t step = distance < room ? distance : room;
    position += uint32_t(step);
    *done = step;
    if (step < distance) {
        SetLastError(ERROR_SEEK);
        return false;
    }
    return true;
}

BackupReader::~BackupReader()
{
    // The system releases the context only on a call with the abort argument set, and through the
    // function that created it. The file handle is not owned here and must still be open at this
    // point.
    if (context && !emulated) {
        DWORD done = 0;
        BackupRead(file, nullptr, 0, &done, TRUE, TRUE, &context);
    }
}

// Setting both flags keeps later reads and seeks away from the system calls, even if no read came
// before.
bool BackupReader::ServeFromMemory(const BYTE *data, uint32_t size)
{
    started = emulated = true;
    return memory.Assign(data, size);
}

bool BackupReader::StartEmulation()
{
    uint32_t size = 0;
    BYTE *stream = MakeSecurityStream(file, withSacl, &size);
    if (!stream)
        return false;
    // Assign copies the bytes, so the temporary stream can be freed whether or not this succeeded.
    bool served = ServeFromMemory(stream, size);
    delete[] stream;
    return served;
}

bool BackupReader::Read(BYTE *out, DWORD length, DWORD *got)
{
    *got = 0;
    if (emulated)
        return memory.Read(out, length, got);
    // Only the very first call may switch to the fallback. Later on, real stream bytes may already
    // have been delivered, and starting a made-up stream behind them would mix the two.
    bool first = !started;
    started = true;
    if (BackupRead(file, out, length, got, FALSE, TRUE, &context))
        return true;
    if (!first || !MeansNoBackupInterface(GetLastError()))
        return false;
    // The read that met the refusal is answered from memory at once, so the caller does not notice
    // the switch.
    return StartEmulation() && memory.Read(out, length, got);
}

bool BackupReader::Seek(uint64_t distance)
{
    uint64_t done = 0;
    if (emulated)
        return memory.Seek(distance, &done);
    DWORD low = 0, high = 0;
    // The system takes the distance in two halves: 0x100000010 goes out as low 0x10 and high 1.
    if (BackupSeek(file, DWORD(distance), DWORD(distance >> 32), &low, &high, &context))
        return true;
    // A seek that reaches the end of the stream's data exactly may still be
    // answered with a failure; what counts is that the next header is next.
    return ((uint64_t(high) << 32) | low) == distance;
}

BackupWriter::~BackupWriter()
{
    if (context && !emulated) {
        DWORD done = 0;
        BackupWrite(file, nullptr, 0, &done, TRUE, TRUE, &context);
    }
}

bool BackupWriter::Write(const BYTE *blob, uint32_t size)
{
    // Must come before the header is read, which takes 20 bytes from the blob.
    if (size < BACKUP_HEADER_SIZE) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    BackupStreamHeader header = ReadBackupHeader(blob);
    // The parts must add up exactly: a header of 20, no name and 200 data bytes require a size of
    // 220.
    if (uint64_t(BACKUP_HEADER_SIZE) + header.nameBytes + header.size != size) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    // The descriptor is checked before either path uses it, and its own length must fit the data
    // the header declares.
    if (header.id == STREAM_SECURITY_DATA) {
        const BYTE *descriptor = blob + BACKUP_HEADER_SIZE + header.nameBytes;
        if (!IsValidSecurityDescriptor(const_cast<BYTE *>(descriptor)) ||
            GetSecurityDescriptorLength(const_cast<BYTE *>(descriptor)) > header.size) {
            SetLastError(ERROR_INVALID_SECURITY_DESCR);
            return false;
        }
    }
    if (emulated)
        return WriteEmulated(blob, size);
    DWORD done = 0;
    if (BackupWrite(file, const_cast<BYTE *>(blob), size, &done, FALSE, TRUE, &context)) {
        // The call itself succeeded and left no error for a partial write, so one is set here.
        if (done == size)
            return true;
        SetLastError(ERROR_WRITE_FAULT);
        return false;
    }
    // Once the system has taken a blob, a later refusal is its real answer.
    if (context || !MeansNoBackupInterface(GetLastError()))
        return false;
    // The system took nothing of this blob, so it is applied again from its start, and later blobs
    // go straight to the fallback.
    emulated = true;
    return WriteEmulated(blob, size);
}

bool BackupWriter::WriteEmulated(const BYTE *blob, uint32_t size)
{
    (void)size; // Write has checked it against the header
    BackupStreamHeader header = ReadBackupHeader(blob);
    if (header.id != STREAM_SECURITY_DATA) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    auto descriptor = const_cast<BYTE *>(blob + BACKUP_HEADER_SIZE + header.nameBytes);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    PSID owner = nullptr, group = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorControl(descriptor, &control, &revision) ||
        !GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
        !GetSecurityDescriptorGroup(descriptor, &group, &defaulted))
        return false;
    // Only the parts the descriptor carries are set; the rest stays as it is.
    SECURITY_INFORMATION parts = 0;
    // A null owner or group means that the descriptor carries none.
    if (owner)
        parts |= OWNER_SECURITY_INFORMATION;
    if (group)
        parts |= GROUP_SECURITY_INFORMATION;
    // The control bit decides, not a pointer: a DACL can be present and null, which grants
    // everyone access and differs from having no DACL.
    if (control & SE_DACL_PRESENT)
        parts |= DACL_SECURITY_INFORMATION;
    if (control & SE_SACL_PRESENT)
        parts |= SACL_SECURITY_INFORMATION;
    // A descriptor without any part leaves nothing to set and counts as success.
    return parts == 0 || SetKernelObjectSecurity(file, parts, descriptor);
}

// The count rises before the sink is asked, so a stream the sink refuses is counted as well. The
// length check protects the fixed local buffer that adds the terminator.
bool OfferStream(ExtDataSink &sink, int *count, const wchar_t *name, uint32_t nameChars,
                 int64_t size, const ExtWalkOptions &options)
{
    if (*count >= MAX_STREAM_RECORDS) {
        ReportIf(sink, options, options.texts->tooManyStreams, REPORT_NO_SYSERR);
        return false;
    }
    if (nameChars > MAX_STREAM_NAME_CHARS) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    (*count)++;
    wchar_t terminated[MAX_STREAM_NAME_CHARS + 1];
    wmemcpy(terminated, name, nameChars);
    terminated[nameChars] = 0;
    return sink.AddStream(terminated, nameChars * sizeof(wchar_t), size);
}

// Each turn handles one stream: header, name if there is one, then data, which is either stored or
// sought over. The position must stand at the next header when a turn ends, or the following bytes
// would be taken for a header.
bool WalkBackupStreams(BackupReader &reader, FileStat *stat, const ExtWalkOptions &options,
                       ExtDataSink &sink)
{
    int streams = 0;
    for (;;) {
        BYTE raw[BACKUP_HEADER_SIZE];
        uint32_t got = 0;
        bool read = ReadFully(reader, raw, BACKUP_HEADER_SIZE, &got);
        // An end exactly between two streams is the normal finish; an end inside a header is an
        // error.
        if (read && got == 0)
            return true;
        if (read && got < BACKUP_HEADER_SIZE)
            SetLastError(ERROR_HANDLE_EOF);
        if (!read || got < BACKUP_HEADER_SIZE) {
            ReportIf(sink, options, options.texts->head, 0);
            return false;
        }
        BackupStreamHeader header = ReadBackupHeader(raw);

        wchar_t name[MAX_STREAM_NAME_CHARS];
        uint32_t nameChars = header.nameBytes / sizeof(wchar_t);
        if (header.nameBytes) {
            // Tested before reading, since the name goes into a fixed array of 300 characters. An
            // odd byte count cannot be whole characters.
            bool fits =
                header.nameBytes % sizeof(wchar_t) == 0 && nameChars <= MAX_STREAM_NAME_CHARS;
            // A name that does not fit makes read false, so the test below does not rely on the
            // count left over from the header.
            read =
                fits && ReadFully(reader, reinterpret_cast<BYTE *>(name), header.nameBytes, &got);
            if (fits && read && got < header.nameBytes)
                SetLastError(ERROR_HANDLE_EOF);
            else if (!fits)
                SetLastError(ERROR_INVALID_DATA);
            if (!read || got < header.nameBytes) {
                ReportIf(sink, options, options.texts->name, 0);
                return false;
            }
        }

        bool ok;
        switch (header.id) {
        case STREAM_ALTERNATE_DATA:
            if (!options.withStreams) {
                ok = SeekOver(reader, header.size, options, sink);
                break;
            }
            // A stream without a name arrives here with length 0 and is refused before any
            // character of the unset array is looked at.
            if (!IsStreamName(name, nameChars)) {
                SetLastError(ERROR_INVALID_DATA);
                ReportIf(sink, options, options.texts->name, 0);
                return false;
            }
            // The sink gets name and size only; the contents are skipped here. The order matters,
            // as a refused stream ends the walk without a seek.
            ok = OfferStream(sink, &streams, name, nameChars, int64_t(header.size), options) &&
                 SeekOver(reader, header.size, options, sink);
            break;
        // The walk ends here in every case. With streams wanted and none met, the sink's query
        // decides the result; with two already met, or none wanted, the answer is true.
        case STREAM_SPARSE_BLOCK:
            // Streams may follow the sparse blocks unseen: the stream query
            // lists them all, unless some were met already.
            return !(options.withStreams && streams == 0) || sink.QueryStreams();
        case STREAM_EA_DATA:
        case STREAM_SECURITY_DATA:
            ok = options.withAcl ? ReadBlob(reader, header, stat, options, sink)
                                 : SeekOver(reader, header.size, options, sink);
            break;
        default:
            ok = SeekOver(reader, header.size, options, sink);
            break;
        }
        if (!ok)
            return false;
    }
}

namespace {

// Layout of one stream-information entry: next-entry offset, name length in
// bytes, stream size, allocation size, then the name.
constexpr uint32_t STREAM_ENTRY_NAME_OFFSET = 24;
constexpr int FILE_STREAM_INFORMATION_CLASS = 22;
// Negative as a LONG, so it must be tested before the general check for negative statuses.
constexpr LONG STATUS_BUFFER_OVERFLOW_CODE = LONG(0x80000005);

// Has the layout of the system's IO_STATUS_BLOCK: the union makes the first member pointer-sized,
// and information receives the number of bytes written.
struct IoStatus {
    union {
        LONG status;
        void *pointer;
    };
    ULONG_PTR information;
};

// The calling convention must match ntdll's, or 32-bit builds would corrupt the stack.
typedef LONG(NTAPI *QueryInformationFileFn)(HANDLE, IoStatus *, void *, ULONG, int);
typedef ULONG(NTAPI *StatusToErrorFn)(LONG);

struct NtCalls {
    QueryInformationFileFn queryInformationFile;
    StatusToErrorFn statusToError;
};

// ntdll is looked up once; either call may be missing.
const NtCalls &GetNtCalls()
{
    // Initialised once even when several threads arrive together; a missing call stays null for
    // the life of the process, so users test each pointer.
    static const NtCalls calls = [] {
        NtCalls found{};
        // Takes no reference, and none is needed, because ntdll stays loaded as long as the
        // process runs.
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        if (ntdll) {
            found.queryInformationFile = reinterpret_cast<QueryInformationFileFn>(
                reinterpret_cast<void *>(GetProcAddress(ntdll, "NtQueryInformationFile")));
            found.statusToError = reinterpret_cast<StatusToErrorFn>(
                reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
        }
        return found;
    }();
    return calls;
}

// Two colons in a row mean an empty stream name, which is the file's main data.
bool StartsMainStream(const wchar_t *name, uint32_t chars)
{
    return chars >= 2 && name[0] == L':' && name[1] == L':';
}

} // namespace

bool QueryStreamInfo(HANDLE file, BYTE *buffer, uint32_t size, uint32_t *listBytes)
{
    *listBytes = 0;
    const NtCalls &calls = GetNtCalls();
    if (!calls.queryInformationFile) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return false;
    }
    IoStatus io{};
    LONG status =
        calls.queryInformationFile(file, &io, buffer, size, FILE_STREAM_INFORMATION_CLASS);
    if (status == STATUS_BUFFER_OVERFLOW_CODE) {
        SetLastError(ERROR_MORE_DATA);
        return false;
    }
    if (status < 0) {
        // Callers expect a Win32 error, so the status is translated; without the translator a
        // general error stands in.
        SetLastError(calls.statusToError ? calls.statusToError(status) : ERROR_INVALID_FUNCTION);
        return false;
    }
    *listBytes = uint32_t(io.information);
    return true;
}

bool OfferStreamEntries(ExtDataSink &sink, const BYTE *list, uint32_t listBytes,
                        const ExtWalkOptions &options)
{
    // A file without any stream (a directory) gives an empty list.
    if (listBytes == 0)
        return true;
    int count = 0;
    // The offset is 64 bits wide, so adding a 32-bit step cannot wrap round and pass the bounds
    // check.
    for (uint64_t offset = 0;;) {
        if (offset + STREAM_ENTRY_NAME_OFFSET > listBytes)
            break;
        const BYTE *entry = list + offset;
        uint32_t next = ReadDword(entry);
        uint32_t nameBytes = ReadDword(entry + 4);
        uint32_t nameChars = nameBytes / sizeof(wchar_t);
        // Checks all that the copy and the next step rely on. For ":a:$DATA" the name takes 16
        // bytes and the entry 40, so next must be 0 or at least 40; this also makes each step move
        // forward and the loop end.
        bool inside = nameBytes % sizeof(wchar_t) == 0 && nameChars <= MAX_STREAM_NAME_CHARS &&
                      offset + STREAM_ENTRY_NAME_OFFSET + nameBytes <= listBytes &&
                      (next == 0 || next >= STREAM_ENTRY_NAME_OFFSET + nameBytes);
        if (!inside)
            break;
        wchar_t name[MAX_STREAM_NAME_CHARS];
        memcpy(name, entry + STREAM_ENTRY_NAME_OFFSET, nameBytes);
        if (!StartsMainStream(name, nameChars)) {
            if (!IsStreamName(name, nameChars))
                break;
            int64_t size = int64_t(ReadQword(entry + 8));
            // Returns directly, so the error left by the refusal is not replaced by
            // ERROR_INVALID_DATA below.
            if (!OfferStream(sink, &count, name, nameChars, size, options))
                return false;
        }
        // A non-empty list succeeds only by reaching an entry that names no successor.
        if (next == 0)
            return true;
        offset += next;
    }
    // Every break lands here, including a list too short for its first entry. Streams handed on
    // before the bad entry stay with the sink.
    SetLastError(ERROR_INVALID_DATA);
    return false;
}
