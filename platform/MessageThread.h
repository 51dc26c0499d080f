#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/Event.h"
#include "platform/EventLoop.h"
#include "platform/Thread.h"

namespace platform {

// A registered message: a process-wide number that stands for a message name.
using MessageId = uint32_t;

// The id of a message name, as a registered window message: the first registration of a name
// takes a new id from 0xC000 to 0xFFFF, every later one (from any thread) answers the same id.
// Names compare ignoring ASCII case, as Windows compares them. 0 for the empty name or when all
// 16384 ids are taken. One lookup in a locked map.
MessageId RegisterMessage(std::string_view name);

// A thread with a message queue, as a user-interface thread: messages (an id and two arguments)
// posted from any thread are handled one at a time, in the order of posting, by the handler bound
// to their id. The queue is served by the thread's EventLoop, which also runs the thread's socket
// events and timers (AsyncSocket), so that all of them run on this one thread, never at once.
//
// The owner starts the thread, ends it with Quit and waits for it with Join; the object must
// not be destroyed on its own thread.
class MessageThread {
public:
    using Handler = std::function<void(uintptr_t wParam, intptr_t lParam)>;

    MessageThread();
    // Stops a thread that still runs, dropping the messages it has not handled yet, and waits for
    // it without bound.
    ~MessageThread();
    MessageThread(const MessageThread&) = delete;
    MessageThread& operator=(const MessageThread&) = delete;

    // Binds `handler` to `id`, replacing an earlier one; an empty handler unbinds. A message
    // without a handler is dropped. Before Start only the owner binds; once the thread runs, any
    // thread may: a binding made on another thread takes effect in order with the messages that
    // thread posts.
    void Bind(MessageId id, Handler handler);

    // Starts the thread: it runs `onStart`, then handles messages until Quit, then runs `onExit`.
    // Returns once the thread runs. False when it cannot be made, or was started before.
    bool Start(std::function<void()> onStart = {}, std::function<void()> onExit = {});

    // Queues a message. False when the thread does not take messages (not started, quitting or
    // ended): the message is lost. Constant time.
    bool PostThreadMessage(MessageId id, uintptr_t wParam, intptr_t lParam);
    // The same for a message that stands for an event of `source` (a socket, say): when its turn
    // comes and `source` has expired meanwhile, it is dropped unhandled, so that an event of a
    // closed socket never reaches whatever replaced it.
    bool PostThreadMessage(MessageId id, uintptr_t wParam, intptr_t lParam, std::weak_ptr<const void> source);

    // Queues the end of the thread with `exitCode`: the messages posted before it are handled,
    // later ones are refused. False when the thread does not run or quits already.
    bool Quit(int exitCode);

    // Waits up to `timeoutMs` milliseconds (less than zero: for ever) for the thread to end; true
    // when it has ended (or never started). Must not be called on the thread itself.
    bool Join(int timeoutMs);

    // The code given to Quit, once the thread has ended; 0 before.
    int ExitCode() const;

    // The thread's system-wide id (ThreadId.h) for other threads, once Start has returned; 0
    // before Start.
    uint32_t ThreadId() const { return m_thread.Id(); }
    // True when called on this thread (in onStart and onExit too).
    bool IsCurrent() const;

    // The thread's loop, for sockets and timers whose callbacks must run on this thread.
    EventLoop& Loop() { return m_loop; }

private:
    enum class State { kIdle, kRunning, kQuitting, kEnded };

    void SetHandler(MessageId id, Handler handler);
    void Dispatch(MessageId id, uintptr_t wParam, intptr_t lParam);

    EventLoop m_loop;
    Thread m_thread;
    Event m_ended{true, false};

    // Guards m_state and m_exitCode, and is held while a message is queued, so that the queue's
    // order and the state agree.
    mutable std::mutex m_stateLock;
    State m_state = State::kIdle;
    int m_exitCode = 0;

    // Used by the owner before Start and by the thread while it runs.
    std::map<MessageId, std::shared_ptr<Handler>> m_handlers;
};

}  // namespace platform
