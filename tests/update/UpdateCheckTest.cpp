// The update check against a local update host: a good description that ends
// with the stand-in installer started, every tampering and failure refused
// with its text and nothing started, the questions and the silent mode, the
// choice of download site, and the schedule of the automatic check.
#include "UpdateSite.h"

#include <gtest/gtest.h>

#include "config/ConfigStore.h"
#include "foundation/Http.h"
#include "foundation/Text.h"
#include "resources/LangResources.h"
#include "update/UpdateCheck.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// The limit applies to each reply separately, not to a whole Deliver call.
constexpr DWORD replyTimeoutMs = 30000;
const char homePage[] = "https://kelmora.example/tarvonex/";

std::string Narrow(const std::wstring &text)
{
    return Utf16ToUtf8Tmp(text.c_str());
}

// The main window as the check sees it: replies arrive at a message-only
// window, texts and questions are recorded, the question is answered as told.
class RecordingHost : public UpdateHost {
public:
    // A child of HWND_MESSAGE is never visible and gets no broadcasts, yet posted messages reach
    // it, which is all the check's replies need.
    RecordingHost()
    {
        window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                 nullptr);
    }
    ~RecordingHost() override { DestroyWindow(window); }

    HWND UpdateReplyWindow() override { return window; }
    void ShowUpdateStatus(const wchar_t *text) override { shown.push_back(Narrow(text)); }
    bool AskUpdate(const wchar_t *text) override
    {
        asked.push_back(Narrow(text));
        return answer;
    }
    bool RunInProgress() override { return running; }
    void CloseForInstaller() override { closed = true; }

    // Hands the next `count` replies to the check; false when one did not come.
    bool Deliver(UpdateCheck &check, int count)
    {
        for (int i = 0; i < count; i++) {
            MSG msg;
            // The clock restarts for each reply, so a slow first one does not shorten the wait for
            // the second.
            DWORD start = GetTickCount();
            // The filter takes only the message range from WM_TX_UPDATE_INFO to
            // WM_TX_UPDATE_DOWNLOAD, so the first constant must not be greater than the second.
            // Other messages stay in the queue.
            while (
                !PeekMessageW(&msg, window, WM_TX_UPDATE_INFO, WM_TX_UPDATE_DOWNLOAD, PM_REMOVE)) {
                // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0
                // to 0x10 gives 0x20, or 32 ms.
                DWORD elapsed = GetTickCount() - start;
                if (elapsed >= replyTimeoutMs)
                    return false;
                // With no handles to wait for, this sleeps until a message is posted or the rest
                // of the time is over: after 12000 ms, at most 18000 more. The check above keeps
                // the subtraction from going below zero. A wake-up for some other message just
                // leads back to PeekMessageW.
                MsgWaitForMultipleObjects(0, nullptr, FALSE, replyTimeoutMs - elapsed,
                                          QS_POSTMESSAGE);
            }
            if (msg.message == WM_TX_UPDATE_INFO)
                check.OnUpdateInfo((HttpReply *)msg.lParam);
            else
                check.OnUpdateDownload((HttpReply *)msg.lParam);
        }
        return true;
    }

    HWND window;
    // Both lists grow over the life of a test, so tests that run several checks clear them or
    // count on from the earlier entries.
    std::vector<std::string> shown;
    std::vector<std::string> asked;
    bool answer = true;
    bool running = false;
    bool closed = false;
};

// The check's clock is a function without arguments, so the time it returns has to live outside
// the fixture. SetUp sets it again for each test.
int64_t fixedNow;
int64_t FixedClock()
{
    return fixedNow;
}

