// The engine's life: construction once per program, registration of a job,
// buffers and threads of a run, progress snapshots, pause and the orderly end
// that joins every thread and releases every run buffer.
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "engine/CopyEngine.h"
#include "foundation/Debug.h"
#include "foundation/Rights.h"
#include "foundation/SystemInfo.h"

namespace {

constexpr uint64_t KB = 1024;
constexpr uint64_t MB = 1024 * KB;
constexpr size_t PATH_BUFFER_CHARS = 32768 + 260;
constexpr uint64_t ERRBUF_COMMIT = 64 * KB;
constexpr uint64_t ERRBUF_LIMIT = 4 * MB;
constexpr uint64_t LISTBUF_COMMIT = 1 * MB;
constexpr uint64_t LISTBUF_LIMIT = 4 * MB;
constexpr uint64_t LISTING_RING_SIZE = 128 * KB;
constexpr uint64_t MIN_RING_SIZE = 512 * KB;
// A host that caches what is written takes a page-cache folio as large as the
// write; on a virtual machine that hands free memory back to its host, large
// folios come from memory the host must fault in again. Writing 2 GiB there
// took 1.4-2.4 s in calls of 1 MB against 0.52-0.61 s in calls of 256 KB.
constexpr uint64_t HOST_WRITE_CALL = 256 * KB;
// Each operation in flight may need its chunk plus a header and alignment.
constexpr uint64_t PER_OPERATION_SLACK = 16384;
constexpr DWORD JOIN_WAIT_MS = 1000;
constexpr DWORD DIRWAIT_LATE_DELETIONS = 4;
constexpr SIZE_T DELETE_THREAD_STACK = 32 * MB;
// The writer goes one call deeper per destination directory level, and a
// 32767-character path can hold thousands of levels.
constexpr SIZE_T WRITER_THREAD_STACK = 32 * MB;

wchar_t *NewPathBuffer()
{
    return static_cast<wchar_t *>(calloc(PATH_BUFFER_CHARS, sizeof(wchar_t)));
}

void AddSums(RunCounters *c)
{
    c->errFiles = c->errDFiles + c->errWFiles + c->errRFiles;
    c->errDirs = c->errDDirs + c->errWDirs + c->errRDirs;
    c->errBytes = c->errDBytes + c->errWBytes + c->errRBytes;
}

} // namespace

TCopyEngine::TCopyEngine() : readFileFn(ReadFile), writeFileFn(WriteFile)
{
    InitializeCriticalSection(&statLock);
    InitializeCriticalSection(&errBufLock);
    InitializeCriticalSection(&listBufLock);
    errBuf.SetExcludeFromDump(true);
    mainBuf.SetExcludeFromDump(true);
    listBuf.SetExcludeFromDump(true);
    errBuf.Reserve(ERRBUF_COMMIT, ERRBUF_LIMIT);

    bool backup = EnablePrivilege(SE_BACKUP_NAME);
    bool restore = EnablePrivilege(SE_RESTORE_NAME);
    backupPriv = backup && restore;
    securityPriv = EnablePrivilege(SE_SECURITY_NAME) && IsAdministrator();
    EnablePrivilege(SE_CREATE_SYMBOLIC_LINK_NAME); // links are made only where it was granted
    LoadNtEntryPoints();
    InitDrivesAndRuns();

    srcPath = NewPathBuffer();
    dstPath = NewPathBuffer();
    createdAheadPath = NewPathBuffer();
    targetPath = NewPathBuffer();
    writerStat = static_cast<FileStat *>(calloc(1, FileStatShortSize(PATH_BUFFER_CHARS)));
    writerStreamStat = static_cast<FileStat *>(calloc(1, FileStatShortSize(PATH_BUFFER_CHARS)));
    InitFilterOwner();

    bool win7 = IsWindowsAtLeast(6, 1);
    findInfoLevel = win7 ? FindExInfoBasic : FindExInfoStandard;
    findFlags = win7 ? FIND_FIRST_EX_LARGE_FETCH : 0;
    tlsSlot = TlsAlloc();
}

TCopyEngine::~TCopyEngine()
{
    SetAbort();
    for (OwnedHandle *thread :
         {&writer, &srcDigestThread, &dstDigestThread, &readBackThread, &mainWorker}) {
        if (thread->Valid() && WaitForSingleObject(thread->Get(), 0) != WAIT_OBJECT_0)
            TerminateThread(thread->Get(), 1);
        thread->Close();
    }
    TerminateDeleteWorkers();
    ReleaseRunBuffers();
    errBuf.Release();
    free(srcPath);
    free(dstPath);
    free(createdAheadPath);
    free(targetPath);
    free(writerStat);
    free(writerStreamStat);
    if (tlsSlot != TLS_OUT_OF_INDEXES)
        TlsFree(tlsSlot);
    DeleteCriticalSection(&statLock);
    DeleteCriticalSection(&errBufLock);
    DeleteCriticalSection(&listBufLock);
}

