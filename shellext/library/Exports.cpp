// The library's exports: the registration state and menu word per scope that
// the program and the installer call, the registration entries in the forms
// of regsvr32 and rundll32, and the COM class objects of the two handlers.
#include "../ShellExtExports.h"
#include "MenuHandler.h"
#include "Module.h"
#include "Registration.h"

#include <new>

namespace {
class ClassFactory final : public IClassFactory {
public:
    explicit ClassFactory(MenuKind kind) : kind(kind) { ModuleAddRef(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory *>(this);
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
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID iid, void **out) override
    {
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        MenuHandler *handler = new (std::nothrow) MenuHandler(kind);
        if (!handler)
            return E_OUTOFMEMORY;
        HRESULT result = handler->QueryInterface(iid, out);
        handler->Release();
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        if (lock)
            ModuleAddRef();
        else
            ModuleRelease();
        return S_OK;
    }

private:
    ~ClassFactory() { ModuleRelease(); }
    LONG references = 1;
    MenuKind kind;
};

HRESULT Register(int scope)
{
    std::wstring path = ModulePath();
    if (path.empty())
        return HRESULT_FROM_WIN32(GetLastError());
    HRESULT result = WriteRegistration(scope, path.c_str());
    if (SUCCEEDED(result))
        SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    return result;
}

HRESULT Unregister(int scope)
{
    HRESULT result = RemoveRegistration(scope);
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    return result;
}
} // namespace

extern "C" {
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(instance);
    return TRUE;
}

// Every other export names its scope itself, so the library keeps nothing of
// the caller's mode.
void WINAPI SetAdminMode(int) {}

BOOL WINAPI IsRegistServer(int scope)
{
    return IsRegistered(scope ? SCOPE_ALL_USERS : SCOPE_CURRENT_USER);
}

uint32_t WINAPI GetMenuFlags(int scope)
{
    return LoadMenuFlags(scope ? SCOPE_ALL_USERS : SCOPE_CURRENT_USER);
}

void WINAPI SetMenuFlags(int scope, uint32_t flags)
{
    StoreMenuFlags(scope ? SCOPE_ALL_USERS : SCOPE_CURRENT_USER, flags);
}

STDAPI DllRegisterServer()
{
    return Register(SCOPE_ALL_USERS);
}

STDAPI DllUnregisterServer()
{
    return Unregister(SCOPE_ALL_USERS);
}

HRESULT WINAPI DllRegisterServerUser()
{
    return Register(SCOPE_CURRENT_USER);
}

HRESULT WINAPI DllUnregisterServerUser()
{
    return Unregister(SCOPE_CURRENT_USER);
}

// The forms rundll32 calls: it looks for the name with "W" first and hands
// over the rest of its command line (the caller's scope number), which the
// entry's own name already says.
void CALLBACK DllRegisterServerW(HWND, HINSTANCE, LPWSTR, int)
{
    Register(SCOPE_ALL_USERS);
}

void CALLBACK DllUnregisterServerW(HWND, HINSTANCE, LPWSTR, int)
{
    Unregister(SCOPE_ALL_USERS);
}

void CALLBACK DllRegisterServerUserW(HWND, HINSTANCE, LPWSTR, int)
{
    Register(SCOPE_CURRENT_USER);
}

void CALLBACK DllUnregisterServerUserW(HWND, HINSTANCE, LPWSTR, int)
{
    Unregister(SCOPE_CURRENT_USER);
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void **out)
{
    *out = nullptr;
    MenuKind kind;
    if (IsEqualCLSID(clsid, clsidContextMenu))
        kind = MENU_KIND_CONTEXT;
    else if (IsEqualCLSID(clsid, clsidDragDropMenu))
        kind = MENU_KIND_DRAG_DROP;
    else
        return CLASS_E_CLASSNOTAVAILABLE;
    ClassFactory *factory = new (std::nothrow) ClassFactory(kind);
    if (!factory)
        return E_OUTOFMEMORY;
    HRESULT result = factory->QueryInterface(iid, out);
    factory->Release();
    return result;
}

STDAPI DllCanUnloadNow()
{
    return ModuleInUse() ? S_FALSE : S_OK;
}
}
