// The program's dialog templates in both languages: every dialog holds every
// control of its table with the right kind, visibility and English text, has
// Korean texts, fits its controls, and can be created.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include "resources/LangResources.h"
#include "resources/ResourceIds.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {
// Checks the dialog resources of the running test executable against a hand-kept table, first by
// decoding the template bytes and then by letting the system create the windows. The table says
// what each dialog must hold; ReadTemplate turns a resource into plain items, KindOf classifies an
// item and ItemsById gives the lookup by id. The tests share only constant tables and decode the
// templates afresh, so they can run in any order. A control with an id gets its kind, visibility
// and English text checked only once it has a row in the table.
enum Kind { BUTTON, CHECK, RADIO, GROUP, EDIT, STATIC, COMBO, DROPLIST, LIST, TRACKBAR, RICHEDIT };
// The names stand in the order of Kind, whose values are the index; a kind inserted in the middle
// needs its name at the same position, or failure messages show the wrong word.
const char *const kindNames[] = {"button", "check",    "radio", "group",    "edit",    "static",
                                 "combo",  "droplist", "list",  "trackbar", "richedit"};

// Row flags: the text is the same in both languages; the control starts hidden.
enum { SAME = 1, HIDDEN = 2 };

// One expected control. Rows are matched by id, so they need not follow the order of the template.
struct Control {
    int id;
    Kind kind;
    const wchar_t *english; // null: no text to check
    // Where a text is given, SAME only lifts the demand that the Korean text differ: the English
    // one is still compared and the Korean one must not be empty. Without HIDDEN the control must
    // carry WS_VISIBLE.
    int flags;
};

// A template control that has an id but no row here is still checked for a unique id, a Korean
// text and its fit, but not for its kind or visibility.
struct DialogCase {
    UINT id;
    const wchar_t *caption; // null: a page without caption
    std::vector<Control> controls;
};

