// The payload from packing to extraction: finding it behind other bytes,
// refusing damaged or incomplete payloads, checking each record, and
// extracting the installed set of either variant into a folder.
#include "Fixtures.h"
#include "support/TempDir.h"

#include "foundation/PacketDict.h"
#include "foundation/Paths.h"
#include "installer/Payload.h"
#include "installer/PayloadPack.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

// Bytes standing in for the program image: line feeds, equals signs and a
// marker with no packet behind it, so the scan has to look past them.
std::string ImageBytes()
{
    // The tests build this image more than once and compare the results, so NoiseBytes has to give
    // the same bytes for the same length and seed.
    std::string image = "MZ" + NoiseBytes(5000, 7) + std::string(90, '=') + "\n\n";
    BYTE marker[PAYLOAD_MARKER_LEN];
    WritePayloadMarker(marker);
    image.append((const char *)marker, sizeof(marker));
    // The marker above is a real one, and only the 3 in place of the 2 of "IP2:" shows that no
    // packet follows it.
    image += "IP3:not a packet";
    return image + NoiseBytes(333, 8);
}

// A marker-like line with `equals` equals signs.
std::string MarkerLine(size_t equals)
{
    std::string line(1, '\n');
    line.append(equals, '=');
    return line + '\n';
}

std::string PayloadBytes(PayloadPacker &packer)
{
    // The result starts with the marker, so callers skip PAYLOAD_MARKER_LEN bytes to reach the
    // packet. A failed Build is reported but does not stop the caller, because EXPECT_TRUE is not
    // fatal.
    DynBuf payload;
    EXPECT_TRUE(packer.Build(payload));
    return std::string((const char *)payload.Buf(), payload.Len());
}

// With windowBits of 15 the result has the zlib header and checksum. A negative value such as -15
// gives the bare deflate stream without either.
std::string Compressed(const std::string &data, int windowBits = 15)
{
    // Zeroing the structure leaves the allocator pointers null, which makes zlib use its own
    // allocation functions.
    z_stream stream = {};
    EXPECT_EQ(
        deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY),
        Z_OK);
    // deflateBound is asked after deflateInit2 so that it knows the chosen settings. A buffer of
    // that size lets a single deflate call with Z_FINISH reach Z_STREAM_END.
    std::string out(deflateBound(&stream, (uLong)data.size()), '\0');
    stream.next_in = (Bytef *)data.data();
    stream.avail_in = (uInt)data.size();
    stream.next_out = (Bytef *)out.data();
    stream.avail_out = (uInt)out.size();
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // The bound is usually larger than the stream, and the unused tail must not end up in a
    // record's data.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

} // namespace

