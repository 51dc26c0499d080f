/*
 * Records what a transport hands to its client, so that a test on another thread can wait for it
 * and inspect it. Recv counts the flow-control messages and stores the others with their bytes,
 * while Message logs events. Both work under one mutex and wake WaitFor, which then checks its
 * condition again. The plain getters lock and return copies.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "framework/base/BaseMemoryBlock.h"
#include "framework/base/BaseObject.h"
#include "framework/values/TarqMessage.h"

// A client of a transport for tests: keeps the bytes and messages it receives and the events
// it is told, and can refuse received data (the answer -1 to the type-8 query) while busy.
class TestTransportClient : public BaseMessagingObject {
public:
    // The byte count puts events and data in order: a close logged with 5 after "hello" came in
    // shows that the data was delivered first.
    struct Event {
        int type;
        int code;
        // Bytes received before the event.
        size_t bytesBefore;
    };

    int Recv(TarqMessage& message, int argument) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lastArgument = argument;
        switch (message.GetType()) {
            // Flow-control messages are only counted: they return before the storing below and so
            // never show up in Messages or Bytes.
            case TarqMessage::TYPE_FLOW_QUERY:
                ++m_queries;
                m_changed.notify_all();
                return m_busy ? -1 : 1;
            case TarqMessage::TYPE_WRITE_READY:
                ++m_writeReady;
                m_changed.notify_all();
                return 1;
            default:
                break;
        }
        // Only the data block adds to the bytes; a message without data is still kept.
        BaseMemoryBlock data = message.GetData();
        if (data.GetSize() > 0) m_bytes.append(reinterpret_cast<const char*>(data.GetData()), data.GetSize());
        // Shares the message; a clone would be a new one in its initial state, with nothing of
        // what was received.
        m_messages.emplace_back(message, kHandleReference);
        m_changed.notify_all();
        return m_answer;
    }

    int Message(TarqMessage& message, int) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        // SetAnswer has no effect on the answer given here.
        m_events.push_back({message.GetType(), message.GetCode(), m_bytes.size()});
        m_changed.notify_all();
        return 2;
    }

    // Waits up to ten seconds for the condition, checked under the client's lock.
    template <class Condition>
    bool WaitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        // The condition runs with the mutex held, so it must use the Locked members: Bytes() or
        // Events() would lock the same mutex a second time. The result is the condition's last
        // value, false after a time-out.
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return condition(*this); });
    }

    // Searches all events so far, so one that came before the call counts, and a repeated event
    // cannot be told from its first occurrence.
    bool WaitForEvent(int type, int code) {
        return WaitFor([&](TestTransportClient& c) { return c.HasEventLocked(type, code); });
    }
    bool WaitForBytes(size_t count) {
        return WaitFor([&](TestTransportClient& c) { return c.m_bytes.size() >= count; });
    }

    void SetBusy(bool busy) {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Takes effect at the next flow query; nothing here tells the transport that the client
        // can take data again.
        m_busy = busy;
    }
    void SetAnswer(int answer) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_answer = answer;
    }

    std::string Bytes() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_bytes;
    }
    std::vector<Event> Events() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_events;
    }
    std::vector<TarqMessage> Messages() {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<TarqMessage> copies;
        // These handles share the stored messages, so a test that changes one changes the client's
        // record too.
        for (TarqMessage& message : m_messages) copies.emplace_back(message, kHandleReference);
        return copies;
    }
    int Queries() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_queries;
    }
    int WriteReady() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_writeReady;
    }
    int LastArgument() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lastArgument;
    }

    // For conditions of WaitFor, which run under the lock.
    bool HasEventLocked(int type, int code) const {
        for (const Event& event : m_events)
            if (event.type == type && event.code == code) return true;
        return false;
    }
    // A reference to the live list, valid to read only while the lock is held; do not keep it
    // beyond the condition.
    const std::vector<Event>& EventsLocked() const { return m_events; }
    size_t MessageCountLocked() const { return m_messages.size(); }
    size_t ByteCountLocked() const { return m_bytes.size(); }
    int WriteReadyLocked() const { return m_writeReady; }
    int QueriesLocked() const { return m_queries; }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_bytes;
    std::vector<TarqMessage> m_messages;
    std::vector<Event> m_events;
    bool m_busy = false;
    // Equals TarqMessage::RET_NO_REPLY, so by default the sender gets nothing to send back.
    int m_answer = 2;
    int m_queries = 0;
    int m_writeReady = 0;
    int m_lastArgument = -1;
};
