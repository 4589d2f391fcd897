// Drive slots, their identities and groups, and the volume-root rule.
#include "drives/DriveTable.h"

#include "drives/DriveQueries.h"
#include "foundation/HashTable.h"

#include <cstring>
#include <cwchar>

namespace {

// Roots are at most a server (255) and a share name (80) with separators;
// anything longer than this cannot be a volume root and gets no slot.
constexpr size_t maxRootChars = 1024;
// WNetGetUniversalNameW is given 2048 bytes; a longer name counts as unresolved.
constexpr size_t universalNameChars = 2048 / sizeof(wchar_t);
constexpr DWORD mountedRecordBytes = 1024;
// Set in every identity made from a disk number, so disk 1 becomes 0x1001 and cannot equal a
// manual group number, which is just as long and counts up from 1.
constexpr uint32_t extentDiskMark = 0x1000;
// Small device ids would collide with manual group numbers.
constexpr uint32_t smallIdLimit = 30;
constexpr uint32_t smallIdMark = 0x88000000;

// The widening comes before the shift because slots run up to 63, and shifting a plain int that
// far is undefined.
uint64_t SlotBit(int index)
{
    return uint64_t(1) << index;
}

bool IsValidSlot(int index)
{
    return index >= 0 && index < DriveTable::slotCount;
}

bool IsNetworkSlot(int index)
{
    return index >= DriveTable::letterSlots && index < DriveTable::slotCount;
}

// Copies the root without a long-path prefix ("\\?\C:\" becomes "C:\",
// "\\?\UNC\srv\s\" becomes "\\srv\s\") and upper-cases it; 0 when too long.
size_t PlainUpperRoot(const wchar_t *root, wchar_t *out)
{
    size_t start = 0;
    out[0] = 0;
    size_t used = 0;
    if (wcsncmp(root, L"\\\\?\\", 4) == 0) {
        start = 4;
        if (_wcsnicmp(root + 4, L"UNC\\", 4) == 0) {
            // Starting at the backslash before the server name and putting one more in front
            // yields the usual leading pair.
            start = 7;
            out[used++] = L'\\';
        }
    }
    size_t length = wcslen(root + start);
    // The extra unit is the terminator, which the copy below takes along with the text.
    if (used + length + 1 > maxRootChars)
        return 0;
    wmemcpy(out + used, root + start, length + 1);
    used += length;
    CharUpperBuffW(out, DWORD(used));
    return used;
}

// Length of the server part "\\SERVER" of a network name.
size_t ServerPartLength(const wchar_t *name)
{
    size_t length = wcslen(name);
    // Nothing follows the leading pair here, so a search from the third character would start at
    // or past the terminator.
    if (length <= 2)
        return length;
    const wchar_t *slash = wcschr(name + 2, L'\\');
    return slash ? size_t(slash - name) : length;
}

bool IsWebDavShare(const wchar_t *universalName)
{
    static const wchar_t marker[] = L"\\DavWWWRoot";
    const size_t markerLength = wcslen(marker);
    // The marker must directly follow the server part, and the character after it must end the
    // name or the component, so "\\srv\DavWWWRootX" does not match. The comparison is
    // case-sensitive, so the name has to be tested before it is upper-cased.
    const wchar_t *rest = universalName + ServerPartLength(universalName);
    return wcsncmp(rest, marker, markerLength) == 0 &&
           (rest[markerLength] == L'\\' || rest[markerLength] == 0);
}

bool StartsWith(const wchar_t *text, size_t units, const wchar_t *prefix)
{
    size_t length = wcslen(prefix);
    return units >= length && wcsncmp(text, prefix, length) == 0;
}

// Returns `units` when the character is not found. `from` may already lie beyond `units`, so
// searches can be chained and only the last result needs a check.
size_t FindFrom(const wchar_t *text, size_t units, size_t from, wchar_t c)
{
    for (size_t i = from; i < units; ++i)
        if (text[i] == c)
            return i;
    return units;
}

// Reads hex digits up to the first other character or the end: "2a3b4c5d&0" gives 0x2a3b4c5d.
// Without any digit the value is 0, and of more than eight digits only the last eight remain.
uint32_t HexAt(const wchar_t *text, size_t units, size_t from)
{
    uint32_t value = 0;
    for (size_t i = from; i < units; ++i) {
        wchar_t c = text[i];
        uint32_t digit;
        if (c >= L'0' && c <= L'9')
            digit = c - L'0';
        else if (c >= L'a' && c <= L'f')
            digit = c - L'a' + 10;
        else if (c >= L'A' && c <= L'F')
            digit = c - L'A' + 10;
        else
            break;
        value = (value << 4) | digit;
    }
    return value;
}

// "\??\SCSI#Disk&Ven_X#4&2a3b4c5d&0#{...}": the number after the "&" that
// follows the second "#".
bool DeviceInterfaceId(const wchar_t *text, size_t units, uint32_t *id)
{
    size_t first = FindFrom(text, units, 4, L'#');
    size_t second = FindFrom(text, units, first + 1, L'#');
    size_t amp = FindFrom(text, units, second + 1, L'&');
    if (amp >= units)
        return false;
    *id = HexAt(text, units, amp + 1);
    return true;
}

bool IsDynamicDiskRecord(const BYTE *data, DWORD size, const wchar_t *wide, size_t units)
{
    // Windows writes this prefix as eight ASCII bytes; the UTF-16 form is
    // accepted as well. Either way the id sits at byte offset 16.
    static const char ascii[] = "DMIO:ID:";
    return (size >= 8 && memcmp(data, ascii, 8) == 0) || StartsWith(wide, units, L"DMIO:ID:");
}

} // namespace