// Texts are compared with the raw template strings, before a dialog displays them: && keeps both
// ampersands, and the %s of the about dialog are still unfilled. The same id may appear in several
// dialogs, such as IDC_VERIFY in IDD_MAIN and IDD_PAGE_DEFAULTS, as ids need to be unique only
// within one dialog.
const DialogCase dialogs[] = {
    {IDD_MAIN,
     L"Tarvonex",
     {
         {IDC_SOURCE_BUTTON, BUTTON, L"Source", 0},
         {IDC_SOURCE_EDIT, EDIT, nullptr, 0},
         {IDC_SOURCE_HISTORY, BUTTON, nullptr, 0},
         {IDC_DEST_BUTTON, BUTTON, L"DestDir", 0},
         {IDC_DEST_COMBO, COMBO, nullptr, 0},
         {IDC_MODE_COMBO, DROPLIST, nullptr, 0},
         {IDC_BUFFER_LABEL, STATIC, L"Buffer(MB)", 0},
         {IDC_BUFFER_SIZE, STATIC, L"256", SAME},
         {IDC_SPEED_SLIDER, TRACKBAR, nullptr, 0},
         {IDC_SPEED_LABEL, STATIC, L"Full Speed", 0},
         {IDC_NONSTOP, CHECK, L"Nonstop", 0},
         {IDC_VERIFY, CHECK, L"Verify", 0},
         {IDC_ESTIMATE, CHECK, L"Estimate", 0},
         {IDC_STATUS_TEXT, EDIT, nullptr, 0},
         {IDC_START_NOW, BUTTON, L"Start at once (Now, waiting)", HIDDEN},
         {IDC_ACL, CHECK, L"ACL", SAME},
         {IDC_ALT_STREAM, CHECK, L"AltStream", 0},
         {IDC_WIPE_DELETE, CHECK, L"Wipe && Delete", 0},
         {IDC_LISTING, BUTTON, L"Listing", 0},
         {IDC_PAUSE_LISTING, BUTTON, L"PL", SAME | HIDDEN},
         {IDC_PAUSE_EXECUTE, BUTTON, L"PO", SAME | HIDDEN},
         {IDC_EXECUTE, BUTTON, L"Execute", 0},
         {IDC_ELEVATE, BUTTON, nullptr, HIDDEN},
         {IDC_DRIVE_TEXT, STATIC, nullptr, 0},
         {IDC_JOB_NAME, STATIC, nullptr, HIDDEN},
         {IDC_FILTER, CHECK, L"Filter", 0},
         {IDC_INCLUDE_LABEL, STATIC, L"Include", 0},
         {IDC_INCLUDE_COMBO, COMBO, nullptr, 0},
         {IDC_EXCLUDE_LABEL, STATIC, L"Exclude", 0},
         {IDC_EXCLUDE_COMBO, COMBO, nullptr, 0},
         {IDC_FILTER_HELP, BUTTON, L"?", SAME},
         {IDC_FROM_DATE_LABEL, STATIC, L"FromDate", 0},
         {IDC_FROM_DATE_COMBO, COMBO, nullptr, 0},
         {IDC_TO_DATE_LABEL, STATIC, L"ToDate", 0},
         {IDC_TO_DATE_COMBO, COMBO, nullptr, 0},
         {IDC_MIN_SIZE_LABEL, STATIC, L"MinSize", 0},
         {IDC_MIN_SIZE_COMBO, COMBO, nullptr, 0},
         {IDC_MAX_SIZE_LABEL, STATIC, L"MaxSize", 0},
         {IDC_MAX_SIZE_COMBO, COMBO, nullptr, 0},
         {IDC_STATUS_PANE, RICHEDIT, nullptr, 0},
         {IDC_ERROR_LABEL, STATIC, L"Error Log", 0},
         {IDC_ERROR_COUNTS, STATIC, L"(ErrFiles : 0 / ErrDirs : 0)", 0},
         {IDC_ERROR_PANE, RICHEDIT, nullptr, 0},
     }},
    {IDD_SETTINGS,
     L"Main Settings",
     {
         {IDC_PAGE_LIST, LIST, nullptr, 0},
         {IDOK, BUTTON, L"OK", 0},
         {IDC_APPLY, BUTTON, L"Apply", 0},
         {IDCANCEL, BUTTON, L"Cancel", 0},
     }},
    {IDD_PAGE_DEFAULTS,
     nullptr,
     {
         {IDC_ESTIMATE, CHECK, L"Estimate FinishTime", 0},
         {IDC_NONSTOP, CHECK, L"NonStop (Ignore Errs)", 0},
         {IDC_VERIFY, CHECK, L"Verify", 0},
         {IDC_ACL, CHECK, L"ACL", SAME},
         {IDC_ALT_STREAM, CHECK, L"AltStream", 0},
         {IDC_SPEED_SLIDER, TRACKBAR, nullptr, 0},
         {IDC_SPEED_LABEL, STATIC, L"Full Speed", 0},
         {IDC_WIPE_DELETE, CHECK, L"Wipe && Delete (for delete mode. slower than normal)", 0},
         {IDC_EXTEND_FILTER, CHECK, L"Always show extended filter. (timestamp/size filter)", 0},
         {IDC_ENGLISH_UI, CHECK, L"English UI (need to restart)", 0},
         {IDC_PAGE_HELP, BUTTON, L"?", SAME},
     }},
    {IDD_PAGE_IO,
     nullptr,
     {
         {IDC_BUFFER_SIZE, EDIT, nullptr, 0},
         {IDC_IO_UNIT, EDIT, nullptr, 0},
         {IDC_OVERLAP_NUM, EDIT, nullptr, 0},
         {IDC_MAX_IO_SIZE, EDIT, nullptr, 0},
         {IDC_MIN_SECTOR_4K, CHECK, L"MinSectorSize is regarded as 4KB", 0},
         {IDC_READ_OS_BUFFER, CHECK, L"Use OS buffer for reading (OS is likely to be slow)", 0},
         {IDC_NONBUF_MIN_NTFS, EDIT, nullptr, 0},
         {IDC_NONBUF_MIN_FAT, EDIT, nullptr, 0},
         {IDC_LARGE_FETCH, CHECK, L"Enable Large fetch mode (Win7 or later only)", 0},
         {IDC_PAGE_HELP, BUTTON, L"?", SAME},
     }},
    {IDD_PAGE_DRIVE_GROUP,
     nullptr,
     {
         {IDC_DRIVE_MAP, EDIT, nullptr, 0},
         {IDC_NET_DRIVE_MODE, DROPLIST, nullptr, 0},
         {IDC_PAGE_HELP, BUTTON, L"?", SAME},
     }},
    {IDD_PAGE_PARALLEL,
     nullptr,
     {
         {IDC_MAX_RUNS, EDIT, nullptr, 0},
         {IDC_FORCE_START, CHECK,
          L"(Ignore the above settings, )\r\nDon't wait for other running Tarvonex to finish", 0},
         {IDC_PAGE_HELP, BUTTON, L"?", SAME},
     }},
    {IDD_PAGE_COPY_OPTIONS,
     nullptr,
     {
         {IDC_SKIP_EMPTY_DIR, CHECK, L"Don't create empty directory, if \"Filter\" is checked.", 0},
         {IDC_SAMEDIR_RENAME, CHECK, L"Use a modified name, if destdir same as src's parent.", 0},
         {IDC_COPY_REPARSE, CHECK, L"Copy Junction/Symlink as Junction/Symlink (not target)", 0},
         {IDC_MOVE_ATTR, CHECK, L"Change \"Move(Overwrite)\" to \"Move(Date/Size)\"", 0},
         {IDC_SERIAL_MOVE, CHECK, L"Move one by one", 0},
         {IDC_SERIAL_VERIFY_MOVE, CHECK, L"Move one by one (verify)", 0},
         {IDC_TIME_TOLERANCE, EDIT, nullptr, 0},
         {IDC_DST_MODE, DROPLIST, nullptr, 0},
         {IDC_HASH_MODE, DROPLIST, nullptr, 0},
         {IDC_VERIFY_REMOVE, CHECK,
          L"If a verify error occurs, delete the file instead of renaming to .tx_verify_err", 0},
         {IDC_PAGE_HELP, BUTTON, L"?", SAME},
     }},
    {IDD_PAGE_DELETE_OPTIONS,
     nullptr,
     {
         {IDC_DELDIR_WITH_FILTER, CHECK, L"Try to delete directory, even if \"Filter\" is checked.",
          0},
         {IDC_NSA_DELETE, CHECK, L"Use NSA method for Wipe && Delete option (very slow)", 0},
         {IDC_PAGE_HELP, BUTTON, L"?", SAME},
     }},
    {IDD_PAGE_LOG,
     nullptr,
     {
         {IDC_MAX_HISTORY, EDIT, nullptr, 0},
         {IDC_ERROR_LOG, CHECK, L"Write to Error Log (Tarvonex.log)", 0},
         {IDC_UTF8_LOG, CHECK, L"Use UTF-8 in ErrLog", 0},
         {IDC_FILE_LOG, CHECK, L"Write to File Log (Log\\DATE.log)", 0},
         {IDC_FILE_LOG_DATE, CHECK, L"FileDate", 0},
         {IDC_FILE_LOG_SIZE, CHECK, L"FileSize", 0},
         {IDC_ACL_ERROR_LOG, CHECK, L"Write ACL errors to Error Log", 0},
         {IDC_STREAM_ERROR_LOG, CHECK, L"Write AltStream errors to Error Log", 0},
         {IDC_PAGE_HELP, BUTTON, L"?", SAME},
     }},
    {IDD_PAGE_SHELL_EXT,
     nullptr,
     {
         {IDC_SHELL_ENABLE, CHECK, L"Enable", 0},
         {IDC_SHELL_ALL_USERS, STATIC,
          L"Shell extension for all users.\r\n(For current user, open this setting as non-admin)",
          0},
         {IDC_SHELL_CURRENT_USER, STATIC,
          L"Shell extension of the current user. \r\n(For all users, open this setting as admin)",
          HIDDEN},
         {IDC_SHELL_NOT_LOADED, STATIC,
          L"TarvEx64.dll / TarvExt1.dll can't be\r\nloaded, so it can't install shell extension",
          HIDDEN},
         {IDC_SHELL_RIGHT_GROUP, GROUP, L"Right click Menu", 0},
         {IDC_SHELL_COPY, CHECK, L"Copy", 0},
         {IDC_SHELL_DELETE, CHECK, L"Delete", 0},
         {IDC_SHELL_PASTE, CHECK, L"Paste", 0},
         {IDC_SHELL_SUBMENU, CHECK, L"Use sub menu", 0},
         {IDC_SHELL_DD_GROUP, GROUP, L"Drag/Drop Menu", 0},
         {IDC_SHELL_DD_COPY, CHECK, L"Copy", 0},
         {IDC_SHELL_DD_MOVE, CHECK, L"Move", 0},
         {IDC_SHELL_DD_SUBMENU, CHECK, L"Use sub menu", 0},
         {IDC_SHELL_AUTO_CLOSE, CHECK, L"Auto close, if no error", 0},
         {IDC_SHELL_IN_TRAY, CHECK, L"Run in tasktray", 0},
         {IDC_SHELL_NO_CONFIRM_DELETE, CHECK, L"Don't confirm Delete(danger)", 0},
         {IDC_SHELL_NO_CONFIRM_COPY, CHECK, L"Don't confirm in Copy(drag&&drop) / Move / Paste", 0},
         {IDC_SHELL_MENU_ICONS, CHECK, L"Show icons in menu", 0},
         {IDC_PAGE_HELP, BUTTON, L"?", SAME},
     }},
    {IDD_PAGE_TRAY,
     nullptr,
     {
         {IDC_TASKBAR_MODE, CHECK, L"Use taskbar instead of tasktray at minimizing", 0},
         {IDC_TRAY_ANIMATION, STATIC, nullptr, 0},
         {IDC_TRAY_PLAY, BUTTON, L"Play", 0},
         {IDC_PAGE_HELP, BUTTON, L"?", SAME},
     }},
    {IDD_PAGE_MISC,
     nullptr,
     {
         {IDC_UPDATE_CHECK, CHECK, L"Update check at startup (if arg is not specified)", 0},
         {IDC_EXEC_CONFIRM, CHECK, L"Confirm before executing", 0},
         {IDC_DIR_SELECT, CHECK, L"Default action of \"Source\" button is Dir selection", 0},
         {IDC_INFO_SPAN_250, RADIO, L"250ms", SAME},
         {IDC_INFO_SPAN_500, RADIO, L"500ms", SAME},
         {IDC_INFO_SPAN_1000, RADIO, L"1000ms", SAME},
         {IDC_FINISH_BALLOON, CHECK, L"Balloon Notification at Finish (if minimized)", 0},
         {IDC_PREVENT_SLEEP, CHECK, L"Prevent auto sleep during copying", 0},
         {IDC_TEST_MODE, CHECK, L"Add test creation mode (experiment/need to restart)", 0},
         {IDC_PAGE_HELP, BUTTON, L"?", SAME},
     }},
    {IDD_MESSAGE,
     L"Tarvonex",
     {
         {IDOK, BUTTON, L"OK", 0},
         {IDCANCEL, BUTTON, L"Cancel", 0},
         {IDC_MESSAGE_TEXT, EDIT, nullptr, 0},
     }},
    {IDD_ERROR_QUESTION,
     L"Error Occured",
     {
         {IDOK, BUTTON, L"Continue", 0},
         {IDC_ALWAYS_CONTINUE, BUTTON, L"Always Cont.", 0},
         {IDCANCEL, BUTTON, L"Stop", 0},
         {IDC_MESSAGE_TEXT, EDIT, nullptr, 0},
     }},
    {IDD_CONFIRM_COPY,
     L"Execute Copy",
     {
         {IDOK, BUTTON, L"Execute", 0},
         {IDCANCEL, BUTTON, L"Cancel", 0},
         {IDC_ELEVATE, BUTTON, nullptr, HIDDEN},
         {IDC_SOURCE_EDIT, EDIT, nullptr, 0},
         {IDC_DEST_LABEL, STATIC, L"DestDir", 0},
         {IDC_DEST_EDIT, EDIT, nullptr, 0},
         {IDC_CONFIRM_HELP, BUTTON, L"?", SAME | HIDDEN},
     }},
    {IDD_CONFIRM_DELETE,
     L"Delete All Files/Dirs",
     {
         {IDOK, BUTTON, L"Execute", 0},
         {IDCANCEL, BUTTON, L"Cancel", 0},
         {IDC_ELEVATE, BUTTON, nullptr, HIDDEN},
         {IDC_SOURCE_EDIT, EDIT, nullptr, 0},
         {IDC_WIPE_DELETE, CHECK, L"Wipe\r\n && Delete", 0},
     }},
    {IDD_JOB,
     L"Job Register/Modify & Delete",
     {
         {IDC_NAME_COMBO, COMBO, nullptr, 0},
         {IDOK, BUTTON, L"Register", 0},
         {IDC_JOB_DELETE, BUTTON, L"Delete", 0},
         {IDC_PAGE_HELP, BUTTON, L"?", SAME},
         {IDC_TASK_SCHEDULER, BUTTON, L"Open \"Windows Task Scheduler\"", 0},
         {IDCANCEL, BUTTON, L"Cancel", 0},
     }},
    {IDD_ACTION,
     L"Post-Process",
     {
         {IDC_NAME_COMBO, COMBO, nullptr, 0},
         {IDC_ACTION_REGISTER, BUTTON, L"Register", 0},
         {IDC_ACTION_DELETE, BUTTON, L"Delete", 0},
         {IDC_SOUND_BROWSE, BUTTON, L"File...", 0},
         {IDC_SOUND_FILE, EDIT, nullptr, 0},
         {IDC_SOUND_ON_ERROR, CHECK, L"Only play, if error occurred.", 0},
         {IDC_SOUND_PLAY, BUTTON, L"Play", 0},
         {IDC_COMMAND_BROWSE, BUTTON, L"File...", 0},
         {IDC_COMMAND_TEXT, EDIT, nullptr, 0},
         {IDC_COMMAND_WHEN, DROPLIST, nullptr, 0},
         {IDC_COMMAND_WAIT, CHECK, L"Wait for Finish", 0},
         {IDC_POWER_STANDBY, CHECK, L"Standby", 0},
         {IDC_POWER_HIBERNATE, CHECK, L"Hibernation", 0},
         {IDC_POWER_SHUTDOWN, CHECK, L"Shutdown", 0},
         {IDC_POWER_GRACE, EDIT, nullptr, 0},
         {IDC_POWER_FORCE, CHECK, L"Force mode", 0},
         {IDC_POWER_SKIP_ON_ERROR, CHECK, L"Don't execute, if an error occurred.", 0},
         {IDC_PAGE_HELP, BUTTON, L"?", SAME},
         {IDCANCEL, BUTTON, L"Cancel", 0},
     }},
    {IDD_ABOUT,
     L"About Tarvonex",
     {
         {IDOK, BUTTON, L"OK", 0},
         {IDC_HOMEPAGE_BUTTON, BUTTON, L"" TX_HOMEPAGE_URL, SAME},
         {IDC_ABOUT_TEXT, STATIC, L"%s %s%s\r\n\r\n%s", SAME},
         {IDC_ABOUT_CREDIT, STATIC, L"%s", SAME},
     }},
};

