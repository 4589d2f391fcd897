// Building and signing update descriptions.
#include "UpdateSigning.h"

#include "foundation/Digest.h"

namespace {
constexpr DWORD signatureLength = 256;
} // namespace

bool BuildDescription(const UpdateOffer &offer, const char *time, PacketDict &description)
{
    DigestCtx digest;
    BYTE hash[32];
    if (!digest.Init(SHA256) ||
        !digest.Update(offer.installer.data(), (DWORD)offer.installer.size()) ||
        !digest.GetDigest(hash))
        return false;
    PacketDict x64;
    bool built = x64.SetStr("ver", offer.version.c_str()) &&
                 x64.SetStr("path", offer.path.c_str()) &&
                 x64.SetBytes("hash", hash, sizeof(hash)) &&
                 x64.SetInt("size", (int64_t)offer.installer.size());
    if (built && !offer.sites.empty())
        built = x64.SetStrList("sites", offer.sites);
    description.Clear();
    return built && description.SetStr("time", time) && description.SetDict("x64", x64);
}

bool SignDescription(PacketDict &description, HCRYPTPROV provider, DWORD keySpec)
{
    std::string packet(description.PackedSize(), '\0');
    packet.resize(description.Pack(packet.data(), packet.size()));
    HCRYPTHASH hash = 0;
    BYTE signature[signatureLength];
    DWORD length = sizeof(signature);
    bool signedOk = CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash) &&
                    CryptHashData(hash, (const BYTE *)packet.data(), (DWORD)packet.size(), 0) &&
                    CryptSignHashW(hash, keySpec, nullptr, 0, signature, &length) &&
                    length == signatureLength;
    if (hash)
        CryptDestroyHash(hash);
    if (!signedOk)
        return false;
    // The provider writes the least significant byte first; the description
    // carries the signature the other way round.
    BYTE bigEndian[signatureLength];
    for (DWORD i = 0; i < signatureLength; i++)
        bigEndian[i] = signature[signatureLength - 1 - i];
    return description.SetBytes("SIGN", bigEndian, signatureLength);
}

SigningKey::~SigningKey()
{
    if (key)
        CryptDestroyKey(key);
    if (provider)
        CryptReleaseContext(provider, 0);
}

bool SigningKey::Load(const BYTE *blob, DWORD length)
{
    if (length < sizeof(BLOBHEADER) || ((const BLOBHEADER *)blob)->bType != PRIVATEKEYBLOB)
        return false;
    // A key-exchange key signs as well; the blob's algorithm says which slot
    // of the container it lands in.
    keySpec = ((const BLOBHEADER *)blob)->aiKeyAlg == CALG_RSA_SIGN ? AT_SIGNATURE : AT_KEYEXCHANGE;
    return CryptAcquireContextW(&provider, nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                                CRYPT_VERIFYCONTEXT) &&
           CryptImportKey(provider, blob, length, 0, 0, &key);
}
