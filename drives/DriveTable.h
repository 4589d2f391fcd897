// Physical drive groups: maps volume roots to 64 drive slots (A-Z, then
// network names), identifies the device behind each slot and groups slots
// whose devices are equal, so the engine can tell whether two roots share a
// physical drive.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

class DriveQueries;

// Hands out the network drive slots (26-63) that every instance agrees on;
// the shared run table is the one implementation.
class NetSlotRegistry {
public:
    // Drive slot 26-63 for the hashed network key, or -1 when none is free.
    virtual int RegisterNetName(uint64_t key) = 0;

protected:
    ~NetSlotRegistry() = default;
};

// How network paths are grouped (settings key netdrv_mode).
enum NetDriveMode { NETDRV_BY_SHARE = 0, NETDRV_BY_SERVER = 1, NETDRV_ALL = 2 };

class DriveTable {
public:
    static constexpr int slotCount = 64;
    static constexpr int letterSlots = 26;
    static constexpr int driveMapChars = 64;
    static constexpr uint32_t ATTR_NO_SEEK_PENALTY = 1;
    static constexpr uint32_t ATTR_WEBDAV = 2;

    DriveTable();

    // Network names get no slot until a registry is attached.
    void SetRunTable(NetSlotRegistry *registry) { runTable = registry; }
    // Replaces the system queries; null restores the system's own.
    void SetQueries(DriveQueries *replacement);
    DriveQueries *Queries() const { return queries; }

    // Forgets every identity and the applied drive map.
    void Init(int netDrvMode);
    // Applies the user's manual grouping ("CD,EF": C and D one drive, E and F another).
    void SetDriveMap(const char *text);
    // The grouping text the settings page accepts: letters and commas, each
    // letter once, no character twice in a row.
    static bool IsValidDriveMap(const char *text);

    // Slot 0-63 of a volume root ("C:\", "\\server\share\"), or negative
    // when the root has none.
    int GetDriveId(const wchar_t *root);
    bool IsSameDrive(const wchar_t *root1, const wchar_t *root2);
    // Whether a copy between the roots takes turns reading and writing. Where
    // the host's page cache orders the device's work, taking turns only gives
    // the overlap away, so there only the user's drive map joins two roots.
    bool CopyTakesTurns(const wchar_t *root1, const wchar_t *root2);
    // Whether the host hands unbuffered I/O to its own page cache (Wine).
    bool HostCachesUnbufferedIo();
    // Whether the host serves one process's file requests one at a time (Wine).
    bool HostSerialisesFileRequests() const;
    // Whether the host lists one process's directories one at a time (Wine).
    bool HostSerialisesDirectoryQueries() const;
    // Whether a small file just written is read back through the handle that
    // wrote it rather than through a fresh open: where the host caches
    // unbuffered I/O, a fresh open reads the same cache the write filled, so
    // it only costs an open and a close more. Elsewhere a fresh unbuffered
    // open reads what the disk holds.
    bool ReadsBackThroughWritingHandle() const;
    // The mask widened by the whole group of every identified slot in it.
    uint64_t ExpandGroups(uint64_t mask) const;
    bool IsNoSeekPenalty(const wchar_t *root);
    bool IsWebDav(const wchar_t *root);

    // The volume root of a path ("C:\", "\\server\share\", with a long-path
    // prefix kept); returns its length, or 0 when it does not fit into
    // `outChars` characters (terminator included).
    static size_t VolumeRootOf(const wchar_t *path, wchar_t *out, size_t outChars);

    const char *DriveMap() const { return driveMap; }

private:
    struct Slot {
        uint8_t identity[8];
        int identityLen; // 0: not identified yet
        uint64_t groupMask;
        uint32_t attrs;
    };

    void SetIdentity(int index, const void *bytes, int length);
    void LeaveGroup(int index);
    bool SameIdentity(int index1, int index2) const;
    int NetworkSlot(const wchar_t *root);
    void IdentifyRemoteDrive(int index, const wchar_t *root);
    void IdentifyLocalDrive(int index, const wchar_t *root);
    void IdentifyFromMountedDevice(int index, wchar_t letter);
    uint64_t NetKeyHash(const wchar_t *upperName) const;
    uint32_t SlotAttrs(const wchar_t *root);

    NetSlotRegistry *runTable = nullptr;
    int netDrvMode = NETDRV_BY_SHARE;
    Slot slots[slotCount];
    char driveMap[driveMapChars + 1];
    uint32_t mappedLetters = 0; // bit per letter the drive map names
    DriveQueries *queries;
};

// The 32-bit device id of a mounted-device record (before the small-id
// marking); false when the record is too short to hold one.
bool MountedDeviceId(const BYTE *data, DWORD size, uint32_t *id);
