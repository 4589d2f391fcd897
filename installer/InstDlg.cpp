// The main dialog of setup: the mode, the target folder, the option sheet of
// the mode, and the buttons that run the flows; and the small dialogs around
// it (completion, folder browser).
#include "installer/SetupDialogs.h"

#include "installer/Payload.h"
#include "installer/SetupMessages.h"
#include "installer/SetupResourceIds.h"

#include "foundation/Rights.h"
#include "foundation/SystemInfo.h"
#include "foundation/Text.h"
#include "foundation/Version.h"
#include "foundation/WindowSubClass.h"

#include <shlobj.h>

namespace {

// Posted to itself: start the flow at once once the dialog's message loop runs.
constexpr UINT WM_SETUP_START = WM_APP + 1;

// A message with OK and Cancel, run modally by RunLaunchDialog to ask whether the installed
// program should start.
class TLaunchDlg : public TDlg {
public:
    TLaunchDlg(TWin *parent, const wchar_t *text) : TDlg(IDD_LAUNCH, parent), text(text) {}
    BOOL EvCreate(LPARAM) override
    {
        SetDlgItemTextW(IDC_LAUNCH_TEXT, text);
        CenterOnScreen();
        return TRUE;
    }
    BOOL EvCommand(WORD, WORD id, LPARAM) override
    {
        // The id passed to EndDialog is what Exec hands back, so RunLaunchDialog can tell OK from
        // Cancel.
        if (id != IDOK && id != IDCANCEL)
            return FALSE;
        EndDialog(id);
        return TRUE;
    }

private:
    // Borrowed, not copied: the caller's string must stay valid until Exec returns.
    const wchar_t *text;
};

// The system's folder picker, with the variant choice of an extraction added
// beside its buttons.
class TBrowseDirDlg : public TSubClass {
public:
    // `x64` may be null, which leaves the picker without the variant choice; otherwise it gives
    // the initial choice and receives the new one, so it must outlive Run.
    TBrowseDirDlg(TWin *parent, const std::wstring &start, bool *x64)
        : TSubClass(parent), start(start), x64(x64)
    {
    }

    bool Run(const wchar_t *title, std::wstring &folder)
    {
        BROWSEINFOW info = {};
        info.hwndOwner = parent ? parent->hWnd : nullptr;
        info.lpszTitle = title;
        info.ulFlags = BIF_NEWDIALOGSTYLE | BIF_EDITBOX | BIF_RETURNONLYFSDIRS;
        info.lpfn = Callback;
        // The shell passes this value back as the callback's last argument, which is how the
        // static Callback finds its object.
        info.lParam = (LPARAM)this;
        PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
        // Null means the user cancelled; `folder` then keeps what the caller put there.
        if (!chosen)
            return false;
        wchar_t path[MAX_PATH];
        bool ok = SHGetPathFromIDListW(chosen, path);
        // The shell allocates the item list for the caller, so it is freed whether or not it could
        // be turned into a path.
        CoTaskMemFree(chosen);
        if (ok)
            folder = path;
        return ok;
    }

    BOOL EvCommand(WORD notifyCode, WORD id, LPARAM) override
    {
        // The radio buttons are children of the browser window, so their clicks arrive here once
        // Initialise has attached to it. The choice is stored at the click itself. FALSE for the
        // rest leaves the browser's own buttons to its own procedure.
        if (x64 && notifyCode == BN_CLICKED && (id == IDC_BROWSE_X86 || id == IDC_BROWSE_X64)) {
            *x64 = id == IDC_BROWSE_X64;
            return TRUE;
        }
        return FALSE;
    }

private:
    static int CALLBACK Callback(HWND hwnd, UINT msg, LPARAM, LPARAM data)
    {
        // Sent once the browser window exists, the earliest moment at which it can take a
        // selection and extra controls.
        if (msg == BFFM_INITIALIZED)
            ((TBrowseDirDlg *)data)->Initialise(hwnd);
        return 0;
    }

