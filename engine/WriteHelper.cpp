// The write helpers: where the host serves one process's file requests one at
// a time, the writer's small files are created, written, given their times
// and read back by other processes running this same executable, which serve
// the same job slots the in-process workers would, in one unnamed section.
// The writer keeps everything else: it queues the jobs and takes their
// results in order, and it does the jobs itself until a helper serves and
// once every helper is gone.
#include <cstring>

#include "engine/CopyEngine.h"
#include "engine/HelperProcess.h"
#include "foundation/Paths.h"

namespace {

// Wine's server serialises, per process, the requests that fetch a new
// handle's file descriptor and that close a handle, so one process does at
// most about 1,700-2,000 small files a second however many threads it has,
// and more helper processes serve more files at once. Engine alone, 4 KiB
// files in folders of 100, warm, medians of five interleaved runs (one series
// for each figure pair): a copy of 50,000 files took 14.45 s with one helper
// of four threads and 13.47 s with two helpers of two; a verified copy, read
// back through the writing handles, 16.90 s with one helper of four threads,
// 15.30 s with two of one thread and 17.34 s with two of two, against 25.48 s
// before (one helper, each copy read back through an open of its own). On
// 5,000 files three helpers, or three or four threads in each, gained
// nothing over two of two for a copy and lost for a verified one.
constexpr uint32_t HELPER_PROCESSES = 2;
constexpr uint32_t HELPER_THREADS = 2;
constexpr uint32_t HELPER_THREADS_VERIFYING = 1;
static_assert(HELPER_PROCESSES <= WRITE_HELPER_MAX_PROCESSES &&
              HELPER_THREADS <= WRITE_HELPER_MAX_THREADS &&
              HELPER_THREADS_VERIFYING <= WRITE_HELPER_MAX_THREADS);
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
           header->threads >= 1 && header->threads <= WRITE_HELPER_MAX_THREADS;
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
    params.readsBackThroughWriter = readsBackThroughWriter;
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
    readsBackThroughWriter = params.readsBackThroughWriter;
}

