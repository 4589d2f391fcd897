// The ten pages of the settings sheet: which key every control edits, how a
// page is filled from the settings store and written back, the checks of the
// I/O, drive-group and parallel-running pages, and the extras of the defaults
// page (the main window follows what changed), the shell-extension page (its
// logic belongs to the shell-extension control) and the "At minimized" page
// (a temporary tray icon and the animation).
#include "ui/SettingsSheet.h"

#include <commctrl.h>

#include <algorithm>

#include "foundation/SystemInfo.h"
#include "foundation/Text.h"
#include "resources/LangResources.h"
#include "resources/ResourceIds.h"
#include "ui/MainWindow.h"

// While this is null, PrepareShellExt greys the shell-extension page and shows its "not loaded"
// note.
ShellExtPageFactory shellExtPageFactory = nullptr;

namespace {

enum BindKind { BIND_CHECK, BIND_NUMBER, BIND_NUMBER64, BIND_LIST };

// A control that holds one key as it stands: a 0/1 checkbox, a decimal
// field or a list index.
struct Binding {
    int page;
    int control;
    BindKind kind;
    // One of the two member pointers is set in each row and the other is null. BIND_NUMBER64 goes
    // through `field64`, the other kinds through `field`, so a row whose kind and pointer disagree
    // would dereference a null member pointer.
    int MainSettings::*field;
    int64_t MainSettings::*field64;
};

// Fill and StoreBound both walk this table, so a key that a control holds unchanged needs one row
// here and no code. Keys that are encoded, share a flag word or depend on other state are handled
// in FillSpecial and StoreSpecial instead.
const Binding bindings[] = {
    {PAGE_DEFAULTS, IDC_ESTIMATE, BIND_CHECK, &MainSettings::estimateMode, nullptr},
    {PAGE_DEFAULTS, IDC_NONSTOP, BIND_CHECK, &MainSettings::ignoreError, nullptr},
    {PAGE_DEFAULTS, IDC_VERIFY, BIND_CHECK, &MainSettings::verify, nullptr},
    {PAGE_DEFAULTS, IDC_ACL, BIND_CHECK, &MainSettings::acl, nullptr},
    {PAGE_DEFAULTS, IDC_ALT_STREAM, BIND_CHECK, &MainSettings::stream, nullptr},
    {PAGE_DEFAULTS, IDC_WIPE_DELETE, BIND_CHECK, &MainSettings::overwriteDel, nullptr},
    {PAGE_DEFAULTS, IDC_EXTEND_FILTER, BIND_CHECK, &MainSettings::extendFilter, nullptr},
    {PAGE_IO, IDC_BUFFER_SIZE, BIND_NUMBER, &MainSettings::bufSize, nullptr},
    {PAGE_IO, IDC_IO_UNIT, BIND_NUMBER, &MainSettings::maxOvlSize, nullptr},
    {PAGE_IO, IDC_OVERLAP_NUM, BIND_NUMBER, &MainSettings::maxOvlNum, nullptr},
    {PAGE_IO, IDC_READ_OS_BUFFER, BIND_CHECK, &MainSettings::isReadOsBuf, nullptr},
    {PAGE_IO, IDC_NONBUF_MIN_NTFS, BIND_NUMBER64, nullptr, &MainSettings::nonBufMinSizeNtfs},
    {PAGE_IO, IDC_NONBUF_MIN_FAT, BIND_NUMBER64, nullptr, &MainSettings::nonBufMinSizeFat},
    {PAGE_IO, IDC_LARGE_FETCH, BIND_CHECK, &MainSettings::largeFetch, nullptr},
    {PAGE_DRIVE_GROUP, IDC_NET_DRIVE_MODE, BIND_LIST, &MainSettings::netDrvMode, nullptr},
    {PAGE_PARALLEL, IDC_MAX_RUNS, BIND_NUMBER, &MainSettings::maxRunNum, nullptr},
    {PAGE_PARALLEL, IDC_FORCE_START, BIND_CHECK, &MainSettings::forceStart, nullptr},
    {PAGE_COPY_OPTIONS, IDC_SKIP_EMPTY_DIR, BIND_CHECK, &MainSettings::skipEmptyDir, nullptr},
    {PAGE_COPY_OPTIONS, IDC_SAMEDIR_RENAME, BIND_CHECK, &MainSettings::isSameDirRename, nullptr},
    {PAGE_COPY_OPTIONS, IDC_COPY_REPARSE, BIND_CHECK, &MainSettings::reparse, nullptr},
    {PAGE_COPY_OPTIONS, IDC_MOVE_ATTR, BIND_CHECK, &MainSettings::moveAttr, nullptr},
    {PAGE_COPY_OPTIONS, IDC_SERIAL_MOVE, BIND_CHECK, &MainSettings::serialMove, nullptr},
    {PAGE_COPY_OPTIONS, IDC_SERIAL_VERIFY_MOVE, BIND_CHECK, &MainSettings::serialVerifyMove,
     nullptr},
    {PAGE_COPY_OPTIONS, IDC_TIME_TOLERANCE, BIND_NUMBER64, nullptr, &MainSettings::timeDiffGrace},
    {PAGE_COPY_OPTIONS, IDC_DST_MODE, BIND_LIST, &MainSettings::dlsvt, nullptr},
    {PAGE_COPY_OPTIONS, IDC_VERIFY_REMOVE, BIND_CHECK, &MainSettings::verifyRemove, nullptr},
    {PAGE_DELETE_OPTIONS, IDC_DELDIR_WITH_FILTER, BIND_CHECK, &MainSettings::delDirWithFilter,
     nullptr},
    {PAGE_DELETE_OPTIONS, IDC_NSA_DELETE, BIND_CHECK, &MainSettings::nsaDel, nullptr},
    {PAGE_LOG, IDC_MAX_HISTORY, BIND_NUMBER, &MainSettings::maxHistory, nullptr},
    {PAGE_LOG, IDC_ERROR_LOG, BIND_CHECK, &MainSettings::isErrLog, nullptr},
    {PAGE_LOG, IDC_UTF8_LOG, BIND_CHECK, &MainSettings::isUtf8Log, nullptr},
    {PAGE_LOG, IDC_FILE_LOG, BIND_CHECK, &MainSettings::fileLogMode, nullptr},
    {PAGE_LOG, IDC_ACL_ERROR_LOG, BIND_CHECK, &MainSettings::aclErrLog, nullptr},
    {PAGE_LOG, IDC_STREAM_ERROR_LOG, BIND_CHECK, &MainSettings::streamErrLog, nullptr},
    {PAGE_TRAY, IDC_TASKBAR_MODE, BIND_CHECK, &MainSettings::taskbarMode, nullptr},
    {PAGE_MISC, IDC_EXEC_CONFIRM, BIND_CHECK, &MainSettings::execConfirm, nullptr},
    {PAGE_MISC, IDC_DIR_SELECT, BIND_CHECK, &MainSettings::dirSel, nullptr},
    {PAGE_MISC, IDC_PREVENT_SLEEP, BIND_CHECK, &MainSettings::preventSleep, nullptr},
    {PAGE_MISC, IDC_TEST_MODE, BIND_CHECK, &MainSettings::testMode, nullptr},
};

// The help topic of every page, in page order.
const wchar_t *const pageHelpTopics[PAGE_COUNT] = {
    L"#setting_default", L"#setting_io",   L"#setting_physical", L"#setting_parallel",
    L"#setting_copyopt", L"#setting_del",  L"#setting_log",      L"#setting_shell",
    L"#setting_tray",    L"#setting_misc",
};

// The defaults of page 201 that the main window takes over when they change,
// with the main window's control (0 for those that are not a checkbox).
const int defaultsControls[] = {IDC_ESTIMATE,      IDC_NONSTOP,    IDC_VERIFY,
                                IDC_ACL,           IDC_ALT_STREAM, IDC_SPEED_SLIDER,
                                IDC_EXTEND_FILTER, IDC_WIPE_DELETE};

// The digests of the hash list in list order; a stored value of 3 or more is
// xxHash, which the settings store keeps as 5.
const wchar_t *const hashNames[] = {L"MD5", L"SHA-1", L"SHA-256", L"xxHash"};
// The list row and the stored value differ for xxHash only: row 3 is stored as 5, while rows 0 to
// 2 are stored as they are.
constexpr int HASH_LIST_XXHASH = 3;
constexpr int HASH_MODE_XXHASH = 5;

constexpr int MIN_SECTOR_4K = 4096;
constexpr int ENGLISH_LCID = 1033;
constexpr int KOREAN_LCID = 1042;
constexpr int INFO_SPANS = 3;
// The settings store keeps the index into this array, not the span itself, so the order here must
// not change.
const int infoSpanControls[INFO_SPANS] = {IDC_INFO_SPAN_250, IDC_INFO_SPAN_500, IDC_INFO_SPAN_1000};
constexpr int FILELOG_FLAG_DATE = 0x1;
constexpr int FILELOG_FLAG_SIZE = 0x2;
constexpr int UPDATE_CHECK_DAILY = 0x1;
constexpr int FINISH_BALLOON = 0x1;

// Posted by the animation when its last pass has ended.
constexpr UINT WM_TX_ANIMATION_ENDED = WM_APP + 0x100;

// The controls that PrepareShellExt disables together when no shell-extension control is there to
// serve them.
const int shellExtControls[] = {
    IDC_SHELL_ENABLE,
    IDC_SHELL_COPY,
    IDC_SHELL_DELETE,
    IDC_SHELL_PASTE,
    IDC_SHELL_SUBMENU,
    IDC_SHELL_RIGHT_GROUP,
    IDC_SHELL_DD_COPY,
    IDC_SHELL_DD_MOVE,
    IDC_SHELL_DD_SUBMENU,
    IDC_SHELL_DD_GROUP,
    IDC_SHELL_AUTO_CLOSE,
    IDC_SHELL_IN_TRAY,
    IDC_SHELL_NO_CONFIRM_DELETE,
    IDC_SHELL_NO_CONFIRM_COPY,
    IDC_SHELL_MENU_ICONS,
};

} // namespace

