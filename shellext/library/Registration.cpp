// Registry keys of the extension per scope: the COM server of each handler
// class, the shell's handler entries and the stored menu-option word.
#include "Registration.h"

#include "../../foundation/Registry.h"
#include "../ShellExtExports.h"

#include <cwchar>

// Writes the extension into the registry of one scope, removes it again, and keeps the menu word
// there. WriteRegistration carries one status through its writes, so the first failure skips the
// rest and leads to a full removal. RemoveRegistration walks the same handler table, so a row
// added there is both written and removed. EffectiveMenuFlags asks IsRegistered which scope counts
// and then reads that scope's word.
const CLSID clsidContextMenu = {
    0x6E3B8F41, 0x2C7D, 0x4A9B, {0xB5, 0xE0, 0x1F, 0x4D, 0x7C, 0x2A, 0x9E, 0x31}};
// Differs from the id above only in its last byte. Both ids become key names, so after a change
// RemoveRegistration would no longer find server keys written under the old one.
const CLSID clsidDragDropMenu = {
    0x6E3B8F41, 0x2C7D, 0x4A9B, {0xB5, 0xE0, 0x1F, 0x4D, 0x7C, 0x2A, 0x9E, 0x32}};

namespace {
constexpr wchar_t handlerName[] = L"Tarvonex";
constexpr wchar_t classesKey[] = L"Software\\Classes\\";
constexpr wchar_t approvedKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
// The word is kept in the native view, so that the 64-bit library and its
// 32-bit companion read and write one value.
constexpr wchar_t flagsKey[] = L"Software\\Kelmora\\Tarvonex\\ShellExt";
constexpr wchar_t flagsValue[] = L"MenuFlags";
// Room for the longest path built here and its terminator: a class key ending in \InprocServer32
// takes 76 units, the folder background's handler key 74.
constexpr int keyUnits = 200;

struct HandlerKey {
    const wchar_t *fileClass;
    const wchar_t *kind;
    const CLSID *clsid;
};
// Right-click menus of files, folders and folder backgrounds (for "Paste");
// drag-and-drop menus over folders and drives.
const HandlerKey handlerKeys[] = {
    {L"*", L"ContextMenuHandlers", &clsidContextMenu},
    {L"Directory", L"ContextMenuHandlers", &clsidContextMenu},
    {L"Directory\\Background", L"ContextMenuHandlers", &clsidContextMenu},
    {L"Directory", L"DragDropHandlers", &clsidDragDropMenu},
    {L"Drive", L"DragDropHandlers", &clsidDragDropMenu},
};

// Any value other than SCOPE_ALL_USERS selects the user's hive.
HKEY ScopeRoot(int scope)
{
    return scope == SCOPE_ALL_USERS ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// `out` must hold 40 units: the text with its braces and hyphens is 38 long, plus the terminator.
void ClsidText(const CLSID &clsid, wchar_t *out)
{
    StringFromGUID2(clsid, out, 40);
}

void ServerKey(const CLSID &clsid, const wchar_t *below, wchar_t *out)
{
    wchar_t id[40];
    ClsidText(clsid, id);
    swprintf(out, keyUnits, L"%lsCLSID\\%ls%ls", classesKey, id, below);
}

void HandlerKeyPath(const HandlerKey &key, wchar_t *out)
{
    swprintf(out, keyUnits, L"%ls%ls\\shellex\\%ls\\%ls", classesKey, key.fileClass, key.kind,
             handlerName);
}

// A null `name` sets the key's default value. The size is in bytes and counts the terminator:
// L"Apartment" has 9 characters, so (9 + 1) * 2 = 20.
LSTATUS SetText(HKEY root, const wchar_t *path, const wchar_t *name, const wchar_t *text)
{
    OwnedKey key;
    LSTATUS status = key.Create(root, path, KEY_SET_VALUE);
    if (status != ERROR_SUCCESS)
        return status;
    return RegSetValueExW(key.Get(), name, 0, REG_SZ, (const BYTE *)text,
                          (DWORD)((wcslen(text) + 1) * sizeof(wchar_t)));
}

LSTATUS WriteServer(HKEY root, const CLSID &clsid, const wchar_t *modulePath)
{
    wchar_t path[keyUnits];
    ServerKey(clsid, L"", path);
    LSTATUS status = SetText(root, path, nullptr, L"Tarvonex shell extension");
    ServerKey(clsid, L"\\InprocServer32", path);
    if (status == ERROR_SUCCESS)
        status = SetText(root, path, nullptr, modulePath);
    if (status == ERROR_SUCCESS)
        status = SetText(root, path, L"ThreadingModel", L"Apartment");
    if (status == ERROR_SUCCESS) {
        // Where the system lets only approved extensions run, this is the list.
        wchar_t id[40];
        ClsidText(clsid, id);
        status = SetText(root, approvedKey, id, L"Tarvonex shell extension");
    }
    return status;
}

void RemoveServer(HKEY root, const CLSID &clsid)
{
    wchar_t path[keyUnits];
    ServerKey(clsid, L"", path);
    // InprocServer32 lies below the class key, and RegDeleteKeyW refuses a key that still has
    // subkeys, so the tree goes first.
    RegDeleteTreeW(root, path);
    RegDeleteKeyW(root, path);
    wchar_t id[40];
    ClsidText(clsid, id);
    OwnedKey approved;
    // Other extensions share the approved list, so only this class's value is removed, not the
    // key.
    if (approved.Open(root, approvedKey, KEY_SET_VALUE) == ERROR_SUCCESS)
        RegDeleteValueW(approved.Get(), id);
}
} // namespace

HRESULT WriteRegistration(int scope, const wchar_t *modulePath)
{
    HKEY root = ScopeRoot(scope);
    LSTATUS status = WriteServer(root, clsidContextMenu, modulePath);
    if (status == ERROR_SUCCESS)
        status = WriteServer(root, clsidDragDropMenu, modulePath);
    wchar_t id[40];
    wchar_t path[keyUnits];
    // Both servers are written by now, so no handler entry is added for a class without one.
    for (const HandlerKey &key : handlerKeys) {
        if (status != ERROR_SUCCESS)
            break;
        ClsidText(*key.clsid, id);
        HandlerKeyPath(key, path);
        status = SetText(root, path, nullptr, id);
    }
    if (status == ERROR_SUCCESS)
        return S_OK;
    // Removes the whole fixed set of keys, including those an earlier registration of this scope
    // wrote; `status` still holds the first error.
    RemoveRegistration(scope);
    return HRESULT_FROM_WIN32(status);
}

HRESULT RemoveRegistration(int scope)
{
    HKEY root = ScopeRoot(scope);
    wchar_t path[keyUnits];
    // Handler entries go before the servers they name, the reverse of writing. A key that is not
    // there does not stop the rest.
    for (const HandlerKey &key : handlerKeys) {
        HandlerKeyPath(key, path);
        RegDeleteKeyW(root, path);
    }
    RemoveServer(root, clsidContextMenu);
    RemoveServer(root, clsidDragDropMenu);
    return S_OK;
}

// Only the key's presence counts; neither the stored module path nor the drag-and-drop class is
// looked at.
bool IsRegistered(int scope)
{
    wchar_t path[keyUnits];
    ServerKey(clsidContextMenu, L"\\InprocServer32", path);
    OwnedKey key;
    return key.Open(ScopeRoot(scope), path, KEY_READ) == ERROR_SUCCESS;
}

uint32_t LoadMenuFlags(int scope)
{
    OwnedKey key;
    if (key.Open(ScopeRoot(scope), flagsKey, KEY_QUERY_VALUE | KEY_WOW64_64KEY) != ERROR_SUCCESS)
        return MENU_FLAGS_NONE;
    DWORD value = 0;
    DWORD type = 0;
    DWORD size = sizeof(value);
    // A value of another type or size counts as not stored.
    bool read = RegQueryValueExW(key.Get(), flagsValue, nullptr, &type, (BYTE *)&value, &size) ==
                    ERROR_SUCCESS &&
                type == REG_DWORD && size == sizeof(value);
    return read ? value : MENU_FLAGS_NONE;
}

bool StoreMenuFlags(int scope, uint32_t flags)
{
    OwnedKey key;
    if (key.Create(ScopeRoot(scope), flagsKey, KEY_SET_VALUE | KEY_WOW64_64KEY) != ERROR_SUCCESS)
        return false;
    DWORD value = flags;
    return RegSetValueExW(key.Get(), flagsValue, 0, REG_DWORD, (const BYTE *)&value,
                          sizeof(value)) == ERROR_SUCCESS;
}

uint32_t EffectiveMenuFlags()
{
    // The user's own registration hides the machine's in the merged view the
    // shell reads, so the user's word is the one in force.
    int scope = IsRegistered(SCOPE_CURRENT_USER) ? SCOPE_CURRENT_USER : SCOPE_ALL_USERS;
    uint32_t flags = LoadMenuFlags(scope);
    // A stored MENU_FLAGS_NONE cannot be told from a missing word, so both give the default. A
    // registered user without a word also gets the default, not the machine's word.
    return flags == MENU_FLAGS_NONE ? MENU_FLAGS_DEFAULT : flags;
}
