// enginerun MODE SOURCE DEST [same|diff|auto] [bufMB] [ioMB] [ioCount] [aheadThreads] [helper]:
// runs one engine job without the program around it and prints its counters.
// MODE is "test" (SOURCE is a "w=size,dirs,files" text), "copy" (every file),
// "diff" (files that differ in size or date) or "verify" (a copy whose files
// are read back and compared by xxHash). The benchmark uses it to measure the
// engine alone, beside the system's own tools; aheadThreads sizes the pool
// that lists directories ahead of the walk; helper is "on" or "off" for the
// small files' helper process, which by default the host decides.
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "engine/CopyEngine.h"

namespace {
constexpr UINT noticeMessage = 0x8064;
constexpr uint64_t mebibyte = 1024 * 1024;
bool ended;

LRESULT CALLBACK NoticeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg != noticeMessage)
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    if (wParam == NOTICE_END)
        ended = true;
    else if (wParam == NOTICE_ERROR_QUESTION)
        reinterpret_cast<ErrorQuestion *>(lParam)->answer = ANSWER_STOP;
    return 0;
}

HWND MakeNoticeWindow()
{
    WNDCLASSW wc{};
    wc.lpfnWndProc = NoticeProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TxEngineRunNotice";
    RegisterClassW(&wc);
    return CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           wc.hInstance, nullptr);
}

// The job record with the program's default settings.
CopyInfo MakeJob(const wchar_t *mode, const wchar_t *driveMode, uint64_t bufBytes, uint64_t ioBytes,
                 uint32_t ioCount, HWND notice)
{
    bool testWrite = !wcscmp(mode, L"test");
    bool onlyDiffering = !wcscmp(mode, L"diff");
    CopyInfo job{};
    job.mode = testWrite ? MODE_TEST : MODE_COPY;
    job.overWrite = onlyDiffering ? OVW_SIZEDATE : OVW_ALWAYS;
    job.bufSize = bufBytes;
    job.maxOpenFiles = 256;
    job.maxOvlSize = ioBytes;
    job.maxOvlNum = ioCount;
    job.maxAttrSize = 8192 * mebibyte;
    job.maxDirSize = 8192 * mebibyte;
    job.maxMoveSize = 128 * mebibyte;
    job.maxDigestListSize = 128 * mebibyte;
    job.nonBufMinNtfs = 64 * 1024;
    job.nonBufMinFat = 128 * 1024;
    job.maxLinkHash = 300000;
    job.allowContFsize = 0x40000000;
    job.minSize = job.maxSize = -1;
    job.flags = FLAG_SAMEDIR_RENAME;
    if (!wcscmp(mode, L"verify"))
        job.verifyFlags = VERIFY_ON | HASH_XXHASH;
    if (testWrite || !wcscmp(driveMode, L"diff"))
        job.flags |= FLAG_FIX_DIFFDRIVE;
    else if (!wcscmp(driveMode, L"same"))
        job.flags |= FLAG_FIX_SAMEDRIVE;
    job.hNotifyWnd = notice;
    job.uNotifyMsg = noticeMessage;
    return job;
}

void PumpUntilEnded()
{
    while (!ended) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 250, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
}
} // namespace

int wmain(int argc, wchar_t **argv)
{
    int helperExit = 0;
    if (RunWriteHelper(GetCommandLineW(), &helperExit) ||
        RunListHelper(GetCommandLineW(), &helperExit))
        return helperExit;
    if (argc < 4) {
        fwprintf(
            stderr,
            L"usage: enginerun test|copy|diff|verify SOURCE DEST [same|diff|auto] [bufMB] [ioMB] "
            L"[ioCount] [aheadThreads] [on|off] [on|off]\n");
        return 2;
    }
    const wchar_t *driveMode = argc > 4 ? argv[4] : L"auto";
    uint64_t bufBytes = (argc > 5 ? _wtoi(argv[5]) : 256) * mebibyte;
    uint64_t ioBytes = (argc > 6 ? _wtoi(argv[6]) : 1) * mebibyte;
    uint32_t ioCount = argc > 7 ? _wtoi(argv[7]) : 20;
    CopyInfo job = MakeJob(argv[1], driveMode, bufBytes, ioBytes, ioCount, MakeNoticeWindow());

    TCopyEngine engine;
    if (argc > 8)
        engine.SetListingAheadThreads(_wtoi(argv[8]));
    if (argc > 9)
        engine.SetWriteHelperUse(!wcscmp(argv[9], L"on") ? TCopyEngine::WRITE_HELPER_ALWAYS
                                                         : TCopyEngine::WRITE_HELPER_NEVER);
    if (argc > 10)
        engine.SetListHelperUse(!wcscmp(argv[10], L"on") ? TCopyEngine::LIST_HELPER_ALWAYS
                                                         : TCopyEngine::LIST_HELPER_NEVER);
    PathList sources, destination, none;
    sources.AddPath(argv[2]);
    destination.AddPath(argv[3]);
    ProgressInfo info{};
    if (!engine.SetupJob(sources, destination, &job, none, none) || !engine.Start(&info)) {
        engine.GetInfo(&info, false);
        if (info.errBuf && info.errBuf->Base())
            fwprintf(stderr, L"%ls\n", reinterpret_cast<const wchar_t *>(info.errBuf->Base()));
        return 1;
    }
    PumpUntilEnded();
    engine.GetInfo(&info, false);
    engine.End();
    const RunCounters &total = info.total;
    wprintf(L"files %d, dirs %d, bytes %lld, skipped %d, verified %d, errors %d, %d ms\n",
            total.writeFiles, total.writeDirs, (long long)total.writeBytes, total.skipFiles,
            total.verifyFiles, total.errFiles + total.errDirs, info.execTickCount);
    return total.errFiles + total.errDirs ? 1 : 0;
}
