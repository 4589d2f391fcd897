// What the program tells the update host about itself: the installation id,
// derived from the machine's identifier without revealing it, and the product
// text of the HTTP user agent.
#include "update/UserAgent.h"

#include "config/ConfigStore.h"
#include "foundation/Digest.h"
#include "foundation/Http.h"
#include "foundation/SystemInfo.h"
#include "foundation/Text.h"
#include "foundation/Version.h"

#include <wincrypt.h>

#include <cstring>
#include <string>

namespace {

constexpr int machineIdBytes = 16;
// Little-endian pieces fill the first 8 bytes: the three leading numbers of
// the identifier's text form are stored that way in its binary form.
constexpr int littleEndianBytes = 8;

bool ReadMachineGuid(wchar_t *out, DWORD units)
{
    // RegGetValueW counts bytes, not characters, and a value too long for the buffer makes the
    // call fail, so the caller then works without an identifier.
    DWORD size = units * sizeof(wchar_t);
    // The 64-bit view: a 32-bit process would otherwise read another value.
    return RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                        RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, out,
                        &size) == ERROR_SUCCESS;
}

// `size` includes the terminator. Eight input bytes encode to 12 characters ending in one '=', and
// dropping it leaves 11, which exactly fill the 12-character id buffer.
void Base64UrlText(const BYTE *bytes, DWORD length, char *out, int size)
{
    char encoded[32];
    DWORD encodedLength = sizeof(encoded);
    static OptionalFunction<decltype(&CryptBinaryToStringA)> toText(L"crypt32.dll",
                                                                    "CryptBinaryToStringA");
    auto encode = toText.Get();
    // If the function can't be found or the encoding fails, the result is an empty text, not an
    // error.
    if (!encode ||
        !encode(bytes, length, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, encoded, &encodedLength))
        encoded[0] = 0;
    int stored = 0;
    for (const char *c = encoded; *c && stored < size - 1; c++) {
        if (*c == '=' || *c == '\r' || *c == '\n')
            continue;
        out[stored++] = *c == '+' ? '-' : *c == '/' ? '_' : *c;
    }
    out[stored] = 0;
}

} // namespace

void MakeInstallationId(const wchar_t *machineGuid, char *out)
{
    // Bytes that no piece fills stay zero, so a missing or short identifier still gives a
    // repeatable id.
    BYTE machine[machineIdBytes] = {};
    if (machineGuid) {
        std::wstring text = machineGuid;
        int filled = 0;
        // After the last piece, `start` lies one past the text's size, which ends the loop.
        for (size_t start = 0; start <= text.size() && filled < machineIdBytes;) {
            size_t end = text.find(L'-', start);
            if (end == std::wstring::npos)
                end = text.size();
            std::wstring piece = text.substr(start, end - start);
            int room = machineIdBytes - filled;
            // For 00112233-4455-6677-8899-aabbccddeeff, the first piece is stored as 33 22 11 00;
            // `filled` then goes 4, 6, 8, and the last two pieces keep their written order.
            filled += filled < littleEndianBytes
                          ? HexDecodeReverse(piece.c_str(), machine + filled, room)
                          : HexDecode(piece.c_str(), machine + filled, room);
            start = end + 1;
        }
    }
    BYTE md5[16] = {};
    DigestCtx digest;
    if (digest.Init(MD5) && digest.Update(machine, sizeof(machine)))
        digest.GetDigest(md5);
    BYTE folded[8];
    for (int i = 0; i < 8; i++)
        folded[i] = md5[i] ^ md5[i + 8];
    Base64UrlText(folded, sizeof(folded), out, installationIdSize);
}

const char *InstallationId()
{
    static char id[installationIdSize];
    static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    // Threads arriving together wait for one to fill `id`. The callback returns TRUE even when the
    // registry read fails, so that outcome is kept until the process ends.
    InitOnceExecuteOnce(
        &once,
        [](PINIT_ONCE, PVOID, PVOID *) -> BOOL {
            wchar_t guid[64];
            MakeInstallationId(ReadMachineGuid(guid, 64) ? guid : nullptr, id);
            return TRUE;
        },
        nullptr, nullptr);
    return id;
}

std::string UserAgentProduct(const ConfigStore &cfg)
{
    char text[256];
    // Locale and job count are printed in hexadecimal: 12 jobs appear as c.
    FormatBounded(text, sizeof(text), "Tarvonex %s%s %x/%d%d%d/%x %s",
                  Utf16ToUtf8Tmp(VersionText(false)), "(x64)", (unsigned)GetUserDefaultLCID(),
                  cfg.ignoreError ? 1 : 0, cfg.verify ? 1 : 0, cfg.estimateMode ? 1 : 0,
                  (unsigned)cfg.jobs.size(), InstallationId());
    return text;
}

void ApplyUserAgent(const ConfigStore &cfg)
{
    // The temporary string lives only until this call returns.
    SetUserAgent(UserAgentProduct(cfg).c_str());
}
