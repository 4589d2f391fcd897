// The update check from the request of the description to the start of the
// installer: the schedule of the automatic check, the signed description and
// its offer, the downloaded installer's size and digest, and the hand-off.
#include "update/UpdateCheck.h"

#include "config/ConfigStore.h"
#include "foundation/Debug.h"
#include "foundation/Digest.h"
#include "foundation/Handle.h"
#include "foundation/Paths.h"
#include "foundation/ResStrings.h"
#include "foundation/Rights.h"
#include "foundation/Text.h"
#include "foundation/Version.h"
#include "resources/ResourceIds.h"

#include <cstdarg>
#include <ctime>
#include <memory>

#ifndef TX_UPDATE_HOST
#error "TX_UPDATE_HOST names the publisher's update host; the build defines it"
#endif

namespace {

constexpr int textUnits = 1024;
// The temporary folder is taken as UTF-8 of at most this many bytes.
constexpr int tempDirBytes = 780;
constexpr size_t hashLength = 32;

int64_t SystemClock()
{
    return (int64_t)_time64(nullptr);
}

std::wstring Wide(const std::string &text)
{
    return Utf8ToUtf16Tmp(text.c_str());
}

// An older installer that is still running (or locked by a scanner) cannot be
// deleted; moving it aside keeps the name free for the new one.
void ClearInstallerName(const std::wstring &path)
{
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES || DeleteFileW(path.c_str()))
        return;
    std::wstring aside = path + L".bak";
    MoveFileExW(path.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::string TempInstallerPath()
{
    wchar_t tempDir[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, tempDir);
    if (length == 0 || length > MAX_PATH)
        tempDir[0] = 0;
    char dir[tempDirBytes + 1];
    Utf16ToUtf8(tempDir, dir, sizeof(dir));
    std::string path = dir;
    if (!path.empty() && path.back() != '\\')
        path += '\\';
    return path + Utf16ToUtf8Tmp(updateInstallerName);
}

} // namespace

std::string UpdateHostName(const ConfigStore &cfg)
{
    if (cfg.updateHost[0])
        return Utf16ToUtf8Tmp(cfg.updateHost);
    return TX_UPDATE_HOST;
}

UpdateCheck::UpdateCheck(UpdateHost &host, ConfigStore &cfg, LANGID language)
    : host(host), cfg(cfg), language(language)
{
}

int64_t UpdateCheck::Now() const
{
    return clock ? clock() : SystemClock();
}

std::wstring UpdateCheck::Text(UINT id, ...)
{
    // The texts are formatted as UTF-8, where every argument lives, so that
    // "%s" is a narrow string on every runtime. Older system runtimes do not
    // know the size modifier of "%zd": it is read as "%lld", and callers pass
    // sizes as long long.
    wchar_t format[textUnits];
    LoadLangString(id, language, format, textUnits);
    char narrowFormat[textUnits * 3];
    Utf16ToUtf8(format, narrowFormat, sizeof(narrowFormat));
    std::string readable = narrowFormat;
    for (size_t at = readable.find("%zd"); at != std::string::npos;
         at = readable.find("%zd", at + 4))
        readable.replace(at, 3, "%lld");
    char text[textUnits * 3];
    va_list args;
    va_start(args, id);
    FormatBoundedV(text, sizeof(text), readable.c_str(), args);
    va_end(args);
    return Utf8ToUtf16Tmp(text);
}

void UpdateCheck::InfoFailure(const wchar_t *text)
{
    if (!silent)
        host.ShowUpdateStatus(text);
}

bool UpdateCheck::AutoUpdateCheck()
{
    if (!(cfg.updCheck & UPDCHECK_DAILY))
        return false;
    int64_t now = Now();
    // A clock that went back would otherwise hold the next check for as long.
    if (!(cfg.lastUpdCheck + updateCheckInterval < now || now < cfg.lastUpdCheck))
        return false;
    cfg.lastUpdCheck = now;
    cfg.Save();
    return CheckUpdate(true);
}

bool UpdateCheck::CheckUpdate(bool silentCheck)
{
    silent = silentCheck;
    return HttpRequestAsync(UpdateHostName(cfg).c_str(), updateDescriptionName,
                            host.UpdateReplyWindow(), WM_TX_UPDATE_INFO);
}

void UpdateCheck::OnUpdateInfo(HttpReply *replyIn)
{
    std::unique_ptr<HttpReply> reply(replyIn);
    if (!reply)
        return;
    if (reply->body.Len() == 0 || reply->status != 200) {
        wchar_t homePage[textUnits];
        LoadLangString(IDS_HOMEPAGE_URL, language, homePage, textUnits);
        InfoFailure(
            Text(IDS_UPDATE_CANT_ACCESS, (int)reply->status, Utf16ToUtf8Tmp(homePage)).c_str());
        return;
    }
    // A packet that fails to unpack leaves a partial dictionary behind; it
    // counts as unsigned whatever its entries say.
    PacketDict description;
    if (description.Unpack(reply->body.Buf(), reply->body.Len()) == 0 ||
        !VerifySignature(description, cfg.updateKeyBlob)) {
        InfoFailure(Text(IDS_UPDATE_VERIFY_ERROR).c_str());
        return;
    }
    Offer found;
    if (!ReadOffer(description, found) || !OfferIsNewer(found) || !AcceptOffer(found))
        return;
    offer = std::move(found);
    RequestInstaller(offer);
}

bool UpdateCheck::ReadOffer(const PacketDict &description, Offer &found)
{
    U8str time;
    if (description.GetStr("time", time))
        DebugU8("time=%s\n", time.Str());
    PacketDict x64;
    if (!description.GetDict("x64", x64)) {
        InfoFailure(Text(IDS_UPDATE_KEY_NOT_FOUND, updateDescriptionName, "x64").c_str());
        return false;
    }
    U8str version, path;
    if (!x64.GetStr("ver", version) || !x64.GetStr("path", path)) {
        InfoFailure(Text(IDS_UPDATE_VER_NOT_FOUND, updateDescriptionName).c_str());
        return false;
    }
    DynBuf hash;
    if (!x64.GetBytes("hash", hash) || hash.Len() != hashLength) {
        InfoFailure(
            Text(IDS_UPDATE_HASH_ERROR, updateDescriptionName, (long long)hash.Len()).c_str());
        return false;
    }
    if (!x64.GetInt("size", found.size)) {
        InfoFailure(Text(IDS_UPDATE_SIZE_NOT_FOUND, updateDescriptionName).c_str());
        return false;
    }
    std::vector<U8str> sites;
    x64.GetStrList("sites", sites);
    DebugA("site num = %lld\n", (long long)sites.size());
    found.version = version.Str();
    found.path = path.Str();
    memcpy(found.hash, hash.Buf(), hashLength);
    for (const U8str &site : sites)
        found.sites.push_back(site.Str());
    return true;
}

bool UpdateCheck::OfferIsNewer(const Offer &found)
{
    std::string running = Utf16ToUtf8Tmp(VersionText(true));
    double runningValue = VerStrToDouble(running.c_str());
    double offeredValue = VerStrToDouble(found.version.c_str());
    DebugU8("ver=%s path=%s hash=%lld size=%lld ver=%.8f/%.8f\n", found.version.c_str(),
            found.path.c_str(), (long long)hashLength, (long long)found.size, runningValue,
            offeredValue);
    if (runningValue >= offeredValue) {
        InfoFailure(Text(IDS_UPDATE_NOT_NEEDED, running.c_str(), found.version.c_str()).c_str());
        return false;
    }
    return true;
}

bool UpdateCheck::AcceptOffer(const Offer &found)
{
    if (host.RunInProgress()) {
        InfoFailure(Text(IDS_UPDATE_BUSY, found.version.c_str()).c_str());
        return false;
    }
    // Installing without asking needs the user's earlier consent, and rights
    // to replace the program where it lies.
    bool mayReplace = !IsProtectedPath(cfg.exeDir) || IsAdministrator();
    if (silent && (cfg.updCheck & UPDCHECK_INSTALL_SILENTLY) && mayReplace)
        return true;
    if (!host.AskUpdate(Text(IDS_UPDATE_ASK, found.version.c_str()).c_str()))
        return false;
    if (silent && !(cfg.updCheck & UPDCHECK_INSTALL_SILENTLY) && cfg.updCheck != 0) {
        cfg.updCheck |= UPDCHECK_INSTALL_SILENTLY;
        cfg.Save();
    }
    return true;
}

bool UpdateCheck::RequestInstaller(const Offer &found)
{
    std::string site = UpdateHostName(cfg);
    if (!found.sites.empty())
        site = found.sites[(size_t)(Now() % (int64_t)found.sites.size())];
    return HttpRequestAsync(site.c_str(), found.path.c_str(), host.UpdateReplyWindow(),
                            WM_TX_UPDATE_DOWNLOAD);
}

void UpdateCheck::OnUpdateDownload(HttpReply *replyIn)
{
    std::unique_ptr<HttpReply> reply(replyIn);
    if (!reply)
        return;
    if (reply->body.Len() == 0) {
        host.ShowUpdateStatus(Text(IDS_UPDATE_DOWNLOAD_ERR, 0LL).c_str());
        return;
    }
    if (!InstallerMatches(*reply))
        return;
    installer = std::move(reply->body);
    DebugA("UpdateDlRes: OK %lld\n", (long long)installer.Len());
    StartInstaller();
}

bool UpdateCheck::InstallerMatches(const HttpReply &reply)
{
    DigestCtx digest;
    if (!digest.Init(SHA256)) {
        host.ShowUpdateStatus(Text(IDS_UPDATE_DIGEST_INIT_ERR).c_str());
        return false;
    }
    DebugA("UpdateDlRes: reply size=%lld, code=%d\n", (long long)reply.body.Len(),
           (int)reply.status);
    if (reply.status != 200) {
        host.ShowUpdateStatus(
            Text(IDS_UPDATE_DOWNLOAD_STATUS, (int)reply.status, (long long)reply.body.Len())
                .c_str());
        return false;
    }
    if ((int64_t)reply.body.Len() != offer.size) {
        host.ShowUpdateStatus(
            Text(IDS_UPDATE_SIZE_WRONG, (long long)reply.body.Len(), (long long)offer.size)
                .c_str());
        return false;
    }
    // The size check above bounds the body to the 10 MiB reply limit, so one
    // update call takes it whole.
    if (!digest.Update(reply.body.Buf(), (DWORD)reply.body.Len())) {
        host.ShowUpdateStatus(Text(IDS_UPDATE_DIGEST_UPDATE_ERR).c_str());
        return false;
    }
    BYTE computed[hashLength];
    if (!digest.GetDigest(computed)) {
        host.ShowUpdateStatus(Text(IDS_UPDATE_GET_DIGEST_ERR).c_str());
        return false;
    }
    if (memcmp(computed, offer.hash, hashLength) != 0) {
        host.ShowUpdateStatus(Text(IDS_UPDATE_VERIFY_DOWNLOAD).c_str());
        for (size_t i = 0; i < hashLength; i++)
            DebugA("%02d: %02x %02x\n", (int)i, computed[i], offer.hash[i]);
        return false;
    }
    return true;
}

bool UpdateCheck::StartInstaller()
{
    std::string path = TempInstallerPath();
    std::wstring widePath = Wide(path);
    ClearInstallerName(widePath);
    DWORD written = 0;
    bool ok = false;
    {
        OwnedHandle file(CreateFileW(widePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            host.ShowUpdateStatus(
                Text(IDS_UPDATE_CREATE_ERR, path.c_str(), (int)GetLastError()).c_str());
            return false;
        }
        ok = WriteFile(file.Get(), installer.Buf(), (DWORD)installer.Len(), &written, nullptr) &&
             written == installer.Len();
    }
    if (ok) {
        // The folder is passed without a trailing backslash: before the
        // closing quote it would escape the quote.
        std::wstring folder = cfg.exeDir;
        while (folder.size() > 3 && folder.back() == L'\\')
            folder.pop_back();
        wchar_t commandLine[textUnits * 2];
        FormatBoundedW(commandLine, textUnits * 2, L"%s /UPDATE /DIR=\"%s\"", widePath.c_str(),
                       folder.c_str());
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process = {};
        // The program file is named apart from the command line, so a
        // temporary folder with blanks in its path cannot start anything else.
        ok = CreateProcessW(widePath.c_str(), commandLine, nullptr, nullptr, FALSE,
                            CREATE_NO_WINDOW, nullptr, folder.c_str(), &startup, &process);
        if (ok) {
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
    }
    if (!ok) {
        host.ShowUpdateStatus(
            Text(IDS_UPDATE_WRITE_ERR, path.c_str(), (int)GetLastError()).c_str());
        return false;
    }
    offer = Offer();
    installer.Free();
    host.CloseForInstaller();
    return true;
}
