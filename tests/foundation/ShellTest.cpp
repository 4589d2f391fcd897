// Shell links, the default browser's program, help addresses and the help
// library's set-up.
#include <gtest/gtest.h>

#include "foundation/Shell.h"
#include "support/TempDir.h"

#include <objbase.h>
#include <shlobj.h>
#include <string>

namespace {
std::string Narrow(const std::wstring &text)
{
    return std::string(text.begin(), text.end());
}

// Links hold absolute paths, whatever form the fixture folder's path has.
std::wstring FullPath(const std::wstring &path)
{
    wchar_t full[MAX_PATH];
    DWORD units = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
    // GetFullPathNameW returns 0 on failure and the needed size when the buffer is too small.
    // Either way the path is returned as it was given.
    return units && units < MAX_PATH ? full : path;
}

// What a saved link points at, read back through the shell.
struct ResolvedLink {
    bool loaded = false;
    std::wstring target;
    std::wstring workingFolder;
};

// Each COM step runs only if the one before succeeded. Both pointers start as null, so the
// clean-up releases just what was obtained, and loaded stays false if a step fails.
ResolvedLink ResolveLink(const std::wstring &linkPath)
{
    ResolvedLink result;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkW *link = nullptr;
    IPersistFile *file = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   (void **)&link)) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, (void **)&file)) &&
        SUCCEEDED(file->Load(linkPath.c_str(), STGM_READ))) {
        wchar_t text[MAX_PATH] = {};
        // SLGP_RAWPATH returns the path as stored in the link, with environment variables not
        // expanded.
        link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH);
        result.target = text;
        // Clears the target, so that it cannot pass for the working folder if the next call fails.
        text[0] = 0;
        link->GetWorkingDirectory(text, MAX_PATH);
        result.workingFolder = text;
        result.loaded = true;
    }
    if (file)
        file->Release();
    if (link)
        link->Release();
    // Must follow the releases above, since the objects need COM to be still initialised.
    CoUninitialize();
    return result;
}

// Sets a registry value for the span of a test and puts back what was there.
class RegistryOverride {
public:
    // The order matters: the old value is read and the key looked up before the new value is
    // written, because RegSetKeyValueW creates a missing key and the destructor could then no
    // longer tell that it was new.
    RegistryOverride(HKEY root, const std::wstring &key, const wchar_t *name, DWORD type,
                     const void *data, DWORD size)
        : root(root), key(key), name(name ? name : L"")
    {
        savedSize = sizeof(saved);
        // Accepts a value of any type and keeps REG_EXPAND_SZ text unexpanded, so that it can be
        // written back with its variables intact.
        hadValue = RegGetValueW(root, key.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &savedType,
                                saved, &savedSize) == ERROR_SUCCESS;
        HKEY probe = nullptr;
        keyExisted = RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &probe) == ERROR_SUCCESS;
        if (keyExisted)
            RegCloseKey(probe);
        RegSetKeyValueW(root, key.c_str(), name, type, data, size);
    }
    RegistryOverride(HKEY root, const std::wstring &key, const wchar_t *name,
                     const std::wstring &text)
        : RegistryOverride(root, key, name, REG_SZ, text.c_str(),
                           (DWORD)((text.size() + 1) * sizeof(wchar_t)))
    {
    }
    // Undoes no more than was changed: an old value is written back, a new value in an existing
    // key is deleted alone, and a key that did not exist is deleted as a whole. Parent keys
    // created along the way stay.
    ~RegistryOverride()
    {
        // An empty name stands for the key's default value, which the constructor received as
        // null.
        const wchar_t *valueName = name.empty() ? nullptr : name.c_str();
        if (hadValue)
            RegSetKeyValueW(root, key.c_str(), valueName, savedType, saved, savedSize);
        else if (keyExisted)
            RegDeleteKeyValueW(root, key.c_str(), valueName);
        else
            RegDeleteTreeW(root, key.c_str());
    }
    // A copy would restore the value a second time, when its own life ends.
    RegistryOverride(const RegistryOverride &) = delete;
    RegistryOverride &operator=(const RegistryOverride &) = delete;

private:
    HKEY root;
    std::wstring key;
    std::wstring name;
    bool hadValue = false;
    bool keyExisted = false;
    DWORD savedType = 0;
    DWORD savedSize = 0;
    BYTE saved[2048] = {};
};
} // namespace

