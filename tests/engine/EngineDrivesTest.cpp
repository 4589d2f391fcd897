// The engine's view of volumes and physical drives: FsInfo bits and sector
// sizes from prepared volume answers, what they decide for a run, the
// same-drive decision and the drive mask from prepared drive answers, and
// admission through the engine's run table.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "PathsSupport.h"

namespace {

// The four volume flags and the four FsInfo bits expected back for them. The two constants must
// stay in step, because rows that prepare a volume with the first expect the second.
constexpr DWORD ALL_VOLUME_FLAGS = FILE_PERSISTENT_ACLS | FILE_NAMED_STREAMS |
                                   FILE_SUPPORTS_REPARSE_POINTS | FILE_SUPPORTS_HARD_LINKS;
constexpr uint32_t ALL_FS_CAPABILITIES = FS_ACL | FS_STREAM | FS_REPARSE | FS_HARDLINK;

// Mask bit of a drive letter, counted from A: 'A' is bit 0 and 'Q' is bit 16, or 0x10000. The
// letter must be upper case, since 'q' would land on bit 48. The one is widened to 64 bits before
// the shift to match the width of the mask.
uint64_t Bit(wchar_t letter)
{
    return uint64_t(1) << (letter - L'A');
}

// Geometry and the success flags keep the defaults of VolumeAnswer, so a test that needs a failing
// query or another cluster size sets those fields itself.
VolumeAnswer Volume(const wchar_t *fsName, DWORD flags, UINT driveType = DRIVE_FIXED)
{
    VolumeAnswer answer;
    answer.fsName = fsName;
    answer.flags = flags;
    answer.driveType = driveType;
    return answer;
}

// The number stands for the physical disk: two letters given the same number are partitions of one
// disk. The drive type keeps its default.
DriveAnswer Disk(int number, bool noSeekPenalty = false)
{
    DriveAnswer answer;
    answer.disk = number;
    answer.noSeekPenalty = noSeekPenalty;
    return answer;
}

// A network drive is told apart by its universal name instead of a disk number, so the disk field
// keeps its default.
DriveAnswer Mapped(const wchar_t *universalName)
{
    DriveAnswer answer;
    answer.driveType = DRIVE_REMOTE;
    answer.universalName = universalName;
    return answer;
}

} // namespace

