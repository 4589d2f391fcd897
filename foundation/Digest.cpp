// DigestCtx over the system's cryptographic provider and xxHash, the random
// source with its Mersenne Twister fallback, the update-signing key and the
// signature check of packet dictionaries.
#define _CRT_RAND_S
#include "foundation/Digest.h"

#include "foundation/PacketDict.h"
#include "foundation/SystemInfo.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>

#define XXH_INLINE_ALL
#include "xxhash.h"

namespace {
// Digests of zero bytes, in GetDigest order.
const BYTE emptySha1[20] = {0xda, 0x39, 0xa3, 0xee, 0x5e, 0x6b, 0x4b, 0x0d, 0x32, 0x55,
                            0xbf, 0xef, 0x95, 0x60, 0x18, 0x90, 0xaf, 0xd8, 0x07, 0x09};
const BYTE emptyMd5[16] = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                           0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};
const BYTE emptySha256[32] = {0xe3, 0xb0, 0xc4, 0x42, 0x98, 0xfc, 0x1c, 0x14, 0x9a, 0xfb, 0xf4,
                              0xc8, 0x99, 0x6f, 0xb9, 0x24, 0x27, 0xae, 0x41, 0xe4, 0x64, 0x9b,
                              0x93, 0x4c, 0xa4, 0x95, 0x99, 0x1b, 0x78, 0x52, 0xb8, 0x55};
const BYTE emptyXxh64[8] = {0xef, 0x46, 0xdb, 0x37, 0x51, 0xd8, 0xe9, 0x99};

// The update-signing public key: the 2048-bit modulus, most significant byte
// first as key tools print it; the blob wants it reversed.
const BYTE updateKeyModulus[256] = {
    0xa3, 0x09, 0x45, 0x86, 0xb2, 0x40, 0xc8, 0xa9, 0x72, 0x96, 0x41, 0x6e, 0x6f, 0x83, 0x17, 0x5c,
    0x46, 0xea, 0x0c, 0xae, 0x18, 0x1a, 0x14, 0x9a, 0x03, 0x76, 0xab, 0xa0, 0xcb, 0x0c, 0x62, 0xf5,
    0x6a, 0x78, 0xfa, 0x3f, 0xa4, 0xf6, 0x23, 0x79, 0xa0, 0x7e, 0x6d, 0xf0, 0x68, 0xef, 0xb1, 0x61,
    0x8d, 0x57, 0xf5, 0xa4, 0xe6, 0xf7, 0xcb, 0x23, 0x19, 0xbb, 0xcb, 0x4d, 0xa2, 0xab, 0xec, 0xdb,
    0xdc, 0x0c, 0x7a, 0xaf, 0x37, 0x37, 0x16, 0x92, 0xeb, 0x04, 0x66, 0xb9, 0xee, 0x28, 0x3a, 0x5e,
    0xbf, 0x7e, 0x2e, 0xe2, 0x35, 0x08, 0xd9, 0x81, 0xcf, 0xcc, 0xaa, 0x1c, 0xa3, 0x3b, 0x49, 0x9e,
    0x51, 0x46, 0xf6, 0xa3, 0x87, 0x7d, 0xf6, 0x02, 0xd4, 0x75, 0x53, 0x04, 0x47, 0xba, 0xa3, 0x0e,
    0x4f, 0x59, 0xdf, 0xe8, 0xee, 0xca, 0xdf, 0x27, 0x83, 0xc2, 0x65, 0x1e, 0x0e, 0x59, 0x67, 0xf4,
    0x3e, 0x25, 0x9e, 0x7f, 0x69, 0xb6, 0x4c, 0xb9, 0x77, 0x54, 0x90, 0x53, 0x93, 0x9b, 0x29, 0x48,
    0xba, 0xf6, 0xa1, 0xa8, 0xf7, 0x72, 0xec, 0x06, 0xb8, 0xee, 0x12, 0x3a, 0xb4, 0x8f, 0xc3, 0x0f,
    0x63, 0x6d, 0x44, 0x16, 0x05, 0x4f, 0xf4, 0x5a, 0xf7, 0xdd, 0xbe, 0xb4, 0xe9, 0x0a, 0x05, 0x55,
    0x48, 0x4b, 0xe6, 0x9d, 0x76, 0x05, 0xa0, 0xe4, 0x23, 0x5e, 0xdc, 0x5a, 0x3e, 0xbb, 0xcc, 0xbb,
    0xd8, 0x3f, 0x12, 0x56, 0xcb, 0x3b, 0xa7, 0x55, 0x72, 0x0e, 0xa3, 0x1a, 0x60, 0x0c, 0x8a, 0x48,
    0xc7, 0x7e, 0x34, 0x03, 0x31, 0xb6, 0xe8, 0xd8, 0x7c, 0x36, 0x4c, 0x8a, 0x0f, 0xff, 0xfc, 0x7b,
    0x17, 0xd1, 0x5c, 0x61, 0x69, 0x22, 0xee, 0xc3, 0xa9, 0xca, 0xf2, 0x5a, 0xff, 0xd2, 0x74, 0x48,
    0xa5, 0x2a, 0x9e, 0x64, 0x4f, 0xbd, 0x3a, 0x25, 0xad, 0x53, 0x92, 0x2f, 0x94, 0x5f, 0xf5, 0x27,
};
constexpr DWORD UPDATE_KEY_BITS = 2048;
constexpr DWORD UPDATE_KEY_EXPONENT = 65537;
// A 2048-bit key gives 2048 / 8 = 256 bytes, since an RSA signature is as long as its modulus.
// VerifySignature depends on this exact length when it reverses the signature and hands it to the
// provider.
constexpr size_t SIGNATURE_LEN = UPDATE_KEY_BITS / 8;

