#pragma once

#include "framework/base/BaseFactory.h"
#include "framework/base/BaseMutexRef.h"
#include "framework/base/BaseObject.h"

// The common part of singleton accessors (Root = BaseObject) and object-like singleton
// accessors (Root = BaseMessagingObject). An accessor reaches the one prototype
// registered in T's table without counting references; the singleton body derives from
// T and builds this base with index 0 and no singleton.
template <class T, class Root>
class BaseAccessorCore : public Root {
public:
    using InterfaceType = T;
    using Factory = BaseFactory<T>;

    BaseAccessorCore(const BaseAccessorCore&) = delete;
    BaseAccessorCore& operator=(const BaseAccessorCore&) = delete;

    // Accessors do not forward locking.
    bool Lock(int) override { return false; }
    bool Unlock(int) override { return false; }

    bool ThreadCall(int kind) override {
        if (!m_instance) m_instance = Lookup(m_typeIndex);
        if (!m_instance || m_instance == this) return false;
        return m_instance->ThreadCall(kind);
    }

    bool Exit() override { return m_instance && m_instance != this ? m_instance->Exit() : false; }

    virtual T* NewInstance(int) { return nullptr; }
    // Singletons are not counted.
    virtual void AddRef() {}
    virtual void ReleaseRef() {}

protected:
    // An accessor: the argument is ignored; the singleton is fetched at once. An accessor takes
    // no lock of its own, so it makes no mutex: accessors are made on every call path.
    BaseAccessorCore(int /*argument*/, int typeIndex)
        : m_mutex(BaseMutexRef::Empty{}), m_instance(Lookup(typeIndex)), m_typeIndex(typeIndex) {}
    // The singleton body's own base.
    explicit BaseAccessorCore(BaseBodyTag) : m_mutex(-1) {}

    // The singleton, or null when none is registered (or this is the singleton).
    T* Instance() const { return m_instance; }
    // The singleton body's mutex; an accessor's holds none.
    const BaseMutexRef& GetMutex() const { return m_mutex; }

private:
    static T* Lookup(int typeIndex) {
        Factory* table = Factory::Instance();
        return table ? table->GetPrototype(typeIndex) : nullptr;
    }

    BaseMutexRef m_mutex;
    T* m_instance = nullptr;
    int m_typeIndex = 0;
};

template <class T>
using BaseAccessor = BaseAccessorCore<T, BaseObject>;
template <class T>
using BaseObjectAccessor = BaseAccessorCore<T, BaseMessagingObject>;
