// Digests of known vectors for every kind, the finish and reset rules, the
// random fallback, the update key blob, and signatures made at run time by a
// fresh key pair (and once, as a fixture, by the release key).
#include <gtest/gtest.h>

#include "foundation/Digest.h"
#include "foundation/PacketDict.h"

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {
// Feeds known inputs to DigestCtx and compares the hex of the results with fixed vectors, or with
// DigestOf where two routes must agree. The random tests pin the byte layout of the twister fill
// by a fixed seed and then check that repeated draws differ. The signature tests sign the packed
// form of a PacketDict, add the result as SIGN after the other entries, and expect VerifySignature
// to accept exactly those entries in that order. Byte order runs through all of it: GetValue and
// CryptSignHashW deliver the reverse of what GetDigest and SIGN hold, and Reversed converts
// between them.
const DigestKind allKinds[] = {SHA1, MD5, SHA256, XXHASH};

// Writes two lowercase digits per byte, high half first, so expected strings must be lowercase
// too.
std::string Hex(const BYTE *bytes, size_t len)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < len; i++) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

std::string FromHex(const std::string &hex)
{
    std::string out;
    // An odd digit at the end is dropped: "abc" gives the single byte 0xAB. A pair such as "zz"
    // makes std::stoi throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
    return out;
}

// The digest of `text`, fed in pieces of at most `piece` bytes.
std::string DigestOf(DigestKind kind, const std::string &text, size_t piece)
{
    DigestCtx ctx;
    EXPECT_TRUE(ctx.Init(kind)) << kind;
    // An empty text never enters the loop, so its digest is taken without a single Update. The
    // piece must not be 0, or the position would never advance.
    for (size_t at = 0; at < text.size(); at += piece) {
        size_t len = std::min(piece, text.size() - at);
        EXPECT_TRUE(ctx.Update(text.data() + at, (DWORD)len)) << kind;
    }
    BYTE out[MAX_DIGEST_LEN];
    EXPECT_TRUE(ctx.GetDigest(out)) << kind;
    // Only the first DigestLen(kind) bytes of the buffer are meaningful; it is sized for the
    // longest kind.
    return Hex(out, (size_t)DigestLen(kind));
}

std::string Reversed(std::string text)
{
    return std::string(text.rbegin(), text.rend());
}
} // namespace

