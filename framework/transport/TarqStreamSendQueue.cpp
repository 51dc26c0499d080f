/*
 * Keeps outgoing messages in order and writes the front one to the socket, leaving it in place
 * until its last byte is taken. WriteHead marks that entry as in flight, releases the lock for the
 * send, then takes it again to record progress or remove the entry. Push and Reset consult the
 * mark and the sent count before they discard anything. Clear ignores both, so WriteHead must
 * check for an empty queue again after the send.
 */
#include "framework/transport/TarqStreamSendQueue.h"

#include <utility>

#include "framework/base/BaseLock.h"
#include "framework/transport/TarqTransportSocket.h"
#include "platform/Clock.h"
#include "platform/WinsockError.h"

namespace {

constexpr char kTerminator[] = "\r\n\r\n";
// Leaves out the literal's closing zero, which must not reach the wire.
constexpr size_t kTerminatorSize = 4;
// A queue lock that times out while the head is taken is tried again after this pause.
constexpr int kRetryMs = 5;

// The head's lock is taken however long it takes: a message begun must be completed or removed.
void LockRetrying(BaseLock& queue, BaseLog& log, int code) {
    while (!queue.Lock(code)) {
        log.Error(code, "", "m_sendBuffer timeout");
        platform::SleepMilliseconds(kRetryMs);
    }
}

}  // namespace

int TarqStreamSendQueue::Push(const TarqMessage& message, int code, BaseLog& log, const char* timeoutText,
                              size_t limit, bool* dropped) {
    BaseLock queue(m_mutex);
    if (!queue.Lock(code, log, "", timeoutText)) return -1;
    // Counted before the drop: with a limit of 2 and three waiting, one is dropped and the answer
    // is still 3.
    const int waiting = static_cast<int>(m_queue.size());
    bool drop = m_queue.size() > limit;
    if (drop) {
        auto oldest = m_queue.begin();
        // A begun head is passed over and the entry behind it goes instead. If the head is the
        // only entry, nothing is dropped and the queue grows past the limit.
        if (oldest->Begun()) ++oldest;
        drop = oldest != m_queue.end();
        if (drop) m_queue.erase(oldest);
    }
    if (dropped) *dropped = drop;
    m_queue.push_back(Queued{TarqMessage(message, kHandleReference)});
    return waiting;
}

int TarqStreamSendQueue::Count(int code) {
    BaseLock queue(m_mutex);
    return queue.Lock(code) ? static_cast<int>(m_queue.size()) : 0;
}

void TarqStreamSendQueue::Clear(int code) {
    BaseLock queue(m_mutex);
    if (queue.Lock(code)) m_queue.clear();
}

void TarqStreamSendQueue::Reset(int code, BaseLog& log, const char* timeoutText) {
    BaseLock queue(m_mutex);
    if (!queue.Lock(code, log, "", timeoutText)) return;
    // Only the front can be begun, since WriteHead works on no other entry, so popping from the
    // back down to one entry spares it.
    const bool keepHead = !m_queue.empty() && m_queue.front().Begun();
    while (m_queue.size() > (keepHead ? 1u : 0u)) m_queue.pop_back();
}

void TarqStreamSendQueue::PopHead(int code) {
    BaseLock queue(m_mutex);
    if (queue.Lock(code) && !m_queue.empty()) m_queue.pop_front();
}

TarqStreamSendQueue::Outcome TarqStreamSendQueue::WriteHead(platform::Socket& socket, BaseLog& log, BaseLog& traffic,
                                                            int code) {
    Outcome outcome;
    size_t sent = 0;
    {
        BaseLock queue(m_mutex);
        LockRetrying(queue, traffic, code);
        if (m_queue.empty()) return outcome;
        Queued& head = m_queue.front();
        // Set before the lock is released: during a first send the count is still 0 and would not
        // show the head as begun.
        head.inFlight = true;
        outcome.message.Assign(head.message);
        sent = head.sent;
    }
    TarqMessage& message = outcome.message;
    const int listSize = message.IsNull() ? 0 : message.GetDataListSize();
    if (message.IsNull() || listSize < 0 || listSize > TarqTransportSocket::MAX_DATA_LIST) {
        if (message.IsNull())
            log.Error(code, "", "sendMessage is blank");
        else
            log.LogValue(kLogError, code, "", "multiData size error", listSize);
        PopHead(code);
        outcome.write = Write::kDropped;
        return outcome;
    }

    BaseMemoryBlock header = message.GetHeader();
    const bool hasHeader = header.IsValid();
    bool terminate = false;
    if (hasHeader) m_blocks.emplace_back(header, kHandleReference);
    if (listSize > 0) {
        for (int i = 0; i < listSize; ++i) m_blocks.emplace_back(message.GetDataListAt(i), kHandleReference);
        terminate = hasHeader;
    } else if (hasHeader) {
        BaseMemoryBlock data = message.GetData();
        if (data.GetSize() > 0) {
            m_blocks.emplace_back(data, kHandleReference);
            terminate = true;
        }
    }
    size_t total = 0;
    for (BaseMemoryBlock& block : m_blocks) {
        const int size = block.GetSize();
        // Empty blocks add neither a buffer nor bytes, so total matches what is handed to
        // SendGather.
        if (size <= 0) continue;
        m_buffers.push_back({block.GetData(), static_cast<size_t>(size)});
        total += static_cast<size_t>(size);
    }
    if (terminate) {
        m_buffers.push_back({kTerminator, kTerminatorSize});
        total += kTerminatorSize;
    }
    // The whole message is gathered again at each call, and sent tells how much of it to skip.
    // With a 20-byte header, 100 bytes of data and the terminator, total is 124: if the first send
    // takes 50, the next one starts at byte 50 and its 74 bytes complete the message.
    const int64_t count = socket.SendGather(m_buffers, sent);
    const int error = count < 0 ? platform::WSAGetLastError() : 0;
    m_buffers.clear();
    m_blocks.clear();
    if (count >= 0) {
        sent += static_cast<size_t>(count);
        traffic.LogValue(kLogDebug, code, "", "WSASend", static_cast<int>(count));
    }

    // The head is written: it must leave the queue, or it would go out twice.
    BaseLock queue(m_mutex);
    LockRetrying(queue, traffic, code);
    if ((count >= 0 && sent < total) || error == platform::WSAEWOULDBLOCK) {
        // The socket is full: the message keeps its place and its count.
        if (error == platform::WSAEWOULDBLOCK) traffic.Debug(code, "", "WSASend WSAEWOULDBLOCK");
        if (!m_queue.empty()) {
            m_queue.front().sent = sent;
            m_queue.front().inFlight = false;
        }
        outcome.write = Write::kBlocked;
    } else {
        // An error other than WSAEWOULDBLOCK also ends here, so a failed head is not tried again
        // and the caller learns of it through outcome.error.
        if (!m_queue.empty()) m_queue.pop_front();
        outcome.write = Write::kWritten;
        outcome.error = error;
    }
    outcome.left = static_cast<int>(m_queue.size());
    return outcome;
}