TEST(PayloadRoundTrip, FilesComeBackByteForByteWithTheirTimes)
{
    // The three names are independent: the source is the loose file that gets packed, the key
    // names its record, and the target is where extraction puts it. Neither the source name nor
    // the target folder has to agree with the key.
    struct Case {
        const char *key;
        const wchar_t *sourceName;
        const wchar_t *targetName;
        std::string data;
        int64_t fileTime;
    };
    // The rows cover an empty file, a key with a folder, 3 << 20 = 3145728 bytes of noise with a
    // time half a second past the whole second, and a name outside ASCII whose key is the UTF-8
    // form of the wide name.
    const Case cases[] = {
        {"empty.txt", L"empty.txt", L"out\\empty.txt", "", FileTimeOf(1500000000)},
        {"doc\\readme.txt", L"readme.txt", L"out\\doc\\readme.txt", "read me\r\n",
         FileTimeOf(1600000002)},
        {"Tarvonex.exe.x64", L"big.bin", L"out\\Tarvonex.exe", NoiseBytes(3 << 20, 1),
         FileTimeOf(1700000000, 5000000)},
        {"doc\\\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4.txt", L"\uD55C\uAD6D\uC5B4.txt",
         L"out\\doc\\\uD55C\uAD6D\uC5B4.txt", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4",
         FileTimeOf(1234567890)},
    };
    TempDir dir;
    PayloadPacker packer("3.80");
    for (const Case &c : cases) {
        ASSERT_TRUE(WriteFileWithTime(dir / c.sourceName, c.data, c.fileTime)) << c.key;
        ASSERT_TRUE(packer.AddFile(c.key, (dir / c.sourceName).c_str())) << c.key;
    }
    ASSERT_TRUE(dir.WriteFile(L"image.exe", ImageBytes()));
    ASSERT_TRUE(packer.WriteInstaller((dir / L"image.exe").c_str(), (dir / L"setup.exe").c_str()));
    // The installer has to begin with the unchanged image, with the payload after it.
    EXPECT_EQ(ReadWhole(dir / L"setup.exe").compare(0, ImageBytes().size(), ImageBytes()), 0);

    PacketDict dict;
    ASSERT_EQ(OpenPayload((dir / L"setup.exe").c_str(), dict), PayloadState::Unpacked);
    EXPECT_EQ(PayloadVersion(dict), L"3.80");
    // Four files and the version make five entries. The digest would be a sixth, but OpenPayload
    // takes it out of the dictionary.
    EXPECT_EQ(dict.Count(), 1 + sizeof(cases) / sizeof(cases[0])) << "sha256 is removed";
    for (const Case &c : cases) {
        bool needsReboot = false;
        ASSERT_TRUE(ExtractFile(dict, c.key, (dir / c.targetName).c_str(), needsReboot)) << c.key;
        EXPECT_FALSE(needsReboot) << c.key;
        // Times first: reading the contents moves the last-access time.
        int64_t created, accessed, written;
        ASSERT_TRUE(ReadTimes(dir / c.targetName, created, accessed, written)) << c.key;
        EXPECT_TRUE(ReadWhole(dir / c.targetName) == c.data) << c.key;
        // The payload keeps whole seconds only.
        int64_t packaged = c.fileTime - c.fileTime % FILETIME_PER_SECOND;
        // For the x64 program the source time has 5000000 units of 100 ns beyond the second, and
        // the remainder removes exactly those. The other rows are whole seconds already and stay
        // as they are. The one packaged time is expected in all three file times.
        EXPECT_EQ(written, packaged) << c.key;
        EXPECT_EQ(created, packaged) << c.key;
        EXPECT_EQ(accessed, packaged) << c.key;
        EXPECT_TRUE(MatchesPayload(dict, c.key, (dir / c.targetName).c_str())) << c.key;
    }
}

TEST(PayloadScan, FindsThePacketBehindAnyLeadingBytes)
{
    BYTE marker[PAYLOAD_MARKER_LEN];
    WritePayloadMarker(marker);
    // This is a packet without entries, the shortest that the scan is expected to accept.
    const std::string packet = "IP2:0::Z";
    struct Filler {
        const char *name;
        std::function<char(size_t)> byteAt;
    };
    // Several fillers are made of the marker's own characters, so a false start can run straight
    // into the real marker. The noise row steps through its five characters by 7919 % 5 = 4, which
    // repeats an equals sign, b, a, an equals sign and a line feed.
    const Filler fillers[] = {
        {"plain", [](size_t) { return 'A'; }},
        {"equals", [](size_t) { return '='; }},
        {"line feeds", [](size_t) { return '\n'; }},
        {"line feed every 71", [](size_t i) { return i % 71 == 70 ? '\n' : 'x'; }},
        {"line feed every 72", [](size_t i) { return i % 72 == 0 ? '\n' : '='; }},
        {"noise", [](size_t i) { return "=\n=ab"[(i * 7919) % 5]; }},
    };
    for (const Filler &filler : fillers) {
        // Trying each length from none to three markers puts the real marker at every offset
        // relative to a stride of one marker length, so a scan that skips ahead cannot step over
        // it unnoticed.
        for (size_t lead = 0; lead <= 3 * PAYLOAD_MARKER_LEN; ++lead) {
            std::string bytes;
            for (size_t i = 0; i < lead; ++i)
                bytes += filler.byteAt(i);
            bytes.append((const char *)marker, sizeof(marker));
            bytes += packet;
            // The result is the offset of the packet and not of the marker: with no leading bytes
            // it is PAYLOAD_MARKER_LEN.
            size_t start = FindPayloadStart((const BYTE *)bytes.data(), bytes.size());
            EXPECT_EQ(start, lead + PAYLOAD_MARKER_LEN) << filler.name << ", lead " << lead;
        }
    }

    struct Miss {
        const char *name;
        std::string bytes;
    };
    const std::string markerText((const char *)marker, sizeof(marker));
    // Each row lacks one thing the scan needs. The equals signs must be exactly PAYLOAD_EQUALS_LEN
    // between two line feeds, so one fewer and one more both miss, and a correct marker still
    // misses when the packet header differs or breaks off.
    const Miss misses[] = {
        {"empty", ""},
        {"no marker", NoiseBytes(10000, 3)},
        {"marker without packet", markerText + "IP3:0::Z"},
        {"header cut short", "abc" + markerText + "IP2"},
        {"one equals sign short", MarkerLine(PAYLOAD_EQUALS_LEN - 1) + "IP2:0::Z"},
        {"one equals sign too many", MarkerLine(PAYLOAD_EQUALS_LEN + 1) + "IP2:0::Z"},
    };
    for (const Miss &miss : misses) {
        // SIZE_MAX stands for no match, since zero or another small number could be taken for an
        // offset.
        EXPECT_EQ(FindPayloadStart((const BYTE *)miss.bytes.data(), miss.bytes.size()), SIZE_MAX)
            << miss.name;
    }
}

