// Speed control and progress texts as plain computations over the engine's
// snapshot, so that the window only reads the engine, calls these and shows
// the results.
#include "run/Progress.h"

#include "engine/CopyEngine.h"
#include "foundation/Text.h"

#include <algorithm>
#include <cstdarg>

namespace {

// Rest shares of the nine fixed levels, slowest first.
constexpr uint32_t fixedLevelThrottle[9] = {95, 90, 80, 70, 55, 40, 30, 20, 10};

// Ticks without any user activity before the automatic throttle eases by one.
constexpr uint32_t idleTicksPerStep = 9;

// Large enough for any 64-bit number with commas and decimals.
constexpr int numberSize = 64;

// Adds up items finished so far, where a file that is read, written and verified adds one in each
// of those counters. The cast on the first operand keeps the left-to-right sum in 64 bits. Skipped
// files weigh one in 2000 by integer division, so 1999 skips add nothing and 4000 add 2.
int64_t Items(const RunCounters &c)
{
    return int64_t(c.readDirs) + c.readFiles + c.writeDirs + c.writeFiles + c.verifyFiles +
           c.deleteDirs + c.deleteFiles + c.errFiles + c.errDirs + c.skipFiles / 2000;
}

// The byte-side counterpart of Items. Bytes read count when source and destination share a drive,
// and verified bytes count at 90 percent. With 100 bytes each read, written and verified, the
// result is 290 on one drive and 190 on two.
int64_t Work(const RunCounters &c, bool sameDrive)
{
    return (sameDrive ? c.readBytes : 0) + c.errBytes + c.writeBytes +
           int64_t(0.9 * double(c.verifyBytes));
}

// How much the item count weighs against the byte count: none for tiny runs,
// less the larger the average item, since big files make bytes the better
// measure.
double ItemWeight(int64_t maxItems, int64_t maxWork, double itemBase)
{
    if (maxItems <= 2)
        return 0;
    // itemBase is the larger item count plus 0.01, so this division never meets zero.
    double bytesPerItem = double(maxWork) / itemBase;
    // Handles a run without bytes as well, before the average is used as a divisor below.
    if (bytesPerItem < 4096)
        return 2;
    // The weight stays at 2 up to an average of 32 KiB, falls to 1 at 64 KiB and to 0.0625 at 1
    // MiB. The lower bound leaves items a trace of influence for huge files.
    return std::clamp(65536 / bytesPerItem, 0.001, 2.0);
}

// Later estimates move only part of the way to a new value while much time
// remains, so the display does not jump with every burst of small files.
int64_t Smoothed(int64_t previous, int64_t total, int64_t execSec)
{
    int64_t remaining = total - execSec;
    // With a previous total of 100, a new one of 180 and 20 seconds elapsed, 160 remain, so k is 8
    // and the result is 110. Below 5 seconds remaining, k is 1 and the new value is taken whole.
    // The division truncates, so a difference smaller than k changes nothing.
    int64_t k = remaining >= 30 ? 8 : remaining >= 10 ? 4 : remaining >= 5 ? 2 : 1;
    return previous + (total - previous) / k;
}

std::wstring FilesWithLinks(const RunCounters &c, uint64_t flags)
{
    if (flags & FLAG_LINK_DEST)
        return CountText(c.writeFiles) + L"/" + CountText(c.linkFiles);
    return CountText(c.writeFiles);
}

// Built from preTotal, the counters of the estimate pass, and from tickCount; the run's own totals
// play no part here.
std::wstring PreSearchText(const ProgressInfo &p)
{
    const RunCounters &pre = p.preTotal;
    return ProgressFormat(
        L"---- 예상 완료...   ----\r\nPreTrans = %ls MiB\r\nPreFiles = %ls (%ls)\r\n"
        L"PreTime  = %ls\r\nPreRate  = %ls 파일/초",
        MiBText(pre.readBytes).c_str(), CountText(pre.readFiles).c_str(),
        CountText(pre.readDirs).c_str(), DurationText(TickSeconds(p.tickCount)).c_str(),
        RateText(pre.readFiles / TickSeconds(p.tickCount)).c_str());
}

std::wstring DeleteText(const ProgressInfo &p, uint64_t flags)
{
    const RunCounters &c = p.total;
    std::wstring files = CountText(c.deleteFiles);
    std::wstring dirs = CountText(c.deleteDirs);
    std::wstring elapsed = DurationText(TickSeconds(p.tickCount));
    // A listing ends here without speeds, and its last line already carries a line break.
    if (flags & FLAG_LISTING)
        return ProgressFormat(
            L"총 삭제    = %ls MiB\r\n삭제 파일  = %ls (%ls)\r\n합계 시간  = %ls\r\n",
            MiBText(c.deleteBytes).c_str(), files.c_str(), dirs.c_str(), elapsed.c_str());
    // Speeds divide by execTickCount, while the elapsed time shown above comes from tickCount, so
    // dividing the displayed numbers by hand can give another rate.
    double execSec = TickSeconds(p.execTickCount);
    std::wstring text =
        ProgressFormat(L"전체 삭제  = %ls MiB\r\n삭제 파일  = %ls (%ls)\r\n합계 시간  = %ls\r\n"
                       L"파일 속도  = %ls 파일/초",
                       MiBText(c.deleteBytes).c_str(), files.c_str(), dirs.c_str(), elapsed.c_str(),
                       RateText(c.deleteFiles / execSec).c_str());
    // Overwriting before deletion writes data, so these two modes get a write speed besides the
    // file rate.
    if (flags & (FLAG_OVERWRITE_DEL | FLAG_NSA_DEL))
        text += ProgressFormat(L"\r\n덮어쓰기   = %ls MiB/s",
                               RateText(double(c.writeBytes) / 1048576.0 / execSec).c_str());
    return text;
}

// Assembles the copy text in blocks: sizes and files, then skips and deletions if there were some,
// then times, then verification. Each optional block must keep its line breaks in step with its
// neighbours, since nothing is inserted between them.
std::wstring TransferText(const ProgressInfo &p, uint64_t flags, uint32_t verifyFlags)
{
    const RunCounters &c = p.total;
    bool listing = flags & FLAG_LISTING;
    std::wstring files = FilesWithLinks(c, flags);
    std::wstring dirs = CountText(c.writeDirs);
    std::wstring text;
    // A listing shows one size, taken from writeBytes, instead of separate read and write amounts.
    if (listing)
        text = ProgressFormat(L"전체 크기  = %ls MiB\r\n전체 파일  = %ls (%ls)\r\n",
                              MiBText(c.writeBytes).c_str(), files.c_str(), dirs.c_str());
    else
        text = ProgressFormat(
            L"전체 읽기  = %ls MiB\r\n전체 쓰기  = %ls MiB\r\n전체 파일  = %ls (%ls)\r\n",
            MiBText(c.readBytes).c_str(), MiBText(c.writeBytes).c_str(), files.c_str(),
            dirs.c_str());
    // Files filtered on the source and destination sides appear as one number, in parentheses
    // after the skipped files. A run with filtered entries and no other skips still gets the
    // block.
    int64_t filtered = int64_t(c.filterSrcSkips) + c.filterDstSkips;
    if (c.skipFiles || c.skipBytes || filtered)
        text += ProgressFormat(L"총 건너뜀  = %ls MiB\r\n건너뛴 파일 = %ls(%ls)\r\n",
                               MiBText(c.skipBytes).c_str(), CountText(c.skipFiles).c_str(),
                               CountText(filtered).c_str());
    if (c.deleteFiles || c.deleteDirs)
        text += ProgressFormat(L"전체 삭제  = %ls MiB\r\n삭제 파일  = %ls (%ls)\r\n",
                               MiBText(c.deleteBytes).c_str(), CountText(c.deleteFiles).c_str(),
                               CountText(c.deleteDirs).c_str());
    std::wstring elapsed = DurationText(TickSeconds(p.tickCount));
    if (listing) {
        text += ProgressFormat(L"합계 시간  = %ls\r\n", elapsed.c_str());
    } else {
        double execSec = TickSeconds(p.execTickCount);
        text += ProgressFormat(
            L"합계 시간  = %ls\r\n전송 속도  = %ls MiB/s\r\n파일 속도  = %ls 파일/초",
            elapsed.c_str(), RateText(double(c.writeBytes) / 1048576.0 / execSec).c_str(),
            RateText(c.writeFiles / execSec).c_str());
    }
    // Starts with its own line break because the speed line before it ends without one.
    if (verifyFlags & VERIFY_ON)
        text += ProgressFormat(L"\r\n검증 읽기  = %ls MiB\r\n검증 파일  = %ls",
                               MiBText(c.verifyBytes).c_str(), CountText(c.verifyFiles).c_str());
    return text;
}

} // namespace