uint64_t TCopyEngine::IoWindowsBytes() const
{
    // The reader's and the writer's I/O windows full at once, in whole megabytes.
    uint64_t bytes = 2 * uint64_t(info.maxOvlNum) * (info.maxOvlSize + PER_OPERATION_SLACK);
    return RoundUpTo(bytes, MB);
}

uint64_t TCopyEngine::RingDataBytes()
{
    // Where the host turns unbuffered I/O into copies through its page cache,
    // a deep ring only costs: each page the reader fills for the first time
    // makes the host fault twice and flush every processor's address cache, and
    // the writer then copies data read so long before that it has left the
    // processor's caches. There the ring holds the two I/O windows and no more;
    // elsewhere transfers go straight between the device and the ring, and its
    // whole size absorbs the stalls of either drive.
    uint64_t windows = IoWindowsBytes();
    if (driveTable.HostCachesUnbufferedIo() && windows < info.bufSize)
        return windows;
    return info.bufSize;
}

bool TCopyEngine::UsesOverlappedIo()
{
    // Where the host carries unbuffered I/O out as copies through its page
    // cache, a read or write is done in the calling thread whatever the
    // handle's flag, and an overlapped one only adds its completion, which the
    // host signals through its server: a cached 2 GiB file took 4.0-4.4 s
    // overlapped against 1.0-1.2 s with synchronous handles. The reader and
    // the writer still run beside each other on their own threads.
    return info.maxOvlNum >= 2 && !driveTable.HostCachesUnbufferedIo();
}

bool TCopyEngine::BufferSizeIsEnough()
{
    bool wipes = info.flags & (FLAG_OVERWRITE_DEL | FLAG_NSA_DEL);
    if (isListing || (info.mode == MODE_DELETE && !wipes))
        return true;
    uint64_t needBytes = IoWindowsBytes();
    if (info.bufSize >= needBytes && info.bufSize >= MIN_RING_SIZE)
        return true;
    wchar_t text[96];
    swprintf(text, 96, L"Too small Main Buffer.\r\n need %lldMB or over",
             (long long)(needBytes / MB));
    ReportError(text, nullptr, REPORT_STOP | REPORT_NO_SYSERR);
    return false;
}

bool TCopyEngine::SetupJob(const PathList &sources, const PathList &destination, CopyInfo *job,
                           const PathList &includes, const PathList &excludes)
{
    info = *job;
    errMode = info.errMode;
    srcList.Clear();
    dstList.Clear();
    effectiveGrace = info.timeDiffGrace;
    isAbort = 0;
    sameDirRename = 0;
    filterKinds = 0;
    driveMask = 0;
    findFlags = IsWindowsAtLeast(6, 1) && !(info.flags & FLAG_NO_LARGE_FETCH)
                    ? FIND_FIRST_EX_LARGE_FETCH
                    : 0;
    dirWaitFlag = DIRWAIT_LATE_DELETIONS;
    isListing = info.flags & FLAG_LISTING;
    useListBuf = info.flags & (FLAG_FILE_LOG | FLAG_LISTING);
    isPreSearch = (info.flags & FLAG_PRE_SEARCH) ? 1 : 0;
    isExec = !isListing && !(info.flags & FLAG_PRE_SEARCH);
    endTick = 0;
    copyDirItself = 0;
    lastSrcRoot[0] = 0;
    maxReadSize = maxDigestSize = maxWriteSize = info.maxOvlSize;
    includeList = includes;
    excludeList = excludes;
    filters.BeginJob(&includeList, &excludeList, info.fromDate, info.toDate, info.minSize,
                     info.maxSize);
    filterKinds = filters.Kinds();

    if (!BufferSizeIsEnough())
        return false;
    bool followsLinks = info.flags & FLAG_FOLLOW_REPARSE;
    if (followsLinks && (info.mode == MODE_MOVE || info.mode == MODE_DELETE)) {
        ReportError(L"Illegal Flags (junction/symlink)", nullptr, REPORT_STOP | REPORT_NO_SYSERR);
        return false;
    }
    NoteJobDrives(sources, destination);
    ovlFlag = UsesOverlappedIo() ? FILE_FLAG_OVERLAPPED : 0;
    hostCaches = driveTable.HostCachesUnbufferedIo();
    writeCallLimit = hostCaches ? HOST_WRITE_CALL : UINT64_MAX;

    bool prepared;
    atRegistration = true;
    if (info.mode == MODE_DELETE)
        prepared = PrepareDeleteTargets(sources);
    else if (info.mode == MODE_TEST)
        prepared = PrepareTestWrite(sources, destination);
    else
        prepared = PrepareCopyTargets(sources, destination);
    atRegistration = false;
    if (!prepared)
        return false;
    job->sameDirRename = sameDirRename;
    return !IsAborting();
}