TEST(Shell, CreateShortcutResolvesToTarget)
{
    TempDir dir;
    ASSERT_TRUE(dir.WriteFile(L"app\\Tarvonex.exe", "MZ"));
    // The "none" folder is left out on purpose: the last row expects CreateShortcut to fail there
    // and not to create the folder.
    ASSERT_TRUE(dir.MakeDir(L"links"));
    struct Case {
        const char *name;
        std::wstring target;
        std::wstring link;
        bool created;
        // The folder that holds the target. For a target that is itself a folder this is its
        // parent, not the folder itself.
        std::wstring workingFolder;
    } cases[] = {
        {"file", dir / L"app\\Tarvonex.exe", dir / L"links\\Tarvonex.lnk", true, dir / L"app"},
        {"folder", dir / L"app", dir / L"links\\to_ExeDir.lnk", true, dir.Path()},
        {"missing link folder", dir / L"app\\Tarvonex.exe", dir / L"none\\Tarvonex.lnk", false,
         L""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(CreateShortcut(c.target.c_str(), c.link.c_str()), c.created) << c.name;
        ResolvedLink resolved = ResolveLink(c.link);
        // For the failing row this also checks that no loadable link was left behind.
        ASSERT_EQ(resolved.loaded, c.created) << c.name;
        if (!c.created)
            continue;
        // Compared without regard to case, as Windows paths are.
        EXPECT_EQ(_wcsicmp(resolved.target.c_str(), FullPath(c.target).c_str()), 0)
            << c.name << ": " << Narrow(resolved.target);
        EXPECT_EQ(_wcsicmp(resolved.workingFolder.c_str(), FullPath(c.workingFolder).c_str()), 0)
            << c.name << ": " << Narrow(resolved.workingFolder);
    }
}

// The lookup has two steps: the user's choice for https names a ProgId, and that ProgId's open
// command names the program. The test overrides both, the choice for its whole length and the
// command once per row.
TEST(Shell, DefaultBrowserIsTheFirstTokenOfItsCommand)
{
    std::wstring progId = L"TarvonexTestBrowser" + std::to_wstring(GetCurrentProcessId());
    RegistryOverride choice(HKEY_CURRENT_USER,
                            L"Software\\Microsoft\\Windows\\Shell\\Associations\\"
                            L"UrlAssociations\\https\\UserChoice",
                            L"ProgId", progId);
    struct Case {
        const wchar_t *command;
        // A quoted program keeps its quotes and may contain spaces, an unquoted one ends at the
        // first space, and leading spaces are skipped.
        const wchar_t *program;
    } cases[] = {
        {L"\"C:\\Program Files\\Browser\\browser.exe\" -osint -url \"%1\"",
         L"\"C:\\Program Files\\Browser\\browser.exe\""},
        {L"C:\\Tools\\view.exe %1", L"C:\\Tools\\view.exe"},
        {L"  C:\\Tools\\view.exe", L"C:\\Tools\\view.exe"},
    };
    for (const Case &c : cases) {
        RegistryOverride command(HKEY_CLASSES_ROOT, progId + L"\\shell\\open\\command", nullptr,
                                 c.command);
        wchar_t program[MAX_PATH] = {};
        EXPECT_TRUE(DefaultBrowser(program, MAX_PATH)) << Narrow(c.command);
        EXPECT_STREQ(program, c.program);
        // Even the shortest program here has 17 units, so eight must be refused.
        wchar_t small[8];
        EXPECT_FALSE(DefaultBrowser(small, 8)) << Narrow(c.command);
    }
    // Each override removes only the command key it created; the ProgId, shell and open keys above
    // it are left for this call.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, progId.c_str());
}

// The address is the file scheme, the folder, a slash, the file and the topic, with backslashes
// turned round and spaces kept as they are. A null topic counts as an empty one.
TEST(Shell, HelpFileAddress)
{
    struct Case {
        const wchar_t *folder, *file, *topic;
        // The last row's address has 20 units and needs 21. Size 19 would hold it without the
        // topic, so the row shows that the topic is not silently dropped to make it fit.
        int outSize;
        bool fits;
        const wchar_t *address;
    } cases[] = {
        {L"C:\\Program Files\\Tarvonex", L"doc\\tarvonex.htm", L"#usage", MAX_PATH, true,
         L"file:///C:/Program Files/Tarvonex/doc/tarvonex.htm#usage"},
        {L"D:\\T", L"doc\\tarvonex_eng.htm", L"", MAX_PATH, true,
         L"file:///D:/T/doc/tarvonex_eng.htm"},
        {L"D:\\T", L"a.htm", nullptr, MAX_PATH, true, L"file:///D:/T/a.htm"},
        {L"D:\\T", L"a.htm", L"#x", 19, false, nullptr},
    };
    for (const Case &c : cases) {
        wchar_t address[MAX_PATH];
        EXPECT_EQ(HelpFileAddress(c.folder, c.file, c.topic, address, c.outSize), c.fits)
            << Narrow(c.file);
        if (c.fits) {
            EXPECT_STREQ(address, c.address);
        }
    }
}

TEST(Shell, HelpLibraryInitialisesAgainAfterUninit)
{
    // The second round shows that HelpUninit leaves nothing behind that keeps HelpInit from
    // succeeding again.
    for (int round = 0; round < 2; round++) {
        ASSERT_TRUE(HelpInit()) << "round " << round;
        MSG msg = {};
        msg.message = WM_NULL;
        EXPECT_FALSE(HelpPreTranslate(&msg)) << "round " << round;
        HelpCloseAll();
        HelpUninit();
    }
    MSG msg = {};
    // The call must still be possible when the library is not set up, and return false.
    EXPECT_FALSE(HelpPreTranslate(&msg)) << "after uninit";
}

TEST(Shell, TrayIconVisibility)
{
    // Without the shell's tray service (as under Wine) the icon's preference
    // cannot be confirmed, so it counts as possibly hidden.
    struct Case {
        DWORD enableAutoTray;
        int expected;
    } cases[] = {{0, 3}, {1, 1}};
    for (const Case &c : cases) {
        // Lives for one pass of the loop, so the user's own setting is back before the next row
        // changes it.
        RegistryOverride autoTray(
            HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer",
            L"EnableAutoTray", REG_DWORD, &c.enableAutoTray, sizeof(c.enableAutoTray));
        EXPECT_EQ(TrayIconVisibility(), c.expected) << "EnableAutoTray " << c.enableAutoTray;
    }
}
