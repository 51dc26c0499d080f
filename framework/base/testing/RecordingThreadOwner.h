#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "framework/base/BaseObject.h"
#include "platform/Clock.h"
#include "platform/ThreadId.h"

// A thread owner for tests: records each ThreadCall (kind, start and end on the monotonic
// clock, thread id) and runs an optional action inside the call, given the call's number
// (0 for the first). Hold() makes calls wait inside until Release().
class RecordingThreadOwner : public BaseObject {
public:
    struct Call {
        int kind;
        uint64_t startNs;
        uint64_t endNs;  // 0 while the call runs
        uint32_t threadId;
    };

    explicit RecordingThreadOwner(std::function<void(int)> action = nullptr) : m_action(std::move(action)) {}

    // Replaces the action; only before the first call.
    void SetAction(std::function<void(int)> action) { m_action = std::move(action); }

    bool ThreadCall(int kind) override {
        size_t index;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            index = m_calls.size();
            m_calls.push_back({kind, platform::MonotonicNanoseconds(), 0, platform::CurrentThreadId()});
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return !m_held; });
        }
        if (m_action) m_action(static_cast<int>(index));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls[index].endNs = platform::MonotonicNanoseconds();
        m_changed.notify_all();
        return true;
    }

    // Calls that begin from now on wait inside until Release.
    void Hold() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = true;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = false;
        m_changed.notify_all();
    }

    // Waits until `count` calls have begun (or ended); false after timeoutMs.
    bool WaitForStarted(size_t count, int timeoutMs) { return WaitFor(count, timeoutMs, false); }
    bool WaitForEnded(size_t count, int timeoutMs) { return WaitFor(count, timeoutMs, true); }

    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls.size();
    }

private:
    bool WaitFor(size_t count, int timeoutMs, bool ended) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            if (m_calls.size() < count) return false;
            return !ended || m_calls[count - 1].endNs != 0;
        });
    }

    std::function<void(int)> m_action;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    std::vector<Call> m_calls;
};