bool TCopyEngine::StartWriteHelper()
{
    const uint64_t bytes = SlotsOffset() + WriteJobSlotBytes() * WRITE_JOB_SLOTS;
    // Unnamed, so that no other process can open it; the helpers inherit it.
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
    header.threads = (info.verifyFlags & VERIFY_ON) ? HELPER_THREADS_VERIFYING : HELPER_THREADS;
    FillWriteHelperParams(header.params);
    PlaceWriteJobs(reinterpret_cast<BYTE *>(helperView.Get()) + SlotsOffset());
    helperServes = true;
    helperLaunched = helperRunning = false;
    helperCount = 0;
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
    uint32_t wanted = HELPER_PROCESSES;
    if (helpersAsked)
        wanted =
            helpersAsked < WRITE_HELPER_MAX_PROCESSES ? helpersAsked : WRITE_HELPER_MAX_PROCESSES;
    // A helper that cannot be started only means fewer files at once.
    for (uint32_t i = 0; i < wanted; i++) {
        HANDLE process = StartHelperProcess(WRITE_HELPER_ARGUMENT, handles, 4);
        if (!process)
            continue;
        helperProcesses[helperCount].Reset(process);
        helperProcessIds[helperCount] = GetProcessId(process);
        helperSeats[helperCount] = -1;
        helperGone[helperCount] = false;
        helperCount++;
    }
    helperRunning = helperCount > 0;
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
        sleeping = LONG(header.threads * helperCount);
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

const WriteHelperSeat *TCopyEngine::SeatOf(uint32_t index)
{
    const WriteHelperHeader &header = *helperView.Get();
    if (helperSeats[index] < 0) {
        for (uint32_t seat = 0; seat < WRITE_HELPER_MAX_PROCESSES; seat++) {
            if (header.seats[seat].processId.load() == helperProcessIds[index])
                helperSeats[index] = int(seat);
        }
    }
    return helperSeats[index] < 0 ? nullptr : &header.seats[helperSeats[index]];
}

bool TCopyEngine::LiveHelperTakes(uint64_t number)
{
    // A worker names its job before it takes it, so a live helper that took
    // the job names it until it is done. A worker that lost the race for it
    // names it only until its next look at the queue.
    for (uint32_t i = 0; i < helperCount; i++) {
        const WriteHelperSeat *seat = helperGone[i] ? nullptr : SeatOf(i);
        if (!seat)
            continue; // a helper without a seat has begun nothing
        for (const std::atomic<uint64_t> &taking : seat->taking) {
            if (taking.load() == number + 1)
                return true;
        }
    }
    return false;
}

void TCopyEngine::WaitForHelpers()
{
    HANDLE events[1 + WRITE_HELPER_MAX_PROCESSES] = {helperJobDone.Get()};
    uint32_t helperOf[1 + WRITE_HELPER_MAX_PROCESSES] = {};
    DWORD count = 1;
    for (uint32_t i = 0; i < helperCount; i++) {
        if (!helperGone[i]) {
            helperOf[count] = i;
            events[count++] = helperProcesses[i].Get();
        }
    }
    DWORD woke = WaitForMultipleObjects(count, events, FALSE, HELPER_WAIT_MS);
    if (woke == WAIT_FAILED) {
        for (uint32_t i = 0; i < helperCount; i++)
            helperGone[i] = true;
    } else if (woke > WAIT_OBJECT_0 && woke < WAIT_OBJECT_0 + count) {
        // The helper is gone (killed, crashed): what it left undone is done
        // here, the others go on.
        helperGone[helperOf[woke - WAIT_OBJECT_0]] = true;
    }
    helperRunning = false;
    for (uint32_t i = 0; i < helperCount; i++)
        helperRunning = helperRunning || !helperGone[i];
    if (!helperRunning)
        writeWorkersRun = false; // the files that follow are the writer's own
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
        uint64_t next = number;
        // A begun job that no live helper names is one a vanished helper
        // left, unless it was finished meanwhile: a worker names its next job
        // only after it marked the last one done.
        const bool unbegun = header.begun.compare_exchange_strong(next, number + 1);
        if (unbegun || (!LiveHelperTakes(number) && !state.done.load())) {
            jobsRedone += !unbegun;
            DoJobHere(job);
            break;
        }
        header.writerWaits.store(1);
        if (state.done.load())
            break;
        WaitForHelpers();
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
    for (uint32_t i = 0; i < helperCount; i++) {
        const WriteHelperSeat *seat = helperView ? SeatOf(i) : nullptr;
        if (!seat || !seat->ready.load())
            TerminateProcess(helperProcesses[i].Get(), 0);
    }
    for (uint32_t i = 0; i < helperCount; i++) {
        HANDLE process = helperProcesses[i].Get();
        if (WaitForSingleObject(process, HELPER_END_WAIT_MS) != WAIT_OBJECT_0) {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, HELPER_END_WAIT_MS);
        }
        helperProcesses[i].Close();
    }
    helperCount = 0;
    helperServes = helperLaunched = helperRunning = false;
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
    WriteHelperHeader &header = *helperView.Get();
    const uint32_t self = GetCurrentProcessId();
    for (WriteHelperSeat &seat : header.seats) {
        uint32_t free = 0;
        if (seat.processId.compare_exchange_strong(free, self)) {
            helperSeat = &seat;
            break;
        }
    }
    if (!helperSeat)
        return 1;
    AdoptWriteHelperParams(header.params);
    PlaceWriteJobs(reinterpret_cast<BYTE *>(helperView.Get()) + header.slotsOffset);
    OwnedHandle workers[WRITE_HELPER_MAX_THREADS];
    for (uint32_t i = 0; i < header.threads; i++)
        workers[i].Reset(CreateThread(nullptr, 0, WriteHelperWorkerMain, this, 0, nullptr));
    helperSeat->ready.store(1);
    for (OwnedHandle &worker : workers) {
        if (worker)
            WaitForSingleObject(worker.Get(), INFINITE);
    }
    // The jobs' memory goes with the view; no slot may point into it after.
    for (WriteJob &job : writeJobs)
        job = WriteJob{};
    helperSeat = nullptr;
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
    std::atomic<uint64_t> &taking = helperSeat->taking[helperSeat->workers.fetch_add(1)];
    for (;;) {
        uint64_t number = header.begun.load();
        if (number < header.queued.load()) {
            // Named before it is taken: the writer redoes a begun job only
            // when no live helper names it.
            taking.store(number + 1);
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
