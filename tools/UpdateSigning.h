// The publisher's side of the update description: building the description of
// an installer and signing it with the release key (or, in tests, any key),
// so that the program's signature check accepts it.
#pragma once
#include <windows.h>

#include <wincrypt.h>

#include <string>
#include <vector>

#include "foundation/PacketDict.h"

// The offer of one installer, as the description's "x64" entry carries it.
struct UpdateOffer {
    std::string version;
    std::string path;
    std::string installer; // the installer's bytes: its size and SHA-256
    std::vector<std::string> sites;
};

// "time" and the "x64" dictionary of `offer`, unsigned.
bool BuildDescription(const UpdateOffer &offer, const char *time, PacketDict &description);
// Appends "SIGN": the 256-byte RSA signature (SHA-256, PKCS #1 v1.5) over the
// packet of every entry before it, most significant byte first. The key is
// the one of `keySpec` in `provider`'s container.
bool SignDescription(PacketDict &description, HCRYPTPROV provider, DWORD keySpec);

// A private key read from a key file (the system's private-key blob), or a
// new one made at run time (tests make their own), in a key container of its
// own that is released with the object.
class SigningKey {
public:
    SigningKey() = default;
    ~SigningKey();
    SigningKey(const SigningKey &) = delete;
    SigningKey &operator=(const SigningKey &) = delete;

    bool Load(const BYTE *blob, DWORD length);
    // A new 2048-bit signing key.
    bool Generate();
    // The public half as the program's key blob, and the key file's form.
    bool ExportPublic(DynBuf &blob) const;
    bool ExportPrivate(std::string &blob) const;
    HCRYPTPROV Provider() const { return provider; }
    DWORD KeySpec() const { return keySpec; }

private:
    HCRYPTPROV provider = 0;
    HCRYPTKEY key = 0;
    DWORD keySpec = AT_KEYEXCHANGE;
};