// The group boxes of the post-process dialog carry quoted texts but no id, so
// they are found by their text.
const wchar_t *const actionGroupTexts[] = {L"Play Sound", L"Execute command (separator is ';' )",
                                           L"Shutdown/Standby"};

// One control as the template describes it.
struct Item {
    // -1 marks a control without an id of its own. Several items may share it, so ItemsById and
    // the duplicate check leave it out.
    int id;
    std::wstring className; // empty when the class is a predefined ordinal
    // Holds 0 when the class is given by name; KindOf then goes by className.
    WORD classOrdinal;
    std::wstring text;
    // Mixes general window bits such as WS_VISIBLE with the bits of the control's class, which
    // KindOf needs to tell variants apart.
    DWORD style;
    // In dialog units, as are the cx and cy of Template, so the two can be compared without
    // knowing the font.
    short x, y, cx, cy;
};

// Owns copies of its strings, so it does not depend on the resource memory once ReadTemplate has
// returned.
struct Template {
    // Stays false for a null or non-extended resource, and items is then empty. A loop over the
    // items would pass without checking anything, which is why EveryDialogInBothLanguages tests
    // this flag.
    bool valid = false;
    DWORD style = 0;
    short cx = 0, cy = 0;
    std::wstring caption;
    std::vector<Item> items;
};

