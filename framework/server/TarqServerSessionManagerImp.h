#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "framework/base/BaseLock.h"
#include "framework/base/BaseLog.h"
#include "framework/base/BaseMutexRef.h"
#include "framework/base/BaseObjetArrayLock.h"
#include "framework/base/BaseObjetMapLock.h"
#include "framework/base/BaseThread.h"
#include "framework/transport/TarqServerSession.h"
#include "framework/transport/TarqServerSessionManager.h"
#include "framework/transport/TarqTransportSocket.h"

// The server-session manager, the singleton at index 0 of TarqServerSessionManagerFactory: it
// keeps the transports of accepted connections, the server sessions by number, and lets go of
// deleted sessions and transports later on its own thread "TarqServerSessionManager.m_thread",
// never on the thread that asked (a transport deleting itself from its own thread).
//
// Session numbers are drawn at random from the system's random source in the range 391..16933216
// that the numbering formula (t + 23) x (t + 17), t = 0..4095, spans, distinct from the
// live ones, with at most 64 draws. A peer only echoes its number; a number presented on a new
// connection re-attaches its session only when that connection comes from the remote address of
// the session's last connection, so a number seen or guessed elsewhere opens nothing.
//
// Idle sweep: from the first NewSession or AddTransportSocket on, the thread
// "TarqServerSessionManager.m_sessionTimeoutThread" probes one session every 5000 ms, in ascending
// number order, with a type-12 message; a session idle for longer than its limit tells its
// transport to end the connection, and the transport then deletes the session. With N sessions
// each is probed once every N x 5000 ms. A connection that has not made or taken over a session
// 60000 ms after it was added (it never sent a packet) is told at the same step to end, as an idle
// session would tell it.
//
// Every operation takes the manager lock (2000 ms) with its own site code; the table and the lists
// have their own locks, taken inside it. Calls into sessions and transports (SetSocket, Start,
// Exit) run after the manager lock has been let go, except SetSocket of a new session and the
// sweep's probe (the session's Message, which takes no lock of its own).
class TarqServerSessionManagerImp : public TarqServerSessionManager {
public:
    // Smallest and largest number of the formula: t = 0 and t = 4095.
    static constexpr uint32_t kSmallestSessionNumber = 23u * 17u;
    static constexpr uint32_t kLargestSessionNumber = (4095u + 23u) * (4095u + 17u);
    static constexpr int kMaxDraws = 64;
    // Period of the idle sweep: one session probed per step.
    static constexpr int kSweepPeriodMs = 5000;

    // Builds the members; no thread starts, nothing is read.
    explicit TarqServerSessionManagerImp(int argument);
    // The same with numbers drawn from smallestNumber..largestNumber (both at least 1).
    TarqServerSessionManagerImp(int argument, uint32_t smallestNumber, uint32_t largestNumber);
    // Ends the sweep and the deletion thread, then lets go of every session and transport (Exit
    // on each).
    ~TarqServerSessionManagerImp() override;

    // Kind 1: one sweep step (ends the connections silent past the limit, then probes the
    // session after the one probed last, or the first); nothing when the manager lock times out
    // ("mutex timeout 2"), no probe when the table is empty. Any other
    // kind: the deferred-deletion pass, on the calling thread (m_thread): every session waiting
    // for deletion gets its Exit and is released, and so does every transport once its grace
    // period has passed; the pass lasts until both lists are empty.
    bool ThreadCall(int kind) override;
    // Takes and lets go of the manager lock: -1; 0 when it timed out. The message is not used.
    int Message(TarqMessage& message, int argument) override;

    // Ends every session (queued ones first), then every transport; true.
    bool Stop() override;
    // Keeps a shared handle and starts the transport; false when it could not be kept.
    bool AddTransportSocket(const TarqTransportSocket& transport) override;
    // Drops the transport from the accepted list and releases it on m_thread once its grace
    // period of 100 ms has passed; the grace periods of transports deleted together overlap.
    bool DeleteTransportSocket(const TarqTransportSocket& transport) override;
    // The live session with that number, bound to the transport; a handle without body when the
    // number is unknown ("no session") or the transport's remote address is not the session's
    // ("session address error").
    TarqServerSession GetSession(int sessionNumber, const TarqTransportSocket& transport) override;
    // A new common session (index 0 of TarqServerSessionFactory) bound to the transport with a
    // fresh number, written to *sessionNumber; a handle without body, the number unchanged, when
    // a lock times out (the session is let go, never left outside the table) or no free number
    // was drawn ("session number error"). Starts the idle sweep on its first success.
    TarqServerSession NewSession(const TarqTransportSocket& transport, int* sessionNumber) override;
    // Removes the session and releases it on m_thread 10 ms later; false for an unknown number
    // ("sessionNum not found") or an entry without session ("session is blank").
    bool DeleteSession(int sessionNumber) override;
    // The remote address of the session's connection; false for an unknown number, an address
    // not known, or a manager lock time-out.
    bool GetPeerAddress(int sessionNumber, uint32_t& ip) override;

protected:
    // The session table's own lock, for a derived manager that makes several table steps one.
    const BaseMutexRef& SessionTableMutex() const { return m_sessionMap.GetContainerMutex(); }
    // Milliseconds of the clock the silence of connections is measured on.
    virtual int TickTime();
    // Ends the deletion and idle-sweep threads. A derived manager calls it first in its own
    // destructor, so that no thread calls into it while it is being torn down; calling it again
    // does nothing.
    void EndThreads();

private:
    bool LockManager(BaseLock& lock, int code);
    void ScheduleDeletion();
    void DeletionPass();
    // Under the manager lock: moves the transports whose grace period has ended to due; the ms
    // until the next one's ends, -1 when none waits.
    int TakeDueTransports(std::vector<TarqTransportSocket>& due);
    void SweepStep();
    // Under the manager lock: ends the connections silent for longer than the idle limit.
    void EndSilentConnections();
    // Under the manager lock: the transport has a session now, or is gone.
    void ForgetSilent(const TarqTransportSocket& transport);
    void StartSweep();
    // The number the sweep probes next (after m_checkSessionNum, else the smallest); -1 when the
    // table is empty. Under the manager lock.
    int NextSessionToProbe();
    static bool PeerOf(const TarqTransportSocket& transport, uint32_t& ip);

    const uint32_t m_smallestNumber;
    const uint32_t m_largestNumber;
    BaseLog m_log;
    BaseMutexRef m_mutex;
    BaseObjetArrayLock<TarqTransportSocket> m_transportList;
    BaseObjetMapLock<int, TarqServerSession*> m_sessionMap;
    // Accepted transports without a session yet, by body, with the tick they were added at;
    // under the manager lock.
    struct SilentTransport {
        TarqTransportSocket transport;
        int since;
    };
    std::map<const void*, SilentTransport> m_silent;
    // Remote address of each session's last connection, under the manager lock.
    std::map<int, uint32_t> m_sessionPeer;
    // A deleted transport and the tick count at which its grace period ends.
    struct PendingTransport {
        TarqTransportSocket transport;
        uint32_t due;
    };
    // In the order of deletion (so of their due ticks), under the manager lock.
    std::deque<PendingTransport> m_deleteTransports;
    BaseObjetArrayLock<TarqServerSession> m_deleteSessionList;
    std::atomic<int> m_threadStep{0};
    BaseThread m_thread;
    // Under the manager lock.
    bool m_timeoutThreadStarted = false;
    int m_checkSessionNum = -1;
    BaseThread m_sessionTimeoutThread;
};
