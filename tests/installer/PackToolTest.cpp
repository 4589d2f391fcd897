// The payload as programs meet it: the build-time packer run as a process, and
// a running program that finds the payload appended to its own file.
#include "Fixtures.h"
#include "support/TempDir.h"

#include "foundation/PacketDict.h"
#include "installer/Payload.h"
#include "installer/PayloadPack.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Tests the payload from outside and from inside a process. The first test runs the packer found
// beside this program on bad and good command lines, then opens its output with the installer's
// own functions. The second appends a payload to a copy of this program and runs it; this
// environment variable tells the copy that it is the child and which version to expect, and the
// child's exit code carries its result back.
constexpr wchar_t CHILD_VARIABLE[] = L"TX_PAYLOAD_CHILD_VERSION";

std::wstring OwnPath()
{
    // 32768 characters hold the longest path Windows allows with its terminator, so the name is
    // not cut off.
    std::vector<wchar_t> path(32768, L'\0');
    GetModuleFileNameW(nullptr, path.data(), (DWORD)path.size());
    return path.data();
}

// The folder keeps its trailing backslash because of the + 1, so C:\t\tests.exe and "a.exe" give
// C:\t\a.exe.
std::wstring BesideSelf(const wchar_t *name)
{
    std::wstring path = OwnPath();
    return path.substr(0, path.rfind(L'\\') + 1) + name;
}

// Runs the command line and returns the exit code, or -1 when it did not start.
long RunProcess(const std::wstring &commandLine)
{
    // CreateProcessW may write into the command line it is given, so it gets a copy of its own.
    std::wstring line = commandLine;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &process))
        return -1;
    // After two minutes the wait gives up; a process still running then reports 259
    // (STILL_ACTIVE), which matches none of the exit codes expected here.
    WaitForSingleObject(process.hProcess, 120000);
    DWORD code = (DWORD)-1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return (long)code;
}

std::wstring Quoted(const std::wstring &text)
{
    return L"\"" + text + L"\"";
}

} // namespace

TEST(PackTool, PacksTheListedFilesBehindTheImage)
{
    TempDir dir;
    const std::wstring tool = Quoted(BesideSelf(L"payloadpack.exe"));
    ASSERT_TRUE(dir.WriteFile(L"image.exe", "MZ image bytes\n=\n"));
    ASSERT_TRUE(WriteFileWithTime(dir / L"\uD504\uB85C\uADF8\uB7A8.exe", NoiseBytes(300000, 5),
                                  FileTimeOf(1600000000)));
    ASSERT_TRUE(WriteFileWithTime(dir / L"readme.txt", "hello", FileTimeOf(1600000100)));
    // One byte more than a record may hold, for the case that must be refused.
    ASSERT_TRUE(WriteFileWithTime(dir / L"huge.bin", std::string(PAYLOAD_MAX_FILE_SIZE + 1, 'h'),
                                  FileTimeOf(1600000000)));
    const std::wstring image = Quoted(dir / L"image.exe");
    const std::wstring output = Quoted(dir / L"setup.exe");
    // The key before the equals sign becomes the record's name, independent of the file's name on
    // disk, which here is not ASCII. The quotes enclose the whole key=path pair, so that a space
    // in the path does not split it.
    const std::wstring program =
        L"\"Tarvonex.exe.x64=" + (dir / L"\uD504\uB85C\uADF8\uB7A8.exe") + L"\"";
    const std::wstring readme = L"\"doc\\readme.txt=" + (dir / L"readme.txt") + L"\"";

    struct Case {
        const char *name;
        std::wstring arguments;
        long exitCode;
    };
    // Exit code 2 stands for too few arguments, 1 for the other failures. All cases but the first
    // name the same usable output, and the packed one comes last, so the checks below read the
    // file it wrote.
    const Case cases[] = {
        {"too few arguments", image + L" " + output + L" 3.80", 2},
        {"argument without a key", image + L" " + output + L" 3.80 " + Quoted(dir / L"readme.txt"),
         1},
        {"missing file", image + L" " + output + L" 3.80 \"x=" + (dir / L"absent") + L"\"", 1},
        {"file over the record limit",
         image + L" " + output + L" 3.80 \"x=" + (dir / L"huge.bin") + L"\"", 1},
        {"missing image", Quoted(dir / L"absent.exe") + L" " + output + L" 3.80 " + readme, 1},
        {"packed", image + L" " + output + L" 3.80 " + program + L" " + readme, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RunProcess(tool + L" " + c.arguments), c.exitCode) << c.name;

    // The 17 bytes are the complete image, which must stand unchanged in front of the payload.
    EXPECT_EQ(ReadWhole(dir / L"setup.exe").compare(0, 17, "MZ image bytes\n=\n"), 0);
    PacketDict dict;
    ASSERT_EQ(OpenPayload((dir / L"setup.exe").c_str(), dict), PayloadState::Unpacked);
    EXPECT_EQ(PayloadVersion(dict), L"3.80");
    // The version record comes first, then the two files in the order of the arguments.
    ASSERT_EQ(dict.Count(), 3u);
    EXPECT_STREQ(dict.KeyAt(0), "ver");
    EXPECT_STREQ(dict.KeyAt(1), "Tarvonex.exe.x64");
    EXPECT_STREQ(dict.KeyAt(2), "doc\\readme.txt");
    bool needsReboot = false;
    ASSERT_TRUE(ExtractFile(dict, "Tarvonex.exe.x64", (dir / L"out.exe").c_str(), needsReboot));
    EXPECT_TRUE(ReadWhole(dir / L"out.exe") == NoiseBytes(300000, 5));
    EXPECT_TRUE(MatchesPayload(dict, "doc\\readme.txt", (dir / L"readme.txt").c_str()));
}

// The parent copies this very test program with a payload appended and runs
// only this test in the copy, which then must find the payload in itself.
TEST(PayloadOwnFile, TheRunningProgramFindsThePayloadAppendedToIt)
{
    wchar_t expected[64];
    // The call returns 0 when the variable is not set, which is the parent's case. The child
    // returns from this branch before the packing below, so it never starts a copy of its own.
    if (GetEnvironmentVariableW(CHILD_VARIABLE, expected, 64)) {
        PacketDict dict;
        ASSERT_TRUE(LoadPayload(dict));
        ASSERT_TRUE(VerifyPayload(dict));
        EXPECT_EQ(PayloadVersion(dict), expected);
        return;
    }
    PacketDict none;
    EXPECT_FALSE(LoadPayload(none)) << "a program without a payload finds none in itself";
    EXPECT_EQ(none.Count(), 0u);

    TempDir dir;
    PayloadPacker packer("9.99");
    ASSERT_TRUE(packer.AddBytes("doc\\readme.txt", "child", 5, 1600000000));
    ASSERT_TRUE(packer.WriteInstaller(OwnPath().c_str(), (dir / L"child.exe").c_str()));
    // Set in this process because RunProcess passes no environment block, so the child inherits
    // this one.
    ASSERT_TRUE(SetEnvironmentVariableW(CHILD_VARIABLE, L"9.99"));
    long code =
        RunProcess(Quoted(dir / L"child.exe") +
                   L" --gtest_filter=PayloadOwnFile.TheRunningProgramFindsThePayloadAppendedToIt");
    // Cleared so that the test takes the parent's path again if it is repeated in this process.
    SetEnvironmentVariableW(CHILD_VARIABLE, nullptr);
    // A gtest program exits with 0 only if its tests passed, so a failed check in the child fails
    // here too.
    EXPECT_EQ(code, 0);
}
