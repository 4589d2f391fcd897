// Building and signing update descriptions.
#include "UpdateSigning.h"

#include "foundation/Digest.h"

namespace {
// Turns an installer into a description packet and signs it through the Windows CryptoAPI.
// BuildDescription fills the dictionary; SignDescription then packs it, hashes the packed bytes
// and adds the signature as one more entry, so the other entries must be in place first.
// SigningKey supplies the provider handle and key slot for that step and has to be loaded or
// generated beforehand.
constexpr DWORD signatureLength = 256;
} // namespace

// A hashing failure returns before `description` is touched; a later one leaves it cleared or
// partly filled, so its content counts only when the result is true.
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
    // The chain stops at the first call that fails. The length test admits only 256-byte
    // signatures: a 1024-bit key yields 128 bytes and is refused.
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
    // Byte 0 of the result comes from signature[255] and byte 255 from signature[0].
    for (DWORD i = 0; i < signatureLength; i++)
        bigEndian[i] = signature[signatureLength - 1 - i];
    return description.SetBytes("SIGN", bigEndian, signatureLength);
}

SigningKey::~SigningKey()
{
    // The key goes first, because its handle depends on the provider context released below.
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

bool SigningKey::Generate()
{
    keySpec = AT_SIGNATURE;
    // CRYPT_VERIFYCONTEXT keeps the key out of any stored container. The upper 16 bits of
    // CryptGenKey's flags give the key length, and CRYPT_EXPORTABLE is what lets ExportPrivate
    // succeed.
    return CryptAcquireContextW(&provider, nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                                CRYPT_VERIFYCONTEXT) &&
           CryptGenKey(provider, AT_SIGNATURE, (2048u << 16) | CRYPT_EXPORTABLE, &key);
}

bool SigningKey::ExportPublic(DynBuf &blob) const
{
    DWORD length = 0;
    if (!CryptExportKey(key, 0, PUBLICKEYBLOB, 0, nullptr, &length) || !blob.Reserve(length))
        return false;
    if (!CryptExportKey(key, 0, PUBLICKEYBLOB, 0, blob.Buf(), &length))
        return false;
    blob.SetLen(length);
    return true;
}

bool SigningKey::ExportPrivate(std::string &blob) const
{
    DWORD length = 0;
    if (!CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &length))
        return false;
    blob.resize(length);
    if (!CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, (BYTE *)blob.data(), &length))
        return false;
    // The first export call reported the size to reserve; the second sets the bytes really
    // written.
    blob.resize(length);
    return true;
}
