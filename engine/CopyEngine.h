// TCopyEngine: the one copy engine of the program, reused for every run. The
// controller registers a job (SetupJob), starts it (Start), polls it (GetInfo)
// and ends it (End); the engine's own threads do the work in between.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "coordination/RunTable.h"
#include "drives/DriveTable.h"
#include "engine/CopyInfo.h"
#include "engine/Decisions.h"
#include "engine/ExtDataCalls.h"
#include "engine/Filters.h"
#include "engine/HardLinkTable.h"
#include "engine/ListHelper.h"
#include "engine/ListingAhead.h"
#include "engine/NameCollisions.h"
#include "engine/PathList.h"
#include "engine/RecordRing.h"
#include "engine/Request.h"
#include "engine/VolumeQueries.h"
#include "engine/WriteHelper.h"
#include "foundation/Digest.h"
#include "foundation/Handle.h"
#include "foundation/Paths.h"
#include "foundation/VBuf.h"
#include "foundation/WaitCond.h"

// Room for a volume root: a drive (C:\) or a server and share name with
// separators, terminator included.
constexpr int VOLUME_ROOT_CHARS = 1024;

// The throttle level at which engine threads pause until it changes.
constexpr uint32_t WAITLV_PAUSE = 0x7ffffff;

// Per-thread state of the speed throttle, found through the engine's TLS slot.
struct ThrottleRecord {
    uint64_t lastTick;
    int32_t debt;
    bool bgMode;
    uint32_t fsInfo;
};

// Parameters of one destination file, decided by WriteFileBody.
struct FileStat;
struct WriteParams {
    const FileStat *stat;
    int64_t size;
    bool unbuffered;
    bool isStream;
    bool isLink;     // a reparse point copied as itself
    bool isHardLink; // a further name of a file already copied
    uint32_t kind;
};

// Copies a path for display: a UNC path without its long prefix gets its second
// backslash back; at most 2080 characters. Returns the length.
int MakeDisplayPath(const wchar_t *path, wchar_t *out);
// Digest length in bytes of the job's digest choice.
int DigestLength(uint32_t verifyFlags);

// Reads the test-write job text "w=size, dirs, files" (both counts at least 1).
bool ParseTestWriteJob(const wchar_t *text, int64_t *fileSize, int *dirs, int *files);

struct VerifyRecord;
struct DigestItem;

typedef BOOL(WINAPI *ReadIoFunc)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
typedef BOOL(WINAPI *WriteIoFunc)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);

class TCopyEngine {
public:
    TCopyEngine();
    ~TCopyEngine();
    TCopyEngine(const TCopyEngine &) = delete;
    TCopyEngine &operator=(const TCopyEngine &) = delete;

    bool SetupJob(const PathList &srcList, const PathList &dstList, CopyInfo *job,
                  const PathList &includeList, const PathList &excludeList);
    bool Start(ProgressInfo *info = nullptr);
    bool GetInfo(ProgressInfo *info, bool withPath);
    bool Suspend();
    bool Resume();
    void Aborted(bool automatic);
    bool End();

    // The throttle level (0 full speed, 1 background only, 2..100 percent of rest,
    // WAITLV_PAUSE); written by the controller at any time.
    void SetWaitLevel(uint32_t level) { waitLv.store(level, std::memory_order_relaxed); }
    uint32_t WaitLevel() const { return waitLv.load(std::memory_order_relaxed); }
    // Physical drives the registered run uses (one bit per drive id).
    uint64_t DriveMask() const { return driveMask; }

private:
    friend class EngineProbe; // test access to the pipeline's internals

    // --- Lifecycle.cpp
    uint64_t IoWindowsBytes() const;
    uint64_t RingDataBytes();
    bool UsesOverlappedIo();
    bool BufferSizeIsEnough();
    bool PrepareTestWrite(const PathList &sources, const PathList &destination);
    bool PrepareCopyTargets(const PathList &sources, const PathList &destination);
    bool PrepareDeleteTargets(const PathList &sources);
    bool AllocBuffers();
    void ReleaseRunBuffers();
    // End's work; a failed Start keeps the error text for the controller.
    bool EndRun(bool keepErrorText);
    void ResetRunState();
    bool StartTestWriteThreads();
    bool StartCopyThreads();
    bool StartDeleteThreads();
    bool JoinThread(OwnedHandle &thread, const char *tag);
    void FinishMainWorker();
    // A note on what a stopped run left undone (`format` takes the count as
    // %llu), for the error text and the file log; nothing when count is 0.
    void AppendStopNote(const wchar_t *format, uint64_t count);
    bool BeginRealPass();
    bool IsAborting() const { return isAbort.load(std::memory_order_relaxed) != 0; }
    bool CopiedAsLink(const FileStat *stat) const
    {
        return ::CopiedAsLink(stat->attributes, info.flags);
    }
    void SetAbort()
    {
        isAbort.store(1, std::memory_order_relaxed);
        if (helperView)
            helperView->abort.store(1);
    }
    uint64_t EffectiveTick(uint64_t now) const;

    // --- Paths.cpp
public:
    // The engine's drive groups and its entry in the shared run table; the
    // controller asks the run table for admission with DriveMask().
    DriveTable &Drives() { return driveTable; }
    RunTable &Runs() { return runTable; }
    // Replaces the volume questions of ProbeVolume and VolumeSectorSize; null
    // restores the system's own.
    void SetVolumeQueries(VolumeQueries *replacement);
    // Replaces the reparse-point and backup-read calls; null restores the
    // system's own.
    void SetExtDataCalls(ExtDataCalls *replacement);
    // Threads that list directories ahead of the walk in the next runs (0:
    // the walk lists every directory itself; by default as many as pay off,
    // more where a list helper takes the destination's listings).
    void SetListingAheadThreads(int count) { listingAheadThreads = count; }
    // Called on the thread that made it once a directory's listing ahead of
    // the walk is complete, before the walk reads it; tests change the tree there.
    void SetListedAheadHook(ListingAhead::ListedHook hook, void *context)
    {
        listedAheadHook = hook;
        listedAheadContext = context;
    }

    // Where the destination's directories listed ahead are listed: as the
    // host decides (a helper process where the host serialises one process's
    // directory queries), or, for tests, always or never in the helper.
    enum ListHelperUse { LIST_HELPER_BY_HOST, LIST_HELPER_ALWAYS, LIST_HELPER_NEVER };
    void SetListHelperUse(ListHelperUse use) { listHelperUse = use; }

private:
    friend class PathsProbe;      // test access to the prepared paths
    friend class ListHelperProbe; // test access to the list helper

