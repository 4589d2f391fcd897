// The shell's taskbar list (its third interface version) as the main window's
// taskbar progress.
#include "ui/TaskbarProgress.h"

#include "foundation/SystemInfo.h"

namespace {

// Passes progress calls for one window to the shell's taskbar list and reduces each HRESULT to
// success or failure; CreateTaskbarProgress builds it only around a list that has initialized.
class ShellTaskbarProgress final : public TaskbarProgress {
public:
    ShellTaskbarProgress(ITaskbarList3 *list, HWND window) : list(list), window(window) {}
    ~ShellTaskbarProgress() override { list->Release(); }
    // The object owns one reference, taken over without AddRef; a copy would release it twice.
    ShellTaskbarProgress(const ShellTaskbarProgress &) = delete;
    ShellTaskbarProgress &operator=(const ShellTaskbarProgress &) = delete;

    bool SetState(TBPFLAG state) override
    {
        return SUCCEEDED(list->SetProgressState(window, state));
    }
    bool SetValue(ULONGLONG completed, ULONGLONG total) override
    {
        return SUCCEEDED(list->SetProgressValue(window, completed, total));
    }

private:
    ITaskbarList3 *list;
    HWND window;
};

} // namespace

std::unique_ptr<TaskbarProgress> CreateTaskbarProgress(HWND window)
{
    if (!IsWindowsAtLeast(6, 1))
        return nullptr;
    ITaskbarList3 *list = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                (void **)&list)))
        return nullptr;
    // HrInit has to succeed before other methods of the list are used. On failure no wrapper
    // exists yet, so the reference is released here.
    if (FAILED(list->HrInit())) {
        list->Release();
        return nullptr;
    }
    return std::make_unique<ShellTaskbarProgress>(list, window);
}