bool MountedDeviceId(const BYTE *data, DWORD size, uint32_t *id)
{
    wchar_t wide[mountedRecordBytes / sizeof(wchar_t)];
    // An odd last byte is dropped and a longer record is cut to the buffer. The copy is not
    // terminated, so each helper that reads it is bounded by `units`.
    size_t units = (size < mountedRecordBytes ? size : mountedRecordBytes) / sizeof(wchar_t);
    memcpy(wide, data, units * sizeof(wchar_t));
    if (StartsWith(wide, units, L"\\??\\") && DeviceInterfaceId(wide, units, id))
        return true;
    if (StartsWith(wide, units, L"_??_")) {
        size_t brace = FindFrom(wide, units, 4, L'{');
        if (brace < units) {
            *id = HexAt(wide, units, brace + 1);
            return true;
        }
    }
    // The id occupies bytes 16 to 19, hence at least 20 bytes. This test must precede the
    // signature case, which accepts any record of four bytes or more and would take the prefix
    // text for an id.
    if (IsDynamicDiskRecord(data, size, wide, units) && size >= 20) {
        memcpy(id, data + 16, 4);
        return true;
    }
    if (size < 4)
        return false;
    // A basic disk's record starts with its disk signature.
    memcpy(id, data, 4);
    return true;
}

DriveTable::DriveTable() : queries(&SystemDriveQueries())
{
    Init(NETDRV_BY_SHARE);
}

// Slots that are already identified keep their identity, since GetDriveId asks the system only
// about slots without one; call Init to have the new queries answer for every drive.
void DriveTable::SetQueries(DriveQueries *replacement)
{
    queries = replacement ? replacement : &SystemDriveQueries();
}

// Zeroed slots count as unidentified. Network identities are hashes that depend on the mode, so
// they cannot outlive a change of it. The drive map has to be applied after this call, because its
// groups are stored as slot identities too.
void DriveTable::Init(int mode)
{
    netDrvMode = mode;
    memset(slots, 0, sizeof(slots));
    memset(driveMap, 0, sizeof(driveMap));
    mappedLetters = 0;
}

