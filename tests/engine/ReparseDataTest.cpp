// Reparse buffers: the link forms built and read back, what validation
// accepts, equality, the delete header, and the file-system controls where
// the volume supports them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/ReparseData.h"
#include "foundation/Handle.h"
#include "support/TempDir.h"

namespace {

typedef std::vector<BYTE> Bytes;

// Shared by the third-party buffers, so the delete header can be compared with it. It must not be
// all zero, because a null GUID is a case of its own.
const BYTE SAMPLE_GUID[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                              0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01};

// A buffer with the common header, the GUID for a tag without the Microsoft
// bit, and `data`; `lengthDelta` falsifies the recorded data length.
Bytes MakeReparse(uint32_t tag, const Bytes &data, int lengthDelta = 0, bool nullGuid = false)
{
    // The data starts behind 8 bytes for a Microsoft tag and behind 24 for others, where the
    // 16-byte GUID follows the common header.
    uint32_t headerSize = ReparseHeaderSize(tag);
    // Zero filling settles what is not written below: the reserved word at offset 6 and, with
    // nullGuid, the GUID.
    Bytes out(headerSize + data.size(), 0);
    memcpy(out.data(), &tag, 4);
    // The recorded length counts the data without the header. A delta of -1 on 40 bytes records
    // 39, while the buffer keeps its true size.
    uint16_t length = uint16_t(int(data.size()) + lengthDelta);
    memcpy(out.data() + 4, &length, 2);
    if (!IsMicrosoftTag(tag) && !nullGuid)
        memcpy(out.data() + 8, SAMPLE_GUID, 16);
    if (!data.empty())
        memcpy(out.data() + headerSize, data.data(), data.size());
    return out;
}

// Builds into a buffer of the largest size allowed and cuts it to the size returned. A refused
// build returns 0 and gives an empty buffer.
Bytes MountPoint(const wchar_t *substitute, const wchar_t *print)
{
    Bytes out(MAX_REPARSE_SIZE);
    out.resize(BuildMountPoint(out.data(), uint32_t(out.size()), substitute, print));
    return out;
}

// Takes the length in characters and does not rely on a terminating zero behind the name.
std::wstring Text(const wchar_t *start, uint32_t length)
{
    return std::wstring(start, length);
}

// Each row is built, validated and parsed back from the same bytes, so a builder and the parser
// that disagree on an offset or length show up here. An empty print name has to come back with
// length 0.
TEST(ReparseLinks, BuildAndReadBackTheirNames)
{
    struct Row {
        const char *name;
        uint32_t tag;
        const wchar_t *substitute;
        const wchar_t *print;
        uint32_t flags;
    } rows[] = {
        {"junction", REPARSE_TAG_MOUNT_POINT, L"\\??\\C:\\target dir", L"C:\\target dir", 0},
        {"junction without print name", REPARSE_TAG_MOUNT_POINT, L"\\??\\D:\\x", L"", 0},
        {"absolute symbolic link", REPARSE_TAG_SYMLINK, L"\\??\\C:\\file.txt", L"C:\\file.txt", 0},
        {"relative symbolic link", REPARSE_TAG_SYMLINK, L"..\\other\\f", L"..\\other\\f",
         SYMLINK_RELATIVE},
    };
    for (const Row &row : rows) {
        BYTE buffer[MAX_REPARSE_SIZE];
        // The flags go to the symbolic link builder alone; junction rows expect 0 when read back.
        uint32_t size =
            row.tag == REPARSE_TAG_MOUNT_POINT
                ? BuildMountPoint(buffer, sizeof(buffer), row.substitute, row.print)
                : BuildSymbolicLink(buffer, sizeof(buffer), row.substitute, row.print, row.flags);
        // A refused build returns 0, and the checks below would then read a buffer that was not
        // filled.
        ASSERT_GT(size, REPARSE_HEADER_SIZE) << row.name;
        EXPECT_TRUE(IsValidReparse(buffer, size)) << row.name;
        EXPECT_EQ(ReparseTagOf(buffer), row.tag) << row.name;
        LinkNames names;
        ASSERT_TRUE(ParseLinkNames(buffer, size, &names)) << row.name;
        EXPECT_EQ(Text(names.substitute, names.substituteLength), row.substitute) << row.name;
        EXPECT_EQ(Text(names.print, names.printLength), row.print) << row.name;
        EXPECT_EQ(names.flags, row.flags) << row.name;
    }
}

TEST(ReparseLinks, RefuseNamesThatDoNotFit)
{
    // At two bytes per character this name alone takes MAX_REPARSE_SIZE bytes, which leaves no
    // room for the header and the name words.
    std::wstring huge(MAX_REPARSE_SIZE / 2, L'x');
    // The 27-character target takes 54 bytes. With the 8-byte header and the 8 bytes of name
    // offsets and lengths a junction needs at least 70, more than the 64 given here.
    BYTE small[64];
    BYTE full[MAX_REPARSE_SIZE];
    struct Row {
        const char *name;
        BYTE *out;
        uint32_t outSize;
        const wchar_t *substitute;
    } rows[] = {
        {"caller's buffer too small", small, sizeof(small), L"\\??\\C:\\a rather long target"},
        {"beyond the system's limit", full, sizeof(full), huge.c_str()},
    };
    for (const Row &row : rows) {
        // Both builders report a name that does not fit by returning 0.
        EXPECT_EQ(BuildMountPoint(row.out, row.outSize, row.substitute, L""), 0u) << row.name;
        EXPECT_EQ(BuildSymbolicLink(row.out, row.outSize, row.substitute, L"", 0), 0u) << row.name;
    }
}

TEST(ReparseBuffers, ValidationFollowsHeaderGuidAndNames)
{
    Bytes junction = MountPoint(L"\\??\\C:\\t", L"C:\\t");
    Bytes namesOutside = junction;
    uint16_t badLength = 0x200; // substitute length far beyond the data
    // Offset 10 is the 8-byte header plus the 2-byte substitute offset. The recorded data length
    // stays right, so the buffer can be refused for its names alone.
    memcpy(namesOutside.data() + 10, &badLength, 2);
    // Four bytes of data hold two of the four 16-bit words that describe the names, so the names
    // cannot even be located.
    Bytes tooShortForNames = MakeReparse(REPARSE_TAG_MOUNT_POINT, Bytes(4, 0));
    Bytes payload(40, 0x5A);
    // An invalid row breaks one rule while the rest of the buffer stays well formed. The recorded
    // length must match exactly, so 39 and 41 both fail for 40 bytes of data. The reserved tags
    // carry a proper GUID and fail by their value, and the oversized buffer is 2 bytes over the
    // limit.
    struct Row {
        const char *name;
        Bytes buffer;
        bool valid;
    } rows[] = {
        {"junction", junction, true},
        {"deduplication placeholder", MakeReparse(0x80000013, payload), true},
        {"third-party tag with GUID", MakeReparse(0x00001234, payload), true},
        {"third-party tag with null GUID", MakeReparse(0x00001234, payload, 0, true), false},
        {"third-party tag without room for a GUID", Bytes{0x34, 0x12, 0, 0, 0, 0, 0, 0}, false},
        {"data length too large", MakeReparse(0x80000013, payload, 1), false},
        {"data length too small", MakeReparse(0x80000013, payload, -1), false},
        {"shorter than a header", Bytes{0x13, 0, 0, 0x80}, false},
        {"reserved tag 0", MakeReparse(0, payload), false},
        {"reserved tag 1", MakeReparse(1, payload), false},
        {"junction names outside the data", namesOutside, false},
        {"junction without name words", tooShortForNames, false},
        {"larger than the system's limit",
         MakeReparse(0x80000013, Bytes(MAX_REPARSE_SIZE - REPARSE_HEADER_SIZE + 2, 1)), false},
    };
    for (const Row &row : rows)
        EXPECT_EQ(IsValidReparse(row.buffer.data(), uint32_t(row.buffer.size())), row.valid)
            << row.name;
}

// The answer lies in bit 0x20000000 of the tag. The two link tags begin with hex digit A, which
// contains it; 8 and 9 do not.
TEST(ReparseBuffers, NameSurrogatesAreTheLinks)
{
    struct Row {
        const char *name;
        uint32_t tag;
        bool surrogate;
    } rows[] = {
        {"junction", REPARSE_TAG_MOUNT_POINT, true},
        {"symbolic link", REPARSE_TAG_SYMLINK, true},
        {"deduplicated file", 0x80000013, false},
        {"cloud placeholder", 0x9000001A, false},
    };
    for (const Row &row : rows)
        EXPECT_EQ(IsNameSurrogate(row.tag), row.surrogate) << row.name;
}

TEST(ReparseBuffers, SameMeansTagLengthGuidAndData)
{
    Bytes payload = {1, 2, 3, 4, 5, 6, 7, 8};
    Bytes base = MakeReparse(0x00001234, payload);
    Bytes otherGuid = base;
    // Byte 12 lies within the GUID, which takes bytes 8 to 23.
    otherGuid[12] ^= 0xFF;
    Bytes otherReserved = base;
    // Bytes 6 and 7 are the reserved word, which carries no meaning and must not make two buffers
    // differ.
    otherReserved[6] = 0x77;
    Bytes otherData = base;
    // The last byte belongs to the data, so the headers stay identical and the comparison has to
    // reach the end.
    otherData.back() ^= 0x01;
    struct Row {
        const char *name;
        Bytes other;
        bool same;
    } rows[] = {
        {"identical", base, true},
        {"only the reserved word differs", otherReserved, true},
        {"GUID differs", otherGuid, false},
        {"data differs", otherData, false},
        {"tag differs", MakeReparse(0x00001235, payload), false},
        {"length differs", MakeReparse(0x00001234, Bytes(payload.begin(), payload.end() - 2)),
         false},
    };
    for (const Row &row : rows)
        EXPECT_EQ(SameReparse(base.data(), uint32_t(base.size()), row.other.data(),
                              uint32_t(row.other.size())),
                  row.same)
            << row.name;
    // Junctions carry no GUID, so their data is compared from byte 8. These two have the same size
    // and differ in one letter of each name.
    Bytes junctionA = MountPoint(L"\\??\\C:\\a", L"C:\\a");
    Bytes junctionB = MountPoint(L"\\??\\C:\\b", L"C:\\b");
    EXPECT_TRUE(SameReparse(junctionA.data(), uint32_t(junctionA.size()), junctionA.data(),
                            uint32_t(junctionA.size())));
    EXPECT_FALSE(SameReparse(junctionA.data(), uint32_t(junctionA.size()), junctionB.data(),
                             uint32_t(junctionB.size())));
}

// The expected sizes are the bare headers: 8 bytes for a Microsoft tag, 24 with a GUID. A 10-byte
// buffer whose tag calls for a GUID gives 0.
TEST(ReparseBuffers, DeleteHeaderKeepsTagAndGuidOnly)
{
    Bytes payload(12, 0x42);
    struct Row {
        const char *name;
        Bytes existing;
        uint32_t expectedSize;
    } rows[] = {
        {"Microsoft tag", MountPoint(L"\\??\\C:\\x", L"C:\\x"), 8},
        {"third-party tag", MakeReparse(0x00004321, payload), 24},
        {"too short for its GUID", Bytes{0x21, 0x43, 0, 0, 12, 0, 0, 0, 1, 2}, 0},
    };
    for (const Row &row : rows) {
        BYTE header[REPARSE_GUID_HEADER_SIZE];
        // The filler exposes header bytes the builder leaves unwritten; without it, stale zeros
        // could pass for a cleared length.
        memset(header, 0xEE, sizeof(header));
        uint32_t size =
            BuildDeleteHeader(row.existing.data(), uint32_t(row.existing.size()), header);
        ASSERT_EQ(size, row.expectedSize) << row.name;
        if (!size)
            continue;
        EXPECT_EQ(memcmp(header, row.existing.data(), 4), 0) << row.name << ": tag";
        // The OR is 0 only if the length and the reserved word are both 0. The source buffers
        // record a nonzero length, so copying their header unchanged would fail.
        EXPECT_EQ(header[4] | header[5] | header[6] | header[7], 0) << row.name << ": length";
        if (size == REPARSE_GUID_HEADER_SIZE) {
            EXPECT_EQ(memcmp(header + 8, SAMPLE_GUID, 16), 0) << row.name << ": GUID";
        }
    }
}

// FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory, and
// FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its target. On failure the result is
// INVALID_HANDLE_VALUE, so callers check Valid before using it.
HANDLE OpenDirectoryForReparse(const std::wstring &path)
{
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr);
}

