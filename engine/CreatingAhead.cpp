// Creating the writer's next file ahead: while the writer writes a file of its
// own, a thread creates the file that follows it in the same directory and
// marks it unfinished, so that the writer finds its handle waiting. Only a new
// name is created ahead; anything else about the next file (an existing
// entry, a refusal, an error) is left to the writer, which meets it in order
// and reports it as before.
#include <cwchar>

#include "engine/CopyEngine.h"

namespace {

constexpr DWORD AHEAD_WAIT_MS = 500; // a safety net: every change wakes the waiter
// The requests looked through for the next file, the reader's lock held: the
// current file's chunks and the small files the workers write in between.
constexpr int AHEAD_LOOK_LIMIT = 64;

} // namespace

DWORD WINAPI TCopyEngine::CreateAheadMain(void *engine)
{
    static_cast<TCopyEngine *>(engine)->CreateAheadThread();
    return 0;
}

void TCopyEngine::CreateAheadThread()
{
    AcquireSRWLockExclusive(&aheadLock);
    while (aheadRun) {
        if (ahead.state != CreatedAhead::QUEUED) {
            SleepConditionVariableSRW(&aheadCond, &aheadLock, AHEAD_WAIT_MS, 0);
            continue;
        }
        ReleaseSRWLockExclusive(&aheadLock);
        HANDLE file =
            IsAborting() ? INVALID_HANDLE_VALUE : CreateNewMarked(createdAheadPath, ahead.flags);
        AcquireSRWLockExclusive(&aheadLock);
        ahead.file.Reset(file);
        ahead.state = CreatedAhead::DONE;
        WakeAllConditionVariable(&aheadCond);
    }
    ReleaseSRWLockExclusive(&aheadLock);
}

bool TCopyEngine::CreatesAhead(const Request *req) const
{
    // The writer's own plain files whose new name it would create with nothing
    // before it: no entry deleted first, no case fix, no link, no second open.
    const FileStat &stat = req->stat;
    return req->kind == REQ_FILE && isExec && !WorkersTake(req) && !CopiedAsLink(&stat) &&
           !stat.caseChanged && !DeletesBeforeWrite(&stat) && !(dstFsInfo & (FS_WEBDAV | FS_NET));
}

void TCopyEngine::CreateNextAhead()
{
    // One file at a time: the slot is free again once the writer has taken
    // what it holds.
    if (aheadLooked)
        return;
    AcquireSRWLockExclusive(&aheadLock);
    const bool slotFree = ahead.state == CreatedAhead::IDLE;
    ReleaseSRWLockExclusive(&aheadLock);
    if (!slotFree)
        return;
    // The file in hand's data and the workers' small files in the same
    // directory come first; the next request after them decides. Until it has
    // arrived the writer looks again after each of its chunks.
    mainCond.Lock();
    const Request *next = writerCurrent ? writeList.Next(writerCurrent) : nullptr;
    bool decided = false;
    for (int looked = 0; next && looked < AHEAD_LOOK_LIMIT && !decided; looked++) {
        decided = next->kind != REQ_DATA && !WorkersTake(next);
        if (!decided)
            next = writeList.Next(next);
    }
    aheadLooked = decided;
    bool wanted = decided && CreatesAhead(next);
    if (wanted) {
        wmemcpy(createdAheadPath, dstPath, size_t(writerDirLen));
        AppendDstName(createdAheadPath, writerDirLen, &next->stat);
        WriteParams params{};
        params.kind = REQ_FILE;
        params.size = next->stat.size;
        params.unbuffered = WritesUnbuffered(params.size);
        ahead.fileSeq = next->stat.fileSeq;
        ahead.flags = DstCreateFlags(params);
    }
    mainCond.Unlock();
    if (!wanted)
        return;
    if (!aheadThread.Valid()) {
        aheadRun = true;
        aheadThread.Reset(CreateThread(nullptr, 0, CreateAheadMain, this, 0, nullptr));
        if (!aheadThread.Valid())
            return; // the writer creates every file itself
    }
    AcquireSRWLockExclusive(&aheadLock);
    ahead.state = CreatedAhead::QUEUED;
    WakeAllConditionVariable(&aheadCond);
    ReleaseSRWLockExclusive(&aheadLock);
}

HANDLE TCopyEngine::TakeCreatedAhead(const FileStat *stat, DWORD flags)
{
    aheadLooked = false; // a new file in hand: its successor is looked for again
    AcquireSRWLockExclusive(&aheadLock);
    while (ahead.state == CreatedAhead::QUEUED)
        SleepConditionVariableSRW(&aheadCond, &aheadLock, AHEAD_WAIT_MS, 0);
    const bool held = ahead.state == CreatedAhead::DONE;
    ahead.state = CreatedAhead::IDLE;
    ReleaseSRWLockExclusive(&aheadLock);
    if (!held)
        return INVALID_HANDLE_VALUE;
    const bool ours = stat && ahead.fileSeq == stat->fileSeq && ahead.flags == flags &&
                      !wcscmp(createdAheadPath, dstPath);
    if (ours)
        return ahead.file.Release();
    DiscardCreatedAhead();
    return INVALID_HANDLE_VALUE;
}

void TCopyEngine::DiscardCreatedAhead()
{
    // The name was new when it was created ahead, so removing it takes nothing
    // that was there before.
    if (!ahead.file.Valid())
        return;
    ahead.file.Close();
    DeleteFileW(createdAheadPath);
}

void TCopyEngine::EndCreatingAhead()
{
    // A file created for a request the writer never reached (the run stopped)
    // goes again.
    TakeCreatedAhead(nullptr, 0);
    if (!aheadThread.Valid())
        return;
    AcquireSRWLockExclusive(&aheadLock);
    aheadRun = false;
    WakeAllConditionVariable(&aheadCond);
    ReleaseSRWLockExclusive(&aheadLock);
    WaitForSingleObject(aheadThread.Get(), INFINITE);
    aheadThread.Close();
}