    void InitDrivesAndRuns();
    void NoteJobDrives(const PathList &sources, const PathList &destination);
    void NoteDrive(const wchar_t *path);
    bool PrepareDestination();
    bool PrepareSource(int index);
    bool PrepareDeleteTarget(int index);
    bool PreparePath(const wchar_t *given, wchar_t *out, int *prefixLen, wchar_t *root);
    int SplitLastComponent(wchar_t *path, const wchar_t *failText);
    bool RebaseFilters(const wchar_t *path, int parentLen);
    bool IsVolumeRoot(const wchar_t *path, int prefixLen, const wchar_t *root) const;
    bool CheckSameDirectory();
    bool CheckIntoOwnTree(const wchar_t *source);
    void ProbeSourceVolume(const wchar_t *root);
    uint32_t ProbeVolume(const wchar_t *root);
    int VolumeSectorSize(const wchar_t *root, bool allowCluster);
    int SideSectorSize(const wchar_t *root, uint32_t fsInfo);
    uint32_t PathReportFlags(uint32_t registrationFlags, uint32_t runFlags) const;

    // --- Pipeline.cpp
    Request *AllocReqBuf(uint32_t headerBytes, uint64_t wanted, int64_t fileSize,
                         uint64_t *freeOut);
    Request *GetReqBuf(uint32_t headerBytes, uint64_t wanted, uint64_t seq, int64_t fileSize,
                       uint64_t *freeOut);
    void PutBackReqBuf(Request *req);
    bool PostRequest(uint32_t kind, Request *req, const FileStat *stat);
    bool ChangeToWriteMode();
    bool ChangeToWriteModeCore();
    bool TakeRequest(bool inFlight, bool oneCompleted);
    void FreeReq(Request *req);
    bool PostDstScan(int command, uint64_t argument);
    bool WaitDstScan();
    void ServeDstScan();
    bool RunDstScan(int command, uint64_t argument);
    bool WaitMain(DWORD timeoutMs);
    void WakeAll() { mainCond.Notify(); }
    bool ListsDrained() const;
    bool DigestThreadsRun() const;
    // The chunk size for a file of fileSize bytes moved in pieces of at most ioSize.
    uint64_t IoLimitFor(int64_t fileSize, uint64_t ioSize) const;

    // --- OverlappedIo.cpp
    bool ReadFileWithReduce(HANDLE file, BYTE *buffer, DWORD length, OvlNode *node);
    bool WriteFileWithReduce(HANDLE file, const BYTE *buffer, DWORD length, OvlNode *node);
    bool WaitOvl(OvlNode *node, HANDLE file);
    void CancelOvl(HANDLE file, OvlPool &pool);
    bool RaiseSectorSizeAfterInvalidParameter();
    bool WaitPieceInCall(HANDLE file, OvlNode *node, DWORD *done, bool isRead);

    // --- Writing.cpp, WritingDirs.cpp, ForceOps.cpp
public:
    // Forced operations (options of engine/ForceOps.h); the system error of a
    // failure is left in GetLastError().
    static HANDLE ForceCreateFile(const wchar_t *path, DWORD access, DWORD share, DWORD disposition,
                                  DWORD flags, uint32_t options);
    static bool ForceDeleteFile(const wchar_t *path, uint32_t options);
    static bool ForceRemoveDirectory(const wchar_t *path, uint32_t options);

private:
    friend class WriterProbe; // test access to the writer's requests and state

    static DWORD WINAPI WriteThreadMain(void *engine);
    void WriteThread();
    bool AllocWriterBuffers();
    void ReleaseWriterBuffers();
    bool WriteDirTree(int pathLen);
    void WriteFileEntry(int pathLen);
    // The file log's line for a file written, or counted as to be written.
    void LogFileWritten(const FileStat *stat, bool isHardLink, uint32_t extraMark);
    void FixCase(int pathLen);
    bool MakeDstBase(int length);
    bool MakeDstDir(int pathLen, uint32_t kind);
    bool PushDirExt(FileStat *stat);
    bool SetDirAttrs(const FileStat *stat, bool isLink);
    bool SetDirReparse(HANDLE dir, const FileStat *stat);
    bool WriteFileBody(FileStat *copy);
    bool CreateAndWrite(OwnedHandle &file, const WriteParams &params, DWORD *createError);
    bool WriteFileCore(HANDLE file, const WriteParams &params, DWORD access, DWORD flags);
    // `growing` when the file is read back behind its writes.
    bool CollectWrites(HANDLE file, bool all, const WriteParams &params, bool *oneCompleted,
                       bool growing);
    // The weight of a failed write, read from GetLastError().
    uint32_t WriteFailureWeight(int64_t size, bool isStream) const;
    // Creates the destination file `path`. A new name is made without touching
    // anything; an existing one is replaced only when it is the destination's
    // own entry, unless `checkEntry` is false (a stream of a file just made).
    // A refused entry leaves its report text in *refusal and gives no handle.
    HANDLE CreateDstFile(const wchar_t *path, DWORD access, DWORD flags, bool checkEntry,
                         const wchar_t **refusal);
    // The report text when the existing destination name `path` leads
    // elsewhere (a link the job did not make) or is no regular file (a FIFO, a
    // device) and must not be written, truncated or deleted through; null when
    // it may be. `exists` when the name is known to be there.
    const wchar_t *DstEntryRefusal(const wchar_t *path, bool exists);
    // DstEntryRefusal for dstPath, with the refusal reported.
    bool RefuseDstEntry(bool exists);
    // Whether a file of `size` bytes (not a link) is written without the cache.
    bool WritesUnbuffered(int64_t size) const;
    // Whether writing the file in dstPath deletes the existing entry first.
    bool DeletesBeforeWrite(const FileStat *stat) const;
    HANDLE OpenWithRetry(const wchar_t *path, DWORD access, DWORD share, DWORD flags, int tries);
    // Appends the destination name of `stat` to `path` at `pathLen` (dstPath
    // when none is given); returns the new length.
    int AppendDstName(int pathLen, const FileStat *stat)
    {
        return AppendDstName(dstPath, pathLen, stat);
    }
    int AppendDstName(wchar_t *path, int pathLen, const FileStat *stat);
    // The flags a destination file described by `params` is created with.
    DWORD DstCreateFlags(const WriteParams &params) const;
    // Creates the new file `path` for writing and marks it unfinished; fails
    // without touching anything when the name exists.
    static HANDLE CreateNewMarked(const wchar_t *path, DWORD flags);
    void ReportIllegalKind(const wchar_t *text, uint32_t kind);

    VBuf dstDirExtBuf;    // extended data of the directories the writer is inside, a stack
    int writerDirLen = 0; // where the name of the writer's file in hand begins in dstPath

