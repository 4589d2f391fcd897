// The setup program's dialogs: the main dialog TInstDlg with its two sheets,
// the completion dialog TLaunchDlg and the folder browser TBrowseDirDlg.
#pragma once
#include <windows.h>

#include "installer/SetupFlow.h"

#include "foundation/WindowDialog.h"
#include "foundation/WindowSubClass.h"

// Shows the completion text with "Launch" and "Close"; true for "Launch".
bool RunLaunchDialog(TWin *parent, const wchar_t *text);
// The system's folder picker titled `title` starting at `folder`; with
// `x64` given it adds the "For x86" and "For x64" choices bound to it.
bool BrowseForFolder(TWin *parent, const wchar_t *title, std::wstring &folder, bool *x64);
// The folder browser of an extraction, starting at the desktop.
bool BrowseForExtractFolder(TWin *parent, std::wstring &folder, bool &x64);

class TInstSheet : public TDlg {
public:
    explicit TInstSheet(UINT resId, TWin *parent) : TDlg(resId, parent) {}
};

class TInstDlg : public TDlg {
public:
    explicit TInstDlg(SetupContext &context);
    ~TInstDlg() override;

    BOOL EvCreate(LPARAM param) override;
    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM hwndCtl) override;
    BOOL EvClose() override;
    BOOL EvAppMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT *result) override;

private:
    void ApplyMode(int mode);
    void SetTitle();
    void RunStart();
    void RunExtract();
    // Ends setup with the flow's result: the exit code, the parent dialog of
    // a non-elevated copy closed, this dialog gone.
    void Finish(FlowEnd end);

    SetupContext &context;
    TInstSheet installSheet;
    TInstSheet uninstallSheet;
    // The two buttons that carry a tooltip.
    TSubClassCtl extractTip;
    TSubClassCtl startTip;
    std::wstring defaultDir;
};
