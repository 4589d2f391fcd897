// The packet dictionary: its wire form, round trips of awkward bytes, refusal
// of malformed packets, and the typed getters.
#include <gtest/gtest.h>

#include "foundation/PacketDict.h"

#include <string>
#include <utility>
#include <vector>

namespace {
using Entries = std::vector<std::pair<std::string, std::string>>;

std::string ValueText(const DynBuf &buf)
{
    // The explicit length keeps zero bytes inside the value, which a C string would cut off.
    return std::string((const char *)buf.Buf(), buf.Len());
}

// The packet as a string, without the terminating zero.
std::string Packed(const PacketDict &dict, size_t n = SIZE_MAX)
{
    // PackedSize includes the terminating zero. The filler is not zero, so the check below passes
    // only if Pack wrote that byte itself.
    std::string out(dict.PackedSize(n), '\x7f');
    size_t len = dict.Pack(out.data(), out.size(), n);
    EXPECT_EQ(out[len], '\0') << "zero byte after the packet";
    out.resize(len);
    return out;
}

// Returns void because ASSERT_TRUE requires it. A failure leaves only this function, and the
// calling test goes on.
void Fill(PacketDict &dict, const Entries &entries)
{
    for (const auto &[key, value] : entries)
        ASSERT_TRUE(dict.SetBytes(key.c_str(), value.data(), value.size())) << key;
}

// Lists the entries in index order, so comparing two results checks their order as well as keys
// and values.
Entries Contents(const PacketDict &dict)
{
    Entries out;
    for (size_t i = 0; i < dict.Count(); i++) {
        DynBuf value;
        EXPECT_TRUE(dict.GetBytes(dict.KeyAt(i), value));
        out.emplace_back(dict.KeyAt(i), ValueText(value));
    }
    return out;
}

// Building a string from a literal alone would stop at its first zero byte; the length given here
// keeps the rest.
std::string WithBytes(const char *bytes, size_t len)
{
    return std::string(bytes, len);
}
} // namespace

TEST(PacketDict, PacksTheDocumentedForm)
{
    PacketDict dict;
    ASSERT_TRUE(dict.SetBytes("ver", "3.81", 4));
    ASSERT_TRUE(dict.SetInt("n", 26));
    // Lengths are hexadecimal. The body ver:4:3.81:n:2:1a has 17 bytes, written as 11, and the
    // colon before the final Z is not counted. The header takes 7 bytes and the trailer 2, so the
    // packet has 26 bytes and needs 27 with its zero.
    EXPECT_EQ(Packed(dict), "IP2:11:ver:4:3.81:n:2:1a:Z");
    EXPECT_EQ(dict.PackedSize(), 27u);

    // Room for the 26 bytes of the packet but not for the zero. Pack must then report 0 and not a
    // packet without its end.
    char small[26];
    EXPECT_EQ(dict.Pack(small, sizeof(small)), 0u) << "one byte short of the zero";

    PacketDict empty;
    EXPECT_EQ(Packed(empty), "IP2:0::Z");
    EXPECT_EQ(Packed(dict, 0), "IP2:0::Z");
    EXPECT_EQ(Packed(dict, 1), "IP2:a:ver:4:3.81:Z") << "the last entry is left out entirely";
    EXPECT_EQ(Packed(dict, 5), Packed(dict)) << "n beyond the count packs everything";
}

TEST(PacketDict, RoundTripsAwkwardBytes)
{
    std::string allBytes;
    for (int i = 0; i < 256; i++)
        allBytes += (char)i;
    // 4660 colons: the length needs four hex digits, and the content consists only of the
    // separator character.
    std::string longValue(0x1234, ':');
    // Values are bounded by their lengths and not by separators, so colons, zero bytes and even a
    // whole packet may stand inside one.
    struct Case {
        const char *name;
        Entries entries;
    } cases[] = {
        {"empty", {}},
        {"colons and zeros", {{"k", WithBytes("a:1:b\0:Z\0", 9)}, {"Key", "::"}}},
        {"empty value", {{"a", ""}, {"b", "x"}, {"c", ""}}},
        {"every byte", {{"bin", allBytes}}},
        {"long value", {{"long", longValue}, {"IP2", "IP2:0::Z"}}},
        {"case matters", {{"name", "lower"}, {"NAME", "upper"}}},
    };
    for (const Case &c : cases) {
        PacketDict dict;
        Fill(dict, c.entries);
        std::string packet = Packed(dict);
        // The extra data begins with a second ":Z". Unpack must stop at the end given by the
        // length and return the size of the packet alone, not search for the last trailer.
        std::string withTrail = packet + ":Z more data";
        PacketDict back;
        EXPECT_EQ(back.Unpack(withTrail.data(), withTrail.size()), packet.size()) << c.name;
        EXPECT_EQ(Contents(back), c.entries) << c.name;
        // Packing again must give the same bytes, so the order of entries survives the trip.
        EXPECT_EQ(Packed(back), packet) << c.name;
    }
}

