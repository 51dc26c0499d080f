#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <new>

#include "framework/base/BaseMutexWin.h"

// The object table of one interface T: prototype bodies by type index, one process-wide
// instance per interface (reached with Instance()). Handles ask it for new bodies and
// hand it bodies whose last reference went; singletons are simply registered prototypes.
//
// Prototype slots are atomic so that creating and destroying bodies needs no lock;
// Register and Unregister are serialised among themselves. The table's own timed mutex
// exists from construction and serves callers that take it with Lock/Unlock.
template <class T>
class BaseFactory {
public:
    explicit BaseFactory(int count)
        : m_mutex(new (std::nothrow) BaseMutexWin(0)),
          m_count(count > 0 ? count : 1),
          m_prototypes(new (std::nothrow) std::atomic<T*>[m_count]) {
        if (m_prototypes)
            for (int i = 0; i < m_count; ++i) m_prototypes[i].store(nullptr, std::memory_order_relaxed);
        s_instance.store(this, std::memory_order_release);
    }

    BaseFactory(const BaseFactory&) = delete;
    BaseFactory& operator=(const BaseFactory&) = delete;

    // Deletes every prototype still registered. The global pointer is cleared so that
    // handles made afterwards stay empty instead of reaching a freed table.
    virtual ~BaseFactory() {
        if (m_prototypes)
            for (int i = 0; i < m_count; ++i) delete m_prototypes[i].exchange(nullptr);
        BaseFactory* self = this;
        s_instance.compare_exchange_strong(self, nullptr);
    }

    // A new body from the prototype at index (its NewInstance), or null. Both counts
    // grow whenever a prototype is registered there, even if NewInstance fails.
    virtual T* Create(int index, int argument) {
        T* prototype = GetPrototype(index);
        if (!prototype) return nullptr;
        m_total.fetch_add(1, std::memory_order_relaxed);
        m_live.fetch_add(1, std::memory_order_relaxed);
        return prototype->NewInstance(argument);
    }

    // Stores the prototype at an empty slot; false for an index outside the table or an
    // occupied slot (the first prototype stays). flag, argument and reserved are unused.
    virtual bool Register(T* prototype, bool /*flag*/, int /*argument*/, int index, int /*reserved*/) {
        if (!InRange(index)) return false;
        std::lock_guard<std::mutex> guard(m_registration);
        T* expected = nullptr;
        return m_prototypes[index].compare_exchange_strong(expected, prototype);
    }

    // Deletes the prototype at index and clears the slot; counts are unchanged.
    virtual void Unregister(int index) {
        if (!InRange(index)) return;
        std::lock_guard<std::mutex> guard(m_registration);
        delete m_prototypes[index].exchange(nullptr);
    }

    virtual T* GetPrototype(int index) {
        if (!InRange(index)) return nullptr;
        return m_prototypes[index].load(std::memory_order_acquire);
    }

    // Deletes a body whose last reference went, while a prototype is registered at its
    // index; a body of an unregistered index is left alone. true unless the arguments
    // are invalid.
    virtual bool Destroy(int index, T* body) {
        if (!InRange(index) || !body) return false;
        if (GetPrototype(index)) {
            m_live.fetch_sub(1, std::memory_order_relaxed);
            delete body;
        }
        return true;
    }

    virtual bool Lock(int code) { return m_mutex && m_mutex->Lock(code); }
    virtual bool Unlock(int code) { return m_mutex && m_mutex->Unlock(code); }
    virtual int GetLockOwner() { return m_mutex ? m_mutex->GetLastCode() : -1; }

    // Bodies ever created (total) or alive; the counts are per table, index unused.
    virtual int GetCount(int /*index*/, bool total) {
        return total ? m_total.load(std::memory_order_relaxed) : m_live.load(std::memory_order_relaxed);
    }

    // Counts a body made by cloning another, so that its destruction balances the counts.
    void CountClone() {
        m_total.fetch_add(1, std::memory_order_relaxed);
        m_live.fetch_add(1, std::memory_order_relaxed);
    }

    int GetSlotCount() const { return m_count; }

    // The process-wide table of T, or null when none exists.
    static BaseFactory* Instance() { return s_instance.load(std::memory_order_acquire); }

private:
    bool InRange(int index) const { return m_prototypes && index >= 0 && index < m_count; }

    std::unique_ptr<BaseMutexWin> m_mutex;
    int m_count;
    std::unique_ptr<std::atomic<T*>[]> m_prototypes;
    std::atomic<int> m_live{0};
    std::atomic<int> m_total{0};
    std::mutex m_registration;

    static inline std::atomic<BaseFactory*> s_instance{nullptr};
};

using BaseMutexFactory = BaseFactory<BaseMutex>;

// Registration token of one prototype: makes it with new and registers it at a fixed
// index of the interface's table for the token's lifetime; its destructor unregisters
// (and so deletes) it.
template <class Body>
class BaseFactoryEntry {
public:
    using Interface = typename Body::InterfaceType;

    BaseFactoryEntry(bool flag, int argument, int index, int constructorArgument) {
        Body* prototype = new (std::nothrow) Body(constructorArgument);
        BaseFactory<Interface>* table = BaseFactory<Interface>::Instance();
        if (!prototype || !table) {
            delete prototype;
            return;
        }
        if (table->Register(prototype, flag, argument, index, 0))
            m_typeIndex = index;
        else
            delete prototype;  // refused: the slot keeps its first prototype
    }
    BaseFactoryEntry(const BaseFactoryEntry&) = delete;
    BaseFactoryEntry& operator=(const BaseFactoryEntry&) = delete;
    virtual ~BaseFactoryEntry() {
        BaseFactory<Interface>* table = BaseFactory<Interface>::Instance();
        if (m_typeIndex >= 0 && table) table->Unregister(m_typeIndex);
    }

    int GetTypeIndex() const { return m_typeIndex; }

private:
    int m_typeIndex = -1;
};