void DriveTable::SetDriveMap(const char *text)
{
    if (!text)
        text = "";
    // Only the first 64 characters are stored and compared, so calling again with the same text
    // leaves the slots alone.
    if (strncmp(text, driveMap, driveMapChars) == 0)
        return;
    strncpy(driveMap, text, driveMapChars);
    driveMap[driveMapChars] = 0;
    uint32_t group = 1;
    mappedLetters = 0;
    for (const char *p = driveMap; *p; ++p) {
        char c = *p;
        int letter = c >= 'a' && c <= 'z' ? c - 'a' : c >= 'A' && c <= 'Z' ? c - 'A' : -1;
        if (c == ',')
            ++group;
        if (letter < 0)
            continue;
        // The group number becomes the letter's identity, so "CD,EF" gives C and D the value 1 and
        // E and F the value 2. GetDriveId then finds these slots identified and does not ask the
        // system about them.
        SetIdentity(letter, &group, sizeof(group));
        mappedLetters |= uint32_t(1) << letter;
    }
}

bool DriveTable::IsValidDriveMap(const char *text)
{
    // Each letter once and no comma twice in a row also keep the text within
    // its 64 characters (26 letters and 27 commas at most).
    bool seen[letterSlots] = {};
    for (const char *p = text; *p; ++p) {
        char c = *p;
        // Rejects "C,,D" as well as "CC", while a single leading or trailing comma and an empty
        // text pass.
        if (p > text && p[-1] == c)
            return false;
        if (c == ',')
            continue;
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        if (c < 'A' || c > 'Z' || seen[c - 'A'])
            return false;
        seen[c - 'A'] = true;
    }
    return true;
}

// Takes this slot's bit out of the other slots' masks. Its own mask is left stale, which is fine
// only because SetIdentity overwrites it straight afterwards.
void DriveTable::LeaveGroup(int index)
{
    if (!slots[index].identityLen)
        return;
    for (int i = 0; i < slotCount; ++i)
        if (i != index)
            slots[i].groupMask &= ~SlotBit(index);
}

// Gives a slot its device and joins it to the slots with equal bytes. `length` must not exceed the
// 8 bytes of `identity`. With C known (mask 0x4) and D set to the same identity, both masks end as
// 0xC. A real change clears `attrs`, so callers set attributes after this call.
void DriveTable::SetIdentity(int index, const void *bytes, int length)
{
    Slot &slot = slots[index];
    if (slot.identityLen == length && memcmp(slot.identity, bytes, length) == 0)
        return;
    // A slot that changes device must not stay in its old group.
    LeaveGroup(index);
    memcpy(slot.identity, bytes, length);
    slot.identityLen = length;
    slot.groupMask = SlotBit(index);
    slot.attrs = 0;
    for (int i = 0; i < slotCount; ++i) {
        if (i != index && SameIdentity(i, index)) {
            slots[i].groupMask |= SlotBit(index);
            slot.groupMask |= slots[i].groupMask;
        }
    }
}

// The length is part of the comparison and keeps the kinds apart: network hashes have 8 bytes,
// disk ids and manual groups 4, the common unknown group 1. An unidentified slot equals nothing,
// not even itself.
bool DriveTable::SameIdentity(int index1, int index2) const
{
    const Slot &a = slots[index1];
    const Slot &b = slots[index2];
    return a.identityLen && a.identityLen == b.identityLen &&
           memcmp(a.identity, b.identity, a.identityLen) == 0;
}

// The mode decides how much of the name counts. For "\\SRV\DOCS\" the whole root is hashed by
// share, only "\\SRV" by server, and one fixed word for all, which puts every network name in a
// single group. The name must be upper-cased already, or spellings of one share would differ.
uint64_t DriveTable::NetKeyHash(const wchar_t *upperName) const
{
    const wchar_t *key = upperName;
    size_t length = wcslen(upperName);
    if (netDrvMode == NETDRV_BY_SERVER) {
        length = ServerPartLength(upperName);
    } else if (netDrvMode == NETDRV_ALL) {
        key = L"#COMMON#";
        length = wcslen(key);
    }
    return HashBytes64(key, length * sizeof(wchar_t));
}

