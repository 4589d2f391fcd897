// The start-up record (version, start tick), folders, language, library
// loading and the optional system functions looked up by name.
#include "foundation/SystemInfo.h"

namespace {
typedef NTSTATUS(NTAPI *RtlGetVersionFunc)(PRTL_OSVERSIONINFOW info);

// GetVersionExW reports the version the program's manifest claims to support,
// so the real version comes from ntdll, which every Windows has.
WindowsVersion ReadWindowsVersion()
{
    RTL_OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    auto getVersion = (RtlGetVersionFunc)(void *)GetProcAddress(GetModuleHandleW(L"ntdll.dll"),
                                                                 "RtlGetVersion");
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

const WindowsVersion &WinVersion() { return startRecord.version; }

bool IsWindowsAtLeast(DWORD major, DWORD minor)
{
    const WindowsVersion &v = startRecord.version;
    return v.major > major || (v.major == major && v.minor >= minor);
}

DWORD StartTick() { return startRecord.tick; }
