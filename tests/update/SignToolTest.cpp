// The publisher's signing tool: a description it writes for an installer is
// accepted by the program's signature check with the matching public key, and
// carries the installer's size and digest; a description signed again takes
// the new signature.
#include <gtest/gtest.h>

#include <windows.h>

#include "UpdateSigning.h"
#include "foundation/Digest.h"
#include "foundation/PacketDict.h"
#include "support/TempDir.h"

#include <string>
#include <vector>

namespace {

// Returns the tool's exit code, or DWORD(-1) when it could not be started. A tool still running
// after 60 seconds yields STILL_ACTIVE (259), so a hang also fails a check for 0.
DWORD RunSigner(const std::wstring &arguments)
{
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring tool = exe;
    // The signer is looked for beside the running test program: the + 1 keeps the last backslash,
    // so only the file name is exchanged.
    tool = tool.substr(0, tool.rfind(L'\\') + 1) + L"updsign.exe";
    // The tool's path is repeated in quotes because the command line must carry the program name
    // as its first argument. The string is not const because CreateProcessW may write into that
    // buffer.
    std::wstring command = L"\"" + tool + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(tool.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &process))
        return DWORD(-1);
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = DWORD(-1);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return code;
}

// Keeps a path with spaces together as one argument of the tool.
std::wstring Quoted(const std::wstring &path)
{
    return L"\"" + path + L"\"";
}

TEST(SignTool, WritesADescriptionTheProgramAccepts)
{
    TempDir dir;
    SigningKey key, other;
    ASSERT_TRUE(key.Generate());
    ASSERT_TRUE(other.Generate());
    std::string privateBlob;
    DynBuf publicBlob, otherBlob;
    ASSERT_TRUE(key.ExportPrivate(privateBlob));
    ASSERT_TRUE(key.ExportPublic(publicBlob));
    ASSERT_TRUE(other.ExportPublic(otherBlob));
    ASSERT_TRUE(dir.WriteFile(L"release.key", privateBlob));
    // The bytes run through all 256 values, zeros included, because 7 is odd. A tool that stopped
    // at a zero byte would report a wrong size and digest.
    std::string installer(70000, '\0');
    for (size_t i = 0; i < installer.size(); i++)
        installer[i] = (char)(i * 7);
    ASSERT_TRUE(dir.WriteFile(L"setup.exe", installer));

    ASSERT_EQ(RunSigner(Quoted(dir / L"release.key") + L" " + Quoted(dir / L"setup.exe") +
                        L" 3.90b2 /tarvonex/setup.exe " + Quoted(dir / L"update.dat") +
                        L" mirror-a.example mirror-b.example"),
              0u);
    std::string packet = dir.ReadFile(L"update.dat");
    PacketDict description;
    // Unpack returns the bytes it consumed, so equality with the file's size also proves that
    // nothing trails the packet.
    ASSERT_EQ(description.Unpack(packet.data(), packet.size()), packet.size());
    EXPECT_TRUE(VerifySignature(description, publicBlob));
    EXPECT_FALSE(VerifySignature(description, otherBlob));
    // The order is "time", "x64", "SIGN". The count is asserted first because KeyAt(2) relies on a
    // third entry.
    ASSERT_EQ(description.Count(), 3u);
    EXPECT_STREQ(description.KeyAt(0), "time");
    EXPECT_STREQ(description.KeyAt(2), "SIGN");

    PacketDict x64;
    ASSERT_TRUE(description.GetDict("x64", x64));
    U8str version, path;
    int64_t size = 0;
    DynBuf hash;
    std::vector<U8str> sites;
    ASSERT_TRUE(x64.GetStr("ver", version) && x64.GetStr("path", path) &&
                x64.GetInt("size", size) && x64.GetBytes("hash", hash) &&
                x64.GetStrList("sites", sites));
    EXPECT_STREQ(version.Str(), "3.90b2");
    EXPECT_STREQ(path.Str(), "/tarvonex/setup.exe");
    EXPECT_EQ(size, (int64_t)installer.size());
    DigestCtx digest;
    BYTE expected[32];
    ASSERT_TRUE(digest.Init(SHA256) && digest.Update(installer.data(), (DWORD)installer.size()) &&
                digest.GetDigest(expected));
    ASSERT_EQ(hash.Len(), 32u);
    EXPECT_EQ(memcmp(hash.Buf(), expected, 32), 0);
    ASSERT_EQ(sites.size(), 2u);
    EXPECT_STREQ(sites[1].Str(), "mirror-b.example");

    // Signing the description again with another key: only that key's
    // public half accepts it now.
    std::string otherPrivate;
    ASSERT_TRUE(other.ExportPrivate(otherPrivate));
    ASSERT_TRUE(dir.WriteFile(L"other.key", otherPrivate));
    // With three arguments the tool takes a key, an existing description and an output file; the
    // longer form above builds a description from an installer.
    ASSERT_EQ(RunSigner(Quoted(dir / L"other.key") + L" " + Quoted(dir / L"update.dat") + L" " +
                        Quoted(dir / L"again.dat")),
              0u);
    std::string again = dir.ReadFile(L"again.dat");
    PacketDict resigned;
    ASSERT_EQ(resigned.Unpack(again.data(), again.size()), again.size());
    // Still three entries: the new signature took the place of the old SIGN instead of being added
    // beside it.
    EXPECT_EQ(resigned.Count(), 3u);
    EXPECT_TRUE(VerifySignature(resigned, otherBlob));
    EXPECT_FALSE(VerifySignature(resigned, publicBlob));

    // A key file that is no private key is refused, and nothing is written.
    ASSERT_TRUE(dir.WriteFile(L"public.key",
                              std::string((const char *)publicBlob.Buf(), publicBlob.Len())));
    // The description passed here is the one that was signed again successfully above, so the key
    // file is the only reason left for a refusal.
    EXPECT_NE(RunSigner(Quoted(dir / L"public.key") + L" " + Quoted(dir / L"update.dat") + L" " +
                        Quoted(dir / L"refused.dat")),
              0u);
    EXPECT_EQ(GetFileAttributesW((dir / L"refused.dat").c_str()), INVALID_FILE_ATTRIBUTES);
}

} // namespace