// Each row pairs one volume answer with one drive answer, because the bits come from both: file
// system, capabilities and FS_NET from the volume, FS_SSD and FS_WEBDAV from the drive.
TEST(VolumeProbe, FsInfoBitsFromTheVolume)
{
    // The two failing answers differ in drive type alone. That isolates the rule they check: a
    // volume query that fails on a network drive still yields FS_NET without an error, while on a
    // local drive it yields 0, reports the failed call and aborts.
    VolumeAnswer failing;
    failing.infoOk = false;
    VolumeAnswer failingRemote = failing;
    failingRemote.driveType = DRIVE_REMOTE;
    struct Row {
        const char *name;
        VolumeAnswer volume;
        DriveAnswer drive;
        uint32_t expected;
        const wchar_t *report; // error text, or null
    } rows[] = {
        {"NTFS with every capability", Volume(L"NTFS", ALL_VOLUME_FLAGS), DriveAnswer(),
         FS_NTFS | ALL_FS_CAPABILITIES, nullptr},
        {"NTFS as Wine reports it", Volume(L"NTFS", FILE_PERSISTENT_ACLS), DriveAnswer(),
         FS_NTFS | FS_ACL, nullptr},
        {"FAT32", Volume(L"FAT32", 0), DriveAnswer(), FS_FAT, nullptr},
        {"lower-case fat", Volume(L"fat", 0), DriveAnswer(), FS_FAT, nullptr},
        {"exFAT", Volume(L"exFAT", 0), DriveAnswer(), FS_FAT, nullptr},
        {"ReFS", Volume(L"ReFS", FILE_SUPPORTS_REPARSE_POINTS), DriveAnswer(), FS_REFS | FS_REPARSE,
         nullptr},
        {"another file system", Volume(L"UDF", 0), DriveAnswer(), FS_OTHER, nullptr},
        {"network NTFS", Volume(L"NTFS", FILE_PERSISTENT_ACLS, DRIVE_REMOTE), DriveAnswer(),
         FS_NET | FS_NTFS | FS_ACL, nullptr},
        {"solid-state disk", Volume(L"NTFS", 0), Disk(3, true), FS_NTFS | FS_SSD, nullptr},
        {"spinning disk", Volume(L"NTFS", 0), Disk(3, false), FS_NTFS, nullptr},
        {"WebDAV share", Volume(L"NTFS", 0, DRIVE_REMOTE), Mapped(L"\\\\srv@SSL\\DavWWWRoot\\docs"),
         FS_NET | FS_WEBDAV | FS_NTFS, nullptr},
        {"network volume that tells nothing", failingRemote, DriveAnswer(), FS_NET, nullptr},
        {"local volume that tells nothing", failing, DriveAnswer(), 0, L"GetVolumeInformation"},
    };
    // Declared outside the loop so that the window outlives every engine that is given its handle.
    NoticeWindow window;
    for (const Row &row : rows) {
        // The fakes are handed to the engine by address, so they are declared before it and
        // destroyed after it.
        FakeVolumes volumes;
        FakeDrives drives;
        volumes.answers[L"Q:\\"] = row.volume;
        drives.answers[L'Q'] = row.drive;
        // The volume's drive type overwrites the one in the row's drive answer, so both fakes
        // agree on whether Q: is remote. Rows can therefore pass a plain DriveAnswer() even for a
        // network volume.
        drives.answers[L'Q'].driveType = row.volume.driveType;
        TCopyEngine engine;
        engine.SetVolumeQueries(&volumes);
        engine.Drives().SetQueries(&drives);
        EngineProbe probe(engine);
        probe.SetNotify(window.Handle());
        PathsProbe paths(engine);
        EXPECT_EQ(paths.ProbeVolume(L"Q:\\"), row.expected) << row.name;
        std::wstring text = probe.ErrText();
        if (row.report) {
            // Position 0 means that the text must begin with the name of the failed call; whatever
            // follows it is left open.
            EXPECT_EQ(text.find(row.report), size_t(0)) << row.name;
            EXPECT_TRUE(probe.IsAborting()) << row.name;
        } else {
            EXPECT_TRUE(text.empty()) << row.name << ": " << testing::PrintToString(text);
        }
    }
}

// With clusters allowed, the result is sectors times bytes, cut to 4096 but never below one
// sector. So 2 * 512 gives 1024, 128 * 512 = 65536 is cut to 4096, and 2 * 8192 = 16384 ends at
// 8192 because a sector cannot be split. Unknown geometry falls back to 4096.
TEST(VolumeProbe, SectorSizeFromTheGeometry)
{
    struct Row {
        const char *name;
        bool geometryOk;
        DWORD sectorsPerCluster;
        DWORD bytesPerSector;
        bool allowCluster;
        int expected;
    } rows[] = {
        {"unknown geometry", false, 8, 512, true, 4096},
        {"sectors when clusters are not allowed", true, 8, 512, false, 512},
        {"sectors when the cluster size is unknown", true, 0, 512, true, 512},
        {"a 4 KB cluster", true, 8, 512, true, 4096},
        {"a small cluster", true, 2, 512, true, 1024},
        {"large clusters are cut to 4 KB", true, 128, 512, true, 4096},
        {"large sectors stay whole", true, 2, 8192, true, 8192},
    };
    for (const Row &row : rows) {
        FakeVolumes volumes;
        VolumeAnswer &answer = volumes.answers[L"Q:\\"];
        answer.geometryOk = row.geometryOk;
        answer.sectorsPerCluster = row.sectorsPerCluster;
        answer.bytesPerSector = row.bytesPerSector;
        TCopyEngine engine;
        engine.SetVolumeQueries(&volumes);
        PathsProbe paths(engine);
        EXPECT_EQ(paths.VolumeSectorSize(L"Q:\\", row.allowCluster), row.expected) << row.name;
    }
}