// Reads a name-or-ordinal field: 0 = none, 0xFFFF = an ordinal follows,
// otherwise a terminated string.
const WORD *ReadNameOrOrdinal(const WORD *at, std::wstring *name, WORD *ordinal)
{
    *ordinal = 0;
    // The ordinal is written on every call, so its pointer must not be null, while name may be
    // null for a field that is only stepped over. When an ordinal is found, name keeps what it
    // held.
    if (*at == 0xFFFF) {
        *ordinal = at[1];
        // The marker and the number take one word each; the next field starts right behind them.
        return at + 2;
    }
    // An empty field is a single zero word: it reads as an empty string and moves on by one word.
    // A text of 4 characters moves on by 5, terminator included.
    const wchar_t *text = reinterpret_cast<const wchar_t *>(at);
    if (name)
        *name = text;
    return at + wcslen(text) + 1;
}

// Rounds up to a multiple of 4 counted from the start of the template: offset 26 gives 29 & ~3 =
// 28, while 28 gives 31 & ~3 = 28 and stays where it is.
const WORD *AlignToDword(const WORD *at, const BYTE *base)
{
    // Counted in bytes, as the difference of two WORD pointers would be half the distance.
    size_t offset = reinterpret_cast<const BYTE *>(at) - base;
    return reinterpret_cast<const WORD *>(base + ((offset + 3) & ~size_t(3)));
}

