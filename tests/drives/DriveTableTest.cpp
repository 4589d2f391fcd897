// Drive slots, identities and groups, fed with prepared system answers.
#include <gtest/gtest.h>

#include "drives/DriveQueries.h"
#include "drives/DriveTable.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Two bytes per wchar_t, as on Windows, and no terminator, so the record ends with its last
// character.
std::string Utf16Bytes(const std::wstring &text)
{
    return std::string(reinterpret_cast<const char *>(text.data()), text.size() * 2);
}

// Copies the value as it lies in memory, which on a little-endian machine is lowest byte first: 5
// becomes 05 00 00 00.
std::string Le32(uint32_t value)
{
    return std::string(reinterpret_cast<char *>(&value), 4);
}

struct FakeDrive {
    wchar_t letter;
    UINT type;
    const wchar_t *universalName; // remote drives; null: unresolved
    int disk;                     // local drives; -1: no extents
    // False makes the record query fail, which is different from a query that succeeds with an
    // empty record.
    bool recordReadable;
    std::string record;
};

// Prepared answers for a machine with two partitions of disk 0 (C, D), a
// solid-state disk 1 (E), drives known only by their mounted-device records
// (F, G share a signature; J's is a small number), unidentifiable drives
// (H, I), and mapped drives (Z a share, Y a WebDAV share, X and W unresolved).
class FakeQueries final : public DriveQueries {
public:
    std::vector<FakeDrive> drives = {
        {L'C', DRIVE_FIXED, nullptr, 0, false, {}},
        {L'D', DRIVE_FIXED, nullptr, 0, false, {}},
        {L'E', DRIVE_REMOVABLE, nullptr, 1, false, {}},
        {L'F', DRIVE_FIXED, nullptr, -1, true, Le32(0xAABBCCDD) + std::string(8, '\1')},
        {L'G', DRIVE_FIXED, nullptr, -1, true, Le32(0xAABBCCDD) + std::string(8, '\2')},
        {L'H', DRIVE_FIXED, nullptr, -1, false, {}},
        {L'I', DRIVE_CDROM, nullptr, -1, false, {}},
        {L'J', DRIVE_FIXED, nullptr, -1, true, Le32(5) + std::string(8, '\0')},
        {L'Z', DRIVE_REMOTE, L"\\\\srv\\data", -1, false, {}},
        {L'Y', DRIVE_REMOTE, L"\\\\srv\\DavWWWRoot\\docs\\", -1, false, {}},
        {L'X', DRIVE_REMOTE, nullptr, -1, false, {}},
        {L'W', DRIVE_REMOTE, nullptr, -1, false, {}},
    };
    DWORD solidStateDisk = 1;
    // Counts every query, failed ones too, so a test can tell a fresh probe from a remembered
    // answer.
    int extentQueries = 0;
    bool hostCaches = false;

    UINT DriveType(const wchar_t *root) override
    {
        const FakeDrive *drive = Find(root[0]);
        return drive ? drive->type : DRIVE_NO_ROOT_DIR;
    }
    bool UniversalName(const wchar_t *root, wchar_t *out, size_t outChars) override
    {
        const FakeDrive *drive = Find(root[0]);
        // Names as long as the buffer are refused too, since wcscpy also needs room for the
        // terminator.
        if (!drive || !drive->universalName || wcslen(drive->universalName) >= outChars)
            return false;
        wcscpy(out, drive->universalName);
        return true;
    }
    bool FirstExtentDisk(const wchar_t *root, DWORD *diskNumber) override
    {
        ++extentQueries;
        const FakeDrive *drive = Find(root[0]);
        if (!drive || drive->disk < 0)
            return false;
        *diskNumber = drive->disk;
        return true;
    }
    bool DiskHasNoSeekPenalty(DWORD diskNumber) override { return diskNumber == solidStateDisk; }
    bool MountedDeviceRecord(wchar_t letter, BYTE *data, DWORD capacity, DWORD *size) override
    {
        const FakeDrive *drive = Find(letter);
        if (!drive || !drive->recordReadable || drive->record.size() > capacity)
            return false;
        memcpy(data, drive->record.data(), drive->record.size());
        *size = DWORD(drive->record.size());
        return true;
    }
    bool HostCachesUnbufferedIo() override { return hostCaches; }
    bool HostSerialisesFileRequests() override { return false; }
    bool HostSerialisesDirectoryQueries() override { return false; }

private:
    // The match is exact, so the table has to ask with a plain upper-case letter first: a root
    // starting with "d" or with "\\?\" finds no drive here.
    const FakeDrive *Find(wchar_t letter) const
    {
        for (const FakeDrive &drive : drives)
            if (drive.letter == letter)
                return &drive;
        return nullptr;
    }
};

