// The registry key stack on a scratch key below HKCU\Software that each test
// creates and deletes.
#include <gtest/gtest.h>

#include "foundation/Registry.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {
// Makes a key name for one test and deletes the whole tree below it at the end. The constructor
// creates no key; the test does that through the stack or the Windows API. Each test declares it
// before its stacks, so the tree is deleted after they are destroyed. Copying is disabled because
// a copy's destructor would delete the same tree.
class ScratchKey {
public:
    ScratchKey()
    {
        // The process id and tick count keep parallel test runs apart. With both numbers at ten
        // digits the name has 43 units, which fits the 64 of either buffer.
        swprintf(path, 64, L"Software\\TarvonexTest_%lu_%lu", GetCurrentProcessId(),
                 GetTickCount());
        // The name is plain ASCII, so this conversion gives the same text in any locale.
        snprintf(narrowPath, sizeof(narrowPath), "%ls", path);
    }
    // The result is ignored, since a test may stop before its key exists.
    ~ScratchKey() { RegDeleteTreeW(HKEY_CURRENT_USER, path); }
    ScratchKey(const ScratchKey &) = delete;
    ScratchKey &operator=(const ScratchKey &) = delete;
    const char *Name() const { return narrowPath; }
    const wchar_t *WideName() const { return path; }

private:
    wchar_t path[64];
    char narrowPath[64];
};
} // namespace

TEST(Registry, StackHoldsThirtyKeys)
{
    ScratchKey scratch;
    // 31 nested levels exist, so only the stack's bound can refuse the last one.
    std::wstring deep = scratch.WideName();
    // Adds maxKeys levels below the scratch key, one more in total than the stack can hold.
    for (int i = 0; i < RegKeyStack::maxKeys; i++)
        deep += L"\\n";
    HKEY created = nullptr;
    // One call is enough, because RegCreateKeyExW also creates the missing keys along the path.
    // Closing the handle leaves the keys in place.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, deep.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &created, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(created);

    RegKeyStack stack(HKEY_CURRENT_USER);
    ASSERT_TRUE(stack.OpenKey(scratch.Name()));
    // Starts at 2 because the scratch key is already level 1. Each name is looked up below the key
    // opened last.
    for (int level = 2; level <= RegKeyStack::maxKeys; level++)
        ASSERT_TRUE(stack.OpenKey("n")) << "level " << level;
    EXPECT_EQ(stack.Depth(), RegKeyStack::maxKeys);
    EXPECT_FALSE(stack.OpenKey("n")) << "the 31st key";
    EXPECT_FALSE(stack.CreateKey("m")) << "the 31st key";
    // Refused calls must leave the depth alone, otherwise the CloseKey below would not undo the
    // last key that was really opened.
    EXPECT_EQ(stack.Depth(), RegKeyStack::maxKeys);

    stack.CloseKey();
    EXPECT_EQ(stack.Depth(), RegKeyStack::maxKeys - 1);
    EXPECT_TRUE(stack.OpenKey("n"));
    stack.CloseAll();
    EXPECT_EQ(stack.Depth(), 0);
    // After CloseAll names start from the root again, and a failed open must not add a level.
    EXPECT_FALSE(stack.OpenKey("no such key here"));
    EXPECT_EQ(stack.Depth(), 0);
}