// Runs a whole job setup on two prepared volumes, source on Q: and destination on R:, and checks
// the settings derived from the pair.
TEST(VolumeProbe, VolumesDecideWhatTheRunTransfers)
{
    VolumeAnswer network = Volume(L"NTFS", ALL_VOLUME_FLAGS, DRIVE_REMOTE);
    struct Row {
        const char *name;
        VolumeAnswer source;
        VolumeAnswer destination;
        // Zero forces nothing. The last row sets 8192, which lifts both the destination and the
        // maximum sector size above the 4096 that the volumes give.
        int32_t minSectorSize;
        bool acl, streams;
        // The smaller limit of 64 KB goes with a local NTFS destination; a FAT or network
        // destination gets 128 KB, together with a nonzero grace.
        uint64_t nonBufMin;
        int64_t grace;
        // The maximum covers both sides. For the network destination the destination sector is
        // 512, as its cluster size is not used, but the source still gives 4096, so the maximum
        // stays 4096.
        int dstSector, maxSector;
    } rows[] = {
        {"two local NTFS volumes", Volume(L"NTFS", ALL_VOLUME_FLAGS),
         Volume(L"NTFS", ALL_VOLUME_FLAGS), 0, true, true, 64 * 1024, 0, 4096, 4096},
        {"a FAT destination", Volume(L"NTFS", ALL_VOLUME_FLAGS), Volume(L"FAT32", 0), 0, false,
         false, 128 * 1024, 10000, 4096, 4096},
        {"a network destination", Volume(L"NTFS", ALL_VOLUME_FLAGS), network, 0, true, true,
         128 * 1024, 10000, 512, 4096},
        {"Wine's volumes carry no streams", Volume(L"NTFS", FILE_PERSISTENT_ACLS),
         Volume(L"NTFS", FILE_PERSISTENT_ACLS), 0, true, false, 64 * 1024, 0, 4096, 4096},
        {"a forced minimum alignment", Volume(L"NTFS", ALL_VOLUME_FLAGS),
         Volume(L"NTFS", ALL_VOLUME_FLAGS), 8192, true, true, 64 * 1024, 0, 8192, 8192},
    };
    for (const Row &row : rows) {
        Registration reg;
        reg.volumes.answers[L"Q:\\"] = row.source;
        reg.volumes.answers[L"R:\\"] = row.destination;
        JobSpec spec;
        // Both features are requested in every row, so a false in the acl or streams column can
        // only come from the volumes.
        spec.flags = FLAG_WITH_ACL | FLAG_WITH_ALTSTREAM;
        spec.sources = {L"Q:\\src"};
        spec.destination = L"R:\\dst";
        spec.minSectorSize = row.minSectorSize;
        // A failed setup ends the test here, since the getters below would otherwise describe a
        // run that was never prepared.
        ASSERT_TRUE(reg.Setup(spec))
            << row.name << ": " << testing::PrintToString(reg.probe.ErrText());
        EXPECT_EQ(reg.paths.AclEnabled(), row.acl) << row.name;
        EXPECT_EQ(reg.paths.StreamsEnabled(), row.streams) << row.name;
        EXPECT_EQ(reg.paths.DstNonBufMinSize(), row.nonBufMin) << row.name;
        EXPECT_EQ(reg.paths.EffectiveGrace(), row.grace) << row.name;
        EXPECT_EQ(reg.paths.DstSectorSize(), row.dstSector) << row.name;
        EXPECT_EQ(reg.paths.MaxSectorSize(), row.maxSector) << row.name;
    }
}

