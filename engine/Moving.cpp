// Move mode: the move list holds every source entry the reader has passed on,
// in the order it passed them, with what became of its copy; sources are
// deleted strictly in that order, and only once their copy is known to have
// arrived. A source whose copy failed stays, and so do the directories above it.
#include <cwchar>

#include "engine/CopyEngine.h"
#include "foundation/Paths.h"

namespace {

constexpr uint64_t MOVE_LIST_COMMIT = 1024 * 1024;
// Waits for the writer's results are timed so that an abort is seen soon.
constexpr DWORD MOVE_WAIT_MS = 1000;

} // namespace

bool TCopyEngine::AllocMoveList()
{
    moveCursor = nullptr;
    moveReadingSeq = 0;
    if (info.mode != MODE_MOVE)
        return true;
    if (!moveList.Init(MOVE_LIST_COMMIT, info.maxMoveSize) || !moveList.Cond().Activate()) {
        ReportError(L"Can't alloc memory(moveList)", nullptr, REPORT_STOP);
        return false;
    }
    return true;
}

void TCopyEngine::ReleaseMoveList()
{
    moveList.Release();
    moveCursor = nullptr;
}

bool TCopyEngine::AddMoveEntry(const wchar_t *path, int length, const FileStat *stat, int32_t state)
{
    uint64_t payload = sizeof(MoveEntry) + uint64_t(length) * sizeof(wchar_t);
    TWaitCond &cond = moveList.Cond();
    cond.Lock();
    auto entry = static_cast<MoveEntry *>(moveList.Alloc(payload));
    if (entry) {
        entry->fileSeq = stat->fileSeq;
        entry->size = stat->size;
        entry->writeTime = stat->writeTime;
        entry->state = state;
        entry->attributes = stat->attributes;
        entry->keep = 0;
        // Sources of one run may differ in their long-path prefix.
        entry->displayOffset = uint16_t(srcPrefixLen);
        wmemcpy(entry->path, path, size_t(length));
        entry->path[length] = 0;
    }
    cond.Notify();
    cond.Unlock();
    if (!entry) {
        ReportError(L"Can't alloc memory(moveList)", nullptr, REPORT_STOP | REPORT_NO_SYSERR);
        return false;
    }
    return ProcessMoveList(false);
}

TCopyEngine::MoveEntry *TCopyEngine::FindMoveEntry(uint64_t fileSeq, MoveEntry *from)
{
    for (void *at = from; at; at = moveList.Next(at)) {
        auto entry = static_cast<MoveEntry *>(at);
        if (entry->fileSeq == fileSeq)
            return entry;
    }
    return nullptr;
}

void TCopyEngine::SetMoveState(uint64_t fileSeq, int32_t state)
{
    TWaitCond &cond = moveList.Cond();
    cond.Lock();
    // Results usually come in list order, so the search starts where the last
    // one was found. Every entry is appended before its source is sent on, so
    // one that is not there any more has had its result already.
    MoveEntry *entry = moveCursor ? FindMoveEntry(fileSeq, moveCursor) : nullptr;
    if (!entry)
        entry = FindMoveEntry(fileSeq, static_cast<MoveEntry *>(moveList.Head()));
    if (entry) {
        entry->state = state;
        moveCursor = entry;
    }
    cond.Notify();
    cond.Unlock();
}

void TCopyEngine::NoteWriteResult(uint64_t fileSeq, bool written, bool readBack)
{
    // A source whose copy is read back waits for the verdict instead.
    if (info.mode == MODE_MOVE && !readBack)
        SetMoveState(fileSeq, written ? MOVE_TRANSFERRED : MOVE_FAILED);
}

void TCopyEngine::NoteLinkDirResult(const FileStat *stat, bool finished)
{
    // A directory that did not take the link's reparse data is no copy of it.
    bool made = finished && (!isExec || stat->reparseData);
    if (info.mode == MODE_MOVE)
        SetMoveState(stat->fileSeq, made ? MOVE_TRANSFERRED : MOVE_FAILED);
}