int DriveTable::NetworkSlot(const wchar_t *upperRoot)
{
    uint64_t hash = NetKeyHash(upperRoot);
    int index = runTable ? runTable->RegisterNetName(hash) : -1;
    // The index comes from outside this class, so it is checked before it selects a slot; letter
    // slots are refused as well.
    if (!IsNetworkSlot(index))
        return -1;
    if (!slots[index].identityLen)
        SetIdentity(index, &hash, sizeof(hash));
    return index;
}

void DriveTable::IdentifyRemoteDrive(int index, const wchar_t *root)
{
    wchar_t universal[universalNameChars];
    // With no identity stored, the next GetDriveId for this letter asks again.
    if (!queries->UniversalName(root, universal, universalNameChars))
        return; // stays unidentified and matches only itself
    bool webDav = IsWebDavShare(universal);
    // A drive mapped to a folder inside a share still lives on that share.
    wchar_t shareRoot[maxRootChars];
    wchar_t upperRoot[maxRootChars];
    if (!VolumeRootOf(universal, shareRoot, maxRootChars) || !PlainUpperRoot(shareRoot, upperRoot))
        return;
    uint64_t hash = NetKeyHash(upperRoot);
    SetIdentity(index, &hash, sizeof(hash));
    int share = runTable ? runTable->RegisterNetName(hash) : -1;
    // The share's own slot gets the same identity, so the mapped letter and the "\\server\share\"
    // path fall into one group.
    if (IsNetworkSlot(share))
        SetIdentity(share, &hash, sizeof(hash));
    slots[index].attrs = webDav ? ATTR_WEBDAV : 0;
}

void DriveTable::IdentifyLocalDrive(int index, const wchar_t *root)
{
    DWORD disk = 0;
    if (!queries->FirstExtentDisk(root, &disk)) {
        IdentifyFromMountedDevice(index, root[0]);
        return;
    }
    // Volumes whose first extent lies on the same disk get equal ids and so share a group; further
    // extents are not considered.
    uint32_t id = disk | extentDiskMark;
    uint32_t attrs = queries->DiskHasNoSeekPenalty(disk) ? ATTR_NO_SEEK_PENALTY : 0;
    SetIdentity(index, &id, sizeof(id));
    slots[index].attrs = attrs;
}

void DriveTable::IdentifyFromMountedDevice(int index, wchar_t letter)
{
    BYTE record[mountedRecordBytes];
    DWORD size = 0;
    uint32_t id = 0;
    if (queries->MountedDeviceRecord(letter, record, sizeof(record), &size) &&
        MountedDeviceId(record, size, &id)) {
        // Ids from 0 to 30 are moved out of the range of manual group numbers: 5 becomes
        // 0x88000005.
        if (id <= smallIdLimit)
            id |= smallIdMark;
        SetIdentity(index, &id, sizeof(id));
        return;
    }
    // Every drive that cannot be identified joins one common group.
    const uint8_t unknown = 0;
    SetIdentity(index, &unknown, sizeof(unknown));
}

// Identifies a letter slot on first use and afterwards answers from the stored identity. A letter
// whose network name could not be resolved still returns its slot.
int DriveTable::GetDriveId(const wchar_t *root)
{
    if (!root || !root[0])
        return -1;
    wchar_t upper[maxRootChars];
    if (!PlainUpperRoot(root, upper))
        return -1;
    if (upper[1] != L':') {
        // Only \\server\share\ names a network root; other text would waste a shared slot.
        return upper[0] == L'\\' && upper[1] == L'\\' ? NetworkSlot(upper) : -1;
    }
    int index = upper[0] - L'A';
    if (index < 0 || index >= letterSlots)
        return -1;
    if (slots[index].identityLen)
        return index;
    // The system is asked with the plain root, since the caller's text may carry a long-path
    // prefix or a lower-case letter.
    const wchar_t letterRoot[] = {upper[0], L':', L'\\', 0};
    if (queries->DriveType(letterRoot) == DRIVE_REMOTE)
        IdentifyRemoteDrive(index, letterRoot);
    else
        IdentifyLocalDrive(index, letterRoot);
    return index;
}