TEST(Registry, ValuesAndSubkeyDefaults)
{
    ScratchKey scratch;
    RegKeyStack stack(HKEY_CURRENT_USER);
    ASSERT_TRUE(stack.CreateKey(scratch.Name()));
    ASSERT_TRUE(stack.SetDword("count", 42));
    ASSERT_TRUE(stack.SetStr("wide", L"C:\\Program Files\\Tarvonex"));
    ASSERT_TRUE(stack.SetStrU8("korean", "\xED\x95\x9C\xEA\xB8\x80"));
    // A subkey whose default value stands in for a value of the same name.
    ASSERT_TRUE(stack.CreateKey("number"));
    // CreateKey made the new subkey the current one, so the empty name writes that subkey's
    // default value.
    ASSERT_TRUE(stack.SetStr("", L"1234"));
    // Goes back to the scratch key. Without this the reads below would look inside "number".
    stack.CloseKey();
    const BYTE blob[] = {1, 2, 3, 4, 5};

    struct DwordCase {
        const char *name;
        bool found;
        // "number" is no value of the scratch key: its result comes from the subkey's default text
        // "1234", which GetDword turns into a number.
        DWORD value;
    } dwordCases[] = {{"count", true, 42}, {"number", true, 1234}, {"missing", false, 0}};
    for (const DwordCase &c : dwordCases) {
        DWORD value = 0;
        EXPECT_EQ(stack.GetDword(c.name, &value), c.found) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }

    struct StrCase {
        const char *name;
        // Counts bytes including the terminator. The Korean text takes six bytes in UTF-8 and so
        // needs seven, which is why size 6 is refused. "count" fails at full size because GetStr
        // does not turn a DWORD into text.
        int size;
        bool found;
        const char *text;
    } strCases[] = {
        {"wide", 64, true, "C:\\Program Files\\Tarvonex"},
        {"korean", 64, true, "\xED\x95\x9C\xEA\xB8\x80"},
        {"korean", 6, false, ""},
        {"number", 64, true, "1234"},
        {"count", 64, false, ""},
        {"missing", 64, false, ""},
    };
    for (const StrCase &c : strCases) {
        char text[64] = {};
        EXPECT_EQ(stack.GetStr(c.name, text, c.size), c.found) << c.name << " size " << c.size;
        // The buffer's content after a failure is left open, so the text is compared only for
        // values that were found.
        if (c.found) {
            EXPECT_STREQ(text, c.text) << c.name;
        }
    }

    HKEY key = nullptr;
    // The blob is written through a separate handle, so GetBinary is checked against data the
    // stack did not write itself.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, scratch.WideName(), 0, KEY_SET_VALUE, &key),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"blob", 0, REG_BINARY, blob, sizeof(blob));
    RegCloseKey(key);
    BYTE read[8] = {};
    // Goes in as the buffer's capacity, 8, and comes back as the bytes read, 5.
    DWORD size = sizeof(read);
    EXPECT_TRUE(stack.GetBinary("blob", read, &size));
    EXPECT_EQ(size, sizeof(blob));
    EXPECT_EQ(memcmp(read, blob, sizeof(blob)), 0);

    EXPECT_TRUE(stack.DeleteValue("count"));
    EXPECT_FALSE(stack.DeleteValue("count"));
    EXPECT_FALSE(stack.DeleteKey("missing"));
    EXPECT_TRUE(stack.DeleteKey("number"));
    DWORD value = 0;
    // With the subkey gone, its default value can no longer answer for "number".
    EXPECT_FALSE(stack.GetDword("number", &value));
}

TEST(Registry, NamesInCodePageOrUtf8)
{
    ScratchKey scratch;
    // "ü" in the Western code page and in UTF-8 names the same key.
    std::string keyName = std::string(scratch.Name()) + "\\k\xC3\xBC";
    // The second argument picks how narrow names are read: false for UTF-8, true for the code
    // page. The key is made one way and opened the other, and the value 7 shows that both reach
    // the same key.
    RegKeyStack utf8Names(HKEY_CURRENT_USER, false);
    ASSERT_TRUE(utf8Names.CreateKey(keyName.c_str()));
    ASSERT_TRUE(utf8Names.SetDword("v", 7));
    utf8Names.CloseAll();

    // Byte 0xFC is ü in code page 1252 but may be another character elsewhere. The UTF-8 half has
    // already run by now.
    if (GetACP() != 1252)
        GTEST_SKIP() << "the code-page row needs code page 1252";
    RegKeyStack codePageNames(HKEY_CURRENT_USER, true);
    std::string codePageName = std::string(scratch.Name()) + "\\k\xFC";
    ASSERT_TRUE(codePageNames.OpenKey(codePageName.c_str()));
    DWORD value = 0;
    EXPECT_TRUE(codePageNames.GetDword("v", &value));
    EXPECT_EQ(value, 7u);
}

TEST(Registry, AppKeyAndMachineGuid)
{
    ScratchKey scratch;
    // Skips the leading Software part, because OpenAppKey supplies it. The app key then lands
    // below the scratch key and is deleted with it. The pointer is valid as long as scratch lives.
    const char *company = scratch.Name() + strlen("Software\\");
    // The root is deliberately not the one expected: the check below finds the key under
    // HKEY_CURRENT_USER all the same. Nothing exists there beforehand, so OpenAppKey must also
    // create the keys.
    RegKeyStack stack(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(stack.OpenAppKey(company, "Tarvonex"));
    ASSERT_TRUE(stack.SetStrU8("Path", "C:\\Tools\\Tarvonex"));
    HKEY key = nullptr;
    std::wstring expected = std::wstring(scratch.WideName()) + L"\\Tarvonex";
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, expected.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS)
        << "OpenAppKey works below HKEY_CURRENT_USER";
    RegCloseKey(key);

    RegKeyStack machine(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(machine.OpenKey("SOFTWARE\\Microsoft\\Cryptography"));
    char guid[128] = {};
    ASSERT_TRUE(machine.GetMachineGuid(guid));
    // 32 hex digits and four hyphens, without braces. The eight-byte buffer below cannot hold that
    // and must be refused.
    EXPECT_EQ(strlen(guid), 36u) << guid;
    char small[8];
    EXPECT_FALSE(machine.GetMachineGuid(small, sizeof(small)));
}
