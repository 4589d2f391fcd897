// The crash handler's state, its installation and the filter that writes the
// report, the dump and the message shown on a thread of its own.
#include "crash/CrashHandler.h"
#include "crash/CrashReport.h"

#include "foundation/Paths.h"
#include "foundation/Shell.h"
#include "foundation/SystemInfo.h"
#include "foundation/Text.h"
#include "foundation/VBuf.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace {

constexpr int pathUnits = 1024;
constexpr int titleBytes = 100;
constexpr int messageUnits = 4096;
// Data segments, handle data, unloaded modules, private read-write memory,
// full memory information and thread information.
constexpr DWORD initialDumpType = 0x1A25;
const wchar_t defaultLogSuffix[] = L"_exception.log";

struct CrashState {
    bool installed;
    SYSTEMTIME start;
    wchar_t caption[pathUnits];
    char title[titleBytes * 4];
    wchar_t messageFormat[messageUnits];
    wchar_t logPath[pathUnits];
    wchar_t dumpPath[pathUnits];
    wchar_t folder[pathUnits];
    const wchar_t *names[2];
    int nameCount;
    DWORD dumpType;
    char osText[64];
    const void *moduleBase;
    MiniDumpWriteDumpFunc writeDump;
};
CrashState state;
volatile LONG prompted;
wchar_t message[messageUnits];

int AskWithMessageBox(const wchar_t *text, const wchar_t *caption)
{
    return MessageBoxW(nullptr, text, caption, MB_OKCANCEL | MB_ICONERROR);
}

CrashPromptHooks promptHooks = {AskWithMessageBox, OpenFolderAndSelect};

bool CopyPath(wchar_t *dst, const wchar_t *src)
{
    size_t length = wcslen(src);
    if (length >= (size_t)pathUnits)
        return false;
    wmemcpy(dst, src, length + 1);
    return true;
}

// The program file's path with its extension (if any) replaced.
bool DefaultLogPath(wchar_t *out)
{
    DWORD length = GetModuleFileNameW(nullptr, out, pathUnits);
    if (length == 0 || length >= (DWORD)pathUnits)
        return false;
    wchar_t *name = wcsrchr(out, L'\\');
    wchar_t *dot = wcsrchr(name ? name : out, L'.');
    if (dot)
        length = (DWORD)(dot - out);
    if (length + wcslen(defaultLogSuffix) >= (size_t)pathUnits)
        return false;
    wcscpy(out + length, defaultLogSuffix);
    return true;
}

const wchar_t *NamePart(const wchar_t *path)
{
    const wchar_t *slash = wcsrchr(path, L'\\');
    return slash ? slash + 1 : path;
}

void SplitShownFiles()
{
    const wchar_t *logName = NamePart(state.logPath);
    size_t folderLength = logName > state.logPath ? logName - state.logPath - 1 : 0;
    wmemcpy(state.folder, state.logPath, folderLength);
    state.folder[folderLength] = 0;
    state.names[0] = logName;
    state.nameCount = 1;
    if (state.dumpPath[0])
        state.names[state.nameCount++] = NamePart(state.dumpPath);
}

// The real version: GetVersionEx answers what the manifest allows it to.
void FormatOsText()
{
    typedef LONG(WINAPI * RtlGetVersionFunc)(OSVERSIONINFOEXW *);
    OSVERSIONINFOEXW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto getVersion =
        ntdll ? (RtlGetVersionFunc)(void *)GetProcAddress(ntdll, "RtlGetVersion") : nullptr;
    if (!getVersion || getVersion(&version) != 0)
        return;
    snprintf(state.osText, sizeof(state.osText), "%02x/%02x/%02x/%02x/%02x/%02x",
             (unsigned)version.dwMajorVersion, (unsigned)version.dwMinorVersion,
             (unsigned)version.dwBuildNumber, (unsigned)version.wServicePackMajor,
             (unsigned)version.wServicePackMinor, (unsigned)version.wSuiteMask);
}

// dbghelp is loaded now rather than in the filter: loading a library while the
// process is failing may wait on the loader lock held by the crashed thread.
MiniDumpWriteDumpFunc LoadDumpWriter()
{
    HMODULE dbghelp = LoadSystemLibrary(L"dbghelp.dll", LIB_SYSTEM_DIR);
    return dbghelp ? (MiniDumpWriteDumpFunc)(void *)GetProcAddress(dbghelp, "MiniDumpWriteDump")
                   : nullptr;
}