bool DriveTable::IsSameDrive(const wchar_t *root1, const wchar_t *root2)
{
    int index1 = GetDriveId(root1);
    int index2 = GetDriveId(root2);
    // Equal indexes settle it even for a drive that stayed unidentified. Two roots without a slot,
    // both -1, also count as the same drive.
    if (index1 == index2)
        return true;
    return IsValidSlot(index1) && IsValidSlot(index2) && SameIdentity(index1, index2);
}

bool DriveTable::HostCachesUnbufferedIo()
{
    return queries->HostCachesUnbufferedIo();
}

bool DriveTable::HostSerialisesFileRequests() const
{
    return queries->HostSerialisesFileRequests();
}

bool DriveTable::HostSerialisesDirectoryQueries() const
{
    return queries->HostSerialisesDirectoryQueries();
}

bool DriveTable::ReadsBackThroughWritingHandle() const
{
    return queries->HostCachesUnbufferedIo();
}

bool DriveTable::CopyTakesTurns(const wchar_t *root1, const wchar_t *root2)
{
    if (!queries->HostCachesUnbufferedIo())
        return IsSameDrive(root1, root2);
    int index1 = GetDriveId(root1);
    int index2 = GetDriveId(root2);
    // The range check comes first because a negative index must not reach the shift, and network
    // slots have no bit in `mappedLetters`. With the map "CD,EF", C to D takes turns, while C to E
    // and an unmapped G to itself do not.
    auto mapped = [this](int index) {
        return index >= 0 && index < letterSlots && (mappedLetters >> index) & 1;
    };
    return mapped(index1) && mapped(index2) && SameIdentity(index1, index2);
}

// One pass is enough because each member's mask already holds its whole group: with C and D
// grouped, 0x4 becomes 0xC.
uint64_t DriveTable::ExpandGroups(uint64_t mask) const
{
    uint64_t result = mask;
    for (int i = 0; i < slotCount; ++i)
        if ((mask & SlotBit(i)) && slots[i].identityLen)
            result |= slots[i].groupMask;
    return result;
}

// GetDriveId runs first because identifying the drive is what fills in the attributes.
uint32_t DriveTable::SlotAttrs(const wchar_t *root)
{
    int index = GetDriveId(root);
    return IsValidSlot(index) ? slots[index].attrs : 0;
}

bool DriveTable::IsNoSeekPenalty(const wchar_t *root)
{
    return SlotAttrs(root) & ATTR_NO_SEEK_PENALTY;
}

bool DriveTable::IsWebDav(const wchar_t *root)
{
    return SlotAttrs(root) & ATTR_WEBDAV;
}

size_t DriveTable::VolumeRootOf(const wchar_t *path, wchar_t *out, size_t outChars)
{
    size_t prefix = 0;
    bool uncPrefix = false;
    if (wcsncmp(path, L"\\\\?\\", 4) == 0) {
        prefix = 4;
        if (_wcsnicmp(path + 4, L"UNC\\", 4) == 0) {
            prefix = 7;
            uncPrefix = true;
        }
    }
    size_t length = prefix;
    bool addSlash = false;
    if (path[prefix] == L'\\') {
        // \\server\share\ ends at its fourth backslash; after "\\?\UNC" the
        // one backslash stands for the leading two.
        int slashes = 0;
        // After "\\?\UNC" the first backslash counts twice, so "\\?\UNC\srv\share\x" stops right
        // after "share\".
        while (path[length] && slashes < 4) {
            if (path[length] == L'\\')
                slashes += (uncPrefix && length == prefix) ? 2 : 1;
            ++length;
        }
        // "\\srv\share" has only three backslashes and gains the closing one, while "\\srv\"
        // already ends in one and stays as it is.
        addSlash = slashes < 4 && path[length - 1] != L'\\';
    } else {
        // At most three characters are taken, so "C:\dir\f" gives "C:\" and a bare "C:" stays
        // without a backslash.
        while (length < prefix + 3 && path[length])
            ++length;
    }
    if (length + (addSlash ? 1 : 0) + 1 > outChars)
        return 0;
    wmemcpy(out, path, length);
    if (addSlash)
        out[length++] = L'\\';
    out[length] = 0;
    return length;
}
