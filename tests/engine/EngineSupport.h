// Helpers of the engine tests: access to the engine's internals, a job record
// with the program's defaults, a message-only notice window that answers error
// questions from a script, and a driver that runs one job to its end notice.
#pragma once
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "engine/CopyEngine.h"
#include "foundation/Digest.h"

constexpr UINT TEST_NOTIFY_MSG = 0x8064;

// The long-path form of a test path, whether it names anything, and its ASCII
// letters for a test's failure text (others print as '?').
std::wstring Long(const std::wstring &path);
bool Exists(const std::wstring &path);
std::string Narrow(const std::wstring &text);
// Sets a file's or a directory's modification time (FILETIME units).
bool SetWriteTime(const std::wstring &path, uint64_t time);
// A file's or a directory's modification time; 0 when it cannot be read.
uint64_t WriteTimeOf(const std::wstring &path);
// How often each of `files` (paths relative to a tree, with their contents)
// has a line of `kind` ('+', '-') in a run's file log.
std::map<std::wstring, int>
LoggedCounts(const std::wstring &log, wchar_t kind,
             const std::vector<std::pair<std::wstring, std::string>> &files);
constexpr uint64_t MiB = 1024 * 1024;

// The friend of TCopyEngine through which tests reach its internals.
class EngineProbe {
public:
    explicit EngineProbe(TCopyEngine &engine) : e(engine) {}

    // A ring of `bytes` with the sizes and drive mode the allocation rules read,
    // without any thread; every list starts empty.
    bool PrepareRing(uint64_t bytes, int sector, uint64_t readSize, uint32_t ovlNum,
                     uint64_t ovlSize, bool sameDrive);
    Request *Alloc(uint32_t headerBytes, uint64_t wanted, int64_t fileSize,
                   uint64_t *freeOut = nullptr);
    Request *Get(uint32_t headerBytes, uint64_t wanted, uint64_t seq, int64_t fileSize);
    void Free(Request *req);
    BYTE *RingStart() const { return e.mainBuf.Base(); }
    uint64_t RingCommitted() const { return e.mainBuf.Committed(); }
    BYTE *&AllocPtr() { return e.allocPtr; }
    BYTE *&FreePtr() { return e.freePtr; }
    uint64_t &SkipFileSeq() { return e.skipFileSeq; }
    uint64_t NextFileSeq() const { return e.nextFileSeq; }
    bool BufNearFull() const { return e.bufNearFull; }
    // The files whose first request waits for the writer, the one in hand included.
    int FilesQueuedForWriter();
    DWORD OvlFlag() const { return e.ovlFlag; }
    CopyInfo &Info() { return e.info; }
    std::atomic<uint32_t> &IsPreSearch() { return e.isPreSearch; }
    std::atomic<uint32_t> &ErrMode() { return e.errMode; }
    bool IsAborting() const { return e.IsAborting(); }
    RunCounters &Counters() { return *e.counters; }
    uint64_t &MaxReadSize() { return e.maxReadSize; }
    uint64_t &MaxWriteSize() { return e.maxWriteSize; }
    int &MaxSectorSize() { return e.maxSectorSize; }
    int &SrcSectorSize() { return e.srcSectorSize; }
    int &DstSectorSize() { return e.dstSectorSize; }
    void SetWriteHook(WriteIoFunc hook) { e.writeFileFn = hook; }
    void SetReadHook(ReadIoFunc hook) { e.readFileFn = hook; }
    // Whether the last run started the writer's workers (threads or helper).
    bool WriteWorkersStarted() const { return e.writeWorkersStarted; }

    // Messages.
    void UseFileLog(uint32_t fileLogFlags, uint32_t verifyFlags);
    std::wstring FileLogText() const;
    std::wstring ErrText() const;
    bool AppendErrLog(const wchar_t *text) { return e.AppendErrLog(text); }
    void WriteFileLog(const wchar_t *path, uint32_t mark, int64_t time, int64_t size,
                      const BYTE *digest)
    {
        e.WriteFileLog(path, mark, time, size, digest);
    }
    int Report(const wchar_t *message, const wchar_t *path, uint32_t flags)
    {
        return e.ReportError(message, path, flags);
    }
    void Trace(const OvlNode *node, const wchar_t *text)
    {
        e.OvlTrace(node, nullptr, L"%ls", text);
    }
    void SetNotify(HWND window)
    {
        e.info.hNotifyWnd = window;
        e.info.uNotifyMsg = TEST_NOTIFY_MSG;
    }

