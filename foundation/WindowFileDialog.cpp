// The system's file dialog set up from the program's flags, the event sink
// that collects the chosen paths, and the classic dialog with its subclass.
#include "foundation/WindowFileDialog.h"

#include "foundation/Paths.h"
#include "foundation/SystemInfo.h"
#include "foundation/Window.h"

#include <algorithm>
#include <new>
#include <shlobj.h>

namespace {
// Releases a COM interface when it goes out of scope.
template <class T> class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr()
    {
        if (ptr)
            ptr->Release();
    }
    ComPtr(const ComPtr &) = delete;
    ComPtr &operator=(const ComPtr &) = delete;
    T *operator->() const { return ptr; }
    T *Get() const { return ptr; }
    T **Out() { return &ptr; }
    void **OutVoid() { return (void **)&ptr; }

private:
    T *ptr = nullptr;
};
} // namespace

int IFileDialogCb::AddItem(IShellItem *item)
{
    wchar_t *path = nullptr;
    if (!item || FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)))
        return 0;
    paths->push_back(path);
    CoTaskMemFree(path);
    return 1;
}

int IFileDialogCb::AddItems(IShellItemArray *items)
{
    DWORD count = 0;
    if (!items || FAILED(items->GetCount(&count)))
        return 0;
    int added = 0;
    for (DWORD i = 0; i < count; i++) {
        ComPtr<IShellItem> item;
        if (SUCCEEDED(items->GetItemAt(i, item.Out())))
            added += AddItem(item.Get());
    }
    return added;
}

namespace {
// The items selected in the dialog's folder view. Wine 8's file dialog offers
// no folder-view service (E_NOTIMPL); there the dialog's own record of the
// selection, which follows the same view, stands in for it.
bool ViewSelection(IFileDialog *dialog, IShellItemArray **selection)
{
    ComPtr<IServiceProvider> services;
    ComPtr<IFolderView2> view;
    if (SUCCEEDED(dialog->QueryInterface(IID_IServiceProvider, services.OutVoid())) &&
        SUCCEEDED(services->QueryService(SID_SFolderView, IID_IFolderView2, view.OutVoid())))
        return SUCCEEDED(view->GetSelection(FALSE, selection));
    ComPtr<IFileOpenDialog> openDialog;
    return SUCCEEDED(dialog->QueryInterface(IID_IFileOpenDialog, openDialog.OutVoid())) &&
           SUCCEEDED(openDialog->GetSelectedItems(selection));
}
} // namespace

int IFileDialogCb::AddViewSelection(IFileDialog *dialog, int minimum)
{
    ComPtr<IShellItemArray> selection;
    DWORD count = 0;
    if (!ViewSelection(dialog, selection.Out()) || !selection.Get() ||
        FAILED(selection->GetCount(&count)) || (int)count < minimum)
        return 0;
    return AddItems(selection.Get());
}

int IFileDialogCb::AddResults(IFileDialog *dialog)
{
    ComPtr<IFileOpenDialog> openDialog;
    if (SUCCEEDED(dialog->QueryInterface(IID_IFileOpenDialog, openDialog.OutVoid()))) {
        ComPtr<IShellItemArray> results;
        if (SUCCEEDED(openDialog->GetResults(results.Out())))
            return AddItems(results.Get());
    }
    ComPtr<IShellItem> result;
    return SUCCEEDED(dialog->GetResult(result.Out())) ? AddItem(result.Get()) : 0;
}

STDMETHODIMP IFileDialogCb::QueryInterface(REFIID iid, void **out)
{
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IFileDialogEvents))
        *out = static_cast<IFileDialogEvents *>(this);
    else if (IsEqualIID(iid, IID_IFileDialogControlEvents))
        *out = static_cast<IFileDialogControlEvents *>(this);
    else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) IFileDialogCb::AddRef()
{
    return InterlockedIncrement(&references);
}

STDMETHODIMP_(ULONG) IFileDialogCb::Release()
{
    LONG left = InterlockedDecrement(&references);
    if (left == 0)
        delete this;
    return left;
}

