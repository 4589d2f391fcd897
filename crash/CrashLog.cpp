// The text of a crash report: the static-buffer log writer, the memory
// readability check and the heading, register, stack, register-memory and
// back-trace sections.
#include "crash/CrashReport.h"

#include "foundation/Text.h"

#include <psapi.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The text pending in a CrashLog lies in this one static buffer, so two logs with pending text
// would overwrite each other.
constexpr int crashTextSize = 4096;
char crashText[crashTextSize];

// Words shown per stack block, blocks shown above the stack pointer.
constexpr int stackBlockWords = 32;
constexpr int stackBlocks = 8;
// Bytes shown before, at and after the address a register holds.
constexpr int registerBytes = 32;
// Three lines of nothing but labels and dots stay below this length.
constexpr int registerLinesMinimum = 50;
// Fewer than 10 characters on a dump line means no group was readable.
constexpr int dumpLineEmptyBelow = 10;
// Frames captured: older systems refuse a capture of 63 frames or more.
constexpr int maxFrames = 62;
constexpr int maxModules = 256;
// The back trace stops before it passes this many bytes.
constexpr int backTraceBudget = 4094;

// PAGE_GUARD is a modifier set on top of an ordinary protection, so it has to be ruled out first:
// a guarded read-write page would pass the second test, yet reading it raises an exception. Plain
// PAGE_EXECUTE does not count as readable.
bool IsReadableProtection(DWORD protect)
{
    if (protect & (PAGE_GUARD | PAGE_NOACCESS))
        return false;
    return (protect & (PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                       PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) != 0;
}

// Copies `count` words from `address` when all of them are readable.
bool ReadWords(ULONG_PTR address, ULONG_PTR *words, int count)
{
    // The check comes before the copy because a fault in memcpy would be a second exception while
    // the first is being reported.
    if (!IsReadable(address, count * sizeof(ULONG_PTR)))
        return false;
    memcpy(words, (const void *)address, count * sizeof(ULONG_PTR));
    return true;
}

// Four words go on a line, so `count` must be a multiple of 4 for the last line to be ended; a
// stack block of 32 gives 8 lines.
void WriteWords(CrashLog &log, const ULONG_PTR *words, int count)
{
    for (int i = 0; i < count; i++)
        log.Put("%p%s", (void *)words[i], i % 4 == 3 ? "\r\n" : " ");
}

struct ModuleRange {
    HMODULE module;
    ULONG_PTR base;
    ULONG_PTR size;
};
// ListModules fills this and ModuleOf searches it. Both arrays are static to keep several
// kilobytes off the stack of the crashed thread.
ModuleRange moduleRanges[maxModules];
HMODULE moduleHandles[maxModules];

int ListModules()
{
    HANDLE process = GetCurrentProcess();
    DWORD needed = 0;
    if (!EnumProcessModules(process, moduleHandles, sizeof(moduleHandles), &needed))
        return 0;
    // `needed` covers all modules of the process, even those that did not fit the array: 300
    // modules report 2400 bytes, and the count is then cut to 256.
    int count = (int)(needed / sizeof(HMODULE));
    if (count > maxModules)
        count = maxModules;
    // Counts apart from `i`, so a module whose information cannot be read leaves no gap in
    // moduleRanges.
    int listed = 0;
    for (int i = 0; i < count; i++) {
        MODULEINFO info;
        if (!GetModuleInformation(process, moduleHandles[i], &info, sizeof(info)))
            continue;
        moduleRanges[listed++] = {moduleHandles[i], (ULONG_PTR)info.lpBaseOfDll,
                                  (ULONG_PTR)info.SizeOfImage};
    }
    return listed;
}

const ModuleRange *ModuleOf(ULONG_PTR address, int moduleCount)
{
    // Comparing the offset with the size, after the base check, avoids computing base + size,
    // which could wrap.
    for (int i = 0; i < moduleCount; i++)
        if (address >= moduleRanges[i].base &&
            address - moduleRanges[i].base < moduleRanges[i].size)
            return &moduleRanges[i];
    return nullptr;
}

} // namespace