// Numbers network keys in order of first appearance, as the run table does.
class FakeNetSlots final : public NetSlotRegistry {
public:
    std::vector<uint64_t> keys;
    int RegisterNetName(uint64_t key) override
    {
        // Known keys are looked up before the limit is checked, so a full registry still answers
        // for them.
        for (size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key)
                return int(26 + i);
        // Slots 0 to 25 belong to the drive letters; 38 network keys fill 26 to 63, the last bit
        // of a 64-bit drive mask.
        if (keys.size() >= 38)
            return -1;
        keys.push_back(key);
        return int(26 + keys.size() - 1);
    }
};

class DriveTableTest : public ::testing::Test {
protected:
    // The map must be set after Init, which clears it along with the known identities. That lets
    // table rows share one DriveTable, but netSlots keeps its keys, so network numbers carry over
    // from row to row within a test.
    void Prepare(int netDrvMode, const char *driveMap)
    {
        table.SetQueries(&queries);
        table.SetRunTable(&netSlots);
        table.Init(netDrvMode);
        table.SetDriveMap(driveMap);
    }

    FakeQueries queries;
    FakeNetSlots netSlots;
    // Declared last so that it is destroyed first, while the queries and slots it points to still
    // exist.
    DriveTable table;
};

// Bit 0 stands for A, so "CD" gives 0xC. Only upper-case letters may be passed: a comma or a
// lower-case letter would shift by a wrong amount.
uint64_t Letters(const char *letters)
{
    uint64_t mask = 0;
    for (const char *p = letters; *p; ++p)
        mask |= uint64_t(1) << (*p - 'A');
    return mask;
}

TEST(VolumeRootOf, RootRule)
{
    struct Row {
        const wchar_t *path;
        const wchar_t *root;
    } rows[] = {
        {L"C:\\dir\\file.txt", L"C:\\"},
        {L"c:\\", L"c:\\"},
        {L"\\\\srv\\share\\dir\\file", L"\\\\srv\\share\\"},
        {L"\\\\srv\\share", L"\\\\srv\\share\\"},
        {L"\\\\srv\\", L"\\\\srv\\"},
        {L"\\\\?\\C:\\dir", L"\\\\?\\C:\\"},
        {L"\\\\?\\UNC\\srv\\share\\dir", L"\\\\?\\UNC\\srv\\share\\"},
        {L"\\\\?\\unc\\srv\\share", L"\\\\?\\unc\\srv\\share\\"},
    };
    for (const Row &row : rows) {
        wchar_t out[64];
        size_t length = DriveTable::VolumeRootOf(row.path, out, 64);
        EXPECT_STREQ(row.root, out) << "path " << testing::PrintToString(row.path);
        EXPECT_EQ(wcslen(row.root), length) << "path " << testing::PrintToString(row.path);
    }
    wchar_t small[6];
    EXPECT_EQ(0u, DriveTable::VolumeRootOf(L"\\\\srv\\share\\x", small, 6)) << "too small";
}

TEST(DriveMapText, Grammar)
{
    struct Row {
        // Commas part the groups and case is ignored, so "C,c" repeats a letter. An empty map and
        // a leading comma are accepted, two commas in a row are not, even at the end of a map that
        // uses all 26 letters.
        const char *text;
        bool valid;
    } rows[] = {
        {"", true},
        {"CD,EF", true},
        {"cd,Ef", true},
        {"C,D,E", true},
        {",C", true},
        {"CD,,EF", false}, // a character twice in a row
        {"CC", false},
        {"C,c", false}, // a letter twice
        {"C;D", false},
        {"C D", false},
        {"1", false},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", true},
        {"A,B,C,D,E,F,G,H,I,J,K,L,M,N,O,P,Q,R,S,T,U,V,W,X,Y,Z,,", false},
    };
    for (const Row &row : rows)
        EXPECT_EQ(row.valid, DriveTable::IsValidDriveMap(row.text)) << '"' << row.text << '"';
}

