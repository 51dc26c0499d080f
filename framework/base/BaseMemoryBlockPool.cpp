#include "framework/base/BaseMemoryBlockPool.h"

#include <new>

#include "framework/base/BaseLock.h"

BaseMemoryBlockPool::BaseMemoryBlockPool(BaseMemoryBlock* prototype, int ready)
    : m_mutex(kWaitMs), m_prototype(prototype) {
    // Room for the most free blocks the pool keeps, so that giving back never allocates;
    // a pool that could not get it keeps what fits.
    try {
        m_free.reserve(kFreeLimit + 1);
    } catch (const std::bad_alloc&) {
    }
    for (int i = 0; m_prototype && i < ready && m_free.size() < m_free.capacity(); ++i) {
        BaseMemoryBlock* block = m_prototype->NewInstance(0);
        if (!block) break;
        m_free.push_back(block);
        m_made.fetch_add(1, std::memory_order_relaxed);
    }
}

BaseMemoryBlockPool::~BaseMemoryBlockPool() {
    while (!m_free.empty()) {
        delete m_free.back();
        m_free.pop_back();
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
    if (!m_free.empty()) {
        BaseMemoryBlock* block = m_free.back();
        m_free.pop_back();
        block->InitInstance();
        return block;
    }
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
    if (static_cast<int>(m_free.size()) > kFreeLimit || m_free.size() == m_free.capacity()) {
        m_made.fetch_sub(1, std::memory_order_relaxed);
        lock.Unlock();
        delete block;
        return true;
    }
    m_free.push_back(block);
    return true;
}