TEST(ReparseControls, PlainDirectoryHasNoReparseDataAndBadBuffersNeverReachTheSystem)
{
    TempDir dir;
    ASSERT_TRUE(dir.MakeDir(L"plain"));
    OwnedHandle handle(OpenDirectoryForReparse(dir / L"plain"));
    ASSERT_TRUE(handle.Valid());
    BYTE buffer[MAX_REPARSE_SIZE];
    // GetReparse returns 0 on failure and leaves the reason in GetLastError, which has to be read
    // before another call can replace it.
    EXPECT_EQ(GetReparse(handle.Get(), buffer, sizeof(buffer)), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_A_REPARSE_POINT));

    // The tag is a proper junction tag but the data is too short for the name words, so validation
    // has to stop it.
    Bytes broken = MakeReparse(REPARSE_TAG_MOUNT_POINT, Bytes(4, 0));
    EXPECT_FALSE(SetReparse(handle.Get(), broken.data(), uint32_t(broken.size())));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_REPARSE_DATA));
    // Four bytes hold the tag but not a whole header, so no delete header can be built.
    EXPECT_FALSE(DeleteReparse(handle.Get(), broken.data(), 4));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_REPARSE_DATA));
    // Compared for equality, so a reparse attribute left by one of the refused calls would fail
    // the test.
    EXPECT_EQ(GetFileAttributesW((dir / L"plain").c_str()), DWORD(FILE_ATTRIBUTE_DIRECTORY));
}

