// TWaitCond: waking, time-outs and the limit of 32 waiters per process.
#include <gtest/gtest.h>

#include "foundation/WaitCond.h"

#include <thread>
#include <vector>

namespace {
int noticesShown;

void CountNotice()
{
    noticesShown++;
}

// Replaces the message box for the length of a test.
struct NoticeCatcher {
    TooManyWaitersNotice previous;
    NoticeCatcher() : previous(SetTooManyWaitersNotice(CountNotice)) { noticesShown = 0; }
    ~NoticeCatcher() { SetTooManyWaitersNotice(previous); }
};

// Waiters that report, under the lock, that they are about to wait; once the
// main thread holds the lock and sees them all, every one of them has taken
// its slot and let go of the lock inside Wait.
struct Sleepers {
    TWaitCond &cond;
    int ready = 0;
    int woken = 0;
    std::vector<std::thread> threads;

    Sleepers(TWaitCond &cond, int count) : cond(cond)
    {
        for (int i = 0; i < count; i++) {
            threads.emplace_back([this] {
                this->cond.Lock();
                ready++;
                if (this->cond.Wait(60000))
                    woken++;
                this->cond.Unlock();
            });
        }
    }
    // Returns with the lock held.
    void LockWhenAllWait(int count)
    {
        for (;;) {
            cond.Lock();
            if (ready == count)
                return;
            cond.Unlock();
            Sleep(1);
        }
    }
    void Join()
    {
        for (std::thread &t : threads)
            t.join();
    }
};
} // namespace

TEST(WaitCond, NotifyWakesEveryoneAsleep)
{
    NoticeCatcher catcher;
    TWaitCond cond;
    EXPECT_FALSE(cond.IsActive());
    EXPECT_TRUE(cond.Activate());
    EXPECT_TRUE(cond.IsActive());

    Sleepers sleepers(cond, 5);
    sleepers.LockWhenAllWait(5);
    cond.Notify();
    cond.Notify(); // a second notice for the same sleep changes nothing
    cond.Unlock();
    sleepers.Join();
    EXPECT_EQ(sleepers.woken, 5);
    EXPECT_EQ(noticesShown, 0);

    cond.Deactivate();
    EXPECT_FALSE(cond.IsActive());
}

TEST(WaitCond, TimeOutWithoutNotify)
{
    TWaitCond cond;
    cond.Lock();
    cond.Notify(); // nobody waits: not remembered for the next waiter
    EXPECT_FALSE(cond.Wait(20));
    EXPECT_FALSE(cond.Wait(0));
    cond.Unlock();
}

TEST(WaitCond, NotifyReachesOnlyItsOwnWaiters)
{
    TWaitCond first, second;
    Sleepers sleepers(first, 1);
    sleepers.LockWhenAllWait(1);
    first.Unlock();
    second.Lock();
    second.Notify();
    EXPECT_FALSE(second.Wait(20));
    second.Unlock();
    first.Lock();
    EXPECT_EQ(sleepers.woken, 0);
    first.Notify();
    first.Unlock();
    sleepers.Join();
    EXPECT_EQ(sleepers.woken, 1);
}

TEST(WaitCond, ThirtyThirdWaiterIsRefused)
{
    NoticeCatcher catcher;
    TWaitCond cond;
    Sleepers sleepers(cond, 32);
    sleepers.LockWhenAllWait(32);
    EXPECT_FALSE(cond.Wait(60000)) << "no slot is left for a 33rd waiter";
    EXPECT_EQ(noticesShown, 1);
    cond.Notify();
    cond.Unlock();
    sleepers.Join();
    EXPECT_EQ(sleepers.woken, 32);

    cond.Lock();
    EXPECT_FALSE(cond.Wait(10)) << "the slots are free again: a plain time-out";
    cond.Unlock();
    EXPECT_EQ(noticesShown, 1);
}
