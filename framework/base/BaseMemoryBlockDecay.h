#pragma once

#include <cstdint>

#include "framework/base/BaseMemoryBlockFactory.h"
#include "platform/Event.h"
#include "platform/Thread.h"

// A thread that, every period, gives back what stayed unused for the whole period before: the
// large free blocks of the table's pools (BaseMemoryBlockFactory::DecayLargeBlocks), then the
// areas virtual memory keeps (platform::DecayKeptVirtualMemory), and, when either gave anything
// back, the free memory of the allocator's arenas (platform::ReturnFreeHeapMemory). So the memory
// of a burst (many peers' payloads at once) goes back to the system within two periods once it is
// over, while the blocks steady streaming takes again within a period stay for reuse. The table
// must outlive the object and keep its registrations while it runs.
class BaseMemoryBlockDecay {
public:
    // Longer than the recorder's five-second write period, so that the blocks of each period's
    // write are taken again before they are given back.
    static constexpr int kPeriodMs = 10000;

    // Starts the thread; without the table, or when no thread can be made, nothing decays.
    explicit BaseMemoryBlockDecay(BaseMemoryBlockFactory* table, int periodMs = kPeriodMs);
    // Ends the thread and waits for it (at most one pass).
    ~BaseMemoryBlockDecay();
    BaseMemoryBlockDecay(const BaseMemoryBlockDecay&) = delete;
    BaseMemoryBlockDecay& operator=(const BaseMemoryBlockDecay&) = delete;

    // One pass, as the thread makes it each period: the bytes of blocks and areas given back.
    static int64_t DecayOnce(BaseMemoryBlockFactory& table);

private:
    platform::Event m_stop{true, false};
    platform::Thread m_thread;
};
