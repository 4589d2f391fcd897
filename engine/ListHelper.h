// The list helper: where the host lists one process's directories one at a
// time (Wine), the destination's directories are listed ahead of the walk by
// a second process running this same executable, into an unnamed section it
// inherits. The engine checks every answer before it takes it, and lists a
// directory itself whenever the helper is not there, is gone, fails or
// answers something that does not fit.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "engine/ListingAhead.h"
#include "foundation/Handle.h"
#include "foundation/Paths.h"

// The first argument that makes an executable the list helper. No user types
// it; the command-line parser never sees it.
constexpr wchar_t LIST_HELPER_ARGUMENT[] = L"--tx-list-helper";

// Serves as the list helper when `commandLine` (the process's whole command
// line, program name first) asks for it, and stores the exit code; false for
// every other command line. Called first by every entry point that can be
// the helper; the engine starts a helper only from such an executable.
bool RunListHelper(const wchar_t *commandLine, int *exitCode);
// Whether this executable's entry point called RunListHelper.
bool EntryServesListHelper();

// Listings asked for at once: one helper thread serves each channel.
constexpr uint32_t LIST_HELPER_CHANNELS = 4;

// One listing's request and answer. The entries follow the channel in the
// section, in the form DirListing keeps them.
struct ListHelperChannel {
    std::atomic<uint32_t> state; // LIST_CHANNEL_*
    uint32_t level;
    uint32_t flags;
    uint32_t pathLength;
    wchar_t path[LONG_PATH_SIZE];
    // The answer, written by the helper before the state says so.
    uint32_t whole; // the listing is complete and fits
    uint32_t count;
    uint32_t firstError;
    uint32_t endError;
    uint64_t bytes;
};

enum : uint32_t { LIST_CHANNEL_IDLE, LIST_CHANNEL_ASKED, LIST_CHANNEL_ANSWERED };

struct ListHelperHeader {
    uint32_t magic;
    uint32_t layoutVersion;
    uint64_t sectionBytes;
    uint32_t channelCount;
    uint32_t channelsOffset;
    uint64_t channelBytes;
    uint64_t entryRoom;            // what one answer's entries may take
    std::atomic<uint32_t> ready;   // the helper took the section and serves it
    std::atomic<uint32_t> closing; // no request follows
    std::atomic<uint32_t> abort;   // the run stops: end the listing under way
};

constexpr uint32_t LIST_HELPER_MAGIC = 0x4C485854; // "TXHL"
constexpr uint32_t LIST_HELPER_LAYOUT = 1;

// The engine's side: one helper per run, started at the run's Nth listing.
class ListHelper {
public:
    ListHelper() = default;
    ~ListHelper() { End(); }
    ListHelper(const ListHelper &) = delete;
    ListHelper &operator=(const ListHelper &) = delete;

    // Prepares a run whose listings go to a helper started at the
    // `startAt`th of them, with `entryRoom` bytes for one answer's entries.
    // With `awaitStart` (for tests), a listing asked for while the helper
    // starts waits for it instead of being made in-process.
    void Begin(uint32_t startAt, uint64_t entryRoom, bool awaitStart = false);
    // Lists `dirPath` (no pattern) in the helper into `listing`; false when
    // the caller is to list it itself: no helper serves (not yet, not any
    // more, every channel busy), the helper failed or could not fit it, or its
    // answer did not check out.
    bool List(const wchar_t *dirPath, FINDEX_INFO_LEVELS level, DWORD flags,
              const std::atomic<uint32_t> &abortFlag, DirListing *listing);
    // Stops the helper and frees the section.
    void End();

    // For tests: the listings the helper made that were taken, and its process.
    uint64_t Served() const { return served.load(); }
    HANDLE Process() const { return process.Get(); }

    // The helper's whole life: serves the section named by `handles`
    // (section, parent process, then each channel's request and answer
    // events) until told to close or its parent ends. Returns the exit code.
    static int Serve(const HANDLE *handles);

private:
    bool Launch();
    int TakeChannel();
    bool Ask(int channel, const wchar_t *dirPath, FINDEX_INFO_LEVELS level, DWORD flags,
             const std::atomic<uint32_t> &abortFlag, DirListing *listing);
    ListHelperChannel &Channel(int index) const;

    SRWLOCK lock = SRWLOCK_INIT;
    bool wanted = false;
    bool launched = false;
    bool starting = false; // Launch is under way on one asker's thread
    bool awaitStart = false;
    std::atomic<bool> alive{false};
    bool busy[LIST_HELPER_CHANNELS] = {};
    uint32_t startAt = 0;
    uint32_t asked = 0;
    uint64_t entryRoom = 0;
    std::atomic<uint64_t> served{0};
    OwnedHandle section, process;
    OwnedHandle requested[LIST_HELPER_CHANNELS], answered[LIST_HELPER_CHANNELS];
    MappedView<ListHelperHeader> view;
};