// Decides the state of the English box from the stored language and the system's. On a Korean
// system -1 or 1042 gives an enabled, unticked box, and 1033 a ticked one. On any other system -1
// gives a disabled, unticked box.
EnglishUiBox EnglishUiState(int lcid, LCID systemLocale)
{
    EnglishUiBox box;
    // A stored English choice keeps the box usable on every system, so that it can be taken back
    // there.
    box.enabled = lcid == ENGLISH_LCID || LANGIDFROMLCID(systemLocale) == KOREAN_LCID;
    box.ticked = box.enabled && lcid != -1 && lcid != KOREAN_LCID;
    return box;
}

// The page's dialog template is found by adding the index to the first page's id, so the template
// ids must be consecutive and in the order of the page constants.
TSettingsPage::TSettingsPage(TSettingsSheet &sheet, int index)
    : TDlg(IDD_PAGE_DEFAULTS + index, &sheet), sheet(sheet), index(index)
{
}

TSettingsPage::~TSettingsPage()
{
    // Hiding a visible page leads to EvShowWindow, which still uses the animation and the two
    // images. It therefore has to come before they are released.
    if (hWnd)
        ShowWindow(SW_HIDE);
    animation.reset();
    // The button does not take ownership of an image set with BM_SETIMAGE, so the page deletes
    // both, whichever was shown last.
    for (HBITMAP image : {pauseImage, resumeImage}) {
        if (image)
            DeleteObject(image);
    }
}

