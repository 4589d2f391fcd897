// Owners of system handles: each closes what it holds when it goes, so every
// early return releases what was opened, and ownership shows in the type.
#pragma once
#include <windows.h>

// A kernel handle (file, thread, event, mutex, mapping). The system answers a
// failure with null from some calls and INVALID_HANDLE_VALUE from others;
// both mean "no handle" here.
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE h) : handle(h) {}
    ~OwnedHandle() { Close(); }
    OwnedHandle(const OwnedHandle &) = delete;
    OwnedHandle &operator=(const OwnedHandle &) = delete;

    bool Valid() const { return handle && handle != INVALID_HANDLE_VALUE; }
    explicit operator bool() const { return Valid(); }
    HANDLE Get() const { return handle; }
    // Takes `replacement` (null for none), closing what was held.
    void Reset(HANDLE replacement = nullptr)
    {
        Close();
        handle = replacement;
    }
    void Close()
    {
        if (Valid())
            CloseHandle(handle);
        handle = nullptr;
    }
    // Gives the handle to the caller, who closes it; INVALID_HANDLE_VALUE when none was held.
    HANDLE Release()
    {
        HANDLE held = Valid() ? handle : INVALID_HANDLE_VALUE;
        handle = nullptr;
        return held;
    }

private:
    HANDLE handle = nullptr;
};

// A directory search handle from FindFirstFileExW, closed with FindClose.
class OwnedFind {
public:
    OwnedFind() = default;
    explicit OwnedFind(HANDLE h) : handle(h) {}
    ~OwnedFind() { Close(); }
    OwnedFind(const OwnedFind &) = delete;
    OwnedFind &operator=(const OwnedFind &) = delete;

    bool Valid() const { return handle != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return handle; }
    void Reset(HANDLE replacement = INVALID_HANDLE_VALUE)
    {
        Close();
        handle = replacement;
    }
    void Close()
    {
        if (Valid())
            FindClose(handle);
        handle = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle = INVALID_HANDLE_VALUE;
};

// A view of a file mapping, unmapped with its owner.
template <typename T> class MappedView {
public:
    MappedView() = default;
    ~MappedView() { Reset(); }
    MappedView(const MappedView &) = delete;
    MappedView &operator=(const MappedView &) = delete;

    void Reset(void *replacement = nullptr)
    {
        if (view)
            UnmapViewOfFile(view);
        view = static_cast<T *>(replacement);
    }
    T *operator->() const { return view; }
    T *Get() const { return view; }
    explicit operator bool() const { return view != nullptr; }

private:
    T *view = nullptr;
};