// The bound applies to each call, so longer texts are built by appending several results. Variadic
// arguments are not converted: a std::wstring must be passed through c_str() to match %ls.
std::wstring ProgressFormat(const wchar_t *format, ...)
{
    wchar_t text[512];
    va_list args;
    va_start(args, format);
    FormatBoundedVW(text, 512, format, args);
    va_end(args);
    return text;
}

// Zero or negative input counts as 1 ms, giving 0.001; 2500 gives 2.5. The speed calculations
// divide by this result without a check of their own.
double TickSeconds(int32_t milliseconds)
{
    return std::max(milliseconds, 1) / 1000.0;
}

uint32_t FixedThrottle(int level)
{
    if (level == SPEED_SUSPEND)
        return WAITLV_PAUSE;
    // Level 1 maps to index 0 and a rest share of 95, level 9 to index 8 and a share of 10.
    if (level >= 1 && level <= 9)
        return fixedLevelThrottle[level - 1];
    // SPEED_AUTO would land here too and run at full speed, which is why PlanSpeed sends that
    // level to AutoSlowThrottle instead.
    return 0;
}

std::wstring SpeedLabel(int level, const SpeedLabelTexts &texts)
{
    if (level == SPEED_SUSPEND)
        return texts.suspend;
    // Level 3 reads "30%". The format comes from the caller's texts and must take exactly one int.
    if (level >= 1 && level <= 9)
        return ProgressFormat(texts.percentFormat, level * 10);
    if (level == SPEED_AUTO)
        return texts.autoSlow;
    return texts.full;
}

