// The installation id from the machine identifier's text and the product text
// of the user agent.
#include <gtest/gtest.h>

#include "config/ConfigStore.h"
#include "update/UserAgent.h"

#include <cstring>
#include <string>

namespace {

TEST(InstallationId, FoldsTheMachineIdentifier)
{
    struct Case {
        const wchar_t *guid;
        const char *id;
    } cases[] = {
        // The first three pieces little-endian, the rest as written.
        {L"8f3c2a1e-4b5d-4c6e-9f70-0123456789ab", "vIlwH9IHebQ"},
        // Nothing readable: sixteen zero bytes.
        {nullptr, "MzVmGMcD4Ro"},
        {L"", "MzVmGMcD4Ro"},
        // A short text fills what it has; the rest stays zero.
        {L"12", "XGUKnhwWg2o"},
    };
    for (const Case &c : cases) {
        char id[installationIdSize];
        MakeInstallationId(c.guid, id);
        EXPECT_STREQ(id, c.id) << (c.guid ? std::wstring(c.guid) : L"(none)").size();
    }
    // This machine's id: the same every time, in the URL-safe alphabet.
    const char *own = InstallationId();
    EXPECT_EQ(strlen(own), 11u);
    EXPECT_EQ(strspn(own, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), 11u);
    EXPECT_EQ(InstallationId(), own);
}

TEST(UserAgent, NamesVersionLocaleOptionsJobsAndId)
{
    ConfigStore cfg;
    cfg.ignoreError = 1;
    cfg.verify = 0;
    cfg.estimateMode = 1;
    cfg.jobs.resize(26);
    char locale[16];
    snprintf(locale, sizeof(locale), "%x", (unsigned)GetUserDefaultLCID());
    EXPECT_EQ(UserAgentProduct(cfg),
              std::string("Tarvonex ver3.80(x64) ") + locale + "/101/1a " + InstallationId());
}

} // namespace
