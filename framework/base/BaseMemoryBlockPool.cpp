/*
 * Keeps the free blocks of one class in m_free, used as a stack: GiveBack pushes at the back and
 * Take pops there, so the blocks idle longest gather at the front. Decay deletes from that front,
 * guided by m_untouched, the lowest depth Take reached since the previous pass. The mutex guards
 * the list and both decay fields, while the counters are atomic. A block counts against the budget
 * only while it is in the list, so each path in or out must adjust both.
 */
#include "framework/base/BaseMemoryBlockPool.h"

#include <algorithm>
#include <cstddef>
#include <new>

#include "framework/base/BaseLock.h"

bool BaseMemoryBlockPool::Budget::TryHold(int64_t bytes) {
    // Adding before comparing keeps two threads from claiming the same room. With a limit of 1000
    // and 900 held, 200 more makes 1100, so it is taken off again and refused.
    if (m_held.fetch_add(bytes, std::memory_order_relaxed) + bytes <= GetLimit()) return true;
    m_held.fetch_sub(bytes, std::memory_order_relaxed);
    return false;
}

// GetCapacity can answer -1, hence the floor of 0: a negative size would turn each Hold into a
// release.
BaseMemoryBlockPool::BaseMemoryBlockPool(BaseMemoryBlock* prototype, int ready, Budget* budget)
    : m_mutex(kWaitMs),
      m_prototype(prototype),
      m_budget(budget),
      m_blockBytes(prototype ? std::max(prototype->GetCapacity(), 0) : 0),
      m_countBound(!budget || m_blockBytes < BaseMemoryBlock::kHeapLimit) {
    // Room for the most free blocks the pool keeps, so that giving back never allocates;
    // a pool that could not get it keeps what fits.
    try {
        // One more than the limit, since GiveBack tests with "greater than" and so still accepts a
        // block when 2000 are free.
        m_free.reserve(kFreeLimit + 1);
    } catch (const std::bad_alloc&) {
    }
    for (int i = 0; m_prototype && i < ready && m_free.size() < m_free.capacity(); ++i) {
        BaseMemoryBlock* block = m_prototype->NewInstance(0);
        if (!block) break;
        m_free.push_back(block);
        m_made.fetch_add(1, std::memory_order_relaxed);
        if (m_budget) m_budget->Hold(m_blockBytes);
    }
}

BaseMemoryBlockPool::~BaseMemoryBlockPool() {
    while (!m_free.empty()) {
        delete m_free.back();
        m_free.pop_back();
        if (m_budget) m_budget->Drop(m_blockBytes);
    }
    delete m_prototype;
}

int BaseMemoryBlockPool::GetCount(bool all) {
    BaseLock lock(m_mutex);
    if (!lock.Lock(0)) return 0;
    const int made = m_made.load(std::memory_order_relaxed);
    return all ? made : made - static_cast<int>(m_free.size());
}

BaseMemoryBlock* BaseMemoryBlockPool::Take() {
    BaseLock lock(m_mutex);
    if (!lock.Lock(0) || !m_prototype) return nullptr;
    m_taken = true;
    if (!m_free.empty()) {
        BaseMemoryBlock* block = m_free.back();
        m_free.pop_back();
        m_untouched = std::min(m_untouched, m_free.size());
        if (m_budget) m_budget->Drop(m_blockBytes);
        block->InitInstance();
        return block;
    }
    // m_untouched needs no update here: the list is empty, so it is already 0.
    BaseMemoryBlock* block = m_prototype->NewInstance(0);
    if (block) m_made.fetch_add(1, std::memory_order_relaxed);
    return block;
}

bool BaseMemoryBlockPool::GiveBack(BaseMemoryBlock* block) {
    if (!block) return false;
    BaseLock lock(m_mutex);
    if (!lock.Lock(0)) {
        delete block;
        m_made.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
    const bool full =
        m_countBound && (static_cast<int>(m_free.size()) > kFreeLimit || m_free.size() == m_free.capacity());
    // TryHold comes last because its success has to be undone if the block is not kept.
    if (!full && (!m_budget || m_budget->TryHold(m_blockBytes))) {
        try {
            m_free.push_back(block);
            return true;
        } catch (const std::bad_alloc&) {
            if (m_budget) m_budget->Drop(m_blockBytes);
        }
    }
    m_made.fetch_sub(1, std::memory_order_relaxed);
    // Unlocked first, so that other threads do not wait while the block is freed.
    lock.Unlock();
    delete block;
    return true;
}

int64_t BaseMemoryBlockPool::Decay() {
    std::vector<BaseMemoryBlock*> unused;
    {
        BaseLock lock(m_mutex);
        if (!lock.Lock(0)) return 0;
        // If the list fell from 10 to 7 and then grew to 12, the front 7 go and 5 stay.
        const auto count = static_cast<std::ptrdiff_t>(m_taken ? m_untouched : m_free.size());
        try {
            // Copied before anything changes, so a failed allocation leaves list, counts and decay
            // fields as they were for the next pass.
            unused.assign(m_free.begin(), m_free.begin() + count);
        } catch (const std::bad_alloc&) {
            return 0;
        }
        m_free.erase(m_free.begin(), m_free.begin() + count);
        m_untouched = m_free.size();
        m_taken = false;
        m_made.fetch_sub(static_cast<int>(count), std::memory_order_relaxed);
        if (m_budget) m_budget->Drop(count * m_blockBytes);
    }
    for (BaseMemoryBlock* block : unused) delete block;
    return static_cast<int64_t>(unused.size()) * m_blockBytes;
}