// The runtime calls this for an invalid argument; the non-continuable
// breakpoint takes it to the filter like any other crash.
void InvalidArgument(const wchar_t *, const wchar_t *, const wchar_t *, unsigned, uintptr_t)
{
    RaiseException(EXCEPTION_BREAKPOINT, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

HANDLE OpenLog()
{
    static wchar_t prefixed[pathUnits + UNC_PREFIX_LEN];
    AddLongPathPrefix(state.logPath, prefixed);
    HANDLE file = CreateFileW(prefixed, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        LARGE_INTEGER zero = {};
        SetFilePointerEx(file, zero, nullptr, FILE_END);
    }
    return file;
}

DWORD WINAPI PromptThread(void *)
{
    if (promptHooks.ask(message, state.caption) == IDOK)
        promptHooks.openFolder(state.folder, state.names, state.nameCount);
    return 0;
}

// The message box gets a thread of its own: the crashed thread's message queue
// and stack may be in any state.
void PromptUser()
{
    FillCrashMessage(message, messageUnits, state.messageFormat, state.logPath, state.dumpPath);
    HANDLE thread = CreateThread(nullptr, 0, PromptThread, nullptr, 0, nullptr);
    if (!thread) {
        PromptThread(nullptr);
        return;
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

void WriteReport(HANDLE logFile, EXCEPTION_POINTERS *info)
{
    CrashLog log(logFile);
    CrashTime time;
    GetLocalTime(&time.now);
    time.start = state.start;
    WriteHeader(log, state.title, time, state.osText, state.moduleBase);
    if (info && info->ExceptionRecord && info->ContextRecord) {
        WriteRegisters(log, *info->ExceptionRecord, *info->ContextRecord);
        WriteStack(log, (ULONG_PTR)info->ContextRecord->Rsp);
        WriteRegisterMemory(log, *info->ContextRecord);
    }
    if (state.dumpPath[0]) {
        static wchar_t prefixed[pathUnits + UNC_PREFIX_LEN];
        AddLongPathPrefix(state.dumpPath, prefixed);
        WriteCrashDump(log, state.writeDump, prefixed, info, state.dumpType);
    }
    if (info && info->ExceptionRecord)
        WriteBackTrace(log, info->ExceptionRecord->ExceptionAddress);
    log.Put("------------------------\r\n\r\n");
}

} // namespace

bool InstallCrashHandler(const wchar_t *title, const wchar_t *messageFormat, const wchar_t *logPath,
                         const wchar_t *dumpPath)
{
    if (state.installed)
        return false;
    bool pathsFit =
        (logPath && logPath[0]) ? CopyPath(state.logPath, logPath) : DefaultLogPath(state.logPath);
    pathsFit = pathsFit && CopyPath(state.dumpPath, dumpPath ? dumpPath : L"");
    pathsFit = pathsFit && CopyPath(state.caption, title ? title : L"");
    if (!pathsFit)
        return false;
    WStrCopyN(state.messageFormat, messageFormat ? messageFormat : L"", messageUnits);
    // The heading shows at most 100 bytes; the cut is made here so that it
    // never splits a character.
    int titleLength = Utf16ToUtf8(state.caption, state.title, sizeof(state.title));
    state.title[WholeUtf8Length(state.title, std::min(titleLength, titleBytes))] = 0;
    GetLocalTime(&state.start);
    SplitShownFiles();
    FormatOsText();
    state.moduleBase = GetModuleHandleW(nullptr);
    state.dumpType = initialDumpType;
    state.writeDump = LoadDumpWriter();
    state.installed = true;

    SetDumpExclusionHooks({RegisterDumpExclusion, UnregisterDumpExclusion});
    SetUnhandledExceptionFilter(CrashFilter);
    _set_invalid_parameter_handler(InvalidArgument);
    return true;
}

LONG WINAPI CrashFilter(EXCEPTION_POINTERS *info)
{
    HANDLE logFile = OpenLog();
    WriteReport(logFile, info);
    if (logFile != INVALID_HANDLE_VALUE)
        CloseHandle(logFile);
    if (info && InterlockedExchange(&prompted, 1) == 0)
        PromptUser();
    return EXCEPTION_EXECUTE_HANDLER;
}

void SetCrashPromptHooks(const CrashPromptHooks &hooks)
{
    promptHooks.ask = hooks.ask ? hooks.ask : AskWithMessageBox;
    promptHooks.openFolder = hooks.openFolder ? hooks.openFolder : OpenFolderAndSelect;
}