// Walks an extended dialog template (the only form the resource compiler
// writes for DIALOGEX): header, menu, class, caption, font, then the items,
// each starting on a 4-byte boundary.
Template ReadTemplate(const DLGTEMPLATE *resource)
{
    Template result;
    const BYTE *base = reinterpret_cast<const BYTE *>(resource);
    const WORD *at = reinterpret_cast<const WORD *>(base);
    // The null test comes first, so nothing is read through a null pointer. Version 1 followed by
    // 0xFFFF marks the extended form; the older form is laid out differently and would be misread
    // by the fixed offsets below.
    if (!resource || at[0] != 1 || at[1] != 0xFFFF)
        return result;
    DWORD style;
    // The help id and the extended style at bytes 4 to 11 are passed over, as no test needs them.
    memcpy(&style, base + 12, sizeof style);
    // Word 8 is byte 16, directly behind the four bytes of the style.
    WORD count = at[8];
    result.style = style;
    // Words 9 and 10 hold the dialog's position, which is skipped; the size follows in words 11
    // and 12.
    result.cx = static_cast<short>(at[11]);
    result.cy = static_cast<short>(at[12]);
    // The fixed header ends after 13 words, or 26 bytes. The fields behind it vary in length, so
    // each can be reached only by reading the one before it.
    at += 13;
    WORD ordinal;
    // Menu and window class are read just to get past them, hence the null name.
    at = ReadNameOrOrdinal(at, nullptr, &ordinal);
    at = ReadNameOrOrdinal(at, nullptr, &ordinal);
    at = ReadNameOrOrdinal(at, &result.caption, &ordinal);
    // Only a template with this style bit has a font block; reading one without the bit would
    // swallow the start of the first item.
    if (style & DS_SETFONT) {
        at += 3; // point size, weight, italic and character set
        at = ReadNameOrOrdinal(at, nullptr, &ordinal);
    }
    for (WORD i = 0; i < count; i++) {
        // Needed before the first item too, because the strings or creation data in front of an
        // item can end off the boundary.
        at = AlignToDword(at, base);
        // The offsets below count from this aligned start: style at 8, the four 16-bit measures
        // from 12, the id at 20.
        const BYTE *item = reinterpret_cast<const BYTE *>(at);
        Item read{};
        memcpy(&read.style, item + 8, sizeof read.style);
        memcpy(&read.x, item + 12, sizeof(short));
        memcpy(&read.y, item + 14, sizeof(short));
        memcpy(&read.cx, item + 16, sizeof(short));
        memcpy(&read.cy, item + 18, sizeof(short));
        // Extended items have a 32-bit id, so -1 is stored as 0xFFFFFFFF and the cast below turns
        // it back into -1.
        DWORD id;
        memcpy(&id, item + 20, sizeof id);
        read.id = static_cast<int>(id);
        // The fixed part of an item is 24 bytes; class, title and creation data follow with
        // varying length.
        at = reinterpret_cast<const WORD *>(item + 24);
        at = ReadNameOrOrdinal(at, &read.className, &read.classOrdinal);
        // A title given as an ordinal leaves the text empty, and the comparison of labels by
        // position then skips the item.
        at = ReadNameOrOrdinal(at, &read.text, &ordinal);
        // This count is in bytes, not words, so the step is made on a byte pointer: 6 bytes of
        // creation data move the walk on by 3 words. Leaving them out would misplace every later
        // item.
        WORD extra = *at++;
        at = reinterpret_cast<const WORD *>(reinterpret_cast<const BYTE *>(at) + extra);
        // Items keep the order of the template, which lets the text test pair the two languages by
        // index.
        result.items.push_back(read);
    }
    result.valid = true;
    return result;
}