    // --- CreatingAhead.cpp
    // Under Wine creating a file and marking it unfinished are server requests
    // that took the writer 0.4 ms a file, during which no data moved (1,017
    // files of 64 KiB-16 MiB: 0.42 s of a 2.9 s copy). A thread of its own
    // makes the next one while the writer writes the file in hand.
    struct CreatedAhead {
        enum State { IDLE, QUEUED, DONE };
        State state = IDLE; // QUEUED: the thread has it; DONE: the writer takes it
        uint64_t fileSeq = 0;
        DWORD flags = 0;
        OwnedHandle file; // invalid when the creation did not succeed
    };
    static DWORD WINAPI CreateAheadMain(void *engine);
    void CreateAheadThread();
    // Whether the file of `req` is one the writer would create as a new name
    // with nothing before it, so that creating it early changes nothing.
    bool CreatesAhead(const Request *req) const;
    // Writer, with the handle of a plain file in hand: has the next request's
    // file created ahead when it qualifies; called again after each chunk until
    // that request has arrived.
    void CreateNextAhead();
    // Writer: the handle created ahead for `stat`'s file in dstPath with
    // `flags`, or INVALID_HANDLE_VALUE; a file made for another is removed.
    HANDLE TakeCreatedAhead(const FileStat *stat, DWORD flags);
    void DiscardCreatedAhead();
    // Writer, at its end: removes a file made for a request never reached.
    void EndCreatingAhead();
    SRWLOCK aheadLock = SRWLOCK_INIT;
    CONDITION_VARIABLE aheadCond = CONDITION_VARIABLE_INIT;
    CreatedAhead ahead; // guarded by aheadLock while QUEUED
    wchar_t *createdAheadPath = nullptr;
    OwnedHandle aheadThread;
    bool aheadRun = false;
    bool aheadLooked = false; // the request after the file in hand was looked at

    // --- WriteWorkers.cpp
    // Under Wine a small file costs the writer about 0.55 ms in system calls
    // (create 0.3, write 0.1, close 0.14), each a wineserver round trip that
    // waits while the server serves another thread. A probe creating, writing
    // and closing 4 KiB files did 2,100-2,200 files/s on one thread, 3,800 on
    // two and 4,200-4,400 on four. In a whole copy the engine took the same
    // time with two, four or eight workers (a quarter less than with one):
    // there the server's round trips for the reader bound it as well.
    static constexpr int WRITE_WORKER_COUNT = 4;
    // Jobs queued ahead of the oldest result the writer has not taken.
    static constexpr int WRITE_JOB_SLOTS = 32;
    // Files up to this size, whole in one request and written through the
    // cache, go to the workers; their data is copied out of the ring so that
    // its requests are freed in order as before.
    static constexpr uint32_t WRITE_JOB_DATA = 64 * 1024;
    static constexpr uint32_t WRITE_JOB_STAT = FileStatShortSize(MAX_PATH);
    // Where a slot's path, record and state begin; its data is first.
    static constexpr uint64_t JOB_PATH_BYTES = uint64_t(LONG_PATH_SIZE) * sizeof(wchar_t);
    static constexpr uint64_t JOB_STAT_AT = WRITE_JOB_DATA + JOB_PATH_BYTES;
    static constexpr uint64_t JOB_STATE_AT = RoundUpTo(JOB_STAT_AT + WRITE_JOB_STAT, 8);
    // Room for the longest of the fixed operation names a job can fail with.
    static constexpr int JOB_FAILURE_TEXT = 40;
    // A failure a worker met, which the writer reports when it takes the
    // result. The text is a copy, since the job may be done in another process.
    struct JobFailure {
        wchar_t text[JOB_FAILURE_TEXT]; // empty when there was none
        uint32_t flags;
        DWORD code;
        bool Failed() const { return text[0] != 0; }
    };
    // The job's flags and results. They sit in the job's slot, which the
    // helper process may share, so they hold no pointers.
    struct WriteJobState {
        std::atomic<uint32_t> done; // the worker is through with it
        bool preDelete;
        bool readBack; // the copy is read back for verification beside the writing
        bool started;  // it was tried, not skipped by a stop
        bool written;  // complete, with times and attributes
        JobFailure writeFailure;
        JobFailure readBackFailure;
        void Reset(); // the results, for a job queued or done again
    };
    struct WriteJob {
        FileStat *stat; // private copies of the record, the path and the data
        wchar_t *path;
        BYTE *data; // after the write, what was read back from the copy
        WriteJobState *state;
    };
    // The bytes of one slot: data, path, record and state in whole pages, so
    // that every slot's data starts on one: unbuffered read-backs go straight
    // into it.
    static uint64_t WriteJobSlotBytes();
    // Points the jobs at the slots that start at `slots`.
    void PlaceWriteJobs(BYTE *slots);
    static DWORD WINAPI WriteWorkerMain(void *engine);
    void WriteWorker();
    bool AllocWriteJobs();
    void ReleaseWriteJobs();
    bool ReserveWriteJobs();
    void StartWriteWorkers();
    // The helper's section or this process's threads, with the first job.
    bool LaunchWriteWorkers();
    // Lets the workers end once every queued job is through, and waits for them.
    void StopWriteWorkers();
    // Whether the request in hand is a file the workers take.
    bool WorkersTake(const Request *req) const;
    void QueueWriteJob(int pathLen);
    // Takes the results in queue order: every one up to job number `until`,
    // waiting for them, then those already done.
    void TakeWriteResults(uint64_t until);
    void TakeAllWriteResults() { TakeWriteResults(jobsQueued); }
    bool WriteJobsPending() const { return jobsTaken != jobsQueued; }
    // The writer's wait, with mainCond's lock held, while no request waits and
    // jobs are out: a result that is done is taken, else it sleeps until a
    // worker finishes one or a request arrives.
    void WaitForWriteResult();
    void TakeWriteResult(WriteJob &job);
    // The worker's part: the destination side of one file.
    void WriteJobFile(WriteJob &job);
    // Does the job unless the run stops, noting which of the two it was.
    void TryWriteJob(WriteJob &job);
    static void FailJob(JobFailure &failure, const wchar_t *text, uint32_t flags, DWORD code);
    void ReportJobFailure(const JobFailure &failure);

    VBuf writeJobBuf; // the jobs' copies, when the workers are threads of this process
    WriteJob writeJobs[WRITE_JOB_SLOTS] = {};
    // Running numbers of jobs: queued by the writer, begun by a worker, taken
    // back by the writer. Guarded by writeJobLock, except jobsTaken, which only
    // the writer changes.
    uint64_t jobsQueued = 0, jobsBegun = 0, jobsTaken = 0;
    uint64_t jobsSkipped = 0; // queued, but never tried because the run stopped
    SRWLOCK writeJobLock = SRWLOCK_INIT;
    SRWLOCK readBackHookLock = SRWLOCK_INIT; // the test seam is called by one thread at a time
    CONDITION_VARIABLE writeJobCond = CONDITION_VARIABLE_INIT;  // a job was queued
    CONDITION_VARIABLE writeDoneCond = CONDITION_VARIABLE_INIT; // a job is done
    bool writeWorkersRun = false;
    bool writeWorkersStarted = false; // with the first queued file: this run's threads or section
    std::atomic<bool> writerIdle{false}; // the writer waits on mainCond for a result
    OwnedHandle writeWorkers[WRITE_WORKER_COUNT];

