#pragma once

#include <atomic>
#include <vector>

#include "framework/base/BaseMemoryBlock.h"
#include "framework/base/BaseMutexRef.h"

// The free blocks of one size class, so that blocks are reused instead of allocated for
// each packet. Owns its prototype block and every free block; blocks in use belong to
// their handles until they are given back. Take and GiveBack cost one lock of the pool's
// own mutex (4000 ms wait); a reused block is not cleared.
class BaseMemoryBlockPool {
public:
    static constexpr int kWaitMs = 4000;
    // A block given back while more than this many are free is deleted.
    static constexpr int kFreeLimit = 2000;

    // Takes the prototype (a block of the class) and makes `ready` blocks with it at once.
    BaseMemoryBlockPool(BaseMemoryBlock* prototype, int ready);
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
    // Keeps the block for reuse, or deletes it when the pool holds enough free blocks.
    // false, and the block is deleted, when the mutex times out.
    bool GiveBack(BaseMemoryBlock* block);

    BaseMemoryBlock* GetPrototype() const { return m_prototype; }

private:
    BaseMutexRef m_mutex;
    BaseMemoryBlock* m_prototype;
    std::vector<BaseMemoryBlock*> m_free;
    std::atomic<int> m_made{0};
};