// Joins the parts of one check: the local site answers the requests, the configuration points to
// that site and its key, and the host records what the user would see. A test serves its replies,
// starts a check and pumps the expected number of replies through the host. GoogleTest builds a
// new fixture for each test, so routes, requests and texts do not carry over from one test to
// another.
class UpdateCheckTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Comes first because the key blob and the host URL copied below exist only once the site
        // has started.
        ASSERT_TRUE(site.Start(dir));
        ASSERT_TRUE(dir.MakeDir(L"app"));
        // The program path lies in the test's own folder, so saved settings land there. Tests load
        // a second ConfigStore from the same path to see what was really saved.
        ASSERT_TRUE(cfg.LoadForProgram((dir / L"app\\Tarvonex.exe").c_str(), nullptr, nullptr));
        // The test's own key and host take the place of the publisher's.
        ASSERT_TRUE(cfg.updateKeyBlob.Set(site.publicBlob.Buf(), site.publicBlob.Len()));
        WStrCopyN(cfg.updateHost, site.HostUrl().c_str(), updateHostMaxChars);
        check = std::make_unique<UpdateCheck>(host, cfg, englishResources);
        fixedNow = 1000000000;
        check->clock = FixedClock;
    }
    // The time-out is not part of the fixture, so a test that shortens it would otherwise affect
    // the tests after it. TearDown also runs when the test body ended early at a failed assertion.
    void TearDown() override { SetHttpTimeout(defaultHttpTimeoutMs); }

    // Serves `description` and the stand-in, then runs a manual check through
    // `replies` replies.
    void RunCheck(const std::string &description, int replies, bool silent = false)
    {
        // The route must be in place before CheckUpdate sends its request. A failed ASSERT here
        // leaves only this helper, not the calling test, which is why callers go on to assert the
        // number of texts shown.
        site.ServeDescription(description);
        ASSERT_TRUE(check->CheckUpdate(silent));
        ASSERT_TRUE(host.Deliver(*check, replies)) << "a reply did not come";
    }

    std::string Signed(const UpdateOffer &offer)
    {
        PacketDict description;
        EXPECT_TRUE(site.Describe(offer, description));
        return UpdateSite::Packet(description);
    }

    void ExpectNothingStarted(const std::string &row)
    {
        EXPECT_FALSE(host.closed) << row;
        EXPECT_EQ(GetFileAttributesW(site.InstallerFile().c_str()), INVALID_FILE_ATTRIBUTES)
            << row << ": an installer file was written";
        EXPECT_FALSE(site.InstallerStarted(0)) << row;
    }

    // Members are destroyed in reverse order: the check goes before the host and configuration it
    // was given, and the temporary folder goes last, after the site that uses it.
    TempDir dir;
    UpdateSite site;
    ConfigStore cfg;
    RecordingHost host;
    std::unique_ptr<UpdateCheck> check;
};

// The two replies are the description and then the download. The question comes between them, and
// the host's default answer is yes.
TEST_F(UpdateCheckTest, GoodDescriptionStartsTheVerifiedInstaller)
{
    UpdateOffer offer = site.Offer("9.99");
    site.ServeInstaller(HttpResponse("200 OK", offer.installer));
    RunCheck(Signed(offer), 2);

    ASSERT_EQ(host.asked.size(), 1u);
    EXPECT_EQ(host.asked[0], "New version (v9.99) was found.\r\nUpdate Now?");
    EXPECT_TRUE(host.shown.empty()) << host.shown[0];
    ASSERT_TRUE(site.InstallerStarted()) << "the stand-in did not run";
    EXPECT_TRUE(host.closed) << "the program closes for the installer";
    EXPECT_EQ(ReadWholeFile(site.InstallerFile()), offer.installer);
    std::string app = Narrow(dir / L"app");
    EXPECT_EQ(site.Record(), "command=" + Narrow(site.InstallerFile()) + " /UPDATE /DIR=\"" + app +
                                 "\"\nfolder=" + app + "\n");
    // The request line of the download names the offered path.
    std::vector<std::string> requests = site.server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(requests[1].rfind("GET /dl/setup.exe HTTP/1.1\r\n", 0), 0u) << requests[1];
}

