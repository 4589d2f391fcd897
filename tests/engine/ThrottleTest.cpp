// The speed throttle: sleep owed for work at each level and volume kind, the
// cap of one call, background priority, the first call and the pause level.
#include <gtest/gtest.h>

#include <atomic>

#include "EngineSupport.h"
#include "foundation/SystemInfo.h"

TEST(Throttle, SleepOwedForWork)
{
    struct Row {
        const char *name;
        uint32_t level;
        uint32_t fsInfo;
        uint64_t elapsed;
        int32_t debt;
        int32_t expected;
    } rows[] = {
        {"95 on a hard disk", 95, FS_NTFS, 10, 0, 390},
        {"10 on a solid-state disk", 10, FS_NTFS | FS_SSD, 100, 0, 11},
        {"earlier oversleep is paid back", 95, FS_NTFS, 10, -50, 340},
        {"60 on a network volume", 60, FS_NET, 100, 0, 249},
        {"network wins over solid state", 60, FS_NET | FS_SSD, 100, 0, 249},
        {"debt carries over", 80, FS_SSD, 50, 20, 220},
        {"2 on a hard disk", 2, 0, 1000, 0, 1040},
    };
    // The hard-disk rows fit elapsed * (100 + level) / (100 - level): 10 * 195 / 5 is 390, and
    // 1000 * 102 / 98 is cut to 1040. The solid-state rows fit elapsed * level / (100 - level):
    // 100 * 10 / 90 gives 11. Debt is signed and simply added, so 390 - 50 is 340 and 200 + 20 is
    // 220.
    for (const Row &row : rows) {
        EXPECT_EQ(TCopyEngine::OwedSleepMs(row.level, row.fsInfo, row.elapsed, row.debt),
                  row.expected)
            << row.name;
    }
}

namespace {

struct ThrottleCall {
    TCopyEngine *engine;
    uint32_t fsInfo;
    uint64_t lastTickAgo; // 0: a fresh record
    bool startsInBackground;
    ThrottleRecord record;
    // Atomic because the pause test reads it while the worker may still be running.
    std::atomic<bool> done{false};
};

DWORD WINAPI CallThrottle(void *context)
{
    auto call = static_cast<ThrottleCall *>(context);
    EngineProbe probe(*call->engine);
    probe.InstallThrottle(&call->record, call->fsInfo);
    // A `lastTick` of 0 marks a record that has not been used, so it is left at 0 unless the row
    // asks for earlier work.
    if (call->lastTickAgo)
        call->record.lastTick = TickCount64() - call->lastTickAgo;
    if (call->startsInBackground) {
        // The thread's real priority and the record must agree. The change affects the calling
        // thread, which is why each call gets a thread of its own.
        SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN);
        call->record.bgMode = true;
    }
    probe.ThrottleWait();
    call->done = true;
    return 0;
}

void RunOnThread(ThrottleCall &call)
{
    OwnedHandle thread(CreateThread(nullptr, 0, CallThrottle, &call, 0, nullptr));
    // A failure here returns only from this helper; the caller notices it because `done` stays
    // false.
    ASSERT_TRUE(thread.Valid());
    WaitForSingleObject(thread.Get(), INFINITE);
}

} // namespace

TEST(Throttle, CallsFollowTheLevel)
{
    struct Row {
        const char *name;
        uint32_t level;
        uint64_t lastTickAgo;
        bool startsInBackground;
        bool bgMode;
        // Whether `lastTick` is set afterwards. Levels 0 and 1 owe no sleep and leave it at 0.
        bool recordsTime;
        int32_t maxDebt;
    } rows[] = {
        {"full speed does nothing", 0, 0, false, false, false, 0},
        {"level 0 leaves background priority", 0, 0, true, false, false, 0},
        {"level 1 is background priority only", 1, 0, false, true, false, 0},
        {"the first call only notes the time", 95, 0, false, true, true, 0},
        {"owed sleep beyond one call is dropped", 95, 20, false, true, true, 0},
    };
    for (const Row &row : rows) {
        TCopyEngine engine;
        engine.SetWaitLevel(row.level);
        ThrottleCall call{&engine, FS_NTFS, row.lastTickAgo, row.startsInBackground, {}};
        RunOnThread(call);
        EXPECT_TRUE(call.done) << row.name;
        EXPECT_EQ(call.record.bgMode, row.bgMode) << row.name;
        EXPECT_EQ(call.record.lastTick != 0, row.recordsTime) << row.name;
        // 20 ms of work at 95 owe 780 ms; one call sleeps 700 and forgets the rest.
        EXPECT_LE(call.record.debt, row.maxDebt) << row.name;
    }
}

TEST(Throttle, PauseHoldsUntilTheLevelChanges)
{
    TCopyEngine engine;
    engine.SetWaitLevel(WAITLV_PAUSE);
    ThrottleCall call{&engine, FS_NTFS, 10, false, {}};
    OwnedHandle thread(CreateThread(nullptr, 0, CallThrottle, &call, 0, nullptr));
    ASSERT_TRUE(thread.Valid());
    // 800 ms is longer than the 700 ms one call may sleep, so a timeout means a real hold and not
    // an ordinary throttle sleep.
    EXPECT_EQ(WaitForSingleObject(thread.Get(), 800), DWORD(WAIT_TIMEOUT));
    EXPECT_FALSE(call.done) << "paused";
    engine.SetWaitLevel(0);
    EXPECT_EQ(WaitForSingleObject(thread.Get(), 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(call.done);
    EXPECT_LE(call.record.debt, 0) << "the pause is not owed afterwards";
}
