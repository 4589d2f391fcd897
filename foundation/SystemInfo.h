// Facts about the running system that are read once (version, folders, start
// tick), the resource language, safe library loading and the optional system
// functions that are looked up by name so the programs still start without them.
#pragma once
#include <windows.h>
#include <winternl.h>

#include <mutex>

struct WindowsVersion {
    DWORD major;
    DWORD minor;
    DWORD build;
};

// The operating-system version, read once before the program's own code runs.
const WindowsVersion &WinVersion();
// Whether the system is at least version major.minor (6.0 is Vista, 6.2 is 8).
bool IsWindowsAtLeast(DWORD major, DWORD minor);
// The millisecond tick count taken at start.
DWORD StartTick();

// Stores the resource language (0: the user's default locale id) and applies it
// to the calling thread's UI language and locale.
void SetUiLanguage(LCID lcid);
// The stored resource language; 0 until SetUiLanguage is called.
LCID UiLanguage();

// Loads a library by path and re-applies the stored language afterwards.
HMODULE LoadLibraryKeepLang(const wchar_t *path);
// Limits implicit library loading to the system folder; false when the system
// lacks the call.
bool RestrictDllSearch();
// The system folder and the running program's folder, without a trailing
// backslash; computed once.
const wchar_t *SystemDir();
const wchar_t *ProgramDir();

enum LibraryFolder { LIB_SYSTEM_DIR = 0, LIB_PROGRAM_DIR = 1 };
// Loads `name` from the system folder or the program folder by full path; any
// other folder value fails.
HMODULE LoadSystemLibrary(const wchar_t *name, int fromProgramDir);

// A system function looked up by name the first time it is needed: one that
// older Windows versions lack, or one whose library only some runs need, so
// that a run which never calls it never loads that library. Get() is null
// when the library or the function is missing.
template <typename Func> class OptionalFunction {
public:
    constexpr OptionalFunction(const wchar_t *module, const char *name) : module(module), name(name)
    {
    }
    Func Get()
    {
        std::call_once(once, [this] {
            HMODULE handle = GetModuleHandleW(module);
            if (!handle)
                handle = LoadSystemLibrary(module, LIB_SYSTEM_DIR);
            if (handle)
                func = (Func)(void *)GetProcAddress(handle, name);
        });
        return func;
    }

private:
    const wchar_t *module;
    const char *name;
    std::once_flag once;
    Func func = nullptr;
};

typedef NTSTATUS(NTAPI *NtQueryInformationFileFunc)(HANDLE file, PIO_STATUS_BLOCK status,
                                                    PVOID info, ULONG length,
                                                    FILE_INFORMATION_CLASS infoClass);
typedef NTSTATUS(NTAPI *ZwFsControlFileFunc)(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc,
                                             PVOID apcContext, PIO_STATUS_BLOCK status, ULONG code,
                                             PVOID input, ULONG inputLength, PVOID output,
                                             ULONG outputLength);
struct NtEntryPoints {
    NtQueryInformationFileFunc queryInformationFile; // null when missing
    ZwFsControlFileFunc fsControlFile;               // null when missing
};
// The two ntdll entry points the copy engine uses, looked up once.
const NtEntryPoints &LoadNtEntryPoints();

// Extends a 32-bit millisecond tick to 64 bits by counting its wrap-arounds.
// The tick is read under the lock, so that ticks reach the count in the order
// they were read; a wrap is seen only if Now is called at least once in every
// 49.7 days.
class TickExtender {
public:
    typedef DWORD(WINAPI *TickReader)();
    explicit TickExtender(TickReader readTick = GetTickCount);
    ~TickExtender();
    TickExtender(const TickExtender &) = delete;
    TickExtender &operator=(const TickExtender &) = delete;
    ULONGLONG Now();

private:
    TickReader readTick;
    CRITICAL_SECTION lock;
    DWORD lastTick = 0;
    ULONGLONG wraps = 0;
};

// The 64-bit tick count; the extended 32-bit one where the system lacks it.
ULONGLONG TickCount64();
// Whether the process runs under WOW64; false when the system lacks the call.
bool IsWow64();
// Whether the process runs under Wine (its ntdll exports wine_get_version).
bool RunsUnderWine();
// Lets message `msg` reach the program's windows from less privileged processes.
bool AllowWindowMessage(UINT msg);
// Switches to the window as if the user had chosen it.
void BringToFront(HWND hwnd);
// Gives the window the application user model id "Tarvonex".
bool SetTaskbarId(HWND hwnd);
