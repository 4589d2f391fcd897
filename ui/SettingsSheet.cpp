// The settings sheet itself: its page list, page switching behind the page
// checks, "OK" and "Apply", and the main window taking over what changed.
#include "ui/SettingsSheet.h"

#include "resources/LangResources.h"
#include "resources/ResourceIds.h"
#include "ui/MainWindow.h"

namespace {
// Runs the settings sheet over its child pages. Init creates and fills them and shows one,
// SelectPage swaps the shown page once the current one passes its check, and ApplyAll stores the
// pages, saves and messages the main window. Only `current` is checked, so switching has to go
// through SelectPage. The place below outlives each sheet: its offsets count until a closed sheet
// has left its position there.
DialogPlace settingsPlace{30, 50};
// Where the pages sit: right of the list by this gap, this much above its top.
constexpr int PAGE_GAP_X = 10;
constexpr int PAGE_RAISE_Y = 2;
// Each request carries this much beyond its I/O unit: the sector slack.
constexpr int64_t REQUEST_SLACK_BYTES = 16384;
constexpr int MAX_IO_UNIT_MB = 4095;
} // namespace

// Rounds up to whole megabytes, so the slack alone costs one more: a 10 MB unit with overlap 1
// needs 21004288 bytes, which gives 21, not 20.
int MinBufferMb(int ioUnitMb, int overlap)
{
    const int64_t mb = 1048576;
    int64_t bytes = ((int64_t)ioUnitMb * mb + REQUEST_SLACK_BYTES) * overlap * 2;
    return (int)((bytes + mb - 1) / mb);
}

UINT CheckIoValues(int bufferMb, int ioUnitMb, int overlap, int *minBuffer)
{
    *minBuffer = MinBufferMb(ioUnitMb, overlap);
    if (bufferMb < *minBuffer)
        return IDS_BUFFER_TOO_SMALL;
    // Still needed after the buffer check: unit 0 with overlap 4 has a minimum of 1 MB from the
    // slack alone, so a 1 MB buffer gets this far.
    if (ioUnitMb <= 0 || overlap <= 0)
        return IDS_VALUE_TOO_SMALL;
    if (ioUnitMb > MAX_IO_UNIT_MB)
        return IDS_VALUE_TOO_BIG;
    if ((int64_t)bufferMb < (int64_t)ioUnitMb * overlap * 2)
        return IDS_IO_SIZE_TOO_BIG;
    return 0;
}

bool NormalizeDriveGroups(std::wstring &text)
{
    for (wchar_t &ch : text)
        ch = (ch >= L'a' && ch <= L'z') ? (wchar_t)(ch - L'a' + L'A') : ch;
    for (size_t i = 0; i < text.size(); i++) {
        wchar_t ch = text[i];
        if (ch == L',') {
            if (i + 1 < text.size() && text[i + 1] == L',')
                return false;
            continue;
        }
        // Searching only to the right is enough, as earlier letters have already looked past
        // themselves: "CD,C" fails at its first C. The text stays upper-cased even when refused.
        if (ch < L'A' || ch > L'Z' || text.find(ch, i + 1) != std::wstring::npos)
            return false;
    }
    return true;
}

TSettingsSheet::TSettingsSheet(TMainWindow &owner, int firstPage)
    : TTxDialog(IDD_SETTINGS, owner, settingsPlace), firstPage(firstPage)
{
}

TSettingsSheet::~TSettingsSheet()
{
    // The pages are children: they go before the sheet's own window does.
    for (auto &page : pages)
        page.reset();
}

