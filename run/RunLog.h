// The run log shared by every run and instance, and the per-run file log: the
// cross-process lock, the blocks a run appends (header, engine error text,
// statistics), message blocks of windowless runs, and naming, framing and
// closing the file log. The controller owns one RunLog for the process.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/Handle.h"

class VBuf;

// Every instance opens the same mutex, so blocks of different processes
// never interleave in the run log.
extern const wchar_t RUN_LOG_MUTEX_NAME[];
// Default texts of strings 1160 (the file-log folder) and 1159 (the generated
// file-log name: year, month, day, hour, minute, second, counter).
extern const wchar_t DEFAULT_FILELOG_DIR_NAME[];
extern const wchar_t DEFAULT_FILELOG_NAME_FORMAT[];
// The separator lines of a block: 49 "=" and 49 "-".
extern const wchar_t LOG_LINE_DOUBLE[];
extern const wchar_t LOG_LINE_SINGLE[];

// Units of the RunOptions path fields (fileLogPath, lastFileLogPath).
constexpr int RUN_OPTION_PATH_SIZE = 260;
// Generated file-log names tried before the file log is given up.
constexpr int FILELOG_NAME_ATTEMPTS = 100;

// RunOptions::fileLog.
constexpr int FILELOG_NONE = 0;
constexpr int FILELOG_GENERATED = 1;
constexpr int FILELOG_NAMED = 2;

// What every block of a run starts with; the texts are UTF-16, null or empty
// when there is none.
struct LogContext {
    const wchar_t *runLogPath = nullptr; // RunOptions::errLogPath
    bool utf8 = false;                   // RunOptions::utf8Log; else the ANSI code page
    SYSTEMTIME runStart = {};
    const wchar_t *logHeader = nullptr;   // built by BuildLogHeader
    const wchar_t *fileLogPath = nullptr; // RunOptions::fileLogPath
    int selectedAction = -1;              // index of the post-process action
    const wchar_t *actionTitle = nullptr; // its title
};

// The end of a run as the window shows it.
struct RunResults {
    // The engine's whole error text and its length in units.
    const wchar_t *errorText = nullptr;
    size_t errorTextLen = 0;
    bool errorPaneUsed = false; // the error pane received any error text
    int32_t errFiles = 0;
    int32_t errDirs = 0;
    const wchar_t *statusText = nullptr;     // the final statistics (control 3017)
    const wchar_t *errorCountText = nullptr; // the error-count label (3032)
};

// What StartRun knows of the run, for the header of its blocks.
struct LogHeaderInput {
    const wchar_t *sources = nullptr; // joined with "; "
    const wchar_t *destination = nullptr;
    const wchar_t *include = nullptr;
    const wchar_t *exclude = nullptr;
    const wchar_t *modeText = nullptr; // display text of the copy mode
    uint32_t mode = 0;
    uint64_t flags = 0;
    uint32_t verifyFlags = 0;
    bool listWithShift = false;
    const wchar_t *jobName = nullptr; // the job-name field; empty: no job
};

// The run-log header text (logHeader): sources, destination, filters, mode
// and options, the job name, ending with CR LF.
std::wstring BuildLogHeader(const LogHeaderInput &input);

// Whether a run opens a file log: a file-log mode is set and the run is no
// listing, or a listing started with Shift.
bool FileLogDue(int fileLog, bool listing, bool listWithShift);

// The progress refresh drains the file-log buffer beyond this many bytes.
constexpr uint64_t FILELOG_DRAIN_BYTES = 512 * 1024;
bool FileLogWantsDrain(const VBuf &listBuf);

// A box's text as a no-window run logs it: "caption: text" (the text alone
// without a caption), in UTF-8 for LogMessage.
std::string NoWindowMessage(const wchar_t *caption, const wchar_t *text);

// Opens a log with its associated program ("Open Log", "Open LastFileLog");
// false for an empty path (the menu item is greyed then) or a failed start.
bool OpenLogInShell(const wchar_t *path);