// An empty field, or one that does not hold a number, reads as 0, because the success flag is not
// asked for. Checks such as the one for the parallel-running page rely on this to refuse a blank
// field. Negative values are read with their sign.
int TSettingsPage::Number(int id)
{
    return (int)GetDlgItemInt(id, nullptr, TRUE);
}

bool TSettingsPage::Ticked(int id)
{
    return IsDlgButtonChecked(id) == BST_CHECKED;
}

void TSettingsPage::Tick(int id, bool on)
{
    CheckDlgButton(id, on ? BST_CHECKED : BST_UNCHECKED);
}

// Brings the page from the settings store to the screen in three steps: the list rows, the bound
// controls, then what needs code of its own. FillSpecial comes last because the I/O page computes
// its product from fields that the bindings have just filled.
void TSettingsPage::Fill()
{
    ConfigStore &cfg = sheet.Owner().cfg;
    const LANGID lang = sheet.Owner().uiLang;
    // The lists first, so that the bound indexes find their rows.
    auto addRows = [&](int control, UINT firstId, int count) {
        // Row i shows the string `firstId` + i, so the string ids must be consecutive and in the
        // order of the stored values.
        for (int i = 0; i < count; i++)
            SendDlgItemMessageW(control, CB_ADDSTRING, 0,
                                (LPARAM)LangString(firstId + i, lang).c_str());
    };
    if (index == PAGE_DRIVE_GROUP)
        addRows(IDC_NET_DRIVE_MODE, IDS_NET_BY_SHARE, 3);
    if (index == PAGE_COPY_OPTIONS) {
        addRows(IDC_DST_MODE, IDS_DST_NEVER, 3);
        for (const wchar_t *name : hashNames)
            SendDlgItemMessageW(IDC_HASH_MODE, CB_ADDSTRING, 0, (LPARAM)name);
    }
    for (const Binding &bound : bindings) {
        if (bound.page != index)
            continue;
        switch (bound.kind) {
        case BIND_CHECK:
            Tick(bound.control, cfg.*bound.field != 0);
            break;
        case BIND_NUMBER:
            SetDlgItemInt(bound.control, cfg.*bound.field, TRUE);
            break;
        case BIND_NUMBER64:
            SetDlgItemInt64(bound.control, cfg.*bound.field64);
            break;
        case BIND_LIST:
            // A stored value with no matching row leaves the list without a selection. StoreBound
            // then finds no row and keeps the value as it was.
            SendDlgItemMessageW(bound.control, CB_SETCURSEL, cfg.*bound.field);
            break;
        }
    }
    FillSpecial();
}

