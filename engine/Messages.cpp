// How the engine speaks: the error report with its three weights and the error
// question, the bounded error-text buffer, the per-file log lines, overlapped
// traces and the error counters.
#include <cstdarg>
#include <cstdio>
#include <cwchar>

#include "engine/CopyEngine.h"
#include "foundation/Text.h"

namespace {

// Room for the message, the modified note, a system text and a display path;
// longer lines are cut at the end (the path's tail is what is lost).
constexpr int REPORT_LINE_SIZE = 2184;
constexpr int SYSTEM_TEXT_SIZE = 2080;
// Counted in characters without the terminator, so a buffer handed to MakeDisplayPath needs one
// element more, as ReportError's has.
constexpr int DISPLAY_PATH_MAX = 2080;
constexpr int TRACE_LINE_SIZE = 512;

// Bytes of committed room a file-log line may count on.
constexpr uint64_t FILELOG_LINE_ROOM = 33792;
constexpr uint64_t FILELOG_GROW = 1 << 20;

// A bounded writer into a wide buffer; it always leaves room for the terminator.
class LineOut {
public:
    // `size` counts wide characters, terminator included, and must be at least 1: `end` is the
    // last element, kept for the terminator.
    LineOut(wchar_t *buffer, size_t size) : start(buffer), pos(buffer), end(buffer + size - 1)
    {
        *pos = 0;
    }
    void Put(const wchar_t *text, size_t length)
    {
        // Text beyond the room is dropped without notice. The line is terminated after each Put,
        // so the buffer can be read as a string at any point.
        size_t room = end - pos;
        if (length > room)
            length = room;
        wmemcpy(pos, text, length);
        pos += length;
        *pos = 0;
    }
    void Put(const wchar_t *text) { Put(text, wcslen(text)); }
    void Put(wchar_t c) { Put(&c, 1); }
    size_t Length() const { return pos - start; }

private:
    wchar_t *start;
    wchar_t *pos;
    wchar_t *end;
};

// Whether a path begins with exactly one backslash: a UNC path whose long
// prefix was skipped, which is shown with its second backslash put back.
bool LacksUncBackslash(const wchar_t *path)
{
    // True for "\server\share", false for "C:\dir" and for "\\server\share". An empty path stops
    // at the first test, so nothing behind its terminator is read.
    return path[0] == L'\\' && path[1] != L'\\';
}

void PutLocalDate(LineOut &out, int64_t fileTime)
{
    FILETIME utc{DWORD(fileTime), DWORD(uint64_t(fileTime) >> 32)};
    FILETIME local;
    SYSTEMTIME st;
    // If either conversion fails, nothing is put. Otherwise the text has the form 20240305-140709.
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st))
        return;
    wchar_t text[32];
    swprintf(text, 32, L"%04d%02d%02d-%02d%02d%02d", st.wYear, st.wMonth, st.wDay, st.wHour,
             st.wMinute, st.wSecond);
    out.Put(text);
}

void PutDigest(LineOut &out, const BYTE *digest, int length)
{
    static const wchar_t hex[] = L"0123456789abcdef";
    // The digest's kind is told from its length alone, so the lengths here must stay in step with
    // DigestLength, whose fallback of 8 bytes is labelled xxhash.
    const wchar_t *name = length == 16   ? L"md5="
                          : length == 20 ? L"sha1="
                          : length == 32 ? L"sha256="
                                         : L"xxhash=";
    out.Put(name);
    for (int i = 0; i < length; i++) {
        out.Put(hex[digest[i] >> 4]);
        out.Put(hex[digest[i] & 0xf]);
    }
}

const wchar_t *LogSuffix(uint32_t mark)
{
    // The first match wins, so the pair must be tested before its single bits: a directory link
    // would otherwise be logged as a plain directory.
    if ((mark & (MARK_DIR | MARK_LINK)) == (MARK_DIR | MARK_LINK))
        return L"\\ ->";
    if (mark & MARK_DIR)
        return L"\\";
    if (mark & MARK_LINK)
        return L" ->";
    if (mark & MARK_HARDLINK)
        return L" =>";
    if (mark & MARK_CASE)
        return L" (CaseChanged)";
    if (mark & MARK_ERROR)
        return L" !!";
    return L"";
}

} // namespace