// Counts the information queries per volume root, to show that a source and a destination on one
// volume share a single answer within a run.
TEST(VolumeProbe, EachVolumeOfARunIsAskedOnce)
{
    struct Row {
        const char *name;
        std::vector<std::wstring> sources;
        const wchar_t *destination;
        // Expected queries for one Setup call. The row with "q:\src" still expects one query under
        // "Q:\", so roots must be compared without regard to case.
        int qQuestions, rQuestions;
        uint32_t srcFsInfo;
        int srcSectorSize;
    } rows[] = {
        {"source and destination on one volume",
         {L"Q:\\src"},
         L"Q:\\dst",
         1,
         0,
         FS_NTFS | ALL_FS_CAPABILITIES,
         4096},
        {"one volume named in two cases",
         {L"q:\\src"},
         L"Q:\\dst",
         1,
         0,
         FS_NTFS | ALL_FS_CAPABILITIES,
         4096},
        {"two volumes", {L"R:\\src"}, L"Q:\\dst", 1, 1, FS_FAT, 1024},
    };
    for (const Row &row : rows) {
        Registration reg;
        // Only R: is prepared here: a FAT volume with two sectors per cluster, which leads to the
        // 1024 expected in the last row. Q: keeps the defaults of the fixture, and the other rows
        // expect those to be NTFS with every capability.
        VolumeAnswer &fat = reg.volumes.answers[L"R:\\"];
        fat.fsName = L"FAT32";
        fat.flags = 0;
        fat.sectorsPerCluster = 2;
        JobSpec spec;
        spec.sources = row.sources;
        spec.destination = row.destination;
        ASSERT_TRUE(reg.Setup(spec))
            << row.name << ": " << testing::PrintToString(reg.probe.ErrText());
        EXPECT_EQ(reg.volumes.infoQuestions[L"Q:\\"], row.qQuestions) << row.name;
        // A root that was never asked about reads as zero here, which is what the rows on a single
        // volume expect.
        EXPECT_EQ(reg.volumes.infoQuestions[L"R:\\"], row.rQuestions) << row.name;
        EXPECT_EQ(reg.paths.SrcFsInfo(), row.srcFsInfo) << row.name;
        EXPECT_EQ(reg.paths.SrcSectorSize(), row.srcSectorSize) << row.name;
        // The next run asks again: a volume may have changed in between.
        ASSERT_TRUE(reg.Setup(spec)) << row.name;
        // Two setups of the same job must double the count, so 1 becomes 2. An answer kept from
        // the first run would leave it at 1.
        EXPECT_EQ(reg.volumes.infoQuestions[L"Q:\\"], 2 * row.qQuestions) << row.name;
    }
}

// A wiping delete writes to the files it removes, so the deleted path is probed as if it were a
// destination. A plain delete writes nothing and leaves the destination's FsInfo and minimum size
// at 0, although the fake volume could answer.
TEST(VolumeProbe, WipingDeleteProbesTheTarget)
{
    struct Row {
        const char *name;
        uint64_t flags;
        VolumeAnswer volume;
        uint32_t fsInfo;
        uint64_t nonBufMin;
        // DstPath holds the deleted path in every row. TargetPath equals it only when wiping, and
        // this column tells the two cases apart.
        bool targetIsTheDeletedPath;
    } rows[] = {
        {"wiping on NTFS", FLAG_OVERWRITE_DEL, Volume(L"NTFS", ALL_VOLUME_FLAGS),
         FS_NTFS | ALL_FS_CAPABILITIES, 64 * 1024, true},
        // The minimum follows the file system alone, network or not.
        {"three-pass wiping on a network NTFS share", FLAG_NSA_DEL,
         Volume(L"NTFS", 0, DRIVE_REMOTE), FS_NET | FS_NTFS, 64 * 1024, true},
        {"wiping on FAT", FLAG_OVERWRITE_DEL, Volume(L"FAT32", 0), FS_FAT, 128 * 1024, true},
        {"deleting without wiping probes nothing", 0, Volume(L"NTFS", ALL_VOLUME_FLAGS), 0, 0,
         false},
    };
    for (const Row &row : rows) {
        Registration reg;
        reg.volumes.answers[L"Q:\\"] = row.volume;
        JobSpec spec;
        spec.mode = MODE_DELETE;
        spec.flags = row.flags;
        spec.sources = {L"Q:\\old\\f.txt"};
        // Chosen below the 256 KB floor checked at the end of the loop: with 64 KB configured, a
        // result of 256 KB can only come from the floor.
        spec.maxOvlSize = 64 * 1024;
        ASSERT_TRUE(reg.Setup(spec))
            << row.name << ": " << testing::PrintToString(reg.probe.ErrText());
        EXPECT_EQ(reg.paths.DstFsInfo(), row.fsInfo) << row.name;
        EXPECT_EQ(reg.paths.DstNonBufMinSize(), row.nonBufMin) << row.name;
        EXPECT_EQ(reg.paths.DstPath(), L"\\\\?\\Q:\\old\\f.txt") << row.name;
        EXPECT_EQ(reg.paths.TargetPath() == reg.paths.DstPath(), row.targetIsTheDeletedPath)
            << row.name;
        if (row.flags) {
            // Wipes are written in requests of at least 256 KB.
            EXPECT_EQ(reg.paths.MaxWriteSize(), 256u * 1024) << row.name;
        }
    }
}

