// The byte hashes and the intrusive hash table's filing rules.
#include <gtest/gtest.h>

#include "foundation/HashTable.h"
#include "foundation/HashWords.h"

#include <cstring>
#include <string>

// Checks the two byte hashes against fixed results and by their properties: alignment must not
// matter, while each byte and the length must. The table tests then file Entry objects under ids
// chosen by the caller, in tables with so few buckets that different ids meet in one ring. A
// lookup needs both the id and the key to match, the key being compared by EntryTable. The counter
// liveEntries shows which entries have been deleted and which outlive the table.
TEST(HashBytes, KnownValues)
{
    // Worked out independently from the hash's definition over the word table.
    struct Case {
        std::string bytes;
        uint32_t hash32;
        uint64_t hash64;
    } cases[] = {
        {"", 0x520AD446, 0xEADB479C0ABF71EBULL},
        {"a", 0x8C6E2487, 0x57D045AE30367770ULL},
        {"abc", 0xC803253B, 0x09558B55D8A1333FULL},
        {"abcd", 0x9CF87CB5, 0xE47DBC0D868DA597ULL},
        {"abcdefg", 0xF2D62F84, 0xD46BCE1038E6A240ULL},
        {"abcdefgh", 0x065DDA82, 0x46D02D73569021CCULL},
        {"Tarvonex2.ini", 0x765F16D8, 0x67379B184517CDC5ULL},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(HashBytes32(c.bytes.data(), c.bytes.size()), c.hash32) << '"' << c.bytes << '"';
        EXPECT_EQ(HashBytes64(c.bytes.data(), c.bytes.size()), c.hash64) << '"' << c.bytes << '"';
    }
    // Ten runs of the byte values 0 to 255, an input far longer than the rows above.
    std::string ramp;
    for (int i = 0; i < 2560; i++)
        ramp += (char)(i & 0xFF);
    EXPECT_EQ(HashBytes32(ramp.data(), ramp.size()), 0xAEF8A505u);
    EXPECT_EQ(HashBytes64(ramp.data(), ramp.size()), 0x1105FBA53873B15DULL);

    const uint32_t firstWords[] = {0xCCB35A90, 0xF94E994D, 0xEDD45EA8,
                                   0xDC9A937E, 0xD5B75BEB, 0x953D9880};
    EXPECT_EQ(memcmp(hashWords, firstWords, sizeof(firstWords)), 0);
}

TEST(HashBytes, ReadExactlyLengthBytesAtAnyAlignment)
{
    // The two buffers get different filler, so a hash that read a byte before or after the data
    // would differ between them. Offsets 0 to 7 cover each alignment of an 8-byte word.
    BYTE first[40], second[48];
    for (size_t len = 0; len <= 17; len++) {
        for (size_t offset = 0; offset < 8; offset++) {
            memset(first, 0xA5, sizeof(first));
            memset(second, 0x5A, sizeof(second));
            for (size_t i = 0; i < len; i++)
                first[i] = second[offset + i] = (BYTE)(i * 37 + 1);
            EXPECT_EQ(HashBytes32(first, len), HashBytes32(second + offset, len))
                << "len " << len << " offset " << offset;
            EXPECT_EQ(HashBytes64(first, len), HashBytes64(second + offset, len))
                << "len " << len << " offset " << offset;
        }
    }
}

TEST(HashBytes, EveryByteAndTheLengthCount)
{
    BYTE bytes[16] = {};
    for (size_t len = 1; len <= 16; len++) {
        uint32_t base32 = HashBytes32(bytes, len);
        uint64_t base64 = HashBytes64(bytes, len);
        // All bytes are zero here, so the two inputs differ in nothing but their length.
        EXPECT_NE(HashBytes32(bytes, len - 1), base32) << "len " << len;
        EXPECT_NE(HashBytes64(bytes, len - 1), base64) << "len " << len;
        for (size_t i = 0; i < len; i++) {
            // One byte at a time is set and then put back, so each comparison with the base
            // differs in that byte alone.
            bytes[i] = 1;
            EXPECT_NE(HashBytes32(bytes, len), base32) << "len " << len << " byte " << i;
            EXPECT_NE(HashBytes64(bytes, len), base64) << "len " << len << " byte " << i;
            bytes[i] = 0;
        }
    }
}