TEST(PayloadCheck, DamagedOrIncompletePayloadsAreRefused)
{
    TempDir dir;
    // Both packers in this test are filled through this lambda, so their file entries are equal
    // and only the place of the digest differs. Noise hardly compresses, which keeps the program's
    // data long enough for the offsets of 40 and 100 used below.
    auto makePacker = [](PayloadPacker &packer) {
        packer.AddBytes("Tarvonex.exe", NoiseBytes(20000, 4).data(), 20000, 1600000000);
        packer.AddBytes("doc\\readme.txt", "text", 4, 1600000004);
    };
    PayloadPacker packer("3.81");
    makePacker(packer);
    const std::string image = ImageBytes();
    const std::string payload = PayloadBytes(packer);
    // The three positions count from the start of the whole file. The payload includes its marker,
    // so an offset found in it needs only the image size added.
    const size_t packetAt = image.size() + PAYLOAD_MARKER_LEN;
    const size_t fdataAt = image.size() + payload.find("fdata:");
    // The text "sha256:20:" is 10 characters long, so this is the first byte of the digest. Its
    // length is written in hex, 20 being 32 bytes, and digestAt + 31 below is therefore the last
    // one.
    const size_t digestAt = image.size() + payload.find("sha256:20:") + 10;

    // The bytes are taken by value, so the intact file stays usable for the other rows. XOR with a
    // nonzero value changes the byte whatever it was: the 3 of the version, 0x33, becomes 0x69.
    auto flipped = [](std::string bytes, size_t at) {
        bytes[at] ^= 0x5a;
        return bytes;
    };
    // Another hex digit, so the length still reads as a number.
    auto otherDigit = [](std::string bytes, size_t at) {
        bytes[at] = bytes[at] == '1' ? '2' : '1';
        return bytes;
    };
    auto digestFirst = [&]() {
        // Same entries, but the digest placed before them.
        PayloadPacker first("3.81");
        // Clearing the dictionary lets the digest's entry go in ahead of everything else, and the
        // version then has to be set again. The row expects a payload that verifies, so the
        // position of the digest must not matter.
        first.Dict().Clear();
        BYTE zero[PAYLOAD_DIGEST_LEN] = {};
        first.Dict().SetBytes("sha256", zero, sizeof(zero));
        first.Dict().SetStr("ver", "3.81");
        makePacker(first);
        return image + PayloadBytes(first);
    };
    auto withoutDigest = [&]() {
        PacketDict dict;
        dict.Unpack(payload.data() + PAYLOAD_MARKER_LEN, payload.size() - PAYLOAD_MARKER_LEN);
        dict.DelKey("sha256");
        std::string packet(dict.PackedSize(), '\0');
        // Pack returns the length it wrote, and the string is cut to it so that no spare zero
        // bytes follow the packet.
        packet.resize(dict.Pack(packet.data(), packet.size()));
        return image + payload.substr(0, PAYLOAD_MARKER_LEN) + packet;
    };
    const std::string whole = image + payload;
    struct Case {
        const char *name;
        std::string file;
        PayloadState expected;
    };
    // Dropping the last byte of the file still leaves a complete packet, while dropping three cuts
    // into its end. A packet without entries is accepted without a digest, but one that has
    // entries and no digest counts as damaged. The body length starts at packetAt + 4, right
    // behind "IP2:".
    const Case cases[] = {
        {"intact", whole, PayloadState::Unpacked},
        {"packet ends the file", whole.substr(0, whole.size() - 1), PayloadState::Unpacked},
        {"digest placed first", digestFirst(), PayloadState::Unpacked},
        {"no payload", image, PayloadState::Absent},
        {"packet without entries", image + payload.substr(0, PAYLOAD_MARKER_LEN) + "IP2:0::Z",
         PayloadState::Unpacked},
        {"flipped byte in a record's data", flipped(whole, fdataAt + 40), PayloadState::Damaged},
        {"flipped byte in the version",
         flipped(whole, packetAt + whole.substr(packetAt).find("3.81")), PayloadState::Damaged},
        {"other digit in the body length", otherDigit(whole, packetAt + 4), PayloadState::Damaged},
        {"flipped byte in the digest", flipped(whole, digestAt + 31), PayloadState::Damaged},
        {"truncated inside a record", whole.substr(0, fdataAt + 100), PayloadState::Damaged},
        {"truncated before the end mark", whole.substr(0, whole.size() - 3), PayloadState::Damaged},
        {"digest missing", withoutDigest(), PayloadState::Damaged},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(dir.WriteFile(L"setup.exe", c.file)) << c.name;
        // A new dictionary for each case keeps entries of an earlier payload from showing up in a
        // later one.
        PacketDict dict;
        EXPECT_EQ(OpenPayload((dir / L"setup.exe").c_str(), dict), c.expected) << c.name;
    }

    PacketDict dict;
    // A file that cannot be opened is told apart from one that opens but holds no payload, which
    // is Absent.
    EXPECT_EQ(OpenPayload((dir / L"no such setup.exe").c_str(), dict), PayloadState::Unreadable);
}