// Formats straight into the free end of the buffer. Text that does not fit is formatted again
// after a flush, so a normal piece is never split between the two tries.
void CrashLog::Put(const char *format, ...)
{
    for (int attempt = 0; attempt < 2; attempt++) {
        va_list args;
        // Started anew for each try, since vsnprintf uses up the argument list.
        va_start(args, format);
        int room = crashTextSize - length;
        int written = vsnprintf(crashText + length, room, format, args);
        va_end(args);
        if (written < 0)
            return;
        // Strictly less, because the terminator needs a byte too: with 96 bytes of room, 95
        // characters fit and 96 cause a flush.
        if (written < room) {
            length += written;
            return;
        }
        if (attempt == 0) {
            Flush();
        } else {
            length = crashTextSize - 1; // longer than the whole buffer: kept cut
        }
    }
}

// Takes a counted text without a terminator and may use the buffer to its last byte, splitting the
// text over flushes where needed. A Put that follows a full buffer finds no room and flushes
// first.
void CrashLog::Append(const char *text, int count)
{
    while (count > 0) {
        if (length == crashTextSize)
            Flush();
        int part = crashTextSize - length < count ? crashTextSize - length : count;
        memcpy(crashText + length, text, part);
        length += part;
        text += part;
        count -= part;
    }
}

void CrashLog::Flush()
{
    DWORD written;
    // A failed write loses this part of the report; the rest still follows.
    if (length && file && file != INVALID_HANDLE_VALUE)
        WriteFile(file, crashText, length, &written, nullptr);
    // Reset even when nothing was written; otherwise Append could not go on with a full buffer and
    // no usable file.
    length = 0;
}

// Walks the range one region at a time, since neighbouring pages may differ in state or
// protection. One unreadable region fails the whole range; a range that wraps past the top of the
// address space is refused, and an empty one passes.
bool IsReadable(ULONG_PTR address, size_t size)
{
    ULONG_PTR end = address + size;
    if (end < address)
        return false;
    while (address < end) {
        MEMORY_BASIC_INFORMATION region;
        if (!VirtualQuery((const void *)address, &region, sizeof(region)))
            return false;
        if (region.State != MEM_COMMIT || !IsReadableProtection(region.Protect))
            return false;
        ULONG_PTR regionEnd = (ULONG_PTR)region.BaseAddress + region.RegionSize;
        // Without progress the loop would never end, for instance if the region's end wrapped to
        // zero.
        if (regionEnd <= address)
            return false;
        address = regionEnd;
    }
    return true;
}

// Each group of 4 bytes is checked on its own, so a line that crosses into unreadable memory still
// shows the rest. Unreadable groups are left out without a placeholder, so the groups after them
// move left.
int FormatDumpLine(char *out, const char *label, ULONG_PTR address)
{
    int length = snprintf(out, dumpLineSize, "%s", label);
    for (int group = 0; group < registerBytes; group += 4) {
        ULONG_PTR at = address + group;
        if (at < address || !IsReadable(at, 4))
            continue;
        const BYTE *bytes = (const BYTE *)at;
        length += snprintf(out + length, dumpLineSize - length, " %02x%02x%02x%02x", bytes[0],
                           bytes[1], bytes[2], bytes[3]);
    }
    // A three-character label alone gives 3, while one readable group adds 9 and gives 12.
    if (length < dumpLineEmptyBelow)
        length += snprintf(out + length, dumpLineSize - length, " ........");
    length += snprintf(out + length, dumpLineSize - length, "\r\n");
    return length;
}

void WriteHeader(CrashLog &log, const char *title, const CrashTime &time, const char *osText,
                 const void *moduleBase)
{
    const SYSTEMTIME &now = time.now;
    const SYSTEMTIME &start = time.start;
    // The precisions limit how much of both texts is read, so the heading always fits the buffer
    // whole.
    log.Put("------ %.100s -----\r\n"
            " Date        : %d/%02d/%02d %02d:%02d:%02d\r\n"
            " Start       : %d/%02d/%02d %02d:%02d:%02d\r\n"
            " OS Infos    : %.100s\r\n"
            " Mod Addr    : %p\r\n",
            title, now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
            start.wYear, start.wMonth, start.wDay, start.wHour, start.wMinute, start.wSecond,
            osText, moduleBase);
}