STDMETHODIMP IFileDialogCb::OnFileOk(IFileDialog *dialog)
{
    paths->clear();
    // With files and folders selected together the results would hold the
    // files only (or open the folder); the view's selection holds them all.
    if (!multipleChoice || !AddViewSelection(dialog, 2))
        AddResults(dialog);
    return S_OK;
}

STDMETHODIMP IFileDialogCb::OnButtonClicked(IFileDialogCustomize *customize, DWORD controlId)
{
    ComPtr<IFileDialog> dialog;
    if (controlId != FDLG_EXTRA_BUTTON ||
        FAILED(customize->QueryInterface(IID_IFileDialog, dialog.OutVoid())))
        return S_OK;
    paths->clear();
    // With nothing selected the button takes the folder being shown.
    if (!AddViewSelection(dialog.Get(), 1)) {
        ComPtr<IShellItem> folder;
        if (SUCCEEDED(dialog->GetFolder(folder.Out())))
            AddItem(folder.Get());
    }
    if (!paths->empty())
        dialog->Close(S_OK);
    return S_OK;
}

// The remaining events change nothing: the dialog behaves as without a sink.
STDMETHODIMP IFileDialogCb::OnFolderChanging(IFileDialog *, IShellItem *)
{
    return S_OK;
}

STDMETHODIMP IFileDialogCb::OnFolderChange(IFileDialog *)
{
    return S_OK;
}

STDMETHODIMP IFileDialogCb::OnSelectionChange(IFileDialog *)
{
    return S_OK;
}

STDMETHODIMP IFileDialogCb::OnShareViolation(IFileDialog *, IShellItem *,
                                             FDE_SHAREVIOLATION_RESPONSE *response)
{
    *response = FDESVR_DEFAULT;
    return S_OK;
}

STDMETHODIMP IFileDialogCb::OnTypeChange(IFileDialog *)
{
    return S_OK;
}

STDMETHODIMP IFileDialogCb::OnOverwrite(IFileDialog *, IShellItem *,
                                        FDE_OVERWRITE_RESPONSE *response)
{
    *response = FDEOR_DEFAULT;
    return S_OK;
}

STDMETHODIMP IFileDialogCb::OnItemSelected(IFileDialogCustomize *, DWORD, DWORD)
{
    return S_OK;
}

STDMETHODIMP IFileDialogCb::OnCheckButtonToggled(IFileDialogCustomize *, DWORD, BOOL)
{
    return S_OK;
}

STDMETHODIMP IFileDialogCb::OnControlActivating(IFileDialogCustomize *, DWORD)
{
    return S_OK;
}

namespace {
FILEOPENDIALOGOPTIONS OptionsFor(DWORD flags, FILEOPENDIALOGOPTIONS options)
{
    options |= FOS_FORCEFILESYSTEM;
    if (flags & FDLG_MULTI_SELECT)
        options |= FOS_ALLOWMULTISELECT;
    if (flags & FDLG_PICK_FOLDERS)
        options |= FOS_PICKFOLDERS;
    if (!(flags & FDLG_SAVE))
        options |= FOS_FILEMUSTEXIST;
    return options;
}

bool StartIn(IFileDialog *dialog, const wchar_t *initialFolder)
{
    std::wstring plain(initialFolder);
    StripLongPathPrefix(plain.data(), plain.data());
    ComPtr<IShellItem> folder;
    return SUCCEEDED(SHCreateItemFromParsingName(plain.c_str(), nullptr, IID_IShellItem,
                                                 folder.OutVoid())) &&
           SUCCEEDED(dialog->SetFolder(folder.Get()));
}
} // namespace

