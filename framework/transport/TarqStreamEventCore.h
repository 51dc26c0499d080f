#pragma once

#include <atomic>

#include "framework/base/BaseLog.h"
#include "framework/base/BaseMutexRef.h"
#include "framework/base/BaseString.h"
#include "framework/base/BaseThread.h"
#include "framework/transport/TarqSocketErrorLog.h"
#include "framework/transport/TarqSocketWatch.h"
#include "framework/transport/TarqStreamSendQueue.h"
#include "platform/Socket.h"

// The event core of the TCP transport bodies (the plain TCP transport and the fused text-packet
// socket): one non-blocking stream socket watched by the transport's own event loop on its event
// thread, the state of its connection, and what both do alike with it: adopting an accepted socket
// or opening one to a host, connecting, the passes of the event thread, the passive close (the peer
// or the network ended it) and the active one (the owner ends it), its send queue.
//
// A body derives from it and answers the events: read, write, connected, closed, and whether it
// reads now. The passes run on the event thread (ThreadCall kind 0 of the body calls RunPasses);
// everything else under the core's mutex, which the body shares for its own state.
//
// A pass waits as TarqSocketWatch::PassWaitMs says, then: a connection under way that became
// writable or failed ends in ConnectEvent or a logged failure; a readable (or failed) socket gives
// ReadEvent, a wake-up without readiness a ReadEvent while reading is on, a writable one WriteEvent;
// a wait that timed out polls as "timeoutEvent" says (bit 1 read, bit 2 write) or, for a body that
// retries, connects again. The peer's close, noted by ReadEvent, ends the pass in CloseEvent.
class TarqStreamEventCore {
public:
    // What the two bodies do differently around the same steps.
    struct Profile {
        const TarqSocketErrorLevels& errorLevels;
        // Level of the first "FD_CONNECT error=" of a run of failed connection attempts.
        int connectErrorLevel;
        // A client whose connection failed tries again at every wait that times out; otherwise a
        // time-out of the attempt connects again at once and other failures leave it unconnected.
        bool retryWhenIdle;
        // The close entries carry the connection's id (else its port), and an ordinary close
        // is written too.
        bool closeLogsId;
    };

protected:
    // log takes the set-up's entries, socketLog those of the connection's events.
    TarqStreamEventCore(BaseLog& log, BaseLog& socketLog, const Profile& profile);
    virtual ~TarqStreamEventCore() = default;
    TarqStreamEventCore(const TarqStreamEventCore&) = delete;
    TarqStreamEventCore& operator=(const TarqStreamEventCore&) = delete;

    // The body's answers to the events, on the event thread (ReadEvent and WriteEvent also where
    // the body calls them).
    virtual bool ReadEvent() = 0;
    virtual bool WriteEvent() = 0;
    virtual bool ConnectEvent() = 0;
    virtual bool CloseEvent() = 0;
    // Reading is on (the client takes data); reads atomics only.
    virtual bool ReadWanted() = 0;

    // Under the mutex, from the body's SetSocket: takes the accepted socket over (non-blocking,
    // the stream options, watched for reading); connected. false when a set-up is in place or the
    // socket cannot be watched (it is closed then).
    bool Adopt(platform::Socket socket, bool abortiveClose);
    // Under the mutex: no set-up is in place (else "m_eventHdl is not null" with siteCode).
    bool SetUpFree(int siteCode);
    // Under the mutex, from the body's InitSocket once SetUpFree: a new socket, watched, to connect
    // to host:port (an empty host is the any-address, which is refused). false on a failure (logged).
    bool Open(const BaseString& host, int port, bool abortiveClose);
    // Starts connecting (under way, done or refused; a refusal in a row is written once).
    bool connect();
    // Lets the event thread make its passes (Start of the body).
    void StartPasses();
    // Passes follow each other within one call while there is work, so that the thread's schedule
    // puts no pause between an event and the next wait; an idle pass ends the call.
    bool RunPasses();
    // Ends the passes of the event thread: no pass starts after the current one.
    void SuspendEvents();
    // Refuses everything from now on and stops the event thread (waiting for its pass).
    void StopEvents();
    // The passive close: shuts the receiving side and closes the socket.
    bool disconnect();
    // The active close, with the mutex held: shuts the sending side, drains what has arrived,
    // shuts both and closes the socket; the set-up is let go.
    void CloseActively();
    // The active close when connected.
    bool disconnectActive();
    // Ends the watch and closes the socket; the mutex held.
    void CloseWatchedSocket(int siteCode);
    // The interest the connection's state asks for; the mutex held.
    void UpdateInterest();
    bool PeerAddress(platform::SocketAddress& address) const;

    BaseMutexRef m_mutex;
    platform::Socket m_socket;
    TarqSocketWatch m_watch;
    // The set-up (socket and watch) is in place; a second one is refused.
    bool m_eventHdl = false;
    // CloseSocket, CloseEvent or Exit ended the event passes; Start lets them go on.
    std::atomic<bool> m_passesStopped{false};
    std::atomic<bool> m_sendEnable{true};
    std::atomic<bool> m_exit{false};
    BaseString m_host;
    int m_port = 1984;
    platform::SocketAddress m_addr;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_connecting{false};
    // A send found the socket full: write readiness is watched.
    std::atomic<bool> m_waitWrite{false};
    // The peer has closed or reset the connection; the close event follows the data. Set by the
    // event thread, reset by Open on the caller's thread.
    std::atomic<int> m_peerClosed{-1};
    TarqStreamSendQueue m_sendQueue;
    // Longest wait of a pass that has something to poll, in ms.
    int m_eventWait = 2000;
    int m_timeoutEvent = 3;
    // Failed connection attempts in a row.
    int m_errorCount = 0;
    // Written with the close entries (Profile::closeLogsId).
    int m_id = -1;
    BaseThread m_eventThread{0, 0, kHandleNewValue};

private:
    // Watches the socket for reading: the set-up is in place. false (logged) when the loop refuses.
    bool Watch(int siteCode);
    bool eventLoop();
    int PassWaitMs();
    // A connection attempt ended with error; answers the pass's result.
    bool ConnectFailed(int error);
    void LogFdClose(int error);

    BaseLog& m_coreLog;
    BaseLog& m_eventLog;
    const Profile m_profile;
    // The last pass waited its whole time without an event (event thread only).
    bool m_lastPassIdle = false;
};
