#pragma once

#include <atomic>

#include "platform/EventLoop.h"

// One socket watched by a transport's own event loop: the readiness the transport asks for, a
// wake from any thread, and the wait of the event thread that reports what became ready.
// Watch, SetInterest and Unwatch run under the transport's lock; Signal from any thread; Wait on
// the event thread only.
class TarqSocketWatch {
public:
    // What one wait saw.
    struct Pass {
        // Readiness bits (platform::kIo...) of the socket.
        unsigned events = 0;
        // Signal was called since the last wait.
        bool signalled = false;
        // Neither, and the wait ended before its time was up (a watch changed): no time-out.
        bool early = false;
    };

    // Watches descriptor fd for interest; false when the loop refuses it.
    bool Watch(int fd, unsigned interest);
    // Asks for interest from now on: a change wakes the loop, the same interest costs nothing.
    void SetInterest(unsigned interest);
    // Ends the watch; call it before the socket closes. Nothing when not watched.
    void Unwatch();
    bool IsWatched() const { return m_watched; }
    // Ends the current wait, or the next one, at once.
    void Signal();
    // Waits up to waitMs (below 0: without time-out) for readiness or a signal.
    Pass Wait(int waitMs);

    // The longest wait of a transport's next pass, in ms (-1: none). While its connection is not
    // up (connecting, closed, exiting) the whole `timeoutMs`. A connection that is up waits without
    // time-out unless the poll after one has something to do: reading paused with `timeoutEvent`
    // bit 1, a send waiting or held up with bit 2. Every change that gives a pass work (a resume, a
    // send, a blocked write, a close) signals the watch, so an idle connection costs no wake-ups.
    static int PassWaitMs(int timeoutMs, int timeoutEvent, bool up, bool readPaused, bool sendWaiting);

private:
    platform::EventLoop m_loop;
    int m_fd = -1;
    bool m_watched = false;
    unsigned m_interest = 0;
    // Readiness gathered by the loop's handler during the current wait (event thread only).
    unsigned m_readyEvents = 0;
    std::atomic<bool> m_signalled{false};
};