void TSettingsPage::FillSpecial()
{
    TMainWindow &owner = sheet.Owner();
    ConfigStore &cfg = owner.cfg;
    switch (index) {
    case PAGE_DEFAULTS: {
        // The range is set before the position, because the slider clamps a position to the range
        // it has at that moment.
        SendDlgItemMessageW(IDC_SPEED_SLIDER, TBM_SETRANGE, FALSE,
                            MAKELPARAM(SPEED_SUSPEND, SPEED_FULL));
        SendDlgItemMessageW(IDC_SPEED_SLIDER, TBM_SETPOS, TRUE, cfg.speedLevel);
        // Moving the slider from code sends no scroll message, so the label has to be written
        // here.
        ShowSpeedLabel();
        EnglishUiBox english = EnglishUiState(cfg.lcid, GetSystemDefaultLCID());
        ::EnableWindow(GetDlgItem(IDC_ENGLISH_UI), english.enabled);
        Tick(IDC_ENGLISH_UI, english.ticked);
        // Remembers the values the page opened with, for TakeDefaultsIntoWindow to compare
        // against. The order must be that of `defaultsControls` and of `now` in that method.
        shownDefaults = {cfg.estimateMode, cfg.ignoreError, cfg.verify,       cfg.acl,
                         cfg.stream,       cfg.speedLevel,  cfg.extendFilter, cfg.overwriteDel};
        break;
    }
    case PAGE_IO:
        ::EnableWindow(GetDlgItem(IDC_MIN_SECTOR_4K),
                       cfg.minSectorSize == 0 || cfg.minSectorSize == MIN_SECTOR_4K);
        // The box can express only 0 and 4096. With any other stored size it is disabled, and
        // StoreSpecial then leaves that size untouched.
        Tick(IDC_MIN_SECTOR_4K, cfg.minSectorSize == MIN_SECTOR_4K);
        ShowMaxIoSize();
        break;
    case PAGE_DRIVE_GROUP: {
        // The typing limit matches the buffers of `driveMapMaxBytes` + 1 characters that Valid and
        // StoreSpecial read the field into, so the text is not cut there.
        SendDlgItemMessageW(IDC_DRIVE_MAP, EM_LIMITTEXT, driveMapMaxBytes);
        wchar_t text[driveMapMaxBytes + 1];
        Utf8ToUtf16(cfg.driveMap, text, driveMapMaxBytes + 1);
        SetDlgItemTextW(IDC_DRIVE_MAP, text);
        break;
    }
    case PAGE_COPY_OPTIONS:
        // Stored values of 3 and above select the xxHash row and negative ones the first: 5 gives
        // row 3, 2 gives row 2 and -1 gives row 0.
        SendDlgItemMessageW(IDC_HASH_MODE, CB_SETCURSEL,
                            cfg.hashMode >= HASH_LIST_XXHASH ? HASH_LIST_XXHASH
                                                             : std::max(cfg.hashMode, 0));
        break;
    case PAGE_LOG:
        Tick(IDC_FILE_LOG_DATE, (cfg.fileLogFlags & FILELOG_FLAG_DATE) != 0);
        Tick(IDC_FILE_LOG_SIZE, (cfg.fileLogFlags & FILELOG_FLAG_SIZE) != 0);
        break;
    case PAGE_SHELL_EXT:
        PrepareShellExt();
        break;
    case PAGE_TRAY:
        PrepareAnimation();
        break;
    case PAGE_MISC:
        Tick(IDC_UPDATE_CHECK, (cfg.updCheck & UPDATE_CHECK_DAILY) != 0);
        // From Windows 7 on, the "Source" button's menu offers both selections.
        if (IsWindowsAtLeast(6, 1))
            ::ShowWindow(GetDlgItem(IDC_DIR_SELECT), SW_HIDE);
        for (int i = 0; i < INFO_SPANS; i++)
            Tick(infoSpanControls[i], cfg.infoSpan == i);
        Tick(IDC_FINISH_BALLOON, (cfg.finishNotify & FINISH_BALLOON) != 0);
        break;
    }
}