    // --- WriteHelper.cpp
public:
    // Where the small files' destination side runs: as the host decides
    // (a helper process where the host serialises one process's file
    // requests), or, for tests, always or never in the helper; `processes`,
    // when not 0, is how many helpers a test has the run start.
    enum WriteHelperUse { WRITE_HELPER_BY_HOST, WRITE_HELPER_ALWAYS, WRITE_HELPER_NEVER };
    void SetWriteHelperUse(WriteHelperUse use, uint32_t processes = 0)
    {
        writeHelperUse = use;
        helpersAsked = processes;
    }
    // The helper process's whole life: serves the jobs of the section named
    // by `handles` until its parent stops it or ends. Returns the exit code.
    int ServeAsWriteHelper(const WriteHelperHandles &handles);

private:
    friend class WriteHelperProbe; // test access to the helper process
    // Whether this run's small files go to helper processes.
    bool WantsWriteHelper() const;
    // Makes the section the jobs go through; false leaves nothing behind,
    // and the in-process workers take the files instead.
    bool StartWriteHelper();
    // Starts the helper processes on the section, once the run has shown
    // enough small files to pay for their start; until then, and for good
    // when none can be started, the writer does the jobs itself.
    void LaunchWriteHelper();
    // Waits for the helpers to end after the last job, or ends them.
    void EndWriteHelper();
    // Wakes the helpers' workers for a job just queued, when one sleeps.
    void WakeWriteHelper();
    // Waits until job `number` is done. A job nobody began is done on this
    // thread instead, and so is every job a vanished helper left undone.
    // `wait` false only looks.
    bool AwaitHelperJob(WriteJob &job, uint64_t number, bool wait);
    // Whether a helper not seen gone names job `number` as the one it does.
    bool LiveHelperTakes(uint64_t number);
    // The seat helper `index` took, or null while it has none.
    const WriteHelperSeat *SeatOf(uint32_t index);
    // Sleeps until a helper finishes a job or one of them ends; a helper
    // that ended is counted out, and once none is left the writer writes.
    void WaitForHelpers();
    // The job's steps on the writer's thread.
    void DoJobHere(WriteJob &job);
    // The engine state the job's steps read, for the helper's engine.
    void FillWriteHelperParams(WriteHelperParams &params) const;
    void AdoptWriteHelperParams(const WriteHelperParams &params);
    // The helper's worker threads: each takes the oldest job not yet begun.
    static DWORD WINAPI WriteHelperWorkerMain(void *engine);
    void WriteHelperWorker();

    // Called by the writer after each result it took, with the number taken
    // so far; tests stop the run or end a helper there.
    typedef void (*JobTakenHook)(void *context, uint64_t taken);
    JobTakenHook jobTakenHook = nullptr;
    void *jobTakenContext = nullptr;
    // Starting a helper costs the run about 0.09 s under Wine (a copy of
    // one small file took 0.11 s in the engine with it, 0.025 s without), about
    // what the writer alone takes for a hundred small files; they start once
    // this many are queued, so that runs of a few files never pay for it.
    static constexpr uint64_t HELPER_START_JOBS = 128;
    WriteHelperUse writeHelperUse = WRITE_HELPER_BY_HOST;
    OwnedHandle helperSection, helperJobsQueued, helperJobDone;
    OwnedHandle helperProcesses[WRITE_HELPER_MAX_PROCESSES];
    DWORD helperProcessIds[WRITE_HELPER_MAX_PROCESSES] = {};
    int helperSeats[WRITE_HELPER_MAX_PROCESSES] = {}; // the seat each took, -1 while unknown
    bool helperGone[WRITE_HELPER_MAX_PROCESSES] = {}; // seen ended (killed, crashed)
    uint32_t helperCount = 0;                         // processes started
    uint32_t helpersAsked = 0;                        // 0: as many as the run wants
    uint64_t jobsRedone = 0;                  // begun by a helper that vanished, done again here
    MappedView<WriteHelperHeader> helperView; // in a helper too, there its own view
    bool helperWanted = false;                // this run's jobs are for a helper
    bool helperServes = false;                // this run's jobs go through the section
    bool helperLaunched = false;              // the helpers' start was tried
    bool helperRunning = false;               // one started and has not been seen gone
    // In a helper: the parent's process, whose end ends the helper, and the
    // seat the helper took.
    HANDLE helperParent = nullptr;
    WriteHelperSeat *helperSeat = nullptr;
    // Whether small files are read back through the handle that wrote them.
    bool readsBackThroughWriter = false;

    // --- TestWrite.cpp
    static DWORD WINAPI TestWriteThreadMain(void *engine);
    void TestWriteThread();
    bool GenerateTestPass(int64_t fileSize, int dirs, int files);
    bool SendTestFile(FileStat *stat);

    // --- Messages.cpp
public:
    // The one way every engine thread reports a failure: 0 when the run stops,
    // 2 when it goes on.
    int ReportError(const wchar_t *message, const wchar_t *path, uint32_t flags);
    bool AppendErrLog(const wchar_t *text, int length = -1);
    // One file-log line; writeTime and size are -1 when the caller has none; the
    // digest's length follows the job's digest choice.
    void WriteFileLog(const wchar_t *path, uint32_t mark, int64_t writeTime, int64_t size,
                      const BYTE *digest);

private:
    void OvlTrace(const OvlNode *node, HANDLE file, const wchar_t *format, ...);
    void CountError(bool isStream, int64_t bytes, bool isWrite);
    int AskQuestion(const wchar_t *line, const wchar_t *path, DWORD code, bool isStop);
    int SystemErrorText(DWORD code, wchar_t *out, int size);
    const wchar_t *DstDisplay() const { return dstPath + dstPrefixLen; }

    // --- Throttle.cpp
public:
    // Sleep owed after `elapsedMs` of work at `level` on a volume `fsInfo`,
    // before the cap of one call.
    static int32_t OwedSleepMs(uint32_t level, uint32_t fsInfo, uint64_t elapsedMs, int32_t debt);

private:
    void ThrottleWait();
    void SetThrottleRecord(ThrottleRecord *record, uint32_t fsInfo);
    ThrottleRecord *CurrentThrottle() const;

    // --- Verifying.cpp
public:
    // Called just before a written file is read back for verification, on the
    // read-back thread or, for a small file, on the worker that wrote it (one
    // call at a time); tests change the copy there. `whole` is true once the
    // writer is done with the file; a file read back while it is written is
    // named before its first read with `whole` false and again once whole.
    // Null when not wanted.
    typedef void (*ReadBackHook)(void *context, const wchar_t *path, bool whole);
    void SetReadBackHook(ReadBackHook hook, void *context)
    {
        readBackHook = hook;
        readBackContext = context;
    }

private:
    friend class VerifyProbe; // test access to the verification state