// XXHASH and unknown values give 0, which InitProviderHash takes as "not a provider hash" and
// reports as failure.
ALG_ID ProviderAlgorithm(DigestKind type)
{
    switch (type) {
    case SHA1:
        return CALG_SHA1;
    case MD5:
        return CALG_MD5;
    case SHA256:
        return CALG_SHA_256;
    default:
        return 0;
    }
}

// A context without key container: the AES provider does every hash we
// offer; the DSS one is the last resort where the AES one is missing.
bool AcquireHashProvider(HCRYPTPROV &provider)
{
    const DWORD flags = CRYPT_VERIFYCONTEXT | CRYPT_MACHINE_KEYSET;
    return CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, flags) ||
           CryptAcquireContextW(&provider, nullptr, nullptr, PROV_DSS, flags);
}

XXH64_state_t *AsXxhState(void *state)
{
    return static_cast<XXH64_state_t *>(state);
}

void ReverseBytes(BYTE *bytes, size_t len)
{
    // `high` is one past the upper byte, so lengths 0 and 1 end at once without an unsigned
    // underflow. With len 5 the pairs 0/4 and 1/3 are swapped, then low 2 and high 3 stop the loop
    // and the middle byte stays.
    for (size_t low = 0, high = len; low + 1 < high; low++, high--) {
        BYTE swap = bytes[low];
        bytes[low] = bytes[high - 1];
        bytes[high - 1] = swap;
    }
}

// Process-wide contexts are acquired once and kept until the process ends:
// the system releases them with the process.
INIT_ONCE randomProviderOnce = INIT_ONCE_STATIC_INIT;
HCRYPTPROV randomProvider = 0;

BOOL CALLBACK AcquireRandomProvider(PINIT_ONCE, PVOID, PVOID *)
{
    if (!AcquireHashProvider(randomProvider))
        randomProvider = 0;
    // TRUE even after a failure: it marks the one-time step as done, so the failure is remembered
    // as handle 0. FALSE would make each later call try the acquisition again.
    return TRUE;
}

INIT_ONCE signatureProviderOnce = INIT_ONCE_STATIC_INIT;
HCRYPTPROV signatureProvider = 0;

