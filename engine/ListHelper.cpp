// The list helper's two sides: the engine's, which starts the helper, asks
// it for listings and checks its answers, and the helper's, whose threads
// each serve one channel of the section.
#include "engine/ListHelper.h"

#include <cstring>
#include <cwchar>
#include <new>

#include "engine/FinalPaths.h"
#include "engine/HelperProcess.h"
#include "engine/Request.h"

namespace {

// Safety nets only: every wait is woken by the other side or a process's end.
constexpr DWORD HELPER_WAIT_MS = 1000;
// The section, then the parent, then each channel's two events.
constexpr size_t HANDLE_COUNT = 2 + 2 * LIST_HELPER_CHANNELS;

constexpr uint32_t ChannelsOffset()
{
    return uint32_t(RoundUpTo(sizeof(ListHelperHeader), 4096));
}

uint64_t ChannelBytes(uint64_t entryRoom)
{
    return RoundUpTo(sizeof(ListHelperChannel) + entryRoom, 4096);
}

BYTE *EntriesOf(ListHelperChannel &channel)
{
    return reinterpret_cast<BYTE *>(&channel) + RoundUpTo(sizeof(ListHelperChannel), 8);
}

// Whether the view holds a section this build's engine made: its size, its
// mark, its layout and channels that fit in it.
bool HeaderFits(const ListHelperHeader *header, SIZE_T viewBytes)
{
    return viewBytes >= sizeof(ListHelperHeader) && header->magic == LIST_HELPER_MAGIC &&
           header->layoutVersion == LIST_HELPER_LAYOUT && header->sectionBytes <= viewBytes &&
           header->channelCount == LIST_HELPER_CHANNELS &&
           header->channelsOffset == ChannelsOffset() &&
           header->entryRoom <= header->sectionBytes &&
           header->channelBytes == ChannelBytes(header->entryRoom) &&
           header->channelsOffset + uint64_t(LIST_HELPER_CHANNELS) * header->channelBytes <=
               header->sectionBytes;
}

std::atomic<bool> entryServesListHelper{false};

// ---- the helper's side

struct ServedChannel {
    ListHelperHeader *header;
    ListHelperChannel *channel;
    HANDLE requested;
    HANDLE answered;
    HANDLE parent;
};

// Lists the channel's directory as the engine would through the handle its
// check opened: the directory opened by its path and queried through that
// handle where the file system answers. Only a directory that sits at its
// path is listed, as the engine's check found it: one replaced meanwhile by
// a link is not, since what a sync removes follows from the listing. The
// engine lists what the helper leaves, by its own rules.
void Answer(ListHelperHeader &header, ListHelperChannel &channel, DirListing &listing,
            wchar_t *pattern)
{
    const uint32_t length = channel.pathLength;
    if (length + 3 > uint32_t(LONG_PATH_SIZE))
        return;
    wmemcpy(pattern, channel.path, length);
    pattern[length] = 0;
    if (wcslen(pattern) != length)
        return;
    OwnedHandle dir(OpenDirForListing(pattern, false));
    if (!dir.Valid() || !HandleIsAt(dir.Get(), pattern))
        return;
    wcscpy(pattern + length, L"\\*");
    if (!listing.Fill(pattern, dir.Get(), FINDEX_INFO_LEVELS(channel.level), channel.flags,
                      header.abort) ||
        listing.EntryBytes() > header.entryRoom)
        return;
    memcpy(EntriesOf(channel), listing.EntryData(), size_t(listing.EntryBytes()));
    channel.bytes = listing.EntryBytes();
    channel.count = listing.Count();
    channel.firstError = listing.FirstError();
    channel.endError = listing.EndError();
    channel.whole = 1;
}

DWORD WINAPI ServeChannel(void *context)
{
    const ServedChannel &served = *static_cast<const ServedChannel *>(context);
    ListHelperHeader &header = *served.header;
    ListHelperChannel &channel = *served.channel;
    DirListing listing;
    wchar_t *pattern = new (std::nothrow) wchar_t[LONG_PATH_SIZE];
    // Without room every request is still answered, as a failure, so that
    // the engine lists the directory itself rather than wait.
    const bool room = pattern && listing.Reserve(header.entryRoom);
    for (;;) {
        if (channel.state.load(std::memory_order_acquire) == LIST_CHANNEL_ASKED) {
            channel.whole = 0;
            if (room)
                Answer(header, channel, listing, pattern);
            channel.state.store(LIST_CHANNEL_ANSWERED, std::memory_order_release);
            SetEvent(served.answered);
        }
        if (header.closing.load())
            break;
        HANDLE events[] = {served.requested, served.parent};
        DWORD woke = WaitForMultipleObjects(2, events, FALSE, HELPER_WAIT_MS);
        if (woke == WAIT_OBJECT_0 + 1 || woke == WAIT_FAILED)
            break; // the engine's process is gone: nobody takes an answer
    }
    listing.Release();
    delete[] pattern;
    return 0;
}

} // namespace

