// Protected folders, their virtual-store counterparts, privileges and the
// integrity level of the test process.
#include <gtest/gtest.h>

#include "foundation/Rights.h"

#include <knownfolders.h>
#include <shlobj.h>
#include <string>

namespace {
// Returns an empty string when the folder cannot be found.
std::wstring KnownFolder(REFKNOWNFOLDERID id)
{
    PWSTR path = nullptr;
    std::wstring result;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)))
        result = path;
    // Needed after a failure too; CoTaskMemFree accepts null.
    CoTaskMemFree(path);
    return result;
}

// Cuts each wide unit to one byte, which garbles anything beyond Latin-1, so it suits only failure
// messages.
std::string Narrow(const std::wstring &text)
{
    return std::string(text.begin(), text.end());
}

std::wstring Lower(std::wstring text)
{
    // Works on a counted buffer, in the function's own copy of the text.
    CharLowerBuffW(text.data(), (DWORD)text.size());
    return text;
}
} // namespace

// A folder protects itself and what lies below it, and the match must end at a separator: "Program
// Files Extra" and "Windowss" share the leading text but are not protected. Case, slash direction
// and a long-path prefix make no difference.
TEST(Rights, IsProtectedPath)
{
    std::wstring programFiles = KnownFolder(FOLDERID_ProgramFiles);
    std::wstring windows = KnownFolder(FOLDERID_Windows);
    std::wstring programData = KnownFolder(FOLDERID_ProgramData);
    // With an empty folder name the rows below would test meaningless paths, so the test stops
    // here.
    ASSERT_FALSE(programFiles.empty());
    wchar_t temp[MAX_PATH];
    // The row using this expects the account's temp folder to lie outside the protected folders.
    GetTempPathW(MAX_PATH, temp);
    struct Case {
        std::wstring path;
        bool expected;
    } cases[] = {
        {programFiles, true},
        {programFiles + L"\\", true},
        {programFiles + L"\\Tarvonex\\Tarvonex2.ini", true},
        {programFiles + L"/Tarvonex", true},
        {Lower(programFiles) + L"\\tarvonex", true},
        {L"\\\\?\\" + programFiles + L"\\Tarvonex", true},
        {programFiles + L" Extra\\Tarvonex", false},
        {programFiles + L"X", false},
        {windows + L"\\System32", true},
        {windows + L"s", false},
        {programData + L"\\Kelmora", true},
        {temp, false},
        {L"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsProtectedPath(c.path.c_str()), c.expected) << Narrow(c.path);
}

TEST(Rights, VirtualStorePath)
{
    std::wstring programFiles = KnownFolder(FOLDERID_ProgramFiles);
    std::wstring localAppData = KnownFolder(FOLDERID_LocalAppData);
    // The substr(2) below drops the drive letter and colon, which is right only for a path that
    // starts with a drive.
    ASSERT_EQ(programFiles.compare(1, 2, L":\\"), 0) << Narrow(programFiles);
    std::wstring protectedFile = programFiles + L"\\Tarvonex\\Tarvonex2.ini";
    // The store mirrors the path without its drive, so C:\Program Files\Tarvonex\Tarvonex2.ini is
    // looked for under VirtualStore\Program Files\Tarvonex.
    std::wstring storeFile = localAppData + L"\\VirtualStore" + protectedFile.substr(2);
    struct Case {
        const char *name;
        std::wstring path;
        // Wide units including the terminator. Where no store path is given, the output is the
        // input, cut if needed: size 8 leaves the seven units of D:\Data.
        int outSize;
        bool expected;
        std::wstring out;
    } cases[] = {
        {"protected", protectedFile, MAX_PATH, true, storeFile},
        {"unprotected", L"D:\\Data\\a.ini", MAX_PATH, false, L"D:\\Data\\a.ini"},
        {"not a drive path", L"\\\\server\\share\\a.ini", MAX_PATH, false,
         L"\\\\server\\share\\a.ini"},
        {"no room for the store path", protectedFile, (int)protectedFile.size() + 1, false,
         protectedFile},
        {"no room for the copy", L"D:\\Data\\a.ini", 8, false, L"D:\\Data"},
    };
    for (const Case &c : cases) {
        wchar_t out[MAX_PATH];
        EXPECT_EQ(VirtualStorePath(c.path.c_str(), out, c.outSize), c.expected) << c.name;
        EXPECT_EQ(std::wstring(out), c.out) << c.name;
    }
}

TEST(Rights, PrivilegesAndIntegrity)
{
    struct Case {
        // The first is a privilege ordinary accounts hold by default, so enabling it needs no
        // administrator. The second is a name Windows does not know.
        const wchar_t *privilege;
        bool expected;
    } cases[] = {{SE_CHANGE_NOTIFY_NAME, true}, {L"SeNoSuchPrivilege", false}};
    for (const Case &c : cases)
        EXPECT_EQ(EnablePrivilege(c.privilege), c.expected) << Narrow(c.privilege);
    // Holds only if the tests are not themselves started at low integrity.
    EXPECT_FALSE(IsLowIntegrity());
}
