// The write helper: where the host serves one process's file requests one at
// a time, the writer's small files are created, written, given their times
// and read back by a second process running this same executable, which
// serves the same job slots the in-process workers would, in one unnamed
// section. The writer keeps everything else: it queues the jobs and takes
// their results in order, and it does the jobs itself until the helper serves
// and once the helper is gone.
#include <cstring>

#include "engine/CopyEngine.h"
#include "engine/HelperProcess.h"
#include "foundation/Paths.h"

namespace {

// Wine's server serialises, per process, the requests that fetch a new
// handle's file descriptor and that close a handle, so one process does at
// most about 1,700-2,000 small files a second however many threads it has.
// One helper beside the writer's process, engine alone, 4 KiB files, medians
// of five: 5,000 files 2.83 s in-process, with the helper 2.52 s on one
// thread, 1.79 on two, 1.83 on four, 1.95 on eight; 50,000 files 29.1 s
// in-process, 16.9 on two, 16.6 on four.
constexpr uint32_t HELPER_THREADS = 4;
constexpr uint32_t HELPER_MAX_THREADS = 16; // what a helper accepts from its section
// Safety nets only: every wait is woken by the other side or a process's end.
constexpr DWORD HELPER_WAIT_MS = 1000;
// The helper ends within a job's time once told; a helper stuck longer is ended.
constexpr DWORD HELPER_END_WAIT_MS = 10000;

constexpr uint32_t SlotsOffset()
{
    return uint32_t(RoundUpTo(sizeof(WriteHelperHeader), 4096));
}

// Whether the view holds a section this build's writer made: its size, its
// mark, its layout and slots that fit in it.
bool HeaderFits(const WriteHelperHeader *header, SIZE_T viewBytes, uint64_t slotBytes,
                uint32_t slotCount)
{
    return viewBytes >= sizeof(WriteHelperHeader) && header->magic == WRITE_HELPER_MAGIC &&
           header->layoutVersion == WRITE_HELPER_LAYOUT && header->sectionBytes <= viewBytes &&
           header->slotsOffset == SlotsOffset() && header->slotCount == slotCount &&
           header->slotBytes == slotBytes &&
           header->slotsOffset + uint64_t(slotCount) * slotBytes <= header->sectionBytes &&
           header->threads >= 1 && header->threads <= HELPER_MAX_THREADS;
}

// Set once the entry point passed its command line to RunWriteHelper: only
// such an executable can be started as the helper, any other would run as
// itself (a test executable would run its tests).
std::atomic<bool> entryServesHelper{false};

} // namespace

bool RunWriteHelper(const wchar_t *commandLine, int *exitCode)
{
    entryServesHelper = true;
    HANDLE values[4];
    if (!commandLine || !ParseHelperHandles(commandLine, WRITE_HELPER_ARGUMENT, values, 4))
        return false;
    WriteHelperHandles handles{values[0], values[1], values[2], values[3]};
    TCopyEngine engine;
    *exitCode = engine.ServeAsWriteHelper(handles);
    return true;
}

// ---- the writer's side

bool TCopyEngine::WantsWriteHelper() const
{
    // The test seams replace calls of this process, which the helper would
    // not make through them.
    const bool seamSet = writeFileFn != WriteFile || readFileFn != ReadFile || readBackHook ||
                         extCalls != &SystemExtDataCalls();
    if (seamSet || writeHelperUse == WRITE_HELPER_NEVER || !entryServesHelper)
        return false;
    return writeHelperUse == WRITE_HELPER_ALWAYS || driveTable.HostSerialisesFileRequests();
}

void TCopyEngine::FillWriteHelperParams(WriteHelperParams &params) const
{
    params.flags = info.flags;
    params.allowContFsize = info.allowContFsize;
    params.aclReset = info.aclReset;
    params.dstFsInfo = dstFsInfo;
    params.dstSectorSize = dstSectorSize;
    params.aclEnabled = aclEnabled;
    params.backupPriv = backupPriv;
}

