#pragma once

#include <atomic>

// A count that many threads add to, kept as one counter per thread, each on a cache line of its
// own, and summed when read: a single counter that every thread adds to would move its line
// between the processors at every addition, a cost of the count and not of the code counted.
// Threads share a slot only once there are more of them than slots. For the benches' counts.
class ThreadSlotCounter {
public:
    void Add() { m_slots[ThreadSlot()].count.fetch_add(1, std::memory_order_relaxed); }

    long Total() const {
        long total = 0;
        for (const Slot& slot : m_slots) total += slot.count.load(std::memory_order_relaxed);
        return total;
    }

private:
    static constexpr unsigned kSlots = 64;
    struct alignas(64) Slot {
        std::atomic<long> count{0};
    };

    // The calling thread's slot, the same in every counter.
    static unsigned ThreadSlot() {
        static std::atomic<unsigned> next{0};
        thread_local const unsigned slot = next.fetch_add(1, std::memory_order_relaxed) % kSlots;
        return slot;
    }

    Slot m_slots[kSlots];
};
