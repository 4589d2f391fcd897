// Digests behind one interface (MD5, SHA-1 and SHA-256 from the system's
// cryptographic provider, XXH64 from the xxHash library), random bytes for
// wiping, and the check that a packet dictionary carries the publisher's signature.
#pragma once
#include <windows.h>

#include <wincrypt.h>

#include <cstddef>
#include <cstdint>

class DynBuf;
class PacketDict;

// Stored as a 32-bit value; the copy engine maps its verify modes onto these.
enum DigestKind : int32_t { SHA1 = 0, MD5 = 1, SHA256 = 2, XXHASH = 3 };

// The longest digest (SHA-256), for callers that size a buffer for any kind.
constexpr int MAX_DIGEST_LEN = 32;

// 16 for MD5, 20 for SHA1, 32 for SHA256, 8 for any other value.
int DigestLen(int type);
// The digest of zero bytes in GetDigest order, without computing it.
void EmptyDigest(DigestKind type, BYTE *out);

// One running digest; belongs to one thread at a time.
class DigestCtx {
public:
    DigestCtx() = default;
    ~DigestCtx();
    DigestCtx(const DigestCtx &) = delete;
    DigestCtx &operator=(const DigestCtx &) = delete;

    // Starts a new digest of `type`, acquiring the provider or the xxHash state
    // on first need; false when they cannot be had or the type is unknown.
    bool Init(DigestKind type);
    // Starts over when the object was updated or finished since its Init.
    bool Reset();
    bool Update(const void *bytes, DWORD len);
    // Writes DigestLen(type) bytes in the standard order (XXH64 big-endian);
    // false, writing nothing, when this digest was already taken.
    bool GetDigest(BYTE *out);
    // The digest bytes reversed: XXH64 as a little-endian 64-bit value. For
    // XXH64 it may be read at any time; otherwise it finishes like GetDigest.
    bool GetValue(BYTE *out);
    DigestKind Type() const { return type; }

private:
    bool InitProviderHash();
    void DestroyHash();

    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    uint8_t updated = 0;
    uint8_t finished = 0;
    // An XXH64_state_t; opaque here because the inline xxHash build renames
    // its types, so only Digest.cpp may name it.
    void *xxState = nullptr;
    DigestKind type = MD5;
};

// Fills `buf` with random bytes from the process-wide provider, falling back
// to MT19937-64 when there is none or it fails. Never fails.
bool GenRandom(void *buf, size_t len);
// GenRandom with a given provider; provider 0 takes the fallback at once.
bool GenRandomWith(HCRYPTPROV provider, void *buf, size_t len);
// The fallback's layout with a given seed: when len is not a multiple of 8, a
// first draw fills the last len % 8 bytes with its low bytes (little-endian);
// then one draw per 8-byte word fills the buffer from the start.
void FillFromTwister(void *buf, size_t len, uint32_t seed);

// Replaces `dst` with the 276-byte public-key blob of the update-signing key.
void MakeUpdateKeyBlob(DynBuf &dst);
// Whether the dictionary's last entry "SIGN" holds a 256-byte big-endian RSA
// signature (PKCS #1 v1.5, SHA-256) over the packet of all entries before it,
// made by the private half of `keyBlob`.
bool VerifySignature(const PacketDict &dict, const DynBuf &keyBlob);