// The control kind, from the predefined class (by ordinal or by name) and the
// style bits that tell its variants apart.
Kind KindOf(const Item &item)
{
    // Window class names ignore case, so a lowered copy is compared.
    std::wstring name = item.className;
    for (wchar_t &c : name)
        c = towlower(c);
    // Buttons, edits and statics given by name get their ordinal here, so that the switch treats
    // both ways of writing them alike.
    WORD ordinal = item.classOrdinal;
    if (name == L"button")
        ordinal = 0x80;
    if (name == L"edit")
        ordinal = 0x81;
    if (name == L"static")
        ordinal = 0x82;
    // This class and the rich edit below have no predefined ordinal and are told by name alone.
    if (name == L"msctls_trackbar32")
        return TRACKBAR;
    if (name == L"richedit20w")
        return RICHEDIT;
    switch (ordinal) {
    case 0x80:
        // The button type is a number in the low four bits, not a set of flags: BS_AUTOCHECKBOX is
        // 3 and BS_AUTORADIOBUTTON is 9. The mask drops other button styles, such as BS_MULTILINE,
        // which would spoil the comparison.
        switch (item.style & BS_TYPEMASK) {
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX:
            return CHECK;
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON:
            return RADIO;
        case BS_GROUPBOX:
            return GROUP;
        // Plain and default push buttons end here, as does every button type not listed above.
        default:
            return BUTTON;
        }
    case 0x81:
        return EDIT;
    case 0x83:
        return LIST;
    case 0x85:
        // CBS_DROPDOWNLIST is 3 and contains the bit of CBS_DROPDOWN, which is 2. An editable
        // drop-down therefore masks to 2, differs from 3 and counts as COMBO; a mere test for
        // non-zero would take it for a DROPLIST.
        return (item.style & CBS_DROPDOWNLIST) == CBS_DROPDOWNLIST ? DROPLIST : COMBO;
    // Ordinal 0x82 arrives here together with every class not handled above, so a new control
    // class needs its own case before the table can tell it from a static.
    default:
        return STATIC;
    }
}