// Hands the page's window to the shell-extension control if there is a factory for it. Without a
// factory, or when the factory yields nothing, `shellExt` stays empty and the page is shown
// greyed.
void TSettingsPage::PrepareShellExt()
{
    if (shellExtPageFactory)
        shellExt = shellExtPageFactory(sheet.Owner().cfg, hWnd);
    if (shellExt)
        return;
    for (int id : shellExtControls)
        ::EnableWindow(GetDlgItem(id), FALSE);
    // These two are hidden rather than greyed, and the "not loaded" note is shown.
    for (int id : {IDC_SHELL_ALL_USERS, IDC_SHELL_CURRENT_USER})
        ::ShowWindow(GetDlgItem(id), SW_HIDE);
    ::ShowWindow(GetDlgItem(IDC_SHELL_NOT_LOADED), SW_SHOWNA);
}

void TSettingsPage::PrepareAnimation()
{
    HINSTANCE instance = (HINSTANCE)GetWinLong(GWLP_HINSTANCE);
    animation = std::make_unique<TGifWin>(this);
    // The animation reports its end with this message, which EvAppMsg answers by updating the
    // button.
    animation->endMessage = WM_TX_ANIMATION_ENDED;
    if (animation->AttachWnd(GetDlgItem(IDC_TRAY_ANIMATION)))
        animation->LoadGif(instance, IDR_TRAY_ANIMATION);
    // The colour mapping replaces the greys of the bitmap with the system's 3D colours, so that it
    // blends into the button. Zero for both sizes keeps the bitmap's own.
    pauseImage = (HBITMAP)LoadImageW(instance, MAKEINTRESOURCEW(IDB_PAUSE), IMAGE_BITMAP, 0, 0,
                                     LR_LOADMAP3DCOLORS);
    resumeImage = (HBITMAP)LoadImageW(instance, MAKEINTRESOURCEW(IDB_RESUME), IMAGE_BITMAP, 0, 0,
                                      LR_LOADMAP3DCOLORS);
    HWND play = GetDlgItem(IDC_TRAY_PLAY);
    // Without BS_BITMAP in its style the button would not show the image in place of its text.
    SetWindowLongPtrW(play, GWL_STYLE, GetWindowLongPtrW(play, GWL_STYLE) | BS_BITMAP);
    ShowPlayImage();
}

