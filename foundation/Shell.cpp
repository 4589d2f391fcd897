// Shell links, Explorer windows, the default browser, help pages shown with
// HTML help or the browser, and the shell's tray-notification service.
#include "foundation/Shell.h"

#include "foundation/Registry.h"
#include "foundation/SystemInfo.h"

#include <cstdlib>
#include <cwchar>
#include <htmlhelp.h>
#include <mmsystem.h>
#include <new>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

namespace {
// Shell links and Explorer take classic paths; the bound leaves room for help
// addresses and browser command lines with their arguments.
constexpr int pathUnits = 4096;
// Explorer's selection takes classic paths only.
constexpr size_t selectPathLimit = MAX_PATH;

// Initialises COM on the calling thread for the span of one shell call, unless
// the thread already has it in another model (then it is usable as it is).
class ComScope {
public:
    ComScope() : initialised(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~ComScope()
    {
        if (initialised)
            CoUninitialize();
    }
    ComScope(const ComScope &) = delete;
    ComScope &operator=(const ComScope &) = delete;

private:
    bool initialised;
};

// Releases a COM interface when it goes out of scope.
template <typename Interface> class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr()
    {
        if (pointer)
            pointer->Release();
    }
    ComPtr(const ComPtr &) = delete;
    ComPtr &operator=(const ComPtr &) = delete;
    Interface *operator->() const { return pointer; }
    Interface *Get() const { return pointer; }
    void **Out() { return (void **)&pointer; }

private:
    Interface *pointer = nullptr;
};

// The items of one Explorer selection: each item's full id list (owned here)
// and its last id, which names it within the folder.
class Selection {
public:
    ~Selection()
    {
        for (int i = 0; i < count; i++)
            CoTaskMemFree(items[i]);
        free(items);
        free(children);
    }
    bool Reserve(int capacity)
    {
        size_t slots = capacity > 0 ? capacity : 1;
        items = (PIDLIST_ABSOLUTE *)calloc(slots, sizeof(*items));
        children = (PCUITEMID_CHILD *)calloc(slots, sizeof(*children));
        return items && children;
    }
    void Add(PIDLIST_ABSOLUTE item)
    {
        children[count] = ILFindLastID(item);
        items[count++] = item;
    }
    int Count() const { return count; }
    PCUITEMID_CHILD_ARRAY Children() const { return children; }

private:
    PIDLIST_ABSOLUTE *items = nullptr;
    PCUITEMID_CHILD *children = nullptr;
    int count = 0;
};

bool ParentFolder(const wchar_t *path, wchar_t *out, int outSize)
{
    const wchar_t *slash = wcsrchr(path, L'\\');
    if (!slash || slash - path >= outSize)
        return false;
    wmemcpy(out, path, slash - path);
    out[slash - path] = 0;
    // "C:" alone would name the drive's current folder, not its root.
    if (slash - path == 2 && path[1] == L':' && outSize > 3)
        wcscpy(out + 2, L"\\");
    return true;
}

// The first blank-separated token of a command line; blanks inside quotes do
// not separate, and the quotes are kept.
bool FirstToken(const wchar_t *command, wchar_t *out, int outSize)
{
    while (*command == L' ' || *command == L'\t')
        command++;
    const wchar_t *end = command;
    bool quoted = false;
    while (*end && (quoted || (*end != L' ' && *end != L'\t'))) {
        if (*end == L'"')
            quoted = !quoted;
        end++;
    }
    int units = (int)(end - command);
    if (units == 0 || units >= outSize)
        return false;
    wmemcpy(out, command, units);
    out[units] = 0;
    return true;
}

void StripQuotes(wchar_t *text)
{
    wchar_t *to = text;
    for (const wchar_t *from = text; *from; from++)
        if (*from != L'"')
            *to++ = *from;
    *to = 0;
}

typedef HWND(WINAPI *HtmlHelpFunc)(HWND, LPCWSTR, UINT, DWORD_PTR);
// Help belongs to the user-interface thread, like the message loop that feeds
// HelpPreTranslate.
HMODULE helpLibrary;
HtmlHelpFunc htmlHelp;
DWORD helpCookie;

// The shell's tray-notification service. Its interfaces are not in the SDK
// headers; these declarations hold what this program calls, in the order of
// the interfaces' tables.
struct TrayNotifyItem {
    PWSTR exeName;
    PWSTR tip;
    HICON icon;
    HWND hwnd;
    DWORD preference;
    UINT id;
    GUID guid;
};

struct ITrayNotificationCallback : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Notify(ULONG event, TrayNotifyItem *item) = 0;
};

