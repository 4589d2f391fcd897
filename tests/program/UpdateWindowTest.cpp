// The update check of the real main window against a local update host:
// "&Check Update" through the window's command, the question in the window's
// own message box, the hand-off to the stand-in installer and the window's
// close; a refused description in the status pane; the "/updated" message
// with its links.
#include "update/UpdateSite.h"

#include "DialogDriver.h"
#include "MainWindowFixture.h"

#include <richedit.h>

#include "foundation/Text.h"
#include "foundation/Version.h"
#include "resources/LangResources.h"

namespace {

// Turns window text into a std::string of UTF-8, so that gtest compares it with plain literals and
// prints it readably when a check fails.
std::string Narrow(const std::wstring &text)
{
    return Utf16ToUtf8Tmp(text.c_str());
}

// Gives each test its own update site and a window that trusts that site alone. The site has to
// start first, because the window's settings take their host and key from it.
class UpdateWindow : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        ASSERT_TRUE(site.Start(dir));
        window = MakeWindow({L"Tarvonex.exe", L"/no_exec"});
        ASSERT_TRUE(window->hWnd);
        // The test's host and key in place of the publisher's, English texts.
        WStrCopyN(window->cfg.updateHost, site.HostUrl().c_str(), updateHostMaxChars);
        // Descriptions in these tests are signed by the site's own key, so without this blob even
        // an untouched packet would fail its verification.
        ASSERT_TRUE(window->cfg.updateKeyBlob.Set(site.publicBlob.Buf(), site.publicBlob.Len()));
        window->uiLang = englishResources;
    }

    void TearDown() override
    {
        // A hand-over to the installer closes the window during the test, so it is destroyed here
        // only while its handle still names a window.
        if (window && IsWindow(window->hWnd))
            window->Destroy();
        MainWindowFixture::TearDown();
    }

    // Offers the given version on the site and returns its signed description as a packet. It
    // returns a value, so it uses EXPECT_TRUE: gtest's ASSERT macros work only in functions
    // returning void.
    std::string Signed(const char *version)
    {
        PacketDict description;
        EXPECT_TRUE(site.Describe(site.Offer(version), description));
        return UpdateSite::Packet(description);
    }

    // Declared before the window, so it is destroyed after it: members go in reverse order.
    UpdateSite site;
    std::unique_ptr<TMainWindow> window;
};

TEST_F(UpdateWindow, CheckUpdateCommandHandsOverToTheInstaller)
{
    UpdateOffer offer = site.Offer("9.99");
    site.ServeDescription(Signed("9.99"));
    site.ServeInstaller(HttpResponse("200 OK", offer.installer));
    // Copied before the command runs, so that the wait below can still ask about this handle once
    // the window has closed.
    HWND hwnd = window->hWnd;
    std::wstring asked;
    // Set up before the command is sent, since the question is a dialog that needs its answer
    // while it is open. The text is read before IDOK is pressed, because the press ends the
    // dialog.
    DialogDriver answerer({{IDC_MESSAGE_TEXT, [&](HWND dialog) {
                                asked = DialogDriver::Text(dialog, IDC_MESSAGE_TEXT);
                                DialogDriver::Press(dialog, IDOK);
                            }}});
    window->SendMessageW(WM_COMMAND, IDM_CHECK_UPDATE);
    ASSERT_TRUE(PumpWhile([&] { return IsWindow(hwnd) != FALSE; }, 60000))
        << "the window did not close for the installer";
    EXPECT_EQ(Narrow(asked), "New version (v9.99) was found.\r\nUpdate Now?");
    ASSERT_TRUE(site.InstallerStarted());
    std::string record = site.Record();
    std::string programDir = Narrow(window->cfg.exeDir);
    EXPECT_NE(record.find(" /UPDATE /DIR=\"" + programDir + "\"\n"), std::string::npos) << record;
    EXPECT_NE(record.find("folder=" + programDir + "\n"), std::string::npos) << record;
    // The requests announce the program, its options and the installation id.
    std::vector<std::string> requests = site.server.Requests();
    // One request fetches the description and one the installer.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].find("\r\nUser-Agent: Tarvonex ver3.80(x64) "), std::string::npos)
        << requests[0];
}

TEST_F(UpdateWindow, RefusedDescriptionIsShownInTheStatusPane)
{
    std::string packet = Signed("9.99");
    // Flips a single bit near the end and keeps the packet's length, so the refusal comes from the
    // altered content and not from a missing piece.
    packet[packet.size() - 3] ^= 0x01;
    site.ServeDescription(packet);
    window->SendMessageW(WM_COMMAND, IDM_CHECK_UPDATE);
    // The wait ends at the first text in the pane, so the error has to be the first thing shown
    // there.
    ASSERT_TRUE(PumpWhile([&] { return window->FieldText(IDC_STATUS_PANE).empty(); }, 60000));
    EXPECT_EQ(Narrow(window->FieldText(IDC_STATUS_PANE)), "Verify error");
    EXPECT_TRUE(IsWindow(window->hWnd));
    EXPECT_FALSE(site.InstallerStarted(0));
    LRESULT mask = window->SendDlgItemMessageW(IDC_STATUS_PANE, EM_GETEVENTMASK);
    EXPECT_TRUE(mask & ENM_LINK) << "update messages turn link detection on";
}

TEST_F(UpdateWindow, UpdatedStartShowsTheHomePageAsALink)
{
    // This window is separate from the fixture's, which TearDown looks after, so the test destroys
    // it itself at the end.
    auto updated = MakeWindow({L"Tarvonex.exe", L"/updated"});
    ASSERT_TRUE(PumpWhile([&] { return updated->FieldText(IDC_STATUS_PANE).empty(); }, 30000));
    wchar_t format[256], homePage[256], expected[1024];
    LoadLangString(IDS_UPDATE_DONE, updated->uiLang, format, 256);
    LoadLangString(IDS_HOMEPAGE_URL, updated->uiLang, homePage, 256);
    FormatBoundedW(expected, 1024, format, VersionText(false), homePage);
    // The rich edit keeps CR alone for a line break.
    std::wstring shown = updated->FieldText(IDC_STATUS_PANE);
    std::wstring wanted = expected;
    // Drops the LF of each pair, so "a\r\nb" becomes "a\rb". Both texts get the same treatment and
    // compare equal whichever form of line break they came with.
    for (size_t at = wanted.find(L"\r\n"); at != std::wstring::npos; at = wanted.find(L"\r\n"))
        wanted.erase(at + 1, 1);
    for (size_t at = shown.find(L"\r\n"); at != std::wstring::npos; at = shown.find(L"\r\n"))
        shown.erase(at + 1, 1);
    EXPECT_EQ(Narrow(shown), Narrow(wanted));
    EXPECT_TRUE(updated->SendDlgItemMessageW(IDC_STATUS_PANE, EM_GETEVENTMASK) & ENM_LINK);
    EXPECT_TRUE(updated->SendDlgItemMessageW(IDC_STATUS_PANE, EM_GETAUTOURLDETECT));
    updated->Destroy();
}

} // namespace
