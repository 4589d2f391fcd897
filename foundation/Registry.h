// Registry access: the owner of one open key, and a stack of open keys, each
// opened below the one on top (or below the root when the stack is empty).
#pragma once
#include <windows.h>

// An open registry key, closed with RegCloseKey. The predefined roots
// (HKEY_CURRENT_USER and the like) are never held, only keys opened below them.
class OwnedKey {
public:
    OwnedKey() = default;
    ~OwnedKey() { Close(); }
    OwnedKey(const OwnedKey &) = delete;
    OwnedKey &operator=(const OwnedKey &) = delete;

    // Open or create `path` below `root` with `access`, closing what was held;
    // the key is kept only when the call succeeds.
    LSTATUS Open(HKEY root, const wchar_t *path, REGSAM access)
    {
        Close();
        HKEY opened = nullptr;
        LSTATUS status = RegOpenKeyExW(root, path, 0, access, &opened);
        if (status == ERROR_SUCCESS)
            key = opened;
        return status;
    }
    LSTATUS Create(HKEY root, const wchar_t *path, REGSAM access)
    {
        Close();
        HKEY created = nullptr;
        LSTATUS status =
            RegCreateKeyExW(root, path, 0, nullptr, 0, access, nullptr, &created, nullptr);
        if (status == ERROR_SUCCESS)
            key = created;
        return status;
    }
    HKEY Get() const { return key; }
    void Close()
    {
        if (key)
            RegCloseKey(key);
        key = nullptr;
    }

private:
    HKEY key = nullptr;
};

class RegKeyStack {
public:
    static constexpr int maxKeys = 30;

    // Narrow key and value names are in the system code page when
    // `namesInCodePage` is set, else UTF-8.
    explicit RegKeyStack(HKEY root = HKEY_CURRENT_USER, bool namesInCodePage = false);
    ~RegKeyStack();
    RegKeyStack(const RegKeyStack &) = delete;
    RegKeyStack &operator=(const RegKeyStack &) = delete;

    // Asks for the 64-bit registry view; it takes effect only under WOW64.
    void SetNativeView(bool on) { nativeView = on; }

    // Opens `name` below the top key with full access, else read access, and
    // pushes it; false when both fail or maxKeys keys are open.
    bool OpenKey(const char *name);
    bool OpenKey(const wchar_t *name);
    // Creates the key when missing, then pushes it.
    bool CreateKey(const char *name);
    bool CreateKey(const wchar_t *name);
    void CloseKey();
    void CloseAll();
    void Reset(HKEY root);
    int Depth() const { return depth; }

    // A 32-bit value; else the decimal text of the default value of subkey `name`.
    bool GetDword(const char *name, DWORD *out);
    // A text value of at most `size` bytes (terminator included), in the
    // names' encoding; else the default value of subkey `name`.
    bool GetStr(const char *name, char *buf, int size);
    // The same in UTF-16; `size` in units.
    bool GetStrW(const wchar_t *name, wchar_t *buf, int size);
    // Binary data; `sizeInOut` holds the room on entry and the size read after.
    bool GetBinary(const char *name, void *buf, DWORD *sizeInOut);
    // "MachineGuid" in the names' encoding, at most 128 bytes.
    bool GetMachineGuid(char *out, int outSize = 128);

    bool SetStr(const char *name, const wchar_t *text);
    bool SetStrU8(const char *name, const char *text);
    bool SetDword(const char *name, DWORD value);
    // Deletes subkey `name` of the top key (it must have no subkeys itself).
    bool DeleteKey(const char *name);
    bool DeleteValue(const char *name);
    // Resets to HKEY_CURRENT_USER and creates or opens "software\company"
    // and, when `app` is given, "\app" below it.
    bool OpenAppKey(const char *company, const char *app);

private:
    HKEY Top() const;
    REGSAM ViewFlag() const;
    bool ToWide(const char *name, wchar_t *out, int outSize) const;
    bool FromWide(const wchar_t *text, char *out, int outSize) const;
    void Push(HKEY key);
    bool ReadDefaultOfSubkey(const wchar_t *subkey, wchar_t *buf, DWORD bytes);

    HKEY root;
    HKEY keys[maxKeys] = {};
    int depth = 0;
    bool nativeView = false;
    bool namesInCodePage;
};