// The fields are those of the x64 CONTEXT. Values are cast to pointers so that %p prints them all
// in the same form.
void WriteRegisters(CrashLog &log, const EXCEPTION_RECORD &record, const CONTEXT &c)
{
    log.Put(" Code/Adr/DC : %X / %p / %p\r\n", (unsigned)record.ExceptionCode,
            record.ExceptionAddress, (void *)c.DebugControl);
    log.Put(" AX/BX/CX/DX : %p / %p / %p / %p\r\n", (void *)c.Rax, (void *)c.Rbx, (void *)c.Rcx,
            (void *)c.Rdx);
    log.Put(" SI/DI/BP/SP : %p / %p / %p / %p\r\n", (void *)c.Rsi, (void *)c.Rdi, (void *)c.Rbp,
            (void *)c.Rsp);
    log.Put(" 08/09/10/11 : %p / %p / %p / %p\r\n", (void *)c.R8, (void *)c.R9, (void *)c.R10,
            (void *)c.R11);
    log.Put(" 12/13/14/15 : %p / %p / %p / %p\r\n", (void *)c.R12, (void *)c.R13, (void *)c.R14,
            (void *)c.R15);
    log.Put(" BT/BF/ET/EF : %p / %p / %p / %p\r\n", (void *)c.LastBranchToRip,
            (void *)c.LastBranchFromRip, (void *)c.LastExceptionToRip,
            (void *)c.LastExceptionFromRip);
    // This heading belongs to the block that WriteStack prints first, so WriteStack has to follow
    // directly.
    log.Put("------- pre stack info -----\r\n");
}

void WriteStack(CrashLog &log, ULONG_PTR stackPointer)
{
    ULONG_PTR words[stackBlockWords];
    const size_t blockBytes = sizeof(words);
    // The block below the stack pointer may still hold remains of calls that have returned. The
    // comparison keeps the subtraction from wrapping when the stack pointer is very small.
    if (stackPointer >= blockBytes && ReadWords(stackPointer - blockBytes, words, stackBlockWords))
        WriteWords(log, words, stackBlockWords);
    log.Put("------- stack info -----\r\n");
    for (int block = 0; block < stackBlocks; block++) {
        // Each block is 256 bytes, so up to 2048 bytes are shown. A block that is only partly
        // readable is left out whole and ends the section.
        if (!ReadWords(stackPointer + block * blockBytes, words, stackBlockWords))
            break;
        WriteWords(log, words, stackBlockWords);
    }
}

void WriteRegisterMemory(CrashLog &log, const CONTEXT &c)
{
    const struct {
        const char *label;
        DWORD64 value;
    } registers[] = {
        {"Rax", c.Rax}, {"Rbx", c.Rbx}, {"Rcx", c.Rcx}, {"Rdx", c.Rdx}, {"Rsi", c.Rsi},
        {"Rdi", c.Rdi}, {"Rbp", c.Rbp}, {"Rsp", c.Rsp}, {"R8 ", c.R8},  {"R9 ", c.R9},
        {"R10", c.R10}, {"R11", c.R11}, {"R12", c.R12}, {"R13", c.R13}, {"R14", c.R14},
        {"R15", c.R15}, {"Rip", c.Rip},
    };
    log.Put("---- reg point info ----");
    for (const auto &reg : registers) {
        char lines[3 * dumpLineSize];
        ULONG_PTR address = (ULONG_PTR)reg.value;
        // The three lines cover 96 bytes, from 32 before the address to 63 after it. For a
        // register holding 0 the subtraction wraps to the top of the address space, where
        // IsReadable turns the groups down.
        int length = FormatDumpLine(lines, "   ", address - registerBytes);
        length += FormatDumpLine(lines + length, reg.label, address);
        length += FormatDumpLine(lines + length, "   ", address + registerBytes);
        // A line of label and dots is 3 + 9 + 2 = 14 characters, so three make 42 and the register
        // is skipped; a single full line already has 77.
        if (length < registerLinesMinimum)
            continue;
        // The section heading has no line end of its own: the first register shown ends it here,
        // and later ones get a blank line before them.
        log.Append("\r\n", 2);
        log.Append(lines, length);
    }
}