TEST(Digest, KnownVectors)
{
    const std::string fox = "The quick brown fox jumps over the lazy dog";
    const std::string million(1000000, 'a');
    struct Case {
        DigestKind kind;
        std::string input;
        const char *expected;
    } cases[] = {
        {MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {MD5, fox, "9e107d9d372bb6826bd81d3542a419d6"},
        {SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {SHA1, million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {SHA256, fox, "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592"},
        {XXHASH, "abc", "44bc2cf5ad770999"},
        {XXHASH, "", "ef46db3751d8e999"},
    };
    for (const Case &c : cases) {
        // Pieces of 1 and 7 bytes make the context carry unfinished blocks from call to call,
        // while size() + 1 passes the whole input at once. The 43 bytes of the fox text in sevens
        // take seven updates, the last with 1 byte.
        for (size_t piece : {(size_t)1, (size_t)7, c.input.size() + 1}) {
            EXPECT_EQ(DigestOf(c.kind, c.input, piece), c.expected)
                << "kind " << c.kind << ", " << c.input.size() << " bytes in pieces of " << piece;
            if (c.input.size() > 1000)
                break; // byte-wise feeding of a megabyte adds nothing
        }
    }
}

TEST(Digest, LengthsAndEmptyDigests)
{
    struct Case {
        int kind;
        // DigestLen takes a plain int; the last two rows pass the raw numbers 4 and -1, for which
        // it must answer 8, the same as for XXHASH.
        int len;
    } lengths[] = {{MD5, 16}, {SHA1, 20}, {SHA256, 32}, {XXHASH, 8}, {4, 8}, {-1, 8}};
    for (const Case &c : lengths)
        EXPECT_EQ(DigestLen(c.kind), c.len) << "kind " << c.kind;

    for (DigestKind kind : allKinds) {
        DigestCtx ctx;
        ASSERT_TRUE(ctx.Init(kind)) << kind;
        BYTE computed[MAX_DIGEST_LEN], stored[MAX_DIGEST_LEN];
        // Finishing right after Init gives the digest of no data, which EmptyDigest must supply
        // without a context.
        ASSERT_TRUE(ctx.GetDigest(computed)) << kind;
        EmptyDigest(kind, stored);
        EXPECT_EQ(Hex(stored, (size_t)DigestLen(kind)), Hex(computed, (size_t)DigestLen(kind)))
            << "kind " << kind;
    }
}

TEST(Digest, ValueIsTheDigestReversed)
{
    BYTE value[MAX_DIGEST_LEN];
    DigestCtx xx;
    ASSERT_TRUE(xx.Init(XXHASH));
    ASSERT_TRUE(xx.Update("abc", 3));
    ASSERT_TRUE(xx.GetValue(value));
    EXPECT_EQ(Hex(value, 8), "990977adf52cbc44");
    // The digest reads 44bc2cf5ad770999 and the value holds the same bytes backwards. Copied into
    // an integer on a little-endian machine, the value is therefore the 64-bit hash as a number.
    // memcpy avoids any demand on the alignment of the byte buffer.
    uint64_t asNumber;
    memcpy(&asNumber, value, 8);
    EXPECT_EQ(asNumber, 0x44BC2CF5AD770999ull);

    for (DigestKind kind : allKinds) {
        DigestCtx ctx;
        ASSERT_TRUE(ctx.Init(kind));
        ASSERT_TRUE(ctx.Update("abc", 3));
        ASSERT_TRUE(ctx.GetValue(value)) << kind;
        size_t len = (size_t)DigestLen(kind);
        std::string bytes((const char *)value, len);
        // Turning the value round must give what GetDigest returns, for every kind. The temporary
        // string from Reversed lives until the end of the full expression, so its data stays valid
        // while Hex reads it.
        EXPECT_EQ(Hex((const BYTE *)Reversed(bytes).data(), len), DigestOf(kind, "abc", 3))
            << "kind " << kind;
    }
}

// Takes one context of each kind through fresh, finished and reset states; each check builds on
// the state the one before it left, so their order matters.
TEST(Digest, FinishAndResetRules)
{
    for (DigestKind kind : allKinds) {
        const std::string abc = DigestOf(kind, "abc", 3);
        size_t len = (size_t)DigestLen(kind);
        DigestCtx ctx;
        ASSERT_TRUE(ctx.Init(kind));
        EXPECT_TRUE(ctx.Reset()) << "a fresh digest needs no new start";
        ASSERT_TRUE(ctx.Update("abc", 3));
        BYTE out[MAX_DIGEST_LEN];
        ASSERT_TRUE(ctx.GetDigest(out));
        EXPECT_EQ(Hex(out, len), abc) << kind;

        BYTE untouched[MAX_DIGEST_LEN];
        // The fill pattern makes a write by the refused second GetDigest visible: the first len
        // bytes must all still be 0x5a afterwards.
        memset(untouched, 0x5a, sizeof(untouched));
        EXPECT_FALSE(ctx.GetDigest(untouched)) << kind << ": second GetDigest";
        EXPECT_EQ(Hex(untouched, len), Hex(std::vector<BYTE>(len, 0x5a).data(), len)) << kind;
        BYTE value[MAX_DIGEST_LEN];
        // After GetDigest, XXHASH can still give its value, while the other three kinds must
        // refuse.
        EXPECT_EQ(ctx.GetValue(value), kind == XXHASH) << kind << ": value of a finished digest";

        ASSERT_TRUE(ctx.Reset()) << kind;
        // This byte has to vanish with the next Reset: the final digest must be that of "abc", not
        // of "aabc".
        ASSERT_TRUE(ctx.Update("a", 1));
        ASSERT_TRUE(ctx.Reset()) << kind << ": reset after an update";
        ASSERT_TRUE(ctx.Update("abc", 3));
        ASSERT_TRUE(ctx.GetDigest(out)) << kind;
        EXPECT_EQ(Hex(out, len), abc) << kind << ": data before the reset is dropped";
    }

    // One object moves between kinds, as the verify code re-initialises it.
    DigestCtx ctx;
    // A context reports MD5 before any Init.
    EXPECT_EQ(ctx.Type(), MD5);
    // XXHASH comes twice with SHA256 between, so the change of kind is tried in both directions
    // and Init must leave nothing behind from the kind before.
    for (DigestKind kind : {XXHASH, SHA256, XXHASH, MD5}) {
        ASSERT_TRUE(ctx.Init(kind));
        ASSERT_TRUE(ctx.Update("abc", 3));
        BYTE out[MAX_DIGEST_LEN];
        ASSERT_TRUE(ctx.GetDigest(out));
        EXPECT_EQ(Hex(out, (size_t)DigestLen(kind)), DigestOf(kind, "abc", 3)) << kind;
    }
    // Init must refuse an unknown kind, whereas DigestLen answers 8 even for -1.
    EXPECT_FALSE(ctx.Init((DigestKind)7));
}

TEST(Random, FallbackFillsEveryByte)
{
    // MT19937-64 with seed 5489 first draws 0xc96d191cf6f6aea6, then
    // 0x401f7ac78bc80f1c: the first draw supplies the 5 tail bytes.
    BYTE buf[14];
    memset(buf, 0xee, sizeof(buf));
    // Words are stored low byte first. The 13 bytes split into one whole word at offset 0, taken
    // from the second draw, and a tail at offsets 8 to 12, which gets the low bytes a6 ae f6 f6 1c
    // of the first. The 14th byte keeps its 0xee, showing that nothing is written past the length.
    FillFromTwister(buf, 13, 5489);
    EXPECT_EQ(Hex(buf, 14), "1c0fc88bc77a1f40a6aef6f61c"
                            "ee");
    FillFromTwister(buf, 8, 5489);
    EXPECT_EQ(Hex(buf, 8), "a6aef6f61c196dc9") << "a whole word takes no tail draw";

    struct Case {
        const char *name;
        std::function<bool(BYTE *, size_t)> fill;
    } sources[] = {
        {"fallback", [](BYTE *out, size_t len) { return GenRandomWith(0, out, len); }},
        {"provider", [](BYTE *out, size_t len) { return GenRandom(out, len); }},
    };
    // With 13 random bytes a chance match is practically impossible, so equal draws would mean
    // that a source starts from the same state on each call.
    for (const Case &c : sources) {
        BYTE first[13], second[13];
        ASSERT_TRUE(c.fill(first, sizeof(first))) << c.name;
        ASSERT_TRUE(c.fill(second, sizeof(second))) << c.name;
        EXPECT_NE(Hex(first, 13), Hex(second, 13)) << c.name << ": two draws agree";
    }
}

TEST(Signature, UpdateKeyBlob)
{
    DynBuf blob;
    // Old content shows that MakeUpdateKeyBlob replaces the buffer: had it appended, the length
    // would be 281 instead of 276.
    blob.Set("stale", 5);
    MakeUpdateKeyBlob(blob);
    // The 20 header bytes checked below are followed by a modulus of 256 bytes at offsets 20 to
    // 275.
    ASSERT_EQ(blob.Len(), 276u);
    EXPECT_EQ(Hex(blob.Buf(), 20), "0602000000a40000525341310008000001000100");
    // Least significant byte first: an RSA modulus is odd and has its top bit set.
    EXPECT_EQ(blob.Buf()[20] & 1, 1) << "lowest byte of the modulus";
    EXPECT_GE(blob.Buf()[275], 0x80) << "highest byte of the modulus";

    HCRYPTPROV provider = 0;
    ASSERT_TRUE(
        CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    HCRYPTKEY key = 0;
    // Shows that the system's own import accepts the layout. A failure is only recorded and does
    // not end the test, so the provider is still released below.
    EXPECT_TRUE(CryptImportKey(provider, blob.Buf(), (DWORD)blob.Len(), 0, 0, &key));
    if (key)
        CryptDestroyKey(key);
    CryptReleaseContext(provider, 0);
}

TEST(Signature, ReleaseKeyFixture)
{
    // An update description signed once with the release key outside the tree.
    const std::string sign =
        FromHex("420f2ddadb3b6fab0e3d6532b26a077ef0f14df0421a7f51810229dd022246fc"
                "1e6923e5a0ab865a047223fc06c10f9fc33b0847336de17b0042d2e358b4f938"
                "dc4983994a6274b40bf9ecf17f72fdd74935ad852d4be1aac2fa5f086be925e6"
                "2f6b0f8c015d2c2eeee024fbdd14f19cf767eb2ee1fb446a54f942c7e6854211"
                "a41bfba4cb73ec59216b53ca47b7c8bf2d9ba2379908d07c823833d874450b49"
                "7669840da790ecd13df554a9fcdbf57a8c8bcd4b2130c359366618620704e31c"
                "322cb1edf5779a9e2213ba144c1ba8a1407366728ee349f83e3a2313d3b72aa3"
                "edff375c35a1eca23fa8a8fc151aa4572d5d0a015e14cb7dd6fef2cc733477bf");
    const std::string signedPacket = "IP2:56:time:10:2026-12-22 01:30:x64:36:ver:4:3.81:"
                                     "path:16:/dl/tarvonex_setup.exe:size:5:5a000:Z";
    DynBuf blob;
    MakeUpdateKeyBlob(blob);
    // The second time differs from the signed one in its last digit, so the same signature must be
    // refused for it.
    for (const char *time : {"2026-12-22 01:30", "2026-12-22 01:31"}) {
        PacketDict dict;
        ASSERT_EQ(dict.Unpack(signedPacket.data(), signedPacket.size()), signedPacket.size());
        // The value has to be replaced in place. The signature covers the order of the entries, so
        // moving "time" to the end would make even the row with the signed time fail.
        ASSERT_TRUE(dict.SetStr("time", time));
        ASSERT_TRUE(dict.SetBytes("SIGN", sign.data(), sign.size()));
        EXPECT_EQ(VerifySignature(dict, blob), strcmp(time, "2026-12-22 01:30") == 0) << time;
    }
}

namespace {
// A key pair made for the test run, signing like the publisher does.
class TestSigner {
public:
    // A constructor has no result to report, so each failed step returns early and leaves
    // publicBlob empty; the test checks its length before using the signer.
    TestSigner()
    {
        if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
            return;
        // The upper 16 bits of the flags carry the key length. 2048 bits give signatures of 256
        // bytes, the size Sign counts on.
        if (!CryptGenKey(provider, AT_SIGNATURE, 2048u << 16, &key))
            return;
        DWORD len = 0;
        // The call with a null buffer only asks for the size. The length of publicBlob is set
        // after the second call succeeds, so a failed export still counts as empty.
        if (!CryptExportKey(key, 0, PUBLICKEYBLOB, 0, nullptr, &len) || !publicBlob.Reserve(len))
            return;
        if (CryptExportKey(key, 0, PUBLICKEYBLOB, 0, publicBlob.Buf(), &len))
            publicBlob.SetLen(len);
    }
    ~TestSigner()
    {
        // The key goes before the provider context it belongs to.
        if (key)
            CryptDestroyKey(key);
        if (provider)
            CryptReleaseContext(provider, 0);
    }

    // The big-endian signature over the packet of all entries of `dict`.
    std::string Sign(const PacketDict &dict) const
    {
        std::string packet(dict.PackedSize(), '\0');
        // Pack returns the number of bytes it wrote; cutting the string to that keeps spare room
        // out of the hash.
        packet.resize(dict.Pack(packet.data(), packet.size()));
        HCRYPTHASH hash = 0;
        std::string signature(256, '\0');
        DWORD len = (DWORD)signature.size();
        // The chain stops at the first failure. The hash handle stays 0 if it was never created,
        // which the clean-up below relies on.
        bool ok = CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash) &&
                  CryptHashData(hash, (const BYTE *)packet.data(), (DWORD)packet.size(), 0) &&
                  CryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, (BYTE *)signature.data(), &len);
        if (hash)
            CryptDestroyHash(hash);
        EXPECT_TRUE(ok && len == 256) << "signing failed";
        // CryptSignHashW delivers the least significant byte first, so the bytes are turned round
        // for SIGN.
        return Reversed(signature);
    }

    HCRYPTPROV provider = 0;
    HCRYPTKEY key = 0;
    DynBuf publicBlob;
};

using Entries = std::vector<std::pair<std::string, std::string>>;

// Entries are filed in the given order, which is part of what gets signed. A failed ASSERT_TRUE
// leaves only this function; the calling test goes on.
void Fill(PacketDict &dict, const Entries &entries)
{
    for (const auto &[key, value] : entries)
        ASSERT_TRUE(dict.SetBytes(key.c_str(), value.data(), value.size())) << key;
}
} // namespace

TEST(Signature, VerifiesOnlyTheSignedEntries)
{
    TestSigner signer, stranger;
    ASSERT_GT(signer.publicBlob.Len(), 0u);
    ASSERT_GT(stranger.publicBlob.Len(), 0u);

    PacketDict nested;
    Fill(nested, {{"ver", "3.81"}, {"size", "5a000"}});
    PacketDict original;
    // The explicit length keeps the zero byte in the value. Together with the colon, which also
    // separates fields in a packet, it makes sure that values are packed by length and not by
    // content.
    Fill(original, {{"time", "noon"}, {"note", std::string("a:b\0c", 5)}});
    ASSERT_TRUE(original.SetDict("x64", nested));
    // The entries are taken back out as raw bytes, the nested dictionary included, so that the
    // rows can change them by index. The row "as signed" proves that a dictionary rebuilt from
    // them still fits the signature.
    Entries signedEntries;
    for (size_t i = 0; i < original.Count(); i++) {
        DynBuf value;
        ASSERT_TRUE(original.GetBytes(original.KeyAt(i), value));
        signedEntries.emplace_back(original.KeyAt(i),
                                   std::string((const char *)value.Buf(), value.Len()));
    }
    const std::string sign = signer.Sign(original);
    const DynBuf noKey;

    // The entries are time, note and x64, in that order. So e[1].second[3] is the zero byte inside
    // "a:b\0c", and pop_back drops the nested dictionary. Each row alters one thing, so a refusal
    // can be traced to it.
    struct Case {
        const char *name;
        std::function<void(Entries &, std::string &)> change;
        const DynBuf *key;
        bool verifies;
    } cases[] = {
        {"as signed", [](Entries &, std::string &) {}, &signer.publicBlob, true},
        {"value changed", [](Entries &e, std::string &) { e[0].second = "noon!"; },
         &signer.publicBlob, false},
        {"zero byte changed", [](Entries &e, std::string &) { e[1].second[3] = 'x'; },
         &signer.publicBlob, false},
        {"reordered", [](Entries &e, std::string &) { std::swap(e[0], e[1]); }, &signer.publicBlob,
         false},
        {"entry added before SIGN", [](Entries &e, std::string &) { e.emplace_back("extra", ""); },
         &signer.publicBlob, false},
        {"entry removed", [](Entries &e, std::string &) { e.pop_back(); }, &signer.publicBlob,
         false},
        {"signature byte flipped", [](Entries &, std::string &s) { s[100] ^= 1; },
         &signer.publicBlob, false},
        {"signature of 255 bytes", [](Entries &, std::string &s) { s.pop_back(); },
         &signer.publicBlob, false},
        {"signature of 257 bytes", [](Entries &, std::string &s) { s += '\0'; }, &signer.publicBlob,
         false},
        {"empty key blob", [](Entries &, std::string &) {}, &noKey, false},
        {"another key", [](Entries &, std::string &) {}, &stranger.publicBlob, false},
    };
    for (const Case &c : cases) {
        Entries entries = signedEntries;
        std::string signature = sign;
        // The row edits fresh copies, and SIGN is filed only afterwards, so it is last in every
        // row, even in the one that adds an entry.
        c.change(entries, signature);
        PacketDict dict;
        Fill(dict, entries);
        ASSERT_TRUE(dict.SetBytes("SIGN", signature.data(), signature.size()));
        EXPECT_EQ(VerifySignature(dict, *c.key), c.verifies) << c.name;
    }

    // SIGN must be the last entry, and must be there at all.
    struct Layout {
        const char *name;
        bool withSign, appendAfter;
    } layouts[] = {
        {"entry appended after SIGN", true, true},
        {"no SIGN", false, false},
    };
    // Entries and signature are the genuine ones here, so only the place or absence of SIGN can
    // cause the refusal.
    for (const Layout &l : layouts) {
        PacketDict dict;
        Fill(dict, signedEntries);
        if (l.withSign) {
            ASSERT_TRUE(dict.SetBytes("SIGN", sign.data(), sign.size()));
        }
        if (l.appendAfter) {
            ASSERT_TRUE(dict.SetStr("late", "x"));
        }
        EXPECT_FALSE(VerifySignature(dict, signer.publicBlob)) << l.name;
    }

    // The signature survives a trip through the packet form.
    PacketDict sent;
    Fill(sent, signedEntries);
    ASSERT_TRUE(sent.SetBytes("SIGN", sign.data(), sign.size()));
    // Packing and unpacking must keep order and raw bytes, the zero byte and the nested dictionary
    // included, or the received copy would not verify.
    std::string packet(sent.PackedSize(), '\0');
    packet.resize(sent.Pack(packet.data(), packet.size()));
    PacketDict received;
    ASSERT_EQ(received.Unpack(packet.data(), packet.size()), packet.size());
    EXPECT_TRUE(VerifySignature(received, signer.publicBlob));
}