// Each row sets up a run and checks two results: whether source and destination count as one
// drive, and which drives the run claims in its mask. The fixed flags and the drive map override
// what the physical disk numbers say.
TEST(EngineDrives, SameDriveDecisionAndDriveMask)
{
    struct Row {
        const char *name;
        uint32_t mode;
        uint64_t flags;
        // Letters written together form a group and a comma separates groups. "QR" joins Q and R,
        // "Q,R" keeps them apart, and "QS,RT" makes a run from Q to R claim S and T as well.
        const char *driveMap;
        // Letters left out of this list keep the fake's default answer, which identifies no disk.
        // Such drives fall into one common group, so with an empty list Q and R count as the same
        // drive.
        std::vector<std::pair<wchar_t, DriveAnswer>> drives;
        // For the test-write row this is a description of the files to generate and not a path, so
        // no source drive can be noted.
        std::vector<std::wstring> sources;
        const wchar_t *destination;
        uint32_t sameDrive;
        uint64_t letterMask; // the drive-letter part of the mask
        // Only the number of network slots is compared, since which slot a share receives is not
        // part of the expectation. A mapped drive and the path of its own share must end up in one
        // slot.
        int networkSlots;    // network drive slots in the mask
        // With true, a shared disk number no longer makes two partitions one drive, while an
        // explicit drive map still does. The default value lets the other rows leave this field
        // out.
        bool hostCaches = false;
    } rows[] = {
        {"partitions of one disk are one drive",
         MODE_COPY,
         0,
         "",
         {{L'Q', Disk(1)}, {L'R', Disk(1)}},
         {L"Q:\\src"},
         L"R:\\dst",
         1,
         Bit('Q') | Bit('R'),
         0},
        {"where the host orders the disk, partitions of one disk overlap",
         MODE_COPY,
         0,
         "",
         {{L'Q', Disk(1)}, {L'R', Disk(1)}},
         {L"Q:\\src"},
         L"R:\\dst",
         0,
         Bit('Q') | Bit('R'),
         0,
         true},
        {"where the host orders the disk, the drive map still joins drives",
         MODE_COPY,
         0,
         "QR",
         {{L'Q', Disk(1)}, {L'R', Disk(2)}},
         {L"Q:\\src"},
         L"R:\\dst",
         1,
         Bit('Q') | Bit('R'),
         0,
         true},
        {"two disks are two drives",
         MODE_COPY,
         0,
         "",
         {{L'Q', Disk(1)}, {L'R', Disk(2)}},
         {L"Q:\\src"},
         L"R:\\dst",
         0,
         Bit('Q') | Bit('R'),
         0},
        {"fixed same drive",
         MODE_COPY,
         FLAG_FIX_SAMEDRIVE,
         "",
         {{L'Q', Disk(1)}, {L'R', Disk(2)}},
         {L"Q:\\src"},
         L"R:\\dst",
         1,
         Bit('Q') | Bit('R'),
         0},
        {"fixed different drives",
         MODE_COPY,
         FLAG_FIX_DIFFDRIVE,
         "",
         {{L'Q', Disk(1)}, {L'R', Disk(1)}},
         {L"Q:\\src"},
         L"R:\\dst",
         0,
         Bit('Q') | Bit('R'),
         0},
        {"a manual group joins two disks",
         MODE_COPY,
         0,
         "QR",
         {{L'Q', Disk(1)}, {L'R', Disk(2)}},
         {L"Q:\\src"},
         L"R:\\dst",
         1,
         Bit('Q') | Bit('R'),
         0},
        {"manual groups split one disk",
         MODE_COPY,
         0,
         "Q,R",
         {{L'Q', Disk(1)}, {L'R', Disk(1)}},
         {L"Q:\\src"},
         L"R:\\dst",
         0,
         Bit('Q') | Bit('R'),
         0},
        {"the mask takes whole groups",
         MODE_COPY,
         0,
         "QS,RT",
         {},
         {L"Q:\\src"},
         L"R:\\dst",
         0,
         Bit('Q') | Bit('S') | Bit('R') | Bit('T'),
         0},
        {"drives that cannot be identified are one group",
         MODE_COPY,
         0,
         "",
         {},
         {L"Q:\\src"},
         L"R:\\dst",
         1,
         Bit('Q') | Bit('R'),
         0},
        {"every source is noted",
         MODE_COPY,
         0,
         "",
         {{L'Q', Disk(1)}, {L'R', Disk(2)}},
         {L"Q:\\src", L"S:\\more"},
         L"R:\\dst",
         0,
         Bit('Q') | Bit('R') | Bit('S'),
         0},
        {"a mapped drive and its share are one drive",
         MODE_COPY,
         0,
         "",
         {{L'Q', Mapped(L"\\\\srv\\data")}},
         {L"Q:\\src"},
         L"\\\\srv\\data\\dst",
         1,
         Bit('Q'),
         1},
        {"a test-write run notes only its destination",
         MODE_TEST,
         0,
         "",
         {{L'R', Disk(2)}},
         {L"w=1k, 1, 1"},
         L"R:\\dst",
         0,
         Bit('R'),
         0},
        {"a delete run notes only its sources",
         MODE_DELETE,
         0,
         "",
         {{L'Q', Disk(1)}},
         {L"Q:\\src"},
         L"R:\\dst",
         0,
         Bit('Q'),
         0},
    };
    for (const Row &row : rows) {
        Registration reg;
        for (const auto &drive : row.drives)
            reg.drives.answers[drive.first] = drive.second;
        reg.drives.hostCaches = row.hostCaches;
        JobSpec spec;
        spec.mode = row.mode;
        spec.flags = row.flags;
        spec.driveMap = row.driveMap;
        spec.sources = row.sources;
        spec.destination = row.destination;
        ASSERT_TRUE(reg.Setup(spec))
            << row.name << ": " << testing::PrintToString(reg.probe.ErrText());
        // The decision is not checked for a delete run, so the 0 in that row is only a filler.
        if (row.mode != MODE_DELETE) {
            EXPECT_EQ(reg.paths.IsSameDrive(), row.sameDrive) << row.name;
        }
        uint64_t mask = reg.engine.DriveMask();
        // Shifting 1 by letterSlots and subtracting 1 keeps just the low bits, one for each letter
        // slot. For Q and R these are bits 16 and 17, or 0x30000.
        EXPECT_EQ(mask & ((uint64_t(1) << DriveTable::letterSlots) - 1), row.letterMask)
            << row.name;
        int networkSlots = 0;
        // The slots above the letters belong to network drives. Each set bit adds one to the
        // count.
        for (int slot = DriveTable::letterSlots; slot < DriveTable::slotCount; slot++)
            networkSlots += (mask >> slot) & 1;
        EXPECT_EQ(networkSlots, row.networkSlots) << row.name;
    }
}

