// The writer's workers: small files are created, written, given their times
// and closed by a few threads beside the writer, which queues them in request
// order and takes their results back in the same order, so that the file log,
// the counters, the reports, verification and moving see the files as if the
// writer had written them itself.
#include <cstring>
#include <cwchar>

#include "engine/CopyEngine.h"
#include "engine/VerifyRecord.h"
#include "foundation/Paths.h"

namespace {

constexpr DWORD WORKER_WAIT_MS = 500;
constexpr DWORD RESULT_WAIT_MS = 1000; // a safety net: a finished job wakes the writer

} // namespace

void TCopyEngine::WriteJobState::Reset()
{
    done.store(0);
    started = written = false;
    writeFailure = readBackFailure = JobFailure{};
}

uint64_t TCopyEngine::WriteJobSlotBytes()
{
    return RoundUpTo(JOB_STATE_AT + sizeof(WriteJobState), 4096);
}

void TCopyEngine::PlaceWriteJobs(BYTE *at)
{
    // The slots' memory starts zeroed, which is every state's first value.
    for (WriteJob &job : writeJobs) {
        job.data = at;
        job.path = reinterpret_cast<wchar_t *>(at + WRITE_JOB_DATA);
        job.stat = reinterpret_cast<FileStat *>(at + JOB_STAT_AT);
        job.state = reinterpret_cast<WriteJobState *>(at + JOB_STATE_AT);
        at += WriteJobSlotBytes();
    }
}

bool TCopyEngine::AllocWriteJobs()
{
    jobsQueued = jobsBegun = jobsTaken = jobsSkipped = jobsRedone = 0;
    // A network client may keep its own cache: there the copy is read back
    // through a fresh open that asks the server.
    readsBackThroughWriter = driveTable.ReadsBackThroughWritingHandle() && !(dstFsInfo & FS_NET);
    // The helper's section is made with the first small file, as the threads
    // are: under Wine it is a file in the temporary folder, whose making and
    // removal cost a run 2 and 3 ms.
    helperWanted = WantsWriteHelper();
    if (helperWanted)
        return true;
    if (!ReserveWriteJobs()) {
        ReportError(L"Can't alloc memory(write jobs)", nullptr, REPORT_STOP);
        return false;
    }
    return true;
}

bool TCopyEngine::ReserveWriteJobs()
{
    const uint64_t total = WriteJobSlotBytes() * WRITE_JOB_SLOTS;
    writeJobBuf.SetExcludeFromDump(true);
    if (!writeJobBuf.Reserve(total, total))
        return false;
    PlaceWriteJobs(writeJobBuf.Base());
    return true;
}

void TCopyEngine::ReleaseWriteJobs()
{
    AcquireSRWLockExclusive(&writeJobLock);
    writeWorkersRun = false;
    WakeAllConditionVariable(&writeJobCond);
    ReleaseSRWLockExclusive(&writeJobLock);
    bool joined = true;
    for (OwnedHandle &worker : writeWorkers) {
        if (JoinThread(worker, "ww"))
            worker.Close();
        else
            joined = false;
    }
    EndWriteHelper();
    helperWanted = false;
    if (joined) // a worker that did not end may still be using its job
        writeJobBuf.Release();
    for (WriteJob &job : writeJobs)
        job = WriteJob{};
}

DWORD WINAPI TCopyEngine::WriteWorkerMain(void *engine)
{
    static_cast<TCopyEngine *>(engine)->WriteWorker();
    return 0;
}

void TCopyEngine::StartWriteWorkers()
{
    // The threads (or the helper's section) start with the first file queued
    // to them, so a run without small files makes none: each thread's start
    // and end costs about half a millisecond where every loaded library hears
    // of it.
    writeWorkersStarted = false;
    writeWorkersRun = helperWanted || writeJobBuf.Base();
}

bool TCopyEngine::LaunchWriteWorkers()
{
    writeWorkersStarted = true;
    if (helperWanted && StartWriteHelper())
        return true;
    // Without the helper's section the jobs are this process's own.
    if (!writeJobBuf.Base() && !ReserveWriteJobs())
        return false;
    for (OwnedHandle &worker : writeWorkers) {
        worker.Reset(CreateThread(nullptr, 0, WriteWorkerMain, this, 0, nullptr));
        if (!worker.Valid())
            break; // fewer workers only means fewer files in parallel
    }
    return writeWorkers[0].Valid();
}

