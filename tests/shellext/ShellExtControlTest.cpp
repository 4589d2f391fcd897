// The "Shell Extension" page's control with the real TarvEx64.dll on the
// page's own dialog template: what the page shows for each scope, what Apply
// registers, stores and starts, and a library that is missing or incomplete.
#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include "resources/ResourceIds.h"
#include "shellext/ShellExtControl.h"
#include "shellext/library/Registration.h"

#include <cwchar>
#include <string>
#include <vector>

namespace {
constexpr wchar_t flagsKey[] = L"Software\\Kelmora\\Tarvonex\\ShellExt";
// The twelve option boxes that the Enable box switches on and off. Enable itself is left out,
// because the tests expect it to stay usable while these are disabled.
constexpr int pageBoxes[] = {IDC_SHELL_COPY,       IDC_SHELL_DELETE,
                             IDC_SHELL_PASTE,      IDC_SHELL_SUBMENU,
                             IDC_SHELL_DD_COPY,    IDC_SHELL_DD_MOVE,
                             IDC_SHELL_DD_SUBMENU, IDC_SHELL_AUTO_CLOSE,
                             IDC_SHELL_IN_TRAY,    IDC_SHELL_NO_CONFIRM_DELETE,
                             IDC_SHELL_MENU_ICONS, IDC_SHELL_NO_CONFIRM_COPY};

// Set this before constructing a control: the scope and the notes are checked straight after
// construction. SetUp puts it back to false for each test.
bool adminAnswer;
bool FakeAdmin()
{
    return adminAnswer;
}
std::vector<std::wstring> companionStarts;
bool RecordCompanion(const wchar_t *parameters)
{
    companionStarts.push_back(parameters);
    return true;
}

// Cuts the test executable's path at its last backslash, so "C:\t\x.exe" gives "C:\t". The result
// has no trailing backslash and callers add their own.
std::wstring ProgramFolder()
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    *wcsrchr(path, L'\\') = 0;
    return path;
}