bool RunListHelper(const wchar_t *commandLine, int *exitCode)
{
    entryServesListHelper = true;
    HANDLE handles[HANDLE_COUNT];
    if (!commandLine ||
        !ParseHelperHandles(commandLine, LIST_HELPER_ARGUMENT, handles, HANDLE_COUNT))
        return false;
    *exitCode = ListHelper::Serve(handles);
    return true;
}

bool EntryServesListHelper()
{
    return entryServesListHelper.load();
}

int ListHelper::Serve(const HANDLE *handles)
{
    OwnedHandle ownSection(handles[0]), parent(handles[1]);
    OwnedHandle events[2 * LIST_HELPER_CHANNELS];
    for (uint32_t i = 0; i < 2 * LIST_HELPER_CHANNELS; i++)
        events[i].Reset(handles[2 + i]);
    MappedView<ListHelperHeader> ownView;
    ownView.Reset(MapViewOfFile(ownSection.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    MEMORY_BASIC_INFORMATION region{};
    if (!ownView || !VirtualQuery(ownView.Get(), &region, sizeof(region)) ||
        !HeaderFits(ownView.Get(), region.RegionSize))
        return 1;
    ListHelperHeader &header = *ownView.Get();
    ServedChannel served[LIST_HELPER_CHANNELS];
    OwnedHandle threads[LIST_HELPER_CHANNELS];
    bool allServed = true;
    for (uint32_t i = 0; i < LIST_HELPER_CHANNELS && allServed; i++) {
        BYTE *at = reinterpret_cast<BYTE *>(ownView.Get()) + header.channelsOffset +
                   i * header.channelBytes;
        served[i] = {&header, reinterpret_cast<ListHelperChannel *>(at), events[2 * i].Get(),
                     events[2 * i + 1].Get(), parent.Get()};
        threads[i].Reset(CreateThread(nullptr, 0, ServeChannel, &served[i], 0, nullptr));
        allServed = threads[i].Valid();
    }
    // A channel without its thread would leave its asker waiting: then the
    // helper never serves, and the engine lists everything itself.
    if (allServed)
        header.ready.store(1);
    else
        header.closing.store(1);
    for (OwnedHandle &thread : threads) {
        if (thread)
            WaitForSingleObject(thread.Get(), INFINITE);
    }
    return 0;
}

// ---- the engine's side

void ListHelper::Begin(uint32_t startAtListing, uint64_t room, bool waitForStart)
{
    End();
    wanted = true;
    starting = true;
    awaitStart = waitForStart;
    launched = false;
    startAt = startAtListing;
    asked = 0;
    entryRoom = room;
    served = 0;
}

bool ListHelper::Launch()
{
    const uint64_t channelBytes = ChannelBytes(entryRoom);
    const uint64_t bytes = ChannelsOffset() + LIST_HELPER_CHANNELS * channelBytes;
    // Unnamed, so that no other process can open it; the helper inherits it.
    section.Reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                     DWORD(bytes >> 32), DWORD(bytes), nullptr));
    bool made = section.Valid();
    for (uint32_t i = 0; made && i < LIST_HELPER_CHANNELS; i++) {
        requested[i].Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        answered[i].Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        made = requested[i].Valid() && answered[i].Valid();
    }
    if (made)
        view.Reset(
            MapViewOfFile(section.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, SIZE_T(bytes)));
    HANDLE self = nullptr;
    if (!view || !DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(),
                                  &self, SYNCHRONIZE, FALSE, 0))
        return false;
    OwnedHandle parent(self);
    ListHelperHeader &header = *view.Get();
    header.magic = LIST_HELPER_MAGIC;
    header.layoutVersion = LIST_HELPER_LAYOUT;
    header.sectionBytes = bytes;
    header.channelCount = LIST_HELPER_CHANNELS;
    header.channelsOffset = ChannelsOffset();
    header.channelBytes = channelBytes;
    header.entryRoom = entryRoom;
    HANDLE handles[HANDLE_COUNT] = {section.Get(), parent.Get()};
    for (uint32_t i = 0; i < LIST_HELPER_CHANNELS; i++) {
        handles[2 + 2 * i] = requested[i].Get();
        handles[3 + 2 * i] = answered[i].Get();
    }
    process.Reset(StartHelperProcess(LIST_HELPER_ARGUMENT, handles, HANDLE_COUNT));
    return process.Valid();
}