void TCopyEngine::StopWriteWorkers()
{
    if (helperView) {
        writeWorkersRun = false;
        helperView->closing.store(1);
        WakeWriteHelper();
        return; // the helper's end is awaited with the run's end
    }
    AcquireSRWLockExclusive(&writeJobLock);
    writeWorkersRun = false;
    WakeAllConditionVariable(&writeJobCond);
    ReleaseSRWLockExclusive(&writeJobLock);
    // The handles stay open: Suspend and Resume may still name them until the
    // run's end closes them.
    for (OwnedHandle &worker : writeWorkers) {
        if (worker.Valid())
            WaitForSingleObject(worker.Get(), INFINITE);
    }
}

void TCopyEngine::WriteWorker()
{
    ThrottleRecord throttle{};
    SetThrottleRecord(&throttle, dstFsInfo);
    AcquireSRWLockExclusive(&writeJobLock);
    // Queued jobs are always answered, when the run stops by skipping them,
    // so that the writer never waits for a job nobody does.
    while (writeWorkersRun || jobsBegun != jobsQueued) {
        if (jobsBegun == jobsQueued) {
            SleepConditionVariableSRW(&writeJobCond, &writeJobLock, WORKER_WAIT_MS, 0);
            continue;
        }
        WriteJob &job = writeJobs[jobsBegun++ % WRITE_JOB_SLOTS];
        ReleaseSRWLockExclusive(&writeJobLock);
        if (!IsAborting())
            ThrottleWait(); // where the job is queued to a helper, the writer paces it
        TryWriteJob(job);
        AcquireSRWLockExclusive(&writeJobLock);
        job.state->done.store(1);
        WakeAllConditionVariable(&writeDoneCond);
        if (writerIdle.load()) {
            ReleaseSRWLockExclusive(&writeJobLock);
            mainCond.Lock();
            WakeAll();
            mainCond.Unlock();
            AcquireSRWLockExclusive(&writeJobLock);
        }
    }
    ReleaseSRWLockExclusive(&writeJobLock);
}

void TCopyEngine::TryWriteJob(WriteJob &job)
{
    // Queued jobs are answered, after a stop as not started, so that the
    // writer never waits for a job nobody does.
    job.state->started = !IsAborting();
    if (job.state->started)
        WriteJobFile(job);
}

void TCopyEngine::WaitForWriteResult()
{
    // The helper cannot wake mainCond; its next result comes within a file's
    // time, and the requests that arrived meanwhile are taken after it.
    if (helperView) {
        mainCond.Unlock();
        TakeWriteResults(jobsTaken + 1);
        mainCond.Lock();
        return;
    }
    // Waiting for every job here would let the workers run dry each time the
    // reader falls behind. The flag goes up before the look, so that a job
    // finished after it wakes the wait.
    writerIdle = true;
    AcquireSRWLockExclusive(&writeJobLock);
    bool headDone = writeJobs[jobsTaken % WRITE_JOB_SLOTS].state->done.load();
    ReleaseSRWLockExclusive(&writeJobLock);
    if (headDone) {
        writerIdle = false;
        mainCond.Unlock();
        TakeWriteResults(jobsTaken);
        mainCond.Lock();
        return;
    }
    WaitMain(RESULT_WAIT_MS);
    writerIdle = false;
}

bool TCopyEngine::WorkersTake(const Request *req) const
{
    // Links, case fixes, WebDAV's second open, unbuffered tails, extended data
    // and files in several requests stay on the writer's own path.
    const FileStat &stat = req->stat;
    return writeWorkersRun && isExec && req->kind == REQ_FILE &&
           uint64_t(stat.size) == req->dataLen &&
           RoundUpTo(uint64_t(stat.size), uint64_t(dstSectorSize)) <= WRITE_JOB_DATA &&
           stat.shortSize <= WRITE_JOB_STAT && !WritesUnbuffered(stat.size) &&
           !(dstFsInfo & FS_WEBDAV) && !stat.caseChanged && !CopiedAsLink(&stat);
}