// The text part of an engine buffer (errBuf or listBuf): up to its first
// zero unit within what is committed.
size_t EngineTextLength(const VBuf &buf);

class RunLog {
public:
    // Opens (or creates, unowned) the shared run-log mutex.
    explicit RunLog(const wchar_t *mutexName = RUN_LOG_MUTEX_NAME);
    RunLog(const RunLog &) = delete;
    RunLog &operator=(const RunLog &) = delete;

    // The end-of-run block: header, the engine's error text when the error
    // pane showed any, the results. False when the run log could not be opened.
    // With `echo` the block also goes to the console (or redirected standard
    // error) the process was started from.
    bool WriteRunLog(const LogContext &context, const RunResults &results, bool echo = false);
    // A message block (the text in UTF-8); the text also goes to the parent's
    // console, when there is one, as "Tarvonex: " text and a blank line.
    bool LogMessage(const LogContext &context, const char *utf8Text);
    // The block of a preparation that failed: header, the engine's error text
    // unless the window showed it already, and the initialisation-error line.
    bool LogInitError(const LogContext &context, const wchar_t *errorText, size_t errorTextLen,
                      bool errorTextShown);

    // Opens the file log of a run for fileLog 1 or 2 and writes its header.
    // `fileLogPath` (RUN_OPTION_PATH_SIZE units) receives the file's full path.
    // `settingsDir` is where the file-log folder `dirName` lies; `nameFormat`
    // makes the generated names. False when no file is open afterwards.
    bool OpenFileLog(const LogContext &context, int fileLog, wchar_t *fileLogPath,
                     const wchar_t *settingsDir, const wchar_t *dirName = DEFAULT_FILELOG_DIR_NAME,
                     const wchar_t *nameFormat = DEFAULT_FILELOG_NAME_FORMAT);
    bool FileLogOpen() const { return fileLogFile.Valid(); }
    // Appends the file-log buffer's text and empties the buffer. `lock` is the
    // buffer's lock, or null when the caller already runs under it (the drain
    // notice is sent by the engine thread that holds it).
    void FlushFileLog(VBuf &listBuf, CRITICAL_SECTION *lock);
    // Appends UTF-16 text to the open file log (listings choose what to keep).
    void WriteFileLogText(const wchar_t *text, size_t len);
    // Flushes, writes the results and closes an open file log. Unless fileLog
    // is 2, the generated path moves from fileLogPath to lastFileLogPath, so
    // the next run makes a new name.
    void CloseFileLog(const RunResults &results, int fileLog, wchar_t *fileLogPath,
                      wchar_t *lastFileLogPath, VBuf *listBuf, CRITICAL_SECTION *lock);

private:
    // Takes the lock (without limit) and opens the run log; on failure the
    // lock is given back and nothing is written.
    bool OpenRunLog(const LogContext &context);
    void CloseRunLog();
    // Converts to the file's encoding, moves to the end and writes; write
    // errors are ignored, a log must never stop a run.
    void AppendText(HANDLE file, UINT codePage, const wchar_t *text, size_t len);
    void AppendText(HANDLE file, UINT codePage, const std::wstring &text)
    {
        AppendText(file, codePage, text.data(), text.size());
    }
    void WriteRunHeader(HANDLE file, UINT codePage, const LogContext &context, bool withFileLog);
    void WriteResults(HANDLE file, UINT codePage, const RunResults &results, bool inFileLog);
    static std::wstring RunHeaderText(const LogContext &context, bool withFileLog);
    static std::wstring ResultsText(const RunResults &results, bool inFileLog);
    bool CreateFileLog(const wchar_t *path, bool mustBeNew);

    OwnedHandle mutex;
    bool mutexHeld = false;
    OwnedHandle runLogFile;
    UINT runLogCodePage = CP_ACP;
    OwnedHandle fileLogFile;
    UINT fileLogCodePage = CP_ACP;
    std::vector<char> encoded; // conversion buffer, kept between writes
};
