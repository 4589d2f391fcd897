// The installer's payload: the packet of compressed file records appended to
// setup.exe after a marker line, how it is found and checked, how its files are
// written out with their packaged size and time, how files in use are replaced,
// and the copy from setup's own folder when there is no payload.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

class PacketDict;

// A line feed, 70 equals signs and a line feed; the packet follows at once.
constexpr size_t PAYLOAD_MARKER_LEN = 72;
constexpr size_t PAYLOAD_EQUALS_LEN = PAYLOAD_MARKER_LEN - 2;
// Every record inflates into one buffer of this size, so no packaged file may be larger.
constexpr size_t PAYLOAD_MAX_FILE_SIZE = 0x500000;

// File-time units between 1601-01-01 and 1970-01-01, and per second.
constexpr int64_t UNIX_EPOCH_FILETIME = 116444736000000000LL;
constexpr int64_t FILETIME_PER_SECOND = 10000000LL;

// Shown when the payload is there but damaged.
extern const wchar_t PAYLOAD_BROKEN_TEXT[];

// Writes the marker bytes into `out` (PAYLOAD_MARKER_LEN bytes).
void WritePayloadMarker(BYTE *out);
// Offset of the packet ("IP2:") that follows the first marker in `bytes`, or
// SIZE_MAX when there is none.
size_t FindPayloadStart(const BYTE *bytes, size_t len);

// How the payload of an installer file was found.
enum class PayloadState {
    Unreadable, // the file could not be opened or mapped
    Absent,     // no marker: the installer works from its own folder
    Unpacked,   // the packet parsed
    Damaged,    // a marker and "IP2:", but the packet does not parse
};
// Maps the file read-only and unpacks the payload into `dict` (empty when absent).
PayloadState LoadPayloadFrom(const wchar_t *installerPath, PacketDict &dict);
// The same for the running installer's own file; true when a payload was found,
// whether or not it parsed, so that the digest check decides.
bool LoadPayload(PacketDict &dict);

constexpr int PAYLOAD_DIGEST_LEN = 32;
// The SHA-256 over the packed form of every entry but "sha256", in their
// order: the value the "sha256" entry must hold.
bool PayloadDigest(const PacketDict &dict, BYTE *digest);
// Whether the "sha256" entry matches the packed form of all other entries in
// their order; removes the "sha256" entry.
bool VerifyPayload(PacketDict &dict);
// The installer's entry check: Absent, Unpacked (verified and "sha256"
// removed, or a packet without entries, which counts as no payload) or Damaged
// (unparsable, digest missing or wrong): PAYLOAD_BROKEN_TEXT is shown then.
PayloadState OpenPayload(const wchar_t *installerPath, PacketDict &dict);
// The "ver" text; empty when missing.
std::wstring PayloadVersion(const PacketDict &dict);

// Writes one packaged file to `target` with its packaged times. `needsReboot`
// is set when a busy file had to be renamed out of the way.
bool ExtractFile(const PacketDict &dict, const char *key, const wchar_t *target, bool &needsReboot);
// Whether `target` has the record's size and, but for the lowest two bits of
// its seconds, its time.
bool MatchesPayload(const PacketDict &dict, const char *key, const wchar_t *target);

// The files an installation holds, relative to its folder, in install order.
extern const wchar_t *const INSTALLED_FILES[];
extern const int INSTALLED_FILE_COUNT;
// The payload key of an installed file: its UTF-8 name, with ".x64" after the
// two program files of the 64-bit variant. False when `size` is too small.
bool PayloadKeyFor(const wchar_t *name, bool x64, char *key, int size);
// The folder an extraction with a subfolder creates: "Tarvonex", the version
// text and "_x64" for the 64-bit variant.
bool ExtractFolderName(const PacketDict &dict, bool x64, wchar_t *out, int size);
// Whether the package holds the installed file `name`: the payload when it
// has entries, else setup's own folder.
bool PackageCarries(const PacketDict &dict, const wchar_t *name, bool x64,
                    const wchar_t *ownFolder);
// The two program files of a variant are required; every other file is
// placed when the package carries it, so that a build that lacks one of them
// still installs what it has.
// Places one installed file (a name of INSTALLED_FILES) into `folder`: with a
// payload (`dict` has entries) extracted from it, else copied from `ownFolder`,
// the folder of the running setup. When that fails, a file already in place
// that MatchesPayload or SameFile confirms is accepted. A file that is not
// required and not carried is left alone and counts as placed.
bool PlaceInstalledFile(const PacketDict &dict, const wchar_t *name, bool x64,
                        const wchar_t *folder, const wchar_t *ownFolder, bool &needsReboot);
// Creates `folder` with its missing parents and extracts every installed file
// of the variant that the payload carries into it. On failure `failedPath` (LONG_PATH_SIZE units)
// names the file or folder that could not be written.
bool ExtractPayloadTo(const PacketDict &dict, const wchar_t *folder, bool x64, bool &needsReboot,
                      wchar_t *failedPath);

// Creates `folder` and every missing folder above it.
bool CreateFolderPath(const wchar_t *folder);
// Creates `target` for writing, unshared, replacing it; creates missing folders
// on its path, and renames a busy file out of the way (setting `needsReboot`).
HANDLE CreateTargetFile(const wchar_t *target, bool &needsReboot);
// Moves `path` to `path`.1, `path`.1 to `path`.2 ... up to `path`.10, each
// moved file scheduled for deletion at the next restart; false if a move failed.
bool RotateBusyFile(const wchar_t *path);
// Deletes `path`.10 down to `path`.1 where present; false if one stays.
bool DeleteRotated(const wchar_t *path);

// Copies `source` to `target` with its three times, replacing a busy target as
// ExtractFile does.
bool CopyFileFrom(const wchar_t *source, const wchar_t *target, bool &needsReboot);
// Both exist with equal sizes and equal last-write times, or times at most two
// seconds apart when either is a whole number of seconds.
bool SameFile(const wchar_t *source, const wchar_t *target);
