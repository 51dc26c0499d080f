/*
 * Wraps std::thread so that a thread's kernel id is known as soon as Start returns. The new thread
 * hands its id over through a promise before running the body, and that id then serves IsCurrent
 * and the two niceness functions.
 */
#include "platform/Thread.h"

#include <errno.h>
#include <sys/resource.h>

#include <future>
#include <system_error>
#include <thread>

#include "platform/ThreadId.h"

namespace platform {

struct Thread::Impl {
    std::thread thread;
};

Thread::Thread() : m_impl(std::make_unique<Impl>()) {}

// Defined here because unique_ptr needs the complete Impl to delete it.
Thread::~Thread() = default;

bool Thread::Start(std::function<void()> body) {
    if (m_impl->thread.joinable()) return false;
    std::promise<uint32_t> started;
    std::future<uint32_t> id = started.get_future();
    try {
        // The promise can only be moved, and set_value changes it, hence the move capture and the
        // mutable lambda.
        m_impl->thread = std::thread([started = std::move(started), body = std::move(body)]() mutable {
            started.set_value(CurrentThreadId());
            body();
        });
    } catch (const std::system_error&) {
        return false;
    }
    // Blocks until the new thread has set its id.
    m_id.store(id.get(), std::memory_order_release);
    return true;
}

bool Thread::Joinable() const { return m_impl->thread.joinable(); }

void Thread::Join() {
    // A thread joining itself would wait forever, so that call does nothing.
    if (m_impl->thread.joinable() && !IsCurrent()) m_impl->thread.join();
}

void Thread::Detach() {
    if (m_impl->thread.joinable()) m_impl->thread.detach();
}

bool Thread::IsCurrent() const {
    const uint32_t id = Id();
    return id != 0 && CurrentThreadId() == id;
}

bool SetThreadPriority(uint32_t threadId, int relativePriority) {
    int niceness = 0;
    switch (relativePriority) {
        case -2:
            niceness = 10;
            break;
        case -1:
            niceness = 5;
            break;
        case 0:
            niceness = 0;
            break;
        case 1:
            niceness = -5;
            break;
        case 2:
            niceness = -10;
            break;
        case 15:
            niceness = -20;
            break;
        default:
            return false;
    }
    // On Linux the niceness is a property of each thread, addressed by its id.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), niceness) == 0;
}

std::optional<int> GetThreadNiceness(uint32_t threadId) {
    // -1 is also a valid niceness, so only errno, cleared beforehand, tells it from a failure.
    errno = 0;
    const int niceness = getpriority(PRIO_PROCESS, static_cast<id_t>(threadId));
    if (niceness == -1 && errno != 0) return std::nullopt;
    return niceness;
}

}  // namespace platform