uint32_t AutoSlowThrottle(AutoSlowState &state, const AutoSlowInput &input)
{
    // Returns before the stored cursor and foreground are touched. Once the user leaves this
    // window, the comparison below is therefore against the values from before it came to the
    // front, and a difference brings the rest level back.
    if (input.windowInFront) {
        state.throttle = 1;
        return state.throttle;
    }
    // The rest level is a share in percent; outside 1..100 the engine's sleep
    // arithmetic would turn negative or mean the pause level.
    uint32_t restLevel = uint32_t(std::clamp(input.restLevel, 1, 100));
    bool userActive = input.cursor.x != state.lastCursor.x ||
                      input.cursor.y != state.lastCursor.y ||
                      input.foreground != state.lastForeground;
    // Throttle 0 means that nothing has been decided yet, so the first call sets the rest level
    // even if cursor and foreground happen to equal their defaults.
    if (userActive || state.throttle == 0) {
        state.throttle = restLevel;
        state.lastCursor = input.cursor;
        state.lastForeground = input.foreground;
        state.lastActivityTick = input.tick;
    } else if (input.fromTimer) {
        // The tick count starts again with every run, while this state is
        // kept: an older reference is taken as the start of the count.
        if (input.tick < state.lastActivityTick)
            state.lastActivityTick = input.tick;
        // With rest level 5 and the last activity at tick 100, a timer call at tick 110 eases to
        // 4, and calls at 120, 130 and 140 bring it to 1. A call at tick 109 changes nothing.
        if (input.tick - state.lastActivityTick > idleTicksPerStep) {
            // The floor of 1 keeps the value from reaching 0, which would count as undecided and
            // jump back to the rest level.
            state.throttle = std::max<uint32_t>(state.throttle - 1, 1);
            state.lastActivityTick = input.tick;
        }
    }
    return state.throttle;
}