void TCopyEngine::AdoptWriteHelperParams(const WriteHelperParams &params)
{
    info.flags = params.flags;
    info.allowContFsize = params.allowContFsize;
    info.aclReset = params.aclReset;
    dstFsInfo = params.dstFsInfo;
    dstSectorSize = params.dstSectorSize;
    aclEnabled = params.aclEnabled;
    backupPriv = params.backupPriv && backupPriv; // as far as this process holds them
}

bool TCopyEngine::StartWriteHelper()
{
    const uint64_t bytes = SlotsOffset() + WriteJobSlotBytes() * WRITE_JOB_SLOTS;
    // Unnamed, so that no other process can open it; the helper inherits it.
    helperSection.Reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                           DWORD(bytes >> 32), DWORD(bytes), nullptr));
    helperJobsQueued.Reset(CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr));
    helperJobDone.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (helperSection && helperJobsQueued && helperJobDone)
        helperView.Reset(MapViewOfFile(helperSection.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0,
                                       SIZE_T(bytes)));
    if (!helperView) {
        EndWriteHelper();
        return false;
    }
    WriteHelperHeader &header = *helperView.Get();
    header.magic = WRITE_HELPER_MAGIC;
    header.layoutVersion = WRITE_HELPER_LAYOUT;
    header.sectionBytes = bytes;
    header.slotsOffset = SlotsOffset();
    header.slotCount = WRITE_JOB_SLOTS;
    header.slotBytes = WriteJobSlotBytes();
    header.threads = HELPER_THREADS;
    FillWriteHelperParams(header.params);
    PlaceWriteJobs(reinterpret_cast<BYTE *>(helperView.Get()) + SlotsOffset());
    helperServes = true;
    helperLaunched = helperRunning = false;
    return true;
}

void TCopyEngine::LaunchWriteHelper()
{
    helperLaunched = true;
    HANDLE self = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self,
                    SYNCHRONIZE, TRUE, 0);
    OwnedHandle parent(self);
    if (!parent)
        return;
    const HANDLE handles[] = {helperSection.Get(), parent.Get(), helperJobsQueued.Get(),
                              helperJobDone.Get()};
    helperProcess.Reset(StartHelperProcess(WRITE_HELPER_ARGUMENT, handles, 4));
    helperRunning = helperProcess.Valid();
}

void TCopyEngine::WakeWriteHelper()
{
    // A helper worker counts itself asleep before it looks at the queue for
    // the last time, and the writer publishes a job before it looks at the
    // count, so one of the two always sees the other. On closing every
    // worker is woken.
    WriteHelperHeader &header = *helperView.Get();
    LONG sleeping = LONG(header.sleepers.load());
    if (header.closing.load())
        sleeping = LONG(header.threads);
    if (sleeping > 0 && helperRunning)
        ReleaseSemaphore(helperJobsQueued.Get(), sleeping, nullptr);
}

void TCopyEngine::DoJobHere(WriteJob &job)
{
    WriteJobState &state = *job.state;
    state.Reset(); // a file a vanished helper began is written again whole
    TryWriteJob(job);
    state.done.store(1);
}

bool TCopyEngine::AwaitHelperJob(WriteJob &job, uint64_t number, bool wait)
{
    WriteJobState &state = *job.state;
    WriteHelperHeader &header = *helperView.Get();
    while (!state.done.load()) {
        if (!wait)
            return false;
        // Jobs begin in queue order, so the one waited for is unbegun exactly
        // when the count of begun jobs is its number.
        uint64_t unbegun = number;
        if (header.begun.compare_exchange_strong(unbegun, number + 1) || !helperRunning) {
            DoJobHere(job);
            break;
        }
        header.writerWaits.store(1);
        if (state.done.load())
            break;
        HANDLE events[] = {helperJobDone.Get(), helperProcess.Get()};
        DWORD woke = WaitForMultipleObjects(2, events, FALSE, HELPER_WAIT_MS);
        if (woke == WAIT_OBJECT_0 + 1 || woke == WAIT_FAILED) {
            // The helper is gone (killed, crashed): what it left undone is
            // done here, and the files that follow are the writer's own.
            helperRunning = false;
            writeWorkersRun = false;
        }
    }
    header.writerWaits.store(0);
    return true;
}