// Descriptions that must not be believed, and offers that must not be taken:
// each ends the check with its text and starts nothing.
TEST_F(UpdateCheckTest, TamperedOrUselessDescriptionsStartNothing)
{
    enum Change {
        WRONG_SIGNATURE,
        REORDERED,
        APPENDED_AFTER_SIGN,
        SHORT_HASH,
        NO_VERSION,
        NO_SIZE,
        NO_X64,
        NOT_A_PACKET,
        SAME_VERSION,
        OLDER_VERSION,
        SIGNED_BY_ANOTHER_KEY,
    };
    struct Case {
        const char *name;
        Change change;
        std::string shown;
    } cases[] = {
        {"a changed signature byte", WRONG_SIGNATURE, "Verify error"},
        {"entries reordered", REORDERED, "Verify error"},
        {"an entry appended after SIGN", APPENDED_AFTER_SIGN, "Verify error"},
        {"signed by a key not ours", SIGNED_BY_ANOTHER_KEY, "Verify error"},
        {"not a packet", NOT_A_PACKET, "Verify error"},
        {"a 31-byte hash", SHORT_HASH, "tarvonex-update.dat: hash not found or size(31) err"},
        {"no ver", NO_VERSION, "tarvonex-update.dat: ver not found"},
        {"no size", NO_SIZE, "tarvonex-update.dat: size not found err"},
        {"no x64", NO_X64, "tarvonex-update.dat: key not found(x64)"},
        {"the running version", SAME_VERSION, "Not need to update\r\n(3.80 -> 3.80)"},
        {"an older version", OLDER_VERSION, "Not need to update\r\n(3.80 -> 3.79b2)"},
    };
    for (const Case &c : cases) {
        host.shown.clear();
        host.asked.clear();
        // The refusals for version need a version that is not newer than the running 3.80. The
        // other rows offer 9.99, so the version cannot be what stops them.
        UpdateOffer offer = site.Offer(c.change == SAME_VERSION    ? "3.80"
                                       : c.change == OLDER_VERSION ? "3.79b2"
                                                                   : "9.99");
        site.ServeInstaller(HttpResponse("200 OK", offer.installer));
        PacketDict description;
        // Built without a signature: the field changes below are made first and then signed, so
        // those rows pass the signature check and reach the check of the field itself.
        ASSERT_TRUE(BuildDescription(offer, "2026/12/26 03:00:00", description)) << c.name;
        PacketDict x64;
        ASSERT_TRUE(description.GetDict("x64", x64));
        if (c.change == SHORT_HASH) {
            // One byte less than a SHA-256 digest; the expected text names this length, 31.
            BYTE hash[31] = {};
            x64.SetBytes("hash", hash, sizeof(hash));
        }
        if (c.change == NO_VERSION)
            x64.DelKey("ver");
        if (c.change == NO_SIZE)
            x64.DelKey("size");
        description.SetDict("x64", x64);
        // Must follow SetDict, which would put the entry back.
        if (c.change == NO_X64)
            description.DelKey("x64");
        if (c.change == SIGNED_BY_ANOTHER_KEY) {
            SigningKey other;
            ASSERT_TRUE(other.Generate());
            ASSERT_TRUE(SignDescription(description, other.Provider(), other.KeySpec()));
        } else {
            // Signs the description as changed. The rows that tamper after signing do so below, on
            // the finished packet or its entries.
            ASSERT_TRUE(SignDescription(description, site.key.Provider(), site.key.KeySpec()))
                << c.name;
        }
        std::string packet = UpdateSite::Packet(description);
        // Flips one bit in the third byte from the end, where the signature lies as the last
        // entry. The packet keeps its length and can still be unpacked, so only the verification
        // can fail.
        if (c.change == WRONG_SIGNATURE)
            packet[packet.size() - 3] ^= 0x01;
        if (c.change == REORDERED) {
            // The same entries and signature, "x64" before "time".
            DynBuf sign;
            U8str time;
            description.GetBytes("SIGN", sign);
            description.GetStr("time", time);
            PacketDict reordered;
            reordered.SetDict("x64", x64);
            reordered.SetStr("time", time.Str());
            reordered.SetBytes("SIGN", sign.Buf(), sign.Len());
            packet = UpdateSite::Packet(reordered);
        }
        if (c.change == APPENDED_AFTER_SIGN) {
            // Everything up to and including SIGN stays as signed; the extra entry alone must
            // cause the refusal.
            description.SetStr("extra", "1");
            packet = UpdateSite::Packet(description);
        }
        if (c.change == NOT_A_PACKET)
            packet = "IP2:ff:" + packet.substr(4);
        // One reply only: a refused description ends the check before any download is requested.
        RunCheck(packet, 1);
        ASSERT_EQ(host.shown.size(), 1u) << c.name;
        EXPECT_EQ(host.shown[0], c.shown) << c.name;
        EXPECT_TRUE(host.asked.empty()) << c.name;
        ExpectNothingStarted(c.name);
    }
}