// The button shows what a click would do: pause while the animation plays, resume while it stands
// still or was never created. Each change of the playing state has to be followed by a call to
// this.
void TSettingsPage::ShowPlayImage()
{
    HBITMAP image = animation && animation->IsPlaying() ? pauseImage : resumeImage;
    SendDlgItemMessageW(IDC_TRAY_PLAY, BM_SETIMAGE, IMAGE_BITMAP, (LPARAM)image);
}

void TSettingsPage::ShowMaxIoSize()
{
    // The cast comes before the multiplication, so the product is formed in 64 bits: 65536 times
    // 65536 gives 4294967296, which an int could not hold.
    SetDlgItemInt64(IDC_MAX_IO_SIZE, (int64_t)Number(IDC_IO_UNIT) * Number(IDC_OVERLAP_NUM));
}

void TSettingsPage::ShowSpeedLabel()
{
    int level = (int)SendDlgItemMessageW(IDC_SPEED_SLIDER, TBM_GETPOS);
    SetDlgItemTextW(IDC_SPEED_LABEL, sheet.Owner().SpeedLabelText(level).c_str());
}

// CheckIoValues answers 0 for acceptable values, otherwise the id of the string that explains the
// refusal. That string serves as a format and may take the smallest allowed buffer size from
// `minBuffer`.
bool TSettingsPage::ValidIo(std::wstring &message)
{
    ConfigStore &cfg = sheet.Owner().cfg;
    int minBuffer = 0;
    UINT refusal = CheckIoValues(Number(IDC_BUFFER_SIZE), Number(IDC_IO_UNIT),
                                 Number(IDC_OVERLAP_NUM), &minBuffer);
    if (!refusal)
        return true;
    wchar_t text[1024];
    FormatBoundedW(text, 1024, LangString(refusal, sheet.Owner().uiLang).c_str(), minBuffer);
    message = text;
    // Only the fields behind the refusal go back to their stored values; the user's other entries
    // on the page stay.
    if (refusal == IDS_BUFFER_TOO_SMALL)
        SetDlgItemInt(IDC_BUFFER_SIZE, cfg.bufSize, TRUE);
    if (refusal == IDS_IO_SIZE_TOO_BIG) {
        SetDlgItemInt(IDC_IO_UNIT, cfg.maxOvlSize, TRUE);
        SetDlgItemInt(IDC_OVERLAP_NUM, cfg.maxOvlNum, TRUE);
    }
    return false;
}

// Checks what is typed on the page without touching the settings store. On refusal `message` holds
// the text for the user; pages without a check of their own pass.
bool TSettingsPage::Valid(std::wstring &message)
{
    const LANGID lang = sheet.Owner().uiLang;
    switch (index) {
    case PAGE_IO:
        return ValidIo(message);
    case PAGE_DRIVE_GROUP: {
        wchar_t text[driveMapMaxBytes + 1];
        GetDlgItemTextW(IDC_DRIVE_MAP, text, driveMapMaxBytes + 1);
        std::wstring groups = text;
        bool valid = NormalizeDriveGroups(groups);
        // The normalized text is put back whether or not it is valid, so the user sees the form
        // that was judged.
        SetDlgItemTextW(IDC_DRIVE_MAP, groups.c_str());
        if (!valid)
            message = LangString(IDS_BAD_DRIVE_GROUP, lang);
        return valid;
    }
    case PAGE_PARALLEL:
        // A blank or non-numeric field reads as 0 and is refused along with zero and negative
        // numbers.
        if (Number(IDC_MAX_RUNS) > 0)
            return true;
        message = LangString(IDS_VALUE_TOO_SMALL, lang);
        return false;
    }
    return true;
}

void TSettingsPage::Store()
{
    // A page without a window has no controls to read. Going on would replace its stored settings
    // with zeros and unticked boxes.
    if (!hWnd)
        return;
    StoreBound();
    StoreSpecial();
}

