// TWaitCond: a condition object for the engine's threads that borrows its
// event from a process-wide pool of 32 slots instead of owning kernel objects.
#pragma once
#include <windows.h>

#include <cstdint>

class TWaitCond {
public:
    TWaitCond();
    ~TWaitCond();
    TWaitCond(const TWaitCond &) = delete;
    TWaitCond &operator=(const TWaitCond &) = delete;

    bool Activate();
    void Deactivate() { active = false; }
    bool IsActive() const { return active; }
    // The lock also guards the data the condition is about.
    void Lock() { EnterCriticalSection(&cs); }
    void Unlock() { LeaveCriticalSection(&cs); }
    // Called with the lock held and returns with it held. True when woken by
    // Notify; false on time-out, or at once when all 32 slots are taken.
    bool Wait(DWORD timeoutMs = INFINITE);
    // Called with the lock held; wakes every waiter asleep at this moment.
    void Notify();

private:
    bool active = false;
    CRITICAL_SECTION cs;
    uint32_t waiterBits = 0; // changed only under cs
};

// What a waiter that finds no free slot shows before giving up; the program
// shows a message box, tests replace it. Returns the previous notice.
typedef void (*TooManyWaitersNotice)();
TooManyWaitersNotice SetTooManyWaitersNotice(TooManyWaitersNotice notice);