BOOL CALLBACK AcquireSignatureProvider(PINIT_ONCE, PVOID, PVOID *)
{
    // Before Vista the AES provider was shipped under its prototype name.
    const wchar_t *name = IsWindowsAtLeast(6, 0) ? MS_ENH_RSA_AES_PROV_W : MS_ENH_RSA_AES_PROV_XP_W;
    // Unlike AcquireHashProvider there is no DSS fallback, because the check needs both RSA and
    // SHA-256 from the same provider.
    if (!CryptAcquireContextW(&signatureProvider, nullptr, name, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
        signatureProvider = 0;
    return TRUE;
}

uint32_t NonDeterministicSeed()
{
    unsigned int seed = 0;
    if (rand_s(&seed) == 0)
        return seed;
    // rand_s draws on the system's random generator; should even that be
    // refused, the performance counter still differs between calls.
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    // Folds the fast-changing low half and the high half into 32 bits: a counter of
    // 0x0000000200000005 gives 5 ^ 2 = 7.
    return (uint32_t)(counter.QuadPart ^ (counter.QuadPart >> 32));
}

// Owns one imported key, so that every return path of VerifySignature destroys it. Import once per
// object: a second import would overwrite the handle of the first. If Import was not reached or
// failed, the handle is 0 and nothing is destroyed.
class CryptKey {
public:
    ~CryptKey()
    {
        if (key)
            CryptDestroyKey(key);
    }
    bool Import(HCRYPTPROV provider, const BYTE *blob, DWORD len)
    {
        return CryptImportKey(provider, blob, len, 0, 0, &key) != FALSE;
    }
    HCRYPTKEY Get() const { return key; }

private:
    HCRYPTKEY key = 0;
};

// The same ownership for a hash object; Create is likewise meant to be called once.
class CryptHash {
public:
    ~CryptHash()
    {
        if (hash)
            CryptDestroyHash(hash);
    }
    bool Create(HCRYPTPROV provider, ALG_ID algorithm)
    {
        return CryptCreateHash(provider, algorithm, 0, 0, &hash) != FALSE;
    }
    HCRYPTHASH Get() const { return hash; }

private:
    HCRYPTHASH hash = 0;
};
} // namespace

int DigestLen(int type)
{
    switch (type) {
    case MD5:
        return 16;
    case SHA1:
        return 20;
    case SHA256:
        return 32;
    default:
        return 8;
    }
}

// `out` must have room for DigestLen(type) bytes. The default branch matches the one there: 8
// bytes for XXHASH and for any other value.
void EmptyDigest(DigestKind type, BYTE *out)
{
    switch (type) {
    case SHA1:
        memcpy(out, emptySha1, sizeof(emptySha1));
        break;
    case MD5:
        memcpy(out, emptyMd5, sizeof(emptyMd5));
        break;
    case SHA256:
        memcpy(out, emptySha256, sizeof(emptySha256));
        break;
    default:
        memcpy(out, emptyXxh64, sizeof(emptyXxh64));
        break;
    }
}

DigestCtx::~DigestCtx()
{
    // The hash belongs to the provider context, so it has to go before the context is released.
    DestroyHash();
    if (provider)
        CryptReleaseContext(provider, 0);
    if (xxState)
        XXH64_freeState(AsXxhState(xxState));
}

void DigestCtx::DestroyHash()
{
    if (hash)
        CryptDestroyHash(hash);
    // Zero marks "no hash": a second call does nothing, and Update and GetDigest fail instead of
    // using a dead handle.
    hash = 0;
}

// Drops the previous hash whatever the new type is, but keeps the provider and the xxHash state,
// so one object can go through many digests and switch kinds without acquiring them again.
bool DigestCtx::Init(DigestKind newType)
{
    type = newType;
    updated = 0;
    finished = 0;
    DestroyHash();
    if (type == XXHASH) {
        if (!xxState)
            xxState = XXH64_createState();
        // The seed is part of an XXH64 result; values compare only with others made with seed 0.
        return xxState && XXH64_reset(AsXxhState(xxState), 0) == XXH_OK;
    }
    return InitProviderHash();
}

bool DigestCtx::InitProviderHash()
{
    ALG_ID algorithm = ProviderAlgorithm(type);
    if (!algorithm)
        return false;
    // The provider is acquired once per object. After a failure it is set back to 0, so the
    // destructor releases nothing and the next Init tries again.
    if (!provider && !AcquireHashProvider(provider)) {
        provider = 0;
        return false;
    }
    if (!CryptCreateHash(provider, algorithm, 0, 0, &hash)) {
        hash = 0;
        return false;
    }
    return true;
}

bool DigestCtx::Reset()
{
    // A digest taken without any Update sets only `finished`, hence both flags are tested. An
    // untouched object skips the cost of creating a new hash.
    return updated || finished ? Init(type) : true;
}

bool DigestCtx::Update(const void *bytes, DWORD len)
{
    // Set before the result is known, so that Reset also starts over after an Update that failed.
    updated = 1;
    if (type == XXHASH)
        return xxState && XXH64_update(AsXxhState(xxState), bytes, len) == XXH_OK;
    return hash && CryptHashData(hash, (const BYTE *)bytes, len, 0);
}

bool DigestCtx::GetDigest(BYTE *out)
{
    if (finished)
        return false;
    // Set before anything can fail: a failed attempt also uses up this digest until the next Init
    // or Reset.
    finished = 1;
    if (type == XXHASH) {
        if (!xxState)
            return false;
        XXH64_canonical_t canonical;
        // XXH64_digest returns a native integer; the canonical form puts its most significant byte
        // first.
        XXH64_canonicalFromHash(&canonical, XXH64_digest(AsXxhState(xxState)));
        memcpy(out, canonical.digest, sizeof(canonical.digest));
        return true;
    }
    // The provider reads `len` as the room in `out`, so the caller's buffer must hold
    // DigestLen(type) bytes.
    DWORD len = (DWORD)DigestLen(type);
    return hash && CryptGetHashParam(hash, HP_HASHVAL, out, &len, 0);
}

bool DigestCtx::GetValue(BYTE *out)
{
    if (type == XXHASH) {
        if (!xxState)
            return false;
        // Reading leaves the xxHash state unchanged and `finished` unset, so updates may go on
        // afterwards. The native copy is little-endian: 0x0102030405060708 is stored as 08 07 06
        // 05 04 03 02 01.
        XXH64_hash_t value = XXH64_digest(AsXxhState(xxState));
        memcpy(out, &value, sizeof(value));
        return true;
    }
    // For the provider kinds this fails once GetDigest or GetValue has been called, as both share
    // `finished`.
    if (!GetDigest(out))
        return false;
    ReverseBytes(out, (size_t)DigestLen(type));
    return true;
}

bool GenRandom(void *buf, size_t len)
{
    InitOnceExecuteOnce(&randomProviderOnce, AcquireRandomProvider, nullptr, nullptr);
    return GenRandomWith(randomProvider, buf, len);
}

bool GenRandomWith(HCRYPTPROV provider, void *buf, size_t len)
{
    // CryptGenRandom counts in 32 bits; larger requests go in pieces.
    const size_t maxPiece = 0x40000000;
    BYTE *pos = (BYTE *)buf;
    size_t left = len;
    // A request of 0x90000000 bytes takes three pieces: 0x40000000 twice, then 0x10000000. A null
    // provider skips the loop and leaves `left` at `len`.
    while (provider && left > 0) {
        DWORD piece = (DWORD)std::min(left, maxPiece);
        if (!CryptGenRandom(provider, piece, pos))
            break;
        pos += piece;
        left -= piece;
    }
    // If a piece fails midway the whole buffer is filled again from its start, including the
    // pieces already drawn.
    if (!provider || left > 0)
        FillFromTwister(buf, len, NonDeterministicSeed());
    return true;
}

void FillFromTwister(void *buf, size_t len, uint32_t seed)
{
    std::mt19937_64 twister(seed);
    BYTE *bytes = (BYTE *)buf;
    // For len 20 the tail is 4: the first draw fills bytes 16 to 19, the next two fill 0 to 7 and
    // 8 to 15. The order of draws decides the bytes a given seed yields, so it must stay as it is.
    size_t tail = len % 8;
    if (tail) {
        uint64_t draw = twister();
        memcpy(bytes + len - tail, &draw, tail);
    }
    for (size_t word = 0; word < len / 8; word++) {
        uint64_t draw = twister();
        memcpy(bytes + 8 * word, &draw, 8);
    }
}

void MakeUpdateKeyBlob(DynBuf &dst)
{
    struct {
        BLOBHEADER header;
        RSAPUBKEY rsa;
        BYTE modulus[sizeof(updateKeyModulus)];
    } blob;
    // 8 bytes of BLOBHEADER, 12 of RSAPUBKEY and 256 of modulus; padding between them would shift
    // the fields the provider reads.
    static_assert(sizeof(blob) == 276, "public-key blob layout");
    blob.header.bType = PUBLICKEYBLOB;
    blob.header.bVersion = CUR_BLOB_VERSION;
    blob.header.reserved = 0;
    blob.header.aiKeyAlg = CALG_RSA_KEYX;
    blob.rsa.magic = 0x31415352; // "RSA1"
    blob.rsa.bitlen = UPDATE_KEY_BITS;
    blob.rsa.pubexp = UPDATE_KEY_EXPONENT;
    memcpy(blob.modulus, updateKeyModulus, sizeof(blob.modulus));
    ReverseBytes(blob.modulus, sizeof(blob.modulus));
    // Out of memory: an empty blob makes every later check fail instead of
    // leaving an older buffer in place of the key.
    if (!dst.Set(&blob, sizeof(blob)))
        dst.Free();
}

// Checks the shape of the dictionary first, then packs the signed entries again and lets the
// provider compare. The result depends on Pack producing the very bytes that were signed, so a
// change to the packed format or the entry order makes existing signatures fail.
bool VerifySignature(const PacketDict &dict, const DynBuf &keyBlob)
{
    DynBuf signature;
    if (!dict.GetBytes("SIGN", signature) || signature.Len() != SIGNATURE_LEN)
        return false;
    // "SIGN" has to be last because only the entries before it are hashed; one placed after it
    // would not be covered by the signature.
    const char *lastKey = dict.KeyAt(dict.Count() - 1);
    if (!lastKey || strcmp(lastKey, "SIGN") != 0 || keyBlob.Len() == 0)
        return false;
    // The publisher writes the signature big-endian; the provider reads it little-endian.
    ReverseBytes(signature.Buf(), SIGNATURE_LEN);

    // With four entries, "SIGN" being the fourth, the first three are packed.
    size_t signedCount = dict.Count() - 1;
    DynBuf packed;
    if (!packed.Reserve(dict.PackedSize(signedCount)))
        return false;
    size_t packedLen = dict.Pack(packed.Buf(), packed.Capacity(), signedCount);
    // The provider calls take 32-bit lengths, so larger sizes are refused here rather than cut by
    // the casts below.
    if (packedLen == 0 || packedLen > MAXDWORD || keyBlob.Len() > MAXDWORD)
        return false;

    InitOnceExecuteOnce(&signatureProviderOnce, AcquireSignatureProvider, nullptr, nullptr);
    if (!signatureProvider)
        return false;
    CryptKey key;
    CryptHash hash;
    // The order matters: the hash must have received all the data before CryptVerifySignatureW,
    // which completes it. The first step that fails ends the chain with false.
    return key.Import(signatureProvider, keyBlob.Buf(), (DWORD)keyBlob.Len()) &&
           hash.Create(signatureProvider, CALG_SHA_256) &&
           CryptHashData(hash.Get(), packed.Buf(), (DWORD)packedLen, 0) &&
           CryptVerifySignatureW(hash.Get(), signature.Buf(), (DWORD)SIGNATURE_LEN, key.Get(),
                                 nullptr, 0);
}