// Installers that are not the one described: each is refused after the
// download with its text, and nothing is written or started.
TEST_F(UpdateCheckTest, WrongDownloadsStartNothing)
{
    UpdateOffer offer = site.Offer("9.99");
    const std::string &good = offer.installer;
    std::string changed = good;
    // The size stays the same, so the size check passes and only the digest can tell the
    // difference.
    changed[changed.size() / 2] ^= 0x20;
    std::string announced = HttpResponse("200 OK", good);
    // The header is left as it was while the last 100 bytes of the body are missing.
    std::string cut = announced.substr(0, announced.size() - 100);
    // 0xA00001 is 10485761, one byte more than 10 MiB.
    std::string big(0xA00001, 'x');
    struct Case {
        const char *name;
        std::string reply;
        int64_t describedSize; // 0: the good installer's
        std::string shown;
    } cases[] = {
        {"one byte short", HttpResponse("200 OK", good.substr(0, good.size() - 1)), 0,
         "Update size not correct " + std::to_string(good.size() - 1) + " / " +
             std::to_string(good.size())},
        {"a changed byte", HttpResponse("200 OK", changed), 0, "Update verify error"},
        {"the connection cut short", cut, 0, "Update download err 0"},
        {"a 404", HttpResponse("404 Not Found", "gone"), 0, "Download error status=404 len=4"},
        {"more than 10 MiB", HttpResponse("200 OK", big), (int64_t)big.size(),
         "Update download err 0"},
    };
    for (const Case &c : cases) {
        host.shown.clear();
        PacketDict description;
        ASSERT_TRUE(BuildDescription(offer, "2026/12/26 03:00:00", description));
        // Only the oversized row uses this. Its description names the true size of the big body,
        // so a size mismatch cannot be the reason for the refusal.
        if (c.describedSize) {
            PacketDict x64;
            description.GetDict("x64", x64);
            x64.SetInt("size", c.describedSize);
            description.SetDict("x64", x64);
        }
        ASSERT_TRUE(SignDescription(description, site.key.Provider(), site.key.KeySpec()));
        site.ServeInstaller(c.reply);
        // The description is valid in each row, so the check goes on to the download and a second
        // reply comes.
        RunCheck(UpdateSite::Packet(description), 2);
        ASSERT_EQ(host.shown.size(), 1u) << c.name;
        EXPECT_EQ(host.shown[0], c.shown) << c.name;
        ExpectNothingStarted(c.name);
    }
}

// A verified installer that cannot be written or started leaves the program
// running and says why, with the path and the system's error.
TEST_F(UpdateCheckTest, HandOffFailuresAreShownAndTheProgramStays)
{
    // This folder is never created, so creating the file ends with error 3, path not found. The
    // other row's 193 is the system's code for a file that is not a valid program.
    std::wstring missing = dir / L"no such folder";
    std::string notAProgram = "plain text, no program";
    struct Case {
        const char *name;
        std::string installer;
        std::wstring tempDir;
        std::string shown;
    } cases[] = {
        {"no temporary folder", site.standIn, missing,
         "Update CreateFile err(" + Narrow(missing) + "\\tarvonex_upd64.exe) 3"},
        {"not a program", notAProgram, dir / L"temp",
         "Update WriteFile err(" + Narrow(site.InstallerFile()) + ") 193"},
    };
    for (const Case &c : cases) {
        host.shown.clear();
        UpdateOffer offer = site.Offer("9.99");
        // The description is built from these same bytes, so even the plain text passes the size
        // and digest checks and the failure comes only when it is started.
        offer.installer = c.installer;
        site.ServeInstaller(HttpResponse("200 OK", c.installer));
        // Windows looks at TMP before TEMP when it chooses the temporary folder. The site's
        // destructor restores the former value.
        ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", c.tempDir.c_str()));
        RunCheck(Signed(offer), 2);
        ASSERT_EQ(host.shown.size(), 1u) << c.name;
        EXPECT_EQ(host.shown[0], c.shown) << c.name;
        // Only closing and starting are checked. ExpectNothingStarted would also demand that no
        // installer file exists, which is not the point here.
        EXPECT_FALSE(host.closed) << c.name;
        EXPECT_FALSE(site.InstallerStarted(0)) << c.name;
    }
}

