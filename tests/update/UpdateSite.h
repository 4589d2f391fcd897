// What update tests set up around the program: a local update host with a
// key pair made for the test, signed (and tampered) descriptions, the
// stand-in installer it offers, and a temporary folder of the test's own into
// which the installer is written and from which the stand-in reports.
#pragma once
#include "support/LocalHttpServer.h"

#include <windows.h>

#include <string>

#include "UpdateSigning.h"
#include "foundation/PacketDict.h"
#include "support/TempDir.h"
#include "update/UpdateCheck.h"

class UpdateSite {
public:
    static constexpr const char *installerPath = "/dl/setup.exe";

    ~UpdateSite()
    {
        server.Stop();
        SetEnvironmentVariableW(L"TMP", oldTmp.empty() ? nullptr : oldTmp.c_str());
        SetEnvironmentVariableW(L"TEMP", oldTemp.empty() ? nullptr : oldTemp.c_str());
        SetEnvironmentVariableW(L"TX_STANDIN_RECORD", nullptr);
        SetEnvironmentVariableW(L"TX_STANDIN_EVENT", nullptr);
        if (started)
            CloseHandle(started);
    }

    // Starts the server and makes the key, the temporary folder and the event
    // the stand-in sets; the installer's bytes are the stand-in's program file.
    bool Start(const TempDir &dir)
    {
        recordPath = dir / L"standin.record";
        tempDir = dir / L"temp";
        if (!dir.MakeDir(L"temp") || !server.Start() || !key.Generate() ||
            !key.ExportPublic(publicBlob))
            return false;
        wchar_t exe[MAX_PATH];
        GetModuleFileNameW(nullptr, exe, MAX_PATH);
        std::wstring standInPath = exe;
        standInPath = standInPath.substr(0, standInPath.rfind(L'\\') + 1) + L"update_standin.exe";
        standIn = ReadWholeFile(standInPath);
        oldTmp = Variable(L"TMP");
        oldTemp = Variable(L"TEMP");
        std::wstring eventName = L"TxStandIn-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                 std::to_wstring((uintptr_t)this);
        started = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
        return !standIn.empty() && started && SetEnvironmentVariableW(L"TMP", tempDir.c_str()) &&
               SetEnvironmentVariableW(L"TEMP", tempDir.c_str()) &&
               SetEnvironmentVariableW(L"TX_STANDIN_RECORD", recordPath.c_str()) &&
               SetEnvironmentVariableW(L"TX_STANDIN_EVENT", eventName.c_str());
    }

    std::wstring HostUrl() const
    {
        std::string url = server.Url();
        return std::wstring(url.begin(), url.end());
    }

    UpdateOffer Offer(const char *version) const
    {
        UpdateOffer offer;
        offer.version = version;
        offer.path = installerPath;
        offer.installer = standIn;
        return offer;
    }

    // The description of `offer`, signed with the test's key.
    bool Describe(const UpdateOffer &offer, PacketDict &description)
    {
        return BuildDescription(offer, "2026/12/26 03:00:00", description) &&
               SignDescription(description, key.Provider(), key.KeySpec());
    }

    static std::string Packet(const PacketDict &description)
    {
        std::string packet(description.PackedSize(), '\0');
        packet.resize(description.Pack(packet.data(), packet.size()));
        return packet;
    }

    void ServeDescription(const std::string &bytes)
    {
        server.SetRoute(std::string("/") + updateDescriptionName, HttpResponse("200 OK", bytes));
    }
    void ServeInstaller(const std::string &reply) { server.SetRoute(installerPath, reply); }

    // Whether the stand-in ran (within a generous safety limit).
    bool InstallerStarted(DWORD timeoutMs = 30000) const
    {
        return WaitForSingleObject(started, timeoutMs) == WAIT_OBJECT_0;
    }
    std::string Record() const { return ReadWholeFile(recordPath); }
    std::wstring InstallerFile() const { return tempDir + L"\\" + updateInstallerName; }

    LocalHttpServer server;
    SigningKey key;
    DynBuf publicBlob;
    std::string standIn;

private:
    static std::wstring Variable(const wchar_t *name)
    {
        wchar_t value[MAX_PATH];
        DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
        return length && length < MAX_PATH ? value : L"";
    }

    std::wstring recordPath;
    std::wstring tempDir;
    std::wstring oldTmp, oldTemp;
    HANDLE started = nullptr;
};
