#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "framework/base/BaseMemoryBlock.h"
#include "framework/base/BaseMutexRef.h"

// The free blocks of one size class, so that blocks are reused instead of allocated for
// each packet. Owns its prototype block and every free block; blocks in use belong to
// their handles until they are given back. Take and GiveBack cost one lock of the pool's
// own mutex (4000 ms wait) and, with a budget, one atomic add; a reused block is not cleared.
class BaseMemoryBlockPool {
public:
    static constexpr int kWaitMs = 4000;
    // A block given back while more than this many are free is deleted, unless the pool has a
    // budget and its blocks come from virtual memory (BaseMemoryBlock::kHeapLimit and above): the
    // budget alone bounds those, so that a budget raised for the blocks a program hands back in
    // bulk (BaseMemoryBlockFactory::KeepFreeForReuse) is not cut at this count.
    static constexpr int kFreeLimit = 2000;

    // The bytes of free blocks that the pools sharing it keep together at most, so that the
    // memory of a burst of large blocks goes back to the system once they are given back.
    // Thread-safe; outlives the pools that share it.
    class Budget {
    public:
        explicit Budget(int64_t limit) : m_limit(limit) {}
        void SetLimit(int64_t limit) { m_limit.store(limit, std::memory_order_relaxed); }
        int64_t GetLimit() const { return m_limit.load(std::memory_order_relaxed); }
        // The bytes of free blocks held now.
        int64_t GetHeld() const { return m_held.load(std::memory_order_relaxed); }
        // Counts bytes more as held when they fit within the limit.
        bool TryHold(int64_t bytes);
        // Counts bytes more as held, within the limit or not.
        void Hold(int64_t bytes) { m_held.fetch_add(bytes, std::memory_order_relaxed); }
        void Drop(int64_t bytes) { m_held.fetch_sub(bytes, std::memory_order_relaxed); }

    private:
        std::atomic<int64_t> m_limit;
        std::atomic<int64_t> m_held{0};
    };

    // Takes the prototype (a block of the class) and makes `ready` blocks with it at once. The
    // free blocks count against the budget when one is given (the ready ones too, beyond it).
    BaseMemoryBlockPool(BaseMemoryBlock* prototype, int ready, Budget* budget = nullptr);
    BaseMemoryBlockPool(const BaseMemoryBlockPool&) = delete;
    BaseMemoryBlockPool& operator=(const BaseMemoryBlockPool&) = delete;
    // Deletes the free blocks (the last given back first), then the prototype.
    virtual ~BaseMemoryBlockPool();

    // all: the blocks this pool made that still exist; otherwise those of them in use.
    // 0 when the pool's mutex times out.
    virtual int GetCount(bool all);

    // The free block given back last, reset; else a new one from the prototype. Null when
    // the mutex times out or no block can be made.
    BaseMemoryBlock* Take();
    // Keeps the block for reuse, or deletes it when the pool holds more than kFreeLimit free
    // blocks (where that count applies) or the budget has no room for its capacity. false, and
    // the block is deleted, when the mutex times out. Beyond kFreeLimit free blocks the list of
    // free blocks may grow (an allocation); when it cannot, the block is deleted.
    bool GiveBack(BaseMemoryBlock* block);
    // Deletes the free blocks that stayed free since the previous call: when a block was taken
    // meanwhile, those never reached (the fewest free since, the earliest given back); else all.
    // Called at a steady period, it lets the blocks of a burst go once the burst is over and
    // keeps what steady use takes within a period. The bytes of the blocks deleted; 0 when the
    // mutex times out. One lock, the blocks deleted after it.
    int64_t Decay();

    BaseMemoryBlock* GetPrototype() const { return m_prototype; }

private:
    BaseMutexRef m_mutex;
    BaseMemoryBlock* m_prototype;
    Budget* m_budget;
    // The capacity of a block of the class: what one free block holds of the budget.
    int64_t m_blockBytes;
    // Whether kFreeLimit bounds the free blocks.
    bool m_countBound;
    std::vector<BaseMemoryBlock*> m_free;
    // The bottom free blocks that stayed free since the last Decay, and whether a block was taken
    // (a free one or a new one).
    size_t m_untouched = 0;
    bool m_taken = false;
    std::atomic<int> m_made{0};
};