    void Initialise(HWND browser)
    {
        // TRUE says that the last argument is a path string and not an item list.
        if (!start.empty())
            ::SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, (LPARAM)start.c_str());
        // Subclassing serves only the radio buttons, so a plain folder choice leaves the browser's
        // procedure alone.
        if (!x64 || !AttachWnd(browser))
            return;
        RECT okRect;
        HWND ok = ::GetDlgItem(browser, IDOK);
        if (!ok || !::GetWindowRect(ok, &okRect))
            return;
        // GetWindowRect gives screen coordinates, while child windows are placed in client
        // coordinates. A RECT is converted as two points.
        MapWindowPoints(nullptr, browser, (POINT *)&okRect, 2);
        int height = okRect.bottom - okRect.top;
        // Height, top and font all come from the OK button, so that the new buttons line up with
        // it.
        HFONT font = (HFONT)::SendMessageW(ok, WM_GETFONT, 0, 0);
        struct Choice {
            int id;
            UINT text;
            bool checked;
        } choices[] = {{IDC_BROWSE_X86, IDS_FOR_X86, !*x64}, {IDC_BROWSE_X64, IDS_FOR_X64, *x64}};
        // With a width of 70 and a step of 76, the buttons cover 10 to 80 and 86 to 156, leaving a
        // gap of 6.
        int left = 10;
        for (const Choice &choice : choices) {
            // For a child window the menu argument carries the control id, the one EvCommand
            // compares. BS_AUTORADIOBUTTON clears the other button of the pair when one is
            // clicked.
            HWND radio = CreateWindowExW(0, L"BUTTON", SetupText(choice.text),
                                         WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTORADIOBUTTON,
                                         left, okRect.top, 70, height, browser,
                                         (HMENU)(INT_PTR)choice.id, TApp::GetApp()->hInst, nullptr);
            ::SendMessageW(radio, WM_SETFONT, (WPARAM)font, TRUE);
            ::SendMessageW(radio, BM_SETCHECK, choice.checked ? BST_CHECKED : BST_UNCHECKED, 0);
            left += 76;
        }
    }

    std::wstring start;
    bool *x64;
};

bool IsFolder(const std::wstring &path)
{
    // The failure value has every bit set, so it would pass the directory test if it were not
    // excluded first.
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Is64BitWindows()
{
    // A 64-bit build runs only on 64-bit Windows; a 32-bit build has to ask whether it runs under
    // WOW64.
    return sizeof(void *) == 8 || IsWow64();
}

} // namespace

bool RunLaunchDialog(TWin *parent, const wchar_t *text)
{
    TLaunchDlg dialog(parent, text);
    return dialog.Exec() == IDOK;
}

bool BrowseForFolder(TWin *parent, const wchar_t *title, std::wstring &folder, bool *x64)
{
    // `folder` is both input and output: the browser copies it as the starting selection, and Run
    // overwrites it only when a folder was chosen.
    TBrowseDirDlg browser(parent, folder, x64);
    return browser.Run(title, folder);
}

bool BrowseForExtractFolder(TWin *parent, std::wstring &folder, bool &x64)
{
    wchar_t desktop[MAX_PATH];
    // Whatever `folder` held is replaced by the desktop; if that cannot be found, the empty string
    // leaves the picker without a preselection.
    folder = KnownFolderPath(FOLDERID_Desktop, desktop, MAX_PATH) ? desktop : L"";
    return BrowseForFolder(parent, SetupText(IDS_EXTRACT_TITLE), folder, &x64);
}

TInstDlg::TInstDlg(SetupContext &context)
    : TDlg(IDD_SETUP_MAIN), context(context), installSheet(IDD_INSTALL_SHEET, this),
      uninstallSheet(IDD_UNINSTALL_SHEET, this), extractTip(this), startTip(this)
{
    // The flows reach the window through this pointer for message boxes and for elevation, so it
    // is set for exactly as long as the dialog object lives.
    context.dialog = this;
}

TInstDlg::~TInstDlg()
{
    context.dialog = nullptr;
}

void TInstDlg::SetTitle()
{
    std::wstring version = PayloadVersion(context.payload);
    // The package's own version comes first: "1.2" gives "ver1.2" in the title. A payload without
    // a version falls back to VersionText.
    std::wstring title =
        FormatTmpW(L"Tarvonex Setup %s %s",
                   version.empty() ? VersionText(false) : (L"ver" + version).c_str(), L"(x64)");
    if (IsWindowsAtLeast(6, 0) && IsAdministrator())
        title += L" (Admin)";
    SetWindowTextW(title.c_str());
}

