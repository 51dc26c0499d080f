#pragma once

#include <cstdint>

#include "framework/server/TarqServiceObjectImp.h"

// The two-step answer of the control objects that hand a request to a device session: the
// device's answer comes later to Message and goes to every bound session, and when it does not
// come in time the object's own error does. The watch runs on m_thread (kind 0) from StartWatch
// until the answer or the time-out; each tick counts 100 ms whatever its period.
//
// Message, ThreadCall and the hooks run under m_mutex (code 0); the bound sessions are sent to
// after it is let go (TarqServiceObjectImp).
class ComPexaServiceObjectReplyWatch : public TarqServiceObjectImp {
public:
    static constexpr int kWatchPeriodMs = 100;

    // A type-2 message for which EndsWait holds stops the watch; every type-2 message goes to
    // every bound session. 1, or 0 when the lock is not taken.
    int Message(TarqMessage& message, int argument) override;
    // Kind 0: one tick of the watch. false when the lock is not taken.
    bool ThreadCall(int kind) override;

protected:
    using TarqServiceObjectImp::TarqServiceObjectImp;

    // Starts the watch of a posted request: no tick yet, a tick every periodMs from one period on.
    void StartWatch(int periodMs = kWatchPeriodMs);
    // Whether the answer ends the wait (and what the class forgets with it).
    virtual bool EndsWait(const TarqMessage& answer) = 0;
    // The watch ran out (m_replyTimeout below the ticks' time): the class withdraws its request
    // and fills the error for the bound sessions; false when none is sent.
    virtual bool TimedOut(TarqMessage& error) = 0;

    uint32_t m_watchTicks = 0;
    uint32_t m_replyTimeout = 0;
};
