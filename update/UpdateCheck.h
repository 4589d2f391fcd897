// The update check: the daily automatic check and the one from the menu, the
// signed description read from the update host, the download of the offered
// installer with its size and SHA-256 check, and the hand-off to the installer
// while the program closes. Every decision is made on the main window's thread
// as the HTTP replies arrive there.
#pragma once
#include <windows.h>

#include "foundation/Http.h"
#include "foundation/PacketDict.h"

#include <cstdint>
#include <string>
#include <vector>

class ConfigStore;

// Messages that carry the replies of the description request and of the
// installer download; the HttpReply travels in lParam.
constexpr UINT WM_TX_UPDATE_INFO = 32888;
constexpr UINT WM_TX_UPDATE_DOWNLOAD = 32889;

// The object requested from the update host.
constexpr char updateDescriptionName[] = "tarvonex-update.dat";
// The downloaded installer's name in the user's temporary folder.
constexpr wchar_t updateInstallerName[] = L"tarvonex_upd64.exe";

// Bits of the updCheck setting.
constexpr int UPDCHECK_DAILY = 0x1;
constexpr int UPDCHECK_INSTALL_SILENTLY = 0x2;
// An automatic check is due once this long after the last one.
constexpr int64_t updateCheckInterval = 86400;

// What the check needs of the main window.
class UpdateHost {
public:
    virtual ~UpdateHost() = default;
    // The window the HTTP replies are posted to.
    virtual HWND UpdateReplyWindow() = 0;
    // Shows a result in the status pane, with its links made clickable.
    virtual void ShowUpdateStatus(const wchar_t *text) = 0;
    // The question whether to update now; true for OK.
    virtual bool AskUpdate(const wchar_t *text) = 0;
    // Whether a run executes or waits, so that no file may be replaced.
    virtual bool RunInProgress() = 0;
    // Closes the program so that the started installer can replace it.
    virtual void CloseForInstaller() = 0;
};

// The host the update description comes from: the settings' "update_host"
// when it is set (a mirror, or a test's local server), else the build value.
// A bare host name is reached over HTTPS, a URL by its own scheme.
std::string UpdateHostName(const ConfigStore &cfg);

class UpdateCheck {
public:
    UpdateCheck(UpdateHost &host, ConfigStore &cfg, LANGID language);

    // The daily check, when bit 0 of updCheck allows it and the last check is
    // a day old or lies in the future; records the time first. True when a
    // check was started.
    bool AutoUpdateCheck();
    // Requests the description; `silent` (the automatic check) keeps the
    // description's failures out of the status pane.
    bool CheckUpdate(bool silent);
    // The replies of the two requests; each takes and frees its reply.
    void OnUpdateInfo(HttpReply *reply);
    void OnUpdateDownload(HttpReply *reply);
    // Writes the verified installer to the temporary folder and starts it
    // with the program's folder; true when it runs and the program closes.
    bool StartInstaller();

    // Seconds since 1970; replaceable so tests choose the clock.
    int64_t (*clock)() = nullptr;

private:
    struct Offer {
        std::string version;
        std::string path;
        int64_t size = 0;
        BYTE hash[32] = {};
        std::vector<std::string> sites;
    };

    bool ReadOffer(const PacketDict &description, Offer &offer);
    bool OfferIsNewer(const Offer &offer);
    bool AcceptOffer(const Offer &offer);
    bool RequestInstaller(const Offer &offer);
    bool InstallerMatches(const HttpReply &reply);
    // A description failure: shown unless the check is silent.
    void InfoFailure(const wchar_t *text);
    // Loads string `id` in the window's language and fills its printf fields.
    std::wstring Text(UINT id, ...);
    int64_t Now() const;

    UpdateHost &host;
    ConfigStore &cfg;
    LANGID language;
    bool silent = false;
    Offer offer;
    DynBuf installer;
};
