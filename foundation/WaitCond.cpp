// TWaitCond and the process-wide pool of 32 event slots its waiters sleep on.
#include "foundation/WaitCond.h"

#include <atomic>
#include <mutex>

namespace {
constexpr int slotCount = 32;
// Events made with the pool; the others are made by their first waiter, since
// few runs have more than ten threads waiting at once.
constexpr int eagerEvents = 10;

enum SlotState : LONG { SLOT_FREE = 0, SLOT_WAITING = 1, SLOT_SIGNALLED = 2 };

struct WaitSlot {
    HANDLE event;
    volatile LONG state;
};

// The pool lives until the process ends; its events are never closed.
WaitSlot slots[slotCount];
volatile LONG freeSlots;
std::once_flag poolOnce;

void BuildPool()
{
    std::call_once(poolOnce, [] {
        freeSlots = (LONG)0xFFFFFFFF;
        for (int i = 0; i < eagerEvents; i++)
            slots[i].event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    });
}

void ShowTooManyWaiters()
{
    MessageBoxW(nullptr, L"Detect too many wait threads", L"VIri", MB_OK);
}

std::atomic<TooManyWaitersNotice> tooManyWaitersNotice{ShowTooManyWaiters};

LONG SlotBit(int slot)
{
    return (LONG)(1u << slot);
}

// Claims a free slot, starting at the lowest one marked free; -1 when all 32
// are taken.
int ClaimSlot()
{
    ULONG free = (ULONG)freeSlots;
    int start = free ? __builtin_ctz(free) : 0;
    for (int i = 0; i < slotCount; i++) {
        int slot = (start + i) % slotCount;
        if (InterlockedCompareExchange(&slots[slot].state, SLOT_WAITING, SLOT_FREE) == SLOT_FREE) {
            InterlockedAnd(&freeSlots, ~SlotBit(slot));
            return slot;
        }
    }
    return -1;
}

void ReleaseSlot(int slot)
{
    InterlockedExchange(&slots[slot].state, SLOT_FREE);
    InterlockedOr(&freeSlots, SlotBit(slot));
}
} // namespace

TooManyWaitersNotice SetTooManyWaitersNotice(TooManyWaitersNotice notice)
{
    return tooManyWaitersNotice.exchange(notice);
}

TWaitCond::TWaitCond()
{
    InitializeCriticalSection(&cs);
    BuildPool();
}

TWaitCond::~TWaitCond()
{
    Deactivate();
    DeleteCriticalSection(&cs);
}

bool TWaitCond::Activate()
{
    if (!active) {
        waiterBits = 0;
        active = true;
    }
    return true;
}

bool TWaitCond::Wait(DWORD timeoutMs)
{
    int slot = ClaimSlot();
    if (slot < 0) {
        tooManyWaitersNotice.load()();
        return false;
    }
    WaitSlot &waitSlot = slots[slot];
    if (!waitSlot.event)
        waitSlot.event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!waitSlot.event) {
        ReleaseSlot(slot);
        return false;
    }
    waiterBits |= 1u << slot;
    LeaveCriticalSection(&cs);
    DWORD result = WaitForSingleObject(waitSlot.event, timeoutMs);
    EnterCriticalSection(&cs);
    waiterBits &= ~(1u << slot);
    // Only this condition's Notify, under the lock now held, changes the state
    // of a slot in waiterBits, so it is settled here. A Notify between the
    // time-out and the re-entry left the event set: take it back before the
    // slot is freed, or its next waiter would wake without a Notify. This
    // waiter was notified all the same.
    bool signalled = waitSlot.state == SLOT_SIGNALLED;
    if (signalled && result != WAIT_OBJECT_0)
        WaitForSingleObject(waitSlot.event, 0);
    ReleaseSlot(slot);
    return result == WAIT_OBJECT_0 || signalled;
}

void TWaitCond::Notify()
{
    for (uint32_t bits = waiterBits; bits; bits &= bits - 1) {
        int slot = __builtin_ctz(bits);
        if (InterlockedCompareExchange(&slots[slot].state, SLOT_SIGNALLED, SLOT_WAITING) ==
            SLOT_WAITING)
            SetEvent(slots[slot].event);
    }
}