// A host that takes the connection and never answers ends the check by the
// request's time-out, with the reply window free all along.
TEST_F(UpdateCheckTest, SilentServerTimesOut)
{
    // Far below the 30 seconds Deliver waits, so the request's own time-out ends the check first
    // and arrives as an ordinary reply.
    SetHttpTimeout(1500);
    std::string description = Signed(site.Offer("9.99"));
    struct Case {
        const char *name;
        bool stallDescription;
        std::string shown;
    } cases[] = {
        {"the description", true, std::string("Can't access(0) ") + homePage},
        {"the download", false, "Update download err 0"},
    };
    for (const Case &c : cases) {
        host.shown.clear();
        // Served anew for each row because the first row replaces this route with a stalled one,
        // and the second needs the description to arrive.
        site.ServeDescription(description);
        if (c.stallDescription)
            site.server.Stall(std::string("/") + updateDescriptionName);
        else
            site.server.Stall(UpdateSite::installerPath);
        ASSERT_TRUE(check->CheckUpdate(false));
        ASSERT_TRUE(host.Deliver(*check, c.stallDescription ? 1 : 2)) << c.name;
        ASSERT_EQ(host.shown.size(), 1u) << c.name;
        EXPECT_EQ(host.shown[0], c.shown) << c.name;
        ExpectNothingStarted(c.name);
        site.server.SetRoute(UpdateSite::installerPath, "");
    }
}

TEST_F(UpdateCheckTest, UnreachableDescriptionNamesTheStatusUnlessSilent)
{
    site.server.SetReply(HttpResponse("404 Not Found", "gone"));
    ASSERT_TRUE(check->CheckUpdate(false));
    ASSERT_TRUE(host.Deliver(*check, 1));
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0], std::string("Can't access(404) ") + homePage);

    host.shown.clear();
    // The same failure again, now silent. The reply is still delivered, so the empty list shows
    // that handling it produced no text.
    ASSERT_TRUE(check->CheckUpdate(true));
    ASSERT_TRUE(host.Deliver(*check, 1));
    EXPECT_TRUE(host.shown.empty()) << host.shown[0];
}

// The steps build on one another: questions and requests are counted across all four checks, and
// the settings changed by the third are used by the fourth.
TEST_F(UpdateCheckTest, QuestionsRunsAndConsent)
{
    UpdateOffer offer = site.Offer("9.99");
    std::string description = Signed(offer);

    // A run in progress: the offer is named, nothing downloaded.
    host.running = true;
    RunCheck(description, 1);
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0], "New version (v9.99) was found.\r\n(It can't update due to running)");
    host.running = false;
    host.shown.clear();

    // Cancel at the question: nothing more happens.
    host.answer = false;
    RunCheck(description, 1);
    // The first question so far: with a run in progress the host was only shown a text.
    EXPECT_EQ(host.asked.size(), 1u);
    EXPECT_TRUE(host.shown.empty());
    // One request for the description from each of the two checks so far.
    EXPECT_EQ(site.server.Requests().size(), 2u) << "no download was requested";
    ExpectNothingStarted("cancelled");

    // OK at the question of an automatic check records the consent, so the
    // next automatic check installs without asking.
    host.answer = true;
    cfg.updCheck = UPDCHECK_DAILY;
    site.ServeInstaller(HttpResponse("200 OK", "not served"));
    RunCheck(description, 2, true);
    EXPECT_EQ(host.asked.size(), 2u);
    EXPECT_EQ(cfg.updCheck, UPDCHECK_DAILY | UPDCHECK_INSTALL_SILENTLY);
    // A second store loaded from the same path proves that the consent was saved and not just set
    // in memory.
    ConfigStore saved;
    ASSERT_TRUE(saved.LoadForProgram((dir / L"app\\Tarvonex.exe").c_str(), nullptr, nullptr));
    EXPECT_EQ(saved.updCheck, UPDCHECK_DAILY | UPDCHECK_INSTALL_SILENTLY);

    site.ServeInstaller(HttpResponse("200 OK", offer.installer));
    RunCheck(description, 2, true);
    // Still two questions: the consent bit let the silent check go on without a third.
    EXPECT_EQ(host.asked.size(), 2u) << "asked again";
    EXPECT_TRUE(site.InstallerStarted());
}