int MakeDisplayPath(const wchar_t *path, wchar_t *out)
{
    LineOut line(out, DISPLAY_PATH_MAX + 1);
    if (LacksUncBackslash(path))
        line.Put(L'\\');
    line.Put(path);
    return int(line.Length());
}

int DigestLength(uint32_t verifyFlags)
{
    // With several hash bits set the first one tested decides the length, MD5 before SHA1 before
    // SHA256.
    if (verifyFlags & HASH_MD5)
        return 16;
    if (verifyFlags & HASH_SHA1)
        return 20;
    if (verifyFlags & HASH_SHA256)
        return 32;
    return 8;
}

int TCopyEngine::SystemErrorText(DWORD code, wchar_t *out, int size)
{
    // An lcid that is zero, or negative when read as signed, goes straight to 0x400, and the
    // second attempt below is then skipped.
    DWORD language = int32_t(info.lcid) > 0 ? LANGIDFROMLCID(info.lcid) : 0x400;
    // No arguments are passed, so inserts such as %1 in a system text must be left as they are.
    const DWORD how = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD length = FormatMessageW(how, nullptr, code, language, out, size, nullptr);
    // A system without texts in the asked language still has its own ones.
    if (!length && language != 0x400)
        length = FormatMessageW(how, nullptr, code, 0x400, out, size, nullptr);
    // System texts end in a line break, which would split the report line. The length test keeps
    // the index from going below zero for very short texts.
    if (length >= 2 && out[length - 2] == L'\r' && out[length - 1] == L'\n')
        length -= 2;
    out[length] = 0;
    return int(length);
}

// Returns 0 when the run is to end and ANSWER_CONTINUE when the caller may go on with the next
// item.
int TCopyEngine::ReportError(const wchar_t *message, const wchar_t *path, uint32_t flags)
{
    if (IsAborting())
        return 0;
    bool isStop = flags & REPORT_STOP;
    if (isStop)
        SetAbort();
    else if (isPreSearch)
        return ANSWER_CONTINUE;

    // The code is the calling thread's last error, so callers must restore it if they make other
    // calls after the failure, as OvlTrace does. It is taken before the formatting and logging
    // below can change it.
    DWORD code = (flags & REPORT_NO_SYSERR) ? 0 : GetLastError();
    wchar_t display[DISPLAY_PATH_MAX + 1] = L"";
    if (path)
        MakeDisplayPath(path, display);

    wchar_t text[REPORT_LINE_SIZE];
    LineOut line(text, REPORT_LINE_SIZE);
    line.Put(message);
    if (flags & REPORT_MODIFIED)
        line.Put(L"(file is modified)");
    // For example, "ReadFile" with code 5 gives "ReadFile(Access is denied.5) : " and then the
    // path. With code 0 the whole parenthesis is left out.
    if (code) {
        wchar_t systemText[SYSTEM_TEXT_SIZE + 1];
        SystemErrorText(code, systemText, SYSTEM_TEXT_SIZE);
        wchar_t number[16];
        swprintf(number, 16, L"%u)", unsigned(code));
        line.Put(L'(');
        line.Put(systemText);
        line.Put(number);
    }
    line.Put(L" : ");
    line.Put(display);

    // The line is logged before the user is asked, so it is kept whatever the answer is.
    AppendErrLog(text, int(line.Length()));
    if (useListBuf && listBuf.Base())
        WriteFileLog(text, MARK_RAW, -1, -1, nullptr);

    // Nonstop mode passes over ordinary errors only; a REPORT_STOP error goes on to the question
    // or the automatic stop.
    if (!isStop && (errMode & ERRMODE_NONSTOP))
        return ANSWER_CONTINUE;
    int answer = (errMode & ERRMODE_STOP_ON_ERROR)
                     ? ANSWER_STOP
                     : AskQuestion(text, path ? display : nullptr, code, isStop);
    if (isStop || answer == ANSWER_STOP) {
        // Another thread may have ended the run while the question was open; the abort is then
        // neither logged nor counted a second time.
        if (!IsAborting()) {
            Aborted(errMode & ERRMODE_STOP_ON_ERROR);
            InterlockedIncrement(reinterpret_cast<volatile LONG *>(&counters->userAborts));
        }
        return 0;
    }
    // From here on ordinary errors are still logged, but no longer asked about.
    if (answer == ANSWER_ALWAYS_CONTINUE)
        errMode |= ERRMODE_NONSTOP;
    return ANSWER_CONTINUE;
}