// Windows 8 and later.
struct ITrayNotify : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE RegisterCallback(ITrayNotificationCallback *callback,
                                                       ULONG *cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnregisterCallback(ULONG cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPreference(const TrayNotifyItem *item) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnableAutoTray(BOOL enable) = 0;
    virtual HRESULT STDMETHODCALLTYPE DoAction(BOOL action) = 0;
};

// Windows 7: the callback is unregistered by registering null.
struct ITrayNotifyWin7 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE RegisterCallback(ITrayNotificationCallback *callback) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPreference(const TrayNotifyItem *item) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnableAutoTray(BOOL enable) = 0;
};

const CLSID clsidTrayNotify = {
    0x25DEAD04, 0x1EAC, 0x4911, {0x9E, 0x3A, 0xAD, 0x0A, 0x4A, 0xB5, 0x60, 0xFD}};
const IID iidTrayNotify = {
    0xD133CE13, 0x3537, 0x48BA, {0x93, 0xA7, 0xAF, 0xCD, 0x5D, 0x20, 0x53, 0xB4}};
const IID iidTrayNotifyWin7 = {
    0xFB852B2C, 0x6BAD, 0x4605, {0x95, 0x51, 0xF1, 0x5F, 0x87, 0x83, 0x09, 0x35}};
const IID iidNotificationCallback = {
    0xD782CCBA, 0xAFB0, 0x43F1, {0x94, 0xDB, 0xFD, 0xA3, 0x77, 0x9E, 0xAC, 0xCB}};

constexpr DWORD preferenceAlwaysShow = 2;

// The callback object handed to the service while it lists its items; it keeps
// the preference of the icons that belong to this process.
class INotifyCb final : public ITrayNotificationCallback {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iidNotificationCallback)) {
            *out = static_cast<ITrayNotificationCallback *>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        LONG left = InterlockedDecrement(&references);
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Notify(ULONG, TrayNotifyItem *item) override
    {
        DWORD owner = 0;
        if (item && item->hwnd && GetWindowThreadProcessId(item->hwnd, &owner) &&
            owner == GetCurrentProcessId()) {
            found = true;
            preference = item->preference;
        }
        return S_OK;
    }
    bool Found() const { return found; }
    DWORD Preference() const { return preference; }

private:
    ~INotifyCb() = default;
    LONG references = 1;
    bool found = false;
    DWORD preference = 0;
};

bool AutoTrayDisabled()
{
    DWORD value = 1;
    DWORD size = sizeof(value);
    return RegGetValueW(
               HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer",
               L"EnableAutoTray", RRF_RT_REG_DWORD, nullptr, &value, &size) == ERROR_SUCCESS &&
           value == 0;
}

// The preference of this process's icon as the Windows 8 service lists it;
// false when the service or the icon is not found.
bool ReadOwnTrayPreference(DWORD *preference)
{
    ComScope com;
    ComPtr<ITrayNotify> tray;
    if (FAILED(CoCreateInstance(clsidTrayNotify, nullptr, CLSCTX_LOCAL_SERVER, iidTrayNotify,
                                tray.Out())))
        return false;
    INotifyCb *callback = new (std::nothrow) INotifyCb;
    if (!callback)
        return false;
    ULONG cookie = 0;
    // The service lists every item to the callback before RegisterCallback returns.
    if (SUCCEEDED(tray->RegisterCallback(callback, &cookie)))
        tray->UnregisterCallback(cookie);
    bool found = callback->Found();
    *preference = callback->Preference();
    callback->Release();
    return found;
}
} // namespace