TEST(PacketDict, UnpackRefusesMalformedPackets)
{
    // Most rows break one rule and keep the outer lengths right, so that the intended check is
    // reached. In "IP2:d:k:100000001:a:Z" the body really has 13 bytes; a value length cut to 32
    // bits would become 1 and fit the single byte a, so the row catches such a cut.
    struct Case {
        const char *name;
        std::string packet;
        size_t consumed; // 0: refused
    } cases[] = {
        {"empty body", "IP2:0::Z", 8},
        {"upper-case length", "IP2:A:key:4:abcd:Z", 18},
        {"upper-case value length", "IP2:e:k:A:0123456789:Z", 22},
        {"shorter than 8 bytes", "IP2:0::", 0},
        {"wrong header", "IP3:0::Z", 0},
        {"no colon after the length", "IP2:00000", 0},
        {"no length digits", "IP2::k:1:a:Z", 0},
        {"non-hex length", "IP2:5g:k:1:a:Z", 0},
        {"body past the data", "IP2:9:k:1:a:Z", 0},
        {"no final :Z", "IP2:5:k:1:a", 0},
        {"wrong trailer", "IP2:5:k:1:a:Y", 0},
        {"body shorter than its entries", "IP2:4:k:1::Z", 0},
        {"empty key", "IP2:4::1:a:Z", 0},
        {"no key colon", "IP2:3:abc:Z", 0},
        {"no value length", "IP2:4:abc::Z", 0},
        {"empty value length", "IP2:4:k::a:Z", 0},
        {"non-hex value length", "IP2:6:k:1x:a:Z", 0},
        {"value past the body", "IP2:5:k:2:a:Z", 0},
        {"junk after a value", "IP2:6:k:1:ab:Z", 0},
        {"separator without entry", "IP2:6:k:1:a::Z", 0},
        {"length above 32 bits", "IP2:d:k:100000001:a:Z", 0},
        {"zero byte in key", WithBytes("IP2:6:k\0:1:a:Z", 14), 0},
    };
    for (const Case &c : cases) {
        PacketDict dict;
        EXPECT_EQ(dict.Unpack(c.packet.data(), c.packet.size()), c.consumed) << c.name;
    }
}

TEST(PacketDict, KeysAreUniqueAndMustBeReadable)
{
    // A later duplicate in a packet replaces the earlier value in its place.
    std::string packet = "IP2:12:a:1:x:b:1:y:a:2:zz:Z";
    PacketDict parsed;
    // The length 12 is hexadecimal: entries of 5, 5 and 6 bytes plus two separators make 18.
    ASSERT_EQ(parsed.Unpack(packet.data(), packet.size()), packet.size());
    EXPECT_EQ(Contents(parsed), (Entries{{"a", "zz"}, {"b", "y"}}));

    PacketDict dict;
    Fill(dict, {{"first", "1"}, {"second", "2"}});
    ASSERT_TRUE(dict.SetBytes("first", "one", 3));
    // The value length is 1 and the key length 5, so the colon in the text lies behind the key and
    // does not cause a refusal.
    ASSERT_TRUE(dict.SetBytes("third:ignored", "3", 1, 5)) << "keyLen limits the key";
    const Entries expected = {{"first", "one"}, {"second", "2"}, {"third", "3"}};
    EXPECT_EQ(Contents(dict), expected);

    struct Refused {
        const char *name;
        std::string key;
    } refused[] = {{"colon", "a:b"}, {"empty", ""}, {"zero byte", WithBytes("a\0b", 3)}};
    for (const Refused &r : refused) {
        // The key length is passed explicitly so that the zero byte is seen. Read as a C string,
        // the third key would be a plain "a" and be accepted.
        EXPECT_FALSE(dict.SetBytes(r.key.data(), "v", 1, r.key.size())) << r.name;
        EXPECT_EQ(Contents(dict), expected) << r.name << ": dictionary unchanged";
    }

    EXPECT_TRUE(dict.DelKey("second"));
    EXPECT_FALSE(dict.DelKey("second"));
    EXPECT_EQ(Contents(dict), (Entries{{"first", "one"}, {"third", "3"}}));
    // Two entries are left, so 2 is the first index past the end and gives null.
    EXPECT_EQ(dict.KeyAt(2), nullptr);
}

