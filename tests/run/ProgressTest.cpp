// Speed levels, the automatic slow-down, the timer's refresh steps, the
// finish-time estimate and the progress texts.
#include <gtest/gtest.h>

#include "engine/CopyEngine.h"
#include "run/Progress.h"

#include <vector>

namespace {

constexpr int64_t MiB = 1048576;

// Casts each character on its own, which is right for ASCII only. It serves the failure messages
// of the number texts, whose expected values are all ASCII.
std::string Narrow(const std::wstring &text)
{
    return std::string(text.begin(), text.end());
}

// Estimate-pass counters of 220 items and 100 MiB written, the pattern most
// estimate rows measure against.
RunCounters CountedRun()
{
    RunCounters c = {};
    c.readDirs = 10;
    c.readFiles = 100;
    c.writeDirs = 10;
    c.writeFiles = 100;
    c.writeBytes = 100 * MiB;
    return c;
}

// Scales the five counters that CountedRun fills and leaves the rest at 0, so read bytes and
// deletions are not carried over. Fractions are cut off by the casts: a share of 0.5 turns 100
// files into 50, and 1.5 turns them into 150, more than were counted.
RunCounters Scaled(const RunCounters &base, double share)
{
    RunCounters c = {};
    c.readDirs = int32_t(base.readDirs * share);
    c.readFiles = int32_t(base.readFiles * share);
    c.writeDirs = int32_t(base.writeDirs * share);
    c.writeFiles = int32_t(base.writeFiles * share);
    c.writeBytes = int64_t(base.writeBytes * share);
    return c;
}

// Sets files and bytes apart from each other, so a row can finish half of its items while no byte
// is done, which shows how much the items weigh.
RunCounters Items(int32_t readFiles, int32_t writeFiles, int64_t readBytes, int64_t writeBytes)
{
    RunCounters c = {};
    c.readFiles = readFiles;
    c.writeFiles = writeFiles;
    c.readBytes = readBytes;
    c.writeBytes = writeBytes;
    return c;
}

} // namespace

TEST(SpeedLevels, ThrottleAndLabelOfEveryLevel)
{
    // The throttle falls as the level rises, but it is not simply 100 less the label: level 5
    // reads 50% and throttles by 55, level 1 reads 10% and throttles by 95.
    struct Row {
        int level;
        uint32_t throttle; // not looked at for the automatic level
        const wchar_t *label;
    } rows[] = {
        {0, WAITLV_PAUSE, L"일시 중지"},
        {1, 95, L"10%"},
        {2, 90, L"20%"},
        {3, 80, L"30%"},
        {4, 70, L"40%"},
        {5, 55, L"50%"},
        {6, 40, L"60%"},
        {7, 30, L"70%"},
        {8, 20, L"80%"},
        {9, 10, L"90%"},
        {10, 0, L"자동 느림"},
        {11, 0, L"최고 속도"},
    };
    for (const Row &row : rows) {
        // The automatic level has no fixed throttle; AutoSlowThrottle works it out from what the
        // user does, so only its label is checked here.
        if (row.level != SPEED_AUTO) {
            EXPECT_EQ(FixedThrottle(row.level), row.throttle) << "level " << row.level;
        }
        EXPECT_EQ(SpeedLabel(row.level), row.label) << "level " << row.level;
    }
    // Only the two texts used below are replaced. The percent format receives ten times the level,
    // so level 4 gives "40 percent".
    SpeedLabelTexts english;
    english.full = L"Full speed";
    english.percentFormat = L"%d percent";
    EXPECT_EQ(SpeedLabel(11, english), L"Full speed");
    EXPECT_EQ(SpeedLabel(4, english), L"40 percent");
}

