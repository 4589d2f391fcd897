// TRunSession: the settings, the copy engine and everything of a run, with
// the command line (CommandLine.cpp), the run controller (Controller.cpp) and
// the post-process runner (PostActionRun.cpp) as its members. It reaches the
// window that carries the run only through RunWindow.
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/ConfigStore.h"
#include "engine/CopyEngine.h"
#include "engine/CopyInfo.h"
#include "engine/PathList.h"
#include "run/CommandLineSplit.h"
#include "run/ConsoleProgress.h"
#include "run/Progress.h"
#include "run/RunLog.h"
#include "run/RunWindow.h"

// Private messages of the window that carries a run.
constexpr UINT WM_TX_ENGINE_NOTICE = 0x8064;
constexpr UINT WM_TX_SEND_OPTIONS = 0x8067;
constexpr UINT WM_TX_STATE_QUERY = 0x8068;
constexpr UINT WM_TX_KEY_STATE = 0x8069;
constexpr UINT WM_TX_START_STEP = 0x8082;
// Asks the state of menu item wParam (GetMenuState's answer, as if its menu
// opened); other processes cannot read a window's menu under every system.
constexpr UINT WM_TX_MENU_STATE = 0x807E;

// Timer of the progress poll (250 ms) and of the admission wait (500 ms).
constexpr UINT_PTR PROGRESS_TIMER_ID = 100;
constexpr UINT PROGRESS_TIMER_MS = 250;
constexpr UINT ADMISSION_TIMER_MS = 500;

// Bits of StartRun's `how`.
constexpr int RUN_BY_EXECUTE = 0x1;
constexpr int RUN_LISTING = 0x2;
constexpr int RUN_BY_COMMAND_LINE = 0x4;

// Answers of the state query.
constexpr LRESULT STATE_IDLE = 0;
constexpr LRESULT STATE_RUNNING = 1;
constexpr LRESULT STATE_WAITING = 2;

// A wiping delete overwrites each file first, in three passes when the
// settings ask for them, else in one; never both.
constexpr uint64_t WIPE_DELETE_FLAGS = FLAG_NSA_DEL | FLAG_OVERWRITE_DEL;
constexpr uint64_t WipeDeleteFlag(bool threePasses)
{
    return threePasses ? FLAG_NSA_DEL : FLAG_OVERWRITE_DEL;
}

// A hard-link table smaller than this cannot serve "/linkdest=N".
constexpr int MIN_LINK_HASH_SIZE = 300000;

// The per-run options that the window keeps beside its controls. The whole
// record travels in one pipe write to an elevated copy of the program.
struct RunOptions {
    int32_t autoClose;
    int32_t trayState;
    int32_t speedLevel;
    int32_t suspended;
    int32_t notifyFlags;
    int32_t noConfirmDel;
    int32_t noConfirmStop;
    int32_t diskMode;
    int32_t shellExtMode;
    int32_t installRun;
    int32_t srcFromShortcut;
    int32_t skipEmptyDir;
    int32_t forceStart;
    wchar_t errLogPath[RUN_OPTION_PATH_SIZE];
    wchar_t fileLogPath[RUN_OPTION_PATH_SIZE];
    wchar_t lastFileLogPath[RUN_OPTION_PATH_SIZE];
    int32_t errLog;
    int32_t utf8Log;
    int32_t fileLog;
    int32_t listWithShift;
    int32_t reparse;
    int32_t linkDest;
    int32_t linkHashSize;
    int32_t forceStartLimit;
    int32_t recreate;
    int32_t extendFilter;
    int32_t success;
    int32_t noUi;
    int32_t dstGrace;
};

// One row of the copy-mode table.
struct CopyModeEntry {
    UINT stringId;
    const wchar_t *text;
    const wchar_t *modeName;
    uint32_t mode;
    uint32_t overWrite;
};

