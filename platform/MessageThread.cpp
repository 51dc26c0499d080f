/*
 * Runs messages as closures on an event loop: posting wraps the id and arguments, and the thread
 * later looks up the handler and calls it. m_stateLock covers both the state check and the
 * queueing, so no accepted message lands behind the closure that Quit posts. The handler map has
 * no lock of its own; while the thread runs, binds from other threads travel through the same
 * queue.
 */
#include "platform/MessageThread.h"

#include <string>
#include <utility>

#include "platform/AsciiCase.h"

namespace platform {

namespace {

constexpr MessageId kFirstRegisteredMessage = 0xC000;
constexpr MessageId kLastRegisteredMessage = 0xFFFF;

// The message thread the calling thread is, if any.
thread_local const MessageThread* t_current = nullptr;

}  // namespace

MessageId RegisterMessage(std::string_view name) {
    if (name.empty()) return 0;
    static std::mutex lock;
    static std::map<std::string, MessageId> registered;
    std::lock_guard<std::mutex> guard(lock);
    std::string key = FoldAsciiCase(name);
    const auto found = registered.find(key);
    if (found != registered.end()) return found->second;
    // Names are never removed, so the map's size is the next free offset: the third name gets
    // 0xC002. The 16385th would get 0x10000 and is refused below.
    const MessageId id = kFirstRegisteredMessage + static_cast<MessageId>(registered.size());
    if (id > kLastRegisteredMessage) return 0;
    registered.emplace(std::move(key), id);
    return id;
}

MessageThread::MessageThread() = default;

MessageThread::~MessageThread() {
    if (m_thread.Joinable()) {
        // The thread uses this object's members, so it must have ended before they are destroyed.
        m_loop.Stop();
        m_thread.Join();
    }
}

void MessageThread::Bind(MessageId id, Handler handler) {
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        // A quitting thread still handles earlier messages and reads m_handlers, so it counts as
        // running here.
        if ((m_state == State::kRunning || m_state == State::kQuitting) && !IsCurrent()) {
            m_loop.Post(
                [this, id, handler = std::move(handler)]() mutable { SetHandler(id, std::move(handler)); });
            return;
        }
    }
    // Reached on the thread itself, or when it is not running, so the map can be changed directly.
    SetHandler(id, std::move(handler));
}

bool MessageThread::Start(std::function<void()> onStart, std::function<void()> onExit) {
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        if (m_state != State::kIdle || !m_loop.IsValid()) return false;
        // Set before the thread exists, so that a second Start fails and onStart can already post
        // messages.
        m_state = State::kRunning;
    }
    // Called without the lock, since the new thread may need it before this call returns.
    const bool started = m_thread.Start([this, onStart = std::move(onStart), onExit = std::move(onExit)] {
        t_current = this;
        if (onStart) onStart();
        m_loop.Run();
        if (onExit) onExit();
        {
            std::lock_guard<std::mutex> guard(m_stateLock);
            // Set before m_ended is signalled, so that whoever returns from a successful Join
            // reads the final exit code.
            m_state = State::kEnded;
        }
        m_ended.Set();
    });
    if (!started) {
        std::lock_guard<std::mutex> guard(m_stateLock);
        // Back to idle, so that Start may be tried again.
        m_state = State::kIdle;
    }
    return started;
}

bool MessageThread::PostThreadMessage(MessageId id, uintptr_t wParam, intptr_t lParam) {
    std::lock_guard<std::mutex> guard(m_stateLock);
    if (m_state != State::kRunning) return false;
    m_loop.Post([this, id, wParam, lParam] { Dispatch(id, wParam, lParam); });
    return true;
}

bool MessageThread::PostThreadMessage(MessageId id, uintptr_t wParam, intptr_t lParam,
                                      std::weak_ptr<const void> source) {
    std::lock_guard<std::mutex> guard(m_stateLock);
    if (m_state != State::kRunning) return false;
    m_loop.Post([this, id, wParam, lParam, source = std::move(source)] {
        // The weak pointer does not keep the source alive while the message waits.
        if (!source.expired()) Dispatch(id, wParam, lParam);
    });
    return true;
}

bool MessageThread::Quit(int exitCode) {
    std::lock_guard<std::mutex> guard(m_stateLock);
    if (m_state != State::kRunning) return false;
    m_state = State::kQuitting;
    m_loop.Post([this, exitCode] {
        {
            // Runs later on the message thread, after Quit has released its own guard.
            std::lock_guard<std::mutex> held(m_stateLock);
            m_exitCode = exitCode;
        }
        m_loop.Stop();
    });
    return true;
}

bool MessageThread::IsCurrent() const { return t_current == this; }

bool MessageThread::Join(int timeoutMs) {
    if (!m_thread.Joinable()) return true;
    // Thread's Join takes no timeout, so the bounded wait comes first; what remains is the short
    // tail of the thread.
    if (!m_ended.Wait(timeoutMs)) return false;
    m_thread.Join();
    return true;
}

int MessageThread::ExitCode() const {
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_state == State::kEnded ? m_exitCode : 0;
}

void MessageThread::SetHandler(MessageId id, Handler handler) {
    if (handler) {
        m_handlers[id] = std::make_shared<Handler>(std::move(handler));
    } else {
        m_handlers.erase(id);
    }
}

void MessageThread::Dispatch(MessageId id, uintptr_t wParam, intptr_t lParam) {
    const auto found = m_handlers.find(id);
    if (found == m_handlers.end()) return;
    // Held by a copy, so that the handler may rebind its own id while it runs.
    const std::shared_ptr<Handler> handler = found->second;
    (*handler)(wParam, lParam);
}

}  // namespace platform