namespace {
// Raised by each Entry constructor and lowered by each destructor; a test that counts sets it to 0
// first.
int liveEntries;

struct Entry : THashObj {
    int key;
    explicit Entry(int key) : key(key) { liveEntries++; }
    ~Entry() override { liveEntries--; }
};

struct EntryTable : THashTbl {
    explicit EntryTable(int buckets = 7) : THashTbl(buckets) {}
    bool IsSameKey(THashObj *obj, const void *key) override
    {
        // The cast is unchecked: the table may hold nothing but Entry objects, and the key must
        // point to an int.
        return static_cast<Entry *>(obj)->key == *static_cast<const int *>(key);
    }
    Entry *FindKey(int key, unsigned id) { return static_cast<Entry *>(Find(&key, id)); }
};
} // namespace

TEST(HashTable, InsertFindRemove)
{
    EntryTable table;
    Entry a(1), b(2), c(1), d(3);
    // The entries live on the stack, so the table must not delete them.
    table.ownsEntries = false;

    EXPECT_TRUE(table.Insert(&a, 10));
    EXPECT_FALSE(table.Insert(&a, 10)) << "already filed";
    EXPECT_FALSE(table.Insert(&a, 11)) << "already filed, under another id";
    EXPECT_EQ(table.Count(), 1);
    EXPECT_TRUE(table.Insert(&b, 17)); // 17 and 10 share a bucket of 7
    EXPECT_TRUE(table.Insert(&d, 10));
    EXPECT_EQ(table.Count(), 3);

    // The fourth and fifth rows pair a filed key with the id of another entry in the same bucket;
    // sharing a bucket is not enough for a match.
    struct Lookup {
        int key;
        unsigned id;
        Entry *found;
    } lookups[] = {{1, 10, &a},      {2, 17, &b},      {3, 10, &d},
                   {2, 10, nullptr}, {1, 17, nullptr}, {9, 3, nullptr}};
    for (const Lookup &l : lookups)
        EXPECT_EQ(table.FindKey(l.key, l.id), l.found) << "key " << l.key << " id " << l.id;

    // Insert refuses an object that is already filed, but not a second object with the same key
    // and id. c hides a until it is removed.
    EXPECT_TRUE(table.Insert(&c, 10));
    EXPECT_EQ(table.FindKey(1, 10), &c) << "the one filed last is found first";

    EXPECT_TRUE(table.Remove(&c));
    EXPECT_FALSE(table.Remove(&c)) << "not filed any more";
    EXPECT_EQ(table.Count(), 3);
    EXPECT_EQ(table.FindKey(1, 10), &a);
    EXPECT_EQ(c.prev, nullptr);
    EXPECT_EQ(c.next, nullptr);

    Entry loose(5);
    EXPECT_FALSE(table.Remove(&loose));
    EXPECT_EQ(table.Count(), 3);

    table.Clear();
    EXPECT_EQ(table.Count(), 0);
    EXPECT_EQ(a.prev, nullptr) << "entries the table does not own are let go";
    EXPECT_EQ(table.FindKey(1, 10), nullptr);
}

TEST(HashTable, OwnedEntriesAreDeleted)
{
    liveEntries = 0;
    Entry *removed;
    {
        EntryTable table(5);
        // With 5 buckets, ids 3, 8, 13 and 18 share a ring, so the deletions below act on entries
        // that have neighbours.
        for (int i = 0; i < 20; i++)
            table.Insert(new Entry(i), (unsigned)i);
        EXPECT_EQ(liveEntries, 20);

        Entry *early = table.FindKey(3, 3);
        ASSERT_NE(early, nullptr);
        delete early; // leaves its ring on the way out
        EXPECT_EQ(table.FindKey(3, 3), nullptr);
        EXPECT_EQ(table.FindKey(8, 8)->key, 8) << "its neighbours stay filed";
        removed = table.FindKey(8, 8);
        // Remove hands the entry back to the caller, who must delete it, as the last line does.
        table.Remove(removed);

        // Of 20 entries one was deleted and one removed, so Reset has 18 to delete and leaves 1
        // alive.
        table.Reset();
        EXPECT_EQ(liveEntries, 1) << "only the removed entry outlives the reset";
        EXPECT_EQ(table.Count(), 0);
        EXPECT_EQ(table.bucketCount, 5);
        table.Insert(new Entry(100), 100);
        EXPECT_EQ(table.FindKey(100, 100)->key, 100) << "usable again after Reset";
    }
    EXPECT_EQ(liveEntries, 1) << "the destructor deletes what is still filed";
    delete removed;
}

TEST(HashTable, FailedInitLeavesAnEmptyTable)
{
    // With no buckets there is nowhere to file an id, so each call below must cope with the null
    // array.
    EntryTable table(0);
    EXPECT_EQ(table.buckets, nullptr);
    Entry e(1);
    EXPECT_FALSE(table.Insert(&e, 1));
    EXPECT_EQ(table.FindKey(1, 1), nullptr);
    table.Clear();
    EXPECT_EQ(table.Count(), 0);
}