    // A source digest finished on a chunk that carries no file record.
    struct FinishedDigest {
        uint64_t fileSeq;
        BYTE digest[MAX_DIGEST_LEN];
    };
    static DWORD WINAPI SourceDigestThreadMain(void *engine);
    static DWORD WINAPI DestDigestThreadMain(void *engine);
    void SourceDigestThread();
    void DestDigestThread();
    bool AllocVerifyBuffers();
    void ReleaseVerifyBuffers();
    bool StartDigestThreads();
    bool JoinDigestThreads();
    bool DigestInFlight(Request *req);
    bool FinishSourceDigest(FileStat *stat);
    void TakeSourceDigest(uint64_t fileSeq, BYTE *digest);
    // Names in the error text the written files a stop left unverified.
    void NoteUnverifiedFiles();
    // Files read back into the destination-digest queue and never judged,
    // leaving out those of the file whose record is still queued.
    uint32_t UnjudgedFiles(uint64_t queuedSeq) const;
    DigestItem *AllocDigestItem(const VerifyRecord *record, uint32_t dataLen);
    void PublishDigestItem(DigestItem *item, uint32_t status);
    void CheckDigestItem(DigestItem *item, uint64_t *lastSeq);
    void FinishDigestItem(DigestItem *item);
    void HandleVerifyError(DigestItem *item);
    bool WaitDigestQueueEmpty();
    // Listing runs: compares a file the overwrite rule skips with its
    // destination entry by digest; the names go at pathLen of srcPath.
    void CompareByDigest(const FileStat *srcStat, const FileStat *dstStat, int pathLen);
    bool DigestSide(const wchar_t *path, const FileStat *stat, bool isSource, BYTE *value);
    bool SerialVerifyWanted();
    bool MoveVerifyDue();

    // --- ReadingBack.cpp
    static DWORD WINAPI ReadBackThreadMain(void *engine);
    void ReadBackThread();
    // Whether copies are read back while the writer goes on, not in batches.
    bool ReadsBackBeside() const;
    // Reads one queued copy back into chunks; true once its last item went to
    // the destination-digest thread.
    bool ReadBackRecord(const VerifyRecord *record);
    bool PublishReadData(const VerifyRecord *record);
    uint32_t RecordStatus(const VerifyRecord *record);
    void CallReadBackHook(const wchar_t *path, bool whole);
    uint32_t QueuedRecords();
    // Writer side: queue a finished file (status VERIFY_WRITTEN, VERIFY_WRITE_FAILED
    // or VERIFY_NOTHING_TO_COMPARE) whose path is in dstPath; false stops the file.
    bool AddVerifyRecord(const FileStat *stat, uint32_t status);
    // The record of a file at the end of the read-back list, with `dataLen`
    // bytes of `data` read back already; null, with the failure reported, when
    // there is no room for it.
    VerifyRecord *QueueVerifyRecord(const FileStat *stat, uint32_t status, const BYTE *data,
                                    uint32_t dataLen);
    // After a record was queued: a full list, or a move verified file by
    // file on a drive read in batches, has the queued files verified now.
    bool ReadBackRoomOrBatch();
    // Verifies a file a worker wrote, and read back unless the job says not
    // to, in its place among the files queued before it.
    bool VerifyJobCopy(const WriteJob &job, uint32_t status);
    // The worker's part: reads the copy of a written job back into its data,
    // through `written`, the handle that wrote it, or else through a fresh open.
    void ReadBackJobFile(WriteJob &job, HANDLE written = nullptr);
    // Whether the file WriteFileCore begins, whose first request is `first`,
    // is read back behind its writes.
    bool ReadsBackWhileWriting(const WriteParams &params, const Request *first) const;
    // The record of the file in dstPath the writer begins to write, read
    // back as GrowReadable says its first `end` bytes are written; the
    // writer's AddVerifyRecord for it finishes it.
    void BeginGrowingRecord(const FileStat *stat);
    void GrowReadable(uint64_t end);
    bool FinishGrowingRecord(const FileStat *stat, uint32_t status);
    // Read-back thread: waits until the first `end` bytes of a file being
    // written may be read (its last byte only once it is whole); *writing
    // tells whether the writer is still at it. False when it gave the file
    // up or the run stops.
    bool WaitReadable(const VerifyRecord *record, uint64_t end, bool *writing);
    // Flags of every read-back open: sequential, unbuffered unless the job
    // reads through the cache, with backup semantics where the right is held.
    DWORD ReadBackFlags(bool overlapped) const;
    // 0 reads back what is queued (beside the writing that goes on by
    // itself), 1 also waits for every comparison, 2 is the final batch.
    bool VerifyPending(int mode);
    // Lets the read-back thread read what is queued and end.
    void EndReadBack();
    bool CheckCopySize(HANDLE file, const VerifyRecord *record);
    // The following return true once the record's last item was published.
    bool MakeDigestAsync(const VerifyRecord *record);
    bool ReadBackChunks(HANDLE file, const VerifyRecord *record, bool overlapped, bool writing);
    bool FailReadBack(const VerifyRecord *record, HANDLE file);

    DigestCtx srcDigest, dstDigest;
    BYTE dstDigestValue[MAX_DIGEST_LEN] = {};
    // Written files awaiting read-back (the request list of the source digest
    // is digestList above): the writer appends, the read-back thread reads
    // and pops; its own lock guards it, readBackOpen, readBackEnd and the
    // records' status and readable fields.
    RecordRing fileDigestList;
    bool readBackOpen = false;    // the writer waits for a batch to be read back
    bool readBackEnd = false;     // nothing more will be queued
    uint64_t readBackAwaited = 0; // how far the writer must be before it wakes the read-back
    bool hostCaches = false;      // the host carries unbuffered I/O out through its cache
    VerifyRecord *growingRecord = nullptr; // writer: the file it writes while it is read back
    OwnedHandle readBackThread;
    OvlPool readBackPool; // the read-back's own I/O window
    ThrottleRecord readBackThrottle{};
    RecordRing wDigestList;                    // chunks for the destination-digest thread; own lock
    FinishedDigest *finishedDigests = nullptr; // ring guarded by mainCond's lock
    uint32_t finishedHead = 0, finishedCount = 0;
    DigestItem **readBackItems = nullptr; // read-back thread: items of its reads in flight
    uint32_t readBackHead = 0, readBackCount = 0;
    uint64_t digestFileSeq = 0;  // source-digest thread: the file being digested
    int64_t digestRemaining = 0; // its bytes not yet digested
    bool digestActive = false;   // data chunks belong to that file
    OwnedHandle srcDigestThread, dstDigestThread;
    VBuf srcDigestBuf, dstDigestBuf; // read buffers of the listing comparison
    ReadBackHook readBackHook = nullptr;
    void *readBackContext = nullptr;

    // ---- job and run-level state
    CopyInfo info{};
    PathList srcList, dstList, includeList, excludeList;
    bool isListing = false;
    bool useListBuf = false;
    std::atomic<uint32_t> isPreSearch{0};
    bool isExec = false;
    uint32_t ovlFlag = 0;
    uint32_t filterKinds = 0;
    uint32_t dirWaitFlag = 0;
    bool backupPriv = false;
    bool securityPriv = false;
    FINDEX_INFO_LEVELS findInfoLevel = FindExInfoStandard;
    DWORD findFlags = 0;
    std::atomic<uint32_t> isAbort{0};
    std::atomic<uint32_t> waitLv{0};
    std::atomic<uint32_t> errMode{0};
    RunCounters preCounters{};
    RunCounters execCounters{};
    RunCounters *counters = &execCounters;