void TCopyEngine::NoteMovedLink(const FileStat *record, int dirLen)
{
    if (info.mode != MODE_MOVE)
        return;
    // Its request is sent only after this, so its result cannot be waited for yet.
    moveReadingSeq = record->fileSeq;
    AddMoveEntry(srcPath, dirLen, record, MOVE_WAITING);
    moveReadingSeq = 0;
}

void TCopyEngine::ReadMovedFile(int index, int pathLen)
{
    FileStat *record = reinterpret_cast<FileStat **>(openTableBuf.Base())[index];
    // Earlier files may be deleted from here on; none may still be open.
    if (index > 0)
        CloseBatch(index);
    RestorePath(srcPath, index, pathLen);
    int length = pathLen + int(wcslen(record->name));
    // The entry exists before the writer can see the file, so the writer's
    // result always finds it; until the file is read, it is not waited for.
    moveReadingSeq = record->fileSeq;
    if (!AddMoveEntry(srcPath, length, record, MOVE_WAITING)) {
        moveReadingSeq = 0;
        return;
    }
    uint64_t seqBefore = nextReqSeq; // only this thread posts requests
    bool read = ReadOne(index, pathLen);
    moveReadingSeq = 0;
    if (read)
        return;
    bool sent = nextReqSeq != seqBefore;
    TWaitCond &cond = moveList.Cond();
    cond.Lock();
    MoveEntry *entry = FindMoveEntry(record->fileSeq, static_cast<MoveEntry *>(moveList.Head()));
    // A source that could not be read whole stays, whatever the writer made of
    // what it received; with nothing sent, no result will come for it.
    if (entry && sent)
        entry->keep = 1;
    else if (entry)
        entry->state = MOVE_FAILED;
    cond.Notify();
    cond.Unlock();
}

void TCopyEngine::NoteMovedSkip(const FileStat *record, int pathLen)
{
    if (info.mode != MODE_MOVE)
        return;
    int length = pathLen + int(wcslen(record->name));
    wmemcpy(srcPath + pathLen, record->name, size_t(length - pathLen) + 1);
    AddMoveEntry(srcPath, length, record, MOVE_TRANSFERRED);
}

void TCopyEngine::NoteMovedDir(const FileStat *record, int dirLen, int srcSkipsBefore)
{
    // A directory that keeps a filtered-out entry must stay at the source.
    if (info.mode != MODE_MOVE || counters->filterSrcSkips != srcSkipsBefore)
        return;
    AddMoveEntry(srcPath, dirLen, record, MOVE_TRANSFERRED);
}

void TCopyEngine::TakeMovedSources(bool waitFirst)
{
    TWaitCond &cond = moveList.Cond();
    cond.Lock();
    if (waitFirst)
        cond.Wait(MOVE_WAIT_MS);
    // Strict list order: a copy still under way holds back everything behind it.
    while (auto entry = static_cast<MoveEntry *>(moveList.Head())) {
        if (IsAborting() || entry->state == MOVE_WAITING)
            break;
        if (entry->state == MOVE_TRANSFERRED && !entry->keep) {
            // Only this thread pops entries, so the entry stays put meanwhile.
            cond.Unlock();
            DeleteMovedSource(entry);
            ThrottleWait();
            cond.Lock();
        }
        if (moveCursor == entry)
            moveCursor = nullptr;
        moveList.PopHead();
    }
    cond.Unlock();
}

bool TCopyEngine::MoveHeadIsBeingRead()
{
    TWaitCond &cond = moveList.Cond();
    cond.Lock();
    auto head = static_cast<MoveEntry *>(moveList.Head());
    bool reading =
        head && moveReadingSeq && head->fileSeq == moveReadingSeq && head->state == MOVE_WAITING;
    cond.Unlock();
    return reading;
}