void TSettingsPage::StoreBound()
{
    ConfigStore &cfg = sheet.Owner().cfg;
    for (const Binding &bound : bindings) {
        if (bound.page != index)
            continue;
        switch (bound.kind) {
        case BIND_CHECK:
            cfg.*bound.field = Ticked(bound.control) ? 1 : 0;
            break;
        case BIND_NUMBER:
            cfg.*bound.field = Number(bound.control);
            break;
        case BIND_NUMBER64:
            cfg.*bound.field64 = GetDlgItemInt64(bound.control);
            break;
        case BIND_LIST: {
            LRESULT row = SendDlgItemMessageW(bound.control, CB_GETCURSEL);
            // CB_GETCURSEL gives -1 when nothing is selected, and the stored value is then kept.
            if (row >= 0)
                cfg.*bound.field = (int)row;
            break;
        }
        }
    }
}

// The counterpart of FillSpecial: it turns the controls back into the encoded form each key has in
// the store. The tray page has no case, as its one key is bound in the table.
void TSettingsPage::StoreSpecial()
{
    ConfigStore &cfg = sheet.Owner().cfg;
    switch (index) {
    case PAGE_DEFAULTS:
        cfg.speedLevel = (int)SendDlgItemMessageW(IDC_SPEED_SLIDER, TBM_GETPOS);
        // A disabled box says nothing about the user's wish, so the stored language stays.
        // Unticking an enabled one stores -1, which is no fixed language.
        if (::IsWindowEnabled(GetDlgItem(IDC_ENGLISH_UI)))
            cfg.lcid = Ticked(IDC_ENGLISH_UI) ? ENGLISH_LCID : -1;
        break;
    case PAGE_IO:
        if (::IsWindowEnabled(GetDlgItem(IDC_MIN_SECTOR_4K)))
            cfg.minSectorSize = Ticked(IDC_MIN_SECTOR_4K) ? MIN_SECTOR_4K : 0;
        break;
    case PAGE_DRIVE_GROUP: {
        wchar_t text[driveMapMaxBytes + 1];
        GetDlgItemTextW(IDC_DRIVE_MAP, text, driveMapMaxBytes + 1);
        std::wstring groups = text;
        // The verdict is not used here, since reporting a bad entry is the task of Valid; the call
        // is made for the normalized text.
        NormalizeDriveGroups(groups);
        Utf16ToUtf8(groups.c_str(), cfg.driveMap, sizeof(cfg.driveMap));
        break;
    }
    case PAGE_COPY_OPTIONS: {
        LRESULT row = SendDlgItemMessageW(IDC_HASH_MODE, CB_GETCURSEL);
        if (row >= 0)
            cfg.hashMode = row == HASH_LIST_XXHASH ? HASH_MODE_XXHASH : (int)row;
        break;
    }
    case PAGE_LOG:
        // Only these two bits are replaced and any others survive. Flags of 0x7 with just the date
        // ticked become 0x4, then 0x5.
        cfg.fileLogFlags &= ~(FILELOG_FLAG_DATE | FILELOG_FLAG_SIZE);
        cfg.fileLogFlags |= (Ticked(IDC_FILE_LOG_DATE) ? FILELOG_FLAG_DATE : 0) |
                            (Ticked(IDC_FILE_LOG_SIZE) ? FILELOG_FLAG_SIZE : 0);
        break;
    case PAGE_SHELL_EXT:
        if (shellExt)
            shellExt->Apply();
        break;
    case PAGE_MISC:
        // Unticked clears the automatic install as well.
        cfg.updCheck = Ticked(IDC_UPDATE_CHECK) ? (cfg.updCheck | UPDATE_CHECK_DAILY) : 0;
        // If none of the buttons is ticked, the stored span stays as it is.
        for (int i = 0; i < INFO_SPANS; i++) {
            if (Ticked(infoSpanControls[i]))
                cfg.infoSpan = i;
        }
        cfg.finishNotify = (cfg.finishNotify & ~FINISH_BALLOON) |
                           (Ticked(IDC_FINISH_BALLOON) ? FINISH_BALLOON : 0);
        break;
    }
}

