#pragma once

#include "framework/base/BaseLog.h"
#include "framework/base/BaseMemoryBlock.h"
#include "framework/base/BaseObjetListLock.h"

// The queue of received multicast datagrams between the transport's thread (Push) and the
// stream object's thread (Take), in arrival order. Holding more than its size, it drops its
// fullDeleteSize oldest datagrams for the new one, or, with fullDeleteSize 0, the new one; the
// overflows are logged once room is back ("m_recvBuffer full" with their count). The queue's
// own lock is taken around each step (a time-out is logged and the step gives up).
class ComPexaMulticastRecvBuffer {
public:
    explicit ComPexaMulticastRecvBuffer(BaseLog& log) : m_log(log) {}

    void SetLimits(int size, int fullDeleteSize) {
        m_size = size;
        m_fullDeleteSize = fullDeleteSize;
    }
    // Appends the datagram (sharing its block); false when it was dropped.
    bool Push(const BaseMemoryBlock& datagram);
    // Takes the oldest datagram into `datagram`; false when there is none.
    bool Take(BaseMemoryBlock& datagram);

private:
    BaseLog& m_log;
    BaseObjetListLock<BaseMemoryBlock> m_recvBuffer;
    int m_size = 80;
    int m_fullDeleteSize = 1;
    int m_overflowCount = 0;
};