const LANGID languages[] = {koreanResources, englishResources};

// The system calls this once for each language of the resource; the last parameter carries the
// address of the caller's set.
BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR found)
{
    reinterpret_cast<std::set<LANGID> *>(found)->insert(language);
    // FALSE would stop the enumeration after the first language.
    return TRUE;
}

// Gives an empty set when the running executable has no dialog with this id.
std::set<LANGID> DialogLanguages(UINT id)
{
    std::set<LANGID> found;
    // The enumeration is over when the call returns, so handing out the address of a local set is
    // fine.
    EnumResourceLanguagesW(GetModuleHandleW(nullptr), RT_DIALOG, MAKEINTRESOURCEW(id),
                           CollectLanguage, reinterpret_cast<LONG_PTR>(&found));
    return found;
}

// The map points into dialog.items, so the Template must outlive it and its items must not be
// changed; a temporary passed here would leave dangling pointers.
std::map<int, const Item *> ItemsById(const Template &dialog)
{
    std::map<int, const Item *> byId;
    // Of a repeated id the last item wins; the repetition itself is reported by
    // ControlsHaveTheirIdKindAndVisibility.
    for (const Item &item : dialog.items)
        if (item.id != -1)
            byId[item.id] = &item;
    return byId;
}
} // namespace

// Comparing whole sets fails for an extra language as well as for a missing one. Decoding then
// shows that each version has the extended form the other tests rely on.
TEST(DialogTemplates, EveryDialogInBothLanguages)
{
    const std::set<LANGID> both = {koreanResources, englishResources};
    for (const DialogCase &d : dialogs) {
        EXPECT_EQ(DialogLanguages(d.id), both) << "dialog " << d.id;
        for (LANGID language : languages)
            EXPECT_TRUE(ReadTemplate(FindLangDialog(d.id, language)).valid)
                << "dialog " << d.id << " language " << language;
    }
}

TEST(DialogTemplates, ControlsHaveTheirIdKindAndVisibility)
{
    for (const DialogCase &d : dialogs) {
        for (LANGID language : languages) {
            Template dialog = ReadTemplate(FindLangDialog(d.id, language));
            std::map<int, const Item *> byId = ItemsById(dialog);
            // A map would hide a repeated id by overwriting its entry; the multiset keeps each
            // occurrence.
            std::multiset<int> ids;
            for (const Item &item : dialog.items)
                if (item.id != -1)
                    ids.insert(item.id);
            for (int id : ids)
                EXPECT_EQ(ids.count(id), 1u) << "dialog " << d.id << ": id " << id << " twice";
            for (const Control &c : d.controls) {
                auto found = byId.find(c.id);
                // Ends the whole test at the first missing control, because the iterator is
                // dereferenced next.
                ASSERT_NE(found, byId.end())
                    << "dialog " << d.id << " language " << language << ": no control " << c.id;
                const Item &item = *found->second;
                // Comparing the names makes a failure print words such as droplist instead of enum
                // numbers.
                EXPECT_STREQ(kindNames[KindOf(item)], kindNames[c.kind])
                    << "dialog " << d.id << " control " << c.id;
                // This is the control's own style bit in the template, which does not depend on
                // whether the dialog is shown.
                bool hidden = !(item.style & WS_VISIBLE);
                EXPECT_EQ(hidden, (c.flags & HIDDEN) != 0)
                    << "dialog " << d.id << " control " << c.id;
            }
        }
    }
}

