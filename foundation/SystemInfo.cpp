// The start-up record (version, start tick), folders, language, library
// loading and the optional system functions looked up by name.
#include "foundation/SystemInfo.h"

#include "foundation/Debug.h"

#include <atomic>
#include <cwchar>
#include <mutex>
#include <propsys.h>
#include <shobjidl.h>

namespace {
// Facts about the running system are gathered once and then served from static storage: version
// and start tick during start-up, folders and optional functions on first use. The wrappers test
// the pointer from OptionalFunction::Get and fall back to false, to no action or to an extended
// 32-bit tick. LoadSystemLibrary joins a cached folder and a name into a full path and passes it
// to LoadLibraryKeepLang, which puts the stored language back on the calling thread. That language
// is shared by all threads, but SetUiLanguage applies it only to its caller.
typedef NTSTATUS(NTAPI *RtlGetVersionFunc)(PRTL_OSVERSIONINFOW info);

// GetVersionExW reports the version the program's manifest claims to support,
// so the real version comes from ntdll, which every Windows has.
WindowsVersion ReadWindowsVersion()
{
    RTL_OSVERSIONINFOW info = {};
    // RtlGetVersion takes the structure's size from this field, so it must be set before the call.
    info.dwOSVersionInfoSize = sizeof(info);
    auto getVersion =
        (RtlGetVersionFunc)(void *)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion");
    // Status 0 is success. Otherwise all three numbers are 0, and IsWindowsAtLeast answers false
    // for every major version from 1 up.
    if (!getVersion || getVersion(&info) != 0)
        return WindowsVersion{};
    return WindowsVersion{info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber};
}

struct StartRecord {
    WindowsVersion version;
    DWORD tick;
    StartRecord() : version(ReadWindowsVersion()), tick(GetTickCount()) {}
};

// Constructed before every other static object, so the debug output and the
// version checks of other start-up code already see it.
__attribute__((init_priority(101))) StartRecord startRecord;
} // namespace

const WindowsVersion &WinVersion()
{
    return startRecord.version;
}

bool IsWindowsAtLeast(DWORD major, DWORD minor)
{
    const WindowsVersion &v = startRecord.version;
    // The minor number counts only when the majors are equal: 10.0 passes a test for 6.2 although
    // 0 is below 2, while 6.1 fails it.
    return v.major > major || (v.major == major && v.minor >= minor);
}

DWORD StartTick()
{
    return startRecord.tick;
}