// Computes what should be done and leaves the doing to the caller. The state changes at SPEED_AUTO
// alone.
SpeedPlan PlanSpeed(const SpeedInput &input, AutoSlowState &state)
{
    SpeedPlan plan = {};
    if (input.level == SPEED_AUTO) {
        // The copy lets the outer fromTimer replace the nested one, so both cannot disagree.
        AutoSlowInput autoSlow = input.autoSlow;
        autoSlow.fromTimer = input.fromTimer;
        plan.throttle = AutoSlowThrottle(state, autoSlow);
    } else {
        plan.throttle = FixedThrottle(input.level);
    }
    // When this is false, priorityClass and suspendEngine stay zero and carry no meaning;
    // suspendEngine must not be read as a request to resume.
    plan.applyRunState = !input.fromTimer && input.engineRunning;
    if (plan.applyRunState) {
        // With a priority setting above 0, priorityClass stays 0, which tells the caller to leave
        // the process priority alone.
        if (input.prioritySetting <= 0)
            plan.priorityClass =
                input.level == SPEED_FULL ? NORMAL_PRIORITY_CLASS : IDLE_PRIORITY_CLASS;
        plan.suspendEngine = input.level == SPEED_SUSPEND || input.suspended;
    }
    return plan;
}

bool SpeedDueOnTick(uint32_t tickBefore)
{
    return tickBefore % 2 == 0;
}

bool ProgressDueOnTick(uint32_t tick, int infoSpan)
{
    // The clamp keeps the shift count valid for odd settings. An infoSpan of 2 gives a step of 4,
    // so the displays renew on ticks 1, 4, 8 and so on.
    uint32_t step = 1u << std::clamp(infoSpan, 0, 16);
    return tick == 1 || tick % step == 0;
}

bool EstimateDue(uint64_t flags, const ProgressInfo &info)
{
    return (flags & FLAG_PRE_SEARCH) && !info.isPreSearch;
}

// Takes the finished share of the work and projects the total as elapsed time divided by that
// share. In delete mode, 30 of 120 items after 15 seconds give a share just under 0.25, a total of
// 60 seconds, 45 remaining and a truncated 24 percent.
Estimate EstimateFinish(EstimateState &state, const ProgressInfo &info, bool deleteMode)
{
    state.estCalls++;
    int64_t execMs = std::max(info.execTickCount, 1);
    int64_t b = Items(info.total);
    int64_t c = Items(info.preTotal);
    double progress;
    int64_t total;
    if (deleteMode) {
        // The added 0.01 keeps the divisor above zero when the estimate pass counted nothing.
        progress = b / (c + 0.01);
        // Nothing deleted yet would divide by zero; the same floor as below.
        total = int64_t(execMs / std::max(progress, 0.0001) / 1000);
    } else {
        int64_t g = Work(info.preTotal, info.isSameDrive);
        int64_t o = Work(info.total, info.isSameDrive);
        // Taking the larger of planned and finished work holds the share below 1 when the run
        // handles more bytes than were counted. The item side does the same two lines on.
        int64_t t = std::max(g, o);
        double byteProgress = o / (t + 0.01);
        double v = std::max(b, c) + 0.01;
        double itemProgress = b / v;
        double weight = ItemWeight(std::max(b, c), t, v);
        // A weighted mean in which bytes weigh 1: item progress 0.5 at weight 2 and byte progress
        // 0.2 give (1.0 + 0.2) / 3 = 0.4.
        progress = (weight * itemProgress + byteProgress) / (weight + 1);
        total = int64_t(execMs / std::max(progress, 0.0001) / 1000);
        // The first four estimates are taken as they come, so a poor early value is not carried
        // along; from the fifth on, each one blends with its predecessor.
        if (state.estCalls >= 5)
            total = Smoothed(state.estTotalSec, total, execMs / 1000);
    }
    // The smoothed total is stored, so smoothing accumulates from call to call. The percentage
    // comes from the unsmoothed progress and can move faster than the remaining time.
    state.estTotalSec = total;
    Estimate estimate;
    estimate.progress = progress;
    estimate.totalSec = total;
    // A smoothed total can lag behind the time already spent, and the difference would then be
    // negative.
    estimate.remainingSec = std::max<int64_t>(total - execMs / 1000, 0);
    // A delete run may remove more than the estimate pass counted.
    estimate.percent = int32_t(std::min(progress * 100, 100.0));
    return estimate;
}