bool CreateShortcut(const wchar_t *target, const wchar_t *linkPath)
{
    // The shell stores the target as a full path; the working folder must
    // match it even when the caller's path was relative.
    wchar_t fullTarget[pathUnits];
    wchar_t targetFolder[pathUnits];
    wchar_t linkFolder[pathUnits];
    DWORD units = GetFullPathNameW(target, pathUnits, fullTarget, nullptr);
    if (units == 0 || units >= pathUnits || !ParentFolder(fullTarget, targetFolder, pathUnits) ||
        !ParentFolder(linkPath, linkFolder, pathUnits))
        return false;
    ComScope com;
    ComPtr<IShellLinkW> link;
    ComPtr<IPersistFile> file;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                link.Out())) ||
        FAILED(link->SetPath(fullTarget)) || FAILED(link->SetWorkingDirectory(targetFolder)) ||
        FAILED(link->QueryInterface(IID_IPersistFile, file.Out())) ||
        FAILED(file->Save(linkPath, TRUE)))
        return false;
    SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHW, linkFolder, nullptr);
    return true;
}

bool OpenFolderAndSelect(const wchar_t *folder, const wchar_t *const names[], int count)
{
    ComScope com;
    PIDLIST_ABSOLUTE folderItem = nullptr;
    if (FAILED(SHParseDisplayName(folder, nullptr, &folderItem, 0, nullptr)))
        return false;
    Selection selection;
    bool ok = selection.Reserve(count);
    for (int i = 0; ok && i < count; i++) {
        wchar_t path[pathUnits];
        int units = swprintf(path, pathUnits, L"%ls\\%ls", folder, names[i]);
        PIDLIST_ABSOLUTE item = nullptr;
        if (units < 0 || (size_t)units >= selectPathLimit ||
            FAILED(SHParseDisplayName(path, nullptr, &item, 0, nullptr)))
            continue;
        selection.Add(item);
    }
    HRESULT result = E_OUTOFMEMORY;
    if (ok)
        result = SHOpenFolderAndSelectItems(folderItem, selection.Count(), selection.Children(), 0);
    CoTaskMemFree(folderItem);
    // Explorer reports an invalid argument for some selections it still shows.
    return SUCCEEDED(result) || result == E_INVALIDARG;
}

bool ShowInExplorer(const wchar_t *path)
{
    wchar_t arguments[pathUnits];
    if (swprintf(arguments, pathUnits, L"/select,\"%ls\"", path) < 0)
        return false;
    return (INT_PTR)ShellExecuteW(nullptr, L"open", L"explorer", arguments, nullptr,
                                  SW_SHOWNORMAL) > 32;
}

bool DefaultBrowser(wchar_t *out, int outSize)
{
    RegKeyStack registry(HKEY_CURRENT_USER);
    wchar_t progId[256];
    if (!registry.OpenKey(L"Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\"
                          L"https\\UserChoice") ||
        !registry.GetStrW(L"ProgId", progId, 256))
        return false;
    wchar_t commandKey[300];
    swprintf(commandKey, 300, L"%ls\\shell\\open\\command", progId);
    registry.Reset(HKEY_CLASSES_ROOT);
    wchar_t command[pathUnits];
    return registry.OpenKey(commandKey) && registry.GetStrW(L"", command, pathUnits) &&
           FirstToken(command, out, outSize);
}

bool HelpFileAddress(const wchar_t *folder, const wchar_t *file, const wchar_t *topic, wchar_t *out,
                     int outSize)
{
    int units = swprintf(out, outSize, L"file:///%ls/%ls%ls", folder, file, topic ? topic : L"");
    if (units < 0 || units >= outSize)
        return false;
    for (wchar_t *p = out; *p; p++)
        if (*p == L'\\')
            *p = L'/';
    return true;
}

void OpenHelp(const wchar_t *folder, const wchar_t *file, const wchar_t *topic)
{
    if (wcsstr(file, L".chm::")) {
        ShowHelp(folder, file, topic);
        return;
    }
    wchar_t address[pathUnits];
    if (!HelpFileAddress(folder, file, topic, address, pathUnits))
        return;
    wchar_t browser[pathUnits];
    if (DefaultBrowser(browser, pathUnits)) {
        StripQuotes(browser);
        ShellExecuteW(nullptr, L"open", browser, address, nullptr, SW_SHOWNORMAL);
    } else {
        ShellExecuteW(nullptr, L"open", address, nullptr, nullptr, SW_SHOWNORMAL);
    }
}

