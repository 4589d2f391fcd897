// The update check of the real program file against a local update host
// named by the setting "update_host": the daily check runs at the start of
// an interactive window and records its time, "&Check Update" (command 30044)
// asks again, and a description signed with any key but the publisher's is
// refused with "Verify error" in the status pane.
#include "update/UpdateSite.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "ProgramCopy.h"
#include "foundation/Text.h"
#include "resources/ResourceIds.h"

namespace {

std::wstring WindowText(HWND window)
{
    wchar_t text[1024] = L"";
    DWORD_PTR length = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, 1024, (LPARAM)text, SMTO_ABORTIFHUNG, 5000, &length);
    return text;
}

// A number of the settings file, which quotes its values.
int64_t SettingValue(const std::string &ini, const std::string &key)
{
    size_t at = ini.find("\r\n" + key + "=\"");
    return at == std::string::npos ? -1 : _atoi64(ini.c_str() + at + key.size() + 4);
}

TEST(UpdateProgram, DailyAndMenuChecksRefuseAForeignSignature)
{
    TempDir dir;
    UpdateSite site;
    ASSERT_TRUE(site.Start(dir));
    PacketDict description;
    ASSERT_TRUE(site.Describe(site.Offer("9.99"), description));
    site.ServeDescription(UpdateSite::Packet(description));
    std::string host = Utf16ToUtf8Tmp(site.HostUrl().c_str());
    std::wstring program = InstallProgramCopy(
        dir, "lcid=1033\r\nupdCheck=1\r\nlastUpdCheck=0\r\nupdate_host=" + host + "\r\n");
    ASSERT_FALSE(program.empty());
    int64_t startTime = _time64(nullptr);
    DWORD processId = 0;
    HANDLE process = StartProgram(program, L"", &processId);
    ASSERT_NE(process, nullptr);

    // Nothing tells another process that the window is up or that a reply
    // was shown, so the test looks until it is (a safety limit only).
    auto waitFor = [&](auto done) {
        for (int i = 0; i < 3000; i++) {
            if (done())
                return true;
            if (WaitForSingleObject(process, 20) == WAIT_OBJECT_0)
                return false;
        }
        return false;
    };
    HWND window = nullptr;
    bool shown = waitFor([&] { return (window = FindProcessDialog(processId, L"Tarvonex")); });
    bool asked = shown && waitFor([&] { return site.server.Requests().size() >= 1; });
    HWND pane = window ? GetDlgItem(window, IDC_STATUS_PANE) : nullptr;
    bool refused = false;
    if (asked) {
        PostMessageW(window, WM_COMMAND, IDM_CHECK_UPDATE, 0);
        refused = waitFor([&] { return WindowText(pane) == L"Verify error"; });
    }
    std::wstring paneText = pane ? WindowText(pane) : L"";
    if (window)
        PostMessageW(window, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process, 30000) != WAIT_OBJECT_0)
        TerminateProcess(process, 1);
    CloseHandle(process);
    ASSERT_TRUE(shown) << "the window never came up";
    ASSERT_TRUE(asked) << "the daily check asked nothing";
    EXPECT_TRUE(refused) << Utf16ToUtf8Tmp(paneText.c_str());

    std::vector<std::string> requests = site.server.Requests();
    ASSERT_EQ(requests.size(), 2u) << "the daily check and the menu's";
    for (const std::string &request : requests) {
        EXPECT_EQ(request.rfind("GET /tarvonex-update.dat HTTP/1.1\r\n", 0), 0u) << request;
        EXPECT_NE(request.find("\r\nUser-Agent: Tarvonex ver3.80(x64) "), std::string::npos)
            << request;
    }
    // The daily check recorded its time before it asked.
    std::string ini = dir.ReadFile(L"app\\Tarvonex2.ini");
    int64_t recorded = SettingValue(ini, "lastUpdCheck");
    EXPECT_GE(recorded, startTime) << ini;
    EXPECT_LE(recorded, (int64_t)_time64(nullptr));
}

} // namespace