// The throttle is planned in each case, while priority and suspension are planned only for a
// running engine and outside the timer. The timer row shows this: level 0 with the pause button
// down still gets WAITLV_PAUSE, but no suspension. The pause button leaves the throttle of its
// level alone, 55 at level 5, and suspends on top of it.
TEST(SpeedLevels, PlanAppliesPriorityAndSuspensionOutsideTheTimer)
{
    struct Row {
        const char *name;
        int level;
        bool suspended, fromTimer, running;
        int priority;
        uint32_t throttle;
        bool apply;
        // 0 stands for no change of priority, as in the row with a configured priority and in
        // those where nothing is applied.
        DWORD priorityClass;
        bool suspend;
    } rows[] = {
        {"fixed level", 3, false, false, true, -1, 80, true, IDLE_PRIORITY_CLASS, false},
        {"full speed", 11, false, false, true, 0, 0, true, NORMAL_PRIORITY_CLASS, false},
        {"left end suspends", 0, false, false, true, -1, WAITLV_PAUSE, true, IDLE_PRIORITY_CLASS,
         true},
        {"pause button suspends", 5, true, false, true, -1, 55, true, IDLE_PRIORITY_CLASS, true},
        {"timer only sets the throttle", 0, true, true, true, -1, WAITLV_PAUSE, false, 0, false},
        {"engine not running", 3, false, false, false, -1, 80, false, 0, false},
        {"configured priority is kept", 3, false, false, true, 1, 80, true, 0, false},
        {"automatic in front", 10, false, false, true, -1, 1, true, IDLE_PRIORITY_CLASS, false},
    };
    for (const Row &row : rows) {
        SpeedInput input;
        input.level = row.level;
        input.suspended = row.suspended;
        input.fromTimer = row.fromTimer;
        input.engineRunning = row.running;
        input.prioritySetting = row.priority;
        // With the window in front the automatic level yields 1, the value its row expects; the
        // fixed levels take theirs from the level.
        input.autoSlow.windowInFront = true;
        // A new state for each row keeps the automatic slow-down of one row from reaching the
        // next.
        AutoSlowState state;
        SpeedPlan plan = PlanSpeed(input, state);
        EXPECT_EQ(plan.throttle, row.throttle) << row.name;
        EXPECT_EQ(plan.applyRunState, row.apply) << row.name;
        EXPECT_EQ(plan.priorityClass, row.priorityClass) << row.name;
        EXPECT_EQ(plan.suspendEngine, row.suspend) << row.name;
    }
}

// The throttle is 1 with the window in front and jumps to the rest level of 5 when the cursor or
// the foreground window changes. Each idle stretch then takes 1 off, down to 1. Activity at tick 2
// leaves 5 at tick 10, after 8 ticks, and gives 4 at tick 12, after 10. The next step counts from
// tick 12: the call at 22 is not from the timer and changes nothing, the one at 23 gives 3.
TEST(AutoSlow, FollowsTheUserAndEasesWhileIdle)
{
    // Made-up handles that serve only as two different values to compare; no window stands behind
    // them.
    const HWND other = reinterpret_cast<HWND>(0x1234);
    const HWND third = reinterpret_cast<HWND>(0x5678);
    struct Row {
        const char *name;
        bool inFront;
        LONG x;
        HWND foreground;
        // The tick may fall back, as from 80 to 2 when a new run begins. The unsigned difference
        // would then wrap to a huge idle time, so that row expects the full 5 and the count goes
        // on from tick 2, reaching 4 at tick 12.
        uint32_t tick;
        bool fromTimer;
        uint32_t expected;
    } rows[] = {
        {"window in front", true, 0, nullptr, 0, false, 1},
        {"user works elsewhere", false, 10, other, 2, true, 5},
        {"8 idle ticks", false, 10, other, 10, true, 5},
        {"10 idle ticks", false, 10, other, 12, true, 4},
        {"idle but not from the timer", false, 10, other, 22, false, 4},
        {"11 more idle ticks", false, 10, other, 23, true, 3},
        {"cursor moved", false, 11, other, 24, true, 5},
        {"idle step 1", false, 11, other, 35, true, 4},
        {"idle step 2", false, 11, other, 46, true, 3},
        {"idle step 3", false, 11, other, 57, true, 2},
        {"idle step 4", false, 11, other, 68, true, 1},
        {"never below 1", false, 11, other, 79, true, 1},
        {"another window in front", false, 11, third, 80, true, 5},
        {"next run counts ticks from 0 again", false, 11, third, 2, true, 5},
        {"10 idle ticks of the next run", false, 11, third, 12, true, 4},
    };
    // One state passes through all the rows, so their order matters: each expected value depends
    // on the ticks, cursor and foreground window of the rows before it.
    AutoSlowState state;
    for (const Row &row : rows) {
        AutoSlowInput input;
        input.windowInFront = row.inFront;
        input.cursor = {row.x, 20};
        input.foreground = row.foreground;
        input.tick = row.tick;
        input.fromTimer = row.fromTimer;
        input.restLevel = 5;
        EXPECT_EQ(AutoSlowThrottle(state, input), row.expected) << row.name;
    }
}