TEST(PayloadRecord, ExtractWritesOnlyRecordsThatInflateToTheirSize)
{
    const std::string text = "The quick brown fox jumps over the lazy dog\r\n";
    const std::string stream = Compressed(text);
    // The size limit is inclusive: a file of exactly PAYLOAD_MAX_FILE_SIZE bytes is extracted and
    // one byte more is refused.
    const std::string atLimit(PAYLOAD_MAX_FILE_SIZE, 'z');
    const std::string pastLimit(PAYLOAD_MAX_FILE_SIZE + 1, 'z');
    // The rows hold plain pointers into the strings around them, so each stream needs a named
    // variable that outlives the table.
    struct Case {
        const char *name;
        const char *fdata;
        size_t fdataLen;
        const char *mtime;
        int64_t fsize;
        bool extracted;
    };
    const std::string limitStream = Compressed(atLimit);
    const std::string pastStream = Compressed(pastLimit);
    const std::string rawDeflate = Compressed(text, -15);
    // The text is 45 bytes long, so recorded sizes of 46 and 44 must both fail. The time is kept
    // as hex digits, 5f5e1000 being 1600000000. Cutting 5 bytes takes the 4-byte checksum at the
    // end of the zlib stream and one byte of the compressed data.
    const Case cases[] = {
        {"valid", stream.data(), stream.size(), "5f5e1000", (int64_t)text.size(), true},
        {"size one more", stream.data(), stream.size(), "5f5e1000", (int64_t)text.size() + 1,
         false},
        {"size one less", stream.data(), stream.size(), "5f5e1000", (int64_t)text.size() - 1,
         false},
        {"time missing", stream.data(), stream.size(), nullptr, (int64_t)text.size(), false},
        {"time not a number", stream.data(), stream.size(), "12x4", (int64_t)text.size(), false},
        {"data missing", nullptr, 0, "5f5e1000", (int64_t)text.size(), false},
        {"stream cut short", stream.data(), stream.size() - 5, "5f5e1000", (int64_t)text.size(),
         false},
        {"no zlib header", rawDeflate.data(), rawDeflate.size(), "5f5e1000", (int64_t)text.size(),
         false},
        {"not compressed", text.data(), text.size(), "5f5e1000", (int64_t)text.size(), false},
        {"exactly the buffer size", limitStream.data(), limitStream.size(), "5f5e1000",
         (int64_t)atLimit.size(), true},
        {"larger than the buffer", pastStream.data(), pastStream.size(), "5f5e1000",
         (int64_t)pastLimit.size(), false},
    };
    TempDir dir;
    for (const Case &c : cases) {
        PacketDict record;
        // A null pointer leaves the entry out altogether, which is a different case from an entry
        // with bad contents.
        if (c.fdata)
            record.SetBytes("fdata", c.fdata, c.fdataLen);
        if (c.mtime)
            record.SetBytes("mtime", c.mtime, strlen(c.mtime));
        record.SetInt("fsize", c.fsize);
        PacketDict dict;
        dict.SetDict("file.bin", record);
        std::wstring target = dir / L"file.bin";
        // An earlier case may have extracted the file, and without the deletion the Exists check
        // below would see that one.
        DeleteFileW(target.c_str());
        bool needsReboot = false;
        EXPECT_EQ(ExtractFile(dict, "file.bin", target.c_str(), needsReboot), c.extracted)
            << c.name;
        EXPECT_EQ(Exists(target), c.extracted) << c.name << ": nothing is written on refusal";
    }
    PacketDict empty;
    bool needsReboot = false;
    EXPECT_FALSE(ExtractFile(empty, "file.bin", (dir / L"missing.bin").c_str(), needsReboot));
    EXPECT_FALSE(Exists(dir / L"missing.bin"));
}

