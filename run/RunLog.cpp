// Writing the run log and the file log: every block is composed in UTF-16 and
// converted once into the file's encoding (UTF-8, or the ANSI code page), so a
// file keeps one encoding for labels and inserted values alike.
#include "run/RunLog.h"

#include "engine/CopyInfo.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "foundation/VBuf.h"
#include "foundation/Version.h"
#include "run/ConsoleOutput.h"

#include <shellapi.h>

#include <cwchar>

// Instances that create a mutex under this name share one kernel object. Changing the name would
// stop new instances from excluding those still using the old one.
const wchar_t RUN_LOG_MUTEX_NAME[] = L"TarvonexLogMutex";
const wchar_t DEFAULT_FILELOG_DIR_NAME[] = L"로그";
// OpenFileLog fills a name format with seven ints: year, month, day, hour, minute, second and
// attempt counter. This one yields names such as 20240305-140709-0.log; a replacement must take
// the same arguments in the same order.
const wchar_t DEFAULT_FILELOG_NAME_FORMAT[] = L"%04d%02d%02d-%02d%02d%02d-%d.log";
const wchar_t LOG_LINE_DOUBLE[] = L"=================================================";
const wchar_t LOG_LINE_SINGLE[] = L"-------------------------------------------------";

namespace {

bool IsEmpty(const wchar_t *text)
{
    return !text || !*text;
}

// Formats twice, first without a buffer to learn the length, then into a string of that size, so
// log text has no fixed limit as ProgressFormat has. An error or empty result gives an empty
// string.
std::wstring Formatted(const wchar_t *format, ...)
{
    va_list args;
    va_start(args, format);
    va_list measure;
    // The measuring pass uses up its argument list, so it gets a copy and the second pass can
    // still read from the start.
    va_copy(measure, args);
    int len = FormatBoundedVW(nullptr, 0, format, measure);
    va_end(measure);
    std::wstring text(size_t(len > 0 ? len : 0), L'\0');
    if (len > 0)
        FormatBoundedVW(text.data(), len + 1, format, args);
    va_end(args);
    return text;
}

// The file system wants full paths with the long-path prefix; a relative name
// is resolved against the current folder first.
bool ToFileSystemPath(const wchar_t *path, std::vector<wchar_t> &out)
{
    std::vector<wchar_t> full(LONG_PATH_SIZE);
    DWORD len = GetFullPathNameW(path, LONG_PATH_SIZE, full.data(), nullptr);
    // GetFullPathNameW returns the needed size instead of the length when the buffer is too small,
    // so a large value means failure as well as 0.
    if (len == 0 || len >= DWORD(LONG_PATH_SIZE))
        return false;
    // The prefix needs room beyond the longest full path.
    out.assign(LONG_PATH_SIZE + UNC_PREFIX_LEN, L'\0');
    AddLongPathPrefix(full.data(), out.data());
    return true;
}

// Logs are shared for reading and writing, since another instance (or an
// editor) may hold the same file while this one appends.
HANDLE OpenLogFile(const wchar_t *path, DWORD disposition)
{
    std::vector<wchar_t> systemPath;
    // An empty path gives the same result as a failed open, so callers need to test the handle
    // alone.
    if (IsEmpty(path) || !ToFileSystemPath(path, systemPath))
        return INVALID_HANDLE_VALUE;
    // The handle is not restricted to appending; AppendText moves to the end before every write.
    return CreateFileW(systemPath.data(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Creates one level, since CreateDirectoryW does not create missing parents. A name that already
// exists counts as success.
bool EnsureDirectory(const wchar_t *path)
{
    std::vector<wchar_t> systemPath;
    if (!ToFileSystemPath(path, systemPath))
        return false;
    return CreateDirectoryW(systemPath.data(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// The converted array belongs to this function and is freed once copied. Null input or a failed
// conversion gives an empty string.
std::wstring Utf8ToWide(const char *text)
{
    wchar_t *wide = Utf8ToUtf16Dup(text ? text : "");
    std::wstring result = wide ? wide : L"";
    delete[] wide;
    return result;
}

} // namespace

// Source, command and, outside delete mode, destination always get a line, even with an empty
// value; filters and job name appear when they are set. The result ends with a line break, so
// RunHeaderText can append it as it stands.
std::wstring BuildLogHeader(const LogHeaderInput &input)
{
    auto text = [](const wchar_t *value) { return value ? value : L""; };
    std::wstring header = Formatted(L"<소스>    %ls", text(input.sources));
    bool deleteMode = input.mode == MODE_DELETE;
    if (!deleteMode)
        header += Formatted(L"\r\n<대상>    %ls", text(input.destination));
    if (!IsEmpty(input.include))
        header += Formatted(L"\r\n<포함>    %ls", input.include);
    if (!IsEmpty(input.exclude))
        header += Formatted(L"\r\n<제외>    %ls", input.exclude);
    header += Formatted(L"\r\n<명령>    %ls", text(input.modeText));

    // These flags, or verification, open the bracketed option list. A new option word needs its
    // flag here too, or it would not appear when set on its own.
    const uint64_t optionFlags =
        FLAG_WITH_ACL | FLAG_WITH_ALTSTREAM | FLAG_OVERWRITE_DEL | FLAG_NSA_DEL;
    bool verifying = input.verifyFlags & VERIFY_ON;
    if ((input.flags & optionFlags) || verifying) {
        header += L" (선택";
        if (deleteMode) {
            if (input.flags & FLAG_OVERWRITE_DEL)
                header += L" 덮어쓰기 ";
            if (input.flags & FLAG_NSA_DEL)
                header += L" NSA";
        } else {
            if (verifying)
                header += L" 검증  ";
            if (input.flags & FLAG_WITH_ACL)
                header += L" ACL";
            if (input.flags & FLAG_WITH_ALTSTREAM)
                header += L" AltStream";
        }
        header += L")";
    }
    if (input.listWithShift)
        header += L"  (목록 만)    ";
    if (!IsEmpty(input.jobName))
        header += Formatted(L"\r\n<JobName> %ls", input.jobName);
    header += L"\r\n";
    return header;
}

// A plain listing gets no file log; one started with listWithShift does.
bool FileLogDue(int fileLog, bool listing, bool listWithShift)
{
    return fileLog != FILELOG_NONE && (!listing || listWithShift);
}

// Used() counts bytes, not characters, and the drain starts once the limit is exceeded, not when
// it is reached.
bool FileLogWantsDrain(const VBuf &listBuf)
{
    return listBuf.Used() > FILELOG_DRAIN_BYTES;
}

// Joins caption and text as "caption: text" and returns UTF-8; without a caption, the text stands
// alone. The converted array is freed here after copying.
std::string NoWindowMessage(const wchar_t *caption, const wchar_t *text)
{
    std::wstring message = IsEmpty(caption) ? std::wstring(text ? text : L"")
                                            : Formatted(L"%ls: %ls", caption, text ? text : L"");
    char *utf8 = Utf16ToUtf8Dup(message.c_str());
    std::string result = utf8 ? utf8 : "";
    delete[] utf8;
    return result;
}

bool OpenLogInShell(const wchar_t *path)
{
    if (IsEmpty(path))
        return false;
    auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", path, nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success with a value above 32 and packs error codes below that into
    // its handle-typed result.
    return result > 32;
}

size_t EngineTextLength(const VBuf &buf)
{
    if (!buf.Base())
        return 0;
    // The search for the terminator stops at the end of the committed memory, so an unterminated
    // buffer is not read past it. Committed() is in bytes, hence the division.
    return wcsnlen(reinterpret_cast<const wchar_t *>(buf.Base()),
                   size_t(buf.Committed() / sizeof(wchar_t)));
}

// The mutex is created without being owned; OpenRunLog acquires it for each block. If creation
// fails, mutexHeld stays false and logging goes on without the lock.
RunLog::RunLog(const wchar_t *mutexName) : mutex(CreateMutexW(nullptr, FALSE, mutexName)) {}

bool RunLog::OpenRunLog(const LogContext &context)
{
    // An instance that died inside its block leaves the mutex abandoned; the
    // wait still hands it over, and appending goes on after its last write.
    mutexHeld = mutex.Valid() && WaitForSingleObject(mutex.Get(), INFINITE) != WAIT_FAILED;
    // OPEN_ALWAYS creates a missing log and keeps the content of an existing one.
    runLogFile.Reset(OpenLogFile(context.runLogPath, OPEN_ALWAYS));
    // A failed open gives the mutex back at once, so a caller that gets false has nothing to
    // close.
    if (!runLogFile.Valid()) {
        CloseRunLog();
        return false;
    }
    runLogCodePage = context.utf8 ? CP_UTF8 : CP_ACP;
    return true;
}

// Closes the file before releasing the mutex, so the next instance enters after this one is done
// with it. Windows lets only the owning thread release a mutex, so this must run on the thread
// that called OpenRunLog. Clearing mutexHeld makes a second call harmless.
void RunLog::CloseRunLog()
{
    runLogFile.Close();
    if (mutexHeld)
        ReleaseMutex(mutex.Get());
    mutexHeld = false;
}

void RunLog::AppendText(HANDLE file, UINT codePage, const wchar_t *text, size_t len)
{
    // WideCharToMultiByte takes its length as an int, so longer text is dropped rather than cut
    // off by the cast.
    if (!text || len == 0 || len > size_t(INT_MAX))
        return;
    int need = WideCharToMultiByte(codePage, 0, text, int(len), nullptr, 0, nullptr, nullptr);
    if (need <= 0)
        return;
    // The buffer grows and is kept between calls to save allocations. As it belongs to the object,
    // two threads must not append through the same RunLog at once, even to different files.
    if (encoded.size() < size_t(need))
        encoded.resize(size_t(need));
    int bytes =
        WideCharToMultiByte(codePage, 0, text, int(len), encoded.data(), need, nullptr, nullptr);
    // Another process may have extended the file since the last write, so the end is looked up
    // anew for each block.
    LARGE_INTEGER zero = {};
    SetFilePointerEx(file, zero, nullptr, FILE_END);
    DWORD done;
    WriteFile(file, encoded.data(), DWORD(bytes), &done, nullptr);
}

void RunLog::WriteRunHeader(HANDLE file, UINT codePage, const LogContext &context, bool withFileLog)
{
    AppendText(file, codePage, RunHeaderText(context, withFileLog));
}

// Composes the opening block: double line, version and start time, then the prepared header, the
// file log's path and the post-process action where present. withFileLog is false for the file log
// itself, which need not name its own path.
std::wstring RunLog::RunHeaderText(const LogContext &context, bool withFileLog)
{
    const SYSTEMTIME &t = context.runStart;
    std::wstring block =
        Formatted(L"%ls\r\nTarvonex(%ls%ls) %d/%02d/%02d %02d:%02d:%02d초에 시작\r\n\r\n",
                  LOG_LINE_DOUBLE, VersionText(false), VersionSuffix(), int(t.wYear), int(t.wMonth),
                  int(t.wDay), int(t.wHour), int(t.wMinute), int(t.wSecond));
    bool wroteDetails = false;
    if (!IsEmpty(context.logHeader)) {
        block += context.logHeader;
        wroteDetails = true;
    }
    if (withFileLog && !IsEmpty(context.fileLogPath)) {
        block += Formatted(L"파일 로그 %ls\r\n", context.fileLogPath);
        wroteDetails = true;
    }
    // Action 0 gets no line. A single rule closes the block after an action or after other
    // details; with neither, the start line stands alone.
    if (context.selectedAction >= 1)
        block += Formatted(L"<PostPrc> %ls\r\n%ls\r\n",
                           context.actionTitle ? context.actionTitle : L"", LOG_LINE_SINGLE);
    else if (wroteDetails)
        block += Formatted(L"%ls\r\n", LOG_LINE_SINGLE);
    return block;
}

void RunLog::WriteResults(HANDLE file, UINT codePage, const RunResults &results, bool inFileLog)
{
    AppendText(file, codePage, ResultsText(results, inFileLog));
}

std::wstring RunLog::ResultsText(const RunResults &results, bool inFileLog)
{
    std::wstring block;
    // The "no errors" line needs both an unused error pane and zero counts, since messages can
    // reach the pane without raising a count. In the file log it is set off from the list by an
    // extra line break.
    if (!results.errorPaneUsed && results.errFiles == 0 && results.errDirs == 0)
        block = Formatted(L"%ls 오류 없음\r\n", inFileLog ? L"\r\n" : L"");
    block += Formatted(L"\r\n%ls\r\n\r\n결과 :   %ls\r\n\r\n",
                       results.statusText ? results.statusText : L"",
                       results.errorCountText ? results.errorCountText : L"");
    return block;
}

// Composes header, error text and results into one string and appends it in a single step, so file
// and console get the same block. True means the log could be opened.
bool RunLog::WriteRunLog(const LogContext &context, const RunResults &results, bool echo)
{
    if (!OpenRunLog(context))
        return false;
    std::wstring block = RunHeaderText(context, true);
    // The error text comes with its own length and is not expected to end in a terminator.
    if (results.errorPaneUsed && results.errorText)
        block.append(results.errorText, results.errorTextLen);
    block += ResultsText(results, false);
    AppendText(runLogFile.Get(), runLogCodePage, block);
    CloseRunLog();
    // Runs after the mutex is released, so a slow console does not keep other instances waiting
    // for the log.
    if (echo)
        TellParentConsole(block);
    return true;
}

// Header and message are separate writes, but both happen before CloseRunLog releases the mutex,
// so another instance holding to the same lock cannot write between them.
bool RunLog::LogMessage(const LogContext &context, const char *utf8Text)
{
    if (!OpenRunLog(context))
        return false;
    WriteRunHeader(runLogFile.Get(), runLogCodePage, context, true);
    std::wstring text = Utf8ToWide(utf8Text);
    AppendText(runLogFile.Get(), runLogCodePage, text + L"\r\n\r\n");
    TellParentConsole(L"Tarvonex: " + text + L"\r\n\r\n");
    CloseRunLog();
    return true;
}

bool RunLog::LogInitError(const LogContext &context, const wchar_t *errorText, size_t errorTextLen,
                          bool errorTextShown)
{
    if (!OpenRunLog(context))
        return false;
    WriteRunHeader(runLogFile.Get(), runLogCodePage, context, true);
    // Error text the user has already been shown is left out; the closing line is written in both
    // cases.
    if (!errorTextShown)
        AppendText(runLogFile.Get(), runLogCodePage, errorText, errorTextLen);
    // 20 bytes in the Korean code page; the line follows the log's encoding
    // like every other text, so in UTF-8 it is longer.
    AppendText(runLogFile.Get(), runLogCodePage, std::wstring(L"초기화 오류     \r\n\r\n"));
    CloseRunLog();
    return true;
}

// CREATE_NEW fails if the file exists, which lets OpenFileLog claim an unused name in one step. A
// named log may exist already and is then continued.
bool RunLog::CreateFileLog(const wchar_t *path, bool mustBeNew)
{
    fileLogFile.Reset(OpenLogFile(path, mustBeNew ? CREATE_NEW : OPEN_ALWAYS));
    return fileLogFile.Valid();
}

// fileLogPath is both input and output and must have room for RUN_OPTION_PATH_SIZE characters. On
// success it holds the path in use, and the header has been written.
bool RunLog::OpenFileLog(const LogContext &context, int fileLog, wchar_t *fileLogPath,
                         const wchar_t *settingsDir, const wchar_t *dirName,
                         const wchar_t *nameFormat)
{
    fileLogFile.Close();
    if (fileLog == FILELOG_NONE)
        return false;
    // A named log without a name falls back to a generated one.
    bool named = fileLog == FILELOG_NAMED && !IsEmpty(fileLogPath);
    std::vector<wchar_t> dir(LONG_PATH_SIZE);
    std::vector<wchar_t> path(LONG_PATH_SIZE);
    // A name with a backslash is used as a path as it stands. A bare name such as a.log goes into
    // the log folder, which is created here if needed, as do generated names.
    if (!named || !wcschr(fileLogPath, L'\\')) {
        JoinPath(dir.data(), settingsDir ? settingsDir : L"", dirName);
        EnsureDirectory(dir.data());
    }
    if (named) {
        if (wcschr(fileLogPath, L'\\'))
            WStrCopyN(path.data(), fileLogPath, LONG_PATH_SIZE);
        else
            JoinPath(path.data(), dir.data(), fileLogPath);
        // The path is kept whole in fileLogPath, or the header and the next
        // run would name another file than the one written.
        if (wcslen(path.data()) >= size_t(RUN_OPTION_PATH_SIZE) ||
            !CreateFileLog(path.data(), false))
            return false;
    } else {
        const SYSTEMTIME &t = context.runStart;
        // Two runs started in the same second collide on counter 0, and the later one moves on to
        // 1. Failures of another kind, such as a folder that cannot be written, also use up
        // attempts, so the loop ends in each case.
        for (int counter = 0; counter < FILELOG_NAME_ATTEMPTS && !fileLogFile.Valid(); counter++) {
            wchar_t name[MAX_PATH];
            FormatBoundedW(name, MAX_PATH, nameFormat, int(t.wYear), int(t.wMonth), int(t.wDay),
                           int(t.wHour), int(t.wMinute), int(t.wSecond), counter);
            // A path too long for fileLogPath would only grow with higher counters, so there is no
            // point in trying on.
            if (JoinPath(path.data(), dir.data(), name) >= RUN_OPTION_PATH_SIZE)
                return false;
            CreateFileLog(path.data(), true);
        }
        if (!fileLogFile.Valid())
            return false;
    }
    WStrCopyN(fileLogPath, path.data(), RUN_OPTION_PATH_SIZE);
    fileLogCodePage = context.utf8 ? CP_UTF8 : CP_ACP;
    WriteRunHeader(fileLogFile.Get(), fileLogCodePage, context, false);
    return true;
}

void RunLog::WriteFileLogText(const wchar_t *text, size_t len)
{
    if (fileLogFile.Valid())
        AppendText(fileLogFile.Get(), fileLogCodePage, text, len);
}

// Passes the collected list lines to the file and empties the buffer. The lock, which may be null,
// covers both steps; otherwise a line added between them would be wiped unwritten. With no file
// log open, the buffer is still emptied.
void RunLog::FlushFileLog(VBuf &listBuf, CRITICAL_SECTION *lock)
{
    if (lock)
        EnterCriticalSection(lock);
    if (listBuf.Base()) {
        // Lines are "\r\n"-terminated UTF-16; a drained buffer starts over.
        WriteFileLogText(reinterpret_cast<const wchar_t *>(listBuf.Base()),
                         size_t(listBuf.Used() / sizeof(wchar_t)));
        listBuf.SetUsed(0);
    }
    if (lock)
        LeaveCriticalSection(lock);
}

void RunLog::CloseFileLog(const RunResults &results, int fileLog, wchar_t *fileLogPath,
                          wchar_t *lastFileLogPath, VBuf *listBuf, CRITICAL_SECTION *lock)
{
    // Remaining list lines are drained before the results, so the results stand at the end of the
    // file.
    if (fileLogFile.Valid()) {
        if (listBuf)
            FlushFileLog(*listBuf, lock);
        WriteResults(fileLogFile.Get(), fileLogCodePage, results, true);
        fileLogFile.Close();
    }
    // A generated path moves to lastFileLogPath, where it stays available after the run, and is
    // cleared from the option. A named path remains for the next run. This happens even if no file
    // was open.
    if (fileLog != FILELOG_NAMED && !IsEmpty(fileLogPath)) {
        WStrCopyN(lastFileLogPath, fileLogPath, RUN_OPTION_PATH_SIZE);
        fileLogPath[0] = 0;
    }
}