TEST(PacketDict, MissingKeysLeaveOutputsAlone)
{
    PacketDict dict, nested;
    ASSERT_TRUE(nested.SetStr("keep", "me"));
    DynBuf bytes;
    // Each output gets a recognisable content first, so a getter that clears its target before
    // looking up the key is noticed.
    bytes.Set("old", 3);
    U8str text("old");
    int64_t number = 7;
    std::vector<U8str> texts(1);
    std::vector<DynBuf> buffers(2);

    EXPECT_FALSE(dict.GetBytes("none", bytes));
    EXPECT_FALSE(dict.GetStr("none", text));
    EXPECT_FALSE(dict.GetInt("none", number));
    EXPECT_FALSE(dict.GetDict("none", nested));
    EXPECT_FALSE(dict.GetStrList("none", texts));
    EXPECT_FALSE(dict.GetBytesList("none", buffers));
    EXPECT_EQ(ValueText(bytes), "old");
    EXPECT_STREQ(text.Str(), "old");
    EXPECT_EQ(number, 7);
    // A missing key keeps the old entries, unlike a key with an empty value, which clears the
    // target dictionary.
    EXPECT_EQ(nested.Count(), 1u);
    EXPECT_EQ(texts.size(), 1u);
    EXPECT_EQ(buffers.size(), 2u);
}

TEST(PacketDict, TextValues)
{
    PacketDict dict;
    ASSERT_TRUE(dict.SetBytes("z", "ab\0cd", 5));
    ASSERT_TRUE(dict.SetStr("e", ""));
    U8str text;
    ASSERT_TRUE(dict.GetStr("z", text));
    EXPECT_STREQ(text.Str(), "ab");
    EXPECT_EQ(text.Len(), 2) << "length up to the first zero byte";
    // text still holds "ab" from the lookup before, so an empty value has to overwrite it.
    ASSERT_TRUE(dict.GetStr("e", text));
    EXPECT_STREQ(text.Str(), "");
    EXPECT_EQ(text.Len(), 0);

    DynBuf bytes;
    ASSERT_TRUE(dict.GetBytes("z", bytes));
    EXPECT_EQ(ValueText(bytes), WithBytes("ab\0cd", 5));
    // Reading one byte past the length is part of what is checked here: the buffer must hold that
    // extra zero.
    EXPECT_EQ(bytes.Buf()[bytes.Len()], 0) << "a zero byte follows the copy";
}

TEST(PacketDict, IntegerValues)
{
    // At most the last 16 characters after the sign are read. That is why "zz" before 16 digits
    // passes while the short "g1" fails. Sixteen f digits fill all 64 bits and come out as -1.
    struct Case {
        std::string value;
        bool ok;
        int64_t expected;
    } cases[] = {
        {"-1a", true, -26},
        {"ff", true, 255},
        {"FF", true, 255},
        {"f", true, 15},
        {"0", true, 0},
        {"-0", true, 0},
        {"7fffffffffffffff", true, INT64_MAX},
        {"-8000000000000000", true, INT64_MIN},
        {"ffffffffffffffff", true, -1},
        {"123456789abcdef012", true, 0x3456789abcdef012}, // only the last 16 digits count
        {"zz0000000000000001", true, 1},
        {"1g", false, 0},
        {"g1", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"--1", false, 0},
        {" 1", false, 0},
    };
    for (const Case &c : cases) {
        PacketDict dict;
        ASSERT_TRUE(dict.SetBytes("n", c.value.data(), c.value.size()));
        // Expected again when the value is refused, which shows that a failed GetInt leaves its
        // output alone.
        int64_t got = 99;
        EXPECT_EQ(dict.GetInt("n", got), c.ok) << "value '" << c.value << "'";
        EXPECT_EQ(got, c.ok ? c.expected : 99) << "value '" << c.value << "'";
    }

    // INT64_MIN is the edge case: its magnitude, 0x8000000000000000, does not fit in int64_t, so
    // negating it as a signed number would overflow.
    for (int64_t value : {INT64_MIN, INT64_MIN + 1, (int64_t)-1, (int64_t)0, (int64_t)26,
                          (int64_t)0x123456789, INT64_MAX}) {
        PacketDict dict;
        ASSERT_TRUE(dict.SetInt("n", value));
        int64_t got = 0;
        EXPECT_TRUE(dict.GetInt("n", got)) << value;
        EXPECT_EQ(got, value);
    }
}