// The full table in combo-box order; the window keeps a filtered copy.
extern const CopyModeEntry copyModeTable[];
extern const int copyModeTableCount;
// The rows offered with the given settings, ended by an all-zero row.
std::vector<CopyModeEntry> FilterModeTable(bool moveAttr, bool testMode);

// Reads a bool/number option value (the text after the option name).
int ParseOptValue(const wchar_t *text, int defaultValue);
// No-window mode as the leading options of `args` (the program path first)
// ask for it with "/no_ui", else `noUi` as it stands.
int NoUiAsked(const std::vector<std::wstring> &args, int noUi);
// The usage text, with or without its leading empty line.
std::wstring UsageText(bool withLeadingLine);
// Adds every CR LF line of a source-list file to `sources`; true when at
// least one path was added.
bool ReadSrcFile(const wchar_t *path, PathList &sources, bool wide);
// The target of a folder shortcut (a read-only directory that the shell's
// link object resolves).
bool ResolveFolderShortcut(const wchar_t *path, std::wstring &out);
// The target path of a shell link file.
bool ResolveLinkTarget(const wchar_t *linkPath, std::wstring &out);

// The power step of a post-process action goes through this seam, so that
// tests can see which action would run without any machine going to sleep.
enum PowerKind { POWER_STANDBY, POWER_HIBERNATE, POWER_SHUTDOWN };
typedef bool (*PowerActionFunc)(PowerKind kind, bool force);
bool SystemPowerAction(PowerKind kind, bool force);

// How the elevated copy of the program is started: the program file, its
// parameters, its working folder and the window that asks. The system's way
// is the shell's "runas" verb; tests start the copy without elevation.
struct ElevatedStart {
    const wchar_t *program;
    const wchar_t *parameters;
    const wchar_t *folder;
    HWND owner;
};
typedef bool (*ElevatedLaunchFunc)(const ElevatedStart &start);
bool ShellRunAs(const ElevatedStart &start);

// Bit of the "/runas=" flag word: the elevated copy starts the run at once.
constexpr uint32_t RUNAS_START_RUN = 0x1;

// Window icons (offsets from IDI_RUN_FIRST): 0-3 the running animation, then
// the end states and the wait.
constexpr int ICON_RUN_FIRST = 0;
constexpr int ICON_SUSPENDED = 1;
constexpr int ICON_DONE = 4;
constexpr int ICON_WAITING = 5;
constexpr int ICON_ERRORS = 6;
constexpr int ICON_COUNT = 7;

// Bits of RunOptions::trayState and notifyFlags.
constexpr int32_t TRAY_KEEP_ON_TASKBAR = 0x2;
constexpr int32_t TRAY_ICON_SHOWN = 0x4;
constexpr int32_t TRAY_TEMPORARY = 0x8;
constexpr int32_t NOTIFY_BALLOON = 0x1;
constexpr int32_t NOTIFY_FLASH = 0x2;

class TRunSession : public RunWindow {
public:
    // `args` holds the process arguments, the program path first.
    explicit TRunSession(const std::vector<std::wstring> &args);

    // ---- command line (CommandLine.cpp)
    // Where no screen shows the window (HasVisibleDesktop), the program runs
    // without one, as in the services session, and a command that needs the
    // window says why instead of waiting for a user who cannot see it.
    void RunWithoutScreen();
    // The window has become visible: its user reads it from now on, so
    // messages are boxes again and the run's end leaves the window open.
    void LeaveNoWindowMode();
    bool ParseCommandLine(const std::vector<std::wstring> &args);
    int ShowMessage(const wchar_t *text, const wchar_t *caption, UINT style = MB_OK);

    // ---- run controller (Controller.cpp)
    bool StartRun(int how);
    bool StartEngine();
    bool StopRequest(bool fromClose);
    void EndOfRun();
    void RunPostAction(bool closing);
    void OnProgressTimer();
    void UpdateProgress(bool final);
    int UpdateSpeed(bool fromTimer);
    LRESULT RunState() const;
    // Starts this program elevated to take over the window (flag bits
    // RUNAS_...); true when the copy was started.
    bool RunElevated(uint32_t flags);