    // ---- paths and volumes
    wchar_t *srcPath = nullptr;
    wchar_t *dstPath = nullptr;
    wchar_t *targetPath = nullptr;
    int srcPrefixLen = 0, dstPrefixLen = 0;
    int srcBaseLen = 0, dstBaseLen = 0;
    int dstRootLen = 0; // prefix and volume root of dstPath
    int dstIsContainer = 0;
    int copyDirItself = 0;
    int sameDirRename = 0;
    uint32_t srcFsInfo = 0, dstFsInfo = 0;
    int srcSectorSize = 512, dstSectorSize = 512, maxSectorSize = 512;
    uint64_t dstNonBufMinSize = 0;
    int64_t effectiveGrace = 0;
    bool aclEnabled = false, streamsEnabled = false;
    uint32_t isSameDrive = 0;
    uint64_t maxReadSize = 0, maxWriteSize = 0, maxDigestSize = 0;
    uint64_t writeCallLimit = UINT64_MAX; // the most one write call hands the system
    wchar_t lastSrcRoot[VOLUME_ROOT_CHARS] = {};
    uint64_t driveMask = 0;
    wchar_t dstRoot[VOLUME_ROOT_CHARS] = {}; // volume root of the destination, no prefix
    bool dstVolumeProbed = false;            // dstFsInfo and dstSectorSize answer for dstRoot
    int moveRootOrder = 0;       // move: source root against destination root (-1, 0, 1)
    DWORD saclAccess = 0;        // ACCESS_SYSTEM_SECURITY when opens may ask for the system ACL
    bool atRegistration = false; // SetupJob is preparing: path errors stop the run
    DriveTable driveTable;
    RunTable runTable; // after driveTable: it is closed first
    VolumeQueries *volumeQueries = nullptr;
    ExtDataCalls *extCalls = nullptr;

    // ---- times (milliseconds)
    uint64_t startTick = 0, execStartTick = 0, endTick = 0;
    uint64_t suspendTick = 0;
    bool suspended = false;
    std::atomic<uint32_t> openQuestions{0};
    std::atomic<uint64_t> questionStartTick{0};
    std::atomic<uint64_t> questionTotal{0};

    // ---- buffers and locks
    VBuf mainBuf;
    VBuf errBuf;
    VBuf listBuf;
    CRITICAL_SECTION statLock; // counters shared by the delete workers
    CRITICAL_SECTION errBufLock;
    CRITICAL_SECTION listBufLock;

    // ---- request pipeline (guarded by mainCond's lock)
    TWaitCond mainCond;
    ReqList digestList, pendingList, writeList, writeWaitList;
    Request *writerCurrent = nullptr;
    FileStat *writerStat = nullptr;       // the writer's copy of the file in hand
    FileStat *writerStreamStat = nullptr; // and of the stream in hand
    bool streamsLost = false;             // a stream of the file in hand was not written
    BYTE *allocPtr = nullptr;
    BYTE *freePtr = nullptr;
    bool bufNearFull = false;
    bool drainNow = false;
    uint64_t skipFileSeq = 0;
    int verifyState = 0;
    int dstScanCmd = 0;
    uint64_t dstScanArg = 0;
    bool dstScanResult = false;
    uint64_t nextReqSeq = 1;
    uint64_t nextFileSeq = 1;

    // ---- I/O window
    OvlPool readPool, writePool;
    ReadIoFunc readFileFn;   // ReadFile, or a test's replacement
    WriteIoFunc writeFileFn; // WriteFile, or a test's replacement

    // ---- threads
    OwnedHandle mainWorker; // reader, delete thread or test-write generator
    OwnedHandle writer;
    DWORD tlsSlot = TLS_OUT_OF_INDEXES;
    ThrottleRecord mainThrottle{}, writerThrottle{};

    // --- Reading.cpp
    friend class ReaderReporter;
    struct MkdirEntry {
        FileStat *record; // in dirStatBuf
        int pathLen;      // srcPath length of the directory's parent
        bool create;      // REQ_MAKE_DIR, else REQ_ENTER_DIR
        bool extData;
        bool isLink;
    };
    using WalkedDir = DirIdentity;
    // The listings of a directory made ahead of the walk, and what opening it told.
    struct AheadDir {
        ListingAhead::Taken source, destination;
    };
    static DWORD WINAPI ReadThreadMain(void *engine);
    void ReadThread();
    bool ReadAllSources();
    bool BeginSource(int index);
    bool ReadDirTree(int pathLen, bool needCompare, int filterState, AheadDir *ahead = nullptr);
    bool ScanSrcDir(int pathLen, bool withUpper, int filterState, const DirListing *ahead);
    FileStat *AppendStat(VBuf &buffer, const WIN32_FIND_DATAW &data, bool withUpper,
                         const wchar_t *failText);
    // False, with the collision reported, when the record just appended names
    // an entry the destination already receives under another letter case.
    bool KeepsDestinationName(const FileStat *stat, int pathLen);
    bool ListDestination(int targetPos, const DirListing *ahead);
    // Matches the subdirectories listed from dirStart on with the destination listing.
    void MatchSubdirectories(uint64_t dirStart);
    // Asks for the subdirectories from `from` on (at most the window) to be
    // listed ahead, on the destination side too where they exist there.
    void RequestListingsAhead(const FileStat *from, const BYTE *end, int pathLen, int targetPos,
                              bool compare);
    static void CheckDirAhead(void *engine, bool isSource, const wchar_t *dirPath, DirFacts *facts,
                              OwnedHandle *dir);
    // What opening the directory at `path` for its attributes tells; with
    // `keep`, the directory stays open there, with list access where granted.
    DirFacts DirFactsOf(const wchar_t *path, bool followLink, OwnedHandle *keep = nullptr);
    void StartListingAhead();
    bool ProcessFiles(int pathLen, bool compare);
    void SkipExistingFile(FileStat *record, const FileStat *dst, bool caseFix);
    bool ProcessDirs(int pathLen, uint64_t dirStart, bool needCompare, int filterState);
    // Whether the subdirectory whose path srcPath holds (its name from
    // pathLen on) is walked: the source named itself, or not a link the job
    // does not follow and not a followed link back to one of the directories
    // the walk is inside. A refused one is reported. Where links are
    // followed, `self` receives the directory's identity for walkedDirs.
    // `facts`, when given, were taken as the directory was listed ahead.
    bool AdmitSourceDir(int pathLen, WalkedDir *self, const DirFacts *facts);
    bool IsWalkedDir(const WalkedDir &dir) const;
    static WalkedDir IdentityOf(HANDLE dir);
    // Starts walkedDirs with the source's base directory.
    void BeginWalkedDirs();
    // Whether the destination directory whose path targetPath holds is the
    // destination's own and not a link that leads out of it; a refused one is
    // reported.
    bool AdmitDestinationDir(const DirFacts *facts);
    bool PushMkdir(FileStat *record, int pathLen, bool create, bool extData, bool isLink);
    // The records from `from` to `end` were listed but never reached.
    void CountUnreached(const BYTE *from, const BYTE *end);
    // Requests for a file or a directory in `list`, `taken` left out.
    uint64_t CountEntryRequests(const ReqList &list, const Request *taken) const;
    void ReportUnreached();
    bool FlushMkdirQueue();
    void RestorePath(wchar_t *path, int index, int pathLen);
    bool AllocReaderBuffers();
    void ReleaseReaderBuffers();
    void InitFilterOwner();