// With three sites and the time 1000000000 s, the download comes from the
// second site.
TEST_F(UpdateCheckTest, SitesAreChosenByTheTime)
{
    UpdateOffer offer = site.Offer("9.99");
    std::string url = Narrow(site.HostUrl());
    // 1000000000 modulo 3 is 1, which picks index 1, "/b". The offered path is appended to the
    // site, giving /b/dl/setup.exe.
    offer.sites = {url + "/a", url + "/b", url + "/c"};
    site.server.SetRoute("/b/dl/setup.exe", HttpResponse("200 OK", offer.installer));
    RunCheck(Signed(offer), 2);
    EXPECT_TRUE(site.InstallerStarted());
    std::vector<std::string> requests = site.server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].rfind("GET /b/dl/setup.exe HTTP/1.1\r\n", 0), 0u) << requests[1];
}

TEST_F(UpdateCheckTest, AutomaticCheckRunsOnlyWhenDue)
{
    // A 404 ends each check after a single reply, so one run makes exactly one request.
    site.server.SetReply(HttpResponse("404 Not Found", ""));
    // Must equal the time SetUp gives the check's clock, since the rows are worked out from it.
    const int64_t now = 1000000000;
    // A check is due when more than 86400 seconds have passed, so exactly a day is not enough. A
    // last check in the future also counts as due, which keeps a clock that was set back from
    // blocking checks. The consent bit, 2, does not turn the schedule on.
    struct Case {
        const char *name;
        int updCheck;
        int64_t last;
        bool runs;
    } cases[] = {
        {"never checked", 1, 0, true},
        {"a day and a second ago", 1, now - 86401, true},
        {"exactly a day ago", 1, now - 86400, false},
        {"an hour ago", 1, now - 3600, false},
        {"in the future", 1, now + 3600, true},
        {"turned off", 0, 0, false},
        {"only the consent bit", 2, 0, false},
    };
    for (const Case &c : cases) {
        cfg.updCheck = c.updCheck;
        cfg.lastUpdCheck = c.last;
        // The server's list of requests keeps growing over the rows, so each row compares with the
        // count before it.
        size_t before = site.server.Requests().size();
        EXPECT_EQ(check->AutoUpdateCheck(), c.runs) << c.name;
        if (c.runs) {
            // Taking the reply now also keeps it from being mistaken for the reply of a later row.
            ASSERT_TRUE(host.Deliver(*check, 1)) << c.name;
        }
        EXPECT_EQ(site.server.Requests().size(), before + (c.runs ? 1 : 0)) << c.name;
        // The time is recorded although the request got a 404, so a failed check also counts as
        // the day's check. Where none ran, the old value stays.
        EXPECT_EQ(cfg.lastUpdCheck, c.runs ? now : c.last) << c.name;
        EXPECT_TRUE(host.shown.empty()) << c.name << ": an automatic check is silent";
        if (c.runs) {
            ConfigStore saved;
            ASSERT_TRUE(
                saved.LoadForProgram((dir / L"app\\Tarvonex.exe").c_str(), nullptr, nullptr));
            EXPECT_EQ(saved.lastUpdCheck, now) << c.name << ": the time is saved";
        }
    }
}

} // namespace
