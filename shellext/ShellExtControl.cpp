// The "Shell Extension" page's control of the extension libraries: loading
// the 64-bit one, mirroring its state into the page's boxes and applying the
// page through its exports and, for the 32-bit companion, through rundll32.
#include "shellext/ShellExtControl.h"

#include "foundation/SystemInfo.h"
#include "resources/ResourceIds.h"

#include <shlobj.h>

namespace {
// The page's boxes and the bit of the menu word each one shows.
struct MenuBox {
    int id;
    uint32_t bit;
    // A run option: it counts as ticked only while "Enable" is ticked.
    bool runOption;
};
// Refresh, ComposeMenuFlags and PageBits all walk this table, so a new row makes a box shown,
// saved and taken out of the fixed bits at once.
const MenuBox menuBoxes[] = {
    {IDC_SHELL_COPY, MENU_COPY, false},
    {IDC_SHELL_DELETE, MENU_DELETE, false},
    {IDC_SHELL_PASTE, MENU_PASTE, false},
    {IDC_SHELL_SUBMENU, MENU_SUBMENU, false},
    {IDC_SHELL_DD_COPY, MENU_DD_COPY, false},
    {IDC_SHELL_DD_MOVE, MENU_DD_MOVE, false},
    {IDC_SHELL_DD_SUBMENU, MENU_DD_SUBMENU, false},
    {IDC_SHELL_AUTO_CLOSE, MENU_AUTO_CLOSE, true},
    {IDC_SHELL_IN_TRAY, MENU_IN_TRAY, true},
    {IDC_SHELL_NO_CONFIRM_DELETE, MENU_NO_CONFIRM_DELETE, true},
    {IDC_SHELL_MENU_ICONS, MENU_ICONS, false},
    {IDC_SHELL_NO_CONFIRM_COPY, MENU_NO_CONFIRM_COPY, true},
};

constexpr uint32_t PageBits()
{
    uint32_t bits = 0;
    for (const MenuBox &box : menuBoxes)
        bits |= box.bit;
    return bits;
}
// The word Apply writes has every bit the page does not edit fixed: those of
// this start value.
constexpr uint32_t MENU_WORD_START = 0xFFF10FFF;
// The page's bits add up to 0x011E3037, which leaves 0xFEE10FC8 fixed. With every box ticked the
// word is 0xFFFF3FFF, so a stored word can't be mistaken for MENU_FLAGS_NONE.
constexpr uint32_t MENU_FIXED_BITS = MENU_WORD_START & ~PageBits();

struct ChildEnable {
    bool on;
};

// `param` points to a ChildEnable on the caller's stack, which is valid because EnumChildWindows
// returns only after the last child. "Enable" is left out so that the user can tick it again.
BOOL CALLBACK EnableOption(HWND child, LPARAM param)
{
    switch (GetDlgCtrlID(child)) {
    case IDC_PAGE_HELP:
    case IDC_SHELL_ENABLE:
    case IDC_SHELL_ALL_USERS:
    case IDC_SHELL_CURRENT_USER:
        break;
    default:
        EnableWindow(child, ((const ChildEnable *)param)->on);
    }
    return TRUE;
}

BOOL CALLBACK DisableAllButHelp(HWND child, LPARAM)
{
    int id = GetDlgCtrlID(child);
    if (id != IDC_PAGE_HELP && id != IDC_SHELL_NOT_LOADED)
        EnableWindow(child, FALSE);
    return TRUE;
}
} // namespace

bool ShellUserIsAdmin()
{
    return IsUserAnAdmin() != FALSE;
}

const ShellExtSystem realShellExtSystem = {shellExtLibrary, ShellUserIsAdmin, StartRundll32};

// `isAdmin` is kept as exactly 1 or 0 because it serves both as the scope argument of the exports
// and as an index in StartCompanion. `cfg` is held by reference and must outlive the control; the
// page's boxes must exist already, since Load fills them.
ShellExtControl::ShellExtControl(const ConfigStore &cfg, HWND page, const ShellExtSystem &system)
    : cfg(cfg), page(page), system(system), isAdmin(system.isAdmin() ? 1 : 0)
{
    Load();
}

ShellExtControl::~ShellExtControl()
{
    Unload();
}

