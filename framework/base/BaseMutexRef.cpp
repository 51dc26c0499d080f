#include "framework/base/BaseMutexRef.h"

#include "framework/base/BaseFactory.h"

BaseMutexRef::BaseMutexRef(int waitMs, int index) : m_index(index) {
    if (BaseMutexFactory* table = BaseMutexFactory::Instance()) m_mutex = table->Create(index, waitMs);
}

BaseMutexRef::~BaseMutexRef() { Release(); }

void BaseMutexRef::Release() {
    if (!m_mutex) return;
    if (BaseMutexFactory* table = BaseMutexFactory::Instance())
        table->Destroy(m_index, m_mutex);
    else
        delete m_mutex;  // the table went first: the mutex is still ours to free
    m_mutex = nullptr;
}
