// Owners of the kernel objects behind the run table: a handle that is
// closed with its owner, and a mapped view that is unmapped with its owner.
#pragma once
#include <windows.h>

class OwnedHandle {
public:
    OwnedHandle() = default;
    ~OwnedHandle() { Reset(); }
    OwnedHandle(const OwnedHandle &) = delete;
    OwnedHandle &operator=(const OwnedHandle &) = delete;

    // Takes `replacement` (null for none), closing what was held.
    void Reset(HANDLE replacement = nullptr)
    {
        if (handle)
            CloseHandle(handle);
        handle = replacement;
    }
    HANDLE Get() const { return handle; }
    explicit operator bool() const { return handle != nullptr; }

private:
    HANDLE handle = nullptr;
};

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
