// The registry key stack: keys opened one below the other, values read and
// written on the key on top, names converted from UTF-8 or the code page.
#include "foundation/Registry.h"

#include "foundation/SystemInfo.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace {
// Value names may reach 16383 units; key paths handed to one call stay far
// below the same bound.
constexpr int nameUnits = 16384;
// The default value of a subkey that stands in for a number is short text.
constexpr DWORD numberTextBytes = 200;
constexpr int machineGuidUnits = 256;
constexpr int machineGuidBytes = 128;

// Reads a text value into `buf` (room for `units` units) and terminates it,
// since the registry does not promise a stored terminator.
bool QueryText(HKEY key, const wchar_t *name, wchar_t *buf, DWORD units)
{
    // With zero units the subtraction below would wrap round to a huge byte count.
    if (units == 0)
        return false;
    DWORD type = 0;
    // One unit is held back for the terminator: with 100 units the call may fill 198 bytes, so the
    // zero lands at index 99 at the latest. A value too big for the room makes the call fail
    // instead of being cut.
    DWORD bytes = (units - 1) * sizeof(wchar_t);
    if (RegQueryValueExW(key, name, nullptr, &type, (BYTE *)buf, &bytes) != ERROR_SUCCESS)
        return false;
    // An expandable string is returned as stored, with its %NAME% parts not replaced.
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return false;
    buf[bytes / sizeof(wchar_t)] = 0;
    return true;
}
} // namespace

RegKeyStack::RegKeyStack(HKEY root, bool namesInCodePage)
    : root(root), namesInCodePage(namesInCodePage)
{
}

RegKeyStack::~RegKeyStack()
{
    // The root is left open, because the stack closes only the keys it pushed.
    CloseAll();
}

HKEY RegKeyStack::Top() const
{
    return depth ? keys[depth - 1] : root;
}

REGSAM RegKeyStack::ViewFlag() const
{
    // A 32-bit process under WOW64 is otherwise redirected to the 32-bit view for some keys.
    // Opening, creating and deleting must all use this flag, or they could act on different copies
    // of a key.
    return nativeView && IsWow64() ? KEY_WOW64_64KEY : 0;
}

bool RegKeyStack::ToWide(const char *name, wchar_t *out, int outSize) const
{
    UINT codePage = namesInCodePage ? CP_ACP : CP_UTF8;
    // Length -1 converts the terminator too, so an empty name gives 1 and succeeds, while 0 means
    // bad input or too little room.
    return MultiByteToWideChar(codePage, 0, name, -1, out, outSize) > 0;
}

bool RegKeyStack::FromWide(const wchar_t *text, char *out, int outSize) const
{
    UINT codePage = namesInCodePage ? CP_ACP : CP_UTF8;
    return WideCharToMultiByte(codePage, 0, text, -1, out, outSize, nullptr, nullptr) > 0;
}

void RegKeyStack::Push(HKEY key)
{
    keys[depth++] = key;
}

bool RegKeyStack::OpenKey(const wchar_t *name)
{
    // Checked before opening, since Push has no bound check of its own and a key opened with no
    // slot left would never be closed.
    if (depth >= maxKeys)
        return false;
    HKEY key = nullptr;
    // The second attempt serves keys the user may only read; writes through such a key then fail
    // in the setters.
    if (RegOpenKeyExW(Top(), name, 0, KEY_ALL_ACCESS | ViewFlag(), &key) == ERROR_SUCCESS ||
        RegOpenKeyExW(Top(), name, 0, KEY_READ | ViewFlag(), &key) == ERROR_SUCCESS) {
        Push(key);
        return true;
    }
    return false;
}

bool RegKeyStack::OpenKey(const char *name)
{
    wchar_t wide[nameUnits];
    return ToWide(name, wide, nameUnits) && OpenKey(wide);
}

