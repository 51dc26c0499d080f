#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseMemoryBlock.h"
#include "framework/base/BaseMutexRef.h"
#include "framework/values/TarqMessage.h"
#include "platform/Socket.h"

// The send queue of a TCP transport: messages waiting to be written to its stream socket, each with
// one gathered send of its header block, then its data list (or else its data block), then
// "\r\n\r\n" behind a header that has a payload (no terminator behind a header alone, none without
// a header: a message of blocks only is written as it stands).
//
// Sends never cut a message: one the socket takes only in part stays first with the count of its
// bytes sent, and its rest goes out before any later message. Push, Count, Clear and Reset take the queue's own lock, on any thread; WriteHead runs under the transport's
// socket lock, on one thread at a time, and takes the queue's lock only to look at the head and to
// remove it, never while the socket is written.
class TarqStreamSendQueue {
public:
    // How one WriteHead ended.
    enum class Write {
        kEmpty,    // nothing waited
        kWritten,  // the head went out whole, or the socket failed with `error` (it is gone either way)
        kBlocked,  // the socket took part or nothing of it for now: it stays first
        kDropped,  // the head could not be carried (logged) and is gone
    };
    struct Outcome {
        Write write = Write::kEmpty;
        // The socket's error for kWritten (0 when sent whole).
        int error = 0;
        // The message the write was about (kWritten, kDropped).
        TarqMessage message{0, 0, kHandleNull};
        // Messages left waiting afterwards.
        int left = 0;
    };

    // Appends a shared handle, after dropping the oldest message not yet begun when more than
    // `limit` wait (`dropped` tells whether one went). Answers how many waited before (0: the
    // message is the head and nothing is being written), -1 on a lock time-out (logged on log with
    // `timeoutText`).
    int Push(const TarqMessage& message, int code, BaseLog& log, const char* timeoutText,
             size_t limit = SIZE_MAX, bool* dropped = nullptr);
    // Messages waiting (0 on a lock time-out).
    int Count(int code);
    // Drops every message, one partly sent included (the connection is gone).
    void Clear(int code);
    // Drops every message but one already partly sent or being written, which must be completed
    // or the peer would see it cut; a lock time-out is logged with `timeoutText` and keeps them.
    void Reset(int code, BaseLog& log, const char* timeoutText);
    // Writes the head to the socket. Errors ("sendMessage is blank", "multiData size error") go
    // to log, the sends ("WSASend" at level 6, "WSASend WSAEWOULDBLOCK" at DEBUG) to traffic.
    // Allocates nothing once the gather vectors have grown to a message's size.
    Outcome WriteHead(platform::Socket& socket, BaseLog& log, BaseLog& traffic, int code);

private:
    struct Queued {
        TarqMessage message;
        // Bytes of the message already taken by the socket.
        size_t sent = 0;
        // WriteHead works on it; Reset and Push's drop leave it.
        bool inFlight = false;
        bool Begun() const { return inFlight || sent > 0; }
    };

    void PopHead(int code);

    BaseMutexRef m_mutex;
    std::deque<Queued> m_queue;
    // The blocks and buffers of one gathered send, kept with their capacity between sends;
    // empty outside a send.
    std::vector<BaseMemoryBlock> m_blocks;
    std::vector<platform::SocketBuffer> m_buffers;
};