    // Fills copyInfo from the window, the options and the settings.
    void BuildCopyInfo(const CopyModeEntry &row, bool listing, bool ctrl, bool shift,
                       bool foreground);

    // The process exit code once the window is gone.
    int ExitCode() const { return options.success ? 0 : -1; }
    const CopyModeEntry &SelectedMode() const { return modeTable[selectedMode]; }
    // Loads saved job `index` into the window, or deselects it when it is the
    // selected job already; false when its mode is not offered.
    bool ApplyJob(int index);
    // Progress in percent of the run's estimate; -1 while none is known.
    int Percent() const { return percent; }

    RunOptions options{};
    ConfigStore cfg;
    TCopyEngine engine;
    CopyInfo copyInfo{};
    ProgressInfo progressInfo{};
    std::vector<CopyModeEntry> modeTable;
    RunLog runLog;
    // The progress line of a windowless run started from a console.
    ConsoleProgress consoleProgress;
    bool noScreen = false;
    // "/report=": where each run's JSON report goes; empty for none.
    std::wstring reportPath;
    bool elevatedChild = false;
    bool elevationStarted = false;
    bool waiting = false;
    bool running = false;
    bool userStopped = false;
    bool isListing = false;
    bool closeRequested = false;
    int selectedAction = -1;
    int selectedMode = 0;
    std::wstring logHeader;
    SYSTEMTIME runStart{};
    LANGID uiLang;
    PowerActionFunc powerAction = SystemPowerAction;
    ElevatedLaunchFunc elevatedLaunch = ShellRunAs;
    // The tray icon's tooltip, rebuilt by every progress update while the
    // icon is shown.
    std::wstring trayTip;
    // Post-process commands started by the last run (tests look at them).
    std::vector<std::wstring> startedCommands;

    PathList srcList{0};
    PathList dstList{0};
    PathList includeList{0};
    PathList excludeList{0};

protected:
    // ---- command line
    struct ParseState;
    bool RunOptionLoop(const std::vector<std::wstring> &args, size_t &index, ParseState &state);
    bool ApplyOption(const std::wstring &arg, ParseState &state);
    bool ReadShellExtArguments(const wchar_t *rest, ParseState &state);
    bool TakeOverParent(const wchar_t *rest, ParseState &state);
    bool ImportParentState(HWND parentWnd);
    void SendOptionsToChild(HANDLE pipe);
    bool SelectModeByName(const wchar_t *name);
    void ReportIllegal(const wchar_t *arg);

    // ---- controller
    bool ReadFilterLimits(CopyInfo &info);
    bool ConfirmRun(const CopyModeEntry &row, bool listing, bool ctrl, bool foreground, int how);
    void RecordHistories(const CopyModeEntry &row);
    bool TryAdmission(int mode);
    void ShowWaitText();
    void OnEngineNotice(WPARAM kind, LPARAM param);
    void AnswerQuestion(ErrorQuestion *question);
    void KeepAwake(bool on);
    LogContext MakeLogContext() const;
    RunResults MakeRunResults(std::wstring &status, std::wstring &counts) const;
    void AppendNewErrorText();
    void RunPostCommands(const std::wstring &commands, bool wait);
    bool PowerCountdown(const PostAction &action);
    void FinishRunFailure(bool headerBuilt);
    bool RunEndedWithErrors() const;
    void ShowProgressIndicators(bool final);
    void FlashWhenUnseen();
    void TogglePause();

    std::vector<std::wstring> startArgs;
    EstimateState estimate{};
    AutoSlowState autoSlow{};
    uint32_t tick = 0;
    int percent = -1;
    size_t errorTextShown = 0;
    bool errorPaneUsed = false;
    int estimateOption = -1;
};
