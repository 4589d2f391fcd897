// Helpers of the engine tests (see EngineSupport.h).
#include "EngineSupport.h"

#include <cstring>
#include <mutex>

#include "support/DeviceIoDrives.h"

// Gives the engine tests what they need around an engine: files to prepare and inspect, access to
// its internals through EngineProbe, and a window that answers its notices. RunJob joins these: it
// sets up and starts a job, pumps messages until the end notice arrives, collects the texts and
// then ends the engine. The recording I/O functions append to two shared lists under one lock.
// Long adds the prefix that turns off Windows' path parsing, so its callers must pass absolute
// paths with backslashes.
std::wstring Long(const std::wstring &path)
{
    return L"\\\\?\\" + path;
}

// True for files and directories alike. Any failure to read the attributes counts as absent.
bool Exists(const std::wstring &path)
{
    return GetFileAttributesW(Long(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// For printing in test messages only: each UTF-16 unit of 128 or more becomes '?', so a surrogate
// pair turns into two.
std::string Narrow(const std::wstring &text)
{
    std::string out;
    for (wchar_t c : text)
        out += c < 128 ? char(c) : '?';
    return out;
}

bool SetWriteTime(const std::wstring &path, uint64_t time)
{
    // Backup semantics are what allow a directory to be opened, so the time can be set on folders
    // as well as files.
    HANDLE handle = CreateFileW(Long(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    // The 64-bit time is split into the low and high halves of a FILETIME; WriteTimeOf joins them
    // again in the same order.
    FILETIME written{DWORD(time), DWORD(time >> 32)};
    bool set = SetFileTime(handle, nullptr, nullptr, &written);
    CloseHandle(handle);
    return set;
}

// Returns 0 when the path cannot be read, so 0 must not be used as a real expected time.
uint64_t WriteTimeOf(const std::wstring &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(Long(path).c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) |
           data.ftLastWriteTime.dwLowDateTime;
}

// Counts, for each file name, the log lines that start with the given kind and a space and contain
// the name after a backslash.
std::map<std::wstring, int>
LoggedCounts(const std::wstring &log, wchar_t kind,
             const std::vector<std::pair<std::wstring, std::string>> &files)
{
    std::map<std::wstring, int> counts;
    // Every file starts at zero, so one that was never logged still appears in the result.
    for (const auto &file : files)
        counts[file.first] = 0;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find(L"\r\n", at);
        // The last line may lack its line break. The next position then lies past the end of the
        // text, which stops the loop.
        if (end == std::wstring::npos)
            end = log.size();
        std::wstring line = log.substr(at, end - at);
        at = end + 2;
        if (line.size() < 2 || line[0] != kind || line[1] != L' ')
            continue;
        for (auto &entry : counts) {
            // This is a substring match: "a.txt" is also found in a line for "a.txt.bak". The
            // names passed in should not be prefixes of one another.
            if (line.find(L"\\" + entry.first) != std::wstring::npos)
                entry.second++;
        }
    }
    return counts;
}

// Puts the engine in the state of a run with an empty ring buffer, without setting up a job, so
// that Alloc, Get and Free can be tested alone.
bool EngineProbe::PrepareRing(uint64_t bytes, int sector, uint64_t readSize, uint32_t ovlNum,
                              uint64_t ovlSize, bool sameDrive)
{
    e.info.maxOvlNum = ovlNum;
    e.info.maxOvlSize = ovlSize;
    // Overlapped I/O is switched on only from two parallel requests upwards.
    e.ovlFlag = ovlNum >= 2 ? FILE_FLAG_OVERLAPPED : 0;
    e.maxReadSize = readSize;
    e.maxSectorSize = sector;
    e.isSameDrive = sameDrive ? 1 : 0;
    e.ResetRunState();
    if (!e.mainBuf.Reserve(bytes, bytes))
        return false;
    // Both pointers start at the base, which is how the ring looks before anything is allocated.
    e.allocPtr = e.freePtr = e.mainBuf.Base();
    return true;
}

// AllocReqBuf is called with mainCond held, as is FreeReq in Free. Get calls GetReqBuf without
// holding it.
Request *EngineProbe::Alloc(uint32_t headerBytes, uint64_t wanted, int64_t fileSize,
                            uint64_t *freeOut)
{
    e.mainCond.Lock();
    Request *req = e.AllocReqBuf(headerBytes, wanted, fileSize, freeOut);
    e.mainCond.Unlock();
    return req;
}

Request *EngineProbe::Get(uint32_t headerBytes, uint64_t wanted, uint64_t seq, int64_t fileSize)
{
    return e.GetReqBuf(headerBytes, wanted, seq, fileSize, nullptr);
}

void EngineProbe::Free(Request *req)
{
    e.mainCond.Lock();
    e.FreeReq(req);
    e.mainCond.Unlock();
}

void EngineProbe::UseFileLog(uint32_t fileLogFlags, uint32_t verifyFlags)
{
    e.info.fileLogFlags = fileLogFlags;
    e.info.verifyFlags = verifyFlags;
    e.useListBuf = true;
    // The buffer is reserved on first use only; later calls keep it and just drop the old text.
    if (!e.listBuf.Base())
        e.listBuf.Reserve(1 * MiB, 4 * MiB);
    e.listBuf.SetUsed(0);
}

static std::wstring TextOf(const VBuf &buffer)
{
    if (!buffer.Base())
        return std::wstring();
    // Used() counts bytes, so it is divided by the character size. It is cut to the limit first,
    // so that nothing past the buffer's end is read.
    return std::wstring(reinterpret_cast<const wchar_t *>(buffer.Base()),
                        size_t(buffer.Used() < buffer.Limit() ? buffer.Used() : buffer.Limit()) /
                            sizeof(wchar_t));
}

std::wstring EngineProbe::FileLogText() const
{
    return TextOf(e.listBuf);
}

std::wstring EngineProbe::ErrText() const
{
    // A full buffer (used at its limit) ends with the zero-terminated warning.
    if (e.errBuf.Used() >= e.errBuf.Limit())
        return std::wstring(reinterpret_cast<const wchar_t *>(e.errBuf.Base()));
    return TextOf(e.errBuf);
}

// Holds only when buffers, pools, threads, lists and the listing ahead are all gone, so one
// leftover makes it false. RunJob asks after End.
bool EngineProbe::RunResourcesReleased() const
{
    return !e.mainBuf.Base() && !e.listBuf.Base() && !e.readPool.Ready() && !e.writePool.Ready() &&
           !e.mainWorker.Valid() && !e.writer.Valid() && e.srcList.Count() == 0 &&
           e.dstList.Count() == 0 && e.listingAhead.Stopped() && !e.aheadPath;
}

CopyInfo DefaultJob(uint32_t mode)
{
    CopyInfo job{};
    job.mode = mode;
    job.overWrite = mode == MODE_TEST ? OVW_ALWAYS : OVW_SIZEDATE;
    job.bufSize = 64 * MiB;
    job.maxOpenFiles = 256;
    job.maxOvlSize = 1 * MiB;
    job.maxOvlNum = 20;
    job.maxAttrSize = 8192 * MiB;
    job.maxDirSize = 8192 * MiB;
    job.maxMoveSize = 128 * MiB;
    job.maxDigestListSize = 128 * MiB;
    job.nonBufMinNtfs = 64 * 1024;
    job.nonBufMinFat = 128 * 1024;
    job.maxLinkHash = 300000;
    job.allowContFsize = 0x40000000;
    job.uNotifyMsg = TEST_NOTIFY_MSG;
    job.minSize = -1;
    job.maxSize = -1;
    // The flag fixes the decision as different drives for test-write jobs instead of leaving it to
    // the drive answers.
    if (mode == MODE_TEST)
        job.flags |= FLAG_FIX_DIFFDRIVE;
    return job;
}

NoticeWindow::NoticeWindow()
{
    // The static initializer registers the class once per process; registering the same name again
    // for a second window would fail.
    static ATOM atom = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"TxEngineTestNotice";
        return RegisterClassW(&wc);
    }();
    (void)atom;
    // A message-only window is never shown. It belongs to the thread that creates it, so the
    // pumping calls and the destructor must run on that thread.
    hwnd = CreateWindowExW(0, L"TxEngineTestNotice", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
    // Messages that arrive during creation come before this pointer is set. Proc then finds null
    // and passes them to the default handler.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

NoticeWindow::~NoticeWindow()
{
    DestroyWindow(hwnd);
}

LRESULT CALLBACK NoticeWindow::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto self = reinterpret_cast<NoticeWindow *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg != TEST_NOTIFY_MSG || !self)
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    if (wParam == NOTICE_END) {
        self->endNotices++;
        self->lastEndWParam = wParam;
    } else if (wParam == NOTICE_ERROR_QUESTION) {
        auto question = reinterpret_cast<ErrorQuestion *>(lParam);
        // Questions take the prepared answers in order, and the last one repeats: with two
        // answers, a third question gets index 1. The list must hold at least one answer.
        size_t index = size_t(self->questions) < self->answers.size() ? size_t(self->questions)
                                                                      : self->answers.size() - 1;
        self->questions++;
        self->questionTexts.push_back(question->message);
        self->questionCanContinue.push_back(question->canContinue);
        // The reply goes straight into the sender's structure, which must stay alive until this
        // handler returns.
        question->answer = self->answers[index];
    } else if (wParam == NOTICE_DRAIN_FILELOG) {
        self->drainNotices++;
        if (self->listBuf) {
            self->drained.append(reinterpret_cast<const wchar_t *>(self->listBuf->Base()),
                                 size_t(self->listBuf->Used() / sizeof(wchar_t)));
            // Emptying the buffer after copying keeps the text from being collected twice, as
            // RunJob later appends whatever is still in it.
            self->listBuf->SetUsed(0);
        }
    }
    return 0;
}

// Returns false on timeout. The notice count is not reset here, so a window that has already seen
// an end notice returns true at once.
bool NoticeWindow::PumpUntilEnd(DWORD timeoutMs)
{
    ULONGLONG until = GetTickCount64() + timeoutMs;
    while (endNotices == 0) {
        ULONGLONG now = GetTickCount64();
        if (now >= until)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, DWORD(until - now), QS_ALLINPUT);
        MSG msg;
        // The queue is emptied completely, because the wait above does not wake again for messages
        // that were already there when it last returned.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
    return true;
}

// Pumps for the full time whatever notices arrive, unlike PumpUntilEnd.
void NoticeWindow::PumpFor(DWORD ms)
{
    ULONGLONG until = GetTickCount64() + ms;
    for (ULONGLONG now = GetTickCount64(); now < until; now = GetTickCount64()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, DWORD(until - now), QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
}

RunOutcome RunJob(TCopyEngine &engine, NoticeWindow &window, CopyInfo job,
                  const std::vector<std::wstring> &sources, const std::wstring &destination,
                  const std::vector<std::wstring> &includes,
                  const std::vector<std::wstring> &excludes)
{
    RunOutcome outcome;
    // Jobs run here take Windows' I/O path unless the test chose its own drive
    // answers; the program's tests, under Wine, take the host's synchronous one.
    static DeviceIoDrives deviceIo;
    if (engine.Drives().Queries() == &SystemDriveQueries())
        engine.Drives().SetQueries(&deviceIo);
    job.hNotifyWnd = window.Handle();
    PathList sourceList, destinationList, includeList, excludeList;
    for (const std::wstring &source : sources)
        sourceList.AddPath(source.c_str());
    destinationList.AddPath(destination.c_str());
    for (const std::wstring &pattern : includes)
        includeList.AddPath(pattern.c_str());
    for (const std::wstring &pattern : excludes)
        excludeList.AddPath(pattern.c_str());
    EngineProbe probe(engine);
    outcome.setupOk = engine.SetupJob(sourceList, destinationList, &job, includeList, excludeList);
    if (outcome.setupOk) {
        outcome.startOk = engine.Start(&outcome.first);
        if (outcome.startOk) {
            // Must be set before pumping starts; without it, a drain notice would be counted but
            // its text not collected.
            window.listBuf = outcome.first.listBuf;
            outcome.ended = window.PumpUntilEnd(120000);
            engine.GetInfo(&outcome.last, true);
            // Drained text comes first, then what is left in the buffer, which keeps the log in
            // written order.
            outcome.fileLog = window.drained + probe.FileLogText();
        }
    }
    outcome.errText = probe.ErrText();
    // End runs even after a failed setup or start. It comes after the texts are read, because the
    // list buffer is expected to be gone afterwards.
    outcome.endOk = engine.End();
    outcome.released = probe.RunResourcesReleased();
    return outcome;
}

// An overlapped call carries its own offset. Otherwise the file position counts, read by moving
// zero bytes from the current place, so this must be called before the I/O moves it.
uint64_t IoOffsetOf(HANDLE file, const OVERLAPPED *ovl)
{
    if (ovl)
        return (uint64_t(ovl->OffsetHigh) << 32) | ovl->Offset;
    LARGE_INTEGER position{};
    SetFilePointerEx(file, LARGE_INTEGER{}, &position, FILE_CURRENT);
    return uint64_t(position.QuadPart);
}

// Repeatable data: the same size and seed always give the same bytes. The arithmetic wraps at 32
// bits, and the top byte is taken because the low bits of such a generator repeat quickly. Seed 0
// starts from state 1 and gives 0x41 as its first byte.
std::string Pattern(size_t size, unsigned seed)
{
    std::string data(size, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; i++) {
        state = state * 1103515245u + 12345u;
        data[i] = char(state >> 24);
    }
    return data;
}

std::wstring DigestHex(DigestKind kind, const std::string &data)
{
    DigestCtx ctx;
    BYTE value[MAX_DIGEST_LEN] = {};
    // The failure text can never equal a hex digest, so a comparison with a real one fails
    // visibly.
    if (!ctx.Init(kind) || !ctx.Update(data.data(), DWORD(data.size())) || !ctx.GetDigest(value))
        return L"(digest failed)";
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring text;
    for (int i = 0; i < DigestLen(kind); i++) {
        text += digits[value[i] >> 4];
        text += digits[value[i] & 0xf];
    }
    return text;
}

// Returns -1 for a missing path or a directory, which keeps them apart from an empty file with
// size 0. The path is used as given, without the long prefix.
int64_t FileSizeOf(const std::wstring &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return -1;
    return (int64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool IsDirectory(const std::wstring &path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    // The first test is needed because INVALID_FILE_ATTRIBUTES has every bit set, so a missing
    // path would otherwise pass as a directory.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Entries pile up until a test clears them. The lock is private to this source file and held only
// while adding, so read or clear the lists when no recorded I/O is running.
std::vector<IoCall> recordedReads, recordedWrites;

namespace {

std::mutex recordedLock;

void Record(std::vector<IoCall> &calls, HANDLE file, const void *buffer, DWORD length,
            const OVERLAPPED *ovl)
{
    std::lock_guard<std::mutex> hold(recordedLock);
    calls.push_back({IoOffsetOf(file, ovl), length, uintptr_t(buffer)});
}

} // namespace

// Records before reading, because a synchronous read moves the file position and the offset would
// then be wrong. Calls that fail are recorded too.
BOOL WINAPI RecordingReadFile(HANDLE file, LPVOID buffer, DWORD length, LPDWORD done,
                              LPOVERLAPPED ovl)
{
    Record(recordedReads, file, buffer, length, ovl);
    return ReadFile(file, buffer, length, done, ovl);
}

// Write counterpart of RecordingReadFile, with the same order: record first, then write.
BOOL WINAPI RecordingWriteFile(HANDLE file, LPCVOID buffer, DWORD length, LPDWORD done,
                               LPOVERLAPPED ovl)
{
    Record(recordedWrites, file, buffer, length, ovl);
    return WriteFile(file, buffer, length, done, ovl);
}

// Walks the writer's list under the lock and counts only file requests. The number is a snapshot
// and may be outdated as soon as the lock is released.
int EngineProbe::FilesQueuedForWriter()
{
    e.mainCond.Lock();
    int files = 0;
    for (const Request *req = e.writeList.First(); req; req = e.writeList.Next(req))
        files += req->kind == REQ_FILE;
    e.mainCond.Unlock();
    return files;
}
