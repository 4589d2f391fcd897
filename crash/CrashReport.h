// The parts of a crash report: the log writer over one static text buffer, the
// report sections, the message text and the pieces left out of the minidump.
// Nothing here allocates memory, since the process may be in any state.
#pragma once
#include <windows.h>

#include <dbghelp.h>

// Appends report text to the open log through one static 4096-byte buffer;
// with no file the text is lost and the report carries on. One report at a
// time: a second crash during a report reuses the buffer.
class CrashLog {
public:
    explicit CrashLog(HANDLE file) : file(file) {}
    ~CrashLog() { Flush(); }
    CrashLog(const CrashLog &) = delete;
    CrashLog &operator=(const CrashLog &) = delete;

    void Put(const char *format, ...) __attribute__((format(gnu_printf, 2, 3)));
    void Append(const char *text, int length);
    void Flush();

private:
    HANDLE file;
    int length = 0;
};

// Whether every byte of the range may be read without a fault: committed,
// readable and not a guard page.
bool IsReadable(ULONG_PTR address, size_t size);

// A dump line: `label`, then " %02x%02x%02x%02x" for each readable 4-byte group
// of the 32 bytes at `address`, " ........" when none was, and CR LF. `out`
// needs dumpLineSize units; returns the length.
constexpr int dumpLineSize = 96;
int FormatDumpLine(char *out, const char *label, ULONG_PTR address);

struct CrashTime {
    SYSTEMTIME now;
    SYSTEMTIME start;
};
void WriteHeader(CrashLog &log, const char *title, const CrashTime &time, const char *osText,
                 const void *moduleBase);
void WriteRegisters(CrashLog &log, const EXCEPTION_RECORD &record, const CONTEXT &context);
void WriteStack(CrashLog &log, ULONG_PTR stackPointer);
void WriteRegisterMemory(CrashLog &log, const CONTEXT &context);
void WriteBackTrace(CrashLog &log, const void *exceptionAddress);

// Fills `format` with the two texts in order: "%s" and "%ls" take the next
// one, "%%" is a percent sign, anything else is copied. Always terminates
// within `size` units; returns the length.
int FillCrashMessage(wchar_t *out, int size, const wchar_t *format, const wchar_t *first,
                     const wchar_t *second);

// The ranges a dump leaves out are handed to dbghelp one piece per remove-
// memory callback, the last registered first, at most 128 MiB at a time.
struct DumpRange {
    ULONG_PTR base;
    ULONG_PTR size;
};
constexpr int maxDumpExclusions = 30;
constexpr ULONG_PTR maxExcludedPiece = 0x8000000;

// The state of one dump attempt: a copy of the exclusion list, so that an
// attempt that fails and is retried with fewer dump types still leaves out
// every range, and the lines logged for the pieces handed out.
struct DumpPieces {
    DumpRange ranges[maxDumpExclusions];
    int count;
    char lines[8192];
    int linesLength;
};
// Starts an attempt from the current exclusion list.
void BeginDumpPieces(DumpPieces &pieces);
// The callback passed to MiniDumpWriteDump with a DumpPieces as its parameter.
BOOL CALLBACK CrashDumpCallback(PVOID param, PMINIDUMP_CALLBACK_INPUT input,
                                PMINIDUMP_CALLBACK_OUTPUT output);

typedef BOOL(WINAPI *MiniDumpWriteDumpFunc)(HANDLE process, DWORD processId, HANDLE file,
                                            MINIDUMP_TYPE type,
                                            PMINIDUMP_EXCEPTION_INFORMATION exception,
                                            PMINIDUMP_USER_STREAM_INFORMATION userStreams,
                                            PMINIDUMP_CALLBACK_INFORMATION callback);
// Writes "---- dump info ----" and the minidump to `path` (replacing it),
// retrying with the highest set bit of the type cleared until an attempt
// succeeds; then the size line and the piece lines. A dump that never
// succeeds is deleted.
bool WriteCrashDump(CrashLog &log, MiniDumpWriteDumpFunc writeDump, const wchar_t *path,
                    EXCEPTION_POINTERS *info, DWORD dumpType);