bool RegKeyStack::CreateKey(const wchar_t *name)
{
    if (depth >= maxKeys)
        return false;
    HKEY key = nullptr;
    // Missing levels of a path are created as well, but the whole path takes one slot, so a single
    // CloseKey undoes it. Unlike OpenKey, there is no retry with read access.
    if (RegCreateKeyExW(Top(), name, 0, nullptr, 0, KEY_ALL_ACCESS | ViewFlag(), nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    Push(key);
    return true;
}

bool RegKeyStack::CreateKey(const char *name)
{
    wchar_t wide[nameUnits];
    return ToWide(name, wide, nameUnits) && CreateKey(wide);
}

void RegKeyStack::CloseKey()
{
    if (depth > 0)
        RegCloseKey(keys[--depth]);
}

void RegKeyStack::CloseAll()
{
    while (depth > 0)
        CloseKey();
}

void RegKeyStack::Reset(HKEY newRoot)
{
    CloseAll();
    root = newRoot;
}

bool RegKeyStack::ReadDefaultOfSubkey(const wchar_t *subkey, wchar_t *buf, DWORD units)
{
    // Held outside the stack, so the subkey is closed on return and the depth stays the same.
    OwnedKey key;
    if (key.Open(Top(), subkey, KEY_READ | ViewFlag()) != ERROR_SUCCESS)
        return false;
    return QueryText(key.Get(), nullptr, buf, units);
}

bool RegKeyStack::GetDword(const char *name, DWORD *out)
{
    wchar_t wide[nameUnits];
    if (!ToWide(name, wide, nameUnits))
        return false;
    DWORD type = 0;
    DWORD value = 0;
    DWORD bytes = sizeof(value);
    // Reading into a local keeps `out` untouched on failure. A missing value, another type or data
    // over four bytes leads to the subkey below.
    if (RegQueryValueExW(Top(), wide, nullptr, &type, (BYTE *)&value, &bytes) == ERROR_SUCCESS &&
        type == REG_DWORD) {
        *out = value;
        return true;
    }
    wchar_t text[numberTextBytes / sizeof(wchar_t)];
    if (!ReadDefaultOfSubkey(wide, text, numberTextBytes / sizeof(wchar_t)))
        return false;
    *out = (DWORD)wcstoul(text, nullptr, 10);
    // Text that does not start with a number still succeeds, giving 0.
    return true;
}

bool RegKeyStack::GetStrW(const wchar_t *name, wchar_t *buf, int size)
{
    if (size <= 0)
        return false;
    // The same name is tried first as a value and then as a subkey.
    return QueryText(Top(), name, buf, (DWORD)size) || ReadDefaultOfSubkey(name, buf, (DWORD)size);
}

bool RegKeyStack::GetStr(const char *name, char *buf, int size)
{
    wchar_t wideName[nameUnits];
    if (size <= 0 || !ToWide(name, wideName, nameUnits))
        return false;
    // A text of `size` bytes never holds more than `size` units.
    wchar_t *text = (wchar_t *)malloc(size * sizeof(wchar_t));
    // The narrow form can still be too long: with `size` 4, "éé" fits as three units but needs
    // five UTF-8 bytes, so FromWide fails.
    bool ok = text && GetStrW(wideName, text, size) && FromWide(text, buf, size);
    free(text);
    return ok;
}

bool RegKeyStack::GetBinary(const char *name, void *buf, DWORD *sizeInOut)
{
    wchar_t wide[nameUnits];
    // The type is not checked and no subkey is tried. When the room is too small the call fails,
    // but `sizeInOut` then holds the size needed.
    return ToWide(name, wide, nameUnits) &&
           RegQueryValueExW(Top(), wide, nullptr, nullptr, (BYTE *)buf, sizeInOut) == ERROR_SUCCESS;
}

bool RegKeyStack::GetMachineGuid(char *out, int outSize)
{
    wchar_t guid[machineGuidUnits];
    int room = outSize < machineGuidBytes ? outSize : machineGuidBytes;
    // The value is read from the top key, so the key that holds it must have been opened first.
    return room > 0 && QueryText(Top(), L"MachineGuid", guid, machineGuidUnits) &&
           FromWide(guid, out, room);
}

bool RegKeyStack::SetStr(const char *name, const wchar_t *text)
{
    wchar_t wide[nameUnits];
    if (!ToWide(name, wide, nameUnits))
        return false;
    // The stored size includes the terminator: "ab" takes 6 bytes.
    DWORD bytes = (DWORD)((wcslen(text) + 1) * sizeof(wchar_t));
    return RegSetValueExW(Top(), wide, 0, REG_SZ, (const BYTE *)text, bytes) == ERROR_SUCCESS;
}

bool RegKeyStack::SetStrU8(const char *name, const char *text)
{
    // The first call only measures, terminator included. The text is taken as UTF-8 even when
    // names are in the code page.
    int units = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (units <= 0)
        return false;
    wchar_t *wide = (wchar_t *)malloc(units * sizeof(wchar_t));
    bool ok =
        wide && MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, units) > 0 && SetStr(name, wide);
    free(wide);
    return ok;
}

bool RegKeyStack::SetDword(const char *name, DWORD value)
{
    wchar_t wide[nameUnits];
    return ToWide(name, wide, nameUnits) &&
           RegSetValueExW(Top(), wide, 0, REG_DWORD, (const BYTE *)&value, sizeof(value)) ==
               ERROR_SUCCESS;
}

bool RegKeyStack::DeleteKey(const char *name)
{
    wchar_t wide[nameUnits];
    return ToWide(name, wide, nameUnits) &&
           RegDeleteKeyExW(Top(), wide, ViewFlag(), 0) == ERROR_SUCCESS;
}

bool RegKeyStack::DeleteValue(const char *name)
{
    wchar_t wide[nameUnits];
    return ToWide(name, wide, nameUnits) && RegDeleteValueW(Top(), wide) == ERROR_SUCCESS;
}

bool RegKeyStack::OpenAppKey(const char *company, const char *app)
{
    // Keys opened earlier are closed even if the creation below fails.
    Reset(HKEY_CURRENT_USER);
    char path[nameUnits];
    int length = app && *app ? snprintf(path, sizeof(path), "software\\%s\\%s", company, app)
                             : snprintf(path, sizeof(path), "software\\%s", company);
    // A length at or above the buffer size means the path was cut, and creating it would make a
    // key with another name.
    return length > 0 && length < (int)sizeof(path) && CreateKey(path);
}