namespace {
// Paths of the system folder and the program may be long on a program folder
// reached through a long path; both are kept whole.
constexpr DWORD folderUnits = 32768;

// Both folder buffers are written only inside their call_once. Callers get pointers straight into
// them and must not free them.
wchar_t systemDir[MAX_PATH + 1];
wchar_t programDir[folderUnits];
std::once_flag systemDirOnce;
std::once_flag programDirOnce;

// 0 means no language has been set; LoadLibraryKeepLang then leaves the thread's language alone.
std::atomic<LCID> uiLanguage;

typedef LANGID(WINAPI *SetThreadUILanguageFunc)(LANGID);
typedef BOOL(WINAPI *SetDefaultDllDirectoriesFunc)(DWORD);
typedef ULONGLONG(WINAPI *GetTickCount64Func)();
typedef BOOL(WINAPI *IsWow64ProcessFunc)(HANDLE, PBOOL);
typedef BOOL(WINAPI *ChangeWindowMessageFilterFunc)(UINT, DWORD);
typedef void(WINAPI *SwitchToThisWindowFunc)(HWND, BOOL);
typedef HRESULT(WINAPI *SHGetPropertyStoreForWindowFunc)(HWND, REFIID, void **);
typedef const char *(CDECL *WineGetVersionFunc)();

// The constexpr constructor and constant arguments make these objects ready before any start-up
// constructor runs; the lookup itself waits for the first Get.
OptionalFunction<SetThreadUILanguageFunc> setThreadUILanguage(L"kernel32.dll",
                                                              "SetThreadUILanguage");
OptionalFunction<SetDefaultDllDirectoriesFunc> setDefaultDllDirectories(L"kernel32.dll",
                                                                        "SetDefaultDllDirectories");
OptionalFunction<GetTickCount64Func> getTickCount64(L"kernel32.dll", "GetTickCount64");
OptionalFunction<IsWow64ProcessFunc> isWow64Process(L"kernel32.dll", "IsWow64Process");
OptionalFunction<ChangeWindowMessageFilterFunc>
    changeWindowMessageFilter(L"user32.dll", "ChangeWindowMessageFilter");
OptionalFunction<SwitchToThisWindowFunc> switchToThisWindow(L"user32.dll", "SwitchToThisWindow");
OptionalFunction<SHGetPropertyStoreForWindowFunc>
    getPropertyStoreForWindow(L"shell32.dll", "SHGetPropertyStoreForWindow");
OptionalFunction<WineGetVersionFunc> wineGetVersion(L"ntdll.dll", "wine_get_version");

constexpr DWORD searchSystem32Only = 0x800; // LOAD_LIBRARY_SEARCH_SYSTEM32
constexpr DWORD messageFilterAdd = 1;       // MSGFLT_ADD

// The shell's key for a window's application user model id.
const PROPERTYKEY appUserModelIdKey = {
    {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};
// A writable array, because the pwszVal member that will point at it is not const.
wchar_t taskbarId[] = L"Tarvonex";

void ApplyLanguage(LCID lcid)
{
    if (SetThreadUILanguageFunc setUi = setThreadUILanguage.Get())
        setUi(LANGIDFROMLCID(lcid));
    SetThreadLocale(lcid);
}

// Turns C:\Apps\tool.exe into C:\Apps. Text without a backslash, including empty text, stays as it
// is.
void CutAtLastBackslash(wchar_t *path)
{
    wchar_t *slash = wcsrchr(path, L'\\');
    if (slash)
        *slash = 0;
}
} // namespace

void SetUiLanguage(LCID lcid)
{
    // Replacing 0 before the store keeps 0 free to mean that nothing has been set.
    if (lcid == 0)
        lcid = GetUserDefaultLCID();
    uiLanguage = lcid;
    ApplyLanguage(lcid);
}

LCID UiLanguage()
{
    return uiLanguage;
}

HMODULE LoadLibraryKeepLang(const wchar_t *path)
{
    HMODULE module = LoadLibraryW(path);
    if (!module)
        DebugA("TLoadLibraryW err=%d\n", (int)GetLastError());
    // Some libraries reset the thread's UI language while they initialise.
    if (LCID lcid = uiLanguage)
        ApplyLanguage(lcid);
    return module;
}

bool RestrictDllSearch()
{
    SetDefaultDllDirectoriesFunc restrict = setDefaultDllDirectories.Get();
    return restrict &&restrict(searchSystem32Only);
}

const wchar_t *SystemDir()
{
    std::call_once(systemDirOnce, [] {
        UINT units = GetSystemDirectoryW(systemDir, MAX_PATH + 1);
        // On success the count leaves out the terminator, so it is at most MAX_PATH; a larger one
        // is the size that would have been needed. The empty result of a failure is final, as
        // call_once does not run again.
        if (units == 0 || units > MAX_PATH)
            systemDir[0] = 0;
    });
    return systemDir;
}

const wchar_t *ProgramDir()
{
    std::call_once(programDirOnce, [] {
        DWORD units = GetModuleFileNameW(nullptr, programDir, folderUnits);
        // A path that does not fit is cut and reported as the full buffer size, so a count equal
        // to folderUnits is a failure too.
        if (units == 0 || units >= folderUnits)
            programDir[0] = 0;
        CutAtLastBackslash(programDir);
    });
    return programDir;
}

HMODULE LoadSystemLibrary(const wchar_t *name, int fromProgramDir)
{
    if (fromProgramDir != LIB_SYSTEM_DIR && fromProgramDir != LIB_PROGRAM_DIR) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const wchar_t *folder = fromProgramDir == LIB_PROGRAM_DIR ? ProgramDir() : SystemDir();
    wchar_t path[folderUnits];
    int units = swprintf(path, folderUnits, L"%ls\\%ls", folder, name);
    // With an empty folder the joined path would start at the root of the current drive, so it is
    // refused. A negative count means the path did not fit.
    if (!folder[0] || units < 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    // When OptionalFunction::Get leads here, ApplyLanguage may enter setThreadUILanguage.Get. That
    // cannot wait on itself: kernel32 is loaded in every process, so its own lookup never needs
    // this function.
    return LoadLibraryKeepLang(path);
}

const NtEntryPoints &LoadNtEntryPoints()
{
    // Static storage starts as null pointers, so an entry that is not found stays null without
    // affecting the other.
    static NtEntryPoints entryPoints;
    static std::once_flag once;
    std::call_once(once, [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        if (!ntdll)
            return;
        entryPoints.queryInformationFile =
            (NtQueryInformationFileFunc)(void *)GetProcAddress(ntdll, "NtQueryInformationFile");
        entryPoints.fsControlFile =
            (ZwFsControlFileFunc)(void *)GetProcAddress(ntdll, "ZwFsControlFile");
    });
    return entryPoints;
}

TickExtender::TickExtender(TickReader readTick) : readTick(readTick)
{
    InitializeCriticalSection(&lock);
}

TickExtender::~TickExtender()
{
    DeleteCriticalSection(&lock);
}

ULONGLONG TickExtender::Now()
{
    EnterCriticalSection(&lock);
    DWORD tick = readTick();
    // A smaller tick than the last one means the counter passed its end. After 0xFFFFFFF0, a
    // reading of 0x10 raises wraps from 0 to 1 and gives 0x100000010. Equal ticks count nothing.
    if (tick < lastTick)
        wraps++;
    lastTick = tick;
    ULONGLONG now = (wraps << 32) | tick;
    LeaveCriticalSection(&lock);
    return now;
}

ULONGLONG TickCount64()
{
    if (GetTickCount64Func get = getTickCount64.Get())
        return get();
    // One extender serves all callers, so each wrap is counted once whichever thread sees it
    // first.
    static TickExtender extender;
    return extender.Now();
}

bool IsWow64()
{
    static bool isWow64;
    static std::once_flag once;
    std::call_once(once, [] {
        BOOL result = FALSE;
        // True needs both a successful query and a positive answer; otherwise the flag keeps its
        // initial false.
        if (IsWow64ProcessFunc query = isWow64Process.Get())
            isWow64 = query(GetCurrentProcess(), &result) && result;
    });
    return isWow64;
}

bool RunsUnderWine()
{
    // The pointer is only tested, never called.
    return wineGetVersion.Get() != nullptr;
}

bool AllowWindowMessage(UINT msg)
{
    ChangeWindowMessageFilterFunc allow = changeWindowMessageFilter.Get();
    // The filter is changed for the whole process, not for a single window.
    return allow && allow(msg, messageFilterAdd);
}

void BringToFront(HWND hwnd)
{
    if (SwitchToThisWindowFunc switchTo = switchToThisWindow.Get())
        switchTo(hwnd, TRUE);
}

bool SetTaskbarId(HWND hwnd)
{
    SHGetPropertyStoreForWindowFunc getStore = getPropertyStoreForWindow.Get();
    IPropertyStore *store = nullptr;
    if (!getStore || FAILED(getStore(hwnd, IID_IPropertyStore, (void **)&store)))
        return false;
    // The value points at a static text, so it needs no PropVariantClear.
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_LPWSTR;
    value.pwszVal = taskbarId;
    // The outcome is kept in a local so that the store can be released on success and failure
    // alike.
    bool ok = SUCCEEDED(store->SetValue(appUserModelIdKey, value));
    store->Release();
    return ok;
}
