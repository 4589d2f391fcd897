// "&Check Update" in the real program on a display of its own, against a
// local update host named by "update_host": a description signed with a key
// of the test's (the publisher's private key is never at hand) is refused,
// and the refusal stands in the status pane; after an update the home page
// stands there as a link.
#include "update/UpdateSite.h"

#include <gtest/gtest.h>

#include <richedit.h>

#include "GuiDriver.h"
#include "foundation/Text.h"
#include "resources/ResourceIds.h"
#include "support/TempDir.h"

TEST(UpdateGui, CheckUpdateShowsTheRefusalInTheStatusPane)
{
    TempDir dir;
    UpdateSite site;
    ASSERT_TRUE(site.Start(dir));
    PacketDict description;
    ASSERT_TRUE(site.Describe(site.Offer("9.99"), description));
    site.ServeDescription(UpdateSite::Packet(description));
    Program program({"lcid=1033", "updCheck=0",
                     std::string("update_host=") + Utf16ToUtf8Tmp(site.HostUrl().c_str())});
    ASSERT_TRUE(program.Started());
    program.PostCommand(IDM_CHECK_UPDATE);
    EXPECT_TRUE(WaitUntil([&] { return program.Text(IDC_STATUS_PANE) == L"Verify error"; }))
        << Utf16ToUtf8Tmp(program.Text(IDC_STATUS_PANE).c_str());
    Screenshot("update-refused");
    EXPECT_EQ(site.server.Requests().size(), 1u);
    EXPECT_FALSE(site.InstallerStarted(0));
}

TEST(UpdateGui, UpdatedStartShowsTheHomePageAsALink)
{
    Program program({"lcid=1033", "updCheck=0"}, L"/updated");
    ASSERT_TRUE(program.Started());
    const std::wstring done = L"Update done. (ver3.80) ";
    EXPECT_TRUE(WaitUntil([&] {
        return program.Text(IDC_STATUS_PANE).compare(0, done.size(), done) == 0;
    })) << Utf16ToUtf8Tmp(program.Text(IDC_STATUS_PANE).c_str());
    EXPECT_TRUE(SendMessageW(program.Item(IDC_STATUS_PANE), EM_GETAUTOURLDETECT, 0, 0));
    Screenshot("update-done");
}
