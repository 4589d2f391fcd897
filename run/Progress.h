// What the progress display computes, apart from the window that shows it:
// the speed level's throttle and label, the automatic slow-down, the timer's
// refresh steps, the finish-time estimate and the texts of the statistics,
// status and error-count displays.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "engine/CopyInfo.h"

// Trackbar positions with a meaning of their own; 1..9 are fixed levels.
constexpr int SPEED_SUSPEND = 0;
constexpr int SPEED_AUTO = 10;
constexpr int SPEED_FULL = 11;

// Default texts of strings 1201-1204 (Korean table only; the English
// interface shows them too).
struct SpeedLabelTexts {
    const wchar_t *full = L"최고 속도";
    const wchar_t *autoSlow = L"자동 느림";
    const wchar_t *suspend = L"일시 중지";
    const wchar_t *percentFormat = L"%d%%"; // level × 10
};

// The throttle of every level but the automatic one: 0 for full speed, the
// pause level for 0 (the engine is then also suspended), the rest table.
uint32_t FixedThrottle(int level);
// The label beside the trackbar.
std::wstring SpeedLabel(int level, const SpeedLabelTexts &texts = SpeedLabelTexts());

// Automatic slow-down: full share of the disk while the user works in this
// window, easing off from the configured rest level while the user works
// elsewhere, and creeping back towards speed while nobody touches anything.
struct AutoSlowState {
    POINT lastCursor = {};
    HWND lastForeground = nullptr;
    uint32_t lastActivityTick = 0;
    uint32_t throttle = 0; // last automatic throttle; 0 before the first decision
};

struct AutoSlowInput {
    bool windowInFront = false; // this window or one of its children
    POINT cursor = {};
    HWND foreground = nullptr;
    uint32_t tick = 0;      // progress-timer ticks
    bool fromTimer = false; // a timer call, not a trackbar or pause change
    int restLevel = 5;      // settings wait_lv
};

// Decides the automatic throttle and updates the state.
uint32_t AutoSlowThrottle(AutoSlowState &state, const AutoSlowInput &input);

// What UpdateSpeed does for the current level: the throttle always; outside
// the timer, for a running engine, also the priority class and suspension.
struct SpeedInput {
    int level = SPEED_FULL;
    bool suspended = false; // the pause button
    bool fromTimer = false;
    bool engineRunning = false;
    int prioritySetting = -1; // settings priority; above 0 the priority is left alone
    AutoSlowInput autoSlow;   // used at SPEED_AUTO; its fromTimer is taken from here
};

struct SpeedPlan {
    uint32_t throttle;
    bool applyRunState;  // priority and suspension below are to be applied
    DWORD priorityClass; // 0: leave the process priority as it is
    bool suspendEngine;  // else resume it
};

SpeedPlan PlanSpeed(const SpeedInput &input, AutoSlowState &state);

// Timer 100 steps: the throttle is renewed on every second tick (the tick
// before its increment even), the displays on tick 1 and every
// 2^infoSpan ticks (250, 500 or 1000 ms for infoSpan 0, 1, 2).
bool SpeedDueOnTick(uint32_t tickBefore);
bool ProgressDueOnTick(uint32_t tick, int infoSpan);

// Finish-time estimate of a run with an estimate pass, made once that pass
// is over. The state lives for one run and is reset when a run is prepared.
struct EstimateState {
    int64_t estTotalSec = 0; // last estimate of the total run time
    int32_t estCalls = 0;    // estimates made in this run
};

struct Estimate {
    double progress;      // 0..1 (beyond 1 when a delete run finds more than counted)
    int64_t totalSec;     // estimated total run time
    int64_t remainingSec; // never negative
    int32_t percent;      // progress in percent, truncated, at most 100
};

// An estimate is made once the estimate pass of a run that has one is over.
bool EstimateDue(uint64_t flags, const ProgressInfo &info);
Estimate EstimateFinish(EstimateState &state, const ProgressInfo &info, bool deleteMode);

// Number formats of every progress text (also the tray tooltip's).
std::wstring MiBText(int64_t bytes);
std::wstring CountText(int64_t count);
std::wstring DurationText(double seconds);
std::wstring RateText(double perSecond);
// A progress text of at most 511 characters.
std::wstring ProgressFormat(const wchar_t *format, ...);
// A tick count in seconds, never zero, to divide by.
double TickSeconds(int32_t milliseconds);

// What the statistics text (control 3017) is built from.
struct StatisticsInput {
    const ProgressInfo *info = nullptr;
    uint32_t mode = MODE_COPY;
    uint64_t flags = 0;
    uint32_t verifyFlags = 0;
    bool final = false;
    const Estimate *estimate = nullptr; // null when no estimate was made
};

std::wstring StatisticsText(const StatisticsInput &input);
// The status pane at the end of a run that was no listing (a listing
// appends the same text to its output).
std::wstring FinishedStatusText(int32_t errFiles, int32_t errDirs);
// The error-count label (3032).
std::wstring ErrorCountText(int32_t errFiles, int32_t errDirs);
// String id of the drive text (control 3020): 5 "Same HDD mode", 6 "Diff HDD
// mode", 0 for no text (delete mode).
UINT DriveTextId(bool isSameDrive, uint32_t mode);

// Window icons: 0-3 the running animation (1 while suspended), 4 finished
// without errors, 6 finished with errors.
struct IconInput {
    bool running = false;
    bool suspended = false;
    bool listing = false;
    bool userStopped = false;
    bool success = false;
    int previousIcon = 0; // the running animation's last frame
};
int ProgressIcon(const IconInput &input);

// The window title: "Tarvonex", " [job]" when a job is selected, " -action"
// for a post-process action other than the first, a blank and the short
// version when neither is shown, then the version suffix; "(n%) " in front
// while `percent` (of a run with an estimate) is known, i.e. not negative.
std::wstring WindowTitle(const wchar_t *jobName, const wchar_t *actionTitle,
                         const wchar_t *shortVersion, const wchar_t *versionSuffix, int percent);

// The tray icon's tooltip during a run, built from the same snapshot as the
// statistics text (the tray cuts it to 127 characters itself).
std::wstring TrayTipText(const StatisticsInput &input);