    VBuf fileStatBuf; // records of the files of the directory being read
    VBuf dirStatBuf;  // records of subdirectories, a stack over the levels
    VBuf mkdirQueVec; // MkdirEntry: directories not yet announced to the writer
    DstListing dstListing;
    NameCollisions srcNames; // the names of the source directory being listed
    // Where links are followed: the directories the walk is inside, from the
    // source's base down to the one being listed.
    std::vector<WalkedDir> walkedDirs;
    FilterSet filters;
    CompareSettings compareSettings{};
    bool lastSourceSameDrive = false;
    bool anySourcePrepared = false;
    bool dstBasePosted = false;    // the writer was told to make the destination folder
    uint64_t unreachedEntries = 0; // listed, but not reached before the run stopped
    uint64_t unwrittenEntries = 0; // sent on, but left by the writer when it stopped
    bool sourceIsItem = false;     // the current source names one entry, not a folder's contents
    // Wine stats every entry of a listing in the calling process, so listings
    // on further threads overlap; their opens and closes still queue at its
    // server. A diff over 50,000 identical files in 500 directories took the
    // engine 1.5-1.9 s listing alone, 0.9-1.0 s with two threads ahead,
    // 1.0-1.1 s with three or four and 1.1-1.2 s with eight.
    static constexpr int LISTING_AHEAD_THREADS = 2;
    // With the destination listed by the list helper, the threads that wait
    // for it leave the source's listings to others: the same diff took the
    // engine 0.70-0.72 s with two threads and no helper, 0.70 s with two and
    // the helper, 0.51-0.59 s with three or four, 0.52 s with six and 0.55 s
    // with eight (medians of seven, interleaved).
    static constexpr int LISTING_AHEAD_THREADS_HELPED = 4;
    static constexpr int LISTING_AHEAD_BY_DEFAULT = -1;
    // Subdirectories of one level asked for ahead of the one being walked.
    static constexpr int LISTING_AHEAD_WINDOW = 6;
    // The helper's start slows the run's own requests to Wine's server for
    // a while: a diff over 40 directories of 100 files took the engine 0.13 s
    // with the helper started at the 32nd listing, 0.08-0.09 s without it. On
    // 500 such directories it saves some 0.2 s, about 0.45 ms a directory, so
    // it starts late enough that a tree of a few dozen directories never pays.
    static constexpr uint32_t LIST_HELPER_START_AT = 64;
    // One answer's entries: some 14,000 names of ten letters. A larger
    // directory is listed in-process.
    static constexpr uint64_t LIST_HELPER_ROOM = 1024 * 1024;
    // Whether this run's destination listings go to a helper process.
    bool WantsListHelper() const;
    ListHelper listHelper; // before the pool, whose threads ask it
    ListHelperUse listHelperUse = LIST_HELPER_BY_HOST;
    uint32_t listHelperStartAt = LIST_HELPER_START_AT;
    uint64_t listHelperRoom = LIST_HELPER_ROOM;
    bool listHelperAwaitsStart = false; // for tests: every listing ahead in the helper
    ListingAhead listingAhead;
    int listingAheadThreads = LISTING_AHEAD_BY_DEFAULT;
    ListingAhead::ListedHook listedAheadHook = nullptr;
    void *listedAheadContext = nullptr;
    int walkDepth = 0;            // levels of ReadDirTree the walk is inside
    wchar_t *aheadPath = nullptr; // where the paths asked for are made

    // --- OpenWorkers.cpp
    static constexpr int OPEN_WORKER_COUNT = 10;
    struct OpenNode {
        FileStat *record;
        wchar_t *path; // private copy of the full path
    };
    static DWORD WINAPI OpenWorkerMain(void *engine);
    void OpenWorker();
    bool StartOpenWorkers();
    void StopOpenWorkers();
    bool AllocOpenBuffers();
    void ReleaseOpenBuffers();
    bool OpenOrQueue(FileStat *record, int pathLen);
    // Flags of every source open: sequential, unbuffered unless the job
    // reads through the cache, with backup semantics where the right is held.
    DWORD SourceReadFlags() const;
    bool OpenSrcFile(wchar_t *path, FileStat *record);
    // Why an opened source is not read as a file (a reason kept in openError),
    // or 0 when it is an ordinary file the job copies.
    DWORD SourceRefusal(HANDLE handle, const wchar_t *path, const FileStat *record, bool openLink);
    bool CheckEmptySource(const wchar_t *path, FileStat *record);
    HANDLE OpenSrcHandle(const wchar_t *path, DWORD access, DWORD flags, bool *writeShared);
    void ReadBatch(int pathLen);
    void CloseBatch(int count);
    bool ReadOne(int index, int pathLen);
    bool ReadFileBody(uint32_t kind, FileStat *record);
    void FailRead(FileStat *record, uint32_t kind, bool isStream, bool chunkSent, bool modified);
    bool SendEmptyOnReadError(FileStat *record, uint32_t kind, int answer);
    bool ReadLinkData(uint32_t kind, FileStat *record);

    // --- ExtendedData.cpp
    friend class FileExtSink;
    friend class DirExtSink;
    bool ReadFileExt(wchar_t *path, FileStat *record, int pathLen);
    bool AddStreamRecord(wchar_t *path, int pathLen, int64_t size, const wchar_t *name,
                         uint32_t nameBytes);
    bool QueryStreams(wchar_t *path, FileStat *record, int pathLen);
    BYTE *ReserveFileBlob(uint32_t bytes);
    bool SendFileExt(int index, int pathLen, FileStat *record);
    bool SendExtBlob(uint32_t kind, FileStat *record, bool isAcl);
    Request *ReadDirExt(const MkdirEntry &entry);
    bool ReadDirBlobs(HANDLE dir, FileStat *record, bool isLink);
    Request *CarryDirBlobs(FileStat *record, const wchar_t *display);
    bool ApplyFileExt(HANDLE file, int nameEnd);
    void ReleaseExtBuffers();

    BYTE *streamQueryBuf = nullptr; // the stream query's answer, made at first use