// Passes on to the main window only those defaults that differ from the ones last shown, so
// whatever the user has set there for the others is left alone. It compares the settings store,
// not the controls, and so has an effect only after Store; Fill must have recorded the shown
// values before that.
void TSettingsPage::TakeDefaultsIntoWindow()
{
    TMainWindow &owner = sheet.Owner();
    ConfigStore &cfg = owner.cfg;
    const int now[] = {cfg.estimateMode, cfg.ignoreError, cfg.verify,       cfg.acl,
                       cfg.stream,       cfg.speedLevel,  cfg.extendFilter, cfg.overwriteDel};
    for (size_t i = 0; i < shownDefaults.size(); i++) {
        if (now[i] == shownDefaults[i])
            continue;
        // The new value becomes the one to compare with, so a second call does not apply it again.
        // If verify was shown as 0 and is now 1, the first call ticks the window's box and the
        // next one skips it.
        shownDefaults[i] = now[i];
        switch (defaultsControls[i]) {
        case IDC_SPEED_SLIDER:
            owner.SetSpeedLevel(now[i]);
            break;
        // This default goes into the window's options rather than to a checkbox, so it is assigned
        // directly.
        case IDC_EXTEND_FILTER:
            owner.options.extendFilter = now[i];
            break;
        default:
            owner.SetChecked(defaultsControls[i], now[i] != 0);
        }
    }
}

BOOL TSettingsPage::EvCommand(WORD notifyCode, WORD id, LPARAM)
{
    if (id == IDC_PAGE_HELP) {
        sheet.Owner().ShowHelpTopic(pageHelpTopics[index]);
        return TRUE;
    }
    // Either factor changes the product, so the shown maximum follows every edit of the two
    // fields.
    if (index == PAGE_IO && (id == IDC_IO_UNIT || id == IDC_OVERLAP_NUM) &&
        notifyCode == EN_CHANGE) {
        ShowMaxIoSize();
        return TRUE;
    }
    if (index == PAGE_TRAY && id == IDC_TRAY_PLAY && animation) {
        animation->SetPlaying(!animation->IsPlaying());
        ShowPlayImage();
        return TRUE;
    }
    // Every other command of this page goes to the shell-extension control and counts as handled.
    // The help button therefore has to be tested before this point.
    if (index == PAGE_SHELL_EXT && shellExt) {
        shellExt->OnCommand(id);
        return TRUE;
    }
    return FALSE;
}

BOOL TSettingsPage::EvScroll(UINT msg, int code, int position, HWND scrollBar)
{
    if (index == PAGE_DEFAULTS && scrollBar == GetDlgItem(IDC_SPEED_SLIDER)) {
        // The label reads the position from the slider itself, so the arguments of the scroll
        // message are not needed.
        ShowSpeedLabel();
        return TRUE;
    }
    return TDlg::EvScroll(msg, code, position, scrollBar);
}

BOOL TSettingsPage::EvShowWindow(BOOL show, int)
{
    // While the "At minimized" page is in view, a temporary icon shows the
    // user where the window goes.
    if (index == PAGE_TRAY) {
        sheet.Owner().ShowTemporaryTrayIcon(show != 0);
        if (animation) {
            // The animation runs only while its page is in view, and the button's image is brought
            // into line at once.
            animation->SetPlaying(show != 0);
            ShowPlayImage();
        }
    }
    return FALSE;
}

BOOL TSettingsPage::EvDestroy()
{
    // The window can be destroyed without having been hidden first, so the temporary icon is taken
    // away here too.
    if (index == PAGE_TRAY)
        sheet.Owner().ShowTemporaryTrayIcon(false);
    return FALSE;
}

BOOL TSettingsPage::EvAppMsg(UINT msg, WPARAM, LPARAM, LRESULT *)
{
    if (msg != WM_TX_ANIMATION_ENDED)
        return FALSE;
    // The animation has stopped without a click, so the button must change back from pause to
    // resume.
    ShowPlayImage();
    return TRUE;
}