// Scope 0 is the user's hive and any other value the machine's, the same numbering that
// ShellExtControl::Scope() reports.
HKEY ScopeRoot(int scope)
{
    return scope ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// Reads the default value of the handler's InprocServer32 key straight from the registry, so the
// tests do not rely on the library's own answer. An empty string means that the scope has no
// registration.
std::wstring ServerPath(int scope)
{
    wchar_t id[40];
    // A GUID in braces takes 38 characters and the terminator, so 40 is enough.
    StringFromGUID2(clsidContextMenu, id, 40);
    std::wstring key = std::wstring(L"Software\\Classes\\CLSID\\") + id + L"\\InprocServer32";
    wchar_t value[MAX_PATH] = L"";
    DWORD size = sizeof(value);
    if (RegGetValueW(ScopeRoot(scope), key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value,
                     &size) != ERROR_SUCCESS)
        return L"";
    return value;
}

bool HandlerKeyExists(int scope, const wchar_t *path)
{
    HKEY key;
    if (RegOpenKeyExW(ScopeRoot(scope), path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// The stored word, or -1 when none is stored.
long long StoredWord(int scope)
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(ScopeRoot(scope), flagsKey, L"MenuFlags", RRF_RT_REG_DWORD, nullptr, &value,
                     &size) != ERROR_SUCCESS)
        return -1;
    // Widening an unsigned DWORD keeps it positive: even 0xFFFFFFFF comes back as 4294967295 and
    // cannot be confused with the -1 for a missing value.
    return value;
}

// Both steps are needed, since removing a registration leaves the stored word behind. Deleting a
// word that does not exist just fails, and that result is ignored.
void ForgetScope(int scope)
{
    RemoveRegistration(scope);
    RegDeleteKeyValueW(ScopeRoot(scope), flagsKey, L"MenuFlags");
}

// Handles nothing but the initialisation message. The WM_COMMAND of a clicked box therefore goes
// nowhere, which is why Click calls the control itself.
INT_PTR CALLBACK PageProc(HWND, UINT msg, WPARAM, LPARAM)
{
    return msg == WM_INITDIALOG;
}

// Page 208 on a top-level host, as the settings sheet shows it.
class ShellExtPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        companionStarts.clear();
        adminAnswer = false;
        // Both scopes are cleared before the test as well as after it, so that a registration left
        // by an aborted run cannot change what the page shows.
        ForgetScope(0);
        ForgetScope(1);
        // The library and the companion are expected beside the test executable, and the paths
        // checked later are built from this same folder.
        wcscpy(cfg.exeDir, ProgramFolder().c_str());
        host = CreateWindowExW(0, L"STATIC", L"sheet", WS_OVERLAPPEDWINDOW, 0, 0, 600, 500, nullptr,
                               nullptr, nullptr, nullptr);
        ASSERT_TRUE(host);
        // Naming the language picks one fixed template, whatever the user interface language of
        // the system is.
        HRSRC resource = FindResourceExW(nullptr, RT_DIALOG, MAKEINTRESOURCEW(IDD_PAGE_SHELL_EXT),
                                         MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
        ASSERT_TRUE(resource);
        const DLGTEMPLATE *page208 =
            (const DLGTEMPLATE *)LockResource(LoadResource(nullptr, resource));
        page = CreateDialogIndirectParamW(nullptr, page208, host, PageProc, 0);
        ASSERT_TRUE(page);
    }
    void TearDown() override
    {
        // Destroying the host takes the page with it. googletest runs TearDown even after a fatal
        // failure in SetUp, so host may still be null here; the call then only fails.
        DestroyWindow(host);
        ForgetScope(0);
        ForgetScope(1);
    }

    // Only the admin answer and the start of the companion are replaced. The library is really
    // loaded, and its registry writes are real.
    ShellExtSystem System(const wchar_t *library = L"TarvEx64.dll")
    {
        return {library, FakeAdmin, RecordCompanion};
    }
    bool Checked(int id) { return IsDlgButtonChecked(page, id) == BST_CHECKED; }
    bool Enabled(int id) { return IsWindowEnabled(GetDlgItem(page, id)) != FALSE; }
    bool Visible(int id)
    {
        // The host is never shown, so IsWindowVisible would be false for every control. The style
        // bit tells what the page itself chose to show.
        return (GetWindowLongW(GetDlgItem(page, id), GWL_STYLE) & WS_VISIBLE) != 0;
    }
    // BM_CLICK toggles the box as a user's click would, then the control gets the command that
    // PageProc drops. The order matters: OnCommand has to find the box in its new state.
    void Click(ShellExtControl &control, int id)
    {
        SendDlgItemMessageW(page, id, BM_CLICK, 0, 0);
        control.OnCommand(id);
    }
    std::wstring Companion(const wchar_t *exportName, int scope)
    {
        return L"\"" + ProgramFolder() + L"\\TarvExt1.dll\"," + exportName + L" " +
               std::to_wstring(scope);
    }

    ConfigStore cfg;
    HWND host = nullptr;
    HWND page = nullptr;
};
} // namespace

