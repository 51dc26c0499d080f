/*
 * Keeps one slot per size class and serves blocks through it. Create and Destroy look for a pool
 * at the index first and turn to the plain prototype only when there is none, so nothing can be
 * created until Register or RegisterSizeClasses has filled the slot. The acquire loads pair with
 * the release stores in Register: a thread that sees a pool also sees it fully built. The pools
 * share m_budget, whose limit is set at registration and can be raised by KeepFreeForReuse.
 */
#include "framework/base/BaseMemoryBlockFactory.h"

#include <algorithm>
#include <new>

#include "framework/base/BaseMemoryBlockWin.h"
#include "framework/base/BaseRegistryValue.h"
#include "platform/VirtualMemory.h"

BaseMemoryBlockFactory::BaseMemoryBlockFactory()
    : BaseFactory<BaseMemoryBlock>(BaseMemoryBlock::kClassCount) {}

BaseMemoryBlockFactory::~BaseMemoryBlockFactory() {
    // Done here rather than left to the members, because the slots hold raw pointers and each pool
    // still drops its bytes from m_budget, which must be alive then.
    for (int index = 0; index < BaseMemoryBlock::kClassCount; ++index) Unregister(index);
}

BaseMemoryBlock* BaseMemoryBlockFactory::Create(int index, int argument) {
    if (!InRange(index)) return nullptr;
    // A pool's null is final: there is no second try with a prototype, and argument plays no part
    // for a pooled class.
    if (BaseMemoryBlockPool* pool = m_slots[index].pool.load(std::memory_order_acquire)) return pool->Take();
    if (BaseMemoryBlock* prototype = m_slots[index].prototype.load(std::memory_order_acquire))
        return prototype->NewInstance(argument);
    return nullptr;
}

bool BaseMemoryBlockFactory::Register(BaseMemoryBlock* prototype, bool pooled, int ready, int index, int) {
    if (!InRange(index) || !prototype) return false;
    Slot& slot = m_slots[index];
    // The test and the later store are separate steps, so two registrations of one index must not
    // overlap.
    if (slot.pool.load() || slot.prototype.load()) return false;
    if (!pooled) {
        slot.prototype.store(prototype, std::memory_order_release);
        return true;
    }
    BaseMemoryBlockPool* pool = new (std::nothrow) BaseMemoryBlockPool(prototype, ready, &m_budget);
    if (!pool) return false;
    slot.pool.store(pool, std::memory_order_release);
    return true;
}

void BaseMemoryBlockFactory::Unregister(int index) {
    if (!InRange(index)) return;
    // The exchange does not wait for a Take or GiveBack still running in the pool, so no other
    // thread may use the index now. A repeated call finds null and deletes nothing.
    delete m_slots[index].pool.exchange(nullptr);
    delete m_slots[index].prototype.exchange(nullptr);
}

BaseMemoryBlock* BaseMemoryBlockFactory::GetPrototype(int index) {
    if (!InRange(index)) return nullptr;
    if (BaseMemoryBlockPool* pool = m_slots[index].pool.load(std::memory_order_acquire))
        return pool->GetPrototype();
    return m_slots[index].prototype.load(std::memory_order_acquire);
}

bool BaseMemoryBlockFactory::Destroy(int index, BaseMemoryBlock* body) {
    if (!InRange(index) || !body) return false;
    if (BaseMemoryBlockPool* pool = m_slots[index].pool.load(std::memory_order_acquire))
        return pool->GiveBack(body);
    if (m_slots[index].prototype.load(std::memory_order_acquire)) {
        delete body;
        return true;
    }
    return false;
}

int BaseMemoryBlockFactory::GetCount(int index, bool all) {
    if (!InRange(index)) return 0;
    BaseMemoryBlockPool* pool = m_slots[index].pool.load(std::memory_order_acquire);
    return pool ? pool->GetCount(all) : 0;
}

int64_t BaseMemoryBlockFactory::DecayLargeBlocks() {
    int64_t bytes = 0;
    // ClassOf(65536) is 4, so this visits classes 4 to 7.
    for (int index = BaseMemoryBlock::ClassOf(BaseMemoryBlock::kHeapLimit); index < BaseMemoryBlock::kClassCount;
         ++index)
        if (BaseMemoryBlockPool* pool = m_slots[index].pool.load(std::memory_order_acquire)) bytes += pool->Decay();
    return bytes;
}

void BaseMemoryBlockFactory::KeepFreeForReuse(int64_t bytes) {
    // Starts from the registered value, not the current limit, so calls do not add up: with
    // 67108864 registered, 1000000 gives 68108864 and a following 0 returns to 67108864. Lowering
    // the limit deletes nothing; it only makes later TryHold calls fail.
    m_budget.SetLimit(m_freeBytes.load(std::memory_order_relaxed) + std::max<int64_t>(bytes, 0));
}

bool BaseMemoryBlockFactory::RegisterSizeClasses() {
    const int freeBytes =
        std::clamp(BaseReadRegistryInt32(BaseProgramConfKey(), kFreeBytesName).value_or(kFreeBytesDefault),
                   kFreeBytesMin, kFreeBytesMax);
    m_freeBytes.store(freeBytes, std::memory_order_relaxed);
    // Replaces a limit set by KeepFreeForReuse, which therefore has to be called after
    // registration.
    m_budget.SetLimit(freeBytes);
    platform::SetKeptVirtualMemoryLimit(static_cast<size_t>(freeBytes));
    bool all = true;
    for (int index = 0; index < BaseMemoryBlock::kClassCount; ++index) {
        const int capacity = BaseMemoryBlock::ClassCapacity(index);
        BaseMemoryBlock* prototype = new (std::nothrow) BaseMemoryBlockWin(capacity);
        const int ready = index == 0 ? kReadySmallBlocks : 0;
        // A prototype that could not be allocated is null and refused here too; the loop still
        // goes on to the remaining classes.
        if (!Register(prototype, true, ready, index, capacity)) {
            delete prototype;
            all = false;
        }
    }
    return all;
}