bool TCopyEngine::PrepareTestWrite(const PathList &sources, const PathList &destination)
{
    // The source side is probed on the system drive; the job's own source entry
    // is the test-write job text, read by the generator.
    srcList.AddPath(L"C:\\");
    dstList = destination;
    if (!PrepareDestination() || !PrepareSource(0))
        return false;
    srcList = sources;
    return true;
}

bool TCopyEngine::PrepareCopyTargets(const PathList &sources, const PathList &destination)
{
    srcList = sources;
    dstList = destination;
    if (!PrepareDestination() || !PrepareSource(0))
        return false;
    // An absolute pattern is placed per source; one that fits no source must
    // refuse the run now, not halfway through it.
    for (int i = 1; filters.HasAbsoluteFilter() && i < srcList.Count(); i++) {
        if (!PrepareSource(i))
            return false;
    }
    return true;
}

bool TCopyEngine::PrepareDeleteTargets(const PathList &sources)
{
    srcList = sources;
    if (!PrepareDeleteTarget(0))
        return false;
    for (int i = 1; filters.HasAbsoluteFilter() && i < srcList.Count(); i++) {
        if (!PrepareDeleteTarget(i))
            return false;
    }
    return true;
}

bool TCopyEngine::StartCopyThreads()
{
    if (info.mode == MODE_SYNC)
        StartDeleteWorkers(); // for the destination extras
    StartWriteWorkers();
    writer.Reset(CreateThread(nullptr, WRITER_THREAD_STACK, WriteThreadMain, this,
                              CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    mainWorker.Reset(CreateThread(nullptr, 0, ReadThreadMain, this, CREATE_SUSPENDED, nullptr));
    bool made = writer.Valid() && mainWorker.Valid();
    if (made && DigestThreadsRun())
        made = StartDigestThreads(); // running ones see the abort of End and return
    if (!made) {
        // A thread that never ran holds nothing, so ending it is safe; left
        // suspended it could never be joined.
        for (OwnedHandle *thread : {&writer, &mainWorker}) {
            if (thread->Valid())
                TerminateThread(thread->Get(), 1);
            thread->Close();
        }
        return false;
    }
    ResumeThread(mainWorker.Get());
    ResumeThread(writer.Get());
    return true;
}

bool TCopyEngine::StartDeleteThreads()
{
    StartDeleteWorkers();
    // Each directory level of the walk holds a search record on the stack; the
    // deepest tree a 32767-character path allows needs far more than the default.
    mainWorker.Reset(CreateThread(nullptr, DELETE_THREAD_STACK, DeleteThreadMain, this,
                                  STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    return mainWorker.Valid();
}

bool TCopyEngine::StartTestWriteThreads()
{
    writer.Reset(CreateThread(nullptr, WRITER_THREAD_STACK, WriteThreadMain, this,
                              STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!writer.Valid())
        return false;
    mainWorker.Reset(CreateThread(nullptr, 0, TestWriteThreadMain, this, 0, nullptr));
    return mainWorker.Valid();
}

void TCopyEngine::ResetRunState()
{
    preCounters = RunCounters{};
    execCounters = RunCounters{};
    nextReqSeq = 1;
    nextFileSeq = 1;
    isAbort = 0;
    counters = isPreSearch ? &preCounters : &execCounters;
    writerCurrent = nullptr;
    dstScanCmd = 0;
    dstScanResult = false;
    verifyState = 0;
    skipFileSeq = 0;
    bufNearFull = false;
    drainNow = false;
    mainCond.Activate();
    digestList.Clear();
    pendingList.Clear();
    writeList.Clear();
    writeWaitList.Clear();
    suspended = false;
    openQuestions = 0;
    questionTotal = 0;
}

bool TCopyEngine::AllocBuffers()
{
    if (errBuf.Used())
        errBuf.Reserve(ERRBUF_COMMIT, ERRBUF_LIMIT);
    uint32_t nodes = info.maxOvlNum ? info.maxOvlNum : 1;
    if (!readPool.Init(nodes) || !writePool.Init(nodes)) {
        ReportError(L"Can't alloc memory(ovl)", nullptr, REPORT_STOP);
        return false;
    }
    bool wipes = info.flags & (FLAG_OVERWRITE_DEL | FLAG_NSA_DEL);
    if (info.mode != MODE_DELETE || (wipes && !isListing)) {
        uint64_t ringSize = LISTING_RING_SIZE;
        if (!isListing) {
            uint64_t dataBytes = RingDataBytes();
            uint64_t window = uint64_t(info.maxOvlNum) * info.maxOvlSize;
            uint64_t windows = window ? dataBytes / window : 0;
            ringSize = dataBytes + (windows + 4) * 4096;
        }
        if (!mainBuf.Reserve(ringSize, ringSize)) {
            ReportError(L"Can't alloc memory(mainBuf)", nullptr, REPORT_STOP);
            return false;
        }
        allocPtr = freePtr = mainBuf.Base();
    }
    if (useListBuf && !listBuf.Reserve(LISTBUF_COMMIT, LISTBUF_LIMIT)) {
        ReportError(L"Can't alloc memory(listBuf)", nullptr, REPORT_STOP);
        return false;
    }
    if (info.mode != MODE_DELETE &&
        (!AllocOpenBuffers() || !AllocReaderBuffers() || !AllocWriterBuffers()))
        return false;
    if (info.mode != MODE_DELETE && info.mode != MODE_TEST && !isListing && !AllocWriteJobs())
        return false;
    if (!AllocDeletePool()) {
        ReportError(L"Can't alloc memory(delete)", nullptr, REPORT_STOP);
        return false;
    }
    // The wipe patterns take the place of the ring in a delete run.
    if (info.mode == MODE_DELETE && wipes && !isListing && !PrepareWipeLayout())
        return false;
    return AllocVerifyBuffers() && AllocMoveList() && AllocLinkBuffers();
}

void TCopyEngine::ReleaseRunBuffers()
{
    ReleaseOpenBuffers(); // first: it closes handles kept in the stat records
    ReleaseReaderBuffers();
    ReleaseVerifyBuffers();
    ReleaseWriterBuffers();
    ReleaseWriteJobs();
    ReleaseDeletePool();
    ReleaseMoveList();
    ReleaseLinkBuffers();
    ReleaseExtBuffers();
    wipeLayout = nullptr;
    mainBuf.Release();
    listBuf.Release();
    readPool.Release();
    writePool.Release();
    allocPtr = freePtr = nullptr;
}

bool TCopyEngine::Start(ProgressInfo *progress)
{
    ResetRunState();
    // A start that fails keeps its error text: the controller reports it.
    if (!AllocBuffers()) {
        EndRun(true);
        return false;
    }
    startTick = TickCount64();
    execStartTick = 0;
    if (progress)
        GetInfo(progress, false);
    bool started;
    if (info.mode == MODE_TEST)
        started = StartTestWriteThreads();
    else if (info.mode == MODE_DELETE)
        started = StartDeleteThreads();
    else
        started = StartCopyThreads();
    if (!started) {
        EndRun(true);
        return false;
    }
    return true;
}

bool TCopyEngine::BeginRealPass()
{
    if (isSameDrive && !ChangeToWriteMode())
        return false;
    mainCond.Lock();
    while (!ListsDrained() && !IsAborting())
        WaitMain(JOIN_WAIT_MS);
    // Switched under the lock, so the writer sees the real pass with its next request.
    isPreSearch = 0;
    counters = &execCounters;
    isExec = !isListing; // a listing only counts, in both passes
    execStartTick = TickCount64();
    // The real pass meets every name again; nothing may count as seen.
    if (linkBuffer)
        hardLinks.Reset();
    mainCond.Unlock();
    return !IsAborting();
}

bool TCopyEngine::JoinThread(OwnedHandle &thread, const char *tag)
{
    if (!thread.Valid())
        return true;
    HANDLE handle = thread.Get();
    for (;;) {
        mainCond.Lock();
        WakeAll();
        mainCond.Unlock();
        // An engine thread may be inside a sent notice (an error question, a
        // file-log drain) to this very thread; those are served while waiting.
        DWORD result = MsgWaitForMultipleObjects(1, &handle, FALSE, JOIN_WAIT_MS, QS_SENDMESSAGE);
        if (result == WAIT_OBJECT_0)
            return true;
        if (result == WAIT_OBJECT_0 + 1) {
            MSG msg;
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
            continue;
        }
        if (result != WAIT_TIMEOUT) {
            // The run is already ending, so this goes to the error text directly.
            wchar_t text[128];
            swprintf(text, 128, L"Illegal WaitForSingleObject %hs(%x) %p ab=%d", tag,
                     unsigned(result), handle, int(isAbort.load()));
            AppendErrLog(text);
            return false;
        }
    }
}

void TCopyEngine::AppendStopNote(const wchar_t *format, uint64_t count)
{
    if (count == 0)
        return;
    wchar_t text[160];
    int length = swprintf(text, 160, format, static_cast<unsigned long long>(count));
    AppendErrLog(text, length);
    if (useListBuf)
        WriteFileLog(text, MARK_RAW, -1, -1, nullptr);
}

void TCopyEngine::FinishMainWorker()
{
    JoinThread(writer, "w");
    JoinDigestThreads();
    NoteUnverifiedFiles();
    WaitDeleteQueue(); // deletions the writer handed to the workers count too
    endTick = TickCount64();
    PostMessageW(info.hNotifyWnd, info.uNotifyMsg, NOTICE_END, 0);
}

bool TCopyEngine::End()
{
    return EndRun(false);
}

bool TCopyEngine::EndRun(bool keepErrorText)
{
    SetAbort();
    if (suspended)
        Resume(); // a suspended thread could never see the abort
    bool joined = JoinThread(mainWorker, "r2") && JoinThread(writer, "w") && JoinDigestThreads() &&
                  StopDeleteWorkers();
    if (joined) {
        mainWorker.Close();
        writer.Close();
        srcDigestThread.Close();
        dstDigestThread.Close();
        readBackThread.Close();
    }
    ReleaseRunBuffers();
    srcList.Clear();
    dstList.Clear();
    filters.ClearFilters();
    runTable.Unregister();
    if (errBuf.Used() && !keepErrorText)
        errBuf.Reserve(ERRBUF_COMMIT, ERRBUF_LIMIT);
    return joined;
}

uint64_t TCopyEngine::EffectiveTick(uint64_t now) const
{
    uint64_t moment = now;
    if (endTick)
        moment = endTick;
    else if (suspended)
        moment = suspendTick;
    else if (openQuestions)
        moment = questionStartTick;
    uint64_t asked = questionTotal;
    return moment > asked ? moment - asked : 0;
}

bool TCopyEngine::GetInfo(ProgressInfo *progress, bool withPath)
{
    progress->isPreSearch = isPreSearch;
    progress->preTotal = preCounters;
    progress->total = execCounters;
    AddSums(&progress->preTotal);
    AddSums(&progress->total);
    uint64_t moment = EffectiveTick(TickCount64());
    uint64_t execStart = execStartTick > startTick ? execStartTick : startTick;
    progress->tickCount = moment > startTick ? int32_t(moment - startTick) : 0;
    progress->execTickCount = moment > execStart ? int32_t(moment - execStart) : 0;
    progress->isSameDrive = isSameDrive;
    progress->errMode = errMode;
    progress->waitLv = WaitLevel();
    progress->errBuf = &errBuf;
    progress->errBufLock = &errBufLock;
    progress->listBuf = &listBuf;
    progress->listBufLock = &listBufLock;
    progress->curPath[0] = 0;
    if (withPath)
        MakeDisplayPath(dstPath + dstPrefixLen, progress->curPath);
    return true;
}

bool TCopyEngine::Suspend()
{
    if (suspended || endTick || !mainWorker.Valid())
        return false;
    SuspendThread(mainWorker.Get());
    for (OwnedHandle *thread : {&writer, &srcDigestThread, &dstDigestThread, &readBackThread}) {
        if (thread->Valid())
            SuspendThread(thread->Get());
    }
    // A helper process is not suspended: with the writer stopped it queues
    // nothing more, so at most the jobs already in its slots finish after
    // the pause began.
    for (OwnedHandle &worker : writeWorkers) {
        if (worker.Valid())
            SuspendThread(worker.Get());
    }
    suspendTick = TickCount64();
    suspended = true;
    return true;
}

bool TCopyEngine::Resume()
{
    if (!suspended)
        return false;
    uint64_t paused = TickCount64() - suspendTick;
    startTick += paused;
    if (execStartTick)
        execStartTick += paused;
    suspended = false;
    for (OwnedHandle &worker : writeWorkers) {
        if (worker.Valid())
            ResumeThread(worker.Get());
    }
    for (OwnedHandle *thread : {&writer, &srcDigestThread, &dstDigestThread, &readBackThread}) {
        if (thread->Valid())
            ResumeThread(thread->Get());
    }
    ResumeThread(mainWorker.Get());
    return true;
}
