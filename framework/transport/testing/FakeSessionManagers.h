#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/base/BaseFactory.h"
#include "framework/base/BaseThread.h"
#include "framework/transport/TarqClientSessionManager.h"
#include "framework/transport/TarqServerSession.h"
#include "framework/transport/TarqServerSessionManager.h"
#include "framework/transport/TarqTransportSocket.h"
#include "framework/values/TarqMessage.h"

// Stand-ins for the session managers and server sessions that the text-packet transports
// call, for transport tests: the real ones live in framework/server and framework/client.
namespace fake_sessions {

// What the server sessions of a test do with each request, and what they were given.
class Script {
public:
    struct Request {
        int session;
        TarqMessage message;
    };

    static Script& Get() {
        static Script script;
        return script;
    }

    // handler(message, session number) → the session's Recv answer; default: no reply.
    void SetHandler(std::function<int(TarqMessage&, int)> handler) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_handler = std::move(handler);
    }
    // false: requests are answered but not kept, so that a benchmark's thousands of requests
    // do not hold their messages (and grow the heap) until it ends. Clear keeps them again.
    void SetKeepRequests(bool keep) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_keepRequests = keep;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_requests.clear();
        m_handler = nullptr;
        m_keepRequests = true;
    }
    int Handle(TarqMessage& message, int session) {
        std::function<int(TarqMessage&, int)> handler;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (m_keepRequests) m_requests.push_back({session, TarqMessage(message, kHandleReference)});
            handler = m_handler;
        }
        m_changed.notify_all();
        return handler ? handler(message, session) : TarqMessage::RET_NO_REPLY;
    }
    std::vector<Request> Requests() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_requests;
    }
    bool WaitForRequests(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_requests.size() >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<int(TarqMessage&, int)> m_handler;
    std::vector<Request> m_requests;
    bool m_keepRequests = true;
};

// A server session (index 0 of TarqServerSessionFactory) that passes every request to the Script.
class Session : public TarqServerSession {
public:
    explicit Session(int) : TarqServerSession(BaseBodyTag{}) {}
    TarqServerSession* NewInstance(int argument) override { return new Session(argument); }
    bool SetSocket(int sessionNumber, const TarqTransportSocket&) override {
        m_number = sessionNumber;
        return true;
    }
    int Recv(TarqMessage& message) override { return Script::Get().Handle(message, m_number); }

private:
    int m_number = -1;
};

// The server-session manager: numbers sessions from 1001 on, starts the transports it is given
// and lets go of deleted ones 10 ms later on its own thread.
class ServerManager : public TarqServerSessionManager {
public:
    explicit ServerManager(int) : TarqServerSessionManager(BaseBodyTag{}), m_reaper([this] { Reap(); }) {}
    ~ServerManager() override {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_reaper.join();
        // As the real manager's Stop: every transport exits before it is let go.
        std::vector<TarqTransportSocket> transports;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            for (TarqTransportSocket& transport : m_transports)
                transports.emplace_back(transport, kHandleReference);
            for (Deleted& deleted : m_deleted) transports.emplace_back(deleted.transport, kHandleReference);
            m_transports.clear();
            m_deleted.clear();
            m_sessions.clear();
        }
        for (TarqTransportSocket& transport : transports) transport.Exit();
        // A transport's own thread may still hold it for a moment after its exit: the last
        // reference goes here, so that no transport is destroyed on its own thread after the
        // test's tables (which its destruction still uses) are gone.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (TarqTransportSocket& transport : transports) {
            while (transport.GetRefCount() > 1 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    bool AddTransportSocket(const TarqTransportSocket& transport) override {
        TarqTransportSocket shared(transport, kHandleReference);
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_transports.emplace_back(transport, kHandleReference);
        }
        return shared.Start();
    }
    bool DeleteTransportSocket(const TarqTransportSocket& transport) override {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            for (auto it = m_transports.begin(); it != m_transports.end(); ++it)
                if (TarqTransportSocketBody::Of(*it) == TarqTransportSocketBody::Of(transport)) {
                    m_transports.erase(it);
                    break;
                }
            m_deleted.push_back(
                {TarqTransportSocket(transport, kHandleReference), std::chrono::steady_clock::now()});
            ++m_deletedTransports;
            // Under the lock: a test that waits for this may let the manager go as soon as it
            // wakes, and the destructor's lock then waits until the notice is out.
            m_changed.notify_all();
        }
        return true;
    }
    TarqServerSession GetSession(int sessionNumber, const TarqTransportSocket& transport) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = m_sessions.find(sessionNumber);
        if (it == m_sessions.end()) return TarqServerSession(0, 0, kHandleNull);
        it->second.SetSocket(sessionNumber, transport);
        return TarqServerSession(it->second, kHandleReference);
    }
    TarqServerSession NewSession(const TarqTransportSocket& transport, int* sessionNumber) override {
        TarqServerSession session(0, 0, kHandleReference);
        std::lock_guard<std::mutex> guard(m_mutex);
        const int number = m_next++;
        session.SetSocket(number, transport);
        m_sessions.emplace(number, TarqServerSession(session, kHandleReference));
        *sessionNumber = number;
        return session;
    }
    bool DeleteSession(int sessionNumber) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_deletedSessions;
        return m_sessions.erase(sessionNumber) == 1;
    }

    int DeletedTransports() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_deletedTransports;
    }
    int DeletedSessions() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_deletedSessions;
    }
    bool WaitForDeletedTransports(int count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_deletedTransports >= count; });
    }

    static ServerManager& Get() {
        return *dynamic_cast<ServerManager*>(TarqServerSessionManagerFactory::Instance()->GetPrototype(0));
    }