bool HelpInit()
{
    if (htmlHelp)
        return true;
    helpLibrary = LoadSystemLibrary(L"hhctrl.ocx", LIB_SYSTEM_DIR);
    if (!helpLibrary)
        return false;
    htmlHelp = (HtmlHelpFunc)(void *)GetProcAddress(helpLibrary, "HtmlHelpW");
    if (!htmlHelp) {
        FreeLibrary(helpLibrary);
        helpLibrary = nullptr;
        return false;
    }
    htmlHelp(nullptr, nullptr, HH_INITIALIZE, (DWORD_PTR)&helpCookie);
    return true;
}

HelpViewerFunc helpViewer = HtmlHelpDisplay;

bool HtmlHelpDisplay(const wchar_t *path)
{
    return HelpInit() && htmlHelp(GetDesktopWindow(), path, HH_DISPLAY_TOPIC, 0) != nullptr;
}

bool ShowHelp(const wchar_t *folder, const wchar_t *chm, const wchar_t *topic)
{
    wchar_t path[pathUnits];
    int units = swprintf(path, pathUnits, L"%ls\\%ls%ls", folder, chm, topic ? topic : L"");
    if (units < 0 || units >= pathUnits)
        return false;
    return helpViewer(path);
}

bool HelpPreTranslate(MSG *msg)
{
    return htmlHelp && htmlHelp(nullptr, nullptr, HH_PRETRANSLATEMESSAGE, (DWORD_PTR)msg);
}

void HelpCloseAll()
{
    if (htmlHelp)
        htmlHelp(nullptr, nullptr, HH_CLOSE_ALL, 0);
}

void HelpUninit()
{
    if (!htmlHelp)
        return;
    htmlHelp(nullptr, nullptr, HH_UNINITIALIZE, helpCookie);
    FreeLibrary(helpLibrary);
    helpLibrary = nullptr;
    htmlHelp = nullptr;
    helpCookie = 0;
}

bool PromoteTrayIcon(HWND hwnd)
{
    if (!IsWindowsAtLeast(6, 1))
        return false;
    wchar_t exeName[pathUnits];
    if (!GetModuleFileNameW(nullptr, exeName, pathUnits))
        return false;
    TrayNotifyItem item = {};
    item.exeName = exeName;
    item.hwnd = hwnd;
    item.id = trayIconId;
    item.preference = preferenceAlwaysShow;
    ComScope com;
    if (IsWindowsAtLeast(6, 2)) {
        ComPtr<ITrayNotify> tray;
        return SUCCEEDED(CoCreateInstance(clsidTrayNotify, nullptr, CLSCTX_LOCAL_SERVER,
                                          iidTrayNotify, tray.Out())) &&
               SUCCEEDED(tray->SetPreference(&item));
    }
    ComPtr<ITrayNotifyWin7> tray;
    return SUCCEEDED(CoCreateInstance(clsidTrayNotify, nullptr, CLSCTX_LOCAL_SERVER,
                                      iidTrayNotifyWin7, tray.Out())) &&
           SUCCEEDED(tray->SetPreference(&item));
}

int TrayIconVisibility()
{
    if (AutoTrayDisabled())
        return 3;
    if (!IsWindowsAtLeast(6, 2))
        return 2;
    DWORD preference = 0;
    return ReadOwnTrayPreference(&preference) && preference == preferenceAlwaysShow ? 2 : 1;
}

bool PlaySoundFile(const wchar_t *path, bool wait)
{
    static OptionalFunction<decltype(&PlaySoundW)> playSound(L"winmm.dll", "PlaySoundW");
    auto play = playSound.Get();
    return play &&
           play(path, nullptr, SND_FILENAME | SND_NODEFAULT | (wait ? SND_SYNC : SND_ASYNC));
}