TEST(PayloadRecord, MatchesIgnoresOnlyTheLowestTwoBitsOfTheSeconds)
{
    struct Case {
        const char *name;
        int64_t packaged;
        int64_t onDisk;
        int64_t extraUnits;
        size_t sizeOnDisk;
        bool matches;
    };
    // The seconds are compared without their lowest two bits, that is in groups of four.
    // 1600001000 / 4 is exactly 400000250, so the seconds up to 1600001003 match it and 1600001004
    // starts the next group. 1600000999 belongs to the group before, although it is less than a
    // second away.
    const Case cases[] = {
        {"same time", 1600001000, 1600001000, 0, 10, true},
        {"two seconds later, same upper bits", 1600001000, 1600001002, 0, 10, true},
        {"three seconds later, same upper bits", 1600001000, 1600001003, 0, 10, true},
        {"a fraction later", 1600001000, 1600001000, 9999999, 10, true},
        {"one second apart, upper bits differ", 1600001003, 1600001004, 0, 10, false},
        {"four seconds later", 1600001000, 1600001004, 0, 10, false},
        {"a fraction earlier", 1600001000, 1600000999, 9999999, 10, false},
        {"size differs", 1600001000, 1600001000, 0, 11, false},
    };
    TempDir dir;
    for (const Case &c : cases) {
        PacketDict record, dict;
        // The data is empty while fsize says 10, so a match here can only come from the recorded
        // size and time, not from inflating the record.
        record.SetBytes("fdata", "", 0);
        record.SetInt("mtime", c.packaged);
        record.SetInt("fsize", 10);
        dict.SetDict("f", record);
        ASSERT_TRUE(WriteFileWithTime(dir / L"f", std::string(c.sizeOnDisk, 'q'),
                                      FileTimeOf(c.onDisk, c.extraUnits)))
            << c.name;
        EXPECT_EQ(MatchesPayload(dict, "f", (dir / L"f").c_str()), c.matches) << c.name;
    }
    PacketDict record, dict;
    record.SetInt("mtime", 1600001000);
    record.SetInt("fsize", 10);
    dict.SetDict("f", record);
    // Either side may be missing: first the file on disk, then the record for a file that does
    // exist.
    EXPECT_FALSE(MatchesPayload(dict, "f", (dir / L"absent").c_str()));
    EXPECT_FALSE(MatchesPayload(dict, "g", (dir / L"f").c_str()));
}

