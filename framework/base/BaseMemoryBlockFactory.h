#pragma once

#include <array>
#include <atomic>

#include "framework/base/BaseFactory.h"
#include "framework/base/BaseMemoryBlock.h"
#include "framework/base/BaseMemoryBlockPool.h"

// The memory-block table: eight indexes, one per size class, each holding either a plain
// prototype or a pool. Create and Destroy go to the pool; the counts are the pools' own.
// Slots are atomic, so creating and destroying needs no table lock; registrations happen
// at set-up, one at a time.
class BaseMemoryBlockFactory : public BaseFactory<BaseMemoryBlock> {
public:
    static constexpr int kReadySmallBlocks = 20;
    // The tuning value that bounds the bytes of free blocks all pools keep together (and the
    // areas virtual memory keeps for reuse), and its default and range. Above 16384 bytes the
    // bound, not the pools' count of kFreeLimit, is what keeps a burst of large blocks from
    // staying with the process once the blocks are given back.
    static constexpr const char* kFreeBytesName = "BaseMemoryBlockPool.freeBytes";
    static constexpr int kFreeBytesDefault = 64 << 20;
    static constexpr int kFreeBytesMin = 0;
    static constexpr int kFreeBytesMax = 1 << 30;

    BaseMemoryBlockFactory();
    // Deletes each pool (its free blocks, the last given back first, and its prototype) and
    // each plain prototype. Blocks still in use are left to their handles.
    ~BaseMemoryBlockFactory() override;

    // A pool's next block or a plain prototype's NewInstance(argument); null for an index
    // outside the table or without either.
    BaseMemoryBlock* Create(int index, int argument) override;
    // pooled: makes a pool at index with the prototype and `ready` blocks made at once;
    // otherwise keeps the prototype as the plain one. false for an index outside the table
    // or one that holds a pool or a prototype already; the caller keeps the prototype then.
    bool Register(BaseMemoryBlock* prototype, bool pooled, int ready, int index, int size) override;
    // Deletes the pool or the plain prototype at index.
    void Unregister(int index) override;
    // The plain prototype, or the pool's prototype (deep copies clone a block of the class
    // with it); null for an empty index.
    BaseMemoryBlock* GetPrototype(int index) override;
    // Gives the body back to its pool (the pool's answer), or deletes it when the index
    // holds a plain prototype (true); false otherwise, and the body is left alone.
    bool Destroy(int index, BaseMemoryBlock* body) override;
    // The pool's GetCount(all); 0 without a pool.
    int GetCount(int index, bool all) override;

    // Registers the eight size classes as pools in index order, each with a prototype block
    // of its class (so class 0 makes the private heap and classes 4 to 7 commit their areas
    // now), class 0 with 20 blocks made ready. Reads kFreeBytesName first and bounds the
    // pools' free blocks and the kept virtual-memory areas by it. true when all eight were
    // registered.
    bool RegisterSizeClasses();

    // Decays the pools of the classes from kHeapLimit up (BaseMemoryBlockPool::Decay): their
    // areas, from virtual memory, are what a burst leaves behind; the smaller classes keep their
    // free blocks. The bytes of the blocks deleted. Registrations must not change meanwhile.
    int64_t DecayLargeBlocks();

    // Lets the pools keep `bytes` of free blocks more than the kFreeBytesName value allows, so
    // that the free blocks of the rest of the program take none of that room; each call replaces
    // the previous one. For a program that hands back many blocks at once which it takes again
    // within a period (the recorder's frames of a period, given back once written, made again by
    // the next period's frames): kept free, they are reused instead of unmapped and committed
    // again, which is what costs (BaseMemoryBlockWin). What stays free for a whole decay period
    // still goes (DecayLargeBlocks). Any thread.
    void KeepFreeForReuse(int64_t bytes);

    // The budget the pools of this table share.
    const BaseMemoryBlockPool::Budget& GetBudget() const { return m_budget; }

private:
    struct Slot {
        std::atomic<BaseMemoryBlock*> prototype{nullptr};
        std::atomic<BaseMemoryBlockPool*> pool{nullptr};
    };

    static bool InRange(int index) { return index >= 0 && index < BaseMemoryBlock::kClassCount; }

    std::array<Slot, BaseMemoryBlock::kClassCount> m_slots;
    BaseMemoryBlockPool::Budget m_budget{kFreeBytesDefault};
    // The kFreeBytesName value read at registration: the least budget.
    std::atomic<int64_t> m_freeBytes{kFreeBytesDefault};
};