TEST(EngineDrives, RunsOnOneDriveWaitForEachOther)
{
    // Two engines of one process stand for two instances: each has its own
    // entry in the shared run table, admitted by the drives it noted.
    Registration first, second;
    // Both engines get the same drive answers, so a letter means the same disk in both masks.
    // Three different disks ensure that only a shared letter can cause a conflict.
    for (Registration *reg : {&first, &second}) {
        reg->drives.answers[L'Q'] = Disk(11);
        reg->drives.answers[L'R'] = Disk(12);
        reg->drives.answers[L'S'] = Disk(13);
        ASSERT_TRUE(reg->engine.Runs().IsOpen());
    }
    JobSpec spec;
    spec.sources = {L"Q:\\src"};
    spec.destination = L"R:\\dst";
    ASSERT_TRUE(first.Setup(spec));
    // Only the source changes. The first run claims Q and R and the second S and R, so the masks
    // overlap in R alone, and that one shared drive must be enough to hold back the second run.
    spec.sources = {L"S:\\src"};
    ASSERT_TRUE(second.Setup(spec));

    RunStats stats{};
    EXPECT_TRUE(first.engine.Runs().Register(first.engine.DriveMask(), 8, REGISTER_NORMAL, &stats));
    EXPECT_FALSE(
        second.engine.Runs().Register(second.engine.DriveMask(), 8, REGISTER_NORMAL, &stats));
    // The refused call still fills the statistics. The bound is a minimum, met by the first run
    // alone.
    EXPECT_GE(stats.runningConflicts, 1);
    // Ending the first run leaves the table, and the waiting run may start.
    first.engine.End();
    EXPECT_EQ(first.engine.Runs().State(), 0);
    // Arguments are the same as in the refused call, so the first run's entry was the only
    // obstacle.
    EXPECT_TRUE(
        second.engine.Runs().Register(second.engine.DriveMask(), 8, REGISTER_NORMAL, &stats));
    second.engine.End();
}