// The rest level is held within 1 to 100: 0 and -3 become 1, 500 becomes 100, and values between
// pass unchanged. A new state has no idle time behind it, so the first call returns the rest level
// itself.
TEST(AutoSlow, RestLevelStaysAShare)
{
    struct Row {
        int restLevel;
        uint32_t expected;
    } rows[] = {{0, 1}, {-3, 1}, {7, 7}, {100, 100}, {500, 100}};
    for (const Row &row : rows) {
        AutoSlowState state;
        AutoSlowInput input;
        input.restLevel = row.restLevel;
        EXPECT_EQ(AutoSlowThrottle(state, input), row.expected) << "wait_lv " << row.restLevel;
    }
}

// A refresh comes on each tick, each second or each fourth one for an infoSpan of 0, 1 or 2. Tick
// 1 is due as well although it is no multiple of 2 or 4, so the first figures do not wait for a
// full span.
TEST(ProgressTimer, RefreshStepsFollowInfoSpan)
{
    struct Row {
        int infoSpan;
        std::vector<uint32_t> due; // ticks 1..16
    } rows[] = {
        {0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {1, {1, 2, 4, 6, 8, 10, 12, 14, 16}},
        {2, {1, 4, 8, 12, 16}},
    };
    for (const Row &row : rows) {
        std::vector<uint32_t> due;
        for (uint32_t tick = 1; tick <= 16; tick++)
            if (ProgressDueOnTick(tick, row.infoSpan))
                due.push_back(tick);
        EXPECT_EQ(due, row.due) << "infoSpan " << row.infoSpan;
    }
    // The speed has its own rhythm, independent of infoSpan: it is due at 0 and then at each
    // second value.
    std::vector<uint32_t> speedTicks;
    for (uint32_t before = 0; before < 6; before++)
        if (SpeedDueOnTick(before))
            speedTicks.push_back(before);
    EXPECT_EQ(speedTicks, (std::vector<uint32_t>{0, 2, 4}));
}

TEST(FinishEstimate, DueOnceTheEstimatePassIsOver)
{
    // Both conditions are needed. The last row has no pass under way, but without FLAG_PRE_SEARCH
    // nothing was counted that an estimate could measure against.
    struct Row {
        uint64_t flags;
        uint32_t isPreSearch;
        bool expected;
    } rows[] = {{FLAG_PRE_SEARCH, 1, false}, {FLAG_PRE_SEARCH, 0, true}, {0, 0, false}};
    for (const Row &row : rows) {
        ProgressInfo info = {};
        info.isPreSearch = row.isPreSearch;
        EXPECT_EQ(EstimateDue(row.flags, info), row.expected)
            << "flags " << row.flags << " pre-search " << row.isPreSearch;
    }
}

// Progress blends the share of items done with the share of bytes done, and the total time is the
// elapsed time divided by it. Items weigh 65536 divided by the bytes per item, against 1 for the
// bytes. At 32768 bytes per item they weigh 2, so half of the items and no bytes give 0.5 * 2 / 3
// = 0.3333, and 1 second elapsed makes a total of 3.
TEST(FinishEstimate, ProgressTotalAndRemainingTime)
{
    // Times and percentages are cut, not rounded: 0.499997 shows as 49. With no progress yet, the
    // time is worked out as if 0.0001 were done, so 1 second gives 10000 and the division by zero
    // is avoided. When more is done than was counted, a copy stays just below 1 and shows 99
    // percent.
    struct Row {
        const char *name;
        RunCounters pre, cur;
        int32_t execMs;
        bool sameDrive, deleteMode;
        double progress;
        int64_t totalSec, remainingSec;
        int32_t percent;
    } rows[] = {
        {"nothing done yet", CountedRun(), {}, 1000, false, false, 0.0, 10000, 9999, 0},
        {"half way", CountedRun(), Scaled(CountedRun(), 0.5), 30000, false, false, 0.499997, 60, 30,
         49},
        {"more than counted", CountedRun(), Scaled(CountedRun(), 1.5), 90000, false, false,
         0.999996, 90, 0, 99},
        {"two items: bytes alone", Items(1, 1, 0, 1000), Items(1, 0, 0, 250), 1000, false, false,
         0.2499975, 4, 3, 24},
        {"32768 bytes per item: items weigh 2", Items(50, 50, 0, 100 * 32768), Items(25, 25, 0, 0),
         1000, false, false, 0.3333, 3, 2, 33},
        {"65536 bytes per item: items weigh 1", Items(50, 50, 0, 100 * 65536), Items(25, 25, 0, 0),
         1000, false, false, 0.249988, 4, 3, 24},
        {"65536000 bytes per item: items weigh 0.001", Items(50, 50, 0, 100 * 65536000LL),
         Items(25, 25, 0, 0), 1000, false, false, 0.0004995, 2002, 2001, 0},
        {"same drive counts the bytes read", Items(50, 50, 100 * MiB, 0),
         Items(25, 25, 50 * MiB, 0), 1000, true, false, 0.499997, 2, 1, 49},
        {"other drive ignores the bytes read", Items(50, 50, 100 * MiB, 0),
         Items(25, 25, 50 * MiB, 0), 1000, false, false, 0.3333, 3, 2, 33},
        {"elapsed 0 counts as 1 ms", CountedRun(), Scaled(CountedRun(), 0.5), 0, false, false,
         0.499997, 0, 0, 49},
    };
    // Deletions are measured by their own counters. Their progress may pass 1: 150 of 100 files in
    // 10 seconds gives a total of 6, while the remaining time stops at 0 and the percentage at
    // 100.
    RunCounters deletePre = {};
    deletePre.deleteFiles = 100;
    RunCounters deleteQuarter = {};
    deleteQuarter.deleteFiles = 25;
    RunCounters deleteMore = {};
    deleteMore.deleteFiles = 150;
    Row deleteRows[] = {
        {"delete: a quarter", deletePre, deleteQuarter, 10000, false, true, 0.249975, 40, 30, 24},
        {"delete: nothing yet", deletePre, {}, 10000, false, true, 0.0, 100000, 99990, 0},
        {"delete: more than counted", deletePre, deleteMore, 10000, false, true, 1.49985, 6, 0,
         100},
    };
    std::vector<Row> all(std::begin(rows), std::end(rows));
    all.insert(all.end(), std::begin(deleteRows), std::end(deleteRows));
    for (const Row &row : all) {
        ProgressInfo info = {};
        info.preTotal = row.pre;
        info.total = row.cur;
        info.execTickCount = row.execMs;
        info.isSameDrive = row.sameDrive;
        // A new state makes this the first estimate, which is taken without smoothing, so the
        // totals follow directly from the row's counters.
        EstimateState state;
        Estimate estimate = EstimateFinish(state, info, row.deleteMode);
        // The tolerance allows for the tiny amounts by which the shares fall short of round
        // values. For very small progress the total is the sharper check: 1 second at 0.0004995
        // has to give 2002.
        EXPECT_NEAR(estimate.progress, row.progress, 1e-4) << row.name;
        EXPECT_EQ(estimate.totalSec, row.totalSec) << row.name;
        EXPECT_EQ(estimate.remainingSec, row.remainingSec) << row.name;
        EXPECT_EQ(estimate.percent, row.percent) << row.name;
        EXPECT_EQ(state.estCalls, 1) << row.name;
        EXPECT_EQ(state.estTotalSec, row.totalSec) << row.name;
    }
}

// From the fifth estimate on, the total moves only part of the way from the old value to the new
// one, and further the less time is left. With 40 seconds left and a raw total of 80, the step
// from 100 is an eighth of -20, which gives 97.5 and is expected as 98. With 20 seconds left, a
// quarter of -60 gives 85; with 6 left, half of -88 gives 56.
TEST(FinishEstimate, LaterEstimatesMoveByRemainingTime)
{
    // The raw estimate is twice the elapsed time each time; the previous
    // estimate was 100 s.
    struct Row {
        const char *name;
        int32_t callsBefore;
        int32_t execMs;
        bool deleteMode;
        int64_t expectedTotal;
    } rows[] = {
        {"fourth estimate is taken as it is", 3, 40000, false, 80},
        {"40 s left: one eighth of the way", 4, 40000, false, 98},
        {"20 s left: a quarter", 4, 20000, false, 85},
        {"6 s left: half", 4, 6000, false, 56},
        {"3 s left: all the way", 4, 3000, false, 6},
        {"delete runs are never smoothed", 9, 40000, true, 80},
    };
    for (const Row &row : rows) {
        ProgressInfo info = {};
        if (row.deleteMode) {
            info.preTotal.deleteFiles = 100;
            info.total.deleteFiles = 50;
        } else {
            info.preTotal = CountedRun();
            info.total = Scaled(CountedRun(), 0.5);
        }
        info.execTickCount = row.execMs;
        EstimateState state;
        // Presetting the count and the last total stands in for the earlier calls. A count of 3
        // makes this the fourth estimate, still taken raw, and 4 makes it the first smoothed one.
        state.estCalls = row.callsBefore;
        state.estTotalSec = 100;
        Estimate estimate = EstimateFinish(state, info, row.deleteMode);
        EXPECT_EQ(estimate.totalSec, row.expectedTotal) << row.name;
        // The state keeps the smoothed total and not the raw one, so the next estimate moves on
        // from what was shown.
        EXPECT_EQ(state.estTotalSec, row.expectedTotal) << row.name;
    }
}

// Sizes below 10 have one decimal, larger ones are cut to whole MiB, so 10.9 shows as 10. Rates
// have two decimals below 10, one below 1000, and above that are rounded to whole numbers:
// 123456.7 becomes 123,457. Durations change their form at 60 and at 3600 seconds, and the hours
// run on past a day: 90061 seconds are 25:01:01.
TEST(ProgressNumbers, SizesCountsDurationsAndRates)
{
    struct Row {
        const char *kind;
        std::wstring text;
        const wchar_t *expected;
    } rows[] = {
        {"size", MiBText(0), L"0.0"},
        {"size", MiBText(MiB * 3 / 2), L"1.5"},
        {"size", MiBText(10 * MiB), L"10"},
        {"size", MiBText(10 * MiB + MiB * 9 / 10), L"10"},
        {"size", MiBText(1234 * MiB), L"1,234"},
        {"count", CountText(999), L"999"},
        {"count", CountText(1234567), L"1,234,567"},
        {"duration", DurationText(0.04), L"0.0 sec"},
        {"duration", DurationText(59.9), L"59.9 sec"},
        {"duration", DurationText(60), L"01:00"},
        {"duration", DurationText(3599), L"59:59"},
        {"duration", DurationText(3600), L"01:00:00"},
        {"duration", DurationText(90061), L"25:01:01"},
        {"rate", RateText(9.5), L"9.50"},
        {"rate", RateText(10), L"10.0"},
        {"rate", RateText(999.9), L"999.9"},
        {"rate", RateText(1000), L"1,000"},
        {"rate", RateText(123456.7), L"123,457"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(row.text, row.expected) << row.kind << " " << Narrow(row.expected);
}

TEST(StatisticsText, EveryKindOfRun)
{
    ProgressInfo cleanCopy = {};
    cleanCopy.total.readBytes = 5 * MiB;
    cleanCopy.total.writeBytes = 5 * MiB;
    cleanCopy.total.writeFiles = 1234;
    cleanCopy.total.writeDirs = 12;
    // 2.5 seconds make the rates easy to follow: 5 MiB give 2.00 MiB/s and 1234 files give 493.6
    // per second. The 12 folders do not count towards the file speed.
    cleanCopy.tickCount = cleanCopy.execTickCount = 2500;

    ProgressInfo busySync = {};
    RunCounters &s = busySync.total;
    s.readBytes = 20 * MiB + MiB / 2;
    s.writeBytes = 1024 * MiB;
    s.writeFiles = 1500;
    s.linkFiles = 3;
    s.writeDirs = 2;
    s.skipFiles = 7;
    s.skipBytes = MiB;
    s.filterSrcSkips = 2;
    s.deleteFiles = 4;
    s.deleteDirs = 1;
    s.verifyBytes = 10 * MiB;
    s.verifyFiles = 1000;
    s.errFiles = 2;
    // The two times differ on purpose. The total time shows tickCount, 01:02:03, while the file
    // speed divides by execTickCount: 1500 files in 3600 seconds give 0.42, where 3723 seconds
    // would give 0.40.
    busySync.tickCount = 3723000;
    busySync.execTickCount = 3600000;
    // In order: progress, total seconds, remaining seconds and percent. The 75 seconds appear as
    // 01:15.
    Estimate estimate = {0.42, 200, 75, 42};

    // During the estimate pass the figures come from preTotal and not from total: 12345 files read
    // in 5 seconds give 2,469 per second.
    ProgressInfo counting = {};
    counting.isPreSearch = 1;
    counting.preTotal.readFiles = 12345;
    counting.preTotal.readDirs = 67;
    counting.tickCount = 5000;

    ProgressInfo deletion = {};
    deletion.total.deleteBytes = 3 * MiB;
    deletion.total.deleteFiles = 30;
    deletion.total.deleteDirs = 3;
    // For a wiping deletion the bytes written are the overwriting, shown on a line of its own: 3
    // MiB in 1.5 seconds give 2.00 MiB/s. The listing row uses the same counters and shows no
    // rates.
    deletion.total.writeBytes = 3 * MiB;
    deletion.tickCount = deletion.execTickCount = 1500;

    ProgressInfo listed = {};
    listed.total.writeBytes = 5 * MiB;
    listed.total.writeFiles = 10;
    listed.total.writeDirs = 1;
    listed.tickCount = listed.execTickCount = 2500;

    struct Row {
        const char *name;
        // Holds pointers to the run data and the estimate above, which therefore have to outlive
        // the table.
        StatisticsInput input;
        const wchar_t *expected;
    } rows[] = {
        {"clean copy",
         {&cleanCopy, MODE_COPY, 0, 0, true, nullptr},
         L"전체 읽기  = 5.0 MiB\r\n전체 쓰기  = 5.0 MiB\r\n전체 파일  = 1,234 (12)\r\n"
         L"합계 시간  = 2.5 sec\r\n전송 속도  = 2.00 MiB/s\r\n파일 속도  = 493.6 파일/초"},
        {"sync with errors, skips, deletions, links and verification, estimated",
         {&busySync, MODE_SYNC, FLAG_LINK_DEST, VERIFY_ON | HASH_MD5, false, &estimate},
         L"-- 남음  01:15 (42%)--\r\n전체 읽기  = 20 MiB\r\n전체 쓰기  = 1,024 MiB\r\n"
         L"전체 파일  = 1,500/3 (2)\r\n총 건너뜀  = 1.0 MiB\r\n건너뛴 파일 = 7(2)\r\n"
         L"전체 삭제  = 0.0 MiB\r\n삭제 파일  = 4 (1)\r\n합계 시간  = 01:02:03\r\n"
         L"전송 속도  = 0.28 MiB/s\r\n파일 속도  = 0.42 파일/초\r\n검증 읽기  = 10 MiB\r\n"
         L"검증 파일  = 1,000"},
        {"final update leaves out the remaining time",
         {&cleanCopy, MODE_COPY, 0, 0, true, &estimate},
         L"전체 읽기  = 5.0 MiB\r\n전체 쓰기  = 5.0 MiB\r\n전체 파일  = 1,234 (12)\r\n"
         L"합계 시간  = 2.5 sec\r\n전송 속도  = 2.00 MiB/s\r\n파일 속도  = 493.6 파일/초"},
        {"estimate pass",
         {&counting, MODE_COPY, FLAG_PRE_SEARCH, 0, false, nullptr},
         L"---- 예상 완료...   ----\r\nPreTrans = 0.0 MiB\r\nPreFiles = 12,345 (67)\r\n"
         L"PreTime  = 5.0 sec\r\nPreRate  = 2,469 파일/초"},
        {"delete with wipe",
         {&deletion, MODE_DELETE, FLAG_OVERWRITE_DEL, 0, true, nullptr},
         L"전체 삭제  = 3.0 MiB\r\n삭제 파일  = 30 (3)\r\n합계 시간  = 1.5 sec\r\n"
         L"파일 속도  = 20.0 파일/초\r\n덮어쓰기   = 2.00 MiB/s"},
        {"delete listing, final",
         {&deletion, MODE_DELETE, FLAG_LISTING, 0, true, nullptr},
         L"총 삭제    = 3.0 MiB\r\n삭제 파일  = 30 (3)\r\n합계 시간  = 1.5 sec\r\n"
         L"\r\n----  목록  완료  ----"},
        {"verifying copy listing, final",
         {&listed, MODE_COPY, FLAG_LISTING, VERIFY_ON, true, nullptr},
         L"전체 크기  = 5.0 MiB\r\n전체 파일  = 10 (1)\r\n합계 시간  = 2.5 sec\r\n"
         L"\r\n검증 읽기  = 0.0 MiB\r\n검증 파일  = 0\r\n----  목록  (검증)   완료  ----"},
        {"copy listing while running",
         {&listed, MODE_COPY, FLAG_LISTING, 0, false, nullptr},
         L"전체 크기  = 5.0 MiB\r\n전체 파일  = 10 (1)\r\n합계 시간  = 2.5 sec\r\n"},
    };
    // The remaining time needs an estimate and a run that is not final, so the final row with an
    // estimate reads exactly like the clean copy. A listing gets its closing line only in the
    // final update; while it runs, the text ends with the line break after the time.
    for (const Row &row : rows)
        EXPECT_EQ(StatisticsText(row.input), row.expected) << row.name;
}

// The tip follows the same rules as the statistics in a single line: the percentage and the
// remaining time lead until the final update drops them, and a listing leaves out the transfer
// rate. The final update adds the closing word, which the tray tests look for.
TEST(TrayTip, EveryKindOfRun)
{
    ProgressInfo copying = {};
    copying.total.writeBytes = 5 * MiB;
    copying.total.writeFiles = 1234;
    copying.tickCount = copying.execTickCount = 2500;
    Estimate estimate = {0.42, 200, 75, 42};

    ProgressInfo counting = {};
    counting.isPreSearch = 1;
    counting.preTotal.readBytes = 20 * MiB;
    counting.preTotal.readFiles = 12345;
    counting.tickCount = 5000;

    // No bytes are written here, so the rate in the tip comes from the bytes deleted: 3 MiB in 1.5
    // seconds give 2.00MB/s.
    ProgressInfo deletion = {};
    deletion.total.deleteBytes = 3 * MiB;
    deletion.total.deleteFiles = 30;
    deletion.tickCount = deletion.execTickCount = 1500;

    struct Row {
        const char *name;
        StatisticsInput input;
        const wchar_t *expected;
    } rows[] = {
        {"copy",
         {&copying, MODE_COPY, 0, 0, false, nullptr},
         L"Tarvonex (5.0 MiB 1,234 파일  2.00 MiB/s 2.5 sec)"},
        {"estimated copy",
         {&copying, MODE_COPY, FLAG_PRE_SEARCH, 0, false, &estimate},
         L"42% (남음   01:15) Tarvonex (5.0 MiB 1,234 파일  2.00 MiB/s 2.5 sec)"},
        {"estimated copy at the end",
         {&copying, MODE_SYNC, FLAG_PRE_SEARCH, 0, true, &estimate},
         L"Tarvonex (5.0 MiB 1,234 파일  2.00 MiB/s 2.5 sec) 완료    "},
        {"copy listing",
         {&copying, MODE_COPY, FLAG_LISTING, 0, false, nullptr},
         L"Tarvonex (5.0 MiB 1,234 파일  2.5 sec)"},
        {"estimate pass",
         {&counting, MODE_COPY, FLAG_PRE_SEARCH, 0, false, nullptr},
         L" 예상 완료  (전체  20 MiB/12,345  파일/5.0 sec)"},
        {"delete",
         {&deletion, MODE_DELETE, 0, 0, false, nullptr},
         L"Tarvonex (3.0MB 30files 2.00MB/s 1.5 sec)"},
        {"delete listing at the end",
         {&deletion, MODE_DELETE, FLAG_LISTING, 0, true, nullptr},
         L"Tarvonex (3.0MB 30files 1.5 sec) 완료    "},
    };
    for (const Row &row : rows)
        EXPECT_EQ(TrayTipText(row.input), row.expected) << row.name;
}

TEST(WindowTitleText, JobActionVersionAndProgress)
{
    // A job name or an action takes the place of the version, while the suffix stays in each
    // title. Null and empty texts both count as absent. A percent of -1 means no estimate, whereas
    // 0 is a real value and shows as "(0%)".
    struct Row {
        const char *name;
        const wchar_t *job;
        const wchar_t *action;
        int percent;
        const wchar_t *expected;
    } rows[] = {
        {"plain", L"", nullptr, -1, L"Tarvonex 3.80 (Admin)"},
        {"job", L"Nightly", nullptr, -1, L"Tarvonex [Nightly] (Admin)"},
        {"action", nullptr, L"Shutdown", -1, L"Tarvonex -Shutdown (Admin)"},
        {"job and action", L"Nightly", L"Shutdown", -1, L"Tarvonex [Nightly] -Shutdown (Admin)"},
        {"estimated run", L"", L"", 0, L"(0%) Tarvonex 3.80 (Admin)"},
        {"estimated job", L"Nightly", nullptr, 57, L"(57%) Tarvonex [Nightly] (Admin)"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(WindowTitle(row.job, row.action, L"3.80", L" (Admin)", row.percent), row.expected)
            << row.name;
}

// The finished text gains its error counts once either number is above 0, and then names both. The
// count text gives both numbers even when they are 0. Large counts are grouped, as in 1,234.
TEST(StatusTexts, WithAndWithoutErrors)
{
    struct Row {
        int32_t errFiles, errDirs;
        const wchar_t *finished;
        const wchar_t *counts;
    } rows[] = {
        {0, 0, L"완료 됨  ", L"(오류 파일: 0/ 오류 폴더: 0)"},
        {3, 0, L"완료 됨   (오류 파일  : 3  오류 폴더 : 0)", L"(오류 파일: 3/ 오류 폴더: 0)"},
        {0, 1234, L"완료 됨   (오류 파일  : 0  오류 폴더 : 1,234)",
         L"(오류 파일: 0/ 오류 폴더: 1,234)"},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(FinishedStatusText(row.errFiles, row.errDirs), row.finished)
            << row.errFiles << "/" << row.errDirs;
        EXPECT_EQ(ErrorCountText(row.errFiles, row.errDirs), row.counts)
            << row.errFiles << "/" << row.errDirs;
    }
}

TEST(WindowIndicators, IconsAndDriveText)
{
    // The last input value is the icon shown before. A running engine steps it through 0 to 3, so
    // 2 becomes 3 and 3 wraps to 0, while a suspended one rests at 1 whatever came before. An
    // ended listing goes back to 0 even when it finished cleanly, so that case has to be decided
    // ahead of the clean finish with its 4.
    struct IconRow {
        const char *name;
        IconInput input;
        int expected;
    } icons[] = {
        {"running steps on", {true, false, false, false, false, 2}, 3},
        {"running wraps", {true, false, false, false, false, 3}, 0},
        {"suspended", {true, true, false, false, false, 2}, 1},
        {"listing ended", {false, false, true, false, true, 2}, 0},
        {"stopped by the user", {false, false, false, true, false, 2}, 0},
        {"finished cleanly", {false, false, false, false, true, 2}, 4},
        {"finished with errors", {false, false, false, false, false, 2}, 6},
    };
    for (const IconRow &row : icons)
        EXPECT_EQ(ProgressIcon(row.input), row.expected) << row.name;

    // A deletion has no destination to compare with, so it gets 0, meaning no text, even where the
    // drives are reported as the same.
    struct DriveRow {
        bool same;
        uint32_t mode;
        UINT expected;
    } drives[] = {{true, MODE_COPY, 5}, {false, MODE_MOVE, 6}, {true, MODE_DELETE, 0}};
    for (const DriveRow &row : drives)
        EXPECT_EQ(DriveTextId(row.same, row.mode), row.expected)
            << "same " << row.same << " mode " << row.mode;
}