void TCopyEngine::KeepUnanswered()
{
    // Called once everything sent has been written: a source whose copy never
    // reported back is not known to have arrived, so it stays.
    TWaitCond &cond = moveList.Cond();
    cond.Lock();
    for (void *at = moveList.Head(); at; at = moveList.Next(at)) {
        auto entry = static_cast<MoveEntry *>(at);
        if (entry->state == MOVE_WAITING && entry->fileSeq != moveReadingSeq)
            entry->state = MOVE_FAILED;
    }
    cond.Unlock();
}

bool TCopyEngine::ProcessMoveList(bool final)
{
    if (info.mode != MODE_MOVE || !moveList.Ready())
        return !IsAborting();
    bool singlePass = false;
    if (!final && !moveList.IsLow()) {
        if (!(info.flags & FLAG_SERIAL_MOVE))
            return !IsAborting();
        singlePass = true;
    }
    bool waitFirst = false;
    bool handedOver = false;
    while (!IsAborting()) {
        TakeMovedSources(waitFirst);
        waitFirst = false;
        if (!moveList.Count() || singlePass || IsAborting())
            break;
        // The file being read cannot have a result before it is sent whole.
        if (!final && MoveHeadIsBeingRead())
            break;
        if (!final && !moveList.IsLow() && (!isSameDrive || handedOver))
            break;
        mainCond.Lock();
        if ((info.verifyFlags & VERIFY_ON) && verifyState != 1 && verifyState != 2) {
            verifyState = 1;
            WakeAll();
        }
        if (isSameDrive) {
            if (handedOver && ListsDrained()) {
                // Everything sent has been written and still no answer came.
                mainCond.Unlock();
                KeepUnanswered();
                continue;
            }
            ChangeToWriteModeCore();
            handedOver = true;
        } else if (final && ListsDrained()) {
            mainCond.Unlock();
            KeepUnanswered();
            continue;
        } else {
            waitFirst = true;
        }
        mainCond.Unlock();
    }
    return !IsAborting();
}

void TCopyEngine::DeleteMovedSource(const MoveEntry *entry)
{
    const wchar_t *path = entry->path;
    const wchar_t *shown = path + entry->displayOffset;
    const bool isLink = entry->attributes & FILE_ATTRIBUTE_REPARSE_POINT;
    const bool isDir = entry->attributes & FILE_ATTRIBUTE_DIRECTORY;
    // A source name that leads elsewhere was read through: removing it would
    // remove what it leads to, which the move was never given.
    if (isExec && !isLink && NameLeadsElsewhere(path)) {
        // A moved source's failed removal counts no bytes, as "DeleteFile(move)" does.
        ReportKeptLink(isDir ? L"RemoveDirectory(move)(link not followed)"
                             : L"DeleteFile(move)(link not followed)",
                       shown, isDir, 0, false);
        return;
    }
    if (isDir) {
        if (isExec) {
            if (entry->attributes & FILE_ATTRIBUTE_READONLY)
                SetFileAttributesW(path, FILE_ATTRIBUTE_DIRECTORY);
            if (!ForceRemoveDirectory(path, info.aclReset | dirWaitFlag)) {
                DWORD error = GetLastError();
                counters->errDDirs++;
                // Waiting for late deletions did not help once; it will not
                // help the rest of the run either.
                if (error == ERROR_DIR_NOT_EMPTY && dirWaitFlag)
                    dirWaitFlag = 0;
                SetLastError(error);
                ReportError(L"RemoveDirectory(move)", shown, 0);
                return;
            }
        }
        counters->deleteDirs++;
        WriteFileLog(shown, MARK_DELETE | MARK_DIR | (isLink ? MARK_LINK : 0), -1, -1, nullptr);
        return;
    }
    if (isExec) {
        if (entry->attributes & FILE_ATTRIBUTE_READONLY)
            SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
        if (!ForceDeleteFile(path, info.aclReset)) {
            counters->errDFiles++;
            ReportError(L"DeleteFile(move)", shown, 0);
            return;
        }
    }
    counters->deleteFiles++;
    counters->deleteBytes += entry->size;
    WriteFileLog(shown, MARK_DELETE | (isLink ? MARK_LINK : 0), int64_t(entry->writeTime),
                 entry->size, nullptr);
}