TEST(MountedDeviceId, RecordForms)
{
    std::string guid;
    // Bytes 0x10 to 0x1f make the expected id show which offset it was read from.
    for (int i = 0; i < 16; ++i)
        guid += char(0x10 + i);
    struct Row {
        const char *name;
        std::string record;
        bool ok;
        // Both DMIO rows read the four bytes at record offset 16. The ASCII prefix takes 8 bytes,
        // so that is GUID byte 8 (18 19 1A 1B, giving 0x1B1A1918); the UTF-16 prefix takes 16, so
        // it is GUID byte 0. An interface path without a second # falls back to its first four
        // bytes: 5C 00 3F 00 gives 0x003F005C. The removable row uses the hex digits after the
        // brace, not the 1f before it.
        uint32_t id;
    } rows[] = {
        {"device interface", Utf16Bytes(L"\\??\\SCSI#Disk&Ven_A&Prod_B#4&2a3b4c5d&0&000000#{53f5}"),
         true, 0x2a3b4c5d},
        {"removable", Utf16Bytes(L"_??_USBSTOR#Disk&Ven_X#7&1f&0#{53F56307-b6bf}"), true,
         0x53f56307},
        {"interface without second #", Utf16Bytes(L"\\??\\STORAGE#Volume"), true, 0x003F005C},
        {"dynamic ascii", std::string("DMIO:ID:") + guid, true, 0x1B1A1918},
        {"dynamic utf-16", Utf16Bytes(L"DMIO:ID:") + guid, true, 0x13121110},
        {"basic disk signature", Le32(0x12345678) + std::string(8, '\0'), true, 0x12345678},
        {"too short", std::string("\x01\x02", 2), false, 0},
    };
    for (const Row &row : rows) {
        uint32_t id = 0;
        bool ok = MountedDeviceId(reinterpret_cast<const BYTE *>(row.record.data()),
                                  DWORD(row.record.size()), &id);
        EXPECT_EQ(row.ok, ok) << row.name;
        // The id is compared only on success; what a failed call leaves in it is not fixed here.
        if (row.ok) {
            EXPECT_EQ(row.id, id) << row.name;
        }
    }
}

TEST_F(DriveTableTest, SameDriveDecisions)
{
    struct Row {
        // Mode 0 keeps each share apart, 1 joins the shares of one server, and 2 treats all
        // network roots as one drive.
        int netDrvMode;
        const char *driveMap;
        const wchar_t *root1;
        const wchar_t *root2;
        // Local drives with no known identity count as one drive (H and I), but unresolved mapped
        // drives differ by letter (X and W). J's record yields 5 and K is in the fifth group of
        // its map, so the two would match if record ids and group numbers shared one range.
        bool same;
    } rows[] = {
        {0, "", L"C:\\", L"D:\\", true},  // partitions of one disk
        {0, "", L"C:\\", L"E:\\", false}, // another disk
        {0, "", L"\\\\?\\C:\\", L"d:\\", true},
        {0, "C,D", L"C:\\", L"D:\\", false}, // split by hand
        {0, "ce", L"C:\\", L"E:\\", true},   // joined by hand
        {0, "", L"F:\\", L"G:\\", true},     // same disk signature
        {0, "", L"F:\\", L"H:\\", false},
        {0, "", L"H:\\", L"I:\\", true},           // nothing known about either
        {0, "L,M,N,O,K", L"J:\\", L"K:\\", false}, // small ids never meet group numbers
        {0, "", L"Z:\\", L"\\\\SRV\\DATA\\", true},
        {0, "", L"Z:\\", L"\\\\srv\\data\\", true},
        {0, "", L"\\\\srv\\data\\", L"\\\\srv\\other\\", false},
        {1, "", L"\\\\srv\\data\\", L"\\\\srv\\other\\", true},
        {1, "", L"\\\\srv\\data\\", L"\\\\host\\data\\", false},
        {2, "", L"\\\\srv\\data\\", L"\\\\host\\data\\", true},
        {2, "", L"Z:\\", L"\\\\host\\x\\", true},
        {0, "", L"X:\\", L"W:\\", false}, // unresolved mapped drives
        {0, "", L"X:\\", L"x:\\", true},
        {0, "", L"", L"", true},
        {0, "", L"", L"C:\\", false},
        {0, "", L"1:\\", L"C:\\", false},
    };
    for (const Row &row : rows) {
        // Each row starts from Init, so no map or identity from the row before can decide its
        // result.
        Prepare(row.netDrvMode, row.driveMap);
        EXPECT_EQ(row.same, table.IsSameDrive(row.root1, row.root2))
            << "mode " << row.netDrvMode << " map \"" << row.driveMap << "\" "
            << testing::PrintToString(row.root1) << " vs " << testing::PrintToString(row.root2);
    }
}