TEST_F(ShellExtPage, NothingStoredShowsTheDefaultWordForEachScope)
{
    struct Case {
        bool admin;
        int shownNote;
        int hiddenNote;
    };
    const Case cases[] = {{false, IDC_SHELL_CURRENT_USER, IDC_SHELL_ALL_USERS},
                          {true, IDC_SHELL_ALL_USERS, IDC_SHELL_CURRENT_USER}};
    // Each case builds a new control on the same page, so the second one must also undo what the
    // first left visible: the current-user note has to disappear again.
    for (const Case &c : cases) {
        adminAnswer = c.admin;
        ShellExtControl control(cfg, page, System());
        ASSERT_TRUE(control.Loaded());
        EXPECT_EQ(control.Scope(), c.admin ? 1 : 0);
        EXPECT_FALSE(Checked(IDC_SHELL_ENABLE)) << "admin " << c.admin;
        EXPECT_TRUE(Visible(c.shownNote)) << "admin " << c.admin;
        EXPECT_FALSE(Visible(c.hiddenNote)) << "admin " << c.admin;
        EXPECT_FALSE(Visible(IDC_SHELL_NOT_LOADED));
        // 0x100033: copy and delete, drag-and-drop copy and move, auto close.
        for (int id : pageBoxes) {
            bool expected = id == IDC_SHELL_COPY || id == IDC_SHELL_DELETE ||
                            id == IDC_SHELL_DD_COPY || id == IDC_SHELL_DD_MOVE ||
                            id == IDC_SHELL_AUTO_CLOSE;
            EXPECT_EQ(Checked(id), expected) << "box " << id << ", admin " << c.admin;
            EXPECT_FALSE(Enabled(id)) << "box " << id << " enabled while unregistered";
        }
        EXPECT_TRUE(Enabled(IDC_PAGE_HELP));
        EXPECT_TRUE(Enabled(IDC_SHELL_ENABLE));
    }
}

TEST_F(ShellExtPage, EnableWithEveryBoxClearRegistersAndStoresTheFixedBits)
{
    ShellExtControl control(cfg, page, System());
    ASSERT_TRUE(control.Loaded());
    Click(control, IDC_SHELL_ENABLE);
    for (int id : pageBoxes) {
        EXPECT_TRUE(Enabled(id)) << "box " << id << " after ticking Enable";
        // A click toggles, so only boxes that are still ticked may be clicked; clicking the others
        // would set them.
        if (Checked(id))
            Click(control, id);
    }
    control.Apply();

    EXPECT_EQ(ServerPath(0), ProgramFolder() + L"\\TarvEx64.dll");
    EXPECT_TRUE(
        HandlerKeyExists(0, L"Software\\Classes\\*\\shellex\\ContextMenuHandlers\\Tarvonex"));
    EXPECT_TRUE(
        HandlerKeyExists(0, L"Software\\Classes\\Directory\\shellex\\DragDropHandlers\\Tarvonex"));
    EXPECT_EQ(ServerPath(1), L"") << "the all-users scope is untouched";
    // With every box clear, what remains are the bits no box controls. The five default boxes add
    // 0x100033 to them, which makes the 0xFEF10FFB seen in the other tests.
    EXPECT_EQ(StoredWord(0), 0xFEE10FC8LL);
    ASSERT_EQ(companionStarts.size(), 1u);
    EXPECT_EQ(companionStarts[0], Companion(L"DllRegisterServerUser", 0));

    // The sheet opened again shows what the library now reports.
    ShellExtControl reopened(cfg, page, System());
    EXPECT_TRUE(Checked(IDC_SHELL_ENABLE));
    for (int id : pageBoxes) {
        EXPECT_FALSE(Checked(id)) << "box " << id;
        EXPECT_TRUE(Enabled(id)) << "box " << id;
    }
}

TEST_F(ShellExtPage, EveryBoxTickedComposesTheWord)
{
    ShellExtControl control(cfg, page, System());
    Click(control, IDC_SHELL_ENABLE);
    for (int id : pageBoxes)
        if (!Checked(id))
            Click(control, id);
    // The twelve boxes add 0x011E3037, one bit each, to the fixed 0xFEE10FC8. Bits 14 and 15 stay
    // clear even with everything ticked.
    EXPECT_EQ(control.ComposeMenuFlags(), 0xFFFF3FFFu);
    control.Apply();
    EXPECT_EQ(StoredWord(0), 0xFFFF3FFFLL);
}