BOOL TInstDlg::EvCreate(LPARAM)
{
    InstallOptions &options = context.options;
    CenterOnScreen();
    HICON icon = LoadIconW(TApp::GetApp()->hInst, MAKEINTRESOURCEW(IDI_SETUP));
    SendMessageW(WM_SETICON, ICON_BIG, (LPARAM)icon);
    SendMessageW(WM_SETICON, ICON_SMALL, (LPARAM)icon);
    // Each button is subclassed so that it can own a tooltip. AttachWnd must come first, because
    // CreateTip fails while the object has no window.
    extractTip.AttachWnd(GetDlgItem(IDC_EXTRACT));
    extractTip.CreateTip(SetupText(IDS_EXTRACT_TIP));
    startTip.AttachWnd(GetDlgItem(IDOK));
    startTip.CreateTip(SetupText(IDS_START));
    SetTitle();

    // Checked before the sheets are created and any start is posted, so a damaged package never
    // reaches a flow.
    if (context.payloadBroken) {
        context.failed = true;
        if (options.silent)
            WriteConsoleText(FormatTmpW(L"%s\n", SetupText(IDS_BROKEN)));
        else
            MessageBoxW(SetupText(IDS_BROKEN), SETUP_CAPTION);
        Finish(FlowEnd::Failed);
        return TRUE;
    }

    RECT area;
    // A control of the template marks where the sheets go. Both get the same rectangle, converted
    // from screen to client coordinates, and ApplyMode then shows one of them.
    if (::GetWindowRect(GetDlgItem(IDC_SHEET_AREA), &area)) {
        MapWindowPoints(nullptr, hWnd, (POINT *)&area, 2);
        for (TInstSheet *sheet : {&installSheet, &uninstallSheet}) {
            if (sheet->Create())
                sheet->SetWindowPos(nullptr, area.left, area.top, area.right - area.left,
                                    area.bottom - area.top, SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    installSheet.CheckDlgButton(IDC_PROGRAM_MENU, options.programMenu);
    installSheet.CheckDlgButton(IDC_DESKTOP_LINK, options.desktopLink);
    // Must be read before ApplyMode, which enables Start for uninstalling only when a folder is
    // recorded, and before the update check below.
    context.installedDir = ReadInstalledDir();
    uninstallSheet.SetDlgItemTextW(IDC_INSTALLED_DIR, context.installedDir.empty()
                                                          ? SetupText(IDS_NOT_INSTALLED)
                                                          : context.installedDir.c_str());
    defaultDir = DefaultInstallDir();
    // The folder from the options wins, then the recorded installation, then the default.
    const std::wstring &shown = !options.dir.empty()            ? options.dir
                                : !context.installedDir.empty() ? context.installedDir
                                                                : defaultDir;
    SetDlgItemTextW(IDC_TARGET_DIR, shown.c_str());
    ReadShellFolders(options);

    wchar_t group[256];
    // The label from the template is extended in place: "Mode" would become "Mode  (For x64)".
    GetDlgItemTextW(IDC_MODE_GROUP, group, 256);
    SetDlgItemTextW(IDC_MODE_GROUP,
                    FormatTmpW(L"%s  (For %s)", group, options.x64 ? L"x64" : L"x86"));
    // Setting the check mark sends no BN_CLICKED, so ApplyMode has to be called directly
    // afterwards.
    CheckDlgButton(options.mode == MODE_UNINSTALL ? IDC_UNINSTALL_MODE : IDC_INSTALL_MODE,
                   BST_CHECKED);
    ApplyMode(options.mode);

    // An update needs a recorded installation and a folder writable with the present rights,
    // because Install skips its elevation check for updates. Otherwise it turns into an ordinary
    // installation.
    if (options.update && (context.installedDir.empty() || NeedsElevation(shown)))
        options.update = false;
    // Hidden while this dialog works in its place; Finish closes it at the end.
    if (options.parentWindow)
        ::ShowWindow(options.parentWindow, SW_HIDE);
    if (!options.silent) {
        Show(SW_SHOWNORMAL);
        if (Is64BitWindows() && !options.x64)
            MessageBoxW(SetupText(IDS_32BIT_NOTE), SetupText(IDS_INSTALLER_CAPTION));
    }
    // An interactive run gets the message and keeps its dialog; a silent one has no one to correct
    // the options and ends as failed.
    if (context.uninstallWithDir) {
        ReportError(hWnd, options.silent, SETUP_CAPTION, SetupText(IDS_DIR_NOT_ALLOWED));
        if (options.silent) {
            context.failed = true;
            Finish(FlowEnd::Failed);
            return TRUE;
        }
    }
    // These runs start without a click on Start; EvAppMsg then picks extraction or the flow of the
    // current mode. Any other run waits for the user.
    if (options.elevatedChild || options.update || options.silent)
        PostMessageW(WM_SETUP_START);
    return TRUE;
}

// Switches everything that depends on the mode: the target field is usable only for installing,
// Extract needs a payload as well, and Start is disabled for uninstalling when no installation is
// recorded.
void TInstDlg::ApplyMode(int mode)
{
    // RunStart reads the mode from the options, not from the radio buttons.
    context.options.mode = mode;
    bool install = mode == MODE_INSTALL;
    ::EnableWindow(GetDlgItem(IDC_TARGET_DIR), install);
    installSheet.Show(install ? SW_SHOW : SW_HIDE);
    uninstallSheet.Show(install ? SW_HIDE : SW_SHOW);
    ::ShowWindow(GetDlgItem(IDC_EXTRACT),
                 install && context.payload.Count() > 0 ? SW_SHOW : SW_HIDE);
    ::EnableWindow(GetDlgItem(IDOK), install || !context.installedDir.empty());
}

void TInstDlg::RunStart()
{
    InstallOptions &options = context.options;
    if (options.mode == MODE_UNINSTALL) {
        Finish(Uninstall(context));
        return;
    }
    // The boxes are read at the start of the run, so the options hold their final state.
    // Uninstalling needs neither and has already returned.
    options.programMenu = installSheet.IsDlgButtonChecked(IDC_PROGRAM_MENU) == BST_CHECKED;
    options.desktopLink = installSheet.IsDlgButtonChecked(IDC_DESKTOP_LINK) == BST_CHECKED;
    Finish(Install(context, GetDlgItemString(IDC_TARGET_DIR)));
}

void TInstDlg::RunExtract()
{
    Finish(Extract(context));
}

// Every flow and every way of closing ends here. Cancelled and Elevated leave the dialog open
// without setting a result; in a silent run, Cancelled comes back in as Failed and takes the
// closing path.
void TInstDlg::Finish(FlowEnd end)
{
    if (end == FlowEnd::Cancelled || end == FlowEnd::Elevated) {
        // A silent run has nobody to return to: it waits for the elevated
        // copy to close it, or ends here.
        if (context.options.silent && end == FlowEnd::Cancelled)
            Finish(FlowEnd::Failed);
        return;
    }
    // Either the flag or the end value is enough for -1, so a flow that set `failed` is not
    // reported as a success.
    TApp::GetApp()->result = context.failed || end == FlowEnd::Failed ? -1 : 0;
    // Posted rather than sent, so this process does not wait for the other window to react.
    if (context.options.parentWindow)
        ::PostMessageW(context.options.parentWindow, WM_CLOSE, 0, 0);
    Destroy();
}

BOOL TInstDlg::EvAppMsg(UINT msg, WPARAM, LPARAM, LRESULT *)
{
    if (msg != WM_SETUP_START)
        return FALSE;
    if (context.options.extract)
        RunExtract();
    else
        RunStart();
    return TRUE;
}

BOOL TInstDlg::EvCommand(WORD notifyCode, WORD id, LPARAM)
{
    switch (id) {
    case IDOK:
        RunStart();
        return TRUE;
    case IDCANCEL:
        // Leaving the dialog is no failure: the result is 0 unless `failed` was set earlier.
        Finish(FlowEnd::Done);
        return TRUE;
    case IDC_EXTRACT:
        RunExtract();
        return TRUE;
    case IDC_DEFAULT_DIR:
        SetDlgItemTextW(IDC_TARGET_DIR, defaultDir.c_str());
        return TRUE;
    case IDC_BROWSE: {
        std::wstring folder = GetDlgItemString(IDC_TARGET_DIR);
        // The field may name a folder that does not exist yet; the browser then opens without a
        // preselection.
        if (!IsFolder(folder))
            folder.clear();
        // Null leaves out the variant buttons. After a cancel the field keeps its text, even if
        // `folder` was cleared above.
        if (BrowseForFolder(this, SetupText(IDS_SELECT_INSTALL_DIR), folder, nullptr))
            SetDlgItemTextW(IDC_TARGET_DIR, folder.c_str());
        return TRUE;
    }
    case IDC_INSTALL_MODE:
    case IDC_UNINSTALL_MODE:
        // Other notifications of the radio buttons, such as focus changes, must not switch the
        // mode.
        if (notifyCode == BN_CLICKED)
            ApplyMode(id == IDC_UNINSTALL_MODE ? MODE_UNINSTALL : MODE_INSTALL);
        return TRUE;
    }
    return FALSE;
}

BOOL TInstDlg::EvClose()
{
    Finish(FlowEnd::Done);
    return TRUE;
}