// Wine 8 refuses FSCTL_SET_REPARSE_POINT (ERROR_NOT_SUPPORTED); on Windows
// this makes a real junction, finds it equal to what was set and removes it.
TEST(ReparseControls, JunctionRoundTripWhereTheVolumeSupportsIt)
{
    TempDir dir;
    ASSERT_TRUE(dir.MakeDir(L"target"));
    ASSERT_TRUE(dir.MakeDir(L"link"));
    std::wstring target = L"\\??\\" + (dir / L"target");
    Bytes junction = MountPoint(target.c_str(), (dir / L"target").c_str());
    OwnedHandle handle(OpenDirectoryForReparse(dir / L"link"));
    ASSERT_TRUE(handle.Valid());
    // Just two errors mean that reparse points are not supported here and lead to a skip. With
    // another error the test fails, so a wrongly built junction is not mistaken for a missing
    // feature.
    if (!SetReparse(handle.Get(), junction.data(), uint32_t(junction.size()))) {
        DWORD error = GetLastError();
        ASSERT_TRUE(error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION)
            << "error " << error;
        GTEST_SKIP() << "the volume does not take reparse points";
    }
    BYTE read[MAX_REPARSE_SIZE];
    uint32_t size = GetReparse(handle.Get(), read, sizeof(read));
    ASSERT_GT(size, 0u);
    // Compared through SameReparse and not byte by byte, so a different reserved word in the
    // returned buffer does not matter.
    EXPECT_TRUE(SameReparse(read, size, junction.data(), uint32_t(junction.size())));
    EXPECT_TRUE(GetFileAttributesW((dir / L"link").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
    // The buffer just read supplies the tag, which must match the one on the directory for the
    // system to remove it.
    ASSERT_TRUE(DeleteReparse(handle.Get(), read, size));
    // The handle is still open on the same directory, which must now answer like one that was
    // never a link.
    EXPECT_EQ(GetReparse(handle.Get(), read, sizeof(read)), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_A_REPARSE_POINT));
}

} // namespace
