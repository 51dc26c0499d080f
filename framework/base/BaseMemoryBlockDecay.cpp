#include "framework/base/BaseMemoryBlockDecay.h"

#include "platform/HeapTrim.h"
#include "platform/VirtualMemory.h"

BaseMemoryBlockDecay::BaseMemoryBlockDecay(BaseMemoryBlockFactory* table, int periodMs) {
    if (!table) return;
    m_thread.Start([this, table, periodMs] {
        while (!m_stop.Wait(periodMs)) DecayOnce(*table);
    });
}

BaseMemoryBlockDecay::~BaseMemoryBlockDecay() {
    m_stop.Set();
    if (m_thread.Joinable()) m_thread.Join();
}

int64_t BaseMemoryBlockDecay::DecayOnce(BaseMemoryBlockFactory& table) {
    // The pools first: the areas of the blocks they delete may be kept, and are then given back
    // with the kept ones of their size that nothing took.
    const int64_t bytes = table.DecayLargeBlocks() + static_cast<int64_t>(platform::DecayKeptVirtualMemory());
    if (bytes > 0) platform::ReturnFreeHeapMemory();
    return bytes;
}