std::wstring MiBText(int64_t bytes)
{
    wchar_t text[numberSize];
    double mib = double(bytes) / 1048576.0;
    // Small sizes get one decimal. From 10 MiB on, integer division drops the fraction, so 15.9
    // MiB is passed on as 15.
    if (mib < 10)
        FormatFloatWithCommasW(text, mib, 1);
    else
        FormatWithCommasW(text, bytes / 1048576);
    return text;
}

std::wstring CountText(int64_t count)
{
    wchar_t text[numberSize];
    FormatWithCommasW(text, count);
    return text;
}

std::wstring DurationText(double seconds)
{
    // 59.96 seconds still takes this branch and rounds to "60.0 sec".
    if (seconds < 60)
        return ProgressFormat(L"%.1f sec", seconds);
    unsigned whole = unsigned(seconds);
    if (whole < 3600)
        return ProgressFormat(L"%02u:%02u", whole / 60, whole % 60);
    // 3725 seconds give "01:02:05". Hours are not split into days, so 100 hours read "100:00:00".
    return ProgressFormat(L"%02u:%02u:%02u", whole / 3600, whole / 60 % 60, whole % 60);
}

std::wstring RateText(double perSecond)
{
    wchar_t text[numberSize];
    // Fewer decimals as the value grows, chosen before rounding: two below 10, one below 1000,
    // then none.
    int decimals = perSecond < 10 ? 2 : perSecond < 1000 ? 1 : 0;
    FormatFloatWithCommasW(text, perSecond, decimals);
    return text;
}

// input.info must be set, as it is dereferenced without a check; estimate may be null.
std::wstring StatisticsText(const StatisticsInput &input)
{
    const ProgressInfo &p = *input.info;
    std::wstring text;
    if (input.estimate && !input.final)
        text = ProgressFormat(L"-- 남음  %ls (%d%%)--\r\n",
                              DurationText(double(input.estimate->remainingSec)).c_str(),
                              input.estimate->percent);
    // Comes before the mode test because during the estimate pass the interesting counters are in
    // preTotal, whatever the mode.
    if (p.isPreSearch)
        text += PreSearchText(p);
    else if (input.mode == MODE_DELETE)
        text += DeleteText(p, input.flags);
    else
        text += TransferText(p, input.flags, input.verifyFlags);
    if (input.final && (input.flags & FLAG_LISTING))
        text += ProgressFormat(L"\r\n----  목록 %ls 완료  ----",
                               (input.verifyFlags & VERIFY_ON) ? L" (검증)  " : L"");
    return text;
}

std::wstring FinishedStatusText(int32_t errFiles, int32_t errDirs)
{
    if (errFiles == 0 && errDirs == 0)
        return L"완료 됨  ";
    return ProgressFormat(L"완료 됨   (오류 파일  : %ls  오류 폴더 : %ls)",
                          CountText(errFiles).c_str(), CountText(errDirs).c_str());
}

std::wstring ErrorCountText(int32_t errFiles, int32_t errDirs)
{
    return ProgressFormat(L"(오류 파일: %ls/ 오류 폴더: %ls)", CountText(errFiles).c_str(),
                          CountText(errDirs).c_str());
}

