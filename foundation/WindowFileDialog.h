// The system's file-open and file-save dialogs, and IFileDialogCb, the event
// sink that collects the file-system paths of what the user chose; and
// TFileDlgSub, the classic dialog of older systems with the program's
// additions.
#pragma once
#include <windows.h>

#include <commdlg.h>
#include <shobjidl.h>

#include <string>
#include <vector>

#include "foundation/WindowSubClass.h"

enum : DWORD {
    FDLG_PICK_FOLDERS = 0x02,
    FDLG_MULTI_SELECT = 0x08,
    FDLG_SAVE = 0x10,
};
// The id of the optional extra push button.
constexpr DWORD FDLG_EXTRA_BUTTON = 601;

// Shows the open dialog (the save dialog with FDLG_SAVE) over `owner`, starting
// in `initialFolder` (a long-path prefix is removed), titled `title` when
// given, with the extra push button labelled `extraButton` when given. Only
// file-system items can be chosen; an open dialog accepts only existing ones.
// True when at least one path was collected into `outPaths`.
bool FileDialog(TWin *owner, std::vector<std::wstring> *outPaths, const wchar_t *initialFolder,
                DWORD flags, const wchar_t *title, const wchar_t *extraButton);

// Collects paths into the caller's list: the dialog's results at OK (or, in
// a multiple-choice open dialog with several items selected in its folder view,
// that selection), and the view's selection or the folder shown when the extra
// button is pressed (then the dialog closes as if confirmed).
class IFileDialogCb : public IFileDialogEvents, public IFileDialogControlEvents {
public:
    IFileDialogCb(std::vector<std::wstring> *paths, bool multipleChoice)
        : paths(paths), multipleChoice(multipleChoice)
    {
    }
    virtual ~IFileDialogCb() = default;

    // Each appends the file-system paths it finds; items without one are
    // skipped. They return how many paths were added.
    int AddItem(IShellItem *item);
    int AddItems(IShellItemArray *items);
    // The items selected in the dialog's folder view, if at least `minimum`.
    int AddViewSelection(IFileDialog *dialog, int minimum);
    // The dialog's confirmed result or results.
    int AddResults(IFileDialog *dialog);

    STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP OnFileOk(IFileDialog *dialog) override;
    STDMETHODIMP OnFolderChanging(IFileDialog *dialog, IShellItem *folder) override;
    STDMETHODIMP OnFolderChange(IFileDialog *dialog) override;
    STDMETHODIMP OnSelectionChange(IFileDialog *dialog) override;
    STDMETHODIMP OnShareViolation(IFileDialog *dialog, IShellItem *item,
                                  FDE_SHAREVIOLATION_RESPONSE *response) override;
    STDMETHODIMP OnTypeChange(IFileDialog *dialog) override;
    STDMETHODIMP OnOverwrite(IFileDialog *dialog, IShellItem *item,
                             FDE_OVERWRITE_RESPONSE *response) override;

    STDMETHODIMP OnItemSelected(IFileDialogCustomize *customize, DWORD controlId,
                                DWORD itemId) override;
    STDMETHODIMP OnButtonClicked(IFileDialogCustomize *customize, DWORD controlId) override;
    STDMETHODIMP OnCheckButtonToggled(IFileDialogCustomize *customize, DWORD controlId,
                                      BOOL checked) override;
    STDMETHODIMP OnControlActivating(IFileDialogCustomize *customize, DWORD controlId) override;

private:
    std::vector<std::wstring> *paths;
    bool multipleChoice;
    LONG references = 1;
};

// The classic open or save dialog (systems before Windows 7, where the folder
// browser does the folder choice), with its own window subclassed while it
// is open: an optional extra push button (id FDLG_EXTRA_BUTTON) below Cancel
// ends the dialog with the answer SWITCHED, so that the caller can offer the
// folder browser instead, and the Ctrl key's state at OK is recorded.
class TFileDlgSub : public TSubClass {
public:
    enum Result { CANCELLED, CHOSEN, SWITCHED };

    // `extraButton` is the extra button's text; null for none.
    explicit TFileDlgSub(TWin *parent = nullptr, const wchar_t *extraButton = nullptr);

    // Shows the dialog over the parent, starting in `initialFolder` (a
    // long-path prefix is removed), with FDLG_SAVE and FDLG_MULTI_SELECT as
    // in FileDialog; the chosen paths go into `outPaths`.
    Result Exec(std::vector<std::wstring> *outPaths, const wchar_t *initialFolder, DWORD flags,
                const wchar_t *title);
    // Whether Ctrl was held when the choice was confirmed.
    bool CtrlAtOk() const { return ctrlAtOk; }
    HWND ExtraButton() const { return extraButtonWnd; }

protected:
    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl) override;

private:
    static UINT_PTR CALLBACK Hook(HWND hookDlg, UINT msg, WPARAM wParam, LPARAM lParam);
    void AddExtraButton();

    const wchar_t *extraButtonText;
    HWND extraButtonWnd = nullptr;
    bool switched = false;
    bool ctrlAtOk = false;
};