// Goes over each dialog twice: by id against the table, then by position, which also reaches the
// labels that have no id.
TEST(DialogTemplates, EnglishTextsAndKoreanTranslations)
{
    for (const DialogCase &d : dialogs) {
        Template english = ReadTemplate(FindLangDialog(d.id, englishResources));
        Template korean = ReadTemplate(FindLangDialog(d.id, koreanResources));
        // The Korean caption only has to exist, so it may equal the English one, as a program name
        // might.
        if (d.caption) {
            EXPECT_EQ(english.caption, d.caption) << "dialog " << d.id;
            EXPECT_FALSE(korean.caption.empty()) << "dialog " << d.id;
        }
        std::map<int, const Item *> englishById = ItemsById(english);
        std::map<int, const Item *> koreanById = ItemsById(korean);
        for (const Control &c : d.controls) {
            // Controls absent from either language are left to
            // ControlsHaveTheirIdKindAndVisibility. Without the count checks operator[] would
            // insert a null pointer, which the comparison below would dereference.
            if (!c.english || !englishById.count(c.id) || !koreanById.count(c.id))
                continue;
            EXPECT_EQ(englishById[c.id]->text, c.english)
                << "dialog " << d.id << " control " << c.id;
            const std::wstring &translated = koreanById[c.id]->text;
            EXPECT_FALSE(translated.empty()) << "dialog " << d.id << " control " << c.id;
            // Catches a text copied unchanged from the English template; one like 250ms, which
            // needs no translation, has SAME in its row.
            if (!(c.flags & SAME)) {
                EXPECT_NE(translated, c.english) << "dialog " << d.id << " control " << c.id;
            }
        }
        // Every label without an id has a Korean text too, at the same place.
        ASSERT_EQ(english.items.size(), korean.items.size()) << "dialog " << d.id;
        // The size check above makes index i valid in both lists.
        for (size_t i = 0; i < english.items.size(); i++) {
            if (!english.items[i].text.empty()) {
                EXPECT_FALSE(korean.items[i].text.empty()) << "dialog " << d.id << " item " << i;
            }
        }
    }
    // The text alone is not enough, as the item must be a group box too. Only the English template
    // is searched, since the wanted texts are English.
    Template action = ReadTemplate(FindLangDialog(IDD_ACTION, englishResources));
    for (const wchar_t *text : actionGroupTexts) {
        bool found = false;
        for (const Item &item : action.items)
            found = found || (item.text == text && KindOf(item) == GROUP);
        EXPECT_TRUE(found) << "post-process group box missing";
    }
}

// Controls lie inside their dialog; a combo box's height is that of its open
// list, so only its closed field (about 12 units) has to fit.
TEST(DialogTemplates, ControlsFitTheirDialog)
{
    // Only the English layout is measured, hidden controls included. Touching an edge is allowed:
    // x 10 with cx 90 just fits a width of 100.
    for (const DialogCase &d : dialogs) {
        Template dialog = ReadTemplate(FindLangDialog(d.id, englishResources));
        for (const Item &item : dialog.items) {
            Kind kind = KindOf(item);
            // A combo at y 20 with cy 100 passes in a dialog 60 units high, since 20 + 12 = 32;
            // its full height would need 120.
            int height = (kind == COMBO || kind == DROPLIST) ? 12 : item.cy;
            EXPECT_TRUE(item.x >= 0 && item.y >= 0 && item.x + item.cx <= dialog.cx &&
                        item.y + height <= dialog.cy)
                << "dialog " << d.id << " control " << item.id << " at " << item.x << "," << item.y
                << " size " << item.cx << "x" << item.cy;
        }
    }
}

namespace {
// FALSE leaves each message to the default handling of dialogs, so the templates are tried without
// any dialog code of the program.
INT_PTR CALLBACK IgnoreMessages(HWND, UINT, WPARAM, LPARAM)
{
    return FALSE;
}
} // namespace

// The system builds every dialog from its template in both languages, with
// the control classes the program registers before it opens them.
TEST(DialogTemplates, SystemCreatesEveryDialog)
{
    // The bar classes include the trackbar. Creating a dialog fails when one of its control
    // classes is not registered, so this and the library load must come before the loop.
    INITCOMMONCONTROLSEX classes = {sizeof classes, ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
    ASSERT_TRUE(InitCommonControlsEx(&classes));
    // Loading the library registers the rich edit class that the panes of IDD_MAIN need; it has to
    // stay loaded while such dialogs are created.
    ASSERT_NE(LoadLibraryW(L"riched20.dll"), nullptr);
    // Never shown, it only serves as parent or owner: a template with the WS_CHILD style could not
    // be created without a parent.
    HWND host = CreateWindowExW(0, L"STATIC", L"host", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(host, nullptr);
    for (const DialogCase &d : dialogs) {
        for (LANGID language : languages) {
            // Modeless creation returns as soon as the window and its controls exist, so the test
            // needs no message loop.
            HWND dialog = CreateDialogIndirectParamW(
                GetModuleHandleW(nullptr), FindLangDialog(d.id, language), host, IgnoreMessages, 0);
            ASSERT_NE(dialog, nullptr)
                << "dialog " << d.id << " language " << language << " error " << GetLastError();
            for (const Control &c : d.controls)
                EXPECT_NE(GetDlgItem(dialog, c.id), nullptr)
                    << "dialog " << d.id << " control " << c.id;
            // Takes the controls with it, so no window of one dialog is left when the next is
            // built.
            DestroyWindow(dialog);
        }
    }
    DestroyWindow(host);
}