int TCopyEngine::AskQuestion(const wchar_t *line, const wchar_t *path, DWORD code, bool isStop)
{
    // The question can live on this stack because SendMessageW returns only after the window has
    // handled it. A handler that sets no answer leaves ANSWER_CONTINUE.
    ErrorQuestion question{line, isStop ? 0u : 1u, path, code, ANSWER_CONTINUE};
    uint64_t opened = GetTickCount64();
    // Only the first of several questions open at once sets the start tick.
    if (openQuestions.fetch_add(1) == 0)
        questionStartTick = opened;
    SendMessageW(info.hNotifyWnd, info.uNotifyMsg, NOTICE_ERROR_QUESTION,
                 reinterpret_cast<LPARAM>(&question));
    questionTotal += GetTickCount64() - opened;
    openQuestions.fetch_sub(1);
    return question.answer;
}

void TCopyEngine::Aborted(bool automatic)
{
    SetAbort();
    const wchar_t *text = automatic ? L" Aborted by User (automatic)" : L" Aborted by User";
    AppendErrLog(text);
    if (isExec && useListBuf)
        WriteFileLog(text, MARK_RAW, -1, -1, nullptr);
}

// Returns whether the line was stored; a negative length means that the text is measured here.
bool TCopyEngine::AppendErrLog(const wchar_t *text, int length)
{
    if (length < 0)
        length = int(wcslen(text));
    EnterCriticalSection(&errBufLock);
    bool written = false;
    // Two bytes a character plus 66. An accepted line uses 2 * length + 4 of them, so at least 62
    // bytes stay below the limit, enough for the 44 bytes of the closing note.
    uint64_t need = 2 * uint64_t(length) + 66;
    if (errBuf.Used() + need > errBuf.Limit()) {
        static const wchar_t tooMany[] = L" Too Many Errors...\r\n";
        if (errBuf.Committed() - errBuf.Used() > 60 && errBuf.Used() < errBuf.Limit())
            memcpy(errBuf.Base() + errBuf.Used(), tooMany, sizeof(tooMany));
        // Marking the buffer full sends each later call into this branch, where the note is not
        // written again because Used is no longer below the limit.
        errBuf.SetUsed(errBuf.Limit());
    } else {
        bool room = true;
        if (errBuf.Committed() - errBuf.Used() <= need) {
            // This is `need` rounded up to whole 4096-byte pages: a length of 100 needs 266 bytes
            // and grows by 4096. Near the limit the growth is cut to what is left, hence the
            // second check of the room.
            uint64_t grow = (2 * uint64_t(length) + 4161) & ~uint64_t(4095);
            uint64_t left = errBuf.Limit() - errBuf.Committed();
            room = errBuf.Commit(grow < left ? grow : left) &&
                   errBuf.Committed() - errBuf.Used() > need;
        }
        if (room) {
            auto out = reinterpret_cast<wchar_t *>(errBuf.Base() + errBuf.Used());
            wmemcpy(out, text, length);
            wmemcpy(out + length, L"\r\n", 3);
            // The terminator is not counted, so the next line overwrites it and the buffer stays
            // one continuous string.
            errBuf.AddUsed(2 * (uint64_t(length) + 2));
            written = true;
        }
    }
    LeaveCriticalSection(&errBufLock);
    return written;
}