// Uses a 256 MB buffer and a request limit of 100 MB. On one drive the limit decides, giving 100
// MB; on two drives a quarter of the buffer, 64 MB, is smaller and wins.
TEST(EngineDrives, DrivesShapeRequestSizesAndMoveOrder)
{
    constexpr uint64_t MB = 1024 * 1024;
    struct Row {
        const char *name;
        uint32_t mode;
        // These numbers are bound to letters and not to roles: the first goes to Q and the second
        // to R. In the row that moves from R to Q, the source is therefore on the second disk.
        int sourceDisk, destinationDisk;
        const wchar_t *source;
        const wchar_t *destination;
        uint64_t maxReadSize;
        // Sign of comparing the source root with the destination root, ignoring case: Q to R gives
        // -1, R to Q gives 1 and q to Q gives 0. Copies stay at 0 even when the roots differ.
        int moveRootOrder;
    } rows[] = {
        {"on one drive a request may fill the ring", MODE_COPY, 1, 1, L"Q:\\src", L"R:\\dst",
         100 * MB, 0},
        {"on two drives a request takes a quarter", MODE_COPY, 1, 2, L"Q:\\src", L"R:\\dst",
         64 * MB, 0},
        {"move to a later volume", MODE_MOVE, 1, 2, L"Q:\\src", L"R:\\dst", 64 * MB, -1},
        {"move to an earlier volume", MODE_MOVE, 1, 2, L"R:\\src", L"Q:\\dst", 64 * MB, 1},
        {"move within one volume", MODE_MOVE, 1, 1, L"q:\\src", L"Q:\\dst", 100 * MB, 0},
    };
    for (const Row &row : rows) {
        Registration reg;
        reg.drives.answers[L'Q'] = Disk(row.sourceDisk);
        reg.drives.answers[L'R'] = Disk(row.destinationDisk);
        JobSpec spec;
        spec.mode = row.mode;
        spec.sources = {row.source};
        spec.destination = row.destination;
        spec.bufSize = 256 * MB;
        // Must lie between a quarter of the buffer and the whole of it. At 64 MB or less, both
        // drive layouts would give the same read size and the rows would no longer tell them
        // apart.
        spec.maxOvlSize = 100 * MB;
        spec.maxOvlNum = 1;
        ASSERT_TRUE(reg.Setup(spec))
            << row.name << ": " << testing::PrintToString(reg.probe.ErrText());
        EXPECT_EQ(reg.paths.MaxReadSize(), row.maxReadSize) << row.name;
        EXPECT_EQ(reg.paths.MoveRootOrder(), row.moveRootOrder) << row.name;
    }
}