    // --- HardLinks.cpp
    void LearnHardLinkSupport();
    bool AllocLinkBuffers();
    void ReleaseLinkBuffers();
    LinkCheck RegisterLink(const wchar_t *path, HANDLE handle, BYTE *identity);
    bool MakeHardLink(const FileStat *stat);
    bool KeepsLinks() const { return keepsLinks; }

    HardLinkTable hardLinks;
    wchar_t *linkBuffer = nullptr; // the destination base, then a first name's path
    bool keepsLinks = false;       // the current source and the destination hold hard links

    VBuf openTableBuf; // FileStat pointers of the current batch, in reading order
    int openCount = 0;
    VBuf openPathBuf; // the path copies of the open queue's nodes
    OpenNode *openNodes = nullptr;
    OpenNode **openFree = nullptr;  // stack of free nodes
    OpenNode **openQueue = nullptr; // ring of queued nodes, oldest first
    int openNodeCount = 0, openFreeCount = 0, openQueueHead = 0, openQueueCount = 0;
    SRWLOCK openLock = SRWLOCK_INIT;
    CONDITION_VARIABLE openCond = CONDITION_VARIABLE_INIT;
    bool openRun = false;
    // Files handed to OpenOrQueue in this run: the pool starts with the second,
    // so a run of one file does without its threads (each thread's start and
    // end costs the run about half a millisecond under Wine).
    uint64_t openRequests = 0;
    OwnedHandle openWorkers[OPEN_WORKER_COUNT];

    // --- FinalPaths.cpp
    // True when the entry open in `handle` is not the one at `walked` but what
    // a link there leads to (its final path is elsewhere).
    bool LeadsElsewhere(HANDLE handle, const wchar_t *walked);
    // The same for a name not yet opened; false when it cannot be opened.
    bool NameLeadsElsewhere(const wchar_t *walked);

    // --- Deleting.cpp
    static DWORD WINAPI DeleteThreadMain(void *engine);
    void DeleteThread();
    bool DeleteAllTargets();
    bool WipesContents() const;
    bool SharesDeleteCounters() const;
    int InitialFilterState() const;
    bool KeepsDirsUnderFilters() const;
    bool DeleteDirTree(wchar_t *path, int pathLen, int filterState);
    bool DelDir(wchar_t *path, int pathLen, const wchar_t *name, DWORD attributes, int verdict);
    bool RemoveEmptiedDir(wchar_t *path, int pathLen, int nameLen, bool isLink);
    bool DeleteOneFile(wchar_t *path, int pathLen, const wchar_t *name, DWORD attributes,
                       int64_t size);
    // Counts and reports a name kept because it leads elsewhere (a link the
    // listing does not mark): every removal through it would remove its target.
    void ReportKeptLink(const wchar_t *operation, const wchar_t *shown, bool isDir, int64_t size,
                        bool sharedCounters);
    bool PrepareWipeLayout();
    bool WipeFile(const wchar_t *path, int64_t size);
    static HANDLE WipeOpen(void *owner, const wchar_t *path, DWORD access, DWORD flags);
    static bool WipeWritePiece(void *owner, HANDLE file, const BYTE *data, DWORD length,
                               uint64_t offset);
    static void WipePace(void *owner);

    struct WipeLayout *wipeLayout = nullptr; // the patterns inside mainBuf

    // --- DeleteWorkers.cpp
    static constexpr int DELETE_WORKER_COUNT = 10;
    struct DeleteNode {
        DeleteNode *next; // in the free stack or the queue
        DWORD attributes;
        int64_t size;
        int dirLen;    // where the name starts in path
        wchar_t *path; // private copy of the full path
        wchar_t *name; // inside path
    };
    static DWORD WINAPI DeleteWorkerMain(void *engine);
    void DeleteWorker();
    bool AllocDeletePool();
    void ReleaseDeletePool();
    void StartDeleteWorkers();
    bool StopDeleteWorkers();
    void TerminateDeleteWorkers();
    bool DeleteWorkersReady();
    bool WorkersTakeDeletions() const;
    bool QueueDelete(wchar_t *path, int pathLen, const wchar_t *name, DWORD attributes,
                     int64_t size);
    void WaitDeleteQueue();

    TWaitCond deleteCond; // guards the pool, the queue and the workers' state
    VBuf deletePathBuf;   // the nodes' path copies, committed as nodes are first used
    DeleteNode *deleteNodes = nullptr;
    DeleteNode *deleteFree = nullptr; // stack of free nodes
    DeleteNode *deleteQueueHead = nullptr, *deleteQueueTail = nullptr;
    int deleteNodeCount = 0, deleteFreeCount = 0;
    bool deleteRun = false;
    int deleteWorkersRunning = 0;
    OwnedHandle deleteWorkers[DELETE_WORKER_COUNT];

    // --- SyncRemoval.cpp
    bool RemovesDstExtras(bool needCompare) const;
    void RemoveDstExtras(int targetPos, int filterState);
    bool RemoveExtra(wchar_t *path, int pathLen, const FileStat *extra);
    void DeleteDstExtra(int pathLen);
    // The writer's removals of extras handed to the delete workers and maybe
    // not yet done; a directory takes its times only after they are.
    bool writerDeletesQueued = false;
    void AwaitWriterDeletes();

    // --- Moving.cpp
    friend class MoveProbe; // test access to the move list
    enum MoveState : int32_t { MOVE_WAITING = 0, MOVE_TRANSFERRED = 1, MOVE_FAILED = 2 };
    struct MoveEntry {
        uint64_t fileSeq;
        int64_t size;
        uint64_t writeTime;
        int32_t state;
        uint32_t attributes;
        uint8_t keep;           // the source was not read whole: never delete it
        uint16_t displayOffset; // where the path starts without its long-path prefix
        wchar_t path[1];        // the full source path, terminated
    };
    bool AllocMoveList();
    void ReleaseMoveList();
    bool AddMoveEntry(const wchar_t *path, int length, const FileStat *stat, int32_t state);
    MoveEntry *FindMoveEntry(uint64_t fileSeq, MoveEntry *from);
    void SetMoveState(uint64_t fileSeq, int32_t state);
    void NoteWriteResult(uint64_t fileSeq, bool written, bool readBack);
    void NoteLinkDirResult(const FileStat *stat, bool finished);
    void NoteMovedLink(const FileStat *record, int dirLen);
    void ReadMovedFile(int index, int pathLen);
    void NoteMovedSkip(const FileStat *record, int pathLen);
    void NoteMovedDir(const FileStat *record, int dirLen, int srcSkipsBefore);
    bool ProcessMoveList(bool final);
    void TakeMovedSources(bool waitFirst);
    bool MoveHeadIsBeingRead();
    void KeepUnanswered();
    void DeleteMovedSource(const MoveEntry *entry);

    RecordRing moveList;
    MoveEntry *moveCursor = nullptr; // the entry whose state was set last
    uint64_t moveReadingSeq = 0;     // an entry whose source is still being sent on
};