void TSettingsSheet::Init()
{
    RECT list;
    ::GetWindowRect(GetDlgItem(IDC_PAGE_LIST), &list);
    // Child windows are placed in the sheet's client coordinates, while GetWindowRect gives screen
    // ones.
    MapWindowPoints(nullptr, hWnd, (POINT *)&list, 2);
    HINSTANCE instance = (HINSTANCE)GetWinLong(GWLP_HINSTANCE);
    for (int i = 0; i < PAGE_COUNT; i++) {
        SendDlgItemMessageW(IDC_PAGE_LIST, LB_ADDSTRING, 0,
                            (LPARAM)Text(IDS_PAGE_TITLE_FIRST + i).c_str());
        pages[i] = std::make_unique<TSettingsPage>(*this, i);
        // A page whose window could not be created keeps its object, so `pages[i]` is never null
        // after Init.
        if (!pages[i]->Create(instance))
            continue;
        ::SetWindowPos(pages[i]->hWnd, nullptr, list.right + PAGE_GAP_X, list.top - PAGE_RAISE_Y, 0,
                       0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        pages[i]->Fill();
    }
    current = firstPage >= 0 && firstPage < PAGE_COUNT ? firstPage : 0;
    SendDlgItemMessageW(IDC_PAGE_LIST, LB_SETCURSEL, current);
    if (pages[current]->hWnd)
        pages[current]->ShowWindow(SW_SHOW);
}

void TSettingsSheet::ShowRefusal(const std::wstring &message)
{
    owner.MessageDialog(message, L"msg", false);
}

bool TSettingsSheet::SelectPage(int index)
{
    // Choosing the shown page again succeeds unchecked. An empty list selection arrives as -1 and
    // is refused without a message.
    if (index < 0 || index >= PAGE_COUNT || index == current)
        return index == current;
    std::wstring message;
    if (!pages[current]->Valid(message)) {
        ShowRefusal(message);
        // The list box has already moved to the clicked row; this puts it back. LB_SETCURSEL sends
        // no LBN_SELCHANGE, so SelectPage is not entered again.
        SendDlgItemMessageW(IDC_PAGE_LIST, LB_SETCURSEL, current);
        return false;
    }
    pages[current]->ShowWindow(SW_HIDE);
    current = index;
    SendDlgItemMessageW(IDC_PAGE_LIST, LB_SETCURSEL, current);
    pages[current]->ShowWindow(SW_SHOW);
    return true;
}

bool TSettingsSheet::ApplyAll()
{
    std::wstring message;
    // Checking one page covers all: the others either passed when they were left or still hold
    // what Fill put there. Nothing is stored before this passes.
    if (!pages[current]->Valid(message)) {
        ShowRefusal(message);
        return false;
    }
    for (auto &page : pages)
        page->Store();
    owner.cfg.Save();
    pages[PAGE_DEFAULTS]->TakeDefaultsIntoWindow();
    owner.SendMessageW(WM_TX_SETTINGS_APPLIED);
    return true;
}

BOOL TSettingsSheet::EvCommand(WORD notifyCode, WORD id, LPARAM)
{
    switch (id) {
    case IDC_PAGE_LIST:
        if (notifyCode == LBN_SELCHANGE)
            SelectPage((int)SendDlgItemMessageW(IDC_PAGE_LIST, LB_GETCURSEL));
        return TRUE;
    case IDOK:
        if (ApplyAll())
            EndDialog(IDOK);
        return TRUE;
    case IDC_APPLY:
        ApplyAll();
        return TRUE;
    // Cancel drops only what was entered since the last "Apply"; values already applied stay
    // saved.
    case IDCANCEL:
        EndDialog(IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

int TMainWindow::SettingsDialog(int firstPage)
{
    TSettingsSheet sheet(*this, firstPage);
    return sheet.Exec();
}

void TMainWindow::TakeOverSettings()
{
    options.errLog = cfg.isErrLog;
    options.utf8Log = cfg.isUtf8Log;
    options.fileLog = cfg.fileLogMode;
    options.reparse = cfg.reparse;
    options.skipEmptyDir = cfg.skipEmptyDir;
    options.forceStart = cfg.forceStart;
    options.dstGrace = cfg.dlsvt;
    options.extendFilter = cfg.extendFilter;
    options.notifyFlags = cfg.finishNotify;
    SetDlgItemInt(IDC_BUFFER_SIZE, cfg.bufSize);
    // The test-write row follows the setting only at the next start.
    bool testRow = false;
    // Whether the test row exists is read from the present table, which ends at the entry with a
    // null name.
    for (size_t i = 0; modeTable[i].modeName; i++)
        testRow = testRow || modeTable[i].mode == MODE_TEST;
    // Copied before the table is replaced, because the selection is restored by name and row
    // positions may differ afterwards.
    const std::wstring selectedName = SelectedMode().modeName;
    modeTable = FilterModeTable(cfg.moveAttr != 0, testRow);
    FillModeCombo(selectedName.c_str());
}