ListHelperChannel &ListHelper::Channel(int index) const
{
    BYTE *at = reinterpret_cast<BYTE *>(view.Get()) + ChannelsOffset() +
               uint64_t(index) * ChannelBytes(entryRoom);
    return *reinterpret_cast<ListHelperChannel *>(at);
}

int ListHelper::TakeChannel()
{
    int channel = -1;
    AcquireSRWLockExclusive(&lock);
    if (wanted && !launched && ++asked >= startAt) {
        // Once per run, outside the lock: until the helper serves, and for
        // good when it cannot be started, every listing is made in-process.
        launched = true;
        ReleaseSRWLockExclusive(&lock);
        const bool started = Launch();
        AcquireSRWLockExclusive(&lock);
        alive = started;
        starting = false;
    }
    // A channel's thread answers what was asked before it started.
    if (alive && !starting && (awaitStart || view->ready.load())) {
        for (int i = 0; i < int(LIST_HELPER_CHANNELS) && channel < 0; i++) {
            if (!busy[i])
                channel = i;
        }
        if (channel >= 0)
            busy[channel] = true;
    }
    ReleaseSRWLockExclusive(&lock);
    return channel;
}

bool ListHelper::List(const wchar_t *dirPath, FINDEX_INFO_LEVELS level, DWORD flags,
                      const std::atomic<uint32_t> &abortFlag, DirListing *listing)
{
    const int channel = TakeChannel();
    if (channel < 0)
        return false;
    bool taken = Ask(channel, dirPath, level, flags, abortFlag, listing);
    AcquireSRWLockExclusive(&lock);
    busy[channel] = false;
    ReleaseSRWLockExclusive(&lock);
    if (taken)
        served++;
    return taken;
}

bool ListHelper::Ask(int index, const wchar_t *dirPath, FINDEX_INFO_LEVELS level, DWORD flags,
                     const std::atomic<uint32_t> &abortFlag, DirListing *listing)
{
    const size_t length = wcslen(dirPath);
    if (length + 3 > size_t(LONG_PATH_SIZE))
        return false;
    ListHelperChannel &channel = Channel(index);
    wmemcpy(channel.path, dirPath, length + 1);
    channel.pathLength = uint32_t(length);
    channel.level = uint32_t(level);
    channel.flags = flags;
    channel.state.store(LIST_CHANNEL_ASKED, std::memory_order_release);
    SetEvent(requested[index].Get());
    while (channel.state.load(std::memory_order_acquire) != LIST_CHANNEL_ANSWERED) {
        if (abortFlag.load(std::memory_order_relaxed))
            view->abort.store(1);
        HANDLE events[] = {answered[index].Get(), process.Get()};
        DWORD woke = WaitForMultipleObjects(2, events, FALSE, HELPER_WAIT_MS);
        if (woke == WAIT_OBJECT_0 + 1 || woke == WAIT_FAILED) {
            // Killed or crashed: its half-made answer is never read, and the
            // listings that follow are made in-process.
            alive = false;
            return false;
        }
    }
    // The helper reads nothing of the channel until it is asked again, so
    // the answer stays as it is while it is copied and checked.
    const uint64_t bytes = channel.bytes;
    const bool whole = channel.whole != 0 && bytes <= entryRoom;
    channel.state.store(LIST_CHANNEL_IDLE, std::memory_order_relaxed);
    return whole && !abortFlag.load(std::memory_order_relaxed) &&
           listing->Adopt(EntriesOf(channel), bytes, channel.count, channel.firstError,
                          channel.endError);
}

void ListHelper::End()
{
    // Every asker has its answer by now, so nothing the helper still does
    // matters: it is told to end, or ended while it starts, and the run does
    // not wait for it. It maps only its own view of the section.
    if (view) {
        view->closing.store(1);
        for (OwnedHandle &event : requested)
            SetEvent(event.Get());
        if (process && !view->ready.load())
            TerminateProcess(process.Get(), 0);
    }
    process.Close();
    view.Reset();
    section.Close();
    for (uint32_t i = 0; i < LIST_HELPER_CHANNELS; i++) {
        requested[i].Close();
        answered[i].Close();
    }
    wanted = launched = false;
    alive = false;
    for (bool &channelBusy : busy)
        channelBusy = false;
}