    // The I/O window.
    bool InitPools(uint32_t nodes) { return e.readPool.Init(nodes) && e.writePool.Init(nodes); }
    OvlPool &ReadPool() { return e.readPool; }
    OvlPool &WritePool() { return e.writePool; }
    bool ReadWithReduce(HANDLE file, BYTE *buffer, DWORD length, OvlNode *node)
    {
        return e.ReadFileWithReduce(file, buffer, length, node);
    }
    bool WriteWithReduce(HANDLE file, const BYTE *buffer, DWORD length, OvlNode *node)
    {
        return e.WriteFileWithReduce(file, buffer, length, node);
    }
    bool WaitOvl(OvlNode *node, HANDLE file) { return e.WaitOvl(node, file); }
    bool RaiseSectorSize() { return e.RaiseSectorSizeAfterInvalidParameter(); }

    // The throttle, called on the current thread with its own record.
    void InstallThrottle(ThrottleRecord *record, uint32_t fsInfo)
    {
        e.SetThrottleRecord(record, fsInfo);
    }
    void ThrottleWait() { e.ThrottleWait(); }

    // The listings made ahead of the walk in the last run: those the walk
    // took, and the most held at once.
    uint64_t ListingsTakenAhead() const { return e.listingAhead.TakenAhead(); }
    int PeakListingsHeld() const { return e.listingAhead.PeakHeld(); }

    // What End must have released.
    bool RunResourcesReleased() const;

private:
    TCopyEngine &e;
};

// The job record the controller makes from default settings.
CopyInfo DefaultJob(uint32_t mode);

// A message-only window on the calling thread that receives the engine's notices.
class NoticeWindow {
public:
    NoticeWindow();
    ~NoticeWindow();
    HWND Handle() const { return hwnd; }

    // Answers given to the error questions in order; the last one repeats.
    std::vector<int32_t> answers{ANSWER_CONTINUE};
    int questions = 0;
    std::vector<std::wstring> questionTexts;
    std::vector<uint32_t> questionCanContinue;
    int endNotices = 0;
    WPARAM lastEndWParam = ~WPARAM(0);
    int drainNotices = 0;
    VBuf *listBuf = nullptr; // emptied on a drain notice
    std::wstring drained;

    // Pumps messages until the end notice arrives; false after `timeoutMs`.
    bool PumpUntilEnd(DWORD timeoutMs);
    // Pumps messages for `ms` milliseconds.
    void PumpFor(DWORD ms);

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    HWND hwnd = nullptr;
};

struct RunOutcome {
    bool setupOk = false;
    bool startOk = false;
    bool ended = false;
    bool endOk = false;
    bool released = false;
    ProgressInfo first{};
    ProgressInfo last{};
    std::wstring errText;
    std::wstring fileLog;
};

// Registers, starts and ends one job, answering questions through `window`.
RunOutcome RunJob(TCopyEngine &engine, NoticeWindow &window, CopyInfo job,
                  const std::vector<std::wstring> &sources, const std::wstring &destination,
                  const std::vector<std::wstring> &includes = {},
                  const std::vector<std::wstring> &excludes = {});

// Where a read or write handed to a replaced system call lands: the offset in
// its OVERLAPPED, or without one the handle's file pointer.
uint64_t IoOffsetOf(HANDLE file, const OVERLAPPED *ovl);

// Every read or write the engine handed the system, as the system received
// it: RecordingReadFile and RecordingWriteFile, installed with SetReadHook and
// SetWriteHook, append to these; a test clears them before its run and reads
// them after the run has ended.
struct IoCall {
    uint64_t offset;
    DWORD length;
    uintptr_t buffer;
};
extern std::vector<IoCall> recordedReads, recordedWrites;
BOOL WINAPI RecordingReadFile(HANDLE file, LPVOID buffer, DWORD length, LPDWORD done,
                              LPOVERLAPPED ovl);
BOOL WINAPI RecordingWriteFile(HANDLE file, LPCVOID buffer, DWORD length, LPDWORD done,
                               LPOVERLAPPED ovl);

// `size` deterministic bytes that differ with `seed`, as file contents.
std::string Pattern(size_t size, unsigned seed);

// The digest of `data` in lower-case hex, as the verify texts show it.
std::wstring DigestHex(DigestKind kind, const std::string &data);

// Size of the file at `path`, or -1 when it does not exist or is a directory.
int64_t FileSizeOf(const std::wstring &path);
bool IsDirectory(const std::wstring &path);
