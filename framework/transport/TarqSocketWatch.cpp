/*
 * Wraps an event loop around one descriptor: the loop's handler gathers readiness bits, Signal
 * leaves a flag, and Wait folds both into a Pass that tells a real time-out from a mere wake-up.
 */
#include "framework/transport/TarqSocketWatch.h"

#include "platform/Clock.h"

bool TarqSocketWatch::Watch(int fd, unsigned interest) {
    if (!m_loop.Add(fd, interest, [this](unsigned events) { m_readyEvents |= events; })) return false;
    m_fd = fd;
    m_watched = true;
    m_interest = interest;
    return true;
}

void TarqSocketWatch::SetInterest(unsigned interest) {
    if (!m_watched || interest == m_interest) return;
    m_interest = interest;
    m_loop.Modify(m_fd, interest);
}

void TarqSocketWatch::Unwatch() {
    if (!m_watched) return;
    m_loop.Remove(m_fd);
    m_watched = false;
    m_fd = -1;
}

void TarqSocketWatch::Signal() {
    m_signalled = true;
    // The empty task only ends the wait; the flag is set first so that the woken Wait finds it.
    m_loop.Post([] {});
}

TarqSocketWatch::Pass TarqSocketWatch::Wait(int waitMs) {
    m_readyEvents = 0;
    const uint32_t waitStart = platform::TickCount();
    m_loop.RunOnce(waitMs);
    Pass pass;
    pass.events = m_readyEvents;
    pass.signalled = m_signalled.exchange(false);
    // With waitMs 100, a quiet return after 98 ms is early, after 99 ms a time-out.
    pass.early = pass.events == 0 && !pass.signalled &&
                 (waitMs < 0 || static_cast<int>(platform::TickCount() - waitStart) < waitMs - 1);
    return pass;
}

int TarqSocketWatch::PassWaitMs(int timeoutMs, int timeoutEvent, bool up, bool readPaused, bool sendWaiting) {
    if (!up) return timeoutMs;
    const bool readPollFinds = (timeoutEvent & 1) && readPaused;
    const bool writePollFinds = (timeoutEvent & 2) && sendWaiting;
    return readPollFinds || writePollFinds ? timeoutMs : -1;
}
