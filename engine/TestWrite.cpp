// The test-write generator: the main worker of a write-speed test. It reads the
// job text "w=size, dirs, files" and feeds the writer synthetic
// directories and files whose data is whatever the ring holds.
#include <cstdio>
#include <cwchar>
#include <cwctype>

#include "engine/CopyEngine.h"
#include "engine/SizeText.h"

namespace {

// Includes the terminator, so a size text has at most 63 characters.
constexpr int MAX_SIZE_TEXT = 64;

const wchar_t FORMAT_ERROR_TEXT[] =
    L"format err (w=file-size,n-dirs,n-files only, and r= is not implemented)";

const wchar_t *SkipBlanks(const wchar_t *p)
{
    // Skips spaces only; a tab before a count makes the job text invalid.
    while (*p == L' ')
        p++;
    return p;
}

// One count of at least 1 followed by `stop` (0 for the end of the text).
bool ParseCount(const wchar_t *&p, wchar_t stop, int *count)
{
    p = SkipBlanks(p);
    if (!iswdigit(*p))
        return false;
    wchar_t *end = nullptr;
    long value = wcstol(p, &end, 10);
    p = SkipBlanks(end);
    // With stop 0 this demands the end of the text, so anything but spaces after the last count is
    // an error.
    if (*p != stop || value < 1)
        return false;
    *count = int(value);
    // Steps over the comma for the next count, but never past the terminator.
    if (stop)
        p++;
    return true;
}

uint64_t CurrentFileTime()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

} // namespace

// "w=64K, 2, 10" gives 65536 bytes, 2 directories and 10 files per directory. On failure some of
// the outputs may already have been written.
bool ParseTestWriteJob(const wchar_t *text, int64_t *fileSize, int *dirs, int *files)
{
    if (!text || towlower(text[0]) != L'w' || text[1] != L'=')
        return false;
    const wchar_t *p = text + 2;
    const wchar_t *comma = wcschr(p, L',');
    if (!comma || comma - p >= MAX_SIZE_TEXT)
        return false;
    wchar_t sizeText[MAX_SIZE_TEXT];
    wmemcpy(sizeText, p, comma - p);
    sizeText[comma - p] = 0;
    *fileSize = ParseFilterSize(sizeText);
    // Refuses a blank size as well as a malformed one, since both results are negative. Zero is
    // allowed and makes empty files.
    if (*fileSize < 0)
        return false;
    p = comma + 1;
    return ParseCount(p, L',', dirs) && ParseCount(p, 0, files);
}

DWORD WINAPI TCopyEngine::TestWriteThreadMain(void *engine)
{
    static_cast<TCopyEngine *>(engine)->TestWriteThread();
    return 0;
}

void TCopyEngine::TestWriteThread()
{
    SetThrottleRecord(&mainThrottle, dstFsInfo);
    int64_t fileSize = 0;
    int dirs = 0, files = 0;
    if (!ParseTestWriteJob(srcList.Get(0), &fileSize, &dirs, &files)) {
        ReportError(FORMAT_ERROR_TEXT, nullptr, REPORT_STOP | REPORT_NO_SYSERR);
    } else {
        // After a pre-search pass the same directories and files are generated again for the real
        // pass.
        while (GenerateTestPass(fileSize, dirs, files) && isPreSearch) {
            if (!BeginRealPass())
                break;
        }
    }
    // Posted after a format error or a broken-off pass too, so that the writer is told of the end
    // in each case.
    PostRequest(REQ_END_OF_RUN, nullptr, nullptr);
    ChangeToWriteMode();
    FinishMainWorker();
}

bool TCopyEngine::GenerateTestPass(int64_t fileSize, int dirs, int files)
{
    if (!PostRequest(REQ_DSTBASE, nullptr, nullptr))
        return false;
    // One record serves every directory and file in turn. It has room for 32 characters, more than
    // the prefix and the longest int need, and is aligned for its 8-byte fields.
    alignas(8) BYTE statBytes[FileStatShortSize(32)];
    auto stat = reinterpret_cast<FileStat *>(statBytes);
    wchar_t name[32];
    uint64_t now = CurrentFileTime();
    for (int i = 0; i < dirs; i++) {
        swprintf(name, 32, L"dname_%d", i);
        InitFileStat(stat, name, FILE_ATTRIBUTE_DIRECTORY, 0, now);
        stat->fileSeq = nextFileSeq++;
        if (!PostRequest(REQ_MAKE_DIR, nullptr, stat))
            return false;
        // The files lie between their directory's enter and leave requests. The same file names
        // recur in each directory, but the sequence numbers run on: 2 directories of 10 files use
        // 22.
        for (int j = 0; j < files; j++) {
            swprintf(name, 32, L"fname_%d", j);
            InitFileStat(stat, name, FILE_ATTRIBUTE_NORMAL, fileSize, now);
            stat->fileSeq = nextFileSeq++;
            if (!SendTestFile(stat))
                return false;
        }
        if (!PostRequest(REQ_LEAVE_DIR, nullptr, nullptr))
            return false;
    }
    return !IsAborting();
}

bool TCopyEngine::SendTestFile(FileStat *stat)
{
    // With nothing to write, a single request carrying the record and no data stands for the whole
    // file.
    if (!isExec || stat->size == 0)
        return PostRequest(REQ_FILE, nullptr, stat);
    int64_t sent = 0;
    uint32_t kind = REQ_FILE;
    // The first request carries the record, later ones only data. If each area held 256 KB, a 600
    // KB file would go out as 256, 256 and 88.
    while (sent < stat->size) {
        const FileStat *carried = kind == REQ_FILE ? stat : nullptr;
        Request *req = GetReqBuf(RequestHeaderBytes(carried), uint64_t(stat->size - sent),
                                 stat->fileSeq, stat->size, nullptr);
        if (!req)
            return !IsAborting(); // the writer gave this file up
        int64_t left = stat->size - sent;
        // The area may be larger than what is left or smaller than what was asked for, so the
        // lesser of the two counts.
        req->dataLen = uint32_t(left < int64_t(req->areaSize) ? left : req->areaSize);
        sent += req->dataLen;
        if (!PostRequest(kind, req, carried))
            return false;
        kind = REQ_DATA;
        ThrottleWait();
    }
    return true;
}