TEST(PacketDict, NestedDictionaries)
{
    PacketDict inner;
    Fill(inner, {{"ver", "3.90b2"}, {"path", "/dl/a:b.exe"}, {"empty", ""}});
    ASSERT_TRUE(inner.SetInt("size", 0x5000));
    PacketDict deeper;
    Fill(deeper, {{"leaf", "x"}});
    // Built from the inside out: inner is complete before it goes into outer, so its later
    // comparison with x64 covers the nested entry too.
    ASSERT_TRUE(inner.SetDict("deeper", deeper));

    PacketDict outer;
    Fill(outer, {{"time", "today"}});
    ASSERT_TRUE(outer.SetDict("x64", inner));
    ASSERT_TRUE(outer.SetDict("none", PacketDict()));
    std::string packet = Packed(outer);

    PacketDict parsed;
    ASSERT_EQ(parsed.Unpack(packet.data(), packet.size()), packet.size());
    PacketDict x64;
    ASSERT_TRUE(parsed.GetDict("x64", x64));
    EXPECT_EQ(Contents(x64), Contents(inner));
    PacketDict leafDict;
    ASSERT_TRUE(x64.GetDict("deeper", leafDict));
    EXPECT_EQ(Contents(leafDict), (Entries{{"leaf", "x"}}));

    // An empty value is an empty dictionary, and the target is cleared first.
    EXPECT_TRUE(parsed.GetDict("none", leafDict));
    EXPECT_EQ(leafDict.Count(), 0u);
    EXPECT_TRUE(x64.GetDict("empty", leafDict));

    // The text "3.90b2" has no colon, so no key can be split off.
    EXPECT_FALSE(x64.GetDict("ver", leafDict)) << "a plain text is no dictionary body";
    EXPECT_FALSE(parsed.GetDict("time", leafDict));
}

TEST(PacketDict, ListValues)
{
    // Each item is a hex length, a colon and its bytes, with a colon between items. In
    // "3:abc:1:x:0:" the last colon belongs to the empty third item; in "3:abc:" it is a separator
    // with nothing behind it, which is an error.
    struct Case {
        const char *name;
        std::string value;
        bool ok;
        std::vector<std::string> items; // also the items kept before a failure
    } cases[] = {
        {"empty list", "", true, {}},
        {"one empty item", "0:", true, {""}},
        {"items", "3:abc:1:x:0:", true, {"abc", "x", ""}},
        {"colons inside", "3:a:b:2::Z", true, {"a:b", ":Z"}},
        {"zero written twice", "00:", false, {}},
        {"trailing separator", "3:abc:", false, {"abc"}},
        {"item past the value", "3:abc:4:xyz", false, {"abc"}},
        {"junk after an item", "3:abcd", false, {"abc"}},
        {"no length", "abc", false, {}},
        {"empty length", ":abc", false, {}},
        {"non-hex length", "1x:a", false, {}},
    };
    for (const Case &c : cases) {
        PacketDict dict;
        ASSERT_TRUE(dict.SetBytes("list", c.value.data(), c.value.size()));
        // Three elements to start with, so any left over would show. If the key exists the list is
        // cleared first, even when parsing fails later.
        std::vector<U8str> texts(3);
        EXPECT_EQ(dict.GetStrList("list", texts), c.ok) << c.name;
        std::vector<DynBuf> buffers(3);
        EXPECT_EQ(dict.GetBytesList("list", buffers), c.ok) << c.name;
        // Must stop the test on a mismatch, since the loop below indexes both vectors by the
        // expected count.
        ASSERT_EQ(texts.size(), c.items.size()) << c.name;
        ASSERT_EQ(buffers.size(), c.items.size()) << c.name;
        for (size_t i = 0; i < c.items.size(); i++) {
            EXPECT_EQ(texts[i].Str(), c.items[i]) << c.name << " item " << i;
            EXPECT_EQ(ValueText(buffers[i]), c.items[i]) << c.name << " item " << i;
        }
    }

    // The 20-byte item needs the two-digit hex length 14, and the others bring an empty item and a
    // colon inside the text.
    const std::vector<std::string> sites = {"a.example", "", "b:8080", std::string(20, 'z')};
    PacketDict dict;
    ASSERT_TRUE(dict.SetStrList("sites", sites));
    ASSERT_TRUE(dict.SetStrList("none", {}));
    std::vector<DynBuf> back;
    ASSERT_TRUE(dict.GetBytesList("sites", back));
    ASSERT_EQ(back.size(), sites.size());
    for (size_t i = 0; i < sites.size(); i++)
        EXPECT_EQ(ValueText(back[i]), sites[i]) << "item " << i;
    // back still holds the four sites, so this also checks that an empty list clears the old
    // items.
    ASSERT_TRUE(dict.GetBytesList("none", back));
    EXPECT_TRUE(back.empty());
}