TEST_F(DriveTableTest, DriveIds)
{
    Prepare(0, "");
    struct Row {
        const wchar_t *root;
        // Letters give 0 to 25 and network roots the registry's number; anything else, such as
        // "[", the character right after Z, gives -1. The rows depend on their order: looking up
        // z: registers \\srv\data as 26, so the next new share gets 27.
        int id;
    } rows[] = {
        {L"", -1},
        {L"C:\\", 2},
        {L"c:\\", 2},
        {L"1:\\", -1},
        {L"[:\\", -1},
        {L"C", -1},
        {L"srv\\share\\", -1},
        {L"z:\\", 25},
        {L"\\\\SRV\\DATA\\", 26}, // numbered when its mapped drive Z: was identified
        {L"\\\\srv\\a\\", 27},
        {L"\\\\srv\\b\\", 28},
        {L"\\\\SRV\\A\\", 27},
        {L"\\\\?\\UNC\\srv\\b\\", 28},
    };
    for (const Row &row : rows)
        EXPECT_EQ(row.id, table.GetDriveId(row.root)) << testing::PrintToString(row.root);

    // No SetRunTable call here, so a network root has no registry to number it and the result must
    // be negative.
    DriveTable unattached;
    unattached.SetQueries(&queries);
    EXPECT_GT(0, unattached.GetDriveId(L"\\\\srv\\a\\")) << "no run table, no network slot";
}

TEST_F(DriveTableTest, ExpandGroups)
{
    struct Row {
        const char *driveMap;
        // Roots looked up before the call. ExpandGroups works from identities already known and
        // doesn't probe, so with an empty map and nothing looked up, C stays alone although D is
        // on the same disk.
        std::vector<const wchar_t *> identified;
        uint64_t mask;
        // Bits from 26 up are network slots. In the last row \\srv\data is the first key
        // registered in this test, hence bit 26; a share added to an earlier row would move it.
        uint64_t expected;
    } rows[] = {
        {"CD", {}, Letters("C"), Letters("CD")},
        {"CD", {}, Letters("D"), Letters("CD")},
        {"CD,EF", {}, Letters("E"), Letters("EF")},
        {"CD,EF", {}, Letters("CE"), Letters("CDEF")},
        {"", {L"C:\\", L"D:\\", L"E:\\"}, Letters("C"), Letters("CD")},
        {"", {}, Letters("C"), Letters("C")}, // not identified yet
        {"", {L"Z:\\", L"\\\\srv\\data\\"}, Letters("Z"), Letters("Z") | uint64_t(1) << 26},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
        const Row &row = rows[i];
        Prepare(0, row.driveMap);
        for (const wchar_t *root : row.identified)
            table.GetDriveId(root);
        EXPECT_EQ(row.expected, table.ExpandGroups(row.mask)) << "row " << i;
    }
}

