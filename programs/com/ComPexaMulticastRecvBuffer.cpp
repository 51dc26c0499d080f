/*
 * Keeps a bounded first-in, first-out queue: Push adds at the tail, Take removes from the head.
 * Each holds the list's outer mutex throughout, so the size test and the removals that follow from
 * it are one step.
 */
#include "programs/com/ComPexaMulticastRecvBuffer.h"

#include "framework/base/BaseLock.h"

namespace {

constexpr int kPushCode = 7;
constexpr int kTakeCode = 25;
constexpr int kFirst = -2;  // RemoveAt: the head

}  // namespace

bool ComPexaMulticastRecvBuffer::Push(const BaseMemoryBlock& datagram) {
    BaseLock lock(m_recvBuffer.GetOuterMutex());
    if (!lock.Lock(kPushCode, m_log, "ReadEvent", "m_recvBuffer timeout")) return false;
    bool keep = true;
    // Tested before the insert, so size + 1 datagrams can stay: with size 3 and drop size 2, a
    // push onto 4 leaves 2, then 3.
    if (m_recvBuffer.GetSize() > m_size) {
        // With nothing to drop for room the new datagram is the one that goes.
        keep = m_fullDeleteSize > 0;
        for (int i = 0; i < m_fullDeleteSize; ++i) m_recvBuffer.RemoveAt(kFirst);
        ++m_overflowCount;
    } else if (m_overflowCount > 0) {
        m_log.LogValue(kLogWarn, kPushCode, "ReadEvent", "m_recvBuffer full", m_overflowCount);
        m_overflowCount = 0;
    }
    return keep && m_recvBuffer.InsertAt(datagram, -1);
}

bool ComPexaMulticastRecvBuffer::Take(BaseMemoryBlock& datagram) {
    BaseLock lock(m_recvBuffer.GetOuterMutex());
    if (!lock.Lock(kTakeCode, m_log, "processPackets", "m_recvBuffer timeout")) return false;
    if (m_recvBuffer.GetSize() == 0) return false;
    datagram.Assign(m_recvBuffer.GetAt(0));
    m_recvBuffer.RemoveAt(kFirst);
    return true;
}
