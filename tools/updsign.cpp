// updsign: writes a signed update description for the publisher's update host.
//   updsign KEYFILE INSTALLER VERSION PATH OUTPUT [SITE...]
// describes INSTALLER (its size and SHA-256) offered as VERSION at PATH on the
// update host or on the SITEs, and signs it with the private key in KEYFILE
// (the system's private-key blob, e.g. "openssl rsa -outform MSBLOB").
//   updsign KEYFILE DESCRIPTION OUTPUT
// signs an existing description packet again (an old "SIGN" entry is dropped).
#include <windows.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "UpdateSigning.h"
#include "foundation/Text.h"

namespace {

bool ReadWhole(const wchar_t *path, std::string &data)
{
    HANDLE file =
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size;
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart < 0x40000000;
    DWORD got = 0;
    if (ok) {
        data.resize((size_t)size.QuadPart);
        ok = ReadFile(file, data.data(), (DWORD)data.size(), &got, nullptr) && got == data.size();
    }
    CloseHandle(file);
    return ok;
}

bool WriteWhole(const wchar_t *path, const PacketDict &description)
{
    std::string packet(description.PackedSize(), '\0');
    packet.resize(description.Pack(packet.data(), packet.size()));
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = WriteFile(file, packet.data(), (DWORD)packet.size(), &written, nullptr) &&
              written == packet.size();
    return CloseHandle(file) && ok;
}

std::string Narrow(const wchar_t *text)
{
    return Utf16ToUtf8Tmp(text);
}

int Fail(const char *what, const wchar_t *path)
{
    fprintf(stderr, "updsign: %s: %s (error %lu)\n", what, path ? Narrow(path).c_str() : "",
            GetLastError());
    return 1;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc != 4 && argc < 6) {
        fprintf(stderr, "usage: updsign KEYFILE INSTALLER VERSION PATH OUTPUT [SITE...]\n"
                        "       updsign KEYFILE DESCRIPTION OUTPUT\n");
        return 2;
    }
    std::string keyBlob;
    SigningKey key;
    if (!ReadWhole(argv[1], keyBlob) ||
        !key.Load((const BYTE *)keyBlob.data(), (DWORD)keyBlob.size()))
        return Fail("cannot load the private key", argv[1]);
    SecureZeroMemory(keyBlob.data(), keyBlob.size());

    PacketDict description;
    const wchar_t *output = argv[argc == 4 ? 3 : 5];
    if (argc == 4) {
        std::string packet;
        if (!ReadWhole(argv[2], packet) || !description.Unpack(packet.data(), packet.size()))
            return Fail("not a description packet", argv[2]);
        description.DelKey("SIGN");
    } else {
        UpdateOffer offer;
        if (!ReadWhole(argv[2], offer.installer))
            return Fail("cannot read the installer", argv[2]);
        offer.version = Narrow(argv[3]);
        offer.path = Narrow(argv[4]);
        for (int i = 6; i < argc; i++)
            offer.sites.push_back(Narrow(argv[i]));
        char made[32];
        time_t now = time(nullptr);
        strftime(made, sizeof(made), "%Y/%m/%d %H:%M:%S", gmtime(&now));
        if (!BuildDescription(offer, made, description))
            return Fail("cannot describe the installer", argv[2]);
    }
    if (!SignDescription(description, key.Provider(), key.KeySpec()))
        return Fail("cannot sign", argv[1]);
    if (!WriteWhole(output, description))
        return Fail("cannot write", output);
    return 0;
}