TEST_F(DriveTableTest, SolidStateAndWebDavAttributes)
{
    Prepare(0, "");
    struct Row {
        const wchar_t *root;
        // Only E lies on disk 1, the fake's solid-state disk; C is on disk 0, and the mapped
        // drives have no disk number at all.
        bool noSeekPenalty;
        bool webDav;
    } rows[] = {
        {L"E:\\", true, false},
        {L"C:\\", false, false},
        {L"Y:\\", false, true},
        {L"\\\\srv\\DavWWWRoot\\", false, false}, // the share itself is not a mapped drive
        {L"Z:\\", false, false},
        {L"", false, false},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(row.noSeekPenalty, table.IsNoSeekPenalty(row.root))
            << testing::PrintToString(row.root);
        EXPECT_EQ(row.webDav, table.IsWebDav(row.root)) << testing::PrintToString(row.root);
    }
    // Identity stops at server and share and ignores case, so the docs folder in Y's name doesn't
    // set it apart from the share root.
    EXPECT_TRUE(table.IsSameDrive(L"Y:\\", L"\\\\srv\\davwwwroot\\"));
}

TEST_F(DriveTableTest, ManualGroupsOutrankDetectionUntilInit)
{
    Prepare(0, "C,D");
    EXPECT_FALSE(table.IsSameDrive(L"C:\\", L"D:\\"));
    EXPECT_EQ(0, queries.extentQueries) << "letters of the map are never probed";
    EXPECT_STREQ("C,D", table.DriveMap());

    table.SetDriveMap("C,D");
    EXPECT_FALSE(table.IsSameDrive(L"C:\\", L"D:\\")) << "same map again changes nothing";
    // A new map takes effect without Init, so the groups of the old one must be undone: C and D
    // are joined here and parted again by the next call.
    table.SetDriveMap("CD");
    EXPECT_TRUE(table.IsSameDrive(L"C:\\", L"D:\\"));
    table.SetDriveMap("C,D");
    EXPECT_EQ(Letters("C"), table.ExpandGroups(Letters("C"))) << "C left its old group";

    // Init drops both the map and the identities. ExpandGroups then sees C alone until IsSameDrive
    // probes the two drives again.
    table.Init(0);
    EXPECT_STREQ("", table.DriveMap());
    EXPECT_EQ(Letters("C"), table.ExpandGroups(Letters("C"))) << "identities forgotten";
    EXPECT_TRUE(table.IsSameDrive(L"C:\\", L"D:\\")) << "detected again: one disk";
    // The count covers the whole test: none while the map decided, then one each for C and D.
    EXPECT_EQ(2, queries.extentQueries);
}

TEST_F(DriveTableTest, CopyTakesTurnsOnOneDriveUnlessTheHostOrdersTheDevice)
{
    struct Row {
        bool hostCaches;
        const char *driveMap;
        const wchar_t *root1;
        const wchar_t *root2;
        // Without host caching, turns follow the same-drive decision. With it, only letters joined
        // in the map take turns: C and E do under "CE", while C and D don't although they share a
        // disk, because D is not in the map.
        bool turns;
    } rows[] = {
        {false, "", L"C:\\", L"D:\\", true},     // partitions of one disk
        {false, "", L"C:\\", L"E:\\", false},    // two disks
        {false, "C,D", L"C:\\", L"D:\\", false}, // the map parts them
        {true, "", L"C:\\", L"D:\\", false},     // the host's cache orders the disk
        {true, "", L"C:\\", L"C:\\", false},     // even one volume
        {true, "CE", L"C:\\", L"E:\\", true},    // only the map joins roots
        {true, "CE", L"C:\\", L"D:\\", false},   // a letter outside the map
        {true, "C,E", L"C:\\", L"E:\\", false},
    };
    for (const Row &row : rows) {
        // Set before Prepare so that the row's value holds whether the table asks during Init or
        // later.
        queries.hostCaches = row.hostCaches;
        Prepare(0, row.driveMap);
        EXPECT_EQ(row.turns, table.CopyTakesTurns(row.root1, row.root2))
            << row.hostCaches << " " << row.driveMap << " " << testing::PrintToString(row.root1)
            << " " << testing::PrintToString(row.root2);
    }
}

TEST(DriveTableSystem, AnswersForThisMachine)
{
    // Neither SetQueries nor Init is called, so the table must work as constructed. Both checks
    // hold whatever disks the machine has: C is letter number 2, and one letter in two cases is
    // one drive.
    DriveTable table;
    EXPECT_EQ(2, table.GetDriveId(L"C:\\"));
    EXPECT_TRUE(table.IsSameDrive(L"C:\\", L"c:\\"));
}

} // namespace