TEST(PayloadExtract, EachVariantGetsItsOwnProgramsUnderThePlainNames)
{
    TempDir dir;
    // The contents of each file are its own key, so the text found after extraction tells which
    // variant's record was used.
    auto packAll = [](PayloadPacker &packer, const char *omitted) {
        const char *keys[] = {
            "Tarvonex.exe",    "Tarvonex.exe.x64",   "setup.exe",         "setup.exe.x64",
            "TarvEx64.dll",    "TarvExt1.dll",       "doc\\Tarvonex.chm", "doc\\xxhash-LICENSE.txt",
            "doc\\readme.txt", "doc\\readme_eng.txt"};
        for (const char *key : keys) {
            if (!omitted || strcmp(key, omitted) != 0)
                packer.AddBytes(key, key, strlen(key), 1600000000);
        }
    };
    struct Case {
        const char *name;
        bool x64;
        const char *omitted;
        const wchar_t *failedName;
    };
    // A missing required file fails the extraction and is reported under its plain installed name,
    // not its key. The last two rows succeed, because a help page is optional and the x86 set does
    // not use the x64 program.
    const Case cases[] = {
        {"x64, complete", true, nullptr, nullptr},
        {"x86, complete", false, nullptr, nullptr},
        {"x64 without its setup", true, "setup.exe.x64", L"setup.exe"},
        {"x86 without a help page, which is not required", false, "doc\\readme_eng.txt", nullptr},
        {"x86 lacking only the x64 program", false, "Tarvonex.exe.x64", nullptr},
    };
    for (const Case &c : cases) {
        PayloadPacker packer("3.82");
        packAll(packer, c.omitted);
        DynBuf payload;
        ASSERT_TRUE(packer.Build(payload)) << c.name;
        PacketDict dict;
        // The packet is unpacked straight from memory, past the marker, so the digest is checked
        // by a separate VerifyPayload call.
        ASSERT_GT(
            dict.Unpack(payload.Buf() + PAYLOAD_MARKER_LEN, payload.Len() - PAYLOAD_MARKER_LEN), 0u)
            << c.name;
        ASSERT_TRUE(VerifyPayload(dict)) << c.name;

        wchar_t subfolder[MAX_PATH];
        ASSERT_TRUE(ExtractFolderName(dict, c.x64, subfolder, MAX_PATH)) << c.name;
        EXPECT_STREQ(subfolder, c.x64 ? L"Tarvonex3.82_x64" : L"Tarvonex3.82") << c.name;
        std::wstring folder = dir / (std::wstring(L"new\\") + subfolder);
        std::vector<wchar_t> failed(LONG_PATH_SIZE, L'\0');
        bool needsReboot = false;
        bool extracted = ExtractPayloadTo(dict, folder.c_str(), c.x64, needsReboot, failed.data());
        EXPECT_EQ(extracted, c.failedName == nullptr) << c.name;
        if (c.failedName) {
            EXPECT_EQ(std::wstring(failed.data()), folder + L"\\" + c.failedName) << c.name;
        }
        // After a failed extraction the folder's contents are not examined.
        for (int i = 0; extracted && i < INSTALLED_FILE_COUNT; ++i) {
            char key[MAX_PATH];
            ASSERT_TRUE(PayloadKeyFor(INSTALLED_FILES[i], c.x64, key, sizeof(key)));
            std::wstring path = folder + L"\\" + INSTALLED_FILES[i];
            if (c.omitted && strcmp(key, c.omitted) == 0)
                EXPECT_FALSE(Exists(path)) << c.name << ": " << key;
            else
                EXPECT_EQ(ReadWhole(path), key) << c.name << ": " << key;
        }
        // Cases of the same variant share a folder name. The help page left by the complete x86
        // case would otherwise still be there when a later case expects it to be absent.
        RemoveTree(dir / L"new");
    }
}

TEST(PayloadExtract, KeysAreUtf8NamesWithTheVariantSuffixOnProgramsOnly)
{
    struct Case {
        const wchar_t *name;
        bool x64;
        int size;
        const char *key;
    };
    // The size counts the terminating null: "setup.exe.x64" has 13 characters, so 14 is just
    // enough and 13 fails. The suffix goes on the two programs only, and U+D55C takes three bytes
    // in UTF-8.
    const Case cases[] = {
        {L"Tarvonex.exe", true, 64, "Tarvonex.exe.x64"},
        {L"Tarvonex.exe", false, 64, "Tarvonex.exe"},
        {L"setup.exe", true, 64, "setup.exe.x64"},
        {L"TarvEx64.dll", true, 64, "TarvEx64.dll"},
        {L"doc\\readme.txt", true, 64, "doc\\readme.txt"},
        {L"doc\\\uD55C.txt", false, 64, "doc\\\xED\x95\x9C.txt"},
        {L"setup.exe", true, 14, "setup.exe.x64"},
        {L"setup.exe", true, 13, nullptr},
    };
    for (const Case &c : cases) {
        char key[64] = "unchanged";
        bool made = PayloadKeyFor(c.name, c.x64, key, c.size);
        EXPECT_EQ(made, c.key != nullptr) << c.size;
        // On failure only the return value is checked, not what the buffer holds.
        if (c.key) {
            EXPECT_STREQ(key, c.key) << c.size;
        }
    }
}