private:
    struct Deleted {
        TarqTransportSocket transport;
        std::chrono::steady_clock::time_point when;
    };

    void Reap() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop) {
            m_changed.wait_for(lock, std::chrono::milliseconds(10));
            const auto due = std::chrono::steady_clock::now() - std::chrono::milliseconds(10);
            // Only a transport no other thread holds any more is let go: its destruction then
            // runs here, never on its own thread after the manager is gone.
            std::vector<TarqTransportSocket> release;
            for (auto it = m_deleted.begin(); it != m_deleted.end() && it->when <= due;) {
                if (it->transport.GetRefCount() > 1) {
                    ++it;
                    continue;
                }
                release.emplace_back(it->transport, kHandleReference);
                it = m_deleted.erase(it);
            }
            lock.unlock();
            release.clear();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false;
    // Lists, not vectors: erasing from a vector would shift handles by assignment, which
    // clones transport bodies instead of sharing them.
    std::list<TarqTransportSocket> m_transports;
    std::list<Deleted> m_deleted;
    std::map<int, TarqServerSession> m_sessions;
    int m_next = 1001;
    int m_deletedTransports = 0;
    int m_deletedSessions = 0;
    std::thread m_reaper;
};

// The client-session manager's twelve share threads; kind n uses thread n.
class ClientManager : public TarqClientSessionManager {
public:
    explicit ClientManager(int) : TarqClientSessionManager(BaseBodyTag{}) {
        m_threads.reserve(kThreads);
        for (int i = 0; i < kThreads; ++i) m_threads.emplace_back(0, 1, kHandleReference);
    }
    ~ClientManager() override {
        for (BaseThread& thread : m_threads) thread.Exit();
    }
    bool AddThreadClient(int kind, BaseObject* owner, int threadNumber) override {
        return threadNumber >= 0 && threadNumber < kThreads && m_threads[threadNumber].AddClient(kind, owner);
    }
    bool DeleteThreadClient(BaseObject* owner, int threadNumber) override {
        return threadNumber >= 0 && threadNumber < kThreads && m_threads[threadNumber].DeleteClient(owner);
    }
    int GetThreadNum(int kind) override { return kind; }

private:
    static constexpr int kThreads = 12;
    std::vector<BaseThread> m_threads;
};

// The tables of the stand-ins; build after the transport tables, destroy before them. The
// server manager goes first: the transports it lets go still withdraw from the share threads.
class Tables {
public:
    Tables()
        : m_clientTable(1),
          m_client(false, 0, 0, 0),
          m_sessionTable(8),
          m_session(false, 0, 0, 0),
          m_serverTable(1),
          m_server(false, 0, 0, 0) {}

private:
    TarqClientSessionManagerFactory m_clientTable;
    BaseFactoryEntry<ClientManager> m_client;
    TarqServerSessionFactory m_sessionTable;
    BaseFactoryEntry<Session> m_session;
    TarqServerSessionManagerFactory m_serverTable;
    BaseFactoryEntry<ServerManager> m_server;
};

}  // namespace fake_sessions
