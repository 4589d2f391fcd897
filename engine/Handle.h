// Owner of one kernel handle (file, thread or event): closed by its destructor,
// so every early return of the engine releases what it opened.
#pragma once
#include <windows.h>

class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE h) : handle(h) {}
    ~OwnedHandle() { Close(); }
    OwnedHandle(const OwnedHandle &) = delete;
    OwnedHandle &operator=(const OwnedHandle &) = delete;

    // True for a usable handle (neither null nor INVALID_HANDLE_VALUE).
    bool Valid() const { return handle && handle != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return handle; }
    void Reset(HANDLE h)
    {
        Close();
        handle = h;
    }
    void Close()
    {
        if (Valid())
            CloseHandle(handle);
        handle = nullptr;
    }

private:
    HANDLE handle = nullptr;
};
