// A library with every export of the shell-extension library but SetMenuFlags:
// the program must treat it like a missing library.
#include <windows.h>

#include <cstdint>

extern "C" {
__declspec(dllexport) void WINAPI SetAdminMode(int) {}
__declspec(dllexport) BOOL WINAPI IsRegistServer(int)
{
    return TRUE;
}
__declspec(dllexport) uint32_t WINAPI GetMenuFlags(int)
{
    return 0;
}
__declspec(dllexport) HRESULT WINAPI DllRegisterServer()
{
    return S_OK;
}
__declspec(dllexport) HRESULT WINAPI DllUnregisterServer()
{
    return S_OK;
}
__declspec(dllexport) HRESULT WINAPI DllRegisterServerUser()
{
    return S_OK;
}
__declspec(dllexport) HRESULT WINAPI DllUnregisterServerUser()
{
    return S_OK;
}
}
