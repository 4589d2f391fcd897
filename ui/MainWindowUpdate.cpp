// The main window's side of the update check and of the crash report: the
// "&Check Update" command and the daily check, the update host's replies, the
// update messages in the status pane with their links, and the crash handler
// installed as the window is created.
#include "ui/MainWindow.h"

#include <richedit.h>
#include <shellapi.h>

#include "crash/CrashHandler.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "foundation/Version.h"
#include "resources/LangResources.h"
#include "resources/ResourceIds.h"
#include "update/UserAgent.h"

namespace {

// Links longer than this are not opened: no address of ours is that long.
constexpr LONG maxLinkChars = 1024;

// What the update check needs of the window, in the window's own terms.
class WindowUpdateHost : public UpdateHost {
public:
    explicit WindowUpdateHost(TMainWindow &window) : window(window) {}

    HWND UpdateReplyWindow() override { return window.hWnd; }
    void ShowUpdateStatus(const wchar_t *text) override { window.ShowUpdateStatus(text); }
    bool AskUpdate(const wchar_t *text) override
    {
        return window.ShowMessage(text, L"Tarvonex", MB_OKCANCEL) == IDOK;
    }
    bool RunInProgress() override { return window.RunState() != STATE_IDLE; }
    void CloseForInstaller() override { window.PostMessageW(WM_CLOSE); }

private:
    TMainWindow &window;
};

} // namespace

void TMainWindow::InstallCrashReport()
{
    wchar_t title[256];
    FormatBoundedW(title, 256, L"%s %s%s", L"Tarvonex(64bit)", VersionText(false), VersionSuffix());
    wchar_t message[2048];
    LoadLangString(IDS_EXCEPTION_MESSAGE, uiLang, message, 2048);
    wchar_t logPath[MAX_PATH], dumpPath[MAX_PATH];
    JoinPath(logPath, cfg.userDir, L"tarvonex_exception.log");
    JoinPath(dumpPath, cfg.userDir, L"tarvonex_exception.dmp");
    // A second window of the same process (tests build many) keeps the
    // handler of the first; its files are the same settings directory's.
    InstallCrashHandler(title, message, logPath, dumpPath);
}

UpdateCheck &TMainWindow::Updater()
{
    if (!updateCheck) {
        // The agent carries a digest of the machine's id, which costs the
        // crypto provider's start: only a run that talks to the host pays it.
        ApplyUserAgent(cfg);
        updateHost = std::make_unique<WindowUpdateHost>(*this);
        updateCheck = std::make_unique<UpdateCheck>(*updateHost, cfg, uiLang);
    }
    return *updateCheck;
}

void TMainWindow::CheckForUpdate()
{
    Updater().CheckUpdate(false);
}

void TMainWindow::AutoUpdateCheck()
{
    Updater().AutoUpdateCheck();
}

void TMainWindow::OnUpdateReply(UINT msg, LPARAM reply)
{
    HttpReply *received = (HttpReply *)reply;
    if (msg == WM_TX_UPDATE_INFO)
        Updater().OnUpdateInfo(received);
    else
        Updater().OnUpdateDownload(received);
}

void TMainWindow::ShowUpdateStatus(const wchar_t *text)
{
    EnableStatusLinks();
    SetFieldText(IDC_STATUS_PANE, text);
}

void TMainWindow::EnableStatusLinks()
{
    HWND pane = GetDlgItem(IDC_STATUS_PANE);
    ::SendMessageW(pane, EM_AUTOURLDETECT, TRUE, 0);
    LRESULT mask = ::SendMessageW(pane, EM_GETEVENTMASK, 0, 0);
    ::SendMessageW(pane, EM_SETEVENTMASK, 0, mask | ENM_LINK);
}

BOOL TMainWindow::EvNotify(UINT ctlId, NMHDR *header)
{
    if (ctlId != IDC_STATUS_PANE || header->code != EN_LINK)
        return FALSE;
    const ENLINK *link = (const ENLINK *)header;
    if (link->msg != WM_LBUTTONUP)
        return FALSE;
    LONG length = link->chrg.cpMax - link->chrg.cpMin;
    if (length <= 0 || length >= maxLinkChars)
        return TRUE;
    wchar_t address[maxLinkChars];
    TEXTRANGEW range = {link->chrg, address};
    if (::SendMessageW(header->hwndFrom, EM_GETTEXTRANGE, 0, (LPARAM)&range) > 0)
        ShellExecuteW(hWnd, L"open", address, nullptr, nullptr, SW_SHOWNORMAL);
    return TRUE;
}