void TCopyEngine::EndWriteHelper()
{
    if (helperView) {
        helperView->closing.store(1);
        WakeWriteHelper();
    }
    // Every job is taken by now: a helper still starting has none of them.
    if (helperProcess && helperView && !helperView->ready.load())
        TerminateProcess(helperProcess.Get(), 0);
    if (helperProcess &&
        WaitForSingleObject(helperProcess.Get(), HELPER_END_WAIT_MS) != WAIT_OBJECT_0) {
        TerminateProcess(helperProcess.Get(), 1);
        WaitForSingleObject(helperProcess.Get(), HELPER_END_WAIT_MS);
    }
    helperServes = helperLaunched = helperRunning = false;
    helperProcess.Close();
    helperView.Reset();
    helperSection.Close();
    helperJobsQueued.Close();
    helperJobDone.Close();
}

// ---- the helper's side

int TCopyEngine::ServeAsWriteHelper(const WriteHelperHandles &handles)
{
    helperSection.Reset(handles.section);
    helperJobsQueued.Reset(handles.jobsQueued);
    helperJobDone.Reset(handles.jobDone);
    OwnedHandle parent(handles.parent);
    helperParent = parent.Get();
    helperView.Reset(MapViewOfFile(helperSection.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    MEMORY_BASIC_INFORMATION region{};
    if (!helperView || !VirtualQuery(helperView.Get(), &region, sizeof(region)) ||
        !HeaderFits(helperView.Get(), region.RegionSize, WriteJobSlotBytes(), WRITE_JOB_SLOTS))
        return 1;
    const WriteHelperHeader &header = *helperView.Get();
    AdoptWriteHelperParams(header.params);
    PlaceWriteJobs(reinterpret_cast<BYTE *>(helperView.Get()) + header.slotsOffset);
    OwnedHandle workers[HELPER_MAX_THREADS];
    for (uint32_t i = 0; i < header.threads; i++)
        workers[i].Reset(CreateThread(nullptr, 0, WriteHelperWorkerMain, this, 0, nullptr));
    helperView->ready.store(1);
    for (OwnedHandle &worker : workers) {
        if (worker)
            WaitForSingleObject(worker.Get(), INFINITE);
    }
    // The jobs' memory goes with the view; no slot may point into it after.
    for (WriteJob &job : writeJobs)
        job = WriteJob{};
    helperView.Reset();
    return 0;
}

DWORD WINAPI TCopyEngine::WriteHelperWorkerMain(void *engine)
{
    static_cast<TCopyEngine *>(engine)->WriteHelperWorker();
    return 0;
}

void TCopyEngine::WriteHelperWorker()
{
    WriteHelperHeader &header = *helperView.Get();
    for (;;) {
        uint64_t number = header.begun.load();
        if (number < header.queued.load()) {
            if (!header.begun.compare_exchange_weak(number, number + 1))
                continue;
            WriteJob &job = writeJobs[number % WRITE_JOB_SLOTS];
            if (header.abort.load())
                SetAbort();
            TryWriteJob(job);
            header.openRetries += uint32_t(
                InterlockedExchange(reinterpret_cast<volatile LONG *>(&counters->openRetries), 0));
            job.state->done.store(1);
            if (header.writerWaits.load())
                SetEvent(helperJobDone.Get());
            continue;
        }
        if (header.closing.load())
            return;
        header.sleepers.fetch_add(1);
        if (header.begun.load() < header.queued.load() || header.closing.load()) {
            header.sleepers.fetch_sub(1);
            continue;
        }
        HANDLE events[] = {helperJobsQueued.Get(), helperParent};
        DWORD woke = WaitForMultipleObjects(2, events, FALSE, HELPER_WAIT_MS);
        header.sleepers.fetch_sub(1);
        if (woke == WAIT_OBJECT_0 + 1 || woke == WAIT_FAILED)
            return; // the writer's process is gone: nobody takes a result
    }
}