bool FileDialog(TWin *owner, std::vector<std::wstring> *outPaths, const wchar_t *initialFolder,
                DWORD flags, const wchar_t *title, const wchar_t *extraButton)
{
    outPaths->clear();
    ComPtr<IFileDialog> dialog;
    REFCLSID kind = (flags & FDLG_SAVE) ? CLSID_FileSaveDialog : CLSID_FileOpenDialog;
    if (FAILED(CoCreateInstance(kind, nullptr, CLSCTX_INPROC_SERVER, IID_IFileDialog,
                                dialog.OutVoid())))
        return false;
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    if (FAILED(dialog->SetOptions(OptionsFor(flags, options))))
        return false;
    // A folder that does not exist (any more) leaves the dialog where the
    // system would open it; that is no reason to fail.
    if (initialFolder && *initialFolder)
        StartIn(dialog.Get(), initialFolder);
    if (title)
        dialog->SetTitle(title);
    if (extraButton) {
        ComPtr<IFileDialogCustomize> customize;
        if (SUCCEEDED(dialog->QueryInterface(IID_IFileDialogCustomize, customize.OutVoid())))
            customize->AddPushButton(FDLG_EXTRA_BUTTON, extraButton);
    }
    IFileDialogCb *sink = new (std::nothrow)
        IFileDialogCb(outPaths, (flags & FDLG_MULTI_SELECT) && !(flags & FDLG_SAVE));
    DWORD cookie = 0;
    if (!sink || FAILED(dialog->Advise(sink, &cookie))) {
        if (sink)
            sink->Release();
        return false;
    }
    if (owner)
        owner->modalCount++;
    HRESULT shown = dialog->Show(owner ? owner->hWnd : nullptr);
    if (owner)
        owner->modalCount--;
    dialog->Unadvise(cookie);
    sink->Release();
    // A cancelled dialog may have collected a selection before the cancel.
    if (FAILED(shown))
        outPaths->clear();
    return !outPaths->empty();
}

namespace {
// Room for a long multiple choice: the classic dialog refuses a buffer that
// is too small (FNERR_BUFFERTOOSMALL) instead of cutting the list.
constexpr DWORD CHOSEN_NAMES_UNITS = 32768;

// The classic dialog's result: one full path, or, for a multiple choice, the
// folder and then the chosen names, each ended by a null and the list by a
// second one.
void SplitChosenNames(const wchar_t *buffer, std::vector<std::wstring> *outPaths)
{
    std::wstring first = buffer;
    const wchar_t *name = buffer + first.size() + 1;
    if (!*name) {
        if (!first.empty())
            outPaths->push_back(first);
        return;
    }
    if (first.back() != L'\\')
        first += L'\\';
    for (; *name; name += wcslen(name) + 1)
        outPaths->push_back(first + name);
}
} // namespace

TFileDlgSub::TFileDlgSub(TWin *parent, const wchar_t *extraButton)
    : TSubClass(parent), extraButtonText(extraButton)
{
}

TFileDlgSub::Result TFileDlgSub::Exec(std::vector<std::wstring> *outPaths,
                                      const wchar_t *initialFolder, DWORD flags,
                                      const wchar_t *title)
{
    outPaths->clear();
    switched = false;
    ctrlAtOk = false;
    std::vector<wchar_t> chosen(CHOSEN_NAMES_UNITS, L'\0');
    std::wstring folder = initialFolder ? initialFolder : L"";
    StripLongPathPrefix(folder.data(), folder.data());
    folder.resize(wcslen(folder.c_str()));

    OPENFILENAMEW request = {};
    request.lStructSize = sizeof(request);
    request.hwndOwner = parent ? parent->hWnd : nullptr;
    request.lpstrFilter = L"*.*\0*.*\0";
    request.lpstrFile = chosen.data();
    request.nMaxFile = CHOSEN_NAMES_UNITS;
    request.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    request.lpstrTitle = title;
    request.Flags = OFN_EXPLORER | OFN_ENABLEHOOK | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (flags & FDLG_MULTI_SELECT)
        request.Flags |= OFN_ALLOWMULTISELECT;
    if (!(flags & FDLG_SAVE))
        request.Flags |= OFN_FILEMUSTEXIST;
    request.lCustData = (LPARAM)this;
    request.lpfnHook = Hook;

    if (parent)
        parent->modalCount++;
    // The common dialogs' library loads only for the user who opens one.
    static OptionalFunction<decltype(&GetOpenFileNameW)> openDialog(L"comdlg32.dll",
                                                                    "GetOpenFileNameW");
    static OptionalFunction<decltype(&GetSaveFileNameW)> saveDialog(L"comdlg32.dll",
                                                                    "GetSaveFileNameW");
    auto show = (flags & FDLG_SAVE) ? saveDialog.Get() : openDialog.Get();
    BOOL confirmed = show && show(&request);
    if (parent)
        parent->modalCount--;
    // The dialog's window is gone by now; this only forgets it.
    DetachWnd();
    extraButtonWnd = nullptr;
    if (confirmed)
        SplitChosenNames(chosen.data(), outPaths);
    if (switched)
        return SWITCHED;
    return outPaths->empty() ? CANCELLED : CHOSEN;
}