UINT DriveTextId(bool isSameDrive, uint32_t mode)
{
    if (mode == MODE_DELETE)
        return 0;
    return isSameDrive ? 5 : 6;
}

int ProgressIcon(const IconInput &input)
{
    if (input.running) {
        if (input.suspended)
            return 1;
        // Cycles 0, 1, 2, 3 and back to 0, provided the caller hands in the icon returned last
        // time.
        return (input.previousIcon + 1) % 4;
    }
    // Neither a listing nor a run stopped by the user reports success or failure through the icon.
    if (input.listing || input.userStopped)
        return 0;
    return input.success ? 4 : 6;
}

// jobName and actionTitle may be null or empty, but versionSuffix must be a real string because it
// is appended without a check.
std::wstring WindowTitle(const wchar_t *jobName, const wchar_t *actionTitle,
                         const wchar_t *shortVersion, const wchar_t *versionSuffix, int percent)
{
    std::wstring title;
    // 0 is a known percentage and shows as "(0%) "; a negative value leaves the prefix out.
    if (percent >= 0)
        title = ProgressFormat(L"(%d%%) ", percent);
    title += L"Tarvonex";
    const bool withJob = jobName && *jobName;
    const bool withAction = actionTitle && *actionTitle;
    if (withJob)
        title += ProgressFormat(L" [%ls]", jobName);
    if (withAction)
        title += ProgressFormat(L" -%ls", actionTitle);
    if (!withJob && !withAction)
        title += ProgressFormat(L" %ls", shortVersion);
    return title + versionSuffix;
}

// Follows the same choice as StatisticsText: estimate pass first, then delete, then copy. The
// delete tip assigns its text outright and shows no estimate.
std::wstring TrayTipText(const StatisticsInput &input)
{
    const ProgressInfo &p = *input.info;
    const bool listing = input.flags & FLAG_LISTING;
    const std::wstring elapsed = DurationText(TickSeconds(p.tickCount));
    std::wstring tip;
    if (p.isPreSearch) {
        const RunCounters &pre = p.preTotal;
        tip = ProgressFormat(L" 예상 완료  (전체  %ls MiB/%ls  파일/%ls)",
                             MiBText(pre.readBytes).c_str(), CountText(pre.readFiles).c_str(),
                             elapsed.c_str());
    } else if (input.mode == MODE_DELETE) {
        const RunCounters &c = p.total;
        if (listing)
            tip = ProgressFormat(L"Tarvonex (%lsMB %lsfiles %ls)", MiBText(c.deleteBytes).c_str(),
                                 CountText(c.deleteFiles).c_str(), elapsed.c_str());
        else
            tip = ProgressFormat(
                L"Tarvonex (%lsMB %lsfiles %lsMB/s %ls)", MiBText(c.deleteBytes).c_str(),
                CountText(c.deleteFiles).c_str(),
                RateText(double(c.deleteBytes) / 1048576.0 / TickSeconds(p.execTickCount)).c_str(),
                elapsed.c_str());
    } else {
        const RunCounters &c = p.total;
        // The estimate goes in first, and both branches below append to it.
        if (input.estimate && !input.final)
            tip = ProgressFormat(L"%d%% (남음   %ls) ", input.estimate->percent,
                                 DurationText(double(input.estimate->remainingSec)).c_str());
        if (listing)
            tip +=
                ProgressFormat(L"Tarvonex (%ls MiB %ls 파일  %ls)", MiBText(c.writeBytes).c_str(),
                               CountText(c.writeFiles).c_str(), elapsed.c_str());
        else
            tip += ProgressFormat(
                L"Tarvonex (%ls MiB %ls 파일  %ls MiB/s %ls)", MiBText(c.writeBytes).c_str(),
                CountText(c.writeFiles).c_str(),
                RateText(double(c.writeBytes) / 1048576.0 / TickSeconds(p.execTickCount)).c_str(),
                elapsed.c_str());
    }
    if (input.final)
        tip += L" 완료    ";
    return tip;
}