void WriteBackTrace(CrashLog &log, const void *exceptionAddress)
{
    static void *frames[maxFrames];
    // Captures the calling thread's stack, so this has to run on the thread that crashed.
    int frameCount = RtlCaptureStackBackTrace(0, maxFrames, frames, nullptr);
    int first = 0;
    for (int i = 0; i < frameCount; i++) {
        // The frames above the exception address belong to the crash handling itself and are
        // skipped. When the address is not among the frames, `first` stays 0 and all are shown.
        if (frames[i] == exceptionAddress) {
            first = i;
            break;
        }
    }
    int moduleCount = ListModules();
    static const char heading[] = "\r\n---- back trace info ----\r\n";
    log.Append(heading, sizeof(heading) - 1);
    int spent = sizeof(heading) - 1;
    for (int i = first; i < frameCount; i++) {
        ULONG_PTR address = (ULONG_PTR)frames[i];
        const ModuleRange *module = ModuleOf(address, moduleCount);
        static wchar_t wideName[MAX_PATH];
        static char name[MAX_PATH * 3];
        static char line[sizeof(name) + 64];
        int length;
        if (module) {
            // Cleared so that a failed lookup prints an empty name instead of the previous
            // frame's.
            name[0] = 0;
            if (GetModuleBaseNameW(GetCurrentProcess(), module->module, wideName, MAX_PATH))
                Utf16ToUtf8(wideName, name, sizeof(name));
            // Frames are numbered from 0 at the first one shown. The third column is the offset in
            // the module: address 7FF612341234 with base 7FF612340000 gives 1234.
            length = snprintf(line, sizeof(line), "%2d: %p : %8zx : %s\r\n", i - first,
                              (void *)address, (size_t)(address - module->base), name);
        } else {
            length = snprintf(line, sizeof(line), "%2d: %p\r\n", i - first, (void *)address);
        }
        // A line that would pass the budget is dropped whole, and the trace ends there.
        if (length < 0 || spent + length > backTraceBudget)
            break;
        log.Append(line, length);
        spent += length;
    }
}

// Expands the format by hand, so only %s, %ls and %% have a meaning and any other percent sign is
// copied as it stands. Returns the length without the terminator. With size 6, "Log %s" and "C:\a"
// give "Log C" and 5.
int FillCrashMessage(wchar_t *out, int size, const wchar_t *format, const wchar_t *first,
                     const wchar_t *second)
{
    if (size < 1)
        return 0;
    const wchar_t *texts[] = {first ? first : L"", second ? second : L""};
    int used = 0;
    int next = 0;
    bool cut = false;
    auto put = [&](wchar_t unit) {
        // One unit is kept back for the terminator.
        if (used < size - 1)
            out[used++] = unit;
        else
            cut = true;
    };
    for (const wchar_t *p = format ? format : L""; *p; p++) {
        // Null means an ordinary character; a placeholder beyond the second gets an empty text
        // instead, so it vanishes from the message.
        const wchar_t *text = nullptr;
        if (p[0] == L'%' && p[1] == L'%') {
            put(L'%');
            p++;
            continue;
        }
        if (p[0] == L'%' && p[1] == L's') {
            p++;
            text = next < 2 ? texts[next] : L"";
        } else if (p[0] == L'%' && p[1] == L'l' && p[2] == L's') {
            p += 2;
            text = next < 2 ? texts[next] : L"";
        }
        if (!text) {
            put(*p);
            continue;
        }
        next++;
        // Inserted text goes straight to the output, so a percent sign in a path is not taken for
        // a placeholder.
        for (; *text; text++)
            put(*text);
    }
    // A cut must not leave half a surrogate pair at the end.
    if (cut && used > 0 && IS_HIGH_SURROGATE(out[used - 1]))
        used--;
    out[used] = 0;
    return used;
}
