// The speed throttle: threads that do I/O call ThrottleWait between operations;
// while a level is set they run at background I/O priority and sleep so that
// they work only the wanted share of the time.
#include "engine/CopyEngine.h"
#include "foundation/SystemInfo.h"

namespace {

// One call never sleeps longer than this; owed time beyond it is dropped.
constexpr int32_t MAX_SLEEP_MS = 700;
// Work longer than this between two calls counts only this much.
constexpr uint64_t MAX_BILLED_MS = 1000;
// Short debts are slept in 1 ms steps, long ones in 200 ms steps so that an
// abort or a level change is seen soon.
constexpr int32_t FINE_SLEEP_LIMIT_MS = 200;
constexpr int32_t OVERSLEEP_FORGIVEN_MS = -500;

} // namespace

void TCopyEngine::SetThrottleRecord(ThrottleRecord *record, uint32_t fsInfo)
{
    *record = ThrottleRecord{};
    record->fsInfo = fsInfo;
    TlsSetValue(tlsSlot, record);
}

ThrottleRecord *TCopyEngine::CurrentThrottle() const
{
    return static_cast<ThrottleRecord *>(TlsGetValue(tlsSlot));
}

int32_t TCopyEngine::OwedSleepMs(uint32_t level, uint32_t fsInfo, uint64_t elapsedMs, int32_t debt)
{
    double run = (100.0 - double(level)) / 100.0;
    // A network volume is slowed less and a solid-state one not at all, since a
    // hard disk's seeks make the same share of work cost it more.
    if (fsInfo & FS_NET)
        run = run / 1.4;
    else if (!(fsInfo & FS_SSD))
        run = run * 0.5;
    return debt - int32_t((run - 1) * double(elapsedMs) / run);
}

void TCopyEngine::ThrottleWait()
{
    ThrottleRecord *record = CurrentThrottle();
    if (!record)
        return;
    uint32_t level = WaitLevel();
    if (level != 0 && !record->bgMode) {
        // Wine accepts the call without changing I/O priority; the state is kept
        // either way so the call is not repeated for every operation.
        SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN);
        record->bgMode = true;
    } else if (level == 0 && record->bgMode) {
        SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_END);
        record->bgMode = false;
    }
    if (level <= 1)
        return;

    uint64_t now = TickCount64();
    if (record->lastTick == 0 || record->lastTick == now) {
        record->lastTick = now;
        return;
    }
    uint64_t elapsed = now - record->lastTick;
    if (elapsed > MAX_BILLED_MS)
        elapsed = MAX_BILLED_MS;
    record->lastTick = now;

    int32_t sleep = OwedSleepMs(level, record->fsInfo, elapsed, record->debt);
    if (sleep > MAX_SLEEP_MS)
        sleep = MAX_SLEEP_MS;
    // The pause level would owe nothing by the formula; it must hold the thread,
    // in long steps, until the level changes.
    if (level == WAITLV_PAUSE && sleep <= FINE_SLEEP_LIMIT_MS)
        sleep = FINE_SLEEP_LIMIT_MS + 1;
    if (sleep > 0) {
        uint64_t before = now;
        while (!IsAborting()) {
            Sleep(sleep <= FINE_SLEEP_LIMIT_MS ? 1 : FINE_SLEEP_LIMIT_MS);
            now = TickCount64();
            if (WaitLevel() != WAITLV_PAUSE) {
                sleep -= int32_t(now - before);
                if (sleep < OVERSLEEP_FORGIVEN_MS)
                    sleep = 0;
            }
            before = now;
            if (sleep <= 0)
                break;
        }
        record->lastTick = now;
    }
    record->debt = sleep;
}