void ShellExtControl::Load()
{
    Unload();
    library.Take(LoadSystemLibrary(system.libraryName, LIB_PROGRAM_DIR));
    // A library lacking even one export is refused as a whole, so the other methods call through
    // the pointers without null checks.
    if (library.Complete()) {
        library.setAdminMode(isAdmin);
        Refresh();
        return;
    }
    // Frees an incomplete library too, so that Loaded() turns false and Apply does nothing.
    Unload();
    EnumChildWindows(page, DisableAllButHelp, 0);
    ShowControl(IDC_SHELL_NOT_LOADED, true);
    ShowControl(IDC_SHELL_CURRENT_USER, false);
    // The template may show the all-users note; without a library neither
    // scope note applies.
    ShowControl(IDC_SHELL_ALL_USERS, false);
}

void ShellExtControl::Refresh()
{
    bool registered = library.isRegistServer(isAdmin) != FALSE;
    Check(IDC_SHELL_ENABLE, registered);
    ShowControl(IDC_SHELL_ALL_USERS, isAdmin == 1);
    ShowControl(IDC_SHELL_CURRENT_USER, isAdmin != 1);
    EnableOptions(registered);
    uint32_t flags = library.getMenuFlags(isAdmin);
    // Taken as it is, the "none stored" value has every bit set and would tick all the boxes.
    if (flags == MENU_FLAGS_NONE)
        flags = MENU_FLAGS_DEFAULT;
    for (const MenuBox &box : menuBoxes)
        Check(box.id, (flags & box.bit) != 0);
}

void ShellExtControl::OnCommand(int id)
{
    if (id == IDC_SHELL_ENABLE)
        EnableOptions(Checked(IDC_SHELL_ENABLE));
}

// With "Enable", copy and auto close ticked the word is 0xFEE10FC8 | 0x1 | 0x100000 = 0xFEF10FC9;
// without "Enable" the auto close bit drops out and 0xFEE10FC9 remains.
uint32_t ShellExtControl::ComposeMenuFlags() const
{
    bool enabled = Checked(IDC_SHELL_ENABLE);
    uint32_t word = MENU_FIXED_BITS;
    for (const MenuBox &box : menuBoxes)
        if (Checked(box.id) && (enabled || !box.runOption))
            word |= box.bit;
    return word;
}

void ShellExtControl::Apply()
{
    if (!library.Loaded())
        return;
    bool enabled = Checked(IDC_SHELL_ENABLE);
    StartCompanion(enabled);
    if (!enabled) {
        (isAdmin ? library.unregisterAll : library.unregisterUser)();
        // Reads the state back from the library, so ticks changed but not stored are replaced by
        // the scope's stored word.
        Refresh();
        return;
    }
    uint32_t word = ComposeMenuFlags();
    // The word is stored only after a successful registration; a failed one leaves the earlier
    // word in place.
    if ((isAdmin ? library.registerAll : library.registerUser)() == S_OK)
        library.setMenuFlags(isAdmin, word);
}

void ShellExtControl::Unload()
{
    library.Unload();
}

void ShellExtControl::StartCompanion(bool registering)
{
    // Indexed by [registering][isAdmin]: registering for all users, [1][1], gives
    // "DllRegisterServer".
    static const wchar_t *const exportNames[2][2] = {
        {L"DllUnregisterServerUser", L"DllUnregisterServer"},
        {L"DllRegisterServerUser", L"DllRegisterServer"}};
    // The 100 units beyond the folder hold the quotes, library name, export and scope. If the text
    // still does not fit, the companion is not started.
    wchar_t parameters[MAX_PATH + 100];
    if (CompanionParameters(cfg.exeDir, exportNames[registering][isAdmin], isAdmin, parameters,
                            MAX_PATH + 100))
        system.startCompanion(parameters);
}

bool ShellExtControl::Checked(int id) const
{
    return IsDlgButtonChecked(page, id) == BST_CHECKED;
}

void ShellExtControl::Check(int id, bool on)
{
    CheckDlgButton(page, id, on ? BST_CHECKED : BST_UNCHECKED);
}

void ShellExtControl::EnableOptions(bool on)
{
    ChildEnable enable = {on};
    EnumChildWindows(page, EnableOption, (LPARAM)&enable);
}

void ShellExtControl::ShowControl(int id, bool show)
{
    HWND control = GetDlgItem(page, id);
    if (control)
        ShowWindow(control, show ? SW_SHOW : SW_HIDE);
}