TEST_F(ShellExtPage, UntickingEnableUnregistersAndLeavesTheWord)
{
    {
        // This control goes out of scope before the next one is built, so the second has to learn
        // from the registry that the handler is registered.
        ShellExtControl control(cfg, page, System());
        Click(control, IDC_SHELL_ENABLE);
        control.Apply();
    }
    ASSERT_NE(ServerPath(0), L"");
    long long stored = StoredWord(0);
    EXPECT_EQ(stored, 0xFEF10FFBLL) << "the default boxes as Apply writes them";

    ShellExtControl control(cfg, page, System());
    ASSERT_TRUE(Checked(IDC_SHELL_ENABLE));
    Click(control, IDC_SHELL_ENABLE);
    EXPECT_FALSE(Enabled(IDC_SHELL_COPY)) << "the click alone disables the options";
    EXPECT_NE(ServerPath(0), L"") << "nothing is unregistered before Apply";
    // Forgets the start made by the registration above, so that the count below covers the
    // unregistering alone.
    companionStarts.clear();
    control.Apply();

    EXPECT_EQ(ServerPath(0), L"");
    EXPECT_FALSE(
        HandlerKeyExists(0, L"Software\\Classes\\*\\shellex\\ContextMenuHandlers\\Tarvonex"));
    // The stored word outlives the registration: unregistering neither deletes nor rewrites it.
    EXPECT_EQ(StoredWord(0), stored);
    ASSERT_EQ(companionStarts.size(), 1u);
    EXPECT_EQ(companionStarts[0], Companion(L"DllUnregisterServerUser", 0));
    // Apply has to leave the page showing the new state without a new control being built.
    EXPECT_FALSE(Checked(IDC_SHELL_ENABLE));
    for (int id : pageBoxes)
        EXPECT_FALSE(Enabled(id)) << "box " << id;
}

TEST_F(ShellExtPage, ApplyWithNothingChangedRegistersAgainEachTime)
{
    // Moves the test to the all-users scope: the word and the server path go to the machine's
    // hive, and the companion's export is the one without the "User" ending.
    adminAnswer = true;
    ShellExtControl control(cfg, page, System());
    Click(control, IDC_SHELL_ENABLE);
    control.Apply();
    control.Apply();
    EXPECT_NE(ServerPath(1), L"");
    EXPECT_EQ(ServerPath(0), L"");
    EXPECT_EQ(StoredWord(1), 0xFEF10FFBLL);
    ASSERT_EQ(companionStarts.size(), 2u);
    for (const std::wstring &start : companionStarts)
        EXPECT_EQ(start, Companion(L"DllRegisterServer", 1));
}

TEST_F(ShellExtPage, MissingOrIncompleteLibraryDisablesThePage)
{
    // The two ways to fail must look the same on the page: no such file, and a file that loads but
    // lacks an export.
    for (const wchar_t *library : {L"NoSuchLibrary.dll", L"TarvExSevenExports.dll"}) {
        ShellExtControl control(cfg, page, System(library));
        EXPECT_FALSE(control.Loaded()) << library;
        EXPECT_TRUE(Visible(IDC_SHELL_NOT_LOADED)) << library;
        EXPECT_FALSE(Visible(IDC_SHELL_CURRENT_USER)) << library;
        EXPECT_FALSE(Visible(IDC_SHELL_ALL_USERS)) << library;
        EXPECT_TRUE(Enabled(IDC_PAGE_HELP)) << library;
        EXPECT_TRUE(Enabled(IDC_SHELL_NOT_LOADED)) << library;
        EXPECT_FALSE(Enabled(IDC_SHELL_ENABLE)) << library;
        for (int id : pageBoxes)
            EXPECT_FALSE(Enabled(id)) << library << ", box " << id;
        // Ticks the disabled box by hand, so that an Apply looking only at the tick would go on to
        // register. Nothing may be started or written all the same.
        CheckDlgButton(page, IDC_SHELL_ENABLE, BST_CHECKED);
        control.Apply();
        EXPECT_TRUE(companionStarts.empty()) << library;
        EXPECT_EQ(ServerPath(0), L"") << library;
        EXPECT_EQ(StoredWord(0), -1) << library;
    }
}