UINT_PTR CALLBACK TFileDlgSub::Hook(HWND hookDlg, UINT msg, WPARAM, LPARAM lParam)
{
    if (msg == WM_INITDIALOG) {
        auto *self = (TFileDlgSub *)((OPENFILENAMEW *)lParam)->lCustData;
        SetWindowLongPtrW(hookDlg, DWLP_USER, (LONG_PTR)self);
        // The hook's dialog is an empty child of the system's dialog, whose
        // own messages are the ones that matter.
        self->AttachWnd(GetParent(hookDlg));
        return TRUE;
    }
    if (msg == WM_NOTIFY && ((NMHDR *)lParam)->code == CDN_INITDONE) {
        if (auto *self = (TFileDlgSub *)GetWindowLongPtrW(hookDlg, DWLP_USER))
            self->AddExtraButton();
    }
    return 0;
}

void TFileDlgSub::AddExtraButton()
{
    HWND cancel = GetDlgItem(IDCANCEL);
    RECT place;
    if (!extraButtonText || extraButtonWnd || !cancel || !::GetWindowRect(cancel, &place))
        return;
    MapWindowPoints(nullptr, hWnd, (POINT *)&place, 2);
    HFONT font = (HFONT)SendMessageW(WM_GETFONT);
    HDC dc = GetDC(hWnd);
    HGDIOBJ oldFont = SelectObject(dc, font);
    RECT text = {0, 0, 0, 0};
    DrawTextW(dc, extraButtonText, -1, &text, DT_CALCRECT);
    SelectObject(dc, oldFont);
    ReleaseDC(hWnd, dc);

    const int rowHeight = place.bottom - place.top;
    const int width = std::max<int>(place.right - place.left, text.right + rowHeight);
    const int height = std::max<int>(rowHeight, text.bottom + rowHeight / 2);
    const int gap = rowHeight / 3;
    // Without resizing the dialog keeps its controls where they are, so one
    // more row at its foot is free for the button, right-aligned with Cancel.
    RECT frame;
    GetWindowRect(&frame);
    SetWindowPos(nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top + height + gap,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    extraButtonWnd = CreateWindowExW(
        0, L"BUTTON", extraButtonText,
        WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_MULTILINE, place.right - width,
        place.bottom + gap, width, height, hWnd, (HMENU)(UINT_PTR)FDLG_EXTRA_BUTTON,
        (HINSTANCE)GetWinLong(GWLP_HINSTANCE), nullptr);
    if (extraButtonWnd)
        ::SendMessageW(extraButtonWnd, WM_SETFONT, (WPARAM)font, TRUE);
}

BOOL TFileDlgSub::EvCommand(WORD, WORD id, LPARAM)
{
    if (id == IDOK) {
        ctrlAtOk = KeyHeld(VK_CONTROL);
        return FALSE; // the dialog goes on with its own OK
    }
    if (id == FDLG_EXTRA_BUTTON) {
        switched = true;
        PostMessageW(WM_COMMAND, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}