void TCopyEngine::WriteFileLog(const wchar_t *path, uint32_t mark, int64_t writeTime, int64_t size,
                               const BYTE *digest)
{
    if (!listBuf.Base() || isPreSearch)
        return;
    EnterCriticalSection(&listBufLock);
    // Room for the longest line is secured before anything is written: first by committing more,
    // then by having the buffer drained.
    if (listBuf.Committed() - listBuf.Used() < FILELOG_LINE_ROOM &&
        listBuf.Committed() < listBuf.Limit()) {
        uint64_t left = listBuf.Limit() - listBuf.Committed();
        listBuf.Commit(left < FILELOG_GROW ? left : FILELOG_GROW);
    }
    // The controller empties the buffer on this notice without taking the lock,
    // since this thread holds it while the send blocks.
    if (listBuf.Committed() - listBuf.Used() < FILELOG_LINE_ROOM)
        SendMessageW(info.hNotifyWnd, info.uNotifyMsg, NOTICE_DRAIN_FILELOG, 0);
    uint64_t room = listBuf.Committed() - listBuf.Used();
    // If neither step made room, this line is dropped and the run goes on.
    if (room < FILELOG_LINE_ROOM) {
        LeaveCriticalSection(&listBufLock);
        return;
    }
    auto start = reinterpret_cast<wchar_t *>(listBuf.Base() + listBuf.Used());
    // "\r\n" and the terminator always fit behind what LineOut may fill.
    LineOut line(start, size_t(FILELOG_LINE_ROOM / sizeof(wchar_t)) - 2);
    if (mark & MARK_RAW) {
        line.Put(path);
    } else {
        // The sign in front is a blank for compared, minus for deleted and plus for other entries;
        // the compare mark wins over the delete mark.
        line.Put((mark & MARK_COMPARE) ? L' ' : (mark & MARK_DELETE) ? L'-' : L'+');
        line.Put(L' ');
        if (LacksUncBackslash(path))
            line.Put(L'\\');
        line.Put(path);
        line.Put(LogSuffix(mark));
        bool linkLike = mark & (MARK_HARDLINK | MARK_LINK);
        // A caller leaves a field out by passing -1 for the time or size, or null for the digest.
        // With none to show, the angle brackets are left out too.
        bool showDate = (info.fileLogFlags & FILELOG_DATE) && writeTime >= 0;
        bool showSize = (info.fileLogFlags & FILELOG_SIZE) && size >= 0 && !linkLike;
        bool showDigest = digest && !linkLike;
        if (showDate || showSize || showDigest) {
            line.Put(L"   <");
            bool first = true;
            auto separate = [&]() {
                if (!first)
                    line.Put(L' ');
                first = false;
            };
            if (showDate) {
                separate();
                PutLocalDate(line, writeTime);
            }
            if (showSize) {
                separate();
                wchar_t number[32];
                line.Put(number, FormatWithCommasW(number, size));
            }
            if (showDigest) {
                separate();
                // The digest must hold as many bytes as the job's verify flags imply, since no
                // length comes with it.
                PutDigest(line, digest, DigestLength(info.verifyFlags));
            }
            line.Put(L'>');
        }
    }
    size_t length = line.Length();
    // LineOut stops at 16893 characters, and the three written here reach 16896, which is exactly
    // FILELOG_LINE_ROOM in two-byte characters.
    wmemcpy(start + length, L"\r\n", 3);
    listBuf.AddUsed(2 * (length + 2));
    LeaveCriticalSection(&listBufLock);
}

void TCopyEngine::OvlTrace(const OvlNode *node, HANDLE file, const wchar_t *format, ...)
{
    // The thread's error code is saved here and restored at the end, so a trace can stand between
    // a failed call and the check of its error.
    DWORD lastError = GetLastError();
    wchar_t text[TRACE_LINE_SIZE];
    int length = swprintf(text, TRACE_LINE_SIZE, L"ovl(%10lld/%8d/%8d/%d) %p err=%d: ",
                          (long long)NodeOffset(node), int(node->requested), int(node->transferred),
                          node->pending ? 1 : 0, file, int(lastError));
    // If the prefix cannot be formatted, the caller's text starts at the front of the buffer.
    if (length < 0)
        length = 0;
    va_list args;
    va_start(args, format);
    int more = vswprintf(text + length, TRACE_LINE_SIZE - length, format, args);
    va_end(args);
    if (more < 0) // cut: vswprintf leaves the buffer unterminated on overflow
        text[TRACE_LINE_SIZE - 1] = 0;
    AppendErrLog(text);
    SetLastError(lastError);
}

void TCopyEngine::CountError(bool isStream, int64_t bytes, bool isWrite)
{
    // Callers that clear a record's size after a failure must pass the size here first, as
    // FailRead does, or no bytes are counted.
    if (isStream && isWrite) {
        counters->errStreamWFiles++;
        counters->errStreamWBytes += bytes;
    } else if (isStream) {
        counters->errStreamRFiles++;
        counters->errStreamRBytes += bytes;
    } else if (isWrite) {
        counters->errWFiles++;
        counters->errWBytes += bytes;
    } else {
        counters->errRFiles++;
        counters->errRBytes += bytes;
    }
}