TEST(ShellExtCompanion, ParametersFollowTheProgramFolder)
{
    wchar_t out[MAX_PATH];
    ASSERT_TRUE(CompanionParameters(L"C:\\Program Files\\Tarvonex", L"DllRegisterServerUser", 0,
                                    out, MAX_PATH));
    EXPECT_STREQ(out, L"\"C:\\Program Files\\Tarvonex\\TarvExt1.dll\",DllRegisterServerUser 0");
    // The folder alone has 25 characters, so a buffer of 20 cannot hold the text. The function
    // must report that instead of handing out a cut command line.
    EXPECT_FALSE(
        CompanionParameters(L"C:\\Program Files\\Tarvonex", L"DllRegisterServer", 1, out, 20));
}

// rundll32 of the system registers and unregisters the library through the
// same form of parameters the page starts the companion with.
TEST(ShellExtCompanion, RealRundll32RegistersThroughTheLibrary)
{
    // These tests run without the page fixture, so they have to clear the scope themselves.
    ForgetScope(0);
    std::wstring library = ProgramFolder() + L"\\TarvEx64.dll";
    // The order matters: the second pass removes what the first registered, which proves the
    // unregistering and leaves the scope clean.
    for (const wchar_t *exportName : {L"DllRegisterServerUser", L"DllUnregisterServerUser"}) {
        std::wstring parameters = L"\"" + library + L"\"," + exportName + L" 0";
        SHELLEXECUTEINFOW start = {};
        start.cbSize = sizeof(start);
        // Without this flag no process handle comes back to wait on. With it the handle belongs to
        // the caller, who must close it.
        start.fMask = SEE_MASK_NOCLOSEPROCESS;
        start.lpFile = L"rundll32.exe";
        start.lpParameters = parameters.c_str();
        start.nShow = SW_HIDE;
        ASSERT_TRUE(ShellExecuteExW(&start)) << GetLastError();
        ASSERT_TRUE(start.hProcess);
        // The registry is looked at only after rundll32 has ended, since it does the writing. The
        // limit of 60 seconds turns a hang into a failure.
        EXPECT_EQ(WaitForSingleObject(start.hProcess, 60000), WAIT_OBJECT_0);
        CloseHandle(start.hProcess);
        bool registering = wcscmp(exportName, L"DllRegisterServerUser") == 0;
        EXPECT_EQ(ServerPath(0), registering ? library : L"") << exportName;
    }
    // The companion's own start only has to reach the system; its outcome is
    // not looked at.
    wchar_t parameters[MAX_PATH + 100];
    // The folder can be nearly MAX_PATH long by itself; the extra 100 characters make room for the
    // quotes, file name, export and scope.
    ASSERT_TRUE(CompanionParameters(ProgramFolder().c_str(), L"DllUnregisterServerUser", 0,
                                    parameters, MAX_PATH + 100));
    EXPECT_TRUE(StartRundll32(parameters));
}

// The menus follow the word of the scope whose registration the shell sees:
// the user's own before the machine's, the default where none is stored.
TEST(ShellExtMenuWord, MenusFollowTheRegisteredScope)
{
    ForgetScope(0);
    ForgetScope(1);
    EXPECT_EQ(EffectiveMenuFlags(), MENU_FLAGS_DEFAULT) << "nothing registered or stored";
    // Stores a word for the machine without registering anything there, so a word alone is enough
    // for that scope to be followed.
    ASSERT_TRUE(StoreMenuFlags(1, MENU_COPY));
    EXPECT_EQ(EffectiveMenuFlags(), MENU_COPY) << "only the machine's word";
    ASSERT_HRESULT_SUCCEEDED(WriteRegistration(0, L"C:\\Tarvonex\\TarvEx64.dll"));
    // The user's registration decides the scope even without a word of its own: the result is the
    // default and not the machine's MENU_COPY.
    EXPECT_EQ(EffectiveMenuFlags(), MENU_FLAGS_DEFAULT) << "the user's registration, no word";
    ASSERT_TRUE(StoreMenuFlags(0, MENU_DELETE));
    EXPECT_EQ(EffectiveMenuFlags(), MENU_DELETE);
    EXPECT_EQ(LoadMenuFlags(1), MENU_COPY) << "the scopes keep their own words";
    ForgetScope(0);
    ForgetScope(1);
}