void TCopyEngine::QueueWriteJob(int pathLen)
{
    if (!writeWorkersStarted && !LaunchWriteWorkers()) {
        writeWorkersRun = false; // the writer writes every file itself
        WriteFileEntry(pathLen);
        return;
    }
    if (jobsQueued - jobsTaken == WRITE_JOB_SLOTS)
        TakeWriteResults(jobsTaken + 1);
    const Request *req = writerCurrent;
    WriteJob &job = writeJobs[jobsQueued % WRITE_JOB_SLOTS];
    int length = AppendDstName(pathLen, &req->stat);
    wmemcpy(job.path, dstPath, size_t(length) + 1);
    memcpy(job.stat, &req->stat, req->stat.shortSize);
    memcpy(job.data, req->data, req->dataLen);
    WriteJobState &state = *job.state;
    state.Reset();
    state.preDelete = DeletesBeforeWrite(job.stat);
    // Reading back beside the writing would break up the turns of one drive.
    state.readBack = DigestThreadsRun() && !isSameDrive;
    if (helperView) {
        // The helper does not throttle: the writer paces the files it hands
        // over instead, as each worker would have paced its own.
        ThrottleWait();
        jobsQueued++;
        helperView->queued.store(jobsQueued);
        if (!helperLaunched && jobsQueued == HELPER_START_JOBS)
            LaunchWriteHelper();
        WakeWriteHelper();
    } else {
        AcquireSRWLockExclusive(&writeJobLock);
        jobsQueued++;
        WakeConditionVariable(&writeJobCond);
        ReleaseSRWLockExclusive(&writeJobLock);
    }
    TakeWriteResults(jobsTaken);
}

void TCopyEngine::TakeWriteResults(uint64_t until)
{
    while (jobsTaken != jobsQueued) {
        WriteJob &job = writeJobs[jobsTaken % WRITE_JOB_SLOTS];
        const bool wait = jobsTaken < until;
        bool done;
        if (helperView) {
            done = AwaitHelperJob(job, jobsTaken, wait);
        } else {
            AcquireSRWLockExclusive(&writeJobLock);
            while (!job.state->done.load() && wait)
                SleepConditionVariableSRW(&writeDoneCond, &writeJobLock, INFINITE, 0);
            done = job.state->done.load();
            ReleaseSRWLockExclusive(&writeJobLock);
        }
        if (!done)
            return;
        TakeWriteResult(job);
        jobsTaken++;
        if (jobTakenHook)
            jobTakenHook(jobTakenContext, jobsTaken);
    }
}

void TCopyEngine::FailJob(JobFailure &failure, const wchar_t *text, uint32_t flags, DWORD code)
{
    wcsncpy(failure.text, text, JOB_FAILURE_TEXT - 1);
    failure.text[JOB_FAILURE_TEXT - 1] = 0;
    failure.flags = flags;
    failure.code = code;
}

void TCopyEngine::ReportJobFailure(const JobFailure &failure)
{
    if (!failure.Failed())
        return;
    SetLastError(failure.code);
    ReportError(failure.text, DstDisplay(), failure.flags);
}

void TCopyEngine::TakeWriteResult(WriteJob &job)
{
    // After a stop a failed job counts as not reached, as it would have been
    // had the writer written the files one by one: the first failure in queue
    // order is the one that stopped the run, the others had no business being
    // tried. A job that was written is a complete copy and counts as one.
    const WriteJobState &state = *job.state;
    if (helperView) // the helper's retries of read-backs that met a writer's handle
        counters->openRetries += int32_t(helperView->openRetries.exchange(0));
    const bool stopped = IsAborting();
    if (!state.started || (stopped && !state.written)) {
        jobsSkipped++;
        return;
    }
    const FileStat *stat = job.stat;
    // The report, the log and the verification name the file by dstPath.
    wcscpy(dstPath, job.path);
    ReportJobFailure(state.writeFailure);
    bool written = state.written;
    if (written) {
        counters->writeFiles++;
        counters->writeBytes += stat->size;
    } else {
        CountError(false, stat->size, true);
    }
    // A copy written when the run stopped is queued all the same, so that the
    // end of the run names it as not verified.
    const bool verifies = DigestThreadsRun();
    if (verifies && !IsAborting()) {
        uint32_t status = written ? VERIFY_WRITTEN : VERIFY_WRITE_FAILED;
        bool verified = state.readBack ? VerifyJobCopy(job, status) : AddVerifyRecord(stat, status);
        written = verified && written;
    } else if (verifies && written)
        AddVerifyRecord(stat, VERIFY_WRITTEN);
    if (written && !verifies)
        LogFileWritten(stat, false, 0);
    NoteWriteResult(stat->fileSeq, written, (info.verifyFlags & VERIFY_ON) != 0);
}
