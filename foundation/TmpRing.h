// The rings of 8 temporary results behind the Tmp forms of the text helpers.
// Each call takes the next slot and reuses what the slot held, so a result
// stays valid for 8 further calls of the same function, from any thread. The
// last 8 results of a ring live until the process ends.
#pragma once
#include <atomic>

constexpr unsigned TMP_RING_SLOTS = 8;

class RingCounter {
public:
    unsigned Next() { return counter.fetch_add(1, std::memory_order_relaxed) % TMP_RING_SLOTS; }

private:
    std::atomic<unsigned> counter{0};
};

// A ring of heap results: the slot's previous result is freed.
template <class T> class TmpRing {
public:
    // Takes ownership of a new[] result (null is kept as null).
    T *Keep(T *fresh)
    {
        delete[] slots[counter.Next()].exchange(fresh, std::memory_order_acq_rel);
        return fresh;
    }

private:
    RingCounter counter;
    std::atomic<T *> slots[TMP_RING_SLOTS] = {};
};
