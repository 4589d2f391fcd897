// The dump side of a crash report: the list of address ranges left out of
// dumps, the callback that hands them to dbghelp in pieces, and the minidump
// written with fewer dump types after each failed attempt.
#include "crash/CrashHandler.h"
#include "crash/CrashReport.h"

#include <cstdio>
#include <cstring>

namespace {

// Buffers register while the engine starts and stops; the crash path reads the
// list without the lock, since the thread that crashed may hold it.
SRWLOCK exclusionLock = SRWLOCK_INIT;
DumpRange exclusions[maxDumpExclusions];
int exclusionCount;

void ResetFile(HANDLE file)
{
    LARGE_INTEGER zero = {};
    SetFilePointerEx(file, zero, nullptr, FILE_BEGIN);
    SetEndOfFile(file);
}

DWORD WithoutHighestBit(DWORD type)
{
    for (DWORD bit = 0x80000000; bit; bit >>= 1)
        if (type & bit)
            return type & ~bit;
    return 0;
}

// Hands out the last range, at most 128 MiB of it; the rest of a larger range
// stays for the next call.
bool NextPiece(DumpPieces &pieces, DumpRange *piece)
{
    if (pieces.count == 0)
        return false;
    DumpRange &last = pieces.ranges[pieces.count - 1];
    if (last.size > maxExcludedPiece) {
        *piece = {last.base, maxExcludedPiece};
        last.base += maxExcludedPiece;
        last.size -= maxExcludedPiece;
    } else {
        *piece = last;
        pieces.count--;
    }
    return true;
}

void LogPiece(DumpPieces &pieces, ULONG type, const DumpRange &piece)
{
    int room = (int)sizeof(pieces.lines) - pieces.linesLength;
    int length = snprintf(pieces.lines + pieces.linesLength, room,
                          "MiniDumpCallback type=%d base=%p sz=%d\n", (int)type, (void *)piece.base,
                          (int)piece.size);
    // A line that does not fit is dropped; the piece is still left out.
    if (length > 0 && length < room)
        pieces.linesLength += length;
}

} // namespace

bool RegisterDumpExclusion(void *base, size_t size)
{
    AcquireSRWLockExclusive(&exclusionLock);
    bool added = exclusionCount < maxDumpExclusions;
    if (added)
        exclusions[exclusionCount++] = {(ULONG_PTR)base, (ULONG_PTR)size};
    ReleaseSRWLockExclusive(&exclusionLock);
    return added;
}

bool UnregisterDumpExclusion(void *base)
{
    AcquireSRWLockExclusive(&exclusionLock);
    bool found = false;
    for (int i = 0; i < exclusionCount && !found; i++) {
        if (exclusions[i].base != (ULONG_PTR)base)
            continue;
        // Order is kept: the dump hands out the last registered range first.
        memmove(&exclusions[i], &exclusions[i + 1], (exclusionCount - i - 1) * sizeof(DumpRange));
        exclusionCount--;
        found = true;
    }
    ReleaseSRWLockExclusive(&exclusionLock);
    return found;
}

void BeginDumpPieces(DumpPieces &pieces)
{
    pieces.count = exclusionCount;
    memcpy(pieces.ranges, exclusions, exclusionCount * sizeof(DumpRange));
    pieces.linesLength = 0;
}

BOOL CALLBACK CrashDumpCallback(PVOID param, PMINIDUMP_CALLBACK_INPUT input,
                                PMINIDUMP_CALLBACK_OUTPUT output)
{
    DumpPieces &pieces = *(DumpPieces *)param;
    switch (input->CallbackType) {
    case RemoveMemoryCallback: {
        DumpRange piece;
        // False, with an empty range, ends the removal requests.
        if (!NextPiece(pieces, &piece)) {
            output->MemoryBase = 0;
            output->MemorySize = 0;
            return FALSE;
        }
        output->MemoryBase = piece.base;
        output->MemorySize = (ULONG)piece.size;
        LogPiece(pieces, input->CallbackType, piece);
        return TRUE;
    }
    case IoStartCallback:
        // S_FALSE keeps the writing with dbghelp; S_OK would route every
        // write through this callback, which writes nothing.
        output->Status = S_FALSE;
        return TRUE;
    case CancelCallback:
        output->Cancel = FALSE;
        output->CheckCancel = FALSE;
        return TRUE;
    default:
        return TRUE;
    }
}

bool WriteCrashDump(CrashLog &log, MiniDumpWriteDumpFunc writeDump, const wchar_t *path,
                    EXCEPTION_POINTERS *info, DWORD dumpType)
{
    static DumpPieces pieces;
    log.Put("---- dump info ----\r\n");
    log.Flush();
    if (!writeDump)
        return false;
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    MINIDUMP_EXCEPTION_INFORMATION exception = {GetCurrentThreadId(), info, FALSE};
    MINIDUMP_CALLBACK_INFORMATION callback = {CrashDumpCallback, &pieces};
    bool written = false;
    for (DWORD type = dumpType;; type = WithoutHighestBit(type)) {
        ResetFile(file);
        BeginDumpPieces(pieces);
        if (writeDump(GetCurrentProcess(), GetCurrentProcessId(), file, (MINIDUMP_TYPE)type,
                      info ? &exception : nullptr, nullptr, &callback)) {
            LARGE_INTEGER size = {};
            GetFileSizeEx(file, &size);
            log.Put(" size=%lld flags=%x\r\n", (long long)size.QuadPart, (unsigned)type);
            log.Append(pieces.lines, pieces.linesLength);
            written = true;
            break;
        }
        if (type == 0)
            break;
    }
    CloseHandle(file);
    if (!written)
        DeleteFileW(path);
    return written;
}
